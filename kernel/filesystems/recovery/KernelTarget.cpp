#include "kernel/filesystems/recovery/KernelTarget.h"

#include <ctime>

#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/KernelDrives.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/recovery/HostTarget.h"

namespace {

// The attribute bits a new file of these drives takes over from the entry.
constexpr u32 kKeptAttributes = 0x27;  // read-only, hidden, system, archive

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A time in the target's reckoning; a time the entry lacks becomes now, as a new host
// file's would.
sDateTime TargetTime(const sDateTime &t, bool sourceUtc, bool targetUtc) {
  if (t.IsClear()) {
    sDateTime now = sDateTime::Now();
    if (targetUtc) return now;
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    now.Set(u16(local.tm_year + 1900), u8(local.tm_mon + 1), u8(local.tm_mday), u8(local.tm_hour), u8(local.tm_min),
            u8(local.tm_sec));
    return now;
  }
  if (sourceUtc == targetUtc) return t;
  const i64 seconds = HostSeconds(t, sourceUtc);
  sDateTime out;
  if (targetUtc) {
    out.FromSeconds(seconds);
    return out;
  }
  const std::time_t at = std::time_t(seconds);
  std::tm local{};
  if (!localtime_r(&at, &local)) return t;
  out.Set(u16(local.tm_year + 1900), u8(local.tm_mon + 1), u8(local.tm_mday), u8(local.tm_hour), u8(local.tm_min),
          u8(local.tm_sec));
  return out;
}

// The error the drive met when it wrote out what the last bracket collected.
u16 CommitErrorOf(CKDrive *drive) {
  auto *ntfs = dynamic_cast<CKDriveNTFS *>(drive);
  return ntfs ? ntfs->LastCommitError() : u16(kErrSuccess);
}

class CKKernelFile : public CKTargetFile {
public:
  CKKernelFile(KernelFileSystem &fs, CKDrive *drive, CKString path, KernelStream *stream)
      : fs_(fs), drive_(drive), path_(std::move(path)), stream_(stream) {}
  ~CKKernelFile() override { Discard(); }

  u16 WriteAt(u64 offset, const void *data, u32 count) override {
    if (!stream_) return kErrInvalidHandle;
    if (const u16 rc = stream_->Seek(offset)) return rc;
    return stream_->Write(data, count);
  }
  u16 Truncate(u64 size) override {
    if (!stream_) return kErrInvalidHandle;
    return stream_->Size() == size ? u16(kErrSuccess) : stream_->SetLength(size);
  }
  // The file carries its name and times since it was made: closing it finishes it.
  u16 Commit(const std::string &, const sTargetStamp &) override {
    if (!stream_) return kErrInvalidHandle;
    KernelStream *stream = stream_;
    stream_ = nullptr;
    u16 rc = stream->Close();
    delete stream;
    if (rc == kErrSuccess) rc = CommitErrorOf(drive_);
    if (rc != kErrSuccess) {
      // What could not be written out whole does not stay under the final name.
      static_cast<void>(fs_.Delete(path_));
      committed_ = true;
      return rc;
    }
    committed_ = true;
    return kErrSuccess;
  }
  void Discard() override {
    if (committed_) return;
    committed_ = true;
    if (stream_) {
      static_cast<void>(stream_->Close());
      delete stream_;
      stream_ = nullptr;
    }
    static_cast<void>(fs_.Delete(path_));
  }

private:
  KernelFileSystem &fs_;
  CKDrive *drive_;
  CKString path_;
  KernelStream *stream_;
  bool committed_ = false;
};

}  // namespace

bool IsWritableKernelDrive(const CKDrive &drive) {
  const u8 fs = drive.FileSystem();
  return fs == fsNTFS || fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32;
}

