#include "kernel/core/KernelFiles.h"


namespace {
KernelFileSystem *g_kernelFiles = nullptr;
}

void RegisterKernelFileSystem(KernelFileSystem *fs) { g_kernelFiles = fs; }
KernelFileSystem *RegisteredKernelFileSystem() { return g_kernelFiles; }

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
    // A kernel path stands for a place inside its drive: it may not climb out of the
    // mount point it is redirected to.
    if (("/" + tail + "/").find("/../") != std::string::npos) return PathKind::Unresolvable;
    if (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
    osPath = (mountPoint == "/" ? std::string() : mountPoint) + (tail.empty() ? "/" : tail);
    return PathKind::OperatingSystem;
  }
  return PathKind::Kernel;
}
