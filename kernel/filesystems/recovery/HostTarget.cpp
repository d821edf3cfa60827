/*
 * Puts copied data onto the host's file system through Linux calls relative to an open folder
 * descriptor. OpenRoot opens the first folder, OpenChild goes down from it one name at a time, and
 * CreateFile hands out a file under a random temporary name. The caller fills that file, then
 * Commit sets times and mode and renames it; a file dropped before that deletes its temporary. A
 * file borrows its folder's descriptor, so the folder must outlive it.
 */
#include "kernel/filesystems/recovery/HostTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include "kernel/core/KernelFiles.h"
#include "kernel/filesystems/recovery/SafeName.h"

namespace {

u16 LastError() { return Win32FromErrno(errno); }

timespec HostTime(const sDateTime &t, bool utc) {
  timespec ts{};
  if (t.IsClear()) {
    // An unset time is left as the host has it, because futimens skips a field marked UTIME_OMIT.
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  ts.tv_sec = time_t(HostSeconds(t, utc));
  return ts;
}

std::string TemporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char text[40];
  std::snprintf(text, sizeof text, ".tarnwell-%016llx.part", (unsigned long long)random());
  return text;
}

}  // namespace

i64 HostSeconds(const sDateTime &t, bool utc) { return utc ? t.ToSeconds() : t.LocalToSeconds(); }

// ---------------------------------------------------------------- folders

CKHostFolder::~CKHostFolder() {
  if (fd_ >= 0) ::close(fd_);
}

CKHostFolder::CKHostFolder(CKHostFolder &&other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Only one object may own the descriptor, or the second destructor would close it again.
  other.fd_ = -1;
}

CKHostFolder &CKHostFolder::operator=(CKHostFolder &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

u16 CKHostFolder::OpenRoot(const std::string &path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new folder is opened before the old one is let go, so a failed call leaves this object as
  // it was.
  if (fd < 0) return LastError();
  *this = CKHostFolder();
  fd_ = fd;
  path_ = path;
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  return 0;
}

u16 CKHostFolder::OpenChild(const std::string &name, bool create, std::unique_ptr<CKTargetFolder> &out,
                            bool &created) const {
  created = false;
  if (fd_ < 0) return kErrInvalidHandle;
  if (create) {
    // A name already present is not an error here: an existing folder is opened and reused, with
    // created left false.
    if (::mkdirat(fd_, name.c_str(), 0777) == 0) created = true;
    else if (errno != EEXIST) return LastError();
  }
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A symbolic link or a plain file under this name is reported as a name conflict, not followed.
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? kErrFileExists : LastError();
  auto child = std::make_unique<CKHostFolder>();
  child->fd_ = fd;
  child->path_ = PathOf(name);
  out = std::move(child);
  return 0;
}

bool CKHostFolder::Exists(const std::string &name) const {
  struct stat st {};
  // Only a definite ENOENT counts as free; a name that cannot be checked is treated as taken.
  return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

size_t CKHostFolder::NameMax() const {
  const long n = fd_ >= 0 ? ::fpathconf(fd_, _PC_NAME_MAX) : -1;
  return n > 0 && size_t(n) < kMaxHostName ? size_t(n) : kMaxHostName;
}

void CKHostFolder::SetTimes(const sDateTime &accessed, const sDateTime &modified, bool utc) const {
  if (fd_ < 0) return;
  const timespec times[2] = {HostTime(accessed, utc), HostTime(modified, utc)};
  ::futimens(fd_, times);
}

u16 CKHostFolder::CreateFile(const std::string &, u64 size, const sTargetStamp &,
                             std::unique_ptr<CKTargetFile> &out) const {
  auto file = std::make_unique<CKHostFile>();
  if (const u16 rc = file->Create(*this, size)) return rc;
  out = std::move(file);
  return 0;
}

// ---------------------------------------------------------------- files

CKHostFile::~CKHostFile() { Discard(); }

u16 CKHostFile::Create(const CKHostFolder &folder, u64 size) {
  Discard();
  if (!folder.IsOpen()) return kErrInvalidHandle;
  // O_EXCL refuses a temporary name already in use, so another random one is drawn, up to 16
  // times.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = TemporaryName();
    const int fd =
        ::openat(folder.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return LastError();
    }
    fd_ = fd;
    folderFd_ = folder.Fd();
    tempName_ = std::move(name);
    timesApplied_ = false;
    // Only a full disk stops the copy here; a file system that cannot reserve room still takes the
    // writes. The reservation also extends the file, which is why Truncate must later cut it to
    // the real data.
    if (size && ::fallocate(fd_, 0, 0, off_t(size)) != 0 && errno == ENOSPC) {
      Discard();
      return kErrDiskFull;
    }
    return 0;
  }
  return kErrFileExists;
}

u16 CKHostFile::WriteAt(u64 offset, const void *data, u32 count) {
  if (fd_ < 0) return kErrInvalidHandle;
  auto *p = static_cast<const u8 *>(data);
  u32 done = 0;
  while (done < count) {
    // One call may write less than asked: if 40960 of 65536 bytes go out, the next starts 40960
    // further on with 24576 left.
    const ssize_t put = ::pwrite(fd_, p + done, count - done, off_t(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (put == 0) return kErrDiskFull;
    done += u32(put);
  }
  return 0;
}

u16 CKHostFile::SetUserAttribute(const std::string &name, const void *data, size_t count) {
  if (fd_ < 0) return kErrInvalidHandle;
  // The prefix adds 5 bytes, so the 250 that CopyWithStreams allows become 255, the longest
  // attribute name Linux takes.
  if (::fsetxattr(fd_, ("user." + name).c_str(), data, count, 0) == 0) return 0;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) return 50;
  return LastError();
}

u16 CKHostFile::Truncate(u64 size) {
  if (fd_ < 0) return kErrInvalidHandle;
  return ::ftruncate(fd_, off_t(size)) == 0 ? 0 : LastError();
}

u16 CKHostFile::Commit(const std::string &finalName, const sTargetStamp &stamp) {
  if (fd_ < 0) return kErrInvalidHandle;
  // Runs after the last write, which would change the modified time again, and once only, so a
  // repeated Commit goes straight to the rename.
  if (!timesApplied_) {
    const timespec times[2] = {HostTime(stamp.accessed, stamp.utc), HostTime(stamp.modified, stamp.utc)};
    ::futimens(fd_, times);
    if (stamp.ReadOnly()) {
      struct stat st {};
      if (::fstat(fd_, &st) == 0) ::fchmod(fd_, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
    timesApplied_ = true;
  }
  if (::renameat2(folderFd_, tempName_.c_str(), folderFd_, finalName.c_str(), RENAME_NOREPLACE) != 0) {
    // The descriptor and temporary name are kept, so the caller can call Commit again with another
    // name.
    if (errno == EEXIST) return kErrFileExists;
    if (errno != EINVAL && errno != ENOSYS) return LastError();
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::linkat(folderFd_, tempName_.c_str(), folderFd_, finalName.c_str(), 0) != 0) {
      if (errno == EEXIST) return kErrFileExists;
      return LastError();
    }
    ::unlinkat(folderFd_, tempName_.c_str(), 0);
  }
  if (::close(fd_) != 0 && errno != EINTR) {
    fd_ = -1;
    tempName_.clear();
    return LastError();
  }
  fd_ = -1;
  tempName_.clear();
  return 0;
}

void CKHostFile::Discard() {
  // After a successful Commit fd_ is -1, so the destructor leaves the finished file in place.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (!tempName_.empty()) ::unlinkat(folderFd_, tempName_.c_str(), 0);
  tempName_.clear();
}
