// The boot-sector dialog's logic over sectors written by mkfs.fat and mkntfs, with
// fsstat (The Sleuth Kit) as the oracle for what the fields hold.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "app/BootSectorEditor.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;
using tw::test::Run;

namespace {

// Reads the whole image and returns the 512 bytes of one sector. Where the file ends sooner the
// result is short or empty, which the 512-byte checks in SetUp catch.
tBYTES SectorOf(const std::string &path, u64 sector) {
  std::vector<uint8_t> all = tw::test::ReadFile(path);
  tBYTES b;
  for (u64 i = 0; i < 512 && sector * 512 + i < all.size(); ++i) b.PushBack(all[sector * 512 + i]);
  return b;
}

// Numbers fsstat prints, by the text before them.
std::map<std::string, std::string> Fsstat(const std::string &image) {
  // The report is searched once per pattern. A pattern that isn't found adds no key, so a later
  // f.at() throws and fails the test instead of comparing with an empty string.
  std::string out = tw::test::Run("fsstat " + Quote(image)).out;
  std::map<std::string, std::string> f;
  std::smatch m;
  auto grab = [&](const char *key, const std::string &pattern) {
    // Only the first match in the report counts, and only its first bracketed group is kept.
    // Groups that merely join alternatives must therefore be written (?:...), as the total range
    // does.
    if (std::regex_search(out, m, std::regex(pattern))) f[key] = m[1];
  };
  grab("oem", "OEM Name: ([^\\n]*)");
  grab("fstext", "File System Type Label: ([^\\n]*)");
  grab("reserved_end", "\\* Reserved: 0 - (\\d+)");
  grab("fat0", "\\* FAT 0: (\\d+ - \\d+)");
  // The optional word accepts both "Total Range" and "Total Sector Range". A "Total Cluster Range"
  // line doesn't match, so the number is a sector and not a cluster.
  grab("total_end", "Total (?:Sector )?Range: 0 - (\\d+)");
  grab("sector", "Sector Size: (\\d+)");
  grab("cluster", "Cluster Size: (\\d+)");
  grab("mft", "First Cluster of MFT: (\\d+)");
  grab("mirror", "First Cluster of MFT Mirror: (\\d+)");
  grab("record", "Size of MFT Entries: (\\d+)");
  grab("index", "Size of Index Records: (\\d+)");
  return f;
}

// Going through a number drops leading zeros, so the text compares equal to a field printed in
// plain decimal. Text that doesn't start with a number makes stoull throw.
std::string Num(const std::string &s) { return std::to_string(std::stoull(s)); }

// Sectors as the tools wrote them, beside what fsstat said of the same images. FAT16 has no copy
// member because that volume keeps none.
struct Made {
  tBYTES fat32, fat32Copy, fat16, ntfs, ntfsCopy;
  std::map<std::string, std::string> fat32Facts, fat16Facts, ntfsFacts;
};

// The static is filled on the first call and shared by the tests that follow, so the tools run
// once. Tests must copy a sector before changing it. The checks are EXPECT because ASSERT can't be
// used in a lambda that returns a value.
const Made &Sectors() {
  static Made m = [] {
    Made out;
    tw::test::TempDir dir;
    const std::string f32 = dir.file("f32.img"), f16 = dir.file("f16.img"), nt = dir.file("nt.img");
    // Sizes for mkfs.fat are in blocks of 1024 bytes, so 40000 makes an image of 80000 sectors.
    // One sector per cluster and 32 reserved sectors are fixed here, and the cases below rely on
    // them.
    EXPECT_EQ(tw::test::Run("mkfs.fat -F 32 -s 1 -R 32 -C " + Quote(f32) + " 40000 >/dev/null").exitCode, 0);
    // 16000 blocks are 32000 sectors, few enough for the 16-bit total field of the boot sector.
    // The write-back test needs that to show the total moving to the 32-bit field.
    EXPECT_EQ(tw::test::Run("mkfs.fat -F 16 -s 4 -C " + Quote(f16) + " 16000 >/dev/null").exitCode, 0);
    // The image is a plain file, so -F is needed to make mkntfs accept it. Clusters of 4096 bytes
    // set the arithmetic of the record and index tests, and -p 2048 is the partition start that
    // comes back as hidden sectors.
    EXPECT_EQ(tw::test::Run("truncate -s 16M " + Quote(nt) + " && mkntfs -F -Q -q -c 4096 -p 2048 -H 255 -S 63 " + Quote(nt) +
                  " >/dev/null 2>&1")
                  .exitCode,
              0);
    out.fat32 = SectorOf(f32, 0);
    // FAT32 keeps its backup boot sector at sector 6 by default.
    out.fat32Copy = SectorOf(f32, 6);
    out.fat16 = SectorOf(f16, 0);
    out.ntfs = SectorOf(nt, 0);
    // NTFS keeps its copy in the last sector of the volume: 16 MiB are 32768 sectors, so the last
    // is 32767. Changing the image size above means changing this number.
    out.ntfsCopy = SectorOf(nt, 32767);
    out.fat32Facts = Fsstat(f32);
    out.fat16Facts = Fsstat(f16);
    out.ntfsFacts = Fsstat(nt);
    return out;
  }();
  return m;
}

// Clears the first signature byte, 0x55, which is enough to make a sector invalid while its other
// fields still read well. The argument is a copy, so the shared sectors stay whole.
tBYTES Broken(tBYTES b) {
  b.Set(510, 0);
  return b;
}

struct EditorFixture : ::testing::Test {
  void SetUp() override {
    TW_REQUIRE_TOOLS("mkfs.fat", "mkntfs", "fsstat", "truncate");
    // A tool that failed leaves a short or empty sector. Stopping here keeps the tests from
    // reading offsets that aren't there.
    ASSERT_EQ(s.fat32.Count(), 512u);
    ASSERT_EQ(s.ntfsCopy.Count(), 512u);
  }
  const Made &s = Sectors();
  ScriptedPrompter prompter;
  FakeChooser chooser;
  tw::test::TempDir dir;
  std::string Field(const CBootSectorEditor &e, eBootColumn c, eBootField f) { return U8(e.texts[c][f]); }
};

}  // namespace

