/*
 * Walks one found drive from range checks, through a proposed boot area and the user's choice, to
 * the sector writes and then the table. The old boot sectors are read before anything is written,
 * so each later failure has bytes to put back. A drive whose exact range is already in the table
 * only needs the system to re-read it; one lying in free space goes through a CKTableEditor. The
 * optional list gathers the sectors of both stages.
 */
#include "kernel/editing/BootSectorRepair.h"

#include <algorithm>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"

namespace {

constexpr u32 kSector = 512;
constexpr u32 kMaxBootArea = 64;  // sectors: far above any boot area (NTFS uses 16)

// False covers a buffer that could not be sized as well as a failed read, so out may be used only
// after true.
bool ReadSpan(CKDevice &device, u64 first, u32 sectors, tBYTES &out) {
  if (!out.SetCount(sectors * kSector) || !out.Data()) return false;
  return device.ReadSectors(first, sectors, out.Data()) == 0;
}

// True means the sectors were read back equal to data. After false the run may be partly on the
// disk, so the caller has to restore it.
bool WriteRun(CKDevice &device, u64 first, const u8 *data, u32 sectors) {
  if (device.WriteSectors(first, sectors, data) != 0) return false;
  tBYTES back;
  return ReadSpan(device, first, sectors, back) && std::memcmp(back.Data(), data, size_t(sectors) * kSector) == 0;
}

// Holds the whole-disk table-write lock while boot sectors are written (the table
// writer takes and drops it again for its own part).
class LockWhileWriting {
public:
  explicit LockWhileWriting(CKDevice &device) : device_(device) {}
  ~LockWhileWriting() { device_.EndTableWrite(); }
  bool Take() { return device_.BeginTableWrite() == 0; }

private:
  CKDevice &device_;
};

}  // namespace

u8 RecoverDriveWithRepair(CKDevice &device, const CKPartition &found, const BootAreaBuilder &build, u8 letter,
                          std::vector<u64> *written, u32 signature) {
  auto note = [written](u64 first, u32 count) {
    if (written)
      for (u32 i = 0; i < count; ++i) written->push_back(first + i);
  };
  if (!device.HasMedia()) return kEditNoMedium;
  const u8 type = device.Type();
  if (device.BytesPerSector() != kSector || !device.IsPartitioned() || !TableEditable(device) ||
      (type != dtHardDisk && type != dtRemovableDisk) || &found.Device() != &device)
    return kEditNotSupported;
  const u64 s = found.StartSector(), n = found.SectorCount();
  // Sector 0 is refused because it holds the master boot record. The length is compared with what
  // is left after s, so s + n cannot overflow: with 1000 sectors and s = 900, n = 100 passes and n
  // = 101 fails.
  if (s == 0 || n == 0 || s >= device.TotalSectors() || n > device.TotalSectors() - s) return kEditOutOfDisk;

  const CKPartition *holder = RecordHolding(device, s, n, true);
  if (!holder) return kEditOverlaps;
  const bool allocated = holder->FileSystem() != fsUnallocated;
  // A range already in use is accepted only when it is exactly the same partition; a found drive
  // lying inside a larger one would otherwise have its sectors written into live data.
  if (allocated && (holder->StartSector() != s || holder->SectorCount() != n)) return kEditOverlaps;
  if (!CKNotifier::Get().Registered()) return kEditCancelled;

  tBYTES proposed;
  u64 copyAt = 0;
  if (!build || !build(proposed, copyAt) || proposed.Count() < kSector || proposed.Count() % kSector != 0 ||
      proposed.Count() / kSector > kMaxBootArea || !proposed.Data())
    return kEditReadFailed;
  if (copyAt == 0 && allocated) return kEditOverlaps;
  // The copy's position is relative to the drive, so it has to be below n or the write would land
  // behind the drive's end.
  if (copyAt >= n) return kEditReadFailed;
  const u32 areaSectors = u32(proposed.Count() / kSector);

  tBYTES before, copyBefore;
  if (!ReadSpan(device, s, areaSectors, before)) return kEditReadFailed;
  if (copyAt != 0 && !ReadSpan(device, s + copyAt, 1, copyBefore)) return kEditReadFailed;
  if (copyAt == 0) copyBefore = before;

  // The choice starts as the full proposal. A 16-sector area that the user replaces by one
  // 512-byte sector is written as one sector, and an emptied choice as none; anything longer is
  // cut to the area so that the comparison stays inside before.
  tBYTES chosen = proposed;
  if (CKNotifier::Get().ChooseBootSector(0, before, copyBefore, chosen) == 0) return kEditCancelled;

  // The choice may be emptied (nothing to write) or replaced by a single sector.
  const u32 chosenSectors = u32(std::min<u64>(chosen.Count() / kSector, areaSectors));
  bool wrotePrimary = false, wroteCopy = false;
  int message = -1;
  LockWhileWriting lock(device);
  if (chosenSectors > 0 && chosen.Data()) {
    if (!lock.Take()) return kEditWriteFailed;
    if (std::memcmp(chosen.Data(), before.Data(), size_t(chosenSectors) * kSector) != 0) {
      if (!WriteRun(device, s, chosen.Data(), chosenSectors)) {
        // A failed run may have changed some of its sectors, so the whole area is put back, not
        // just the sectors chosen.
        WriteRun(device, s, before.Data(), areaSectors);
        return kEditWriteFailed;
      }
      wrotePrimary = true;
      note(s, chosenSectors);
      message = kMsgPrimaryBootReplacedByCopy;
    }
    // Only the first chosen sector goes to the copy, and it is compared with the copy's own old
    // bytes: the primary may already be right while the copy differs.
    if (copyAt != 0 && std::memcmp(chosen.Data(), copyBefore.Data(), kSector) != 0) {
      if (!WriteRun(device, s + copyAt, chosen.Data(), 1)) {
        if (wrotePrimary) WriteRun(device, s, before.Data(), areaSectors);
        return kEditWriteFailed;
      }
      wroteCopy = true;
      note(s + copyAt, 1);
      message = wrotePrimary ? kMsgBothBootSectorsReplacedByTemplate : kMsgBootCopyReplacedByPrimary;
    }
  }

  u8 result;
  if (allocated) {
    device.Refresh();
    result = device.Reread({}) == 0 ? kEditDone : kEditNotReread;
    // The letter is assigned by byte offset but remembered by sector: s = 2048 is passed to
    // AssignLetter as 1,048,576. A failed assignment replaces the re-read status.
    if (letter < 26) {
      if (device.AssignLetter(s * kSector, letter) != 0) result = kEditLetterFailed;
      else device.RememberLetter(letter, s);
    }
  } else {
    CKTableEditor editor(device);
    editor.UseSignature(signature);
    result = editor.RecoverFound(found, letter);
    for (const sPlannedWrite &w : editor.Writes()) note(w.sector, 1);
  }

  // Only a table that was not written takes the repaired boot sectors back.
  if (!EditWasWritten(result)) {
    // The editor gives up its lock when it is destroyed at the end of the branch above, so the
    // lock is asked for again before the old bytes go back.
    if (wrotePrimary || wroteCopy) (void)lock.Take();  // putting old bytes back matters more
    if (wrotePrimary) WriteRun(device, s, before.Data(), areaSectors);
    if (wroteCopy) WriteRun(device, s + copyAt, copyBefore.Data(), 1);
    return result;
  }
  if (message >= 0) CKNotifier::Get().SetDetail(KernelMessage(message));
  return result;
}
