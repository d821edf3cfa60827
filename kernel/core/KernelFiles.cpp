#include "kernel/core/KernelFiles.h"

#include <cerrno>

namespace {
KernelFileSystem *g_kernelFiles = nullptr;
}

void RegisterKernelFileSystem(KernelFileSystem *fs) { g_kernelFiles = fs; }
KernelFileSystem *RegisteredKernelFileSystem() { return g_kernelFiles; }

u16 Win32FromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBADF: return 6;
    case EINVAL: return 13;
    case ENOMEDIUM: return 21;
    case EIO: return 23;
    case ENXIO: return 27;
    case EEXIST: return 80;
    case ENOSPC: return 112;
    case ENAMETOOLONG: return 206;
    default: return 0xFFFF;
  }
}

PathKind ResolvePath(const CKString &path, std::string &osPath) {
  osPath.clear();
  if (path.Length() == 0) return PathKind::Unresolvable;
  if (path[0] == u'/') {
    osPath = path.ToUtf8();
    return PathKind::OperatingSystem;
  }
  // A first component ending in ':' names a kernel drive.
  u16 colon = path.Find(u':');
  u16 slash = CKString::kNotFound;
  for (u16 i = 0; i < path.Length(); ++i) {
    if (path[i] == u'\\' || path[i] == u'/') {
      slash = i;
      break;
    }
  }
  bool kernel = colon != CKString::kNotFound && (slash == CKString::kNotFound || colon < slash);
  if (!kernel) {
    osPath = path.ToUtf8();
    return PathKind::OperatingSystem;
  }
  if (path.Length() <= 2) return PathKind::Unresolvable;
  std::string mountPoint;
  if (g_kernelFiles && g_kernelFiles->FindDrive(path, mountPoint) && !mountPoint.empty()) {
    CKString rest(path.View().substr(colon + 1));
    std::string tail = rest.ToUtf8();
    for (char &c : tail) {
      if (c == '\\') c = '/';
    }
    if (!tail.empty() && tail[0] != '/') tail.insert(tail.begin(), '/');
    if (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
    osPath = (mountPoint == "/" ? std::string() : mountPoint) + (tail.empty() ? "/" : tail);
    return PathKind::OperatingSystem;
  }
  return PathKind::Kernel;
}
