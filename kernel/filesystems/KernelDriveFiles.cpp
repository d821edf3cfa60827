// Kernel files inside drives the kernel mounted itself: paths such as "2:\dir\file".
// Reading goes through the entry's data stream; writing through the drive's own file
// operations inside its access bracket.
#include <memory>

#include "kernel/core/KernelFiles.h"
#include "kernel/filesystems/CKDriveList.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/EntryPath.h"
#include "kernel/filesystems/KernelDrives.h"

// Both names are upper-cased, so "c" finds a drive listed as "C", and the first match in list
// order wins. A path without a drive part returns null before the list is looked at.
CKDrive *KernelDriveOfPath(const CKString &path) {
  std::u16string_view drivePart, inside;
  if (!SplitKernelPath(path.View(), drivePart, inside)) return nullptr;
  CKString wanted(drivePart);
  wanted.ToUpper();
  CKDriveList &list = CKDriveList::Kernel();
  for (u32 i = 0; i < list.Count(); ++i) {
    CKDrive *d = list.Get(i);
    CKString name = d->GetShortName();
    name.ToUpper();
    if (name == wanted) return d;
  }
  return nullptr;
}

namespace {

CKDrive *DriveOf(const CKString &path) { return KernelDriveOfPath(path); }

// The drive's file operations want "N:\dir\file" with backslashes.
CKString DrivePath(const CKString &path) {
  // The view cannot be edited, so the separators are changed in a copy: "2:/dir/file" becomes
  // "2:\dir\file" with its length unchanged.
  std::u16string s(path.View());
  for (char16_t &c : s) {
    if (c == u'/') c = u'\\';
  }
  return CKString(std::u16string_view(s));
}

// Read-only stream over an entry found by path. It owns the handle but only refers to the entry,
// so the entry must outlive the stream. The position is kept here and passed to the handle with
// each read; Write and SetLength are refused.
class EntryStream : public KernelStream {
public:
  EntryStream(CKEntry &entry, CKHandle *handle) : entry_(entry), handle_(handle) {}
  u16 Read(void *buffer, u32 n, u32 &done) override {
    const u64 size = entry_.size_;
    // The comparison keeps the unsigned subtraction from wrapping when a Seek went past the end.
    // With size 1000, position 900 and n 512, left is 100 and so done is 100. At the end done is 0
    // with kErrSuccess, so callers must recognise the end by the count and not by the code.
    const u64 left = position_ < size ? size - position_ : 0;
    done = u32(n < left ? n : left);
    const u16 rc = done ? handle_->Read(position_, done, buffer) : kErrSuccess;
    position_ += done;
    return rc;
  }
  u16 Write(const void *, u32) override { return kErrAccessDenied; }
  u16 Seek(u64 position) override {
    // Any position is accepted, even one past the end; the next Read then delivers nothing.
    position_ = position;
    return kErrSuccess;
  }
  u64 Position() const override { return position_; }
  u64 Size() const override { return entry_.size_; }
  u16 SetLength(u64) override { return kErrAccessDenied; }
  sDateTime Time() const override { return entry_.modified_; }
  u16 Close() override {
    handle_.reset();
    return kErrSuccess;
  }

private:
  CKEntry &entry_;
  std::unique_ptr<CKHandle> handle_;
  u64 position_ = 0;
};

// Stream over a file opened by the drive's own operations. The drive keeps the position in its
// open file, so Seek and Position pass through and nothing is cached here. The stream also owns
// one access bracket, taken in OpenForWriting before it was made.
class DriveFileStream : public KernelStream {
public:
  DriveFileStream(CKDrive &drive, CKOpenFile *file) : drive_(drive), file_(file) {}
  ~DriveFileStream() override { Close(); }
  u16 Read(void *buffer, u32 n, u32 &done) override {
    u64 size = 0, position = 0;
    drive_.GetFileSize(file_, size);
    drive_.GetFilePosition(file_, position);
    // ReadFile returns no byte count, so done has to be settled here, from the size and position
    // the drive reports, before the read is made.
    const u64 left = position < size ? size - position : 0;
    done = u32(n < left ? n : left);
    return done ? drive_.ReadFile(file_, buffer, done) : kErrSuccess;
  }
  u16 Write(const void *buffer, u32 n) override { return drive_.WriteFile(file_, buffer, n); }
  u16 Seek(u64 position) override { return drive_.SetFilePosition(file_, position); }
  u64 Position() const override {
    u64 p = 0;
    drive_.GetFilePosition(file_, p);
    return p;
  }
  u64 Size() const override {
    u64 s = 0;
    drive_.GetFileSize(file_, s);
    return s;
  }
  u16 SetLength(u64 size) override { return drive_.SetFileSize(file_, size); }
  sDateTime Time() const override {
    sDateTime t;
    drive_.GetFileTime(file_, t);
    return t;
  }
  u16 Close() override {
    // A null file marks a stream already closed. An explicit Close is followed by the one in the
    // destructor, and without this test EndAccess would run twice for a single BeginAccess.
    if (!file_) return kErrSuccess;
    // The file is closed while the bracket is still held, and the bracket ends even when closing
    // fails; the caller gets the code of CloseFile.
    const u16 rc = drive_.CloseFile(file_);
    file_ = nullptr;
    drive_.EndAccess();
    return rc;
  }

private:
  CKDrive &drive_;
  CKOpenFile *file_;
};

class KernelDriveFiles : public KernelFileSystem {
public:
  bool FindDrive(const CKString &path, std::string &mountPoint) override {
    CKDrive *d = DriveOf(path);
    if (!d) return false;
    // Cleared first, so a drive without a partition or without a mount point still gives true,
    // with an empty string.
    mountPoint.clear();
    if (d->Partition() && !d->Partition()->MountPoint().IsEmpty()) mountPoint = d->Partition()->MountPoint().ToUtf8();
    return true;
  }

