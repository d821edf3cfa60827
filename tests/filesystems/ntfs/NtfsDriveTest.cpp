// The NTFS drive: folders listed from their indexes and by the full scan (deleted files
// included), compared with The Sleuth Kit's fls; data compared with icat; the
// scan-results record.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "tests/filesystems/ntfs/NtfsImages.h"

using namespace tw::test;

namespace {

class FileSectorIO : public CKSectorIO {
public:
  explicit FileSectorIO(const std::string &path, u64 firstByte = 0) : source_(path, firstByte) {}
  u16 ReadSectors(u64 sector, u32 count, void *buffer) override {
    return source_.ReadVolumeSectors(sector, count, static_cast<u8 *>(buffer));
  }
  u16 WriteSectors(u64, u32, const void *) override { return kErrAccessDenied; }
  u64 SectorCount() override { return source_.Bytes() / 512; }

private:
  FileSectorSource source_;
};

struct OpenDrive {
  std::unique_ptr<CKDriveNTFS> drive;
  explicit OpenDrive(const std::string &volume, u64 firstByte = 0) {
    std::vector<uint8_t> boot(512);
    FileSectorSource(volume, firstByte).ReadVolumeSectors(0, 1, boot.data());
    sBootInfo info;
    ParseBootSector(ByteView(boot.data(), 512), info);
    drive = std::make_unique<CKDriveNTFS>(std::make_unique<FileSectorIO>(volume, firstByte), nullptr, &info, fsNTFS);
  }
};

std::string RelativePath(CKEntry *e) {
  std::string path;
  for (CKEntry *at = e; at && at->parent_; at = at->parent_) path = "/" + at->GetName().ToUtf8() + path;
  return path.empty() ? path : path.substr(1);
}

// Every path below the root, with '*' before deleted ones.
void Walk(CKEntry *folder, std::set<std::string> &out, int depth = 0) {
  ASSERT_LT(depth, 64);
  for (bool folders : {true, false}) {
    for (u32 i = 0;; ++i) {
      CKEntry *child = folder->GetChild(folders, i);
      if (!child) break;
      out.insert((child->IsDeleted() ? "*" : "") + RelativePath(child));
      if (child->IsFolder()) Walk(child, out, depth + 1);
    }
  }
}

// fls -r -p lines as the same kind of set: streams and the orphan folder left out.
std::set<std::string> Fls(const std::string &image, const std::string &options) {
  std::set<std::string> out;
  std::istringstream in(tw::test::Run("fls -r -p " + options + " " + Quote(image)).out);
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (path.rfind("$OrphanFiles", 0) == 0) continue;
    // A named stream stands for its file.
    if (size_t colon = path.find(':'); colon != std::string::npos) path.resize(colon);
    bool deleted = line.find(" * ") != std::string::npos;
    out.insert((deleted ? "*" : "") + path);
  }
  return out;
}

std::set<std::string> Without(const std::set<std::string> &s, const std::string &part) {
  std::set<std::string> out;
  for (const auto &p : s)
    if (p.find(part) == std::string::npos) out.insert(p);
  return out;
}

TEST(NtfsDrive, FolderListingsMatchFlsAtEveryClusterSize) {
  for (unsigned cluster : {512u, 4096u, 65536u}) {
    const NtfsImage &img = GetNtfsImage(cluster, "plain");
    if (!img.ok) GTEST_SKIP() << img.skipReason;
    OpenDrive d(img.volume);
    ASSERT_EQ(d.drive->FileSystem(), fsNTFS);
    EXPECT_EQ(d.drive->GetLabel().ToUtf8(), "TwNtfs");
    std::set<std::string> ours;
    Walk(d.drive->EntryAt(0), ours);
    EXPECT_EQ(ours, Fls(img.volume, "")) << cluster;
    ASSERT_EQ(d.drive->Open(cmScanned), 0);
    std::set<std::string> scanned;
    Walk(d.drive->EntryAt(0), scanned);
    EXPECT_EQ(scanned, Fls(img.volume, "")) << cluster << " scanned";
  }
}

TEST(NtfsDrive, RichVolumeListsLiveAndDeletedAsFls) {
  const NtfsImage &img = GetNtfsImage(4096, "rich");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  OpenDrive d(img.volume);
  std::set<std::string> live;
  Walk(d.drive->EntryAt(0), live);
  std::set<std::string> fls = Fls(img.volume, "");
  std::set<std::string> flsLive;
  for (const auto &p : fls)
    if (p[0] != '*') flsLive.insert(p);
  EXPECT_EQ(live, flsLive);

  // Mode 1 lists as mode 0 on NTFS; mode 2 adds what was deleted.
  EXPECT_EQ(d.drive->Open(cmDeleted), 0);
  std::set<std::string> again;
  Walk(d.drive->EntryAt(0), again);
  EXPECT_EQ(again, live);

  EXPECT_EQ(d.drive->Open(cmScanned), 0);
  std::set<std::string> scanned;
  Walk(d.drive->EntryAt(0), scanned);
  // The scan names a file once, by its first name; fls lists every hard link.
  EXPECT_EQ(Without(scanned, "links/"), Without(fls, "links/"));
  EXPECT_EQ(scanned.count("*gone/inner/lost.txt"), 1u);
  // No record lost its parent: no lost-and-found folder.
  EXPECT_EQ(scanned.count("*! Lost & Found !"), 0u);
}