TEST_F(EditorFixture, FieldsReadAsTheFileSystemToolsSee) {
  struct Case {
    const char *name;
    // FAT16 passes an empty copy, which is how a volume without a backup sector is described to
    // AnalyseBootSectors.
    tBYTES primary, copy;
    const std::map<std::string, std::string> *facts;
    bool fat, hasCopy;
  } cases[] = {{"FAT32", s.fat32, s.fat32Copy, &s.fat32Facts, true, true},
               {"FAT16", s.fat16, tBYTES(), &s.fat16Facts, true, false},
               {"NTFS", s.ntfs, s.ntfsCopy, &s.ntfsFacts, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The primary also serves as the template, so it matches by definition and a mark could only
    // come from the field values themselves.
    sBootSectorDialog state = AnalyseBootSectors(c.primary, c.copy, c.primary);
    CBootSectorEditor e(state, prompter, chooser);
    e.Open();
    const auto &f = *c.facts;
    EXPECT_EQ(e.HasCopy(), c.hasCopy);
    EXPECT_EQ(Field(e, bcPrimary, bfOemName), f.at("oem"));
    EXPECT_EQ(Field(e, bcPrimary, bfBytesPerSector), f.at("sector"));
    // fsstat gives the cluster in bytes while the field counts sectors: 4096 / 512 is 8 for the
    // NTFS image.
    EXPECT_EQ(Field(e, bcPrimary, bfSectorsPerCluster),
              std::to_string(std::stoull(f.at("cluster")) / std::stoull(f.at("sector"))));
    EXPECT_EQ(Field(e, bcPrimary, bfSignature), "55 AA");
    // Four of the fields change meaning with the file system, so the same column slot is checked
    // against another fact, and under another label, in each branch.
    if (c.fat) {
      EXPECT_EQ(U8(e.Labels()[bfMftOrReserved]), "Reserved Sectors:");
      EXPECT_EQ(U8(e.Labels()[bfIndexOrFsText]), "File System:");
      // fsstat prints ranges with both ends included, so a count is the last number plus one.
      // Reserved sectors work the same way: "0 - 31" means 32.
      EXPECT_EQ(Field(e, bcPrimary, bfTotalSectors), std::to_string(std::stoull(f.at("total_end")) + 1));
      EXPECT_EQ(Field(e, bcPrimary, bfMftOrReserved), std::to_string(std::stoull(f.at("reserved_end")) + 1));
      std::smatch m;
      const std::string fat0 = f.at("fat0");
      ASSERT_TRUE(std::regex_match(fat0, m, std::regex("(\\d+) - (\\d+)")));
      // The FAT's size is last minus first plus one, since the range starts after the reserved
      // sectors and not at zero.
      EXPECT_EQ(Field(e, bcPrimary, bfRecordOrFatSize), std::to_string(std::stoull(m[2]) - std::stoull(m[1]) + 1));
      EXPECT_EQ(Field(e, bcPrimary, bfMirrorOrFatCount), "2");
      ASSERT_TRUE(f.count("fstext"));
      EXPECT_EQ(Field(e, bcPrimary, bfIndexOrFsText), f.at("fstext"));
    } else {
      EXPECT_EQ(U8(e.Labels()[bfMftOrReserved]), "Cluster $MFT:");
      EXPECT_EQ(U8(e.Labels()[bfRecordOrFatSize]), "MFT Record Size:");
      EXPECT_EQ(Field(e, bcPrimary, bfTotalSectors), std::to_string(std::stoull(f.at("total_end")) + 1));
      EXPECT_EQ(Field(e, bcPrimary, bfMftOrReserved), Num(f.at("mft")));
      EXPECT_EQ(Field(e, bcPrimary, bfMirrorOrFatCount), Num(f.at("mirror")));
      EXPECT_EQ(Field(e, bcPrimary, bfRecordOrFatSize), Num(f.at("record")));
      EXPECT_EQ(Field(e, bcPrimary, bfIndexOrFsText), Num(f.at("index")));
      // This is the partition start given to mkntfs with -p, not a figure from fsstat.
      EXPECT_EQ(Field(e, bcPrimary, bfHiddenSectors), "2048");
    }
    // The tools' own sectors are sound: nothing is marked but the OEM text mkfs.fat writes.
    for (int field = bfBytesPerSector; field < kBootFieldCount; ++field)
      EXPECT_FALSE(e.Marked(bcPrimary, eBootField(field))) << field;
    EXPECT_TRUE(e.PrimaryValidMark());
    EXPECT_TRUE(e.ReadyForRecovery());
  }
}

TEST_F(EditorFixture, AFatVolumeWithoutACopyOffersOnlyTheManuallyUpdatedPrimary) {
  sBootSectorDialog state = AnalyseBootSectors(s.fat16, tBYTES(), s.fat16);
  CBootSectorEditor e(state, prompter, chooser);
  e.Open();
  EXPECT_FALSE(e.HasCopy());
  EXPECT_EQ(U8(e.PrimaryActionCaption()), "Use the manually updated Primary Boot Sector (PBS)");
  e.action = baUseCopy;  // hidden: not an action to take
  // Recover refuses an action that the dialog doesn't offer: it returns false and asks for a
  // choice in a single question box.
  EXPECT_FALSE(e.PressRecover());
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(U8(prompter.boxes[0].text), "Please choose an Action to execute!");
  EXPECT_EQ(prompter.boxes[0].icon, eIcon::question);
}

TEST_F(EditorFixture, OutOfRangeFieldsAreMarkedAndFailTheValidityTest) {
  // Each case spoils one field of a sound primary. Numbers are stored low byte first, so E8 03 is
  // 0x03E8, or 1000. A record or index size byte above 0x7F is a negative power of two: 0xF7 is
  // -9, so 2^9 = 512 bytes, and 0xF6 is -10, so 1024.
  struct Mutation {
    const char *what;
    bool ntfs;
    size_t offset;
    std::vector<u8> bytes;
    eBootField marked;
  } cases[] = {
      {"signature", false, 510, {0x55, 0xAB}, bfSignature},
      {"bytes per sector 1000", false, 11, {0xE8, 0x03}, bfBytesPerSector},
      {"sectors per cluster 3", false, 13, {3}, bfSectorsPerCluster},
      {"64 reserved sectors", false, 14, {64, 0}, bfMftOrReserved},
      {"three FATs", false, 16, {3}, bfMirrorOrFatCount},
      {"FAT size 0", false, 36, {0, 0, 0, 0}, bfRecordOrFatSize},
      {"NTFS with 1024-byte sectors", true, 11, {0x00, 0x04}, bfBytesPerSector},
      {"$MFT at cluster 0", true, 48, {0, 0, 0, 0, 0, 0, 0, 0}, bfMftOrReserved},
      {"$MFTMirr past the volume", true, 56, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, bfMirrorOrFatCount},
      {"MFT record of 512 bytes", true, 64, {0xF7}, bfRecordOrFatSize},
      {"index block of 1024 bytes", true, 68, {0xF6}, bfIndexOrFsText},
      {"total above the template's", true, 40, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}, bfTotalSectors},
  };
  for (const Mutation &c : cases) {
    SCOPED_TRACE(c.what);
    const tBYTES &good = c.ntfs ? s.ntfs : s.fat32;
    tBYTES bad = good;
    for (size_t i = 0; i < c.bytes.size(); ++i) bad.Set(u32(c.offset + i), c.bytes[i]);
    // Only the primary is spoiled; copy and template stay good. The template also sets the limit
    // for the total, which the last case exceeds with 0xFFFFFF sectors.
    sBootSectorDialog state = AnalyseBootSectors(bad, c.ntfs ? s.ntfsCopy : s.fat32Copy, good);
    CBootSectorEditor e(state, prompter, chooser);
    e.Open();
    EXPECT_TRUE(e.Marked(bcPrimary, c.marked));
    EXPECT_FALSE(e.PrimaryValidMark());
    EXPECT_TRUE(e.CopyValidMark());
    EXPECT_FALSE(e.Marked(bcCopy, c.marked));
    EXPECT_FALSE(e.Marked(bcTemplate, c.marked));  // the template column carries no marks
    // With an invalid primary beside a valid copy, the copy is the preselected action.
    EXPECT_EQ(e.action, baUseCopy);
  }
}