  u16 Open(const CKString &path, bool readOnly, KernelStream *&stream) override {
    stream = nullptr;
    CKDrive *d = DriveOf(path);
    if (!d) return kErrInvalidDrive;
    if (readOnly) {
      std::u16string_view drivePart, inside;
      SplitKernelPath(path.View(), drivePart, inside);
      // Deleted entries are not asked for, so a path that matches only a deleted file is reported
      // as not found. This branch takes no access bracket.
      CKEntry *e = FindEntryByPath(*d, inside, false);
      if (!e || e->IsFolder()) return kErrFileNotFound;
      CKHandle *h = e->Open(0);
      if (!h) return kErrFileNotFound;
      stream = new EntryStream(*e, h);
      return kErrSuccess;
    }
    return OpenForWriting(*d, path, stream);
  }

  u16 Create(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
             const sDateTime &written, KernelStream *&stream) override {
    stream = nullptr;
    CKDrive *d = DriveOf(path);
    if (!d) return kErrInvalidDrive;
    // Brackets have to nest here: OpenForWriting takes a second one that stays with the stream,
    // while this one ends with the method.
    d->BeginAccess();
    const CKString inDrive = DrivePath(path);
    // The folder bit is masked out so that the call makes a file whatever attributes came in;
    // CreateFolder sets the same bit instead.
    u16 rc = d->Create(inDrive, 0, attributes & ~u32(kEntryFolder), created, accessed, written);
    if (rc == kErrFileExists) {
      // Creating replaces: the old file goes first.
      rc = d->Delete(inDrive, false);
      // Tried once more only when the old file is gone; otherwise the code from Delete is what the
      // caller sees.
      if (rc == kErrSuccess) rc = d->Create(inDrive, 0, attributes & ~u32(kEntryFolder), created, accessed, written);
    }
    if (rc == kErrSuccess) rc = OpenForWriting(*d, path, stream);
    d->EndAccess();
    return rc;
  }

  u16 Delete(const CKString &path) override {
    CKDrive *d = DriveOf(path);
    if (!d) return kErrInvalidDrive;
    d->BeginAccess();
    const u16 rc = d->Delete(DrivePath(path), false);
    d->EndAccess();
    return rc;
  }

  int Exists(const CKString &path, bool folder) override {
    CKDrive *d = DriveOf(path);
    if (!d) return 0;
    d->BeginAccess();
    const bool yes = d->Exists(DrivePath(path), folder);
    d->EndAccess();
    return yes ? 1 : 0;
  }

  u16 CreateFolder(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                   const sDateTime &written) override {
    CKDrive *d = DriveOf(path);
    if (!d) return kErrInvalidDrive;
    d->BeginAccess();
    const u16 rc = d->Create(DrivePath(path), 0, attributes | kEntryFolder, created, accessed, written);
    d->EndAccess();
    return rc;
  }

private:
  // The bracket stays taken while the file is open; the stream's Close ends it.
  static u16 OpenForWriting(CKDrive &d, const CKString &path, KernelStream *&stream) {
    d.BeginAccess();
    CKOpenFile *file = nullptr;
    const u16 rc = d.OpenFile(DrivePath(path), file);
    // Success without a file also counts as failure and becomes kErrFileNotFound. No stream exists
    // yet to end the bracket, so it has to end here.
    if (rc != kErrSuccess || !file) {
      d.EndAccess();
      return rc ? rc : kErrFileNotFound;
    }
    stream = new DriveFileStream(d, file);
    return kErrSuccess;
  }
};

}  // namespace

void RegisterKernelDriveFiles() {
  // Static because the registry is given its address, which must stay valid after this function
  // returns.
  static KernelDriveFiles files;
  // Another module may have put its own in place; it is kept.
  if (!RegisteredKernelFileSystem()) RegisterKernelFileSystem(&files);
}
