// The NTFS drive's own writes on volumes made by mkntfs: the label, files written in
// place, grown, shrunk, created and deleted must read back through ntfs-3g's tools and
// The Sleuth Kit, and ntfsfix must find nothing to mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "kernel/core/CKFile.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKDriveList.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/ntfs/NtfsIndex.h"
#include "tests/filesystems/ntfs/NtfsImages.h"
#include "tests/filesystems/ntfs/NtfsWriteVolume.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

TEST(NtfsWrite, LabelIsRewrittenAndRefusedWhereThePartsSay) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v;
  ASSERT_TRUE(v.d().SetLabel(CKString(u"Recovered Data")));
  EXPECT_EQ(v.d().GetLabel().ToUtf8(), "Recovered Data");
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_NE(tw::test::Run("ntfslabel " + Quote(v.image)).out.find("Recovered Data"), std::string::npos);
  EXPECT_NE(tw::test::Run("fsstat " + Quote(v.image)).out.find("Volume Name: Recovered Data"), std::string::npos);

  // 32 characters fit; what the rule refuses leaves the label as it was.
  ASSERT_TRUE(v.d().SetLabel(CKString(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")));
  for (const char16_t *bad : {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", u"a.b", u"semi;colon", u"tab\there", u"caf\u00e9"})
    EXPECT_FALSE(v.d().SetLabel(CKString(bad))) << CKString(bad).ToUtf8();
  EXPECT_TRUE(v.d().SetLabel(CKString(u"")));
  ASSERT_TRUE(v.d().SetLabel(CKString(u"Short")));
  v.Save();
  EXPECT_TRUE(v.Consistent());
  v.Load();
  EXPECT_EQ(v.d().GetLabel().ToUtf8(), "Short");
  EXPECT_NE(tw::test::Run("ntfslabel " + Quote(v.image)).out.find("Short"), std::string::npos);
}

TEST(NtfsWrite, ExistingFilesAreOverwrittenGrownAndShrunk) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v;
  CKDriveNTFS &d = v.d();
  const u64 freeBefore = d.GetFreeBytes();
  d.BeginAccess();
  // In place inside the resident value, then past it (the value moves to clusters).
  const std::vector<uint8_t> hi{'h', 'i'};
  ASSERT_EQ(WriteAll(d, Path(u"HELLO.TXT"), hi, 2), 0);
  const std::vector<uint8_t> big = RandomBytes(70000, 3);
  ASSERT_EQ(WriteAll(d, Path(u"hello.txt"), big, 4096, 11), 0);
  // Non-resident: overwrite a piece across cluster edges, then append past the end.
  const std::vector<uint8_t> middle = RandomBytes(10001, 4), tail = RandomBytes(123457, 5);
  ASSERT_EQ(WriteAll(d, Path(u"data.bin"), middle, 777, 4000), 0);
  ASSERT_EQ(WriteAll(d, Path(u"data.bin"), tail, 65536, 300000), 0);
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());

  std::vector<uint8_t> hello = v.hello;
  std::copy(hi.begin(), hi.end(), hello.begin());
  hello.insert(hello.end(), big.begin(), big.end());
  std::vector<uint8_t> data = v.data;
  std::copy(middle.begin(), middle.end(), data.begin() + 4000);
  data.insert(data.end(), tail.begin(), tail.end());
  EXPECT_EQ(v.Ntfscat("/hello.txt"), hello);
  EXPECT_EQ(v.Ntfscat("/data.bin"), data);
  EXPECT_EQ(v.Icat(v.Inode("data.bin")), data);
  EXPECT_EQ(v.Icat(v.Inode("hello.txt")), hello);

  // Shrinking gives clusters back: the count is what it was before the growth.
  d.BeginAccess();
  CKOpenFile *file = nullptr;
  ASSERT_EQ(d.OpenFile(Path(u"data.bin"), file), 0);
  ASSERT_EQ(d.SetFileSize(file, 300000), 0);
  d.CloseFile(file);
  file = nullptr;
  ASSERT_EQ(d.OpenFile(Path(u"hello.txt"), file), 0);
  ASSERT_EQ(d.SetFileSize(file, 11), 0);
  d.CloseFile(file);
  d.EndAccess();
  v.Save();
  EXPECT_TRUE(v.Consistent());
  data.resize(300000);
  hello.resize(11);
  EXPECT_EQ(v.Ntfscat("/data.bin"), data);
  EXPECT_EQ(v.Icat(v.Inode("hello.txt")), hello);
  v.Load();
  EXPECT_EQ(v.d().GetFreeBytes(), freeBefore - 4096);  // hello.txt keeps one cluster now
}

TEST(NtfsWrite, CreatedFilesAndFoldersReadBackAndDeletedOnesVanish) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v;
  CKDriveNTFS &d = v.d();
  const u64 freeBefore = d.GetFreeBytes();
  const sDateTime now = sDateTime::Now();
  const std::vector<uint8_t> report = RandomBytes(200000, 11), note{'n', 'o', 't', 'e', '\n'};
  d.BeginAccess();
  ASSERT_EQ(d.Create(Path(u"Report for 2009.doc"), 0, kEntryArchive, now, now, now), 0);
  ASSERT_EQ(WriteAll(d, Path(u"Report for 2009.doc"), report, 65536), 0);
  ASSERT_EQ(d.Create(Path(u"New Folder"), 0, kEntryFolder, now, now, now), 0);
  ASSERT_EQ(d.Create(Path(u"New Folder\\note.txt"), 0, 0, now, now, now), 0);
  ASSERT_EQ(WriteAll(d, Path(u"New Folder\\note.txt"), note, 2), 0);
  EXPECT_TRUE(d.Exists(Path(u"new folder"), true));
  EXPECT_TRUE(d.Exists(Path(u"NEW FOLDER\\NOTE.TXT"), false));
  // What the Parts refuse.
  EXPECT_EQ(d.Create(Path(u"report FOR 2009.doc"), 0, 0, now, now, now), kErrFileExists);
  EXPECT_EQ(d.Create(Path(u"why?.txt"), 0, 0, now, now, now), kErrInvalidName);
  EXPECT_EQ(d.Create(Path(u"packed.txt"), 0, kEntryCompressed, now, now, now), kErrInvalidData);
  EXPECT_EQ(d.Create(Path(u"Missing\\x.txt"), 0, 0, now, now, now), kErrPathNotFound);
  EXPECT_EQ(d.Create(Path(u"huge.bin"), 1ull << 40, 0, now, now, now), kErrDiskFull);
  EXPECT_EQ(d.Delete(Path(u"New Folder"), true), kErrDirNotEmpty);
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Ntfscat("/Report for 2009.doc"), report);
  EXPECT_EQ(v.Ntfscat("/New Folder/note.txt"), note);
  EXPECT_EQ(v.Icat(v.Inode("Report for 2009.doc")), report);
  EXPECT_EQ(v.Icat(v.Inode("New Folder/note.txt")), note);
  // The name repeats the size it was given when the file was closed.
  EXPECT_NE(tw::test::Run("istat " + Quote(v.image) + " " + v.Inode("Report for 2009.doc")).out.find("Actual Size: 200000"),
            std::string::npos);
  EXPECT_NE(v.Ls("/New Folder").find("note.txt"), std::string::npos);
  // The kernel's own reading sees them too.
  v.Load();
  CKEntry *root = v.d().GetEntry(0);
  ASSERT_TRUE(root);
  CKEntry *folder = root->FindChild(CKString(u"New Folder"), false);
  ASSERT_TRUE(folder && folder->IsFolder());
  EXPECT_TRUE(folder->FindChild(CKString(u"note.txt"), false));

  CKDriveNTFS &e = v.d();
  e.BeginAccess();
  EXPECT_EQ(e.Delete(Path(u"Report for 2009.doc"), false), 0);
  EXPECT_EQ(e.Delete(Path(u"hello.txt"), false), 0);
  EXPECT_EQ(e.Delete(Path(u"hello.txt"), false), kErrFileNotFound);
  EXPECT_EQ(e.Delete(Path(u"New Folder\\note.txt"), false), 0);
  e.EndAccess();
  ASSERT_EQ(e.LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const std::string listed = v.Fls();
  EXPECT_EQ(v.Inode("hello.txt"), "");
  EXPECT_EQ(v.Inode("Report for 2009.doc"), "");
  EXPECT_NE(v.Inode("data.bin"), "");
  EXPECT_NE(listed.find("* "), std::string::npos) << listed;  // deleted names stay findable
  EXPECT_EQ(v.Ls("/").find("hello.txt"), std::string::npos);
  v.Load();
  // The folder keeps its index in its record: every cluster is free again.
  EXPECT_EQ(v.d().GetFreeBytes(), freeBefore);
}

TEST(NtfsWrite, NothingIsWrittenOutsideABracketOrAroundAJournalToReplay) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v;
  const sDateTime now = sDateTime::Now();
  const std::vector<uint8_t> before = v.sectors->Bytes();
  EXPECT_EQ(v.d().Create(Path(u"a.txt"), 0, 0, now, now, now), kErrAccessDenied);
  EXPECT_EQ(v.d().Delete(Path(u"hello.txt"), false), kErrAccessDenied);
  v.d().BeginAccess();
  EXPECT_EQ(v.d().Create(CKString(u"X:a.txt"), 0, 0, now, now, now), kErrInvalidDrive);
  v.d().EndAccess();
  // A volume the system has mounted is left alone.
  v.sectors->SetInUse(true);
  EXPECT_FALSE(v.d().SetLabel(CKString(u"Busy")));
  v.sectors->SetInUse(false);
  EXPECT_EQ(v.sectors->Bytes(), before);

  // A journal whose restart area has a client in use: Windows would replay it.
  sNtfsRecord log;
  ASSERT_EQ(v.d().Volume().OpenRecord(2, 0, log), 0);
  ASSERT_TRUE(log.At(log.data));
  const u64 firstCluster = log.At(log.data)->runs.FirstCluster();
  std::vector<uint8_t> bytes = v.sectors->Bytes();
  for (u64 page : {0ull, 4096ull}) {
    uint8_t *p = bytes.data() + firstCluster * 4096 + page;
    std::fill(p, p + 4096, 0);
    std::memcpy(p, "RSTR", 4);
    p[4] = 0x1E, p[6] = 9;    // update sequence at 30, 9 entries
    p[16] = 0, p[17] = 0x10;  // 4096-byte pages
    p[24] = 0x30;             // restart area at 48
    p[0x30 + 12] = 0, p[0x30 + 13] = 0;  // client 0 in use
  }
  WriteFile(v.image, bytes);
  v.Load();
  const std::vector<uint8_t> dirty = v.sectors->Bytes();
  EXPECT_FALSE(v.d().SetLabel(CKString(u"Replay")));
  v.d().BeginAccess();
  EXPECT_EQ(WriteAll(v.d(), Path(u"hello.txt"), {'x'}, 1), kErrAccessDenied);
  v.d().EndAccess();
  EXPECT_EQ(v.sectors->Bytes(), dirty);
}

