// NTFS boot areas built from the template with the parameters of volumes that mkntfs
// made: every parameter byte comes out as mkntfs wrote it, ntfsfix and The Sleuth Kit
// still accept the volume, and on an emulated PC the area finds and starts NTLDR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/devices/boot/BootTemplates.h"
#include "kernel/devices/boot/MbrBootProgram.h"
#include "kernel/devices/boot/NtfsBootArea.h"
#include "tests/devices/boot/BootMachine.h"
#include "tests/devices/boot/BootTestSupport.h"

namespace tw::test {
namespace {

constexpr uint64_t kPartitionStart = 2048;
constexpr uint32_t kVolumeSectors = 32768;  // 16 MiB

struct NtfsParameters {
  uint16_t bytesPerSector;
  uint8_t sectorsPerCluster, media;
  uint16_t sectorsPerTrack, heads;
  uint32_t hidden;
  uint64_t total, mft, mftMirr, serial;
  uint32_t recordSectors, indexSectors;
};

uint32_t SizeSectors(int8_t code, uint8_t spc, uint16_t bps) {
  return code < 0 ? uint32_t((1u << -code) / bps) : uint32_t(code) * spc;
}

NtfsParameters ReadNtfsParameters(const std::vector<uint8_t> &b) {
  ByteView v(b.data(), b.size());
  NtfsParameters p{};
  p.bytesPerSector = v.U16Or(11);
  p.sectorsPerCluster = v.U8Or(13);
  p.media = v.U8Or(21);
  p.sectorsPerTrack = v.U16Or(24);
  p.heads = v.U16Or(26);
  p.hidden = v.U32Or(28);
  p.total = v.U64Or(40);
  p.mft = v.U64Or(48);
  p.mftMirr = v.U64Or(56);
  p.recordSectors = SizeSectors(int8_t(v.U8Or(64)), p.sectorsPerCluster, p.bytesPerSector);
  p.indexSectors = SizeSectors(int8_t(v.U8Or(68)), p.sectorsPerCluster, p.bytesPerSector);
  p.serial = v.U64Or(72);
  return p;
}

u8 Build(std::vector<uint8_t> &area, const NtfsParameters &p) {
  return BuildNtfsBootArea(area, p.bytesPerSector, p.sectorsPerCluster, p.media, p.sectorsPerTrack, p.heads,
                           p.hidden, p.total, p.mft, p.mftMirr, p.recordSectors, p.indexSectors, p.serial);
}

// A volume file made by mkntfs as if it started at sector 2048 of a disk, with its boot
// area rebuilt from the template (and its first sector copied to the volume's last).
bool MakeVolume(const TempDir &tmp, const std::string &cluster, std::string &volume, std::string *error) {
  volume = tmp.file("volume.img");
  MakeSparseFile(volume, uint64_t(kVolumeSectors) * 512);
  CommandResult r = tw::test::Run("mkntfs -Q -F -q -s 512 -p 2048 -H 255 -S 63 -c " + cluster + " -L BOOTTEST " +
                                  Quote(volume));
  if (r.exitCode != 0) {
    *error = r.err;
    return false;
  }
  return true;
}

bool RebuildBootArea(const std::string &volume, std::vector<uint8_t> *before) {
  const std::vector<uint8_t> original = ReadSectors(volume, 0, 16);
  if (original.size() != kNtfsBootAreaSize) return false;
  if (before) *before = original;
  std::vector<uint8_t> area(kNtfsBootAreaSize);
  if (Build(area, ReadNtfsParameters(original)) != 1) return false;
  return WriteAt(volume, 0, area) &&
         WriteAt(volume, uint64_t(kVolumeSectors - 1) * 512, std::vector<uint8_t>(area.begin(), area.begin() + 512));
}

class RebuiltNtfsVolume : public ::testing::TestWithParam<const char *> {};

TEST_P(RebuiltNtfsVolume, KeepsEveryParameterAndStaysValid) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "fsstat");
  TempDir tmp;
  std::string volume, error;
  ASSERT_TRUE(MakeVolume(tmp, GetParam(), volume, &error)) << error;
  const CommandResult before = tw::test::Run("fsstat " + Quote(volume));
  ASSERT_EQ(before.exitCode, 0) << before.err;
  std::vector<uint8_t> original;
  ASSERT_TRUE(RebuildBootArea(volume, &original));
  const std::vector<uint8_t> rebuilt = ReadSectors(volume, 0, 16);
  for (size_t off = 0; off < 84; ++off)
    if (off != 1) {  // mkntfs jumps elsewhere
      EXPECT_EQ(rebuilt[off], original[off]) << "byte " << off;
    }
  EXPECT_EQ(rebuilt[1], 0x52);

