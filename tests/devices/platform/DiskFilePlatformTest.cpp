// The disk-file backend: geometry options, transfers and their errors, the write path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kernel/devices/platform/NodeAccess.h"
#include "kernel/devices/platform/LinuxPlatform.h"
#include "kernel/devices/platform/PlatformDeviceSource.h"
#include "tests/devices/platform/FakeSystemTree.h"
#include "tests/support/TestSupport.h"

namespace {

using tw::test::Quote;
using tw::test::TempDir;

// A test spells out just the values it varies. Options({first}, 0) keeps 63 sectors and 512 bytes,
// so a refusal can be put down to the head count alone.
sDiskFileOptions Options(std::vector<std::string> files, u32 heads = 255, u32 sectors = 63, u32 bps = 512) {
  sDiskFileOptions o;
  o.files = std::move(files);
  o.heads = heads;
  o.sectorsPerTrack = sectors;
  o.bytesPerSector = bps;
  return o;
}

// The i / 512 term makes neighbouring sectors differ. i * 7 alone repeats every 256 bytes, so all
// sectors would look alike and a read from the wrong sector would still compare equal. With it,
// sector n starts with the byte n: sector 10 begins 5120 * 7 + 10, which is 10 after the cut to 8
// bits.
std::vector<u8> Pattern(size_t bytes) {
  std::vector<u8> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = u8(i * 7 + i / 512);
  return v;
}

// GoogleTest builds a new fixture for each test, so each gets its own temporary folder and fresh
// copies of both images. A test may overwrite or chmod a file without disturbing the next one.
class PlatformDiskFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // Marks the process as a test run, the state in which PlatformWriteGuard below expects device
    // nodes to be refused for writing. The final 0 keeps a value that is already in the
    // environment.
    setenv("TARNWELL_TEST", "1", 0);
    first = tmp.file("first.img");
    second = tmp.file("second.img");
    image = Pattern(100 * 512 + 100);  // a partial last sector
    tw::test::WriteFile(first, image);
    // 16065 is 255 * 63, one cylinder of the default geometry, so the file holds exactly three
    // cylinders of 512-byte sectors. Being sparse, it takes next to no disk space.
    tw::test::MakeSparseFile(second, 16065ull * 512 * 3);
  }

  // Checks with EXPECT_TRUE because the fatal ASSERT macros work only in functions returning void.
  // On failure the error text is shown and the caller receives the null pointer.
  std::unique_ptr<CKPlatform> Make(sDiskFileOptions options, const sPlatformRoots &roots = {}) {
    std::string error;
    auto p = CreateDiskFilePlatform(options, error, roots);
    EXPECT_TRUE(p) << error;
    return p;
  }

  TempDir tmp;
  std::string first, second;
  std::vector<u8> image;
};

// Numbers start at 128 and follow the order of the option list, and the path itself serves as the
// system name. Disk files carry no volumes: the table is empty, refreshing it succeeds, and a
// lookup finds nothing.
TEST_F(PlatformDiskFiles, NumbersFilesAsHardDisksInOrder) {
  auto p = Make(Options({first, second}));
  EXPECT_EQ(p->Status(), 0);
  EXPECT_TRUE(p->UsesDiskFiles());
  std::vector<sPlatformDevice> list = p->ListDevices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 128);
  EXPECT_EQ(list[0].systemName, first);
  EXPECT_EQ(list[0].type, dtHardDisk);
  EXPECT_EQ(list[1].number, 129);
  EXPECT_TRUE(p->MissingDeviceReasons().empty());
  EXPECT_TRUE(p->Volumes().empty());
  EXPECT_EQ(p->RefreshVolumes(), 0);
  EXPECT_FALSE(p->FindVolume(128, 0, 512).found);
}

