// FAT boot sectors rebuilt from the templates with the parameters of volumes that
// mkfs.fat made: fsck.fat and The Sleuth Kit must still accept the volume, and every
// parameter byte must come out as mkfs.fat wrote it.
#include <gtest/gtest.h>

#include <string>

#include "kernel/devices/boot/BootTemplates.h"
#include "kernel/devices/boot/FatBootSector.h"
#include "tests/devices/boot/BootTestSupport.h"

namespace tw::test {
namespace {

// Each name becomes part of a gtest test name, so it may hold only letters, digits and underscores
// and must differ from the others.
struct VolumeCase {
  const char *name;
  uint8_t fileSystem;
  const char *mkfs;    // options for mkfs.fat on the volume file
  unsigned sectors;    // size of the volume file
};

// The sizes suit the FAT types: 2880 sectors are a 1.44 MB floppy, 81920 are 40 MiB, and 140000
// with one-sector clusters stay far above the 65525 clusters that FAT32 needs. Fat16 asks for 8
// reserved sectors because the Loader run also writes a second stage into the volume.
const VolumeCase kVolumes[] = {
    {"Fat12Floppy", fsFAT12, "-F 12 -f 2 -r 224 -s 1 -h 0 -D 0 -M 0xF0", 2880},
    {"Fat16", fsFAT16, "-F 16 -R 8 -h 2048", 81920},
    {"Fat32", fsFAT32, "-F 32 -s 1 -h 63", 140000},
};

// The byte after the last parameter: the extended fields end with the type text.
size_t ParameterEnd(uint8_t fs) { return fs == fsFAT32 ? 90 : 62; }

// The parameter pairs a volume with a boot program, and the test unpacks both from the tuple.
class RebuiltFatVolume : public ::testing::TestWithParam<std::tuple<VolumeCase, eFatBootProgram>> {};

// Formats a volume, rebuilds sector 0 from the parameters read back out of it, writes the result
// over the original and lets both tools judge the volume again.
TEST_P(RebuiltFatVolume, KeepsEveryParameterAndStaysValid) {
  TW_REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "fsstat");
  const auto &[vol, program] = GetParam();
  TempDir tmp;
  const std::string image = tmp.file("volume.img");
  MakeSparseFile(image, uint64_t(vol.sectors) * 512);
  CommandResult made = tw::test::Run("mkfs.fat " + std::string(vol.mkfs) + " -n TESTVOL " + Quote(image));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // This report must be taken before sector 0 is overwritten, since it is what the later report is
  // compared with.
  const CommandResult before = tw::test::Run("fsstat " + Quote(image));
  ASSERT_EQ(before.exitCode, 0) << before.err;

  const std::vector<uint8_t> original = ReadSectors(image, 0, 1);
  ASSERT_EQ(original.size(), 512u);
  const sFatBootParameters p = ReadFatParameters(original, vol.fileSystem);
  // Filled with 0xCC so that a parameter byte the builder leaves out differs from the original
  // instead of passing as a zero.
  std::vector<uint8_t> rebuilt(512, 0xCC);
  ASSERT_TRUE(BuildFatBootSector(p, program, rebuilt));

  // Bytes 0 to 10 are left out because the jump and the OEM name belong to the template and may
  // differ from what mkfs.fat wrote.
  for (size_t off = 11; off < ParameterEnd(vol.fileSystem); ++off)
    EXPECT_EQ(rebuilt[off], original[off]) << "parameter byte " << off;
  EXPECT_EQ(std::string(rebuilt.begin() + 3, rebuilt.begin() + 11), "QWIXEL  ");
  EXPECT_EQ(rebuilt[510], 0x55);
  EXPECT_EQ(rebuilt[511], 0xAA);
  // A short jump counts from the byte after it: 2 + 0x3C = 62, and from there 64 + 0x1A = 90. One
  // program body at 90 thus serves the shorter FAT12 and FAT16 parameter block too.
  if (program == eFatBootProgram::NonSystem && vol.fileSystem != fsFAT32) {
    // The jump goes to 62, which jumps on to the code at 90.
    EXPECT_EQ(rebuilt[1], 0x3C);
    EXPECT_EQ(rebuilt[62], 0xEB);
    EXPECT_EQ(rebuilt[63], 0x1A);
    EXPECT_EQ(rebuilt[64], 0x90);
  }

  ASSERT_TRUE(WriteAt(image, 0, rebuilt));
  // FAT32 keeps a copy of its boot sector, and fsck.fat reports a difference between the two, so
  // the copy has to be replaced as well.
  if (vol.fileSystem == fsFAT32) {
    ASSERT_TRUE(WriteAt(image, uint64_t(p.backupBootSector) * 512, rebuilt));
  }
  // FAT12 is left out because its second stage is empty, as the last test here checks.
  if (program == eFatBootProgram::Loader && vol.fileSystem != fsFAT12) {
    ASSERT_TRUE(WriteAt(image, uint64_t(FatSecondStageSector(vol.fileSystem)) * 512, FatSecondStage(vol.fileSystem)));
  }

