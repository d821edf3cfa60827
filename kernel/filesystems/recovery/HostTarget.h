// Where copied files land on the host: a folder opened once and then only reached
// through its descriptor, so that a name from the disk, a symbolic link planted in the
// target or a folder renamed meanwhile can never send a write elsewhere. Files are
// written under a temporary name and get their final name only once complete.
#pragma once
#include <string>

#include "kernel/core/sDateTime.h"

class CKTargetFolder {
public:
  CKTargetFolder() = default;
  ~CKTargetFolder();
  CKTargetFolder(CKTargetFolder &&other) noexcept;
  CKTargetFolder &operator=(CKTargetFolder &&other) noexcept;
  CKTargetFolder(const CKTargetFolder &) = delete;
  CKTargetFolder &operator=(const CKTargetFolder &) = delete;

  // The folder the user named (links in that path are the user's own and are followed).
  u16 OpenRoot(const std::string &path);
  // Enters the child folder, creating it first when asked; never through a link.
  // created tells whether this call made it.
  u16 OpenChild(const std::string &name, bool create, CKTargetFolder &out, bool &created) const;
  // True when anything (a file, a folder, a link) has that name.
  bool Exists(const std::string &name) const;
  // The longest name the folder's file system takes, in bytes.
  size_t NameMax() const;
  // The path shown in messages.
  const std::string &Path() const { return path_; }
  std::string PathOf(const std::string &name) const { return path_ + "/" + name; }
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Applies times to the child folder (after its contents were written).
  void SetTimes(const sDateTime &accessed, const sDateTime &modified, bool utc) const;

private:
  int fd_ = -1;
  std::string path_;
};

class CKTargetFile {
public:
  CKTargetFile() = default;
  ~CKTargetFile();
  CKTargetFile(const CKTargetFile &) = delete;
  CKTargetFile &operator=(const CKTargetFile &) = delete;

  // A new, empty temporary file in the folder with room claimed for size bytes (a full
  // target fails here with 112 rather than halfway through).
  u16 Create(const CKTargetFolder &folder, u64 size);
  // Writes at the given offset; a retried piece is simply written again.
  u16 WriteAt(u64 offset, const void *data, u32 count);
  // Sets a user extended attribute; 50 (not supported) where the target keeps none.
  u16 SetUserAttribute(const std::string &name, const void *data, size_t count);
  // Cuts the claimed room back to the bytes written.
  u16 Truncate(u64 size);
  // Applies times and the read-only attribute, then gives the file its final name
  // without replacing anything: 80 when that name was taken meanwhile (the file stays
  // temporary and Commit may be tried with another name).
  u16 Commit(const std::string &finalName, const sDateTime &accessed, const sDateTime &modified, bool utc,
             bool readOnly);
  // Removes the temporary file (nothing under a final name is ever touched).
  void Discard();
  bool IsOpen() const { return fd_ >= 0; }

private:
  int fd_ = -1;
  int folderFd_ = -1;  // borrowed from the folder
  std::string tempName_;
  bool timesApplied_ = false;
};

// Seconds since 1970 for the host: utc when the volume keeps UTC (NTFS, UDF), else the
// time is the machine's local time (FAT).
i64 HostSeconds(const sDateTime &t, bool utc);