  const CommandResult fix = tw::test::Run("ntfsfix -n " + Quote(volume));
  EXPECT_EQ(fix.exitCode, 0) << fix.out << fix.err;
  EXPECT_NE(fix.out.find("alternate boot sector... OK"), std::string::npos) << fix.out;
  const CommandResult after = tw::test::Run("fsstat " + Quote(volume));
  EXPECT_EQ(after.out, before.out);
}

INSTANTIATE_TEST_SUITE_P(NtfsBootArea, RebuiltNtfsVolume, ::testing::Values("512", "4096", "65536"),
                         [](const auto &info) { return std::string("Cluster") + info.param; });

TEST(NtfsBootArea, SizeBytesAsClustersOrNegativePowers) {
  struct Case {
    uint32_t sizeSectors;
    uint8_t spc;
    uint16_t bps;
    bool ok;
    uint8_t byte;
  };
  const Case cases[] = {
      {2, 8, 512, true, 0xF6},   // 1 KiB records in 4 KiB clusters: -10
      {8, 8, 512, true, 0x01},   // 4 KiB index blocks in 4 KiB clusters: 1 cluster
      {2, 1, 512, true, 0x02},   // 1 KiB records in 512-byte clusters: 2 clusters
      {8, 1, 512, true, 0x08},
      {2, 128, 512, true, 0xF6}, // 64 KiB clusters
      {1, 1, 4096, true, 0x01},
      {64, 1, 512, true, 0x40},
      {128, 1, 512, false, 0},   // would read as a negative size
      {3, 8, 512, false, 0},
      {0, 8, 512, false, 0},
  };
  for (const Case &c : cases) {
    uint8_t b = 0;
    EXPECT_EQ(NtfsClustersPerRecordByte(c.sizeSectors, c.spc, c.bps, b), c.ok) << c.sizeSectors << "/" << int(c.spc);
    if (c.ok) {
      EXPECT_EQ(b, c.byte) << c.sizeSectors << "/" << int(c.spc);
    }
  }
}

