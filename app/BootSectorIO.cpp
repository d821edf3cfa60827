/*
 * Collects the primary boot sector, its copy and the drive's own proposal for analysis, and writes
 * a chosen sector back with a check of each write. A sector that cannot be obtained enters the
 * analysis as an empty buffer, so reading reports no error of its own.
 */
#include "app/BootSectorIO.h"

#include <memory>

#include "kernel/filesystems/DriveInterfaces.h"

namespace {

bool SameFirstSector(const tBYTES &a, const tBYTES &b) {
  // A short buffer counts as different; bytes past the first 512 are not compared.
  if (a.Count() < 512 || b.Count() < 512) return false;
  for (u32 i = 0; i < 512; ++i)
    if (a.Get(i) != b.Get(i)) return false;
  return true;
}

u16 WriteAndCheck(Drive &drive, bool primary, const tBYTES &sector) {
  if (u16 error = drive.WriteBootSector(primary, sector, true)) return error;
  tBYTES back;
  if (u16 error = drive.ReadBootSector(primary, back)) return error;
  return SameFirstSector(back, sector) ? u16(kErrSuccess) : u16(kErrInvalidData);
}

}  // namespace

sBootSectorDialog ReadDriveBootSectors(Drive &drive) {
  tBYTES primary, copy, proposed;
  if (drive.ReadBootSector(true, primary) != kErrSuccess) primary.Clear();
  u64 copySector = 0;
  // This call can set copySector, so it must precede the read of the copy.
  if (!drive.BuildBootSector(proposed, copySector)) proposed.Clear();
  std::unique_ptr<Part> part(drive.GetPartition());
  if (!part || part->ReadSector(copySector, copy) != kErrSuccess) copy.Clear();
  return AnalyseBootSectors(primary, copy, proposed);
}

sBootWriteResult WriteDriveBootSectors(Drive &drive, const tBYTES &sector, bool hasCopy) {
  sBootWriteResult r;
  r.primary = WriteAndCheck(drive, true, sector);
  // The copy is written even when the primary failed; both errors are kept.
  if (hasCopy) r.copy = WriteAndCheck(drive, false, sector);
  return r;
}