  // With -n the check changes nothing on the volume, so fsstat below sees exactly the sectors
  // written above.
  const CommandResult fsck = tw::test::Run("fsck.fat -n " + Quote(image));
  EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
  EXPECT_EQ(fsck.out.find("differ"), std::string::npos) << fsck.out;
  // The Sleuth Kit reads the same volume as before, apart from the OEM name.
  CommandResult after = tw::test::Run("fsstat " + Quote(image));
  ASSERT_EQ(after.exitCode, 0) << after.err;
  // Cuts from the label up to the line end but keeps the newline, so the remaining lines still
  // match one by one. Without a newline the count becomes huge and erase stops at the end of the
  // text.
  auto withoutOem = [](std::string s) {
    const size_t at = s.find("OEM Name:");
    if (at != std::string::npos) s.erase(at, s.find('\n', at) - at);
    return s;
  };
  EXPECT_EQ(withoutOem(after.out), withoutOem(before.out));
}

// Three volumes times two programs give six tests, with names such as Fat12FloppyLoader.
INSTANTIATE_TEST_SUITE_P(
    FatBootSector, RebuiltFatVolume,
    ::testing::Combine(::testing::ValuesIn(kVolumes),
                       ::testing::Values(eFatBootProgram::NonSystem, eFatBootProgram::Loader)),
    [](const auto &info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == eFatBootProgram::Loader ? "Loader" : "NonSystem");
    });

// A consistent volume that the tests below change field by field. 977 FAT sectors of 128 entries
// hold 125,056 entries, enough for the roughly 124,750 clusters of 8 sectors. Fields not set here
// keep the defaults of the struct, among them FSInfo sector 1 and backup sector 6.
sFatBootParameters Fat32Volume() {
  sFatBootParameters p;
  p.fileSystem = fsFAT32;
  p.sectorsPerCluster = 8;
  p.reservedSectors = 32;
  p.fatCount = 2;
  p.totalSectors = 1'000'000;
  p.sectorsPerFat = 977;
  p.sectorsPerTrack = 63;
  p.heads = 255;
  p.hiddenSectors = 2048;
  return p;
}

// The builder has to finish its checks before it writes the first byte, as a refused call must
// leave the caller's sector as it was.
TEST(FatBootSector, RefusesValuesThatDoNotFitAndLeavesTheBufferAlone) {
  struct Case {
    const char *what;
    eFatBootProgram program;
    void (*change)(sFatBootParameters &);
  };
  // The limits are tested one step past the edge: 0x10000 is the first value too big for 16 bits
  // and 1ull << 32 the first too big for 32. With 12 reserved sectors the last one is sector 11,
  // which leaves out sector 12, where the second stage needs room.
  const Case cases[] = {
      {"not a FAT type", eFatBootProgram::NonSystem, [](sFatBootParameters &p) { p.fileSystem = fsNTFS; }},
      {"3 sectors per cluster", eFatBootProgram::NonSystem, [](sFatBootParameters &p) { p.sectorsPerCluster = 3; }},
      {"no FAT", eFatBootProgram::NonSystem, [](sFatBootParameters &p) { p.fatCount = 0; }},
      {"sector size 256", eFatBootProgram::NonSystem, [](sFatBootParameters &p) { p.bytesPerSector = 256; }},
      {"total beyond 32 bits", eFatBootProgram::NonSystem, [](sFatBootParameters &p) { p.totalSectors = 1ull << 32; }},
      {"hidden beyond 32 bits", eFatBootProgram::NonSystem, [](sFatBootParameters &p) { p.hiddenSectors = 1ull << 32; }},
      {"FAT16 FAT beyond 16 bits", eFatBootProgram::NonSystem,
       [](sFatBootParameters &p) { p.fileSystem = fsFAT16; p.sectorsPerFat = 0x10000; }},
      {"loader on 4096-byte sectors", eFatBootProgram::Loader, [](sFatBootParameters &p) { p.bytesPerSector = 4096; }},
      {"FAT32 reserved area without room for the second stage", eFatBootProgram::Loader,
       [](sFatBootParameters &p) { p.reservedSectors = 12; }},
      {"FAT32 backup boot sectors over the second stage", eFatBootProgram::Loader,
       [](sFatBootParameters &p) { p.backupBootSector = 10; }},
      {"FAT32 FSInfo on the second stage", eFatBootProgram::Loader, [](sFatBootParameters &p) { p.fsInfoSector = 12; }},
      {"FAT16 with one reserved sector", eFatBootProgram::Loader,
       [](sFatBootParameters &p) { p.fileSystem = fsFAT16; p.sectorsPerFat = 200; p.reservedSectors = 1; }},
      {"FAT12 loader without sectors per track", eFatBootProgram::Loader,
       [](sFatBootParameters &p) { p.fileSystem = fsFAT12; p.sectorsPerFat = 9; p.sectorsPerTrack = 0; }},
      {"FAT12 loader without heads", eFatBootProgram::Loader,
       [](sFatBootParameters &p) { p.fileSystem = fsFAT12; p.sectorsPerFat = 9; p.heads = 0; }},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case keeps the change of one from causing the refusal of the next.
    sFatBootParameters p = Fat32Volume();
    c.change(p);
    std::vector<uint8_t> out(512, 0xCC);
    EXPECT_FALSE(BuildFatBootSector(p, c.program, out)) << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xCC)) << c.what;
  }
  // One byte short of a sector.
  std::vector<uint8_t> shortBuffer(511);
  EXPECT_FALSE(BuildFatBootSector(Fat32Volume(), eFatBootProgram::NonSystem, shortBuffer));
  // The unchanged volume is accepted even for the Loader, so the refusals above come from the
  // changes and not from the base values.
  std::vector<uint8_t> out(512);
  EXPECT_TRUE(BuildFatBootSector(Fat32Volume(), eFatBootProgram::Loader, out));
}