TEST(NtfsBootArea, FieldsSerialAndRefusals) {
  std::vector<uint8_t> area(kNtfsBootAreaSize + 100, 0xCC);
  ASSERT_EQ(BuildNtfsBootArea(area, 512, 8, 0xF8, 63, 255, 2048, 999'999, 4, 62'499, 2, 8, 0x1122334455667788ull), 1);
  ByteView v(area.data(), area.size());
  EXPECT_EQ(v.U16Or(11), 512);
  EXPECT_EQ(v.U8Or(13), 8);
  EXPECT_EQ(v.U8Or(21), 0xF8);
  EXPECT_EQ(v.U16Or(24), 63);
  EXPECT_EQ(v.U16Or(26), 255);
  EXPECT_EQ(v.U32Or(28), 2048u);
  EXPECT_EQ(v.U32Or(36), 0x00800080u);
  EXPECT_EQ(v.U64Or(40), 999'999u);
  EXPECT_EQ(v.U64Or(48), 4u);
  EXPECT_EQ(v.U64Or(56), 62'499u);
  EXPECT_EQ(v.U8Or(64), 0xF6);
  EXPECT_EQ(v.U8Or(68), 0x01);
  EXPECT_EQ(v.U64Or(72), 0x1122334455667788ull);
  EXPECT_EQ(v.U32Or(80), 0u);
  EXPECT_EQ(area[kNtfsBootAreaSize], 0xCC) << "only the area is written";
  // The code after the parameter block is the template's.
  const ByteView t = BootTemplate(eBootTemplate::NtfsBootArea);
  EXPECT_TRUE(std::equal(area.begin() + 84, area.begin() + kNtfsBootAreaSize, t.data() + 84));

  // A new serial: seconds since 1970 times (seconds field + 1).
  EXPECT_EQ(NtfsSerialAt(1'000'000'000), 1'000'000'000ull * 41);  // ...:46:40
  EXPECT_EQ(NtfsSerialAt(1'000'000'019), 1'000'000'019ull * 60);
  ASSERT_EQ(BuildNtfsBootArea(area, 512, 8, 0xF8, 63, 255, 2048, 999'999, 4, 62'499, 2, 8, 0), 1);
  EXPECT_NE(v.U64Or(72), 0u);

  std::vector<uint8_t> untouched(kNtfsBootAreaSize, 0xCC);
  struct Refusal {
    const char *what;
    uint16_t bps;
    uint8_t spc;
    uint64_t hidden;
    uint32_t record, index;
    size_t size;
  };
  const Refusal refusals[] = {
      {"short buffer", 512, 8, 0, 2, 8, kNtfsBootAreaSize - 1},
      {"sector size 256", 256, 8, 0, 2, 8, kNtfsBootAreaSize},
      {"3 sectors per cluster", 512, 3, 0, 2, 8, kNtfsBootAreaSize},
      {"record not a power of two", 512, 8, 0, 3, 8, kNtfsBootAreaSize},
      {"index block of 128 clusters", 512, 1, 0, 2, 128, kNtfsBootAreaSize},
      {"hidden sectors beyond 32 bits", 512, 8, 1ull << 32, 2, 8, kNtfsBootAreaSize},
  };
  for (const Refusal &r : refusals) {
    std::vector<uint8_t> out(r.size, 0xCC);
    EXPECT_EQ(BuildNtfsBootArea(out, r.bps, r.spc, 0xF8, 63, 255, r.hidden, 1000, 4, 5, r.record, r.index, 1), 0)
        << r.what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; })) << r.what;
  }
}

// ------------------------------------------------------------ on an emulated PC

// Sets the compressed flag of the unnamed data attribute of the file record that
// carries the name (a change no tool here makes without a FUSE mount).
bool MarkCompressed(const std::string &volume, const std::u16string &name) {
  const NtfsParameters p = ReadNtfsParameters(ReadSectors(volume, 0, 1));
  const uint64_t mftStart = p.mft * p.sectorsPerCluster;
  std::vector<uint8_t> v = ReadSectors(volume, mftStart, 512);  // the first 256 records
  const std::string needle(reinterpret_cast<const char *>(name.data()), name.size() * 2);
  for (size_t rec = 0; rec + 1024 <= v.size(); rec += 1024) {
    if (std::memcmp(&v[rec], "FILE", 4) != 0) continue;
    std::string record(reinterpret_cast<const char *>(&v[rec]), 1024);
    if (record.find(needle) == std::string::npos) continue;
    ByteView r(&v[rec], 1024);
    for (size_t at = r.U16Or(0x14); at + 16 <= 1024;) {
      const uint32_t type = r.U32Or(at), length = r.U32Or(at + 4);
      if (type == 0xFFFFFFFF || length < 16) break;
      if (type == 0x80 && r.U8Or(at + 9) == 0) {
        v[rec + at + 0x0C] |= 1;
        return WriteAt(volume, mftStart * 512, v);
      }
      at += length;
    }
  }
  return false;
}

// Undoes (or, with restore false, redoes) the update sequence of a record or index block.
bool Fixups(std::vector<uint8_t> &block, bool restore) {
  ByteView v(block.data(), block.size());
  const uint16_t at = v.U16Or(4), count = v.U16Or(6);
  if (count < 2 || size_t(count - 1) * 512 > block.size() || at + count * 2u > 512) return false;
  for (uint16_t i = 1; i < count; ++i) {
    uint8_t *tail = &block[i * 512u - 2], *saved = &block[at + i * 2u];
    if (restore) {
      std::swap(tail[0], saved[0]);
      std::swap(tail[1], saved[1]);
    } else {
      saved[0] = tail[0];
      saved[1] = tail[1];
      tail[0] = block[at];
      tail[1] = block[at + 1];
    }
  }
  return true;
}

// Gives the last entry of the root folder's first index block a child: that block
// itself, so that a search for a name after every entry goes round for ever.
bool MakeRootIndexLoop(const std::string &volume) {
  const NtfsParameters p = ReadNtfsParameters(ReadSectors(volume, 0, 1));
  const uint64_t rootAt = p.mft * p.sectorsPerCluster + 5 * p.recordSectors;
  std::vector<uint8_t> root = ReadSectors(volume, rootAt, p.recordSectors);
  if (root.empty() || !Fixups(root, true)) return false;
  ByteView r(root.data(), root.size());
  uint64_t blockSector = 0;
  for (size_t at = r.U16Or(0x14); at + 0x48 <= root.size();) {
    const uint32_t type = r.U32Or(at), length = r.U32Or(at + 4);
    if (type == 0xFFFFFFFF || length < 16) break;
    if (type == 0xA0) {
      const size_t runs = at + r.U16Or(at + 0x20);
      const uint8_t header = r.U8Or(runs);
      uint64_t lcn = 0;
      if (!r.UN(runs + 1 + (header & 15), header >> 4, lcn)) return false;
      blockSector = lcn * p.sectorsPerCluster;
    }
    at += length;
  }
  if (blockSector == 0) return false;
  std::vector<uint8_t> block = ReadSectors(volume, blockSector, p.indexSectors);
  if (block.size() < 512 || std::memcmp(block.data(), "INDX", 4) != 0 || !Fixups(block, true)) return false;
  ByteView b(block.data(), block.size());
  const size_t node = 0x18, used = b.U32Or(node + 4), allocated = b.U32Or(node + 8);
  if (used + 8 > allocated) return false;
  for (size_t at = node + b.U32Or(node); at + 16 <= node + used;) {
    const uint16_t length = b.U16Or(at + 8), flags = b.U16Or(at + 12);
    if (flags & 2) {
      if (length != 16) return false;
      ByteWriter w(block.data(), block.size());
      w.U16(at + 8, 24);
      w.U16(at + 12, flags | 1);
      w.U64(at + 16, 0);  // this block
      w.U32(node + 4, uint32_t(used + 8));
      return Fixups(block, false) && WriteAt(volume, blockSector * 512, block);
    }
    if (length < 16) return false;
    at += length;
  }
  return false;
}

// Each case runs on volumes with clusters of 512 bytes (smaller than an index block),
// 4 KiB (the same size) and 64 KiB (larger: index blocks are then counted in sectors).
class NtfsBoot : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    TW_REQUIRE_TOOLS("qemu-system-i386", "nasm", "sfdisk", "mkntfs", "ntfscp");
    std::string error;
    ASSERT_TRUE(MakeVolume(tmp_, GetParam(), volume_, &error)) << error;
    ASSERT_TRUE(RebuildBootArea(volume_, nullptr));
  }

  void CopyIn(const std::vector<std::string> &defines, const std::string &name) {
    std::string error;
    std::vector<uint8_t> program = AssembleTestProgram(tmp_, "loaded_file", defines, &error);
    ASSERT_FALSE(program.empty()) << error;
    WriteFile(tmp_.file("program.bin"), program);
    CommandResult r = tw::test::Run("ntfscp -q " + Quote(volume_) + " " + Quote(tmp_.file("program.bin")) + " " + name);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  ::testing::AssertionResult BootShows(const std::string &text) {
    const std::string disk = tmp_.file("disk.img");
    std::string error;
    if (!MakePartitionedDisk(disk, 18, "7", &error)) return ::testing::AssertionFailure() << error;
    CommandResult copy = tw::test::Run("dd if=" + Quote(volume_) + " of=" + Quote(disk) +
                                       " bs=512 seek=" + std::to_string(kPartitionStart) + " conv=notrunc status=none");
    if (copy.exitCode != 0) return ::testing::AssertionFailure() << copy.err;
    BootMachine pc;
    if (!pc.Start(disk, BootMachine::Drive::HardDisk, tmp_.path().string()))
      return ::testing::AssertionFailure() << "qemu did not start";
    if (pc.WaitForScreen({text})) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen:\n" << pc.Screen();
  }

  TempDir tmp_;
  std::string volume_;
};