// Totals and cylinders are integer divisions that drop the remainder. The file has 48195 sectors
// of 512 bytes. With 16 heads and 63 sectors that is 48195 / 1008 = 47 cylinders. With 4096-byte
// sectors it is 6024 sectors, less than one cylinder of 16065, so 0 cylinders is a valid answer
// and not an error.
TEST_F(PlatformDiskFiles, GeometryFromOptions) {
  struct Case {
    u32 heads, sectors, bps;
    u64 total, cylinders;
  } cases[] = {
      {255, 63, 512, 3 * 16065, 3},
      {16, 63, 512, 3 * 16065, 3 * 16065 / (16 * 63)},
      {255, 63, 4096, 3 * 16065 / 8, 0},
      {1, 1, 2048, 3 * 16065 / 4, 3 * 16065 / 4},
  };
  for (const Case &c : cases) {
    sDiskFileOptions o = Options({second}, c.heads, c.sectors, c.bps);
    auto p = Make(o);
    sPlatformDeviceInfo info;
    ASSERT_EQ(p->GetDeviceInfo(128, info), 0);
    EXPECT_EQ(info.heads, c.heads);
    EXPECT_EQ(info.sectorsPerTrack, c.sectors);
    EXPECT_EQ(info.bytesPerSector, c.bps);
    EXPECT_EQ(info.totalSectors, c.total);
    EXPECT_EQ(info.cylinders, c.cylinders);
    EXPECT_EQ(info.type, dtHardDisk);
    EXPECT_EQ(info.systemName, second);
    EXPECT_EQ(info.identityLength, 0);
  }
  // first.img has 51300 bytes, and 51300 / 512 is 100 with 100 bytes left over. Number 129 does
  // not exist here because just one file was given.
  auto p = Make(Options({first}));
  sPlatformDeviceInfo info;
  ASSERT_EQ(p->GetDeviceInfo(128, info), 0);
  EXPECT_EQ(info.totalSectors, 100u);  // the partial last sector is not a sector
  EXPECT_EQ(p->GetDeviceInfo(129, info), kErrFileNotFound);
}

