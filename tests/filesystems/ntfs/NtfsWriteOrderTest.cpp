// The order in which an NTFS write reaches the disk: a crash at any moment must leave a
// volume that is either as before, or marked dirty for checking. The writes are flushed
// in steps, and each step is on the disk before the next begins.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "tests/filesystems/ntfs/NtfsWriteVolume.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Memory sectors that log every write and every flush (the close of a write batch).
class LoggingSectors : public CKMemorySectors {
public:
  struct Event {
    bool flush = false;
    u64 sector = 0;
    u32 count = 0;
  };
  using CKMemorySectors::CKMemorySectors;
  u16 WriteSectors(u64 sector, u32 count, const void *buffer) override {
    log.push_back({false, sector, count});
    return CKMemorySectors::WriteSectors(sector, count, buffer);
  }
  u16 DeferSync(bool defer) override {
    if (!defer) log.push_back({true, 0, 0});
    return 0;
  }
  std::vector<Event> log;
};

// The sectors of MFT record n and of its copy in the mirror.
std::vector<u64> RecordSectors(const std::vector<uint8_t> &image, u32 n) {
  const ByteView boot(image.data(), 512);
  const u64 bps = boot.U16Or(11), spc = boot.U8Or(13);
  const int sizeByte = int(int8_t(boot.U8Or(0x40)));
  const u64 recordBytes = sizeByte < 0 ? u64(1) << -sizeByte : u64(sizeByte) * spc * bps;
  std::vector<u64> sectors;
  for (const size_t field : {size_t(0x30), size_t(0x38)}) {
    const u64 first = boot.U64Or(field) * spc + u64(n) * recordBytes / bps;
    for (u64 s = 0; s < recordBytes / bps; ++s) sectors.push_back(first + s);
  }
  return sectors;
}

}  // namespace

TEST(NtfsWriteOrder, TheDirtyMarkIsOnDiskBeforeTheChangesAndClearedOnlyAfterThem) {
  TW_REQUIRE_TOOLS("mkntfs");
  TempDir dir;
  const std::string image = dir.file("volume.img");
  tw::test::Run("truncate -s 32M " + Quote(image));
  tw::test::Run("mkntfs -F -q -f -c 4096 " + Quote(image));
  const std::vector<uint8_t> bytes = ReadFile(image);
  LoggingSectors sectors(bytes.data(), bytes.size());
  sBootInfo info;
  ParseBootSector(ByteView(bytes.data(), 512), info);
  CKDriveNTFS drive(&sectors, nullptr, &info, fsNTFS);
  const std::vector<u64> volumeRecord = RecordSectors(bytes, 3);
  auto marksVolume = [&](const LoggingSectors::Event &e) {
    for (u64 s : volumeRecord)
      if (!e.flush && s >= e.sector && s - e.sector < e.count) return true;
    return false;
  };

  const sDateTime now = sDateTime::Now();
  drive.BeginAccess();
  ASSERT_EQ(drive.Create(Path(u"report.bin"), 0, 0, now, now, now), 0);
  ASSERT_EQ(WriteAll(drive, Path(u"report.bin"), RandomBytes(300000, 3), 65536), 0);
  ASSERT_EQ(drive.Create(Path(u"Folder"), 0, kEntryFolder, now, now, now), 0);
  drive.EndAccess();
  const auto &log = sectors.log;

  // The volume record is written twice (mark, clear; each in the MFT and its mirror),
  // and each time the step before it is flushed first and it is flushed itself before
  // anything else is written.
  std::vector<std::pair<size_t, size_t>> marks;  // [first, last] event of each run of volume writes
  for (size_t i = 0; i < log.size(); ++i) {
    if (!marksVolume(log[i])) continue;
    if (!marks.empty() && marks.back().second + 1 == i) marks.back().second = i;
    else marks.push_back({i, i});
  }
  ASSERT_EQ(marks.size(), 2u);
  for (const auto &[first, last] : marks) {
    ASSERT_GT(first, 0u);
    EXPECT_TRUE(log[first - 1].flush) << "the step before the volume record is flushed first";
    ASSERT_LT(last + 1, log.size());
    EXPECT_TRUE(log[last + 1].flush) << "the volume record is flushed before the next write";
  }
  // Between the mark and its clearing stand the bitmaps, index blocks and records.
  size_t between = 0;
  for (size_t i = marks[0].second + 1; i < marks[1].first; ++i) between += !log[i].flush;
  EXPECT_GT(between, 0u);
  // The file's data is written, and flushed, before the volume is marked.
  size_t before = 0;
  for (size_t i = 0; i < marks[0].first; ++i) before += !log[i].flush;
  EXPECT_GT(before, 0u);
  // Nothing is left unflushed at the end.
  EXPECT_TRUE(log.back().flush);

  // And the volume reads as sound.
  WriteFile(image, sectors.Bytes());
  const CommandResult check = tw::test::Run("ntfsfix -n " + Quote(image));
  EXPECT_NE(check.out.find("successfully"), std::string::npos) << check.out << check.err;
}