TEST(NtfsWrite, KernelFilesCreateReplaceAndDeleteInsideTheDrive) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v(4096, true);  // no record free yet: the first file makes the MFT grow
  struct Listed {
    CKDrive *drive;
    explicit Listed(CKDrive *d) : drive(d) { CKDriveList::Kernel().Add(d); }
    ~Listed() { if (drive) CKDriveList::Kernel().Remove(drive); }
  } listed(v.drive.get());
  const CKString name = v.d().GetShortName();
  auto path = [&](const char16_t *inside) {
    CKString p = name;
    p.Append(u"\\");
    p.Append(inside);
    return p;
  };
  const std::vector<uint8_t> first = RandomBytes(100000, 21), second = RandomBytes(5000, 22);
  sDateTime when;
  when.Set(2009, 3, 7, 15, 4, 10);
  CKFile file;
  EXPECT_EQ(KCreateFolder(path(u"Copied")), 0);
  for (const auto *bytes : {&first, &second}) {
    // The second create replaces the first file.
    ASSERT_EQ(file.Create(path(u"Copied\\boot.ini"), kAttrArchive, when, when, when), 0);
    ASSERT_EQ(file.Write(bytes->data(), u32(bytes->size())), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  EXPECT_EQ(KFileExists(path(u"copied\\BOOT.INI")), 1);
  ASSERT_EQ(file.Create(path(u"old.txt"), 0, when, when, when), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(KDeleteFile(path(u"old.txt")), 0);
  EXPECT_EQ(KFileExists(path(u"old.txt")), 0);
  CKDriveList::Kernel().Remove(v.drive.get());
  listed.drive = nullptr;
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Ntfscat("/Copied/boot.ini"), second);
  const std::string stat = tw::test::Run("istat " + Quote(v.image) + " " + v.Inode("Copied/boot.ini")).out;
  EXPECT_NE(stat.find("2009-03-07"), std::string::npos) << stat;
  EXPECT_EQ(v.Inode("old.txt"), "");
}

// ntfs-3g reads the folder index itself when it lists a folder: every name must come back.
::testing::AssertionResult MountedListing(Volume &v, const std::string &folder, size_t expected) {
  if (!HaveTools({"ntfs-3g"}) || !std::filesystem::exists("/dev/fuse")) return ::testing::AssertionSuccess();
  const std::string mnt = v.dir.file("mnt");
  std::filesystem::create_directories(mnt);
  if (tw::test::Run("ntfs-3g -o ro " + Quote(v.image) + " " + Quote(mnt)).exitCode != 0)
    return ::testing::AssertionFailure() << "ntfs-3g could not mount the volume";
  const CommandResult ls = tw::test::Run("ls -1 " + Quote(mnt + "/" + folder) + " | wc -l");
  tw::test::Run("umount " + Quote(mnt));
  if (std::stoul(ls.out) != expected) return ::testing::AssertionFailure() << ls.out << " names, not " << expected;
  return ::testing::AssertionSuccess();
}

// mkntfs leaves no MFT record free for files: the first ones make the $MFT grow.
class NtfsWritePristine : public ::testing::TestWithParam<unsigned> {};

TEST_P(NtfsWritePristine, ManyNewFilesGrowTheMftAndReadBack) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v(GetParam(), true);
  CKDriveNTFS &d = v.d();
  const sDateTime now = sDateTime::Now();
  d.BeginAccess();
  ASSERT_EQ(d.Create(Path(u"Recovered"), 0, kEntryFolder, now, now, now), 0);
  d.EndAccess();
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) {
    d.BeginAccess();
    const std::string number = std::to_string(i);
    const std::u16string name = u"Recovered\\file " + std::u16string(number.begin(), number.end());
    const std::vector<uint8_t> bytes = RandomBytes(size_t(i) * 997, unsigned(i));
    ASSERT_EQ(d.Create(Path(name.c_str()), 0, 0, now, now, now), 0) << i;
    ASSERT_EQ(WriteAll(d, Path(name.c_str()), bytes, 4096), 0) << i;
    d.EndAccess();
    ASSERT_EQ(d.LastCommitError(), 0) << i;
  }
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const std::string fls = v.Fls();
  for (int i : {0, 1, 63, 64, 100, kFiles - 1}) {
    const std::string path = "Recovered/file " + std::to_string(i);
    EXPECT_EQ(v.Ntfscat("/" + path), RandomBytes(size_t(i) * 997, unsigned(i))) << path;
    EXPECT_EQ(v.Icat(v.Inode(path)), RandomBytes(size_t(i) * 997, unsigned(i))) << path;
  }
  EXPECT_TRUE(MountedListing(v, "Recovered", kFiles));
  ASSERT_TRUE(v.d().SetLabel(CKString(u"Grown")));
  v.Save();
  EXPECT_TRUE(v.Consistent());
}

