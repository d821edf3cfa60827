// The boot-sector decision over boot sectors written by mkfs.fat and mkntfs.
#include <gtest/gtest.h>

#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;
using tw::test::Run;

namespace {

// One sector of an image file; sector -1 is the last one.
tBYTES SectorAt(const std::string &path, long long sector) {
  // Stays empty if the file can't be opened or the sector isn't there in full, so a caller sees
  // either 512 bytes or none.
  tBYTES b;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  // Seeking back from the end finds the last sector without knowing the image size. That is where
  // NTFS keeps its copy.
  if (sector < 0) std::fseek(f, -512, SEEK_END);
  else std::fseek(f, long(sector * 512), SEEK_SET);
  u8 buf[512];
  if (std::fread(buf, 1, 512, f) == 512) {
    b.SetCount(512);
    for (u32 i = 0; i < 512; ++i) b.Set(i, buf[i]);
  }
  std::fclose(f);
  return b;
}

// Counts are compared first, so the loop never reads past the shorter one. Two empty sectors are
// the same.
bool Same(const tBYTES &a, const tBYTES &b) {
  if (a.Count() != b.Count()) return false;
  for (u32 i = 0; i < a.Count(); ++i)
    if (a.At(i) != b.At(i)) return false;
  return true;
}

struct Volumes {
  tBYTES fat32, fat32Copy, fat16, fat12, ntfs, ntfsCopy;
};

// Made once per run: mkfs.fat and mkntfs write the sectors, nothing of ours.
const Volumes &MadeVolumes() {
  // Built on the first call and shared afterwards, so tests work on copies. EXPECT is used because
  // ASSERT can't return from a lambda that has a value to give back.
  static Volumes v = [] {
    Volumes out;
    tw::test::TempDir dir;
    std::string f32 = dir.file("f32.img"), f16 = dir.file("f16.img"), f12 = dir.file("f12.img"), nt = dir.file("nt.img");
    // The block counts are in units of 1024 bytes. The sizes go with the FAT type forced by -F:
    // 4000 for FAT12, 16000 for FAT16 and 40000 for FAT32.
    EXPECT_EQ(Run("mkfs.fat -F 12 -C " + Quote(f12) + " 4000 >/dev/null").exitCode, 0);
    EXPECT_EQ(Run("mkfs.fat -F 32 -C " + Quote(f32) + " 40000 >/dev/null").exitCode, 0);
    EXPECT_EQ(Run("mkfs.fat -F 16 -C " + Quote(f16) + " 16000 >/dev/null").exitCode, 0);
    EXPECT_EQ(Run("truncate -s 16M " + Quote(nt) + " && mkntfs -F -Q -q " + Quote(nt) + " >/dev/null 2>&1").exitCode,
              0);
    out.fat32 = SectorAt(f32, 0);
    // FAT32's backup boot sector is at sector 6 by default. FAT12 and FAT16 have none, so no copy
    // is read for them.
    out.fat32Copy = SectorAt(f32, 6);
    out.fat16 = SectorAt(f16, 0);
    out.fat12 = SectorAt(f12, 0);
    out.ntfs = SectorAt(nt, 0);
    out.ntfsCopy = SectorAt(nt, -1);
    return out;
  }();
  return v;
}

// Wires the real event handler to fakes for the screen, clock, prompts and worker. The members
// refer to one another, and C++ builds them in the order declared, so each must stay below those
// it is given: updateUi before ops, and ops and log before events.
struct BootFixture : ::testing::Test {
  void SetUp() override {
    TW_REQUIRE_TOOLS("mkfs.fat", "mkntfs", "truncate");
    ASSERT_EQ(MadeVolumes().fat32.Count(), 512u);
  }
  FakeUi ui;
  FixedClock clock;
  ScriptedPrompter prompter;
  FakeChooser chooser;
  InlineRunner runner;
  CCSection lock;
  CUpdateUI updateUi{ui};
  COperations ops{lock, ui, updateUi, runner};
  CLogView log{ui, clock};
  CMyEvents events{ops, log, ui, prompter, chooser};
  const Volumes &v = MadeVolumes();

  // Clears both signature bytes of a copy. The caller's sector isn't touched.
  static tBYTES Broken(tBYTES b) {
    b.Set(510, 0);
    b.Set(511, 0);
    return b;
  }
};

}  // namespace

