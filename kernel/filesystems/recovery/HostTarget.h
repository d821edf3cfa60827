// Where copied files land on the host: a folder opened once and then only reached
// through its descriptor, so that a name from the disk, a symbolic link planted in the
// target or a folder renamed meanwhile can never send a write elsewhere. Files are
// written under a temporary name and get their final name only once complete.
#pragma once
#include <string>

#include "kernel/filesystems/recovery/CopyTarget.h"

class CKHostFolder : public CKTargetFolder {
public:
  CKHostFolder() = default;
  ~CKHostFolder() override;
  CKHostFolder(CKHostFolder &&other) noexcept;
  CKHostFolder &operator=(CKHostFolder &&other) noexcept;
  CKHostFolder(const CKHostFolder &) = delete;
  CKHostFolder &operator=(const CKHostFolder &) = delete;

  // The folder the user named (links in that path are the user's own and are followed).
  u16 OpenRoot(const std::string &path);
  u16 OpenChild(const std::string &name, bool create, std::unique_ptr<CKTargetFolder> &out,
                bool &created) const override;
  bool Exists(const std::string &name) const override;
  // The longest name the folder's file system takes, in bytes.
  size_t NameMax() const;
  sNameLimit NameLimit() const override { return {NameMax(), false}; }
  const std::string &Path() const { return path_; }
  std::string PathOf(const std::string &name) const override { return path_ + "/" + name; }
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void SetTimes(const sDateTime &accessed, const sDateTime &modified, bool utc) const override;
  // Files are made under a temporary name; the name given is theirs only at Commit.
  u16 CreateFile(const std::string &name, u64 size, const sTargetStamp &stamp,
                 std::unique_ptr<CKTargetFile> &out) const override;

private:
  int fd_ = -1;
  std::string path_;
};

class CKHostFile : public CKTargetFile {
public:
  CKHostFile() = default;
  ~CKHostFile() override;
  CKHostFile(const CKHostFile &) = delete;
  CKHostFile &operator=(const CKHostFile &) = delete;

  // A new, empty temporary file in the folder with room claimed for size bytes.
  u16 Create(const CKHostFolder &folder, u64 size);
  u16 WriteAt(u64 offset, const void *data, u32 count) override;
  u16 SetUserAttribute(const std::string &name, const void *data, size_t count) override;
  u16 Truncate(u64 size) override;
  // Applies times and the read-only attribute, then gives the file its final name
  // without replacing anything.
  u16 Commit(const std::string &finalName, const sTargetStamp &stamp) override;
  void Discard() override;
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