u16 CKKernelFolder::OpenRoot(const CKString &path) {
  fs_ = RegisteredKernelFileSystem();
  drive_ = KernelDriveOfPath(path);
  if (!fs_ || !drive_ || !IsWritableKernelDrive(*drive_)) return kErrInvalidDrive;
  utc_ = drive_->FileSystem() == fsNTFS;
  // "N:\a//b\" becomes "N:\a\b"; the user's "." and ".." have no place in a drive path.
  const std::u16string_view v = path.View();
  const size_t colon = v.find(u':');
  std::u16string clean(v.substr(0, colon + 1));
  clean += u'\\';
  std::u16string part;
  size_t components = 0;
  for (size_t i = colon + 1; i <= v.size(); ++i) {
    if (i == v.size() || IsSeparator(v[i])) {
      if (part == u"." || part == u"..") return kErrInvalidName;
      if (!part.empty()) {
        if (components++) clean += u'\\';
        clean += part;
      }
      part.clear();
    } else {
      part += v[i];
    }
  }
  path_ = CKString(std::u16string_view(clean));
  if (components == 0) return kErrSuccess;
  if (fs_->Exists(path_, true)) return kErrSuccess;
  if (fs_->Exists(path_, false)) return 267;  // a file, not a folder
  const sDateTime now = TargetTime(sDateTime(), true, utc_);
  const u16 rc = fs_->CreateFolder(path_, 0, now, now, now);
  return rc == kErrFileNotFound ? u16(kErrPathNotFound) : rc;
}

CKString CKKernelFolder::Child(const std::string &name) const {
  CKString out = path_;
  if (out.Length() == 0 || out[u16(out.Length() - 1)] != u'\\') out.Append(u"\\");
  out.Append(CKString::FromUtf8(name));
  return out;
}

std::string CKKernelFolder::PathOf(const std::string &name) const { return Child(name).ToUtf8(); }

sHostName CKKernelFolder::SafeName(std::u16string_view diskName) const { return SafeWin32Name(diskName); }

bool CKKernelFolder::Exists(const std::string &name) const {
  if (!fs_) return false;
  const CKString child = Child(name);
  return fs_->Exists(child, false) || fs_->Exists(child, true);
}

u16 CKKernelFolder::OpenChild(const std::string &name, bool create, std::unique_ptr<CKTargetFolder> &out,
                              bool &created) const {
  created = false;
  if (!fs_) return kErrInvalidHandle;
  const CKString child = Child(name);
  if (!fs_->Exists(child, true)) {
    if (fs_->Exists(child, false)) return kErrFileExists;
    if (!create) return kErrPathNotFound;
    const sDateTime now = TargetTime(sDateTime(), true, utc_);
    if (const u16 rc = fs_->CreateFolder(child, 0, now, now, now)) return rc;
    created = true;
  }
  auto folder = std::make_unique<CKKernelFolder>();
  folder->fs_ = fs_;
  folder->drive_ = drive_;
  folder->path_ = child;
  folder->utc_ = utc_;
  out = std::move(folder);
  return kErrSuccess;
}

u16 CKKernelFolder::CreateFile(const std::string &name, u64 size, const sTargetStamp &stamp,
                               std::unique_ptr<CKTargetFile> &out) const {
  if (!fs_) return kErrInvalidHandle;
  const CKString path = Child(name);
  // Creating through the kernel replaces what has the name: nothing may have it.
  if (fs_->Exists(path, false) || fs_->Exists(path, true)) return kErrFileExists;
  KernelStream *stream = nullptr;
  const u16 rc = fs_->Create(path, stamp.attributes & kKeptAttributes, TargetTime(stamp.created, stamp.utc, utc_),
                             TargetTime(stamp.accessed, stamp.utc, utc_), TargetTime(stamp.modified, stamp.utc, utc_),
                             stream);
  if (rc != kErrSuccess) {
    delete stream;
    return rc;
  }
  auto file = std::make_unique<CKKernelFile>(*fs_, drive_, path, stream);
  // All the room first: a volume too full for the file refuses it before any data.
  if (size) {
    if (const u16 grown = stream->SetLength(size)) {
      file->Discard();
      return grown;
    }
  }
  out = std::move(file);
  return kErrSuccess;
}