TEST_F(EditorFixture, PreselectionTakesTheSoundSectorAndTheTemplateOnlyWhenNoneIs) {
  // Both claim a smaller volume than the template (still valid: within the area).
  tBYTES moved = s.fat32, movedCopy = s.fat32Copy;
  for (tBYTES *b : {&moved, &movedCopy}) {
    // The image has 80000 sectors, so 79000 still fits the area but no longer agrees with the
    // template. The loop stores it low byte first at offset 32: 79000 is 0x13498, written as 98 34
    // 01 00.
    const u32 total = 79000;
    for (u32 i = 0; i < 4; ++i) b->Set(32 + i, u8(total >> (8 * i)));
  }
  // The proposed sector is the template. Validity is weighed first, then agreement with the
  // template; two valid sectors that both disagree with it still yield the primary, not the
  // template.
  struct Case {
    const char *what;
    tBYTES primary, copy, proposed;
    eBootAction preset;
  } cases[] = {
      {"both valid and matching", s.fat32, s.fat32Copy, s.fat32, baDoNotFix},
      {"both invalid", Broken(s.ntfs), Broken(s.ntfsCopy), s.ntfs, baUseTemplate},
      {"primary invalid, copy valid", Broken(s.ntfs), s.ntfsCopy, s.ntfs, baUseCopy},
      {"primary off the template, copy matching", moved, s.fat32Copy, s.fat32, baUseCopy},
      {"both valid, neither matching", moved, movedCopy, s.fat32, baUsePrimary},
      {"primary valid and matching, copy invalid", s.ntfs, Broken(s.ntfsCopy), s.ntfs, baUsePrimary},
  };
  for (const Case &c : cases) {
    sBootSectorDialog state = AnalyseBootSectors(c.primary, c.copy, c.proposed);
    CBootSectorEditor e(state, prompter, chooser);
    e.Open();
    EXPECT_EQ(e.action, c.preset) << c.what;
    // The rule applied directly to the editor's state must give the same answer as the action that
    // Open selected.
    EXPECT_EQ(PresetBootAction(e.State()), c.preset) << c.what;
  }
}