TEST(FatBootSector, TotalSectorsGoToTheFieldThatHoldsThem) {
  struct Case {
    uint8_t fs;
    uint64_t total;
    uint16_t small;
    uint32_t large;
  };
  // 65535 is the largest total the 16-bit field at 19 can hold; 65536 moves to the 32-bit field at
  // 32 and leaves the small one at 0.
  const Case cases[] = {
      {fsFAT16, 65535, 65535, 0},
      {fsFAT16, 65536, 0, 65536},
      {fsFAT12, 2880, 2880, 0},
      {fsFAT32, 60000, 0, 60000},  // FAT32 keeps its 16-bit total at 0
  };
  for (const Case &c : cases) {
    sFatBootParameters p = Fat32Volume();
    p.fileSystem = c.fs;
    p.totalSectors = c.total;
    p.sectorsPerFat = 100;
    p.rootEntries = 512;
    std::vector<uint8_t> out(512);
    ASSERT_TRUE(BuildFatBootSector(p, eFatBootProgram::NonSystem, out));
    ByteView v(out.data(), out.size());
    EXPECT_EQ(v.U16Or(19), c.small) << c.total;
    EXPECT_EQ(v.U32Or(32), c.large) << c.total;
    // The root entry count at 17 and the 16-bit FAT size at 22 are 0 on FAT32 even though the
    // parameters passed in hold 512 and 100.
    EXPECT_EQ(v.U16Or(17), c.fs == fsFAT32 ? 0 : 512);
    EXPECT_EQ(v.U16Or(22), c.fs == fsFAT32 ? 0 : 100);
  }
}

// The extended fields of FAT12 lie 28 bytes before those of FAT32: the 0x29 mark is at 38 instead
// of 66, and the type text at 54 instead of 82.
TEST(FatBootSector, LabelAndExtendedFields) {
  sFatBootParameters p = Fat32Volume();
  p.SetLabel("DATA");
  p.serial = 0x12345678;
  std::vector<uint8_t> out(512);
  ASSERT_TRUE(BuildFatBootSector(p, eFatBootProgram::Loader, out));
  EXPECT_EQ(std::string(out.begin() + 71, out.begin() + 82), "DATA       ");
  EXPECT_EQ(std::string(out.begin() + 82, out.begin() + 90), "FAT32   ");
  EXPECT_EQ(out[64], 0x80);
  EXPECT_EQ(out[66], 0x29);
  EXPECT_EQ(ByteView(out.data(), 512).U32Or(67), 0x12345678u);
  EXPECT_EQ(ByteView(out.data(), 512).U16Or(48), 1);
  EXPECT_EQ(ByteView(out.data(), 512).U16Or(50), 6);
  // The label has room for 11 characters, so the rest is cut off; the shorter "DATA" above was
  // padded with spaces.
  p.SetLabel("A LABEL FAR TOO LONG");
  EXPECT_EQ(std::string(p.label.begin(), p.label.end()), "A LABEL FAR");

  // The same buffer is used again, so the FAT32 sector in it must be fully replaced where the
  // FAT12 fields now lie.
  p.fileSystem = fsFAT12;
  p.totalSectors = 2880;
  p.sectorsPerFat = 9;
  ASSERT_TRUE(BuildFatBootSector(p, eFatBootProgram::Loader, out));
  EXPECT_EQ(std::string(out.begin() + 54, out.begin() + 62), "FAT12   ");
  EXPECT_EQ(out[38], 0x29);
  // The loader's own code begins right after the type text.
  EXPECT_EQ(out[1], 0x3C);
  EXPECT_EQ(ByteView(FatSecondStage(fsFAT12)).size(), 0u);
}

}  // namespace
}  // namespace tw::test
