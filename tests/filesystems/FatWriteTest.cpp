// The FAT drive's own writes on volumes made by mkfs.fat: what it creates, grows,
// deletes and labels must satisfy fsck.fat and read back through mtools.
#include <gtest/gtest.h>

#include <random>

#include "tests/filesystems/FatTestSupport.h"

using namespace tw::test;

namespace {

// Changes a volume through the driver and lets outside tools judge the result. A test opens a
// Volume, brackets its file operations with BeginAccess and EndAccess, calls Save to put the
// in-memory sectors into the image file, and only then runs fsck.fat or mtools or mounts the file
// again. The parameterised tests cover creating, deleting, labelling, resizing and mounting from
// the last FAT copy; the FatWriteRules tests cover refusals, short-name clashes and full folders.
// Path puts "X:\" before a name, the form the drive's operations expect.
CKString Path(const char16_t *inside) {
  CKString p(u"X:\\");
  p.Append(inside);
  return p;
}

// Member order matters: the constructor builds the image inside dir and then loads fat from image,
// and members are initialised as declared. The driver's writes stay in memory until Save, so Fsck,
// Mcopy and Mdir show the old volume before it.
struct Volume {
  TempDir dir;
  std::string image;
  MemoryFat fat;
  explicit Volume(const std::string &kind) : image(MakeFatVolume(dir, kind)), fat(MemoryFat::FromFile(image)) {}
  CKDriveFAT &drive() { return *fat.drive; }
  // Writes the kernel's image back to the file for the outside tools.
  void Save() { WriteFile(image, fat.sectors->Bytes()); }
  CommandResult Fsck() { return tw::test::Run("fsck.fat -n " + Quote(image)); }
  std::string Mcopy(const std::string &inside) {
    const std::string out = dir.file("mcopy.out");
    tw::test::Run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Quote(image) + " " + Quote("::" + inside) + " " + Quote(out));
    const auto b = ReadBytes(out);
    // Removed so that a later copy that fails gives an empty string and not the previous file's
    // bytes.
    std::remove(out.c_str());
    return std::string(b.begin(), b.end());
  }
  std::string Mdir(const std::string &inside) {
    return tw::test::Run("MTOOLS_SKIP_CHECK=1 mdir -i " + Quote(image) + " " + Quote("::" + inside)).out;
  }
};

// The same length and seed give the same text, so a test can rebuild the expected contents instead
// of keeping them.
std::string RandomText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = char('a' + rng() % 26);
  return s;
}

// Creates an empty file, then appends the data piece by piece and returns the first non-zero
// result. With a piece of 4096, 100000 bytes take 24 full writes and one of 1696; empty data is
// only created, opened and closed. The piece must be above zero or the loop does not advance, and
// the caller must hold the access bracket, since Create is refused outside it.
u16 WriteWhole(CKDriveFAT &d, const CKString &path, const std::string &data, size_t piece) {
  const sDateTime now = sDateTime::Now();
  if (u16 rc = d.Create(path, 0, kEntryArchive, now, now, now)) return rc;
  CKOpenFile *file = nullptr;
  if (u16 rc = d.OpenFile(path, file)) return rc;
  for (size_t at = 0; at < data.size(); at += piece) {
    const u32 n = u32(std::min(piece, data.size() - at));
    if (u16 rc = d.WriteFile(file, data.data() + at, n)) return rc;
  }
  return d.CloseFile(file);
}

// The exit code alone is not enough: output that speaks of differing copies, wrong values or the
// free cluster count fails the check even when the code is zero.
bool FsckClean(const CommandResult &r) {
  return r.exitCode == 0 && r.out.find("differ") == std::string::npos && r.out.find("wrong") == std::string::npos &&
         r.out.find("Free cluster") == std::string::npos;
}

class FatWrite : public ::testing::TestWithParam<std::string> {};

