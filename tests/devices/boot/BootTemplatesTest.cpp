// The assembled templates: sizes, jumps, fixed texts and fields at their offsets, the
// messages inside the code, and parameter fields left for the builders.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <string_view>
#include <vector>

#include "kernel/devices/boot/BootTemplates.h"
#include "kernel/devices/boot/MbrBootProgram.h"

namespace {

// The result points into the bytes of v and copies nothing, so it may be used only as long as they
// exist.
std::string_view Text(ByteView v, size_t offset, size_t length) {
  ByteView s = v.Sub(offset, length);
  return std::string_view(reinterpret_cast<const char *>(s.data()), s.size());
}

// Where a text stands in the view (npos when absent).
size_t Find(ByteView v, std::string_view text) {
  std::string_view all(reinterpret_cast<const char *>(v.data()), v.size());
  return all.find(text);
}

// What one FAT boot sector template must contain. The offsets differ because the FAT32 parameter
// block is longer, which moves the label from 43 to 71 and the code from 62 to 90.
struct SectorCase {
  const char *name;
  eBootTemplate which;
  size_t size;
  std::vector<uint8_t> jump;   // the first three bytes
  size_t codeStart;            // where the jump lands
  const char *label;           // at labelAt, or nullptr for zero bytes
  // Also ends the range of bytes that must be zero, so it is set even where label is null.
  size_t labelAt;
  const char *type;            // at labelAt + 11
  std::vector<std::string> messages;
};

const std::vector<SectorCase> &SectorCases() {
  // A local static is built on first use, so the list is ready whenever the instantiation below
  // asks for it.
  static const std::vector<SectorCase> cases = {
      {"FatNonSystem", eBootTemplate::FatNonSystem, 512, {0xEB, 0x58, 0x90}, 90, nullptr, 71, nullptr,
       {"\r\n\r\nNon system disk. Please change bootable device and press any key to reboot...\r\n"}},
      {"Fat12", eBootTemplate::Fat12, 512, {0xEB, 0x3C, 0x90}, 62, "NO NAME    ", 43, "FAT12   ",
       {"Invalid boot file.", "Press any key...", "KERNEL  SYS"}},
      {"Fat16", eBootTemplate::Fat16, 512, {0xEB, 0x3C, 0x90}, 62, "NO NAME    ", 43, "FAT16   ",
       {"Extended boot code not found.", "Press any key..."}},
      {"Fat32", eBootTemplate::Fat32, 512, {0xEB, 0x58, 0x90}, 90, "NO NAME    ", 71, "FAT32   ",
       {"Extended boot code not found.", "Press any key..."}},
  };
  return cases;
}

class FatTemplate : public ::testing::TestWithParam<SectorCase> {};

TEST_P(FatTemplate, LayoutTextsAndEmptyParameters) {
  const SectorCase &c = GetParam();
  const ByteView t = BootTemplate(c.which);
  // Stops the test on a wrong size, since the offsets checked below assume a full sector.
  ASSERT_EQ(t.size(), c.size);
  EXPECT_EQ(t.U8Or(0), c.jump[0]);
  EXPECT_EQ(t.U8Or(1), c.jump[1]);
  EXPECT_EQ(t.U8Or(2), c.jump[2]);
  // A short jump counts from the end of its two bytes: 0x3C is 60, so it lands at 62, and 0x58 is
  // 88, so it lands at 90.
  EXPECT_EQ(size_t(t.U8Or(1)) + 2, c.codeStart);
  EXPECT_EQ(Text(t, 3, 8), "QWIXEL  ");
  EXPECT_EQ(t.U16Or(11), 512);
  // The mark is stored as the bytes 55 AA and reads as 0xAA55 in little-endian order.
  EXPECT_EQ(t.U16Or(510), 0xAA55);
  // Every other parameter field is left for the builder.
  for (size_t off = 13; off < c.labelAt; ++off) EXPECT_EQ(t.U8Or(off), 0) << "offset " << off;
  if (c.label) {
    EXPECT_EQ(Text(t, c.labelAt, 11), c.label);
    // The type's 8 bytes close the parameter block: 43 + 11 + 8 is 62 and 71 + 11 + 8 is 90, the
    // start of the code.
    EXPECT_EQ(Text(t, c.labelAt + 11, 8), c.type);
  }
  for (const auto &m : c.messages) {
    const size_t at = Find(t, m);
    // Must stop here when the text is absent, because adding a length to npos would wrap around in
    // the last check.
    ASSERT_NE(at, std::string_view::npos) << m;
    EXPECT_GE(at, c.codeStart) << m;
    // A message has to end before the mark at byte 510.
    EXPECT_LE(at + m.size(), 510u) << m;
  }
}

INSTANTIATE_TEST_SUITE_P(BootTemplates, FatTemplate, ::testing::ValuesIn(SectorCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BootTemplates, SecondStagesCarryTheBootFilesAndMessages) {
  for (eBootTemplate which : {eBootTemplate::Fat16SecondStage, eBootTemplate::Fat32SecondStage}) {
    const ByteView s = BootTemplate(which);
    ASSERT_EQ(s.size(), 512u);
    EXPECT_EQ(s.U16Or(510), 0xAA55);
    // The boot sector accepts only a stage that begins with its tag.
    EXPECT_EQ(Text(s, 0, 4), "QWX2");
    // Names stand as in a FAT directory entry: eight characters and three of extension, padded
    // with blanks and without a dot.
    const size_t kernel = Find(s, "KERNEL  SYS"), ntldr = Find(s, "NTLDR      "), bootmgr = Find(s, "BOOTMGR    ");
    ASSERT_NE(kernel, std::string_view::npos);
    ASSERT_NE(ntldr, std::string_view::npos);
    ASSERT_NE(bootmgr, std::string_view::npos);
    // Checks only the order in which the names are stored; which file really starts first is
    // tested on the emulated PC.
    EXPECT_LT(kernel, ntldr);
    EXPECT_LT(ntldr, bootmgr);
    EXPECT_NE(Find(s, "Boot file not found."), std::string_view::npos);
    EXPECT_NE(Find(s, "Error reading boot file."), std::string_view::npos);
  }
}

TEST(BootTemplates, NtfsAreaLayoutAndMessages) {
  const ByteView t = BootTemplate(eBootTemplate::NtfsBootArea);
  ASSERT_EQ(t.size(), kNtfsBootAreaSize);
  EXPECT_EQ(t.U8Or(0), 0xEB);
  EXPECT_EQ(t.U8Or(1), 0x52);
  EXPECT_EQ(t.U8Or(2), 0x90);
  EXPECT_EQ(Text(t, 3, 8), "NTFS    ");
  EXPECT_EQ(t.U16Or(510), 0xAA55);
  // The jump lands at 0x52 + 2 = 84, so bytes 11 to 83 are the parameters that the builder has to
  // fill.
  for (size_t off = 11; off < 84; ++off) EXPECT_EQ(t.U8Or(off), 0) << "offset " << off;
  // The read-error text must be in the first sector: it is shown when the rest of the
  // area cannot be read.
  const ByteView first = t.Sub(0, 512);
  EXPECT_NE(Find(first, "\r\nA disk read error occurred"), std::string_view::npos);
  EXPECT_NE(Find(first, "\r\nPress Ctrl+Alt+Del to restart\r\n"), std::string_view::npos);
  EXPECT_NE(Find(t, "\r\nNTLDR is missing"), std::string_view::npos);
  EXPECT_NE(Find(t, "\r\nNTLDR is compressed"), std::string_view::npos);
}

TEST(BootTemplates, MbrProgramFitsTheCodeAreaWithItsMessages) {
  const ByteView m = BootTemplate(eBootTemplate::MbrProgram);
  ASSERT_EQ(m.size(), kMbrProgramSize);
  for (const char *msg : {"\r\nActive partition not found!", "\r\nError reading boot sector!",
                          "\r\nBad boot sector!", "\r\nPress any key..."})
    EXPECT_NE(Find(m, msg), std::string_view::npos) << msg;
}

}  // namespace

namespace {

TEST(MbrBootProgramInstall, ReplacesTheCodeAreaAndKeepsSignatureTableAndMark) {
  std::vector<uint8_t> sector(512);
  // Neighbouring bytes differ, so a shifted copy would show. Bytes 444 and 445 start as 39 and 46,
  // which gives the zero checks below something to detect.
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = uint8_t(i * 7 + 3);
  const std::vector<uint8_t> before = sector;
  ASSERT_TRUE(InstallMbrBootProgram(sector));
  const ByteView program = BootTemplate(eBootTemplate::MbrProgram);
  EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 440, program.data()));
  // These four bytes identify the disk to an operating system and must survive a new boot program.
  EXPECT_TRUE(std::equal(sector.begin() + 440, sector.begin() + 444, before.begin() + 440)) << "disk signature";
  EXPECT_EQ(sector[444], 0);
  EXPECT_EQ(sector[445], 0);
  // Covers the 64 bytes of the partition table and the two bytes of the mark.
  EXPECT_TRUE(std::equal(sector.begin() + 446, sector.end(), before.begin() + 446)) << "table and mark";

  // One byte short of a sector: the call must refuse it and leave its contents as they were.
  std::vector<uint8_t> shortSector(511, 0xCC);
  EXPECT_FALSE(InstallMbrBootProgram(shortSector));
  EXPECT_EQ(shortSector, std::vector<uint8_t>(511, 0xCC));
}

}  // namespace
