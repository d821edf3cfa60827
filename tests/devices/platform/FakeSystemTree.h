// A fake /sys, /dev and /proc under a temporary folder: sysfs attributes as small files,
// device nodes as regular files, so the block-device backend runs without any disk.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/devices/platform/LinuxPlatform.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

class FakeSystemTree {
public:
  FakeSystemTree() {
    for (const char *d : {"sys/block", "sys/dev/block", "dev", "proc/self"})
      std::filesystem::create_directories(tmp_.path() / d);
    Write("proc/self/mountinfo", "");
    Write("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    Write("os-release", "PRETTY_NAME=\"Fake Linux 1\"\n");
  }

  sPlatformRoots Roots() const {
    sPlatformRoots r;
    r.sys = Path("sys");
    r.proc = Path("proc");
    r.dev = Path("dev");
    r.osRelease = Path("os-release");
    return r;
  }

  std::string Path(const std::string &relative) const { return (tmp_.path() / relative).string(); }

  void Write(const std::string &relative, const std::string &text) const {
    std::filesystem::path p = tmp_.path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // A whole disk: /sys/block/NAME with dev, size (512-byte units) and the usual queue
  // attributes, and /sys/dev/block/M:m pointing at it.
  void AddDisk(const std::string &name, u32 major, u32 minor, u64 sectors512, u32 logical = 512,
               bool rotational = true) const {
    std::string b = "sys/block/" + name + "/";
    Write(b + "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    Write(b + "size", std::to_string(sectors512) + "\n");
    Write(b + "queue/logical_block_size", std::to_string(logical) + "\n");
    Write(b + "queue/rotational", rotational ? "1\n" : "0\n");
    Write(b + "removable", "0\n");
    std::filesystem::create_directories(tmp_.path() / (b + "holders"));
    Link(major, minor, "../../block/" + name);
  }

  void AddPartition(const std::string &disk, const std::string &name, u32 number, u32 major, u32 minor, u64 start512,
                    u64 sectors512) const {
    std::string b = "sys/block/" + disk + "/" + name + "/";
    Write(b + "partition", std::to_string(number) + "\n");
    Write(b + "start", std::to_string(start512) + "\n");
    Write(b + "size", std::to_string(sectors512) + "\n");
    Write(b + "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    std::filesystem::create_directories(tmp_.path() / (b + "holders"));
    Link(major, minor, "../../block/" + disk + "/" + name);
  }

  // The device node as a regular file of the given size.
  void AddNode(const std::string &name, u64 bytes) const { MakeSparseFile(Path("dev/" + name), bytes); }

private:
  void Link(u32 major, u32 minor, const std::string &target) const {
    std::filesystem::path link = tmp_.path() / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor));
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_directory_symlink(target, link);
  }

  TempDir tmp_;
};

}  // namespace tw::test