// Each case breaks one thing and leaves the rest usable, and the message must name that thing. The
// numbers sit at the edges: 0 and 256 heads, 0 and 64 sectors, 520 bytes (no power of two) and 256
// bytes (a power of two, but below 512). /dev/null exists and can be opened, yet is refused
// because it is not a regular file.
TEST_F(PlatformDiskFiles, RefusesUnusableOptions) {
  std::filesystem::create_directory(tmp.file("folder"));
  struct Case {
    sDiskFileOptions options;
    const char *says;
  } cases[] = {
      {Options({}, 255, 63, 512), "no disk file"},
      {Options({tmp.file("missing.img")}, 255, 63, 512), "no such file"},
      {Options({tmp.file("folder")}, 255, 63, 512), "not a regular file"},
      {Options({"/dev/null"}, 255, 63, 512), "not a regular file"},
      {Options({first}, 0, 63, 512), "geometry"},
      {Options({first}, 256, 63, 512), "geometry"},
      {Options({first}, 255, 64, 512), "geometry"},
      {Options({first}, 255, 0, 512), "geometry"},
      {Options({first}, 255, 63, 0), "sector size"},
      {Options({first}, 255, 63, 520), "sector size"},
      {Options({first}, 255, 63, 256), "sector size"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_FALSE(CreateDiskFilePlatform(c.options, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // The path is usable, as other tests show, so the list of 65 entries is what gets refused. The
  // wording of the message is left open here.
  std::vector<std::string> many(65, first);
  std::string error;
  EXPECT_FALSE(CreateDiskFilePlatform(Options(many), error));
}

// A read past the end is a partial success: it returns an error, but the data that exists is still
// delivered. Callers must therefore not take an error to mean that the buffer is untouched. Writes
// behave differently, see WritesInsideTheDiskOnly.
TEST_F(PlatformDiskFiles, ReadsRunsAndReportsTheEnd) {
  auto p = Make(Options({first}));
  std::vector<u8> buf(4 * 512);
  ASSERT_EQ(p->ReadSectors(128, 10, 4, buf.data(), 512), 0);
  EXPECT_EQ(std::memcmp(buf.data(), image.data() + 10 * 512, buf.size()), 0);

  // A run over the end keeps the sectors that exist (and the partial one's bytes).
  std::fill(buf.begin(), buf.end(), 0xEE);
  // Sectors 98 and 99 are whole and sector 100 has 100 bytes, so 1124 bytes arrive. The 0xEE fill
  // makes it visible that byte 1124 was left alone.
  EXPECT_EQ(p->ReadSectors(128, 98, 4, buf.data(), 512), kErrUnknown);
  EXPECT_EQ(std::memcmp(buf.data(), image.data() + 98 * 512, 2 * 512 + 100), 0);
  EXPECT_EQ(buf[2 * 512 + 100], 0xEE);  // nothing invented past the end

  // The two huge positions guard the offset arithmetic. ~0 * 512 does not fit in 64 bits. ~0 / 512
  // is 2^55 - 1, whose byte offset 2^64 - 512 still fits, but the end of a run of two sectors
  // wraps round to 512 and would look like a valid position if only the end were compared.
  struct Case {
    u64 first;
    u32 count, bps;
    u16 error;
  } cases[] = {
      {100, 1, 512, kErrUnknown},         // starts at the end
      {~u64(0), 1, 512, kErrUnknown},     // a position no file has
      {~u64(0) / 512, 2, 512, kErrUnknown},
      {0, 0, 512, kErrUnknown},           // a count of 0
      {0, 1, 0, kErrNotReady},            // no sector size
      {0, 255, 512, kErrUnknown},
  };
  // Sized for the largest count in the table, so even the 255-sector read has room for everything
  // it could deliver.
  std::vector<u8> big(255 * 512);
  for (const Case &c : cases)
    EXPECT_EQ(p->ReadSectors(128, c.first, c.count, big.data(), c.bps), c.error) << c.first << " " << c.count;
  EXPECT_EQ(p->ReadSectors(140, 0, 1, big.data(), 512), kErrFileNotFound);
}

// For a user bound by file modes, mode 0444 makes any open for writing fail, so success here shows
// that reading and OpenDevice(128, false) ask for read access only. The content is compared as
// well, to show that nothing was changed.
TEST_F(PlatformDiskFiles, ReadingNeverOpensForWriting) {
  chmod(first.c_str(), 0444);
  auto p = Make(Options({first}));
  std::vector<u8> buf(512);
  EXPECT_EQ(p->ReadSectors(128, 0, 1, buf.data(), 512), 0);
  EXPECT_EQ(p->OpenDevice(128, false), 0);
  EXPECT_EQ(tw::test::ReadFile(first), image);
  chmod(first.c_str(), 0644);
}

// A write is all or nothing with respect to the end of the disk, unlike a read. For sectors 99 and
// 100, sector 99 is whole, but sector 100 has just 100 bytes and does not count, so not even
// sector 99 is written. Comparing the complete file catches both stray bytes and a change of
// length.
TEST_F(PlatformDiskFiles, WritesInsideTheDiskOnly) {
  auto p = Make(Options({first}));
  std::vector<u8> sector(2 * 512, 0xAB);
  ASSERT_EQ(p->WriteSectors(128, 5, 2, sector.data(), 512), 0);
  std::vector<u8> expected = image;
  std::fill(expected.begin() + 5 * 512, expected.begin() + 7 * 512, 0xAB);
  EXPECT_EQ(tw::test::ReadFile(first), expected);

  // Past the end: nothing is written and the file does not grow.
  EXPECT_EQ(p->WriteSectors(128, 99, 2, sector.data(), 512), kErrUnknown);
  EXPECT_EQ(p->WriteSectors(128, 100, 1, sector.data(), 512), kErrUnknown);
  EXPECT_EQ(p->WriteSectors(128, 0, 1, sector.data(), 0), kErrNotReady);
  EXPECT_EQ(tw::test::ReadFile(first), expected);

  // Reads after the upgrade to writing see the new bytes through the same device.
  std::vector<u8> back(512);
  // Sector 6 is the second of the two written above. Reading it through the same platform object
  // shows that no stale data is served after the switch to write access.
  ASSERT_EQ(p->ReadSectors(128, 6, 1, back.data(), 512), 0);
  EXPECT_EQ(back[0], 0xAB);
}

// Needs a user whom file modes bind. access() tells whether the mode has any effect, and for root
// it reports write access in spite of 0444, so the test is skipped. The mode is put back before
// GTEST_SKIP because that macro returns at once.
TEST_F(PlatformDiskFiles, WriteToAReadOnlyFileIsDenied) {
  chmod(first.c_str(), 0444);
  if (access(first.c_str(), W_OK) == 0) {
    chmod(first.c_str(), 0644);
    GTEST_SKIP() << "running with rights that ignore file modes";
  }
  auto p = Make(Options({first}));
  std::vector<u8> sector(512, 1);
  EXPECT_EQ(p->WriteSectors(128, 0, 1, sector.data(), 512), kErrAccessDenied);
  chmod(first.c_str(), 0644);
}

// A length of 0 is accepted when the platform is created and shows up as 0 sectors. Transfers then
// fail with kErrNotReady, not with the kErrUnknown that a position past the end of a filled file
// gives. The write must not make the file grow into a disk.
TEST_F(PlatformDiskFiles, AnEmptyFileIsADiskWithoutMedium) {
  std::string empty = tmp.file("empty.img");
  tw::test::WriteFile(empty, {});
  auto p = Make(Options({empty}));
  sPlatformDeviceInfo info;
  ASSERT_EQ(p->GetDeviceInfo(128, info), 0);
  EXPECT_EQ(info.totalSectors, 0u);
  u8 sector[512] = {};
  EXPECT_EQ(p->ReadSectors(128, 0, 1, sector, 512), kErrNotReady);
  EXPECT_EQ(p->WriteSectors(128, 0, 1, sector, 512), kErrNotReady);
  EXPECT_TRUE(tw::test::ReadFile(empty).empty());
}

// The check has to follow a chain: disk file, loop device with that backing file, partition of the
// loop device, mount. Both images are attached, but only loop3 has a mounted partition, so
// first.img is refused and second.img stays writable. A check that looked at attachment alone
// would refuse both.
TEST_F(PlatformDiskFiles, RefusesToWriteAFileThatBacksAMountedLoopDevice) {
  tw::test::FakeSystemTree tree;
  tree.AddDisk("loop3", 7, 3, 200);
  // The path contains "/./" on purpose. It names the same file as first but differs as text, so a
  // plain string comparison would miss the match.
  tree.Write("sys/block/loop3/loop/backing_file", tmp.path().string() + "/./first.img\n");
  tree.AddPartition("loop3", "loop3p1", 1, 259, 7, 2048, 100);
  tree.AddDisk("loop4", 7, 4, 200);
  tree.Write("sys/block/loop4/loop/backing_file", second + "\n");
  // The mount is tied to the partition by its device number 259:7, the one given to loop3p1 above.
  tree.Write("proc/self/mountinfo", "50 28 259:7 / /mnt/image rw - vfat /dev/loop3p1 rw\n");
  sDiskFileOptions o = Options({first, second});
  sPlatformRoots roots;
  // Only sys and proc point into the fake tree. The dev root keeps its default, and the expected
  // reason accordingly names /dev/loop3p1.
  roots.sys = tree.Path("sys");
  roots.proc = tree.Path("proc");
  auto p = Make(o, roots);
  std::string reason;
  EXPECT_EQ(p->CheckWriteAllowed(128, reason), kErrAccessDenied);
  EXPECT_EQ(reason, first + " backs /dev/loop3p1 is mounted on /mnt/image");
  u8 sector[512] = {9};
  // Each way to gain write access must refuse by itself: a direct write, the start of a table
  // write, and an open for writing. A caller that never asks CheckWriteAllowed is stopped too.
  EXPECT_EQ(p->WriteSectors(128, 0, 1, sector, 512), kErrAccessDenied);
  EXPECT_EQ(p->BeginTableWrite(128), kErrAccessDenied);
  EXPECT_EQ(p->OpenDevice(128, true), kErrAccessDenied);
  EXPECT_EQ(tw::test::ReadFile(first), image);
  // Attached but unused: writing is allowed.
  EXPECT_EQ(p->CheckWriteAllowed(129, reason), 0) << reason;
}

// Requests that make no sense for a file either succeed without effect or fail with a plain code.
// Taking no letter (kNoLetter) succeeds, while a real letter gives kErrInvalidFunction. An unknown
// device gives kErrUnknown here, where GetDeviceInfo and the transfers answer kErrFileNotFound.
TEST_F(PlatformDiskFiles, RereadAndLettersAreQuietNoOps) {
  auto p = Make(Options({first}));
  EXPECT_EQ(p->RereadPartitionTable(128, {}), 0);
  EXPECT_EQ(p->RereadPartitionTable(130, {}), kErrUnknown);
  EXPECT_EQ(p->AssignLetter(128, 1048576, 2), kErrInvalidFunction);
  EXPECT_EQ(p->AssignLetter(128, 1048576, kNoLetter), 0);
  EXPECT_EQ(p->ReleaseLetter(3), kErrInvalidFunction);
  EXPECT_EQ(p->ReleaseLetter(kNoLetter), 0);
  std::string reason;
  EXPECT_EQ(p->CheckWriteAllowed(128, reason), 0);
  EXPECT_TRUE(reason.empty());
  EXPECT_FALSE(p->LockVolume(0));
  EXPECT_FALSE(p->DismountVolume(0));
}

// The lock is probed with the flock command, which shows what another process would meet. With -n
// it fails at once instead of waiting when the file is locked. The first probe proves that the
// file was free, so the later failure is due to BeginTableWrite.
TEST_F(PlatformDiskFiles, TableWriteHoldsAnExclusiveLock) {
  TW_REQUIRE_TOOLS("flock");
  auto p = Make(Options({first}));
  std::string probe = "flock -n " + Quote(first) + " true";
  EXPECT_EQ(tw::test::Run(probe).exitCode, 0);
  ASSERT_EQ(p->BeginTableWrite(128), 0);
  EXPECT_NE(tw::test::Run(probe).exitCode, 0) << "another process could lock the disk mid-write";
  // Upgrading the open to writing keeps the lock.
  std::vector<u8> sector(512, 0x11);
  // A flock lock belongs to the open file description. If the switch to write access closed the
  // old descriptor before the new one was locked, another process could slip in between, so the
  // probe is repeated after the write.
  ASSERT_EQ(p->WriteSectors(128, 0, 1, sector.data(), 512), 0);
  EXPECT_NE(tw::test::Run(probe).exitCode, 0);
  // The platform is still alive at this point, so it is EndTableWrite that frees the lock and not
  // the destructor.
  p->EndTableWrite(128);
  EXPECT_EQ(tw::test::Run(probe).exitCode, 0);
  EXPECT_EQ(p->BeginTableWrite(131), kErrFileNotFound);
}

// An empty file list is valid here and selects the backend without disk files, whereas
// CreateDiskFilePlatform refuses it. A refused configuration must leave the installed platform as
// it was.
TEST_F(PlatformDiskFiles, ConfigureChoosesTheBackend) {
  std::string error;
  ASSERT_TRUE(ConfigurePlatform(Options({first}), error)) << error;
  EXPECT_TRUE(CKPlatform::Get().UsesDiskFiles());
  EXPECT_EQ(CKPlatform::Get().ListDevices().size(), 1u);
  EXPECT_FALSE(ConfigurePlatform(Options({first}, 0), error));
  EXPECT_TRUE(CKPlatform::Get().UsesDiskFiles()) << "a refused configuration keeps the old one";
  ASSERT_TRUE(ConfigurePlatform(Options({}), error));
  EXPECT_FALSE(CKPlatform::Get().UsesDiskFiles());
  // The installed platform is shared by the whole process, so it is taken out again before other
  // tests run.
  CKPlatform::Install(nullptr);
}

// Checks the reader against a partition table made by an independent tool. The bytes read are
// fixed places in an MBR: the disk signature at 440 in little-endian order (78 56 34 12), the type
// of the first entry at 446 + 4, and the 55 AA mark at the end. 8 MiB are 16384 sectors of 512
// bytes.
TEST_F(PlatformDiskFiles, SectorDataFromAnSfdiskImage) {
  TW_REQUIRE_TOOLS("sfdisk");
  std::string disk = tmp.file("sfdisk.img");
  tw::test::MakeSparseFile(disk, 8 * 1024 * 1024);
  ASSERT_EQ(tw::test::Run("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=4096, type=c\\n' | sfdisk -q " +
                Quote(disk)).exitCode, 0);
  auto p = Make(Options({disk}));
  u8 mbr[512];
  ASSERT_EQ(p->ReadSectors(128, 0, 1, mbr, 512), 0);
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  EXPECT_EQ(mbr[440] | mbr[441] << 8 | mbr[442] << 16 | u32(mbr[443]) << 24, 0x12345678u);
  EXPECT_EQ(mbr[446 + 4], 0x0C);
  sPlatformDeviceInfo info;
  ASSERT_EQ(p->GetDeviceInfo(128, info), 0);
  EXPECT_EQ(info.totalSectors, 16384u);
}

// The guard must judge what a path leads to, not how it is spelled: the link has the name of an
// image but ends at /dev/null. The error is reset for each path so that a code left from the
// previous round cannot satisfy the check.
TEST(PlatformWriteGuard, NoDeviceNodeIsOpenedForWritingUnderTest) {
  setenv("TARNWELL_TEST", "1", 0);
  TempDir tmp;
  std::string link = tmp.file("looks-like-a-file.img");
  std::filesystem::create_symlink("/dev/null", link);
  for (const std::string &path : {std::string("/dev/null"), link, std::string("/dev/zero")}) {
    EXPECT_TRUE(IsDeviceNode(path)) << path;
    u16 error = 0;
    EXPECT_EQ(OpenForWriting(path, error), -1) << path;
    EXPECT_EQ(error, kErrAccessDenied);
  }
  std::string plain = tmp.file("plain.img");
  tw::test::MakeSparseFile(plain, 4096);
  EXPECT_FALSE(IsDeviceNode(plain));
  u16 error = 0;
  int fd = OpenForWriting(plain, error);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // Opening for writing must not create the file, hence an error for an absent path.
  EXPECT_EQ(OpenForWriting(tmp.file("absent"), error), -1);
  EXPECT_EQ(error, kErrFileNotFound);
}

// The lock is tested from both sides. First this process holds it and the flock command is
// refused, then a shell holds it and AcquireInstanceLock is refused. Acquiring twice is allowed
// but not counted: one release frees the lock.
TEST(PlatformInstanceLock, OneInstanceAtATime) {
  TW_REQUIRE_TOOLS("flock");
  TempDir tmp;
  ASSERT_TRUE(AcquireInstanceLock(tmp.path().string()));
  EXPECT_TRUE(AcquireInstanceLock(tmp.path().string()));  // already ours
  std::string lockFile = tmp.file("tarnwell.lock");
  EXPECT_NE(tw::test::Run("flock -n " + Quote(lockFile) + " true").exitCode, 0);
  ReleaseInstanceLock();
  EXPECT_EQ(tw::test::Run("flock -n " + Quote(lockFile) + " true").exitCode, 0);

  // Held by another process: refused. The holder waits for a file we create.
  std::string ready = tmp.file("ready"), done = tmp.file("done");
  std::string holder = "flock -n " + Quote(lockFile) + " sh -c 'touch " + Quote(ready) + "; while [ ! -e " + Quote(done) +
                       " ]; do sleep 0.05; done' >/dev/null 2>&1 &";
  // The trailing & lets system() return at once while the shell keeps the lock in the background.
  // The shell creates "ready" only after flock has the lock, so waiting for that file removes the
  // race between the two processes.
  ASSERT_EQ(std::system(holder.c_str()), 0);
  for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) usleep(50000);
  ASSERT_TRUE(std::filesystem::exists(ready));
  EXPECT_FALSE(AcquireInstanceLock(tmp.path().string()));
  tw::test::WriteFile(done, {});
  bool freed = false;
  // The holder looks for "done" every 0.05 seconds, so the lock is freed a little later than the
  // file appears. Up to 200 tries of 50 ms allow about 10 seconds on a slow machine.
  for (int i = 0; i < 200 && !freed; ++i) {
    freed = AcquireInstanceLock(tmp.path().string());
    if (!freed) usleep(50000);
  }
  EXPECT_TRUE(freed);
  ReleaseInstanceLock();
}

}  // namespace

namespace {

// Covers the layer above the backend. DescribePlatformDevice is handed the platform, but
// CKPlatformSectorSource gets just a device number and depends on the installed one, so
// ConfigurePlatform has to come first. The first argument of Transfer selects writing.
TEST(PlatformDeviceSource, DescribesAndTransfersThroughTheInstalledPlatform) {
  setenv("TARNWELL_TEST", "1", 0);
  TempDir tmp;
  std::string disk = tmp.file("disk.img"), empty = tmp.file("empty.img");
  tw::test::WriteFile(disk, Pattern(32 * 512));
  tw::test::WriteFile(empty, {});
  std::string error;
  ASSERT_TRUE(ConfigurePlatform(Options({disk, empty}, 16, 32), error)) << error;
  std::vector<sPlatformDevice> list = CKPlatform::Get().ListDevices();
  ASSERT_EQ(list.size(), 2u);

  sDeviceInformation info;
  ASSERT_EQ(DescribePlatformDevice(CKPlatform::Get(), list[0], info), 0);
  EXPECT_EQ(info.number, 128);
  EXPECT_EQ(info.type, dtHardDisk);
  EXPECT_EQ(info.heads, 16u);
  EXPECT_EQ(info.sectorsPerTrack, 32u);
  EXPECT_EQ(info.totalSectors, 32u);
  EXPECT_EQ(info.systemName.ToUtf8(), disk);

  CKPlatformSectorSource source(128);
  std::vector<u8> buf(2 * 512);
  ASSERT_EQ(source.Transfer(false, 3, 2, buf.data(), 512), 0);
  EXPECT_EQ(std::memcmp(buf.data(), Pattern(32 * 512).data() + 3 * 512, buf.size()), 0);
  std::fill(buf.begin(), buf.end(), 0x5A);
  // Sector 31 is the last of the 32, so this also shows that the final sector can be written.
  ASSERT_EQ(source.Transfer(true, 31, 1, buf.data(), 512), 0);
  EXPECT_EQ(tw::test::ReadFile(disk)[31 * 512], 0x5A);

  // An empty file is a disk without medium.
  ASSERT_EQ(DescribePlatformDevice(CKPlatform::Get(), list[1], info), 0);
  EXPECT_EQ(info.totalSectors, 0u);
  CKPlatformSectorSource none(129);
  EXPECT_EQ(none.Transfer(false, 0, 1, buf.data(), 512), kErrNotReady);
  EXPECT_EQ(none.Transfer(true, 0, 1, buf.data(), 512), kErrNotReady);
  CKPlatform::Install(nullptr);
}

}  // namespace
