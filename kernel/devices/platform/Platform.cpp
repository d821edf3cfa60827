// The process-wide platform object and the choice of backend for a run.
#include "kernel/devices/platform/LinuxPlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

namespace {

std::unique_ptr<CKPlatform> &Slot() {
  static std::unique_ptr<CKPlatform> platform;
  return platform;
}

std::mutex &SlotMutex() {
  static std::mutex m;
  return m;
}

bool ParseUnsigned(const std::string &s, u32 &v) {
  if (s.empty() || s.size() > 9) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

int &InstanceLockFd() {
  static int fd = -1;
  return fd;
}

}  // namespace

CKPlatform &CKPlatform::Get() {
  std::lock_guard<std::mutex> lock(SlotMutex());
  std::unique_ptr<CKPlatform> &p = Slot();
  if (!p) p = CreateBlockDevicePlatform();
  return *p;
}

void CKPlatform::Install(std::unique_ptr<CKPlatform> platform) {
  std::lock_guard<std::mutex> lock(SlotMutex());
  Slot() = std::move(platform);  // the old object closes its handles as it goes
}

bool ParseGeometry(const std::string &text, u32 &heads, u32 &sectorsPerTrack) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  u32 h = 0, s = 0;
  if (!ParseUnsigned(text.substr(0, slash), h) || !ParseUnsigned(text.substr(slash + 1), s)) return false;
  if (h < 1 || h > 255 || s < 1 || s > 63) return false;
  heads = h;
  sectorsPerTrack = s;
  return true;
}

bool ConfigurePlatform(const sDiskFileOptions &options, std::string &error) {
  error.clear();
  if (options.files.empty() && !options.diskFilesOnly) {
    CKPlatform::Install(CreateBlockDevicePlatform());
    return true;
  }
  std::unique_ptr<CKPlatform> files = CreateDiskFilePlatform(options, error);
  if (!files) return false;
  CKPlatform::Install(std::move(files));
  return true;
}

bool AcquireInstanceLock(const std::string &runtimeFolder) {
  int &fd = InstanceLockFd();
  if (fd >= 0) return true;
  std::string folder = runtimeFolder;
  if (folder.empty()) {
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    folder = xdg && *xdg ? xdg : "/tmp";
  }
  std::string path = folder + "/tarnwell.lock";
  // O_NOFOLLOW: in a shared folder such as /tmp a planted link must not redirect us.
  int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (f < 0) return false;
  if (flock(f, LOCK_EX | LOCK_NB) != 0) {
    close(f);
    return false;
  }
  fd = f;
  return true;
}

void ReleaseInstanceLock() {
  int &fd = InstanceLockFd();
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
  fd = -1;
}