TEST(NtfsDrive, DataAndStreamsReadAsIcat) {
  const NtfsImage &img = GetNtfsImage(4096, "rich");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  OpenDrive d(img.volume);
  ASSERT_EQ(d.drive->Open(cmScanned), 0);
  auto find = [&](const std::string &path) -> CKEntry * {
    for (u32 i = 0; i < d.drive->EntryCount(); ++i)
      if (RelativePath(d.drive->EntryAt(i)) == path) return d.drive->EntryAt(i);
    return nullptr;
  };
  auto read = [](CKEntry *e, u32 stream) {
    std::unique_ptr<CKHandle> h(e->Open(stream));
    std::vector<uint8_t> bytes(e->GetStreamSize(stream));
    EXPECT_TRUE(h);
    if (h) {
      EXPECT_EQ(h->Read(0, u32(bytes.size()), bytes.data()), 0);
    }
    // One byte past the end is refused.
    uint8_t extra = 0;
    if (h) {
      EXPECT_EQ(h->Read(bytes.size(), 1, &extra), kErrHandleEof);
    }
    return bytes;
  };
  for (const char *path : {"packed/text.txt", "packed/mixed.bin", "sparse.bin", "dir/sub/deep.bin", "*gone/g.txt"}) {
    bool deleted = path[0] == '*';
    CKEntry *e = find(deleted ? path + 1 : path);
    ASSERT_TRUE(e) << path;
    EXPECT_EQ(e->IsDeleted(), deleted);
    EXPECT_EQ(read(e, 0), Icat(img.volume, std::to_string(e->GetId()))) << path;
  }
  // A sparse run reports first cluster -1.
  CKEntry *sparse = find("sparse.bin");
  tVECTOR<u64> starts, lengths;
  ASSERT_TRUE(sparse->GetExtents(0, starts, lengths));
  ASSERT_EQ(starts.Count(), 2u);
  EXPECT_EQ(starts.Get(0), kNotSet);
  EXPECT_EQ(lengths.Get(0), 256u);
  EXPECT_EQ(lengths.Get(1), 1u);
  EXPECT_EQ(sparse->startCluster_, starts.Get(1));
  // $Boot's data starts at cluster 0, which reads as zeros for every other file.
  CKEntry *boot = find("$Boot");
  ASSERT_TRUE(boot);
  EXPECT_EQ(read(boot, 0), Icat(img.volume, "7"));
  // A file with a Win32 and a DOS name is one entry with both names.
  CKEntry *twoNames = find("A long file name.txt");
  ASSERT_TRUE(twoNames);
  EXPECT_EQ(twoNames->GetShortName().ToUtf8(), "ALONGF~1.TXT");
  // Names and named streams that live in an extension record, through the attribute list.
  CKEntry *many = find("ms.bin");
  ASSERT_TRUE(many);
  ASSERT_EQ(many->GetStreamCount(), 13u);
  EXPECT_EQ(read(many, 0), Icat(img.volume, std::to_string(many->GetId())));
  for (u32 s = 1; s < 13; ++s) {
    std::string name = many->GetStreamName(s).ToUtf8();
    EXPECT_EQ(read(many, s), ReadFile(std::filesystem::path(img.volume).parent_path() / ("ms-" + name + ".bin")))
        << name;
  }
  CKEntry *streams = find("streams.txt");
  ASSERT_TRUE(streams);
  ASSERT_EQ(streams->GetStreamCount(), 3u);
  EXPECT_TRUE(streams->flags_ & kNtfsNamedStreams);
  for (u32 s = 1; s < 3; ++s) {
    std::string name = streams->GetStreamName(s).ToUtf8();
    std::string id = name == "extra" ? "4" : "5";
    EXPECT_EQ(read(streams, s), Icat(img.volume, std::to_string(streams->GetId()) + "-128-" + id)) << name;
  }
  EXPECT_TRUE(find("packed/text.txt")->flags_ & kNtfsCompressed);
  EXPECT_LT(find("packed/text.txt")->GetAllocatedSize(0), find("packed/text.txt")->size_);
}