TEST_P(FatWrite, CreatedFilesAndFoldersPassFsckAndReadBackWithMtools) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdir", "fsck.fat");
  Volume v(GetParam());
  CKDriveFAT &d = v.drive();
  const std::string report = RandomText(100000, 1), readme = "read me\n", deep = RandomText(7000, 2);
  const sDateTime now = sDateTime::Now();
  d.BeginAccess();
  ASSERT_EQ(WriteWhole(d, Path(u"Report for 2009.doc"), report, 4096), 0);
  ASSERT_EQ(WriteWhole(d, Path(u"readme.txt"), readme, 100), 0);
  ASSERT_EQ(WriteWhole(d, Path(u"PLAIN.TXT"), readme, 100), 0);
  ASSERT_EQ(d.Create(Path(u"New Folder"), 0, kEntryFolder, now, now, now), 0);
  // The folder has to be created before this file, because Create does not make missing parents:
  // it returns kErrPathNotFound.
  ASSERT_EQ(WriteWhole(d, Path(u"New Folder\\inside the new folder.bin"), deep, 65536), 0);
  // Pieces of 3 split the 8 bytes into writes of 3, 3 and 2, so the later ones continue inside a
  // cluster that is already partly filled.
  ASSERT_EQ(WriteWhole(d, Path(u"Documents\\Sub\\second.txt"), readme, 3), 0);
  // The second argument selects what is looked for, true for a folder and false for a file. The
  // name was created as "New Folder", so the match ignores case.
  EXPECT_TRUE(d.Exists(Path(u"new folder"), true));
  EXPECT_FALSE(d.Exists(Path(u"new folder"), false));
  d.EndAccess();
  v.Save();

  const CommandResult fsck = v.Fsck();
  EXPECT_TRUE(FsckClean(fsck)) << fsck.out << fsck.err;
  EXPECT_EQ(v.Mcopy("/Report for 2009.doc"), report);
  EXPECT_EQ(v.Mcopy("/readme.txt"), readme);
  EXPECT_EQ(v.Mcopy("/PLAIN.TXT"), readme);
  EXPECT_EQ(v.Mcopy("/New Folder/inside the new folder.bin"), deep);
  EXPECT_EQ(v.Mcopy("/Documents/Sub/second.txt"), readme);
  EXPECT_NE(v.Mdir("/").find("Report for 2009.doc"), std::string::npos);

  // The slots as written: a generated short name for the long one, the name's own case
  // kept in one long-name slot for readme.txt, the short slot alone for PLAIN.TXT.
  MemoryFat again = MemoryFat::FromFile(v.image);
  // The saved file is mounted anew, so the checks see what reached the sectors and not entries the
  // first drive still holds.
  again.drive->Open(cmLive);
  const auto listed = ListDrive(*again.drive);
  ASSERT_TRUE(listed.count("Report for 2009.doc"));
  CKEntry *r = listed.at("Report for 2009.doc").entry;
  const std::string generated = r->GetShortName().ToUtf8();
  // Eight hexadecimal digits plus ".DOC" make 12 characters, and the first character outside the
  // digits is the dot at index 8.
  ASSERT_EQ(generated.size(), 12u) << generated;
  EXPECT_EQ(generated.substr(8), ".DOC");
  EXPECT_EQ(generated.find_first_not_of("0123456789ABCDEF"), 8u) << generated;
  auto *rf = static_cast<CKEntryFAT *>(r);
  auto *pf = static_cast<CKEntryFAT *>(listed.at("PLAIN.TXT").entry);
  auto *mf = static_cast<CKEntryFAT *>(listed.at("readme.txt").entry);
  // Counts the slots of one name. Sector and Slot give its first 32-byte slot; attribute byte 0x0F
  // at offset 11 marks a long-name slot, and the first slot without it is the short one. At 13
  // characters per slot, the 19 of "Report for 2009.doc" need two long slots plus the short one,
  // which makes 3.
  auto slotsOf = [&](CKEntryFAT *e) {
    size_t at = size_t(e->Sector()) * 512 + e->Slot() * 32, n = 1;
    while (again.sectors->Bytes()[at + 11] == 0x0F) at += 32, ++n;
    return n;
  };
  EXPECT_EQ(slotsOf(rf), 3u);
  EXPECT_EQ(slotsOf(mf), 2u);
  EXPECT_EQ(mf->GetShortName().ToUtf8(), "README.TXT");
  EXPECT_EQ(slotsOf(pf), 1u);
}