TEST_F(EditorFixture, EditedFieldsAreWrittenBackIntoTheChosenSector) {
  // NTFS: the record and index sizes go back as signed bytes.
  {
    sBootSectorDialog state = AnalyseBootSectors(s.ntfs, s.ntfsCopy, s.ntfs);
    CBootSectorEditor e(state, prompter, chooser);
    e.Open();
    // A name shorter than eight characters is padded with spaces, as the check on offset 3 below
    // shows.
    e.texts[bcCopy][bfOemName] = u"NTFS";
    e.texts[bcCopy][bfHiddenSectors] = u"4096";
    e.texts[bcCopy][bfIndexOrFsText] = u"8192";     // two clusters of 4096
    e.texts[bcCopy][bfRecordOrFatSize] = u"2048";   // below a cluster: 2^11
    e.texts[bcCopy][bfSignature] = u"55 aa";
    e.action = baUseCopy;
    // Recover writes the edited texts into the sector of the chosen column. The editor works on
    // the caller's state, so the result is read from state.copy afterwards.
    ASSERT_TRUE(e.PressRecover());
    const tBYTES &w = state.copy;
    EXPECT_EQ(state.action, baUseCopy);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&w.At(3)), 8), "NTFS    ");
    EXPECT_EQ(w.Get(28) | (w.Get(29) << 8), 4096);
    // 8192 is two whole clusters of 4096, so the byte holds the count 2. A record of 2048 is less
    // than a cluster and is stored as -11, because 2^11 = 2048, and -11 as a byte is 0xF5.
    EXPECT_EQ(w.Get(68), 2);
    EXPECT_EQ(w.Get(64), 0xF5);
    EXPECT_EQ(w.Get(510), 0x55);
    EXPECT_EQ(w.Get(511), 0xAA);
    // Parsing the written sector again proves that both encodings turn back into the sizes typed
    // in.
    sBootSectorDialog again = AnalyseBootSectors(w, w, w);
    CBootSectorEditor back(again, prompter, chooser);
    back.Open();
    EXPECT_EQ(U8(back.texts[bcPrimary][bfIndexOrFsText]), "8192");
    EXPECT_EQ(U8(back.texts[bcPrimary][bfRecordOrFatSize]), "2048");
  }
  // FAT16: the total goes to the 16-bit field that held it, or the 32-bit one beyond it.
  {
    sBootSectorDialog state = AnalyseBootSectors(s.fat16, tBYTES(), s.fat16);
    CBootSectorEditor e(state, prompter, chooser);
    e.Open();
    e.texts[bcPrimary][bfTotalSectors] = u"70000";
    e.texts[bcPrimary][bfIndexOrFsText] = u"FAT16";
    e.action = baUsePrimary;
    ASSERT_TRUE(e.PressRecover());
    const tBYTES &w = state.primary;
    // 70000 is more than 65535, the most 16 bits can hold. The old field must become zero, since a
    // zero there sends readers to the 32-bit total at offset 32.
    EXPECT_EQ(w.Get(19) | (w.Get(20) << 8), 0);
    // Three bytes are enough to compare here, because 70000 is 0x11170.
    EXPECT_EQ(u32(w.Get(32)) | (u32(w.Get(33)) << 8) | (u32(w.Get(34)) << 16), 70000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&w.At(54)), 8), "FAT16   ");
  }
  // A value that does not fit keeps the dialog open and the sector unchanged.
  const Text bad[] = {u"abc", u"70000", u"-1"};
  // The values are no number at all, one too large for the 16-bit field and a negative one.
  for (const Text &value : bad) {
    sBootSectorDialog state = AnalyseBootSectors(s.fat32, s.fat32Copy, s.fat32);
    CBootSectorEditor e(state, prompter, chooser);
    e.Open();
    e.texts[bcTemplate][bfBytesPerSector] = value;
    e.action = baUseTemplate;
    // The prompter is shared by the rounds of this loop, so its boxes are cleared to let the count
    // of one hold each time.
    prompter.boxes.clear();
    EXPECT_FALSE(e.PressRecover()) << U8(value);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].icon, eIcon::warning);
    // The low byte of 512 is 0. Had 70000 been cut to 16 bits, this byte would read 0x70, and -1
    // would leave 0xFF.
    EXPECT_EQ(state.proposed.Get(11), s.fat32.Get(11));
  }
}

