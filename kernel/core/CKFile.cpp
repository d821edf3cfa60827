/*
 * Gives one file object two possible back ends: a host descriptor in fd_ or a KernelStream in
 * stream_ from the registered kernel file system. ResolvePath picks the back end when a path comes
 * in; from then on the byte operations look at stream_ first, then at fd_, and answer
 * kErrInvalidHandle when neither is set. What Close does beyond closing was decided at creation:
 * replacingTarget_ makes it sync and rename, deferred_ makes it set times and attributes. Reset
 * then leaves the object ready for another Open.
 */
#include "kernel/core/CKFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Must run directly after the failed call, since the next library call may overwrite errno.
u16 LastError() { return Win32FromErrno(errno); }

// sDateTime holds local time; the file system wants seconds since 1970 UTC.
timespec ToTimespec(const sDateTime &t) {
  timespec ts{};
  ts.tv_sec = time_t(t.LocalToSeconds());
  return ts;
}

// Works by path and ignores failures, so a host that refuses a time or a mode does not turn a
// finished write into an error. utimensat expects the access time first and the modification time
// second.
void ApplyTimesAndAttributes(const std::string &path, u32 attributes, const sDateTime &accessed, const sDateTime &written) {
  timespec times[2] = {ToTimespec(accessed), ToTimespec(written)};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  // Of the attributes only read-only has a meaning here; hidden and folder are never applied.
  if (attributes & kAttrReadOnly) {
    // chmod replaces the whole mode, so the present one is read first and only the write bits are
    // cleared: 0644 becomes 0444.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) chmod(path.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  }
}

// Adds the zone offset valid at that moment, daylight saving included, so the result shows local
// clock time. With an offset of 3600, second 0 becomes 01:00.
sDateTime LocalTime(i64 seconds) {
  sDateTime t;
  std::tm local{};
  time_t mt = time_t(seconds);
  localtime_r(&mt, &local);
  t.FromSeconds(i64(mt) + local.tm_gmtoff);
  return t;
}

}  // namespace

// The first call after a host open converts the stored seconds and keeps the result. It writes
// mutable members although it is const, so threads sharing one object need their own locking.
const sDateTime &CKFile::Time() const {
  if (timePending_) {
    time_ = LocalTime(pendingTime_);
    timePending_ = false;
  }
  return time_;
}

// A replacement that was not closed explicitly counts as abandoned: the temporary file goes and
// the old file stays. Call Close to commit it and to see its error, because a destructor can
// report none.
CKFile::~CKFile() {
  if (!replacingTarget_.empty()) Discard();
  else Close();
}

// Only forgets the state; callers must have closed fd_ and deleted stream_ before. The time
// members are left alone, so Time still answers after Close.
void CKFile::Reset() {
  fd_ = -1;
  stream_ = nullptr;
  osPath_.clear();
  replacingTarget_.clear();
  deferred_ = false;
  attributes_ = 0;
}

// A file still open is closed first and the result of that Close is dropped; a pending replacement
// is thereby committed. After a failure the object is not open.
u16 CKFile::Open(const CKString &path, bool readOnly) {
  if (IsOpen()) Close();
  std::string os;
  switch (ResolvePath(path, os)) {
    case PathKind::Unresolvable: return kErrPathNotFound;
    case PathKind::OperatingSystem: {
      int fd = ::open(os.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      if (fd < 0) return LastError();
      struct stat st {};
      // A read-only open of a directory succeeds on the host, so directories are turned away here.
      if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kErrAccessDenied;
      }
      Adopt(fd, os, i64(st.st_mtime));
      return 0;
    }
    case PathKind::Kernel: {
      KernelFileSystem *fs = RegisteredKernelFileSystem();
      if (!fs) return kErrInvalidDrive;
      KernelStream *s = nullptr;
      u16 r = fs->Open(path, readOnly, s);
      if (r) return r;
      // A stream must come with the success code before it is stored; Close deletes it later.
      if (!s) return kErrFileNotFound;
      stream_ = s;
      time_ = s->Time();
      timePending_ = false;
      return 0;
    }
  }
  return kErrPathNotFound;
}