INSTANTIATE_TEST_SUITE_P(Clusters, NtfsWritePristine, ::testing::Values(512u, 4096u, 65536u));

TEST(NtfsWrite, IndexBlocksTakeAndGiveUpEntriesAndWhatCannotBeWrittenIsRefused) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  const NtfsImage &img = GetNtfsImage(4096, "rich");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  Volume v(img.volume);
  CKDriveNTFS &d = v.d();
  const sDateTime now = sDateTime::Now();
  const std::vector<uint8_t> before = v.sectors->Bytes();
  struct Notices : NullEvents {
    std::vector<std::string> texts;
    void Message(u8 kind, const CKString &text) override { texts.push_back(std::to_string(kind) + " " + text.ToUtf8()); }
  } notices;
  Events *previous = CKNotifier::Get().Registered();
  CKNotifier::Get().Register(&notices);
  d.BeginAccess();
  // What this driver does not write comes back refused, and the volume is as it was.
  const std::vector<uint8_t> x{'x'};
  EXPECT_EQ(WriteAll(d, Path(u"packed\\text.txt"), x, 1), kErrInvalidData);
  CKNotifier::Get().Register(previous);
  EXPECT_EQ(notices.texts, std::vector<std::string>{"8 Compressed files can not be written in this version"});
  EXPECT_EQ(WriteAll(d, Path(u"sparse.bin"), x, 1, 4096), kErrInvalidData);
  CKOpenFile *file = nullptr;
  ASSERT_EQ(d.OpenFile(Path(u"sparse.bin"), file), 0);
  EXPECT_EQ(d.SetFileSize(file, 10), kErrInvalidData);
  d.CloseFile(file);
  EXPECT_EQ(d.Delete(Path(u"linked.txt"), false), kErrAccessDenied);  // hard links in another folder
  EXPECT_EQ(d.Delete(Path(u"dir"), false), kErrInvalidName);
  d.EndAccess();
  EXPECT_EQ(v.sectors->Bytes(), before);

  // The 300 names of "wide" lie in index blocks: one more goes in, two go out.
  const std::vector<uint8_t> added{'a', 'd', 'd', 'e', 'd', '\n'};
  d.BeginAccess();
  ASSERT_EQ(d.Create(Path(u"wide\\entry_150a.txt"), 0, 0, now, now, now), 0);
  ASSERT_EQ(WriteAll(d, Path(u"wide\\entry_150a.txt"), added, 6), 0);
  EXPECT_EQ(d.Delete(Path(u"wide\\entry_7.txt"), false), 0);
  EXPECT_EQ(d.Delete(Path(u"wide\\ENTRY_299.TXT"), false), 0);
  // A named stream is written like the file's own data.
  const std::string streams = v.Inode("streams.txt");
  ASSERT_NE(streams, "");
  EXPECT_EQ(d.WriteStreamData(u32(std::stoul(streams)), u"extra", 0, 5, "NAMED"), 0);
  EXPECT_EQ(d.WriteStreamData(u32(std::stoul(streams)), u"missing", 0, 5, "NAMED"), kErrInvalidHandle);
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const std::string wide = v.Ls("/wide");
  EXPECT_NE(wide.find("entry_150a.txt"), std::string::npos);
  EXPECT_EQ(wide.find("entry_7.txt"), std::string::npos);
  EXPECT_EQ(wide.find("entry_299.txt"), std::string::npos);
  EXPECT_NE(wide.find("entry_298.txt"), std::string::npos);
  EXPECT_EQ(v.Ntfscat("/wide/entry_150a.txt"), added);
  EXPECT_EQ(v.Icat(v.Inode("wide/entry_150a.txt")), added);
  EXPECT_TRUE(MountedListing(v, "wide", 299));
  const std::string named = "NAMED stream data";
  EXPECT_EQ(v.Icat(v.Inode("streams.txt:extra")), std::vector<uint8_t>(named.begin(), named.end()));
  // The kernel lists the folder from its index as the tools do.
  v.Load();
  CKEntry *folder = v.d().GetEntry(0)->FindChild(CKString(u"wide"), false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->CountChildren(false, false), 299u);
}

