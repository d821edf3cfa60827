#include <gtest/gtest.h>

#include "kernel/core/KernelFiles.h"

namespace {

// A drive list of one kernel drive, "2:", mounted by the system at /mnt/vol.
class OneMountedDrive : public KernelFileSystem {
public:
  bool FindDrive(const CKString &path, std::string &mountPoint) override {
    if (!path.StartsWithNoCase(u"2:")) return false;
    // The mount point ends in a slash, yet "2:\dir\file.txt" must come out with a single slash
    // after "vol".
    mountPoint = "/mnt/vol/";
    return true;
  }
  // The file operations all refuse or report nothing found, so the expected results cannot depend
  // on the files being there.
  u16 Open(const CKString &, bool, KernelStream *&) override { return kErrFileNotFound; }
  u16 Create(const CKString &, u32, const sDateTime &, const sDateTime &, const sDateTime &, KernelStream *&) override {
    return kErrAccessDenied;
  }
  u16 Delete(const CKString &) override { return kErrAccessDenied; }
  int Exists(const CKString &, bool) override { return 0; }
  u16 CreateFolder(const CKString &, u32, const sDateTime &, const sDateTime &, const sDateTime &) override {
    return kErrAccessDenied;
  }
};

TEST(ResolvePath, KindsOfPaths) {
  OneMountedDrive drives;
  // The registration outlives this function while the drive list is a local object, so the old
  // pointer has to be restored before returning. The loop uses EXPECT for that reason too: an
  // ASSERT would return early and leave a pointer to a destroyed object.
  KernelFileSystem *previous = RegisteredKernelFileSystem();
  RegisterKernelFileSystem(&drives);
  // A ".." that is a whole path component is refused on a mounted drive, so a path cannot climb
  // out of the mount point, while "a..b" is an ordinary name. A drive that is not mounted needs
  // something after its colon to count as a kernel path.
  struct Case {
    const char16_t *path;
    PathKind kind;
    const char *osPath;
  } cases[] = {
      {u"/tmp/x.bkp", PathKind::OperatingSystem, "/tmp/x.bkp"},
      {u"relative/name.scn", PathKind::OperatingSystem, "relative/name.scn"},
      {u"2:\\dir\\file.txt", PathKind::OperatingSystem, "/mnt/vol/dir/file.txt"},
      {u"2:/dir/file.txt", PathKind::OperatingSystem, "/mnt/vol/dir/file.txt"},
      {u"2:\\", PathKind::OperatingSystem, "/mnt/vol/"},
      {u"2:\\..\\..\\etc\\passwd", PathKind::Unresolvable, ""},
      {u"2:/a/../b", PathKind::Unresolvable, ""},
      {u"2:\\a..b\\c", PathKind::OperatingSystem, "/mnt/vol/a..b/c"},
      {u"3:\\folder\\file", PathKind::Kernel, ""},
      {u"3:", PathKind::Unresolvable, ""},
      {u"", PathKind::Unresolvable, ""},
  };
  for (const Case &c : cases) {
    // A fresh string for each case keeps an earlier result from showing up where an empty path is
    // expected.
    std::string os;
    EXPECT_EQ(ResolvePath(CKString(c.path), os), c.kind) << CKString(c.path).ToUtf8();
    EXPECT_EQ(os, c.osPath) << CKString(c.path).ToUtf8();
  }
  RegisterKernelFileSystem(previous);
}

}  // namespace