TEST_P(FatWrite, DeleteFreesTheWholeChain) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdir", "fsck.fat");
  Volume v(GetParam());
  CKDriveFAT &d = v.drive();
  const u32 freeBefore = d.FreeClusters();
  d.BeginAccess();
  EXPECT_EQ(d.Delete(Path(u"big.bin"), false), 0);
  EXPECT_EQ(d.Delete(Path(u"Documents\\report 2009.doc"), false), 0);
  // The listing below shows this name as "A long file name with spaces.dat", so Delete has to find
  // it regardless of case.
  EXPECT_EQ(d.Delete(Path(u"a long FILE name with spaces.dat"), false), 0);
  // The flag does not make this folder deletable; it only changes the error. The two calls after
  // that separate a missing file from a missing parent folder.
  EXPECT_EQ(d.Delete(Path(u"Documents"), false), kErrInvalidName);
  EXPECT_EQ(d.Delete(Path(u"Documents"), true), kErrInvalidFunction);
  EXPECT_EQ(d.Delete(Path(u"nothing.here"), false), kErrFileNotFound);
  EXPECT_EQ(d.Delete(Path(u"Nope\\nothing.here"), false), kErrPathNotFound);
  d.EndAccess();
  const u64 c = u64(d.Geometry().cluster) * 512;
  // Sizes are rounded up to whole clusters. With 2048-byte clusters, 400000 bytes free 196 and the
  // two 3000-byte files 2 each, so 200 more clusters must be free.
  EXPECT_EQ(d.FreeClusters(), freeBefore + (400000 + c - 1) / c + 2 * ((3000 + c - 1) / c));
  v.Save();
  const CommandResult fsck = v.Fsck();
  EXPECT_TRUE(FsckClean(fsck)) << fsck.out;
  EXPECT_EQ(v.Mdir("/").find("big"), std::string::npos);
  // The deleted file is still listed as deleted, with its long name.
  MemoryFat again = MemoryFat::FromFile(v.image);
  again.drive->Open(cmDeleted);
  const auto listed = ListDrive(*again.drive);
  // Deletion overwrites the first byte of the short name, so big.bin can only be listed with a
  // substitute first letter.
  ASSERT_TRUE(listed.count("_ig.bin"));
  // Deleting marks every slot; the long name survives for the listing of deleted files.
  ASSERT_TRUE(listed.count("A long file name with spaces.dat"));
  EXPECT_TRUE(listed.at("A long file name with spaces.dat").deleted);
  EXPECT_TRUE(listed.at("Documents/report 2009.doc").deleted);
}

TEST_P(FatWrite, LabelIsWrittenWhereBothToolsLook) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mlabel", "fsck.fat");
  Volume v(GetParam());
  EXPECT_FALSE(v.drive().SetLabel(CKString(u"BAD*NAME")));
  // A label holds 11 characters in upper case, so these 12 lose the final 2 and become "NEW LABEL
  // 1". The refused label before it must not have changed anything that fsck.fat would report.
  ASSERT_TRUE(v.drive().SetLabel(CKString(u"new label 12")));
  EXPECT_EQ(v.drive().GetLabel().ToUtf8(), "NEW LABEL 1");
  v.Save();
  const CommandResult label = tw::test::Run("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + Quote(v.image) + " ::");
  EXPECT_NE(label.out.find("NEW LABEL 1"), std::string::npos) << label.out;
  const CommandResult fsck = v.Fsck();
  EXPECT_TRUE(FsckClean(fsck)) << fsck.out;
}

TEST_P(FatWrite, WritesAfterMountingFromTheSecondCopyKeepBothCopiesInPlace) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fsck.fat");
  Volume v(GetParam());
  CKDriveFAT &d = v.drive();
  // The number of FATs is also the number of the last copy: 2 picks the second, while the kind
  // with a single FAT mounts its only one.
  ASSERT_TRUE(d.Mount(d.Geometry().fats));
  d.BeginAccess();
  ASSERT_EQ(WriteWhole(d, Path(u"from the last copy.txt"), RandomText(20000, 3), 1000), 0);
  d.EndAccess();
  v.Save();
  const CommandResult fsck = v.Fsck();
  // Had the writes gone to the mounted copy alone, fsck.fat would report that the FATs differ,
  // which FsckClean rejects.
  EXPECT_TRUE(FsckClean(fsck)) << fsck.out;
  EXPECT_EQ(v.Mcopy("/from the last copy.txt"), RandomText(20000, 3));
  EXPECT_EQ(v.Mcopy("/HELLO.TXT"), "hello from tarnwell\n");
}