// ---------------------------------------------------------------- times

// The times The Sleuth Kit reads for each name (fls's body lines: access, modified,
// changed, created, in seconds): "path" from $STANDARD_INFORMATION, "path ($FILE_NAME)"
// from the record's own name.
struct sBodyTimes {
  long long accessed = -1, modified = -1, changed = -1, created = -1;
};
std::map<std::string, sBodyTimes> BodyTimes(Volume &v) {
  std::map<std::string, sBodyTimes> out;
  for (const std::string &line : Volume::Split(tw::test::Run("fls -m / -r " + Quote(v.image)).out)) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
      const size_t bar = line.find('|', at);
      f.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    if (f.size() < 11) continue;
    out[f[1]] = sBodyTimes{std::stoll(f[7]), std::stoll(f[8]), std::stoll(f[9]), std::stoll(f[10])};
  }
  return out;
}

// $STANDARD_INFORMATION's modified time of record n, to the 100 ns.
u64 InfoModified(CKDriveNTFS &d, u32 n) {
  sNtfsRecord r;
  if (d.Volume().OpenRecord(n, 0, r)) return 0;
  const sFAttribute *si = r.At(r.standardInformation);
  return si && si->value.size() >= 48 ? ByteView(si->value.data(), si->value.size()).U64Or(8) : 0;
}

