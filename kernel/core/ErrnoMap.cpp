// Linux errno values as the Win32 error numbers the kernel and its retry dialogue know.
#include <cerrno>

#include "kernel/core/KernelFiles.h"

// Expects errno itself, a positive number: a negated code matches no case and ends as kErrUnknown.
// Some values share a result, so the mapping cannot be reversed.
u16 Win32FromErrno(int error) {
  switch (error) {
    case 0: return kErrSuccess;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEDIUM: return kErrNotReady;
    case EIO: return kErrCrc;
    case ENXIO: return kErrSectorNotFound;
    case EEXIST: return kErrFileExists;
    case ENOSPC: return kErrDiskFull;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case EROFS: return kErrWriteProtect;
    case EINVAL: return kErrInvalidParameter;
    case EBUSY: return kErrBusy;
    // ENOTTY is what ioctl reports for a request the device does not support.
    case ENOTTY:
    case EOPNOTSUPP: return kErrInvalidFunction;
    default: return kErrUnknown;
  }
}