TEST_F(BootFixture, OutsideToolsWriteSectorsThatPassTheValidityTest) {
  struct Case {
    const tBYTES *sector;
    u8 fs;
  } cases[] = {{&v.fat32, fsFAT32}, {&v.fat32Copy, fsFAT32}, {&v.fat16, fsFAT16}, {&v.fat12, fsFAT12},
               {&v.ntfs, fsNTFS},   {&v.ntfsCopy, fsNTFS}};
  for (const Case &c : cases) {
    sBootSectorFields f = ParseBootSector(*c.sector);
    EXPECT_EQ(f.fileSystem, c.fs);
    // The sector's own total is passed as the size of the area, the tightest fit that is still
    // valid. Half of it must fail, and so must a sector without its signature.
    EXPECT_TRUE(IsValidBootSector(*c.sector, f.totalSectors)) << int(c.fs);
    // A volume larger than the area it should fill is not valid.
    EXPECT_FALSE(IsValidBootSector(*c.sector, f.totalSectors / 2)) << int(c.fs);
    EXPECT_FALSE(IsValidBootSector(Broken(*c.sector), f.totalSectors)) << int(c.fs);
  }
  // The parser returns sizes in bytes, not the raw field: for NTFS a record of 1024 is stored as a
  // power of two when clusters are larger than that.
  EXPECT_EQ(ParseBootSector(v.ntfs).recordOrFatSize, 1024);
  EXPECT_EQ(ParseBootSector(v.ntfs).indexSize, 4096);
  tBYTES empty;
  // 0xFF stands for no known file system, and an empty sector must give it without being read out
  // of range.
  EXPECT_EQ(ParseBootSector(empty).fileSystem, 0xFF);
}

TEST_F(BootFixture, AutomaticModeTakesTheObviousChoiceWithoutAsking) {
  events.SetAutomaticBootSectors(true);
  struct Case {
    const char *name;
    tBYTES primary, copy, proposed;
    int expectedResult;
    const tBYTES *expectedSector;  // null: emptied
  } cases[] = {
      {"both good and equal: nothing written", v.fat32, v.fat32Copy, v.fat32, 1, nullptr},
      {"primary broken, copy good: the copy", Broken(v.fat32), v.fat32Copy, v.fat32, 1, &v.fat32Copy},
      {"copy broken, primary good: the primary", v.ntfs, Broken(v.ntfsCopy), v.ntfs, 1, &v.ntfs},
      {"both broken, template good: the template", Broken(v.ntfs), Broken(v.ntfsCopy), v.ntfs, 1, &v.ntfs},
  };
  for (const Case &c : cases) {
    // The last argument works both ways: it enters holding the template and leaves holding the
    // sector to write. Empty means nothing is to be written, even when the call returns 1.
    tBYTES result = c.proposed;
    EXPECT_EQ(events.ChooseBootSector(0, c.primary, c.copy, result), c.expectedResult) << c.name;
    if (c.expectedSector) EXPECT_TRUE(Same(result, *c.expectedSector)) << c.name;
    else EXPECT_EQ(result.Count(), 0u) << c.name;
  }
  // None of the four cases may have opened the dialog.
  EXPECT_EQ(prompter.bootDialogs, 0);
}

TEST_F(BootFixture, AnInvalidTemplateIsNeverWritten) {
  events.SetAutomaticBootSectors(true);
  tBYTES invalidTemplate = Broken(v.fat32);
  tBYTES result = invalidTemplate;
  prompter.bootAction = baUseTemplate;
  // With all three sectors invalid, automatic mode has no sound choice and falls back to the
  // dialog. Although the scripted answer is the template, the call returns 0, empties the result
  // and logs a warning.
  EXPECT_EQ(events.ChooseBootSector(0, Broken(v.fat32), Broken(v.fat32Copy), result), 0);
  EXPECT_EQ(prompter.bootDialogs, 1);
  EXPECT_EQ(result.Count(), 0u);
  EXPECT_EQ(log.Entries()[0].kind, lkWarning);
}

// Automatic mode is left off here, so the answer comes from the dialog. Cancel and "do not fix"
// both empty the result; only the return value, 0 or 1, tells them apart.
TEST_F(BootFixture, TheDialogDecidesOtherwise) {
  struct Case {
    bool ok;
    eBootAction action;
    int expectedResult;
    const tBYTES *expected;
  } cases[] = {
      {false, baUseCopy, 0, nullptr},
      {true, baDoNotFix, 1, nullptr},
      {true, baUseCopy, 1, &v.fat32Copy},
      {true, baUsePrimary, 1, &v.fat32},
      {true, baUseTemplate, 1, &v.fat32},
  };
  for (const Case &c : cases) {
    prompter.bootOk = c.ok;
    prompter.bootAction = c.action;
    tBYTES result = v.fat32;
    EXPECT_EQ(events.ChooseBootSector(0, v.fat32, v.fat32Copy, result), c.expectedResult) << int(c.action);
    if (c.expected) EXPECT_TRUE(Same(result, *c.expected)) << int(c.action);
    else EXPECT_EQ(result.Count(), 0u) << int(c.action);
  }
}