TEST(NtfsWrite, WritesAndNamesMoveTimesAsNtfsDoesAndCopiesKeepTheirs) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v;
  const auto made = BodyTimes(v);
  ASSERT_TRUE(made.count("/data.bin") && made.count("/data.bin ($FILE_NAME)"));
  CKDriveNTFS &d = v.d();
  sDateTime old;
  old.Set(2009, 3, 7, 15, 4, 10);
  const long long then = old.ToSeconds();
  const long long start = std::time(nullptr);
  d.BeginAccess();
  ASSERT_EQ(WriteAll(d, Path(u"data.bin"), RandomBytes(5000, 9), 4096, 1000), 0);
  // What a copy makes: a folder and a file with the times of their originals.
  ASSERT_EQ(d.Create(Path(u"Old"), 0, kEntryFolder, old, old, old), 0);
  ASSERT_EQ(d.Create(Path(u"Old\\copy.txt"), 0, kEntryArchive, old, old, old), 0);
  ASSERT_EQ(WriteAll(d, Path(u"Old\\copy.txt"), RandomBytes(9000, 10), 4096), 0);
  ASSERT_EQ(d.Create(Path(u"Old\\kept.txt"), 0, 0, old, old, old), 0);
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  const long long end = std::time(nullptr) + 1;
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const auto now = BodyTimes(v);
  auto recent = [&](long long t) { return t >= start && t <= end; };

  // Written: its data's times are now; its birth and its record's own name stay.
  const sBodyTimes &data = now.at("/data.bin");
  EXPECT_TRUE(recent(data.modified) && recent(data.accessed) && recent(data.changed)) << data.modified;
  EXPECT_EQ(data.created, made.at("/data.bin").created);
  EXPECT_EQ(now.at("/data.bin ($FILE_NAME)").modified, made.at("/data.bin ($FILE_NAME)").modified);
  // Copies carry the times they were made with, though written after; only the record's
  // change time is now.
  for (const char *copy : {"/Old/copy.txt", "/Old/kept.txt", "/Old/copy.txt ($FILE_NAME)"}) {
    ASSERT_TRUE(now.count(copy)) << copy;
    const sBodyTimes &t = now.at(copy);
    EXPECT_EQ(t.modified, then) << copy;
    EXPECT_EQ(t.created, then) << copy;
    EXPECT_EQ(t.accessed, then) << copy;
    EXPECT_TRUE(recent(t.changed)) << copy;
  }
  // A folder that gained names was modified now, whatever it was made with.
  const sBodyTimes &folder = now.at("/Old");
  EXPECT_EQ(folder.created, then);
  EXPECT_TRUE(recent(folder.modified) && recent(folder.changed)) << folder.modified;

  // The folder indexes repeat the times: the kernel lists folders from their keys.
  v.Load();
  CKEntry *root = v.d().GetEntry(0);
  ASSERT_TRUE(root);
  CKEntry *written = root->FindChild(CKString(u"data.bin"), false);
  CKEntry *oldFolder = root->FindChild(CKString(u"Old"), false);
  ASSERT_TRUE(written && oldFolder);
  EXPECT_TRUE(recent(written->modified_.ToSeconds())) << written->modified_.NumericText().ToUtf8();
  EXPECT_TRUE(recent(oldFolder->modified_.ToSeconds()));
  EXPECT_EQ(oldFolder->created_.ToSeconds(), then);
  CKEntry *copy = oldFolder->FindChild(CKString(u"copy.txt"), false);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->modified_.ToSeconds(), then);
  EXPECT_EQ(copy->size_, 9000u);

  // A name taken away moves its folder's time on, to the 100 ns.
  CKDriveNTFS &e = v.d();
  const std::string oldInode = v.Inode("Old");
  ASSERT_NE(oldInode, "");
  const u32 oldRecord = u32(std::stoul(oldInode));
  const u64 before = InfoModified(e, oldRecord), rootBefore = InfoModified(e, 5);
  e.BeginAccess();
  ASSERT_EQ(e.Delete(Path(u"Old\\kept.txt"), false), 0);
  e.EndAccess();
  ASSERT_EQ(e.LastCommitError(), 0);
  EXPECT_GT(InfoModified(e, oldRecord), before);
  EXPECT_GE(rootBefore, u64(start) * 10000000 + 116444736000000000ull);  // root gained "Old"
  v.Save();
  EXPECT_TRUE(v.Consistent());
}

// ---------------------------------------------------------------- folders