// The object owns fd from here on and Close releases it.
void CKFile::Adopt(int fd, const std::string &osPath, i64 modified) {
  fd_ = fd;
  osPath_ = osPath;
  timePending_ = true;
  pendingTime_ = modified;
}

// The type is checked on the opened descriptor, not on the path, so the file examined is the one
// that will be read. Both outputs are set before the open and therefore hold defined values on
// failure.
u16 CKFile::OpenRegular(const std::string &osPath, u64 &size, bool *pointedAtLink) {
  if (IsOpen()) Close();
  size = 0;
  if (pointedAtLink) *pointedAtLink = false;
  int fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // With O_NOFOLLOW a symbolic link in the last place makes open fail with ELOOP.
    if (errno == ELOOP && pointedAtLink) *pointedAtLink = true;
    return LastError();
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrAccessDenied;
  }
  Adopt(fd, osPath, i64(st.st_mtime));
  size = u64(st.st_size);
  return 0;
}

// On the host an existing file is emptied at once, unlike with CreateReplacing. The created time
// goes only to a kernel drive.
u16 CKFile::Create(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                   const sDateTime &written) {
  if (IsOpen()) Close();
  std::string os;
  switch (ResolvePath(path, os)) {
    case PathKind::Unresolvable: return kErrPathNotFound;
    case PathKind::OperatingSystem: {
      int fd = ::open(os.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return LastError();
      fd_ = fd;
      osPath_ = os;
      // Times and attributes wait for Close, because each later write would set the modification
      // time to the present again.
      deferred_ = true;
      attributes_ = attributes;
      accessed_ = accessed;
      written_ = written;
      time_ = written;
      timePending_ = false;
      return 0;
    }
    case PathKind::Kernel: {
      KernelFileSystem *fs = RegisteredKernelFileSystem();
      if (!fs) return kErrInvalidDrive;
      KernelStream *s = nullptr;
      u16 r = fs->Create(path, attributes & ~kAttrFolder, created, accessed, written, s);
      if (r) return r;
      if (!s) return kErrAccessDenied;
      stream_ = s;
      time_ = written;
      timePending_ = false;
      return 0;
    }
  }
  return kErrPathNotFound;
}

u16 CKFile::CreateNow(const CKString &path) {
  sDateTime now = sDateTime::Now();
  return Create(path, 0, now, now, now);
}

// Paths that are not on the host go to CreateNow, which writes in place or returns the path error.
// The temporary name only extends the target's name, so both lie in one folder and rename can swap
// them in a single step.
u16 CKFile::CreateReplacing(const CKString &path) {
  if (IsOpen()) Close();
  std::string os;
  if (ResolvePath(path, os) != PathKind::OperatingSystem) return CreateNow(path);
  std::string tmp = os + ".tmp-XXXXXX";
  // mkstemp overwrites the six X in place and needs a writable, zero-terminated buffer.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return LastError();
  // mkstemp creates the file with access for its owner alone; this lets others read the result.
  fchmod(fd, 0644);
  fd_ = fd;
  osPath_ = name.data();
  replacingTarget_ = os;
  time_ = sDateTime::Now();
  timePending_ = false;
  return 0;
}

// Closes the descriptor directly, since Close would rename the temporary file over the target.
void CKFile::Discard() {
  if (!replacingTarget_.empty()) {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(osPath_.c_str());
    Reset();
    return;
  }
  Close();
}

// Demands all n bytes. After a short read the bytes that came are in the buffer, but their number
// is not reported.
u16 CKFile::Read(void *buffer, u32 n) {
  u32 done = 0;
  u16 r = Read(buffer, n, done);
  if (r) return r;
  return done == n ? 0 : kErrUnknown;
}

// Repeats because read may deliver less than asked. End of file is no error here: with n = 100 and
// 60 bytes left, done is 60 and the result 0.
u16 CKFile::Read(void *buffer, u32 n, u32 &done) {
  done = 0;
  if (stream_) return stream_->Read(buffer, n, done);
  if (fd_ < 0) return kErrInvalidHandle;
  auto *p = static_cast<u8 *>(buffer);
  while (done < n) {
    ssize_t got = ::read(fd_, p + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (got == 0) break;
    done += u32(got);
  }
  return 0;
}

u16 CKFile::Write(const void *buffer, u32 n) {
  if (stream_) return stream_->Write(buffer, n);
  if (fd_ < 0) return kErrInvalidHandle;
  auto *p = static_cast<const u8 *>(buffer);
  u32 done = 0;
  while (done < n) {
    ssize_t put = ::write(fd_, p + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // Without this a write that accepts nothing would repeat for ever.
    if (put == 0) return kErrUnknown;
    done += u32(put);
  }
  return 0;
}

// A kernel stream is read by Seek and Read, so its position moves; pread leaves that of a host
// file alone.
u16 CKFile::ReadAt(u64 position, void *buffer, u32 n) {
  if (stream_) {
    if (u16 r = Seek(position)) return r;
    return Read(buffer, n);
  }
  if (fd_ < 0) return kErrInvalidHandle;
  // Subtracting n from the limit avoids overflow in the test itself and keeps each offset below
  // within off_t.
  if (position > u64(INT64_MAX) - n) return kErrInvalidData;
  auto *p = static_cast<u8 *>(buffer);
  u32 done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, p + done, n - done, off_t(position + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (got == 0) break;
    done += u32(got);
  }
  return done == n ? 0 : kErrUnknown;
}

u16 CKFile::Seek(u64 position) {
  if (stream_) return stream_->Seek(position);
  if (fd_ < 0) return kErrInvalidHandle;
  if (position > u64(INT64_MAX)) return kErrInvalidData;
  return ::lseek(fd_, off_t(position), SEEK_SET) < 0 ? LastError() : 0;
}

u16 CKFile::Position(u64 &position) const {
  if (stream_) {
    position = stream_->Position();
    return 0;
  }
  if (fd_ < 0) return kErrInvalidHandle;
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) return LastError();
  position = u64(p);
  return 0;
}

u16 CKFile::Size(u64 &size) const {
  if (stream_) {
    size = stream_->Size();
    return 0;
  }
  if (fd_ < 0) return kErrInvalidHandle;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return LastError();
  size = u64(st.st_size);
  return 0;
}

// Seek comes first: it refuses sizes above INT64_MAX before the cast and leaves the position at
// the new end.
u16 CKFile::SetLength(u64 size) {
  if (stream_) return stream_->SetLength(size);
  if (fd_ < 0) return kErrInvalidHandle;
  if (u16 r = Seek(size)) return r;
  return ::ftruncate(fd_, off_t(size)) != 0 ? LastError() : 0;
}

// A failed query counts as the end, so loops that run until AtEnd still stop.
bool CKFile::AtEnd() const {
  u64 pos = 0, size = 0;
  if (Position(pos) || Size(size)) return true;
  return pos >= size;
}

// Reads single bytes so that the file position ends just behind the line feed. An empty line is a
// success with empty text; kErrHandleEof means that no line was left.
u16 CKFile::ReadLine(CKString &out) {
  out = CKString();
  if (!IsOpen()) return kErrInvalidHandle;
  if (AtEnd()) return kErrHandleEof;
  std::u16string line;
  u8 byte;
  u32 done;
  for (;;) {
    if (u16 r = Read(&byte, 1, done)) return r;
    if (done == 0) break;
    if (byte == '\n') break;
    if (byte != '\t' && byte != '\r' && byte < 32) return kErrInvalidData;
    line += char16_t(byte);
    // Allows one character beyond 4096 for a carriage return: 4096 characters plus CR pass and
    // lose the CR, while 4097 characters without one fail after the loop.
    if (line.size() > 4096 + 1) return kErrInvalidData;
  }
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  if (line.size() > 4096) return kErrInvalidData;
  out = CKString(std::u16string_view(line));
  return 0;
}

// Writes one Windows-1252 byte per UTF-16 unit, with '?' where the code page has no match, and
// adds no line end.
u16 CKFile::WriteText(const CKString &text) {
  std::string ansi = text.ToAnsi();
  return Write(ansi.data(), u32(ansi.size()));
}

// The object is reset even when an error is returned, so Close cannot be repeated. The first error
// is the one kept.
u16 CKFile::Close() {
  if (stream_) {
    u16 r = stream_->Close();
    delete stream_;
    Reset();
    return r;
  }
  if (fd_ < 0) return kErrInvalidHandle;
  u16 r = 0;
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (!replacingTarget_.empty() && ::fsync(fd_) != 0) r = LastError();
  if (::close(fd_) != 0 && !r) r = LastError();
  if (!replacingTarget_.empty()) {
    if (!r && ::rename(osPath_.c_str(), replacingTarget_.c_str()) != 0) r = LastError();
    if (r) ::unlink(osPath_.c_str());
  } else if (deferred_) {
    // Runs after close, when no further write through this descriptor can change the time.
    ApplyTimesAndAttributes(osPath_, attributes_, accessed_, written_);
  }
  Reset();
  return r;
}

u16 CKFile::Delete(const CKString &path) {
  std::string os;
  switch (ResolvePath(path, os)) {
    case PathKind::Unresolvable: return kErrPathNotFound;
    case PathKind::OperatingSystem: return ::unlink(os.c_str()) != 0 ? LastError() : 0;
    case PathKind::Kernel: {
      KernelFileSystem *fs = RegisteredKernelFileSystem();
      return fs ? fs->Delete(path) : kErrInvalidDrive;
    }
  }
  return kErrPathNotFound;
}

namespace {
// Everything on the host that is not a folder counts as a file, devices included. stat follows
// links, so a link to nothing does not exist.
int Exists(const CKString &path, bool folder) {
  std::string os;
  switch (ResolvePath(path, os)) {
    case PathKind::Unresolvable: return 0;
    case PathKind::OperatingSystem: {
      struct stat st {};
      if (stat(os.c_str(), &st) != 0) return 0;
      return (S_ISDIR(st.st_mode) == folder) ? 1 : 0;
    }
    case PathKind::Kernel: {
      KernelFileSystem *fs = RegisteredKernelFileSystem();
      return fs ? fs->Exists(path, folder) : 0;
    }
  }
  return 0;
}
}  // namespace

int KFileExists(const CKString &path) { return Exists(path, false); }
int KFolderExists(const CKString &path) { return Exists(path, true); }
u16 KDeleteFile(const CKString &path) { return CKFile::Delete(path); }

u16 KCreateFolder(const CKString &path) {
  sDateTime now = sDateTime::Now();
  return KCreateFolderEx(path, 0, now, now, now);
}

// The parent folder must exist, and a folder already there is an error on the host.
u16 KCreateFolderEx(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                    const sDateTime &written) {
  std::string os;
  switch (ResolvePath(path, os)) {
    case PathKind::Unresolvable: return kErrPathNotFound;
    case PathKind::OperatingSystem:
      if (::mkdir(os.c_str(), 0777) != 0) return LastError();
      ApplyTimesAndAttributes(os, attributes & kAttrReadOnly, accessed, written);
      return 0;
    case PathKind::Kernel: {
      KernelFileSystem *fs = RegisteredKernelFileSystem();
      // The folder bit is forced on, the counterpart of Create, which strips it.
      return fs ? fs->CreateFolder(path, attributes | kAttrFolder, created, accessed, written) : kErrInvalidDrive;
    }
  }
  return kErrPathNotFound;
}