TEST_P(FatWrite, FilesShrinkAndEmptyFilesGrow) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fsck.fat");
  Volume v(GetParam());
  CKDriveFAT &d = v.drive();
  const u32 freeBefore = d.FreeClusters();
  d.BeginAccess();
  CKOpenFile *file = nullptr;
  ASSERT_EQ(d.OpenFile(Path(u"big.bin"), file), 0);
  ASSERT_EQ(d.SetFileSize(file, 1000), 0);
  d.CloseFile(file);
  // The closed handle is dropped, so the next OpenFile starts from a null pointer as the first
  // did.
  file = nullptr;
  ASSERT_EQ(d.OpenFile(Path(u"empty.txt"), file), 0);
  ASSERT_EQ(d.WriteFile(file, "now it holds something", 22), 0);
  d.CloseFile(file);
  d.EndAccess();
  const u64 c = u64(d.Geometry().cluster) * 512;
  // With 2048-byte clusters big.bin shrinks from 196 to 1, and empty.txt takes its first cluster
  // for 22 bytes, so the free count rises by 196 - 1 - 1 = 194.
  EXPECT_EQ(d.FreeClusters(), freeBefore + (400000 + c - 1) / c - (1000 + c - 1) / c - 1);
  v.Save();
  const CommandResult fsck = v.Fsck();
  EXPECT_TRUE(FsckClean(fsck)) << fsck.out;
  EXPECT_EQ(v.Mcopy("/big.bin").size(), 1000u);
  EXPECT_EQ(v.Mcopy("/empty.txt"), "now it holds something");
  const u64 min = d.GetMinVolumeSize(false), max = d.GetMaxVolumeSize(false);
  EXPECT_GE(min, d.GetUsedBytes() / 2);
  EXPECT_LE(min, max);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatWrite, ::testing::Values("fat12", "fat16", "fat16-1fat", "fat32"));

TEST(FatWriteRules, RefusalsAndNameLimits) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Volume v("fat16");
  CKDriveFAT &d = v.drive();
  const sDateTime now = sDateTime::Now();
  // Called before BeginAccess on purpose: a valid name is refused while no access bracket is open.
  EXPECT_EQ(d.Create(Path(u"outside.txt"), 0, 0, now, now, now), kErrAccessDenied);
  d.BeginAccess();
  // The path lacks the backslash after the colon, which is reported as a bad drive and not as a
  // bad name.
  EXPECT_EQ(d.Create(CKString(u"X:outside.txt"), 0, 0, now, now, now), kErrInvalidDrive);
  EXPECT_EQ(d.Create(Path(u"HELLO.TXT"), 0, 0, now, now, now), kErrFileExists);
  EXPECT_EQ(d.Create(Path(u"no\\such\\folder.txt"), 0, 0, now, now, now), kErrPathNotFound);
  // A file used as a parent gives the same error as a parent that does not exist.
  EXPECT_EQ(d.Create(Path(u"HELLO.TXT\\below a file.txt"), 0, 0, now, now, now), kErrPathNotFound);
  EXPECT_EQ(d.Create(Path(u"what?.txt"), 0, 0, now, now, now), kErrInvalidName);
  // 273 characters fill 21 long-name slots of 13 exactly; one more would need a 22nd, and the name
  // is refused.
  const std::u16string longest(273, u'n'), tooLong(274, u'n');
  EXPECT_EQ(d.Create(Path(tooLong.c_str()), 0, 0, now, now, now), kErrInvalidName);
  EXPECT_EQ(d.Create(Path(longest.c_str()), 0, 0, now, now, now), 0);
  EXPECT_TRUE(d.Exists(Path(longest.c_str()), false));
  CKOpenFile *file = nullptr;
  EXPECT_EQ(d.OpenFile(Path(u"Documents"), file), kErrInvalidName);
  ASSERT_EQ(d.OpenFile(Path(u"HELLO.TXT"), file), 0);
  CKOpenFile *again = file;
  EXPECT_EQ(d.OpenFile(Path(u"HELLO.TXT"), again), kErrInvalidHandle);
  char buf[64] = {};
  EXPECT_EQ(d.ReadFile(file, buf, 20), 0);
  EXPECT_EQ(std::string(buf, 20), "hello from tarnwell\n");
  // The first read took all 20 bytes and moved the position to the end, where a further read is an
  // error and not a success with no data.
  EXPECT_EQ(d.ReadFile(file, buf, 1), kErrHandleEof);
  d.CloseFile(file);
  d.EndAccess();
  // A volume the system has mounted is not written.
  v.fat.sectors->SetInUse(true);
  // The bracket is opened again, so the refusals that follow come from the in-use mark and not
  // from a missing BeginAccess.
  d.BeginAccess();
  EXPECT_EQ(d.Create(Path(u"mounted.txt"), 0, 0, now, now, now), kErrAccessDenied);
  EXPECT_EQ(d.Delete(Path(u"HELLO.TXT"), false), kErrAccessDenied);
  d.EndAccess();
  // SetLabel works without a bracket in the label test, so here too it is the in-use mark that
  // refuses it.
  EXPECT_FALSE(d.SetLabel(CKString(u"MOUNTED")));
}