TEST_F(EditorFixture, ASavedColumnLoadsBackAndAShortFileIsRefused) {
  sBootSectorDialog state = AnalyseBootSectors(Broken(s.fat32), s.fat32Copy, s.fat32);
  CBootSectorEditor e(state, prompter, chooser);
  e.Open();
  const std::string saved = dir.file("CBS.RAW");
  // The fake chooser answers the next file dialog with this path, so it has to be set before each
  // Save or Load.
  chooser.paths = {saved};
  e.Save(bcCopy);
  ASSERT_EQ(chooser.dialogs.size(), 1u);
  EXPECT_EQ(U8(chooser.dialogs[0].title), "Save Boot Sector in Raw format");
  EXPECT_EQ(U8(chooser.dialogs[0].initialName), "CBS.RAW");
  EXPECT_EQ(U8(chooser.dialogs[0].filterDescription), "Raw Boot Sector (*.RAW)");
  EXPECT_EQ(U8(chooser.dialogs[0].filterPattern), "*.RAW");
  EXPECT_TRUE(chooser.dialogs[0].askOverwrite);
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(U8(prompter.boxes[0].text),
            "Copy of Boot Sector has been successfully written in raw format\nto file " + saved);
  std::vector<uint8_t> bytes = tw::test::ReadFile(saved);
  ASSERT_EQ(bytes.size(), 512u);
  // The file must hold the copy's bytes exactly, without changes from passing through the text
  // fields.
  for (u32 i = 0; i < 512; ++i) ASSERT_EQ(bytes[i], s.fat32Copy.Get(i));

  // A file longer than a sector loads its first 512 bytes into the primary.
  const std::string longer = dir.file("long.raw");
  // The filler after the first 512 bytes would spoil the fields and the signature if Load read
  // from the wrong place.
  bytes.resize(2048, 0xEE);
  tw::test::WriteFile(longer, bytes);
  chooser.paths = {longer};
  e.Load(bcPrimary);
  EXPECT_EQ(U8(prompter.boxes.back().text), "Primary Boot Sector has been successfully loaded \nfrom file " + longer);
  // The primary started out broken, so these marks also show that Load analyses the sectors again.
  EXPECT_TRUE(e.PrimaryValidMark());
  EXPECT_TRUE(e.PrimaryMatchesCopyMark());
  EXPECT_EQ(e.action, baDoNotFix);  // refilled: both now sound and equal

  // A short file changes nothing and says why.
  const std::string shortFile = dir.file("short.raw");
  tw::test::WriteFile(shortFile, std::vector<uint8_t>(100, 0));
  // An edit not yet written is the witness: a refused Load must neither refill the column nor drop
  // what the user typed.
  e.texts[bcPrimary][bfOemName] = u"EDITED";
  chooser.paths = {shortFile};
  // Boxes pile up over the whole test, so the new one is counted from here.
  const size_t before = prompter.boxes.size();
  e.Load(bcPrimary);
  ASSERT_EQ(prompter.boxes.size(), before + 1);
  EXPECT_EQ(prompter.boxes.back().icon, eIcon::error);
  EXPECT_NE(U8(prompter.boxes.back().text).find("Unable to read file: " + shortFile), std::string::npos);
  EXPECT_EQ(U8(e.texts[bcPrimary][bfOemName]), "EDITED");
  EXPECT_TRUE(e.PrimaryValidMark());

  // A file that cannot be created.
  chooser.paths = {dir.file("no/such/folder/PBS.RAW")};
  // The parent folder doesn't exist, so the file can't be created, and the box names the path that
  // was tried.
  e.Save(bcPrimary);
  EXPECT_EQ(U8(prompter.boxes.back().text), "Unable to create file " + dir.file("no/such/folder/PBS.RAW"));
}
