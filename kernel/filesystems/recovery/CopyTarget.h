// Where copied entries land: a folder of the host (HostTarget.h) or a folder inside a
// drive the kernel writes itself (KernelTarget.h). The copy loop sees only these two
// classes, so every question, name rule and the no-partial-file rule hold for both.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "kernel/core/sDateTime.h"
#include "kernel/filesystems/recovery/SafeName.h"

// What a finished file gets besides its data.
struct sTargetStamp {
  sDateTime created, accessed, modified;
  bool utc = false;     // the times are UTC (NTFS, UDF) rather than local wall time (FAT)
  u32 attributes = 0;   // read-only, hidden, system and archive as the entry has them
  bool ReadOnly() const { return attributes & 0x01; }
};

class CKTargetFile {
public:
  virtual ~CKTargetFile() = default;
  // Writes at the given offset; a retried piece is simply written again.
  virtual u16 WriteAt(u64 offset, const void *data, u32 count) = 0;
  // Sets a user extended attribute; 50 (not supported) where the target keeps none.
  virtual u16 SetUserAttribute(const std::string &, const void *, size_t) { return 50; }
  // Cuts the claimed room back to the bytes written.
  virtual u16 Truncate(u64 size) = 0;
  // Makes the complete file the one called finalName: 80 when that name was taken
  // meanwhile (the file stays unfinished and Commit may be tried with another name).
  virtual u16 Commit(const std::string &finalName, const sTargetStamp &stamp) = 0;
  // Removes the unfinished file (nothing under another name is ever touched).
  virtual void Discard() = 0;
};

class CKTargetFolder {
public:
  virtual ~CKTargetFolder() = default;
  // Enters the child folder, creating it first when asked; never through a link.
  // created tells whether this call made it; 80 when a file holds the name.
  virtual u16 OpenChild(const std::string &name, bool create, std::unique_ptr<CKTargetFolder> &out,
                        bool &created) const = 0;
  // True when anything (a file, a folder, a link) has that name.
  virtual bool Exists(const std::string &name) const = 0;
  // The longest name the folder's file system takes.
  virtual sNameLimit NameLimit() const = 0;
  // The disk name made into one name this folder takes.
  virtual sHostName SafeName(std::u16string_view diskName) const { return SafeHostName(diskName); }
  // The path shown in messages.
  virtual std::string PathOf(const std::string &name) const = 0;
  // Applies times to the folder itself (after its contents were written), where the
  // target can.
  virtual void SetTimes(const sDateTime &accessed, const sDateTime &modified, bool utc) const = 0;
  // A new, empty file that is to be called name once complete, with room claimed for
  // size bytes (a full target fails here with 112 rather than halfway through).
  virtual u16 CreateFile(const std::string &name, u64 size, const sTargetStamp &stamp,
                         std::unique_ptr<CKTargetFile> &out) const = 0;
};

class CKDrive;
// Opens the folder a copy goes to: a host path, or a kernel path ("N:\folder") of a
// drive the kernel writes itself, whose last component is made when missing. A target
// on the volume the entries come from (source, when given) is refused with 170.
u16 OpenCopyTarget(const CKString &path, const CKDrive *source, std::unique_ptr<CKTargetFolder> &out);