TEST(FatWriteRules, GeneratedShortNamesAvoidNamesTheFolderHolds) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fsck.fat");
  Volume v("fat16");
  CKDriveFAT &d = v.drive();
  const sDateTime now = sDateTime::Now();
  d.BeginAccess();
  // The number the next generated name would take is already a file's own name.
  const u64 next = d.FindFreeCluster(d.BootInfo().NextFreeHint());
  char taken[16];
  // Generated names are the cluster number as eight hexadecimal digits: cluster 852 would give
  // 00000354.DOC. This file must exist before the long name is created, or there would be no clash
  // to avoid.
  snprintf(taken, sizeof taken, "%08llX.DOC", (unsigned long long)next);
  const CKString takenName = CKString::FromAnsi(taken);
  CKString takenPath(u"X:\\");
  takenPath.Append(takenName);
  ASSERT_EQ(d.Create(takenPath, 0, 0, now, now, now), 0);
  ASSERT_EQ(d.Create(Path(u"Report for 2009.doc"), 0, 0, now, now, now), 0);
  d.EndAccess();
  v.Save();
  const CommandResult fsck = v.Fsck();
  EXPECT_TRUE(FsckClean(fsck)) << fsck.out;
  MemoryFat again = MemoryFat::FromFile(v.image);
  again.drive->Open(cmLive);
  const auto listed = ListDrive(*again.drive);
  ASSERT_TRUE(listed.count("Report for 2009.doc"));
  ASSERT_TRUE(listed.count(taken));
  // Both files are listed by now, so the generated name must have moved on to another number.
  EXPECT_NE(listed.at("Report for 2009.doc").entry->GetShortName().ToUtf8(), taken);
}

TEST(FatWriteRules, FullRootRefusesButFoldersGrow) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fsck.fat");
  Volume v("fat16-1fat");
  CKDriveFAT &d = v.drive();
  const sDateTime now = sDateTime::Now();
  d.BeginAccess();
  u16 rc = 0;
  int made = 0;
  // Runs until the root refuses an entry; 600 is only a ceiling. The increment also follows the
  // failing call, so a made below 600 shows that the loop ended on the refusal.
  for (; made < 600 && rc == 0; ++made) {
    char16_t name[16];
    // Writes made in base 4 as letters A to D, lowest digit first, with the first letter shifted
    // to E to H. For 6 the digits are 2 and 1, giving "GBAAAAAA.T". Five digits reach 1023, so
    // names below 600 do not repeat.
    for (int i = 0; i < 8; ++i) name[i] = char16_t(u'A' + (made >> (i * 2) & 3) + (i == 0 ? 4 : 0));
    name[8] = u'.';
    name[9] = u'T';
    name[10] = 0;
    rc = d.Create(Path(name), 0, 0, now, now, now);
  }
  EXPECT_EQ(rc, kErrInvalidFunction);
  EXPECT_LT(made, 600);
  // Many/ spans clusters already; forty more long names make it grow again.
  for (int i = 0; i < 40; ++i) {
    std::u16string name = u"a new entry with quite a long name number ";
    // Two letters keep the names apart even when case is ignored: 0 gives "Aa", 25 "Za", 26 "Ab"
    // and 39 "Nb". At 44 characters a name takes 4 long slots and a short one, so forty need 200
    // slots or 6400 bytes.
    name += char16_t(u'A' + i % 26);
    name += char16_t(u'a' + i / 26);
    ASSERT_EQ(d.Create(Path((u"Many\\" + name).c_str()), 0, 0, now, now, now), 0) << i;
  }
  d.EndAccess();
  v.Save();
  const CommandResult fsck = v.Fsck();
  EXPECT_TRUE(FsckClean(fsck)) << fsck.out;
}

}  // namespace
