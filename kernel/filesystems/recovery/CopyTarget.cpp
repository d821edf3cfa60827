#include "kernel/filesystems/recovery/CopyTarget.h"

#include "kernel/core/KernelFiles.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/KernelDrives.h"
#include "kernel/filesystems/recovery/HostTarget.h"
#include "kernel/filesystems/recovery/KernelTarget.h"

namespace {

// Writing into the sectors being read would overwrite what is being recovered, and a
// found volume may lie over a listed one: any overlap on one device counts.
bool SameVolume(const CKDrive &a, const CKDrive &b) {
  if (&a == &b) return true;
  const CKPartition *pa = a.Partition(), *pb = b.Partition();
  if (!pa || !pb) return a.SectorIO() && a.SectorIO() == b.SectorIO();
  if (&pa->Device() != &pb->Device()) return false;
  return pa->StartSector() < pb->EndSector() && pb->StartSector() < pa->EndSector();
}

}  // namespace

u16 OpenCopyTarget(const CKString &path, const CKDrive *source, std::unique_ptr<CKTargetFolder> &out) {
  out.reset();
  std::string os;
  switch (ResolvePath(path, os)) {
    case PathKind::OperatingSystem: {
      auto host = std::make_unique<CKHostFolder>();
      if (const u16 rc = host->OpenRoot(os)) return rc;
      out = std::move(host);
      return kErrSuccess;
    }
    case PathKind::Kernel: {
      // Refused before anything, the target folder included, is made there.
      const CKDrive *target = KernelDriveOfPath(path);
      if (target && source && SameVolume(*target, *source)) return kErrBusy;
      auto kernel = std::make_unique<CKKernelFolder>();
      if (const u16 rc = kernel->OpenRoot(path)) return rc;
      out = std::move(kernel);
      return kErrSuccess;
    }
    case PathKind::Unresolvable: break;
  }
  return kErrInvalidName;
}
