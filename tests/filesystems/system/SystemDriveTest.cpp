// Drives read through the system: a folder listed with opendir/statx (dot-files shown,
// symbolic links shown and never followed, special files never blocking a read), and an
// ext4 volume loop-mounted from a disk file, listed and read through tarnwell.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "kernel/filesystems/system/CKDriveXXX.h"
#include "kernel/filesystems/system/CKHandleXXX.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// The temporary stream is flushed and closed at the end of the statement, so the next reader or
// tool finds the text in the file.
void Put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

CKEntry *Child(CKEntry *folder, const std::string &name) {
  return folder->FindChild(CKString::FromUtf8(name), true);
}

TEST(SystemDrive, ListsWhatTheSystemShowsAndFollowsNoLink) {
  // The link targets lie in a second folder, so anything from there in the listing can only have
  // come through a link.
  TempDir dir, outside;
  const std::string root = dir.path().string();
  Put(root + "/.profile", "dot\n");
  Put(root + "/plain.txt", "plain bytes\n");
  // The byte E9 followed by a dot is not valid UTF-8. The name must still come through the listing
  // in a form that leads back to the same file when it is opened below.
  Put(root + "/caf\xe9.txt", "latin-1 name\n");
  std::filesystem::create_directory(root + "/sub");
  Put(root + "/sub/inner.txt", "inner\n");
  Put(outside.file("secret.txt"), "outside\n");
  ASSERT_EQ(symlink(outside.path().c_str(), (root + "/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink(outside.file("secret.txt").c_str(), (root + "/link-to-file").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);

  CKDriveXXX drive(nullptr, root, "", "tmpfs");
  CKEntry *top = drive.EntryAt(0);
  ASSERT_NE(top, nullptr);
  u64 count = 0;
  ASSERT_TRUE(top->Enumerate(nullptr, true, &count, nullptr, nullptr, nullptr, nullptr, nullptr));
  // A followed link-to-folder would add secret.txt and make the count 9.
  EXPECT_EQ(count, 8u) << "7 names in the folder and one in sub; '.' and '..' are not listed";

  CKEntry *dot = Child(top, ".profile");
  ASSERT_NE(dot, nullptr);
  EXPECT_TRUE(dot->flags_ & kEntryHidden);
  for (const char *name : {"link-to-folder", "link-to-file"}) {
    CKEntry *link = Child(top, name);
    ASSERT_NE(link, nullptr) << name;
    EXPECT_FALSE(link->IsFolder()) << name;
    EXPECT_TRUE(link->flags_ & kEntryReparsePoint) << name;
    // The target of link-to-file holds 8 bytes, so a size taken through the link would show here.
    EXPECT_EQ(link->size_, 0u) << name;
  }
  EXPECT_NE(Child(top, "pipe"), nullptr);

  struct ReadCase {
    std::string name;
    std::string want;
  } reads[] = {{"plain.txt", "plain bytes\n"}, {"caf\xe9.txt", "latin-1 name\n"}, {"sub/inner.txt", "inner\n"}};
  for (const ReadCase &c : reads) {
    CKEntry *e = top;
    std::istringstream parts(c.name);
    // Walks one folder level per part: "sub/inner.txt" looks up sub, then inner.txt in it. A
    // missing part leaves e null, which ends the loop and is reported by the assertion after it.
    for (std::string part; e && std::getline(parts, part, '/');) e = Child(e, part);
    ASSERT_NE(e, nullptr) << c.name;
    std::string got(size_t(e->size_), '\0');
    std::unique_ptr<CKHandle> h(e->Open(0));
    ASSERT_EQ(h->Read(0, u32(got.size()), got.data()), 0) << c.name;
    EXPECT_EQ(got, c.want);
    // From position 1 the same length no longer fits in the file, and the read must report the end
    // instead of succeeding with less.
    EXPECT_EQ(h->Read(1, u32(got.size()), got.data()), kErrHandleEof);
  }

  // Whatever a listing claimed, a read opens neither a link nor a pipe (which would
  // wait for a writer for ever).
  for (const char *name : {"link-to-file", "pipe"}) {
    // The handle is built straight from the path, without an entry, so the refusal has to come
    // from the handle itself. If it were lost for the pipe, the test would hang rather than fail.
    CKHandleXXX h(8, root + "/" + name);
    char buffer[8];
    EXPECT_NE(h.Read(0, 8, buffer), 0) << name;
  }
}

// An ext4 volume in partition 1 of a disk file, loop-mounted; undone on destruction.
struct LoopMount {
  // loop stays empty until losetup has given a device, and why stays empty unless a step failed;
  // the destructor and the skip message rely on this.
  std::string disk, mountPoint, loop, why;
  TempDir dir;
  LoopMount() {
    disk = dir.file("disk.img");
    mountPoint = dir.file("m");
    std::filesystem::create_directory(mountPoint);
    // The same place is given in three units that must agree: start 2048 times 512 is byte
    // 1048576, and 30720 sectors times 512 are 15728640 bytes, or 15M. With the 1 MiB before it,
    // the partition fits in the 20M file.
    const std::string make = "truncate -s 20M " + Quote(disk) + " && printf 'label: dos\\nstart=2048, size=30720, type=83\\n' | sfdisk -q " +
                             Quote(disk) + " && mkfs.ext4 -q -F -L TwExt -E offset=1048576 " + Quote(disk) + " 15M";
    if (tw::test::Run(make).exitCode != 0) {
      why = "mkfs.ext4 or sfdisk failed";
      return;
    }
    const CommandResult l = tw::test::Run("losetup -f --show -o 1048576 --sizelimit 15728640 " + Quote(disk));
    if (l.exitCode != 0) {
      why = "no loop device can be set up here (" + l.err + ")";
      return;
    }
    // losetup --show prints the device name with a newline, which would otherwise end up inside
    // the quoted argument of mount.
    loop = l.out.substr(0, l.out.find('\n'));
    const CommandResult m = tw::test::Run("mount -t ext4 " + Quote(loop) + " " + Quote(mountPoint));
    if (m.exitCode != 0) {
      why = "the loop device cannot be mounted here (" + m.err + ")";
      return;
    }
    mounted = true;
  }
  // Undoes the steps in reverse, because the loop device is in use while the volume is mounted.
  // The two conditions are separate since losetup may have worked where mount failed. This body
  // runs before the members are destroyed, so the volume is unmounted before dir goes.
  ~LoopMount() {
    if (mounted) tw::test::Run("umount " + Quote(mountPoint));
    if (!loop.empty()) tw::test::Run("losetup -d " + Quote(loop));
  }
  bool mounted = false;
};

TEST(SystemDrive, LoopMountedExt4IsListedThroughTheSystem) {
  TW_REQUIRE_TOOLS("mkfs.ext4", "sfdisk", "losetup", "mount", "umount");
  if (!std::filesystem::exists(TarnwellProgram())) GTEST_SKIP() << "tarnwell is not built";
  LoopMount m;
  if (!m.mounted) GTEST_SKIP() << m.why;
  Put(m.mountPoint + "/.hidden", "dot\n");
  Put(m.mountPoint + "/data.txt", "through the system\n");
  ASSERT_EQ(symlink("/etc", (m.mountPoint + "/etc-link").c_str()), 0);
  // Pushes the cached writes down to the disk file before another process is pointed at it.
  sync();

  const std::string base = Quote(TarnwellProgram()) + " --json --disk " + Quote(m.disk) + " ";
  const CommandResult devices = tw::test::Run(base + "devices");
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  const nlohmann::json parts = nlohmann::json::parse(devices.out)["devices"][0]["partitions"];
  // The partition is recognised by its start sector, while ls and cat take its index. If no
  // partition starts at 2048, the -1 remains and the assertion below stops the test.
  int index = -1;
  for (const auto &p : parts)
    if (p["start"] == 2048) {
      index = p["index"];
      EXPECT_EQ(p["label"], "TwExt");
    }
  ASSERT_GE(index, 0);

  const CommandResult ls = tw::test::Run(base + "ls 128 " + std::to_string(index));
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  std::set<std::string> names;
  const nlohmann::json listing = nlohmann::json::parse(ls.out);
  for (const auto &e : listing["entries"]) names.insert(e["name"].get<std::string>());
  // mkfs.ext4 itself creates lost+found; the other three names were put in above. The link to /etc
  // counts as one name of its own.
  EXPECT_EQ(names, (std::set<std::string>{".hidden", "data.txt", "etc-link", "lost+found"}));

  // Leaves out --json, so that standard output can be compared with the text of the file.
  const CommandResult cat = tw::test::Run(Quote(TarnwellProgram()) + " --disk " + Quote(m.disk) + " cat 128 " +
                                          std::to_string(index) + " data.txt");
  ASSERT_EQ(cat.exitCode, 0) << cat.err;
  EXPECT_EQ(cat.out, "through the system\n");
}

}  // namespace
