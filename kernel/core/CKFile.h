// The kernel's file object: one open file at a time, on the host file system or inside
// a drive the kernel mounted itself. Results are Win32 error numbers (0 success).
#pragma once
#include <string>

#include "kernel/core/CKString.h"
#include "kernel/core/KernelFiles.h"
#include "kernel/core/sDateTime.h"

// File attribute bits as the kernel passes them.
inline constexpr u32 kAttrReadOnly = 0x01;
inline constexpr u32 kAttrHidden = 0x02;
inline constexpr u32 kAttrSystem = 0x04;
inline constexpr u32 kAttrVolume = 0x08;
inline constexpr u32 kAttrFolder = 0x10;
inline constexpr u32 kAttrArchive = 0x20;
inline constexpr u32 kAttrNormal = 0x80;
inline constexpr u32 kAttrTemporary = 0x100;
inline constexpr u32 kAttrOffline = 0x1000;
inline constexpr u32 kAttrNotIndexed = 0x2000;

class CKFile {
public:
  CKFile() = default;
  ~CKFile();
  CKFile(const CKFile &) = delete;
  CKFile &operator=(const CKFile &) = delete;

  u16 Open(const CKString &path, bool readOnly);
  // Opens a host file for reading only when it is a regular file, without following a
  // final link (pointedAtLink tells that one stood there) and without blocking on a
  // device or a pipe; size receives its length. One open and one status call.
  u16 OpenRegular(const std::string &osPath, u64 &size, bool *pointedAtLink = nullptr);
  u16 Create(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
             const sDateTime &written);
  u16 CreateNow(const CKString &path);
  // Creates a host file that replaces path only when Close succeeds: the data goes to a
  // temporary file beside it, so a failed write never destroys the old file.
  u16 CreateReplacing(const CKString &path);
  // Drops a file made by CreateReplacing (the old file stays), or closes any other.
  void Discard();

  u16 Read(void *buffer, u32 n);  // 0xFFFF when fewer than n bytes came
  u16 Read(void *buffer, u32 n, u32 &done);
  // Reads n bytes at position in one call where the file allows (the file position is
  // then left where it was); 0xFFFF when fewer came.
  u16 ReadAt(u64 position, void *buffer, u32 n);
  u16 Write(const void *buffer, u32 n);
  u16 Seek(u64 position);
  u16 Position(u64 &position) const;
  u16 Size(u64 &size) const;
  u16 SetLength(u64 size);
  bool AtEnd() const;
  u16 ReadLine(CKString &out);
  u16 WriteText(const CKString &text);
  u16 Close();
  bool IsOpen() const { return fd_ >= 0 || stream_ != nullptr; }
  const sDateTime &Time() const;

  static u16 Delete(const CKString &path);

private:
  void Reset();
  // Takes an opened host file, its time to be read when asked for.
  void Adopt(int fd, const std::string &osPath, i64 modified);
  int fd_ = -1;
  KernelStream *stream_ = nullptr;
  std::string osPath_;
  std::string replacingTarget_;  // set while a CreateReplacing file is open
  bool deferred_ = false;
  u32 attributes_ = 0;
  sDateTime accessed_, written_;
  mutable sDateTime time_ = sDateTime::Now();
  // A host file's modification time is turned into local time only when asked for: most
  // opens (an image's chunks, a disk file) never ask.
  mutable bool timePending_ = false;
  i64 pendingTime_ = 0;
};

// The root's path helpers.
int KFileExists(const CKString &path);
int KFolderExists(const CKString &path);
u16 KDeleteFile(const CKString &path);
u16 KCreateFolder(const CKString &path);
u16 KCreateFolderEx(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                    const sDateTime &written);