TEST(NtfsDrive, SavedRecordLoadsBackWithEveryEntry) {
  const NtfsImage &img = GetNtfsImage(4096, "rich");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  OpenDrive d(img.volume);
  ASSERT_EQ(d.drive->Open(cmScanned), 0);
  CKMemoryRecordStream out;
  ASSERT_TRUE(d.drive->Save(out));
  EXPECT_EQ(out.Bytes().size(), d.drive->GetSaveSize());

  OpenDrive loaded(img.volume);
  CKMemoryRecordStream in(out.Bytes());
  ASSERT_TRUE(loaded.drive->Load(in));
  ASSERT_EQ(loaded.drive->EntryCount(), d.drive->EntryCount());
  EXPECT_EQ(loaded.drive->ContentsMode(), cmScanned);
  std::set<std::string> a, b;
  Walk(d.drive->EntryAt(0), a);
  Walk(loaded.drive->EntryAt(0), b);
  EXPECT_EQ(a, b);
  for (u32 i = 0; i < loaded.drive->EntryCount(); ++i) {
    auto *x = static_cast<CKEntryNTFS *>(d.drive->EntryAt(i));
    auto *y = static_cast<CKEntryNTFS *>(loaded.drive->EntryAt(i));
    EXPECT_EQ(x->GetStreamCount(), y->GetStreamCount());
    EXPECT_EQ(x->GetId(), y->GetId());
  }
  // A cut record is refused and leaves a fresh root.
  std::vector<u8> cut(out.Bytes().begin(), out.Bytes().begin() + out.Bytes().size() / 2);
  CKMemoryRecordStream half(cut);
  EXPECT_FALSE(loaded.drive->Load(half));
  EXPECT_EQ(loaded.drive->EntryCount(), 1u);
}

TEST(NtfsDrive, BuiltBootSectorDescribesTheSameVolume) {
  const NtfsImage &img = GetNtfsImage(4096, "plain");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  OpenDrive d(img.volume);
  std::vector<u8> built(512, 0);
  u64 copy = 0;
  ASSERT_TRUE(d.drive->BuildBootSector(built.data(), copy));
  sBootInfo made;
  ParseBootSector(ByteView(built.data(), 512), made);
  const sBootInfo &had = d.drive->BootInfo();
  EXPECT_EQ(made.fileSystem, fsNTFS);
  EXPECT_EQ(made.bytesPerSector, had.bytesPerSector);
  EXPECT_EQ(made.sectorsPerCluster, had.sectorsPerCluster);
  EXPECT_EQ(made.totalSectors, had.totalSectors);
  EXPECT_EQ(made.MftCluster(), had.MftCluster());
  EXPECT_EQ(made.mftMirrorCluster, had.mftMirrorCluster);
  EXPECT_EQ(made.mftRecordSectors, had.mftRecordSectors);
  EXPECT_EQ(made.indexBlockSectors, had.indexBlockSectors);
  EXPECT_EQ(made.mediaClass, 2);
  EXPECT_EQ(copy, had.totalSectors - 1);
}

// Volumes formatted by Windows Server 2008 R2 on dynamic disks: every NTFS boot sector
// the classifier finds starts a volume whose test.txt holds "Filesystem test".
TEST(NtfsDrive, WindowsMadeVolumesListAndReadTestFile) {
  std::string archive = SourceDir() + "/../shared/fixtures/windows-dynamic-disks-2008r2.tar.xz";
  if (!std::filesystem::exists(archive)) GTEST_SKIP() << "no Windows fixture at " << archive;
  TempDir dir;
  ASSERT_EQ(tw::test::Run("tar --occurrence=1 -xJf " + Quote(archive) + " -C " + Quote(dir.path().string()) +
                          " ldm-2008r2-mirrored-1.img ldm-2008r2-mirrored-2.img").exitCode, 0);
  int read = 0;
  for (const char *name : {"ldm-2008r2-mirrored-1.img", "ldm-2008r2-mirrored-2.img"}) {
    std::string image = dir.file(name);
    std::vector<uint8_t> bytes(std::filesystem::file_size(image));
    FileSectorSource(image).ReadVolumeSectors(0, u32(bytes.size() / 512), bytes.data());
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
      ByteView sector(bytes.data() + at, 512);
      if (ClassifyBootSector(sector, bkNTFS) != bkNTFS) continue;
      sBootInfo info;
      ParseBootSector(sector, info);
      // A copy at a volume's end, or a volume that goes on on another disk, is no start here.
      if (at + info.totalSectors * 512 > bytes.size()) continue;
      OpenDrive d(image, at);
      std::set<std::string> ours;
      Walk(d.drive->EntryAt(0), ours);
      std::set<std::string> fls = Fls(image, "-o " + std::to_string(at / 512));
      if (fls.empty()) continue;  // the copy of a boot sector, not a volume start
      EXPECT_EQ(ours, fls) << name << " at sector " << at / 512;
      CKEntry *test = d.drive->EntryAt(0)->FindChild(CKString(u"test.txt"), false);
      ASSERT_TRUE(test) << name;
      std::unique_ptr<CKHandle> h(test->Open(0));
      ASSERT_TRUE(h);
      std::string text(size_t(test->size_), '\0');
      EXPECT_EQ(h->Read(0, u32(text.size()), text.data()), 0);
      EXPECT_EQ(text, "Filesystem test");
      // The full scan finds the same, deleted entries included.
      ASSERT_EQ(d.drive->Open(cmScanned), 0);
      std::set<std::string> scanned;
      Walk(d.drive->EntryAt(0), scanned);
      EXPECT_EQ(scanned, Fls(image, "-o " + std::to_string(at / 512))) << name << " scanned";
      ++read;
    }
  }
  EXPECT_GE(read, 2);
}

}  // namespace