TEST(NtfsWrite, EmptyFoldersAreDeletedAndWhatCannotGoIsRefusedUnwritten) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  Volume v;
  CKDriveNTFS &d = v.d();
  const sDateTime now = sDateTime::Now();
  d.BeginAccess();
  ASSERT_EQ(d.Create(Path(u"Empty"), 0, kEntryFolder, now, now, now), 0);
  ASSERT_EQ(d.Create(Path(u"Full"), 0, kEntryFolder, now, now, now), 0);
  ASSERT_EQ(d.Create(Path(u"Full\\Inner"), 0, kEntryFolder, now, now, now), 0);
  ASSERT_EQ(d.Create(Path(u"Full\\inner.txt"), 0, 0, now, now, now), 0);
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  v.Save();
  const u64 freeBefore = d.GetFreeBytes();
  const std::vector<uint8_t> before = v.sectors->Bytes();
  struct Case {
    const char16_t *path;
    bool folder;
    u16 expected;
  };
  const Case refused[] = {
      {u"Full", true, kErrDirNotEmpty},       // a folder is never deleted with what it holds
      {u"hello.txt", true, kErrInvalidName},  // a file is not a folder
      {u"Empty", false, kErrInvalidName},     // nor a folder a file
      {u"$Extend", true, kErrAccessDenied},   // metadata folders stay
      {u"Missing", true, kErrFileNotFound},
      {u"Missing\\Inner", true, kErrPathNotFound},
  };
  d.BeginAccess();
  for (const Case &c : refused) EXPECT_EQ(d.Delete(Path(c.path), c.folder), c.expected) << CKString(c.path).ToUtf8();
  d.EndAccess();
  EXPECT_EQ(v.sectors->Bytes(), before);

  d.BeginAccess();
  EXPECT_EQ(d.Delete(Path(u"Empty"), true), 0);
  EXPECT_EQ(d.Delete(Path(u"Full\\inner.txt"), false), 0);
  EXPECT_EQ(d.Delete(Path(u"Full"), true), kErrDirNotEmpty);
  EXPECT_EQ(d.Delete(Path(u"Full\\Inner"), true), 0);
  EXPECT_EQ(d.Delete(Path(u"Full"), true), 0);
  EXPECT_FALSE(d.Exists(Path(u"Full"), true));
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  for (const char *gone : {"Empty", "Full", "Full/Inner", "Full/inner.txt"}) EXPECT_EQ(v.Inode(gone), "") << gone;
  EXPECT_NE(v.Inode("hello.txt"), "");
  const std::string ls = v.Ls("/");
  EXPECT_EQ(ls.find("Empty"), std::string::npos);
  EXPECT_EQ(ls.find("Full"), std::string::npos);
  v.Load();
  EXPECT_EQ(v.d().GetFreeBytes(), freeBefore);
  EXPECT_FALSE(v.d().GetEntry(0)->FindChild(CKString(u"Full"), false));
}

// ---------------------------------------------------------------- big folders

// How many levels a folder's index has, following the first entry of every node down.
int IndexLevels(CKDriveNTFS &d, u32 folder) {
  sNtfsRecord r;
  if (d.Volume().OpenRecord(folder, 0, r)) return -1;
  const sFAttribute *root = r.At(r.indexRoot), *allocation = r.At(r.indexAllocation);
  if (!root) return -1;
  ByteView view(root->value.data(), root->value.size());
  sIndexNode node;
  if (!ReadIndexNode(view, 16, node)) return -1;
  const u32 block = r.indexBlockSize;
  const u64 unit = block >= d.Volume().Geometry().bytesPerCluster ? d.Volume().Geometry().bytesPerCluster : 512;
  std::vector<uint8_t> bytes(block);
  for (int levels = 1; levels < 64; ++levels) {
    if (!node.large) return levels;
    sIndexEntry first;
    WalkIndexEntries(view, node, [&](const sIndexEntry &e) {
      first = e;
      return false;
    });
    if (!first.hasSubNode || !allocation) return -1;
    if (d.Volume().ReadStream(sNtfsStream::From(*allocation, folder), first.subNodeVcn * unit, block, bytes.data()) ||
        !CheckIndexBlock(bytes.data(), block))
      return -1;
    view = ByteView(bytes.data(), bytes.size());
    if (!ReadIndexNode(view, 24, node)) return -1;
  }
  return -1;
}

struct sGrowthCase {
  const char *label;
  unsigned cluster;
  int files;
  size_t nameLength;
  int levels;  // at least
};

class NtfsIndexGrowth : public ::testing::TestWithParam<sGrowthCase> {};