TEST_F(BootFixture, EveryCallStartsFromAFreshState) {
  tBYTES result = v.fat32;
  // The first call leaves a state with a valid primary and a copy. The second has neither, so
  // anything carried over would show in the checks below.
  events.ChooseBootSector(0, v.fat32, v.fat32Copy, result);
  EXPECT_TRUE(prompter.lastBootState.primaryValid);
  EXPECT_EQ(prompter.lastBootState.preset, baDoNotFix);
  result = v.fat16;
  events.ChooseBootSector(0, Broken(v.fat16), tBYTES(), result);
  const sBootSectorDialog &s = prompter.lastBootState;
  EXPECT_FALSE(s.hasCopy);
  EXPECT_FALSE(s.primaryValid);
  EXPECT_FALSE(s.copyValid);  // FAT16 keeps no copy: the primary stands for it
  EXPECT_EQ(s.preset, baUseTemplate);
}

TEST_F(BootFixture, PresetActionsFollowValidityAndMatches) {
  tBYTES otherTemplate = v.fat32;
  // Offset 32 is the low byte of the 32-bit total. The sector stays valid, since a smaller volume
  // still fits, but it no longer matches the template.
  otherTemplate.Set(32, u8(otherTemplate.At(32) - 8));  // a volume eight sectors shorter
  EXPECT_EQ(AnalyseBootSectors(v.fat32, v.fat32Copy, v.fat32).preset, baDoNotFix);
  EXPECT_EQ(AnalyseBootSectors(Broken(v.fat32), v.fat32Copy, v.fat32).preset, baUseCopy);
  EXPECT_EQ(AnalyseBootSectors(Broken(v.fat32), Broken(v.fat32Copy), v.fat32).preset, baUseTemplate);
  // Both sectors are valid here, yet the copy wins because it alone agrees with the template.
  EXPECT_EQ(AnalyseBootSectors(otherTemplate, v.fat32Copy, v.fat32).preset, baUseCopy);
}

// The sectors mkfs.fat and mkntfs write differ from the rebuilt template in their OEM
// name, hidden sectors and boot code, never in the volume they describe: a sound pair
// is left alone, and the template is never proposed while either sector is valid.
TEST_F(BootFixture, SoundSectorsOfOtherFormattersAreNeverReplaced) {
  // Makes a template that describes the same volume in different bytes. The signature at 510 isn't
  // touched, so the result stays a valid sector and the choice rests on the volume it describes.
  auto rebuilt = [](tBYTES b) {
    const char oem[] = "QWIXEL  ";  // NTFS keeps its name: it is the file system's mark
    if (ParseBootSector(b).fileSystem != fsNTFS)
      for (int i = 0; i < 8; ++i) b.Set(3 + i, u8(oem[i]));
    b.Set(28, u8(b.At(28) + 63));  // hidden sectors as the partition table gives them
    for (u32 i = 90; i < 200; ++i) b.Set(i, 0);  // other boot code
    return b;
  };
  struct Case {
    const char *name;
    tBYTES primary, copy, proposed;
    eBootAction preset;
  } cases[] = {
      {"FAT32 pair", v.fat32, v.fat32Copy, rebuilt(v.fat32), baDoNotFix},
      {"NTFS pair", v.ntfs, v.ntfsCopy, rebuilt(v.ntfs), baDoNotFix},
      {"FAT16 alone", v.fat16, tBYTES(), rebuilt(v.fat16), baDoNotFix},
      {"FAT32 copy damaged", v.fat32, Broken(v.fat32Copy), rebuilt(v.fat32), baUsePrimary},
      {"NTFS primary damaged", Broken(v.ntfs), v.ntfsCopy, rebuilt(v.ntfs), baUseCopy},
  };
  events.SetAutomaticBootSectors(true);
  for (const Case &c : cases) {
    // The same case goes through three levels: the preset, the automatic action and the full call
    // must agree.
    const sBootSectorDialog s = AnalyseBootSectors(c.primary, c.copy, c.proposed);
    EXPECT_EQ(s.preset, c.preset) << c.name;
    EXPECT_EQ(AutomaticBootAction(s), c.preset) << c.name;
    // The template differs from both sectors, so one left in the result by mistake would fail the
    // comparison.
    tBYTES result = c.proposed;
    EXPECT_EQ(events.ChooseBootSector(0, c.primary, c.copy, result), 1) << c.name;
    if (c.preset == baDoNotFix) EXPECT_EQ(result.Count(), 0u) << c.name;
    else EXPECT_TRUE(Same(result, c.preset == baUseCopy ? c.copy : c.primary)) << c.name;
  }
  EXPECT_EQ(prompter.bootDialogs, 0);
}

TEST_F(BootFixture, AFlaggedCallKeepsTheTemplate) {
  tBYTES result = v.ntfs;
  // A first argument of 1 skips the choice: even with both sectors broken and automatic mode off,
  // the template is returned unchanged and no dialog opens. The other tests pass 0.
  EXPECT_EQ(events.ChooseBootSector(1, Broken(v.ntfs), Broken(v.ntfsCopy), result), 1);
  EXPECT_TRUE(Same(result, v.ntfs));
  EXPECT_EQ(prompter.bootDialogs, 0);
}
