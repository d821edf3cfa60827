/*
 * Reads and writes single sectors of an image file directly, without the kernel's device, so tests
 * can check or damage what is really stored. On top of that it follows the chain of extended boot
 * records and lists the logical partitions with the sectors of their records.
 */
#include "tests/editing/EditImage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestSupport.h"

namespace tw::test {

tSector ReadImageSector(const std::string &image, u64 sector) {
  tSector s{};
  std::ifstream in(image, std::ios::binary);
  in.seekg(std::streamoff(sector * kSectorBytes));
  in.read(reinterpret_cast<char *>(s.data()), std::streamsize(s.size()));
  return s;
}

void WriteImageSector(const std::string &image, u64 sector, const tSector &bytes) {
  // Opening for input as well keeps the existing contents; output alone would truncate the image.
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(std::streamoff(sector * kSectorBytes));
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

sImageTable ReadImageTable(const std::string &image) {
  sImageTable t;
  t.mbr = ReadImageSector(image, 0);
  ByteView mbr(t.mbr.data(), t.mbr.size());
  for (size_t i = 0; i < kEntryCount; ++i) {
    sTableEntry e = ReadEntry(mbr, i);
    if (e.type == 0x05 || e.type == 0x0F) {
      t.extendedStart = e.start;
      t.extendedCount = e.count;
    }
  }
  u64 sector = t.extendedStart;
  // A disk without an extended partition starts at 0 and skips the walk; the guard ends a chain
  // that loops.
  for (int guard = 0; sector != 0 && guard < 64; ++guard) {
    tSector ebr = ReadImageSector(image, sector);
    ByteView v(ebr.data(), ebr.size());
    u64 next = 0;
    for (size_t i = 0; i < 2; ++i) {
      sTableEntry e = ReadEntry(v, i);
      // Links count from the extended partition, logicals from their own record: with 22528, a
      // link of 18432 leads to 40960.
      if (e.type == 0x05 || e.type == 0x0F) next = t.extendedStart + e.start;
      else if (e.type != 0) t.logicals.push_back({sector + e.start, e.count, e.type, e.status, sector});
    }
    sector = next;
  }
  return t;
}

void MakeLogicalsDisk(const std::string &path, bool plain) {
  CommandResult r = Run(Quote(FixtureScript("edit-logicals.sh")) + " " + Quote(path) + (plain ? " plain" : ""));
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace tw::test
