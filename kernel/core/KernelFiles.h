// The seam through which kernel files reach drives that the kernel itself mounted
// (paths such as "2:\folder\file"). The file systems implement it and register it;
// without one, every kernel path names an unknown drive.
#pragma once
#include <string>

#include "kernel/core/CKString.h"
#include "kernel/core/sDateTime.h"

// An open data stream inside a kernel drive.
class KernelStream {
public:
  virtual ~KernelStream() = default;
  virtual u16 Read(void *buffer, u32 n, u32 &done) = 0;
  virtual u16 Write(const void *buffer, u32 n) = 0;  // 5 when the drive cannot write
  virtual u16 Seek(u64 position) = 0;
  virtual u64 Position() const = 0;
  virtual u64 Size() const = 0;
  virtual u16 SetLength(u64 size) = 0;  // 5 when the drive cannot resize
  virtual sDateTime Time() const = 0;
  virtual u16 Close() = 0;  // also ends the drive's access bracket taken for writing
};

class KernelFileSystem {
public:
  virtual ~KernelFileSystem() = default;
  // The drive named by the path's first component (its short name, compared in upper
  // case). When that drive's volume is mounted by the system, mountPoint receives the
  // operating-system path the kernel path stands for.
  virtual bool FindDrive(const CKString &path, std::string &mountPoint) = 0;
  // Each returns a Win32 error number; 15 when the drive is unknown, 2 when not found.
  virtual u16 Open(const CKString &path, bool readOnly, KernelStream *&stream) = 0;
  virtual u16 Create(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                     const sDateTime &written, KernelStream *&stream) = 0;
  virtual u16 Delete(const CKString &path) = 0;
  virtual int Exists(const CKString &path, bool folder) = 0;
  virtual u16 CreateFolder(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                           const sDateTime &written) = 0;
};

void RegisterKernelFileSystem(KernelFileSystem *fs);
KernelFileSystem *RegisteredKernelFileSystem();

// How a path is to be reached.
enum class PathKind { Unresolvable, OperatingSystem, Kernel };

// Resolves a path: "/..." and relative names without a drive component are
// operating-system paths (UTF-8); "N:\..." (or "N:/...") names a kernel drive, unless
// that drive is mounted, when osPath receives the mounted path it stands for.
PathKind ResolvePath(const CKString &path, std::string &osPath);

// The Win32 number for an errno value (the platform layer keeps the table).
u16 Win32FromErrno(int error);