TEST_P(NtfsIndexGrowth, AFolderOfThousandsOfNamesGainsLevelsAndEveryNameReadsBack) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  const sGrowthCase &c = GetParam();
  Volume v(c.cluster, true);
  CKDriveNTFS &d = v.d();
  const sDateTime now = sDateTime::Now();
  d.BeginAccess();
  ASSERT_EQ(d.Create(Path(u"Many"), 0, kEntryFolder, now, now, now), 0);
  d.EndAccess();
  // Names go in shuffled, so that every node fills and splits somewhere else.
  std::vector<int> order(size_t(c.files));
  for (int i = 0; i < c.files; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  auto nameOf = [&](int i) {
    std::string n = "n" + std::to_string(i) + "_";
    n.resize(std::max(c.nameLength, n.size()), 'x');
    return n + ".txt";
  };
  auto pathOf = [&](int i) {
    const std::string n = "Many\\" + nameOf(i);
    return Path(std::u16string(n.begin(), n.end()).c_str());
  };
  auto bytesOf = [&](int i) { return RandomBytes(size_t(i % 5) * 1500, unsigned(i)); };
  for (size_t k = 0; k < order.size(); k += 500) {
    d.BeginAccess();
    for (size_t j = k; j < std::min(order.size(), k + 500); ++j) {
      const int i = order[j];
      ASSERT_EQ(d.Create(pathOf(i), 0, 0, now, now, now), 0) << i;
      if (i % 97 == 0) {
        ASSERT_EQ(WriteAll(d, pathOf(i), bytesOf(i), 4096), 0) << i;
      }
    }
    d.EndAccess();
    ASSERT_EQ(d.LastCommitError(), 0) << k;
  }
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const std::string many = v.Inode("Many");
  ASSERT_NE(many, "");
  v.Load();
  EXPECT_GE(IndexLevels(v.d(), u32(std::stoul(many))), c.levels);

  // The Sleuth Kit, ntfs-3g's lister, a mount and the kernel each find every name.
  size_t listed = 0;
  for (const std::string &line : Volume::Split(v.Fls()))
    if (line.find("\tMany/") != std::string::npos) ++listed;
  EXPECT_EQ(listed, size_t(c.files));
  std::set<std::string> all, ntfsls;
  for (int i = 0; i < c.files; ++i) all.insert(nameOf(i));
  for (const std::string &name : Volume::Split(tw::test::Run("ntfsls " + Quote(v.image) + " -p /Many").out))
    if (!name.empty() && name != ".") ntfsls.insert(name);
  EXPECT_TRUE(ntfsls == all) << ntfsls.size() << " names";
  EXPECT_TRUE(MountedListing(v, "Many", size_t(c.files)));
  CKEntry *folder = v.d().GetEntry(0)->FindChild(CKString(u"Many"), false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->CountChildren(false, false), u32(c.files));
  for (int i : {0, 97, 194, (c.files - 1) / 97 * 97}) EXPECT_EQ(v.Ntfscat("/Many/" + nameOf(i)), bytesOf(i)) << i;

  // Every name is found by its path, whichever level its key lies on, and a third of
  // them go again: keys of inner nodes give their place to the nearest key beside them.
  CKDriveNTFS &e = v.d();
  e.BeginAccess();
  for (int i = 0; i < c.files; i += 7) EXPECT_TRUE(e.Exists(pathOf(i), false)) << i;
  std::set<int> kept(order.begin(), order.end());
  size_t refused = 0;
  for (int i = 0; i < c.files; i += 3) {
    const u16 rc = e.Delete(pathOf(i), false);
    if (rc == kErrSuccess) {
      kept.erase(i);
    } else if (rc == kErrAccessDenied) {
      ++refused;  // the last key of a leaf
    } else {
      ADD_FAILURE() << i << ": " << rc;
    }
  }
  e.EndAccess();
  ASSERT_EQ(e.LastCommitError(), 0);
  EXPECT_EQ(refused, 0u);  // none of these leaves a block without a key
  v.Save();
  EXPECT_TRUE(v.Consistent());
  std::set<std::string> fls;
  for (const std::string &line : Volume::Split(v.Fls())) {
    const size_t at = line.find("\tMany/");
    if (at != std::string::npos && line.find('*') == std::string::npos) fls.insert(line.substr(at + 6));
  }
  std::set<std::string> expected;
  for (int i : kept) expected.insert(nameOf(i));
  ntfsls.clear();
  for (const std::string &name : Volume::Split(tw::test::Run("ntfsls " + Quote(v.image) + " -p /Many").out))
    if (!name.empty() && name != ".") ntfsls.insert(name);
  EXPECT_TRUE(ntfsls == expected) << ntfsls.size() << " names, not " << expected.size();
  EXPECT_TRUE(fls == expected) << fls.size() << " names, not " << expected.size();
  EXPECT_TRUE(MountedListing(v, "Many", kept.size()));
  v.Load();
  folder = v.d().GetEntry(0)->FindChild(CKString(u"Many"), false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->CountChildren(false, false), u32(kept.size()));
}