TEST_P(NtfsBoot, StartsNtldrFoundBelowTheRootIndex) {
  // Enough names before and after NTLDR that the root folder's index has blocks below
  // its root, so the search must go down the tree.
  std::vector<uint8_t> small(100, 0x42);
  WriteFile(tmp_.file("small"), small);
  std::string script;
  for (int i = 0; i < 120; ++i)
    script += "ntfscp -q " + Quote(volume_) + " " + Quote(tmp_.file("small")) + " " +
              (i % 2 ? "A" : "Z") + std::to_string(1000 + i) + ".TXT && ";
  ASSERT_EQ(tw::test::Run(script + "true").exitCode, 0);
  CopyIn({"FILE_NAME=\"NTLDR\"", "FILE_SIZE=120000"}, "ntldr");  // the lookup ignores case
  EXPECT_TRUE(BootShows("NTLDR STARTED DL=80 TAIL OK"));
}

TEST_P(NtfsBoot, StartsAResidentNtldr) {
  CopyIn({"FILE_NAME=\"NTLDR\"", "FILE_SIZE=300"}, "NTLDR");
  EXPECT_TRUE(BootShows("NTLDR STARTED DL=80 TAIL OK"));
}

TEST_P(NtfsBoot, SaysWhenNtldrIsMissingOrCompressed) {
  EXPECT_TRUE(BootShows("\nNTLDR is missing\nPress Ctrl+Alt+Del to restart\n"));
  CopyIn({"FILE_NAME=\"NTLDR\""}, "NTLDR");
  ASSERT_TRUE(MarkCompressed(volume_, u"NTLDR"));
  EXPECT_TRUE(BootShows("\nNTLDR is compressed\nPress Ctrl+Alt+Del to restart\n"));
}

TEST_P(NtfsBoot, AnIndexThatLeadsBackToItselfEndsTheSearch) {
  ASSERT_TRUE(MakeRootIndexLoop(volume_));
  EXPECT_TRUE(BootShows("\nNTLDR is missing\nPress Ctrl+Alt+Del to restart\n"));
}

TEST_P(NtfsBoot, SaysWhenTheAreaCannotBeRead) {
  // The volume claims to start far beyond the end of the disk.
  std::vector<uint8_t> first = ReadSectors(volume_, 0, 1);
  ByteWriter(first.data(), first.size()).U32(28, 0x00F00000);
  ASSERT_TRUE(WriteAt(volume_, 0, first));
  EXPECT_TRUE(BootShows("\nA disk read error occurred\nPress Ctrl+Alt+Del to restart\n"));
}

INSTANTIATE_TEST_SUITE_P(NtfsBootArea, NtfsBoot, ::testing::Values("512", "4096", "65536"),
                         [](const auto &info) { return std::string("Cluster") + info.param; });

}  // namespace
}  // namespace tw::test