INSTANTIATE_TEST_SUITE_P(Folders, NtfsIndexGrowth,
                         ::testing::Values(sGrowthCase{"long_names", 4096, 700, 200, 3},
                                           sGrowthCase{"thousands", 4096, 3000, 8, 3},
                                           sGrowthCase{"small_clusters", 512, 1500, 40, 3}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- attribute lists

// ntfs-3g moved ms.bin's name and some of its twelve named streams into an extension
// record that an attribute list names; its data stays in the base record.
TEST(NtfsWrite, AFileWithAnAttributeListIsWrittenGrownShrunkAndDeleted) {
  TW_REQUIRE_TOOLS(NTFS_TOOLS);
  const NtfsImage &img = GetNtfsImage(4096, "rich");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  Volume v(img.volume);
  ASSERT_NE(v.Inode("ms.bin"), "");
  // The record alone: a rewrite may give the data attribute another identifier.
  const u32 record = u32(std::stoul(v.Inode("ms.bin")));
  const std::string inode = std::to_string(record);
  ASSERT_NE(tw::test::Run("istat " + Quote(v.image) + " " + inode).out.find("$ATTRIBUTE_LIST"), std::string::npos);
  const std::vector<uint8_t> data = v.Icat(inode), stream = v.Icat(v.Inode("ms.bin:s12"));
  ASSERT_EQ(data.size(), 3000u);
  ASSERT_EQ(stream.size(), 150u);
  auto streamOf = [&](const std::string &name) {
    const std::string out = v.dir.file("stream.out");
    tw::test::Run("ntfscat -n " + name + " " + Quote(v.image) + " /ms.bin > " + Quote(out));
    return ReadFile(out);
  };
  ASSERT_EQ(streamOf("s12"), stream);

  // In place: the data in the base record, twice in one bracket, and a stream that
  // lives in the extension record.
  CKDriveNTFS &d = v.d();
  std::vector<uint8_t> expected = data, expectedStream = stream;
  const std::vector<uint8_t> first = RandomBytes(2000, 3), second = RandomBytes(77, 4);
  const long long start = std::time(nullptr);
  d.BeginAccess();
  ASSERT_EQ(WriteAll(d, Path(u"ms.bin"), first, 512, 500), 0);
  ASSERT_EQ(WriteAll(d, Path(u"ms.bin"), second, 7, data.size() - second.size()), 0);
  ASSERT_EQ(d.WriteStreamData(record, u"s12", 10, 6, "STREAM"), 0);
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  std::copy(first.begin(), first.end(), expected.begin() + 500);
  std::copy(second.begin(), second.end(), expected.end() - long(second.size()));
  std::memcpy(expectedStream.data() + 10, "STREAM", 6);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Ntfscat("/ms.bin"), expected);
  EXPECT_EQ(v.Icat(inode), expected);
  EXPECT_EQ(streamOf("s12"), expectedStream);
  EXPECT_GE(BodyTimes(v).at("/ms.bin").modified, start);
  // The kernel reads it back through the list.
  v.Load();
  CKEntry *entry = v.d().GetEntry(0)->FindChild(CKString(u"ms.bin"), false);
  ASSERT_TRUE(entry);
  std::unique_ptr<CKHandle> h(entry->Open(0));
  ASSERT_TRUE(h);
  std::vector<uint8_t> read(expected.size());
  ASSERT_EQ(h->Read(0, u32(read.size()), read.data()), 0);
  EXPECT_EQ(read, expected);
  h.reset();

  // Grown: the data by clusters, the stream in the extension record past its record's
  // room; then the data cut short. The other eleven streams keep their bytes.
  const std::vector<uint8_t> tail = RandomBytes(50000, 5), streamTail = RandomBytes(3000, 6);
  v.d().BeginAccess();
  ASSERT_EQ(WriteAll(v.d(), Path(u"ms.bin"), tail, 4096, expected.size()), 0);
  ASSERT_EQ(v.d().WriteStreamData(record, u"s12", 150, u32(streamTail.size()), streamTail.data()), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  expected.insert(expected.end(), tail.begin(), tail.end());
  expectedStream.insert(expectedStream.end(), streamTail.begin(), streamTail.end());
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Ntfscat("/ms.bin"), expected);
  EXPECT_EQ(v.Icat(inode), expected);
  EXPECT_EQ(streamOf("s12"), expectedStream);
  const std::string sources = img.volume.substr(0, img.volume.rfind('/'));
  for (int i = 1; i < 12; ++i)
    EXPECT_EQ(streamOf("s" + std::to_string(i)), ReadFile(sources + "/ms-s" + std::to_string(i) + ".bin")) << i;

  v.d().BeginAccess();
  CKOpenFile *file = nullptr;
  ASSERT_EQ(v.d().OpenFile(Path(u"ms.bin"), file), 0);
  ASSERT_EQ(v.d().SetFileSize(file, 10), 0);
  ASSERT_EQ(v.d().CloseFile(file), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  expected.resize(10);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Ntfscat("/ms.bin"), expected);
  EXPECT_EQ(v.Icat(inode), expected);

  // Deleted with its extension records.
  const std::string listed = tw::test::Run("istat " + Quote(v.image) + " " + inode).out;
  v.d().BeginAccess();
  ASSERT_EQ(v.d().Delete(Path(u"ms.bin"), false), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Inode("ms.bin"), "");
  EXPECT_EQ(v.Ls().find("ms.bin"), std::string::npos);
  // The list's lines: "Type: 128-3 <tab>MFT Entry: 70 <tab>VCN: 0".
  for (size_t at = listed.find("\tMFT Entry: "); at != std::string::npos; at = listed.find("\tMFT Entry: ", at + 1)) {
    const std::string n = std::to_string(std::stoul(listed.substr(at + 12)));
    EXPECT_EQ(tw::test::Run("istat " + Quote(v.image) + " " + n).out.find("\nAllocated File"), std::string::npos) << n;
  }
}

}  // namespace
