/*
 * Mounts a FAT volume, turns the slots of its folders into entries, and reads and changes the
 * allocation table. Construction works out the geometry from the boot record and then mounts a FAT
 * copy, which creates the root entry, looks for the label and counts the free clusters; folders
 * are read afterwards, one ReadFolder call each. FAT entries go through one shared two-sector
 * window: GetFatEntry loads it, SetFatEntry changes it in memory, and FlushFat writes it to each
 * copy before it moves on. Mounting and folder reading are refused while the nesting count is not
 * zero.
 */
#include "kernel/filesystems/fat/CKDriveFAT.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/core/ByteReader.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/fat/FatSlots.h"

namespace {

constexpr u32 kSector = 512;

}  // namespace

CKDriveFAT::CKDriveFAT(CKSectorIO *io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem)
    : CKDrive(io, partition, boot, fileSystem) {
  Construct();
}

CKDriveFAT::CKDriveFAT(std::unique_ptr<CKSectorIO> io, CKPartition *partition, const sBootInfo *boot,
                       u8 fileSystem)
    : CKDrive(std::move(io), partition, boot, fileSystem) {
  Construct();
}

CKDriveFAT::~CKDriveFAT() = default;

void CKDriveFAT::Construct() {
  if (fileSystem_ == fsUnknown) return;
  if (!io_ || io_->SectorCount() == 0) {
    // No medium: a floppy drive's defaults, and an empty root.
    boot_.fileSystem = fileSystem_;
    boot_.bytesPerSector = 512;
    boot_.fatCount = 2;
    boot_.sectorsPerFat = 9;
    boot_.rootEntries = 224;
    boot_.sectorsPerCluster = 1;
    activeCopy_ = 1;
    CreateRoot();
    return;
  }
  // Mount and the FAT functions test g_.valid, so the geometry has to be built before anything is
  // mounted.
  if (!g_.From(boot_, fileSystem_)) {
    // Not a volume this driver can describe: the record does not keep the drive.
    fileSystem_ = fsUnknown;
    return;
  }
  // The second copy is tried when the root cannot be read through the first. Mount sets
  // activeCopy_ before it knows the outcome, so the last call puts copy 1 back when both fail.
  // With a single FAT, Mount(2) returns at once and changes nothing.
  if (!Mount(1) && !Mount(2)) Mount(1);
}

// Empties the entry list first so that the root gets index 0, which ReadFolder and ReadFolderSlots
// rely on to recognise it. A FAT12/16 root has start cluster 0 because it lies in a region of its
// own, outside the clusters.
void CKDriveFAT::CreateRoot() {
  ClearEntries();
  auto *root = new CKEntryFAT(this, nullptr, 0, 0);
  root->flags_ = kEntryFolder;
  root->startCluster_ = g_.bits == 32 ? g_.rootCluster : 0;
  AddEntry(root);
}

void CKDriveFAT::ResetToRoot() {
  g_.From(boot_, fileSystem_);
  windowIndex_ = kNotSet;
  // Changes still waiting in the window are dropped here, not written.
  windowDirty_ = false;
  nesting_ = 0;
  CreateRoot();
}

// ---------------------------------------------------------------- geometry

u64 CKDriveFAT::GetTotalSectors() { return g_.valid ? g_.CoveredSectors() : boot_.totalSectors; }

u64 CKDriveFAT::GetFreeBytes() { return u64(boot_.FreeClusters()) * g_.cluster * kSector; }

bool CKDriveFAT::IsClusterFree(u64 cluster) { return GetFatEntry(cluster) == kFatFree; }

u64 CKDriveFAT::ClusterToSector(u64 cluster) {
  if (cluster == 0) return 0;
  if (cluster == kNotSet) return g_.reserved;
  if (cluster == kNotSet - 1 && g_.fats == 2) return g_.reserved + g_.fatSectors;
  // A FAT32 root is an ordinary cluster, hence the second call. A root cluster of 1 is turned into
  // 0, or the function would call itself without end.
  if (cluster == 1) return g_.bits == 32 ? ClusterToSector(g_.rootCluster == 1 ? 0 : g_.rootCluster) : g_.RootStart();
  if (cluster < 2) return 0;
  // Data clusters are numbered from 2: with 8 sectors per cluster, cluster 5 starts 24 sectors
  // after dataStart.
  return g_.dataStart + (cluster - 2) * g_.cluster;
}

u64 CKDriveFAT::SectorToCluster(u64 sector) {
  if (sector < g_.reserved) return 0;
  if (sector < g_.reserved + u64(g_.fatSectors)) return kNotSet;
  if (g_.fats == 2 && sector < g_.reserved + 2 * u64(g_.fatSectors)) return kNotSet - 1;
  // On FAT12/16 the region between RootStart and dataStart is the root, cluster 1. What lies
  // before it and belongs to neither of the first two copies gives 0, as does any such sector on
  // FAT32.
  if (sector < g_.dataStart) return g_.bits == 32 || sector < g_.RootStart() ? 0 : 1;
  return g_.cluster ? (sector - g_.dataStart) / g_.cluster + 2 : 0;
}

// ---------------------------------------------------------------- the FAT

u64 CKDriveFAT::GetFatEntry(u64 cluster) {
  if (!g_.valid || !g_.IsCluster(cluster)) return kFatBad;
  // A FAT12 entry takes one and a half bytes. Cluster 341 starts at byte 511, the last of its
  // sector, and continues in the next one.
  const u64 offset = g_.bits == 12 ? cluster * 3 / 2 : cluster * (g_.bits / 8);
  const u64 index = offset / kSector;
  if (index >= g_.fatSectors) return kFatBad;
  if (windowIndex_ != index) {
    // Clusters of an unreadable FAT sector are bad without asking the disk again for
    // each of them (a search for a free cluster may walk hundreds of thousands).
    if (index == unreadableIndex_) return kFatBad;
    // Changed entries must reach the disk before the window is loaded with another sector; if that
    // fails, the lookup ends as kFatBad.
    if (FlushFat() != kErrSuccess) return kFatBad;
    // FAT12 entries may straddle two sectors: the window then holds the next one too.
    const u32 count = (g_.bits == 12 && index + 1 < g_.fatSectors) ? 2 : 1;
    // Disks are read without the system's read-ahead, so a walk through the FAT would
    // wait for the disk at every sector: the stretch after this one is asked for ahead.
    if (index < fatAskedFrom_ || index >= fatAskedTo_) {
      constexpr u64 kFatAheadSectors = 2048;
      fatAskedFrom_ = index;
      // The range is remembered, so a walk from index 0 asks for sectors 0 to 2047 once and asks
      // again only at 2048, or when it jumps outside the range.
      fatAskedTo_ = std::min<u64>(g_.fatSectors, index + kFatAheadSectors);
      ReadAhead(FatSector(activeCopy_, index), fatAskedTo_ - index);
    }
    std::memset(window_, 0, sizeof window_);
    if (ReadSectors(FatSector(activeCopy_, index), count, window_) != kErrSuccess) {
      // The buffer no longer matches any sector after a failed read, so the window is marked
      // empty. Only the latest unreadable sector is remembered, and Mount forgets it.
      windowIndex_ = kNotSet;
      unreadableIndex_ = index;
      return kFatBad;
    }
    windowIndex_ = index;
  }
  const size_t at = size_t(offset % kSector);
  ByteView w(window_, sizeof window_);
  u64 v;
  if (g_.bits == 12) {
    const u16 word = w.U16Or(at);
    v = (cluster & 1) ? word >> 4 : word & 0xFFF;
    // Special values are lifted into the 28-bit range so that one set of tests below serves all
    // three widths: FAT12 0xFF7 becomes 0x0FFFFFF7, and FAT16 0xFFF8 becomes 0x0FFFFFF8, an end
    // mark.
    if (v >= 0xFF0) v += 0x0FFFF000;
  } else if (g_.bits == 16) {
    v = w.U16Or(at);
    if (v >= 0xFFF0) v += 0x0FFF0000;
  } else {
    v = w.U32Or(at) & 0x0FFFFFFF;
  }
  if (v > 0x0FFFFFF7) return kFatEnd;
  if (v == 0x0FFFFFF7) return kFatBad;
  if (v >= 0x0FFFFFF0) return kFatReserved;
  return v;
}

bool CKDriveFAT::SetFatEntry(u64 cluster, u64 value) {
  if (!g_.valid || cluster <= 1 || cluster > g_.highest) return false;
  // This call does two jobs: it fetches the old value and brings the entry's sector into the
  // window, which the code below edits in place.
  const u64 old = GetFatEntry(cluster);
  const u64 offset = g_.bits == 12 ? cluster * 3 / 2 : cluster * (g_.bits / 8);
  if (windowIndex_ != offset / kSector) return false;  // the entry's sector could not be read
  u64 raw = value;
  // The named values become 28-bit marks, and the masks below cut them to width: kFatBad turns
  // into 0x0FFFFFF7, which FAT12 stores as 0xFF7.
  if (value == kFatEnd) raw = 0x0FFFFFFF;
  else if (value == kFatBad) raw = 0x0FFFFFF7;
  else if (value == kFatReserved) raw = 0x0FFFFFF0;
  const size_t at = size_t(offset % kSector);
  ByteWriter w(window_, sizeof window_);
  ByteView r(window_, sizeof window_);
  if (g_.bits == 12) {
    u16 word = r.U16Or(at);
    const u16 v12 = u16(raw & 0xFFF);
    // Two FAT12 entries share a byte, so the neighbour's four bits are kept. Cluster 3 sits at
    // byte 4 and owns the upper 12 bits of the word; the low four belong to cluster 2.
    word = (cluster & 1) ? u16((word & 0x000F) | (v12 << 4)) : u16((word & 0xF000) | v12);
    w.U16(at, word);
  } else if (g_.bits == 16) {
    w.U16(at, u16(raw & 0xFFFF));
  } else {
    // The top four bits of a FAT32 entry are not part of the cluster number and are kept as they
    // were.
    w.U32(at, (r.U32Or(at) & 0xF0000000) | u32(raw & 0x0FFFFFFF));
  }
  // Read back through GetFatEntry so that old and new compare in the same form. Writing the value
  // already there neither marks the window dirty nor moves the free count.
  const u64 now = GetFatEntry(cluster);
  if (now != old) {
    windowDirty_ = true;
    if (old == kFatFree && boot_.FreeClusters() > 0) {
      boot_.SetFreeClusters(boot_.FreeClusters() - 1);
      boot_.SetNextFreeHint(u32(cluster));
    }
    if (now == kFatFree) boot_.SetFreeClusters(boot_.FreeClusters() + 1);
  }
  // True means that the window holds the value; the disk gets it with the next FlushFat.
  return true;
}

u16 CKDriveFAT::FlushFat() {
  if (!windowDirty_) return kErrSuccess;
  const u64 index = windowIndex_;
  // The flag goes down before the writes, so a failure is reported by this call alone and the
  // result has to be looked at here.
  windowDirty_ = false;
  if (index == kNotSet) return kErrSuccess;
  // Must match the count GetFatEntry loaded. For FAT16 and FAT32 the second half of the window is
  // only zeros, and writing it would wipe the next FAT sector.
  const u32 count = (g_.bits == 12 && index + 1 < g_.fatSectors) ? 2 : 1;
  u16 last = kErrSuccess;
  // Every copy at its own place: the window's index is within a copy, so a drive
  // mounted from the second copy still writes the first copy's sector into the first.
  for (u32 copy = 1; copy <= g_.fats; ++copy) {
    // A copy that fails does not stop the others; the last error is returned.
    if (u16 rc = WriteSectors(FatSector(copy, index), count, window_)) last = rc;
  }
  if (g_.bits == 32 && last == kErrSuccess) {
    // The window doubles as the buffer for FSInfo. It is marked empty first, so that later lookups
    // load their FAT sector again and do not take these bytes for it.
    windowIndex_ = kNotSet;
    if (ReadFsInfo(window_)) {
      ByteWriter w(window_ + kSector, kSector);
      w.U32(fsinfo::kFreeClusters, boot_.FreeClusters());
      w.U32(fsinfo::kNextFree, boot_.NextFreeHint());
      // Only the FSInfo sector goes back; rewriting the boot sector would also drop a
      // replacement boot sector the user has not committed.
      if (u16 rc = WriteSectors(1, 1, window_ + kSector)) last = rc;
    }
    std::memset(window_, 0, sizeof window_);
  }
  return last;
}

bool CKDriveFAT::ReadFsInfo(u8 *sectors) {
  std::memset(sectors, 0, 2 * kSector);
  if (ReadSectors(0, 2, sectors) != kErrSuccess) return false;
  ByteView boot(sectors, kSector), info(sectors + kSector, kSector);
  // FSInfo is accepted only in sector 1 and with all three signatures in place. FlushFat writes
  // back to that fixed sector, so a looser test here could make it overwrite something else.
  return boot.U16Or(fat32bs::kFsInfoSector) == 1 && info.U32Or(fsinfo::kLeadSignature) == fsinfo::kLeadValue &&
         info.U32Or(fsinfo::kStructSignature) == fsinfo::kStructValue &&
         info.U32Or(fsinfo::kTrailSignature) == fsinfo::kTrailValue;
}

u64 CKDriveFAT::FindFreeCluster(u64 after) {
  // A result of 0 means no free cluster. When the count is already 0, the whole table need not be
  // walked to find that out.
  if (!g_.valid || boot_.FreeClusters() == 0) return 0;
  // The search goes round once from the cluster after the given one. With highest 100, after 40
  // tries 41 to 100 and then 2 to 40, while after 100 starts at 2. The 32-bit limit also catches
  // an empty hint, which Mount stores as 0 - 1.
  const u64 start = (after == kNotSet || after >= 0xFFFFFFFFull || after + 1 < 2 || after + 1 > g_.highest)
                        ? 2
                        : after + 1;
  u64 c = start;
  do {
    if (IsClusterFree(c)) return c;
    c = c >= g_.highest ? 2 : c + 1;
  } while (c != start);
  return 0;
}

// Walks the table with a buffer of its own, 32 sectors at a time, and leaves the window alone. It
// also sets highestUsed_, the last cluster whose entry is not zero; bad and reserved marks count
// as used too.
void CKDriveFAT::CountFreeClusters() {
  u32 free = 0;
  highestUsed_ = 0;
  if (!g_.valid) return;
  constexpr u32 kChunk = 32;
  std::vector<u8> chunk(kChunk * kSector);
  u64 chunkFirst = 0, chunkBytes = 0;  // byte range of the FAT the buffer holds
  const u32 width = g_.bits == 12 ? 2 : g_.bits / 8;
  for (u64 c = 2; c <= g_.highest; ++c) {
    const u64 offset = g_.bits == 12 ? c * 3 / 2 : c * (g_.bits / 8);
    // A new stretch is read as soon as an entry does not lie wholly in the buffer. For FAT32 a
    // full buffer holds 4096 entries, so cluster 4096 triggers the second read.
    if (offset < chunkFirst || offset + width > chunkFirst + chunkBytes) {
      const u64 index = offset / kSector;
      if (index >= g_.fatSectors) break;
      const u32 n = u32(std::min<u64>(kChunk, g_.fatSectors - index));
      if (ReadSectors(FatSector(activeCopy_, index), n, chunk.data()) != kErrSuccess) break;
      chunkFirst = index * kSector;
      chunkBytes = u64(n) * kSector;
      // Still not inside after a fresh read means that the entry runs past the end of the FAT, so
      // the count stops there.
      if (offset + width > chunkFirst + chunkBytes) break;
    }
    ByteView v(chunk.data(), size_t(chunkBytes));
    const size_t at = size_t(offset - chunkFirst);
    u64 value;
    if (g_.bits == 12) value = (c & 1) ? v.U16Or(at) >> 4 : v.U16Or(at) & 0xFFF;
    else if (g_.bits == 16) value = v.U16Or(at);
    else value = v.U32Or(at) & 0x0FFFFFFF;
    if (value == 0) ++free;
    else highestUsed_ = c;
  }
  boot_.SetFreeClusters(free);
}

// ---------------------------------------------------------------- mounting

bool CKDriveFAT::Mount(u8 copy) {
  // Tested before anything is changed, so a refused mount leaves the active copy and the entries
  // as they were.
  if (nesting_ != 0 || copy == 0 || copy > g_.fats || !g_.valid) return false;
  activeCopy_ = copy;
  unreadableIndex_ = kNotSet;
  CreateRoot();
  (void)FlushFat();  // nothing is open for writing while mounting (nesting 0)
  // The window's index counts within a copy, so a sector kept from the other copy would look
  // current. Emptying the window forces a read from the copy now active.
  windowIndex_ = kNotSet;
  changed_ = 0;
  // In label mode no entries are added. The call proves that the root can be read, which is what
  // Mount reports, and picks up the volume label.
  const bool ok = ReadFolder(-1);
  windowIndex_ = kNotSet;
  windowDirty_ = false;
  boot_.SetFreeClusters(0);
  CKString status = KernelMessage(kMsgAnalyzingVolume);
  status.Append(letter_ < 26 ? GetDisplayName() : GetLabel());
  CKNotifier::Get().ShowStatus(status);
  u32 hint = 0;
  if (g_.bits == 32) {
    u8 sectors[2 * kSector];
    if (ReadFsInfo(sectors)) {
      hint = ByteView(sectors + kSector, kSector).U32Or(fsinfo::kNextFree);
      // Only the next-free hint is taken from FSInfo, and only when it names a cluster of this
      // volume. The free count comes from walking the FAT.
      if (hint < 2 || hint > g_.highest) hint = 0;
    }
  }
  // One below, so that the first search starts at the hint itself.
  boot_.SetNextFreeHint(hint - 1);
  CountFreeClusters();
  CKNotifier::Get().ShowStatus(CKString());
  return ok;
}

u16 CKDriveFAT::Open(u8 mode) {
  if (nesting_ != 0) return kErrFileNotFound;
  // Set before any folder is read, because ReadFolderSlots uses it to decide whether deleted slots
  // become entries. Modes above cmScanned are treated as cmScanned.
  contentsMode_ = mode > cmScanned ? cmScanned : mode;
  const bool mounted = Mount(activeCopy_);
  // The scan runs even after a failed mount and is told the outcome, as a volume with an
  // unreadable root may still hold folders.
  if (contentsMode_ == cmScanned) return DriveScan(mounted);
  return mounted ? kErrSuccess : kErrFileNotFound;
}

bool CKDriveFAT::ReadFolder(i64 index) {
  if (nesting_ != 0 || !g_.valid) return false;
  // Index -1 searches the root for the volume label only; 0 and above read the folder with that
  // entry index.
  if (index == -1) return EntryAt(0) ? ReadFolderSlots(EntryAt(0), true) : false;
  if (index < 0 || u64(index) >= EntryCount()) return false;
  CKEntry *folder = EntryAt(u32(index));
  // A folder already judged unreadable counts as done, not as an error, and nothing is added for
  // it.
  if (folder->Validity() & kValidityBlocksReading) return true;
  if (!folder->IsFolder()) return false;
  return ReadFolderSlots(folder, false);
}

// Walks the folder's sectors slot by slot, collecting long-name slots until the short slot that
// ends them, and adds one entry for each such group. True means that the walk reached its end;
// false means an unreadable sector or data that is no folder. Entries added before a failure stay
// in the list.
bool CKDriveFAT::ReadFolderSlots(CKEntry *folder, bool labelMode) {
  const bool isRoot = folder->Index() == 0;
  // A FAT32 root lives in clusters like any folder; a root cluster outside the volume
  // means the root cannot be read at all, not that it is empty.
  if (isRoot && g_.bits == 32 && !g_.IsCluster(folder->startCluster_)) return false;
  CKHandleFAT handle(*this, folder->size_, true, isRoot, folder->IsDeleted(), folder->startCluster_, folder);
  std::u16string longName;
  u32 longSlots = 0;
  u64 longPlace = 0;
  bool longDeleted = false;
  i64 difference = 0;
  bool first = true;
  u8 sector[kSector];
  auto dropLongName = [&] {
    longName.clear();
    longSlots = 0;
    longDeleted = false;
  };
  for (const CKHandleFAT::Run &run : handle.Runs()) {
    for (u64 s = run.sector; s < run.sector + run.count; ++s) {
      if (ReadSectors(s, 1, sector) != kErrSuccess) return false;
      // A subfolder has to begin with the "." and ".." slots. Without them its cluster holds
      // something else, and the bytes must not be taken for entries.
      if (first && !isRoot && !(IsDotSlot(ByteView(sector, 32), false) && IsDotSlot(ByteView(sector + 32, 32), true)))
        return false;
      first = false;
      for (u32 j = 0; j < kSlotsPerSector; ++j) {
        const ByteView slot(sector + j * kSlotBytes, kSlotBytes);
        const u64 place = s * kSlotsPerSector + j;
        const u8 lead = slot.U8Or(fatslot::kName);
        const u8 attr = slot.U8Or(fatslot::kAttr);
        // A zero first byte marks the end of the used slots; whatever follows is not looked at.
        if (lead == 0) return true;
        if (labelMode && attr > 63) return true;
        if (lead == '.') {
          // The "." slot names the folder's own cluster. If a folder found at cluster 105 says
          // 100, difference is 5, and an entry in it that names 200 is taken to start at 205.
          if (slot.U8Or(fatslot::kName + 1) == ' ' && !labelMode && !isRoot)
            difference = i64(folder->startCluster_ - SlotCluster(slot));
          dropLongName();
          continue;
        }
        const bool deleted = lead == kSlotDeleted;
        if (attr == kAttrLongName) {
          if (longSlots == kMaxLongNameSlots) dropLongName();  // no name is that long
          // The place of the first long-name slot is kept, because it becomes the place of the
          // whole entry further down.
          if (longSlots == 0) {
            longPlace = place;
            longDeleted = deleted;
          }
          longDeleted = longDeleted || deleted;
          // The slots hold the pieces of the name last part first, so each new piece goes in
          // front.
          PrependLongNamePiece(slot, longName);
          ++longSlots;
          continue;
        }
        // Deleted long-name slots before a live short slot are left over from an earlier file and
        // must not name this one.
        if (longSlots && longDeleted && !deleted) dropLongName();
        CKString shortName = SlotShortName(slot, deleted, !labelMode);
        // A control character discredits the whole long name, and the entry falls back to its
        // short one. The break has to follow at once, since clearing the string ends the life of
        // the loop's iterators.
        for (char16_t c : longName) {
          if (c < 32) {
            dropLongName();
            break;
          }
        }
        for (u16 i = 0; i < shortName.Length(); ++i) {
          if (shortName[i] < 32) {
            shortName = CKString();
            break;
          }
        }
        if (shortName.IsEmpty()) {
          dropLongName();
          continue;
        }
        // Long-name slots carry the label bit too, so they have to be sorted out before this test.
        if (attr & kEntryLabel) {
          if (labelMode && !deleted) {
            CKString label = SlotShortName(slot, false, false);
            boot_.SetLabel(label);
            return true;
          }
          dropLongName();
          continue;
        }
        if (!labelMode && (!deleted || contentsMode_ != cmLive)) {
          const u64 at = longSlots ? longPlace : place;
          // A place is sector times slots per sector plus the slot number. With 16 slots, slot 3
          // of sector 1000 is 16003, which splits back into 1000 and 3.
          auto *entry = new CKEntryFAT(this, folder, u32(at / kSlotsPerSector), u8(at % kSlotsPerSector));
          entry->SetShortName(shortName.View());
          if (!longName.empty()) entry->SetName(longName);
          else entry->SetName(SlotDisplayName(slot, deleted).View());
          // Whatever lies in a deleted folder counts as deleted, even if its own slot was never
          // marked.
          const bool gone = deleted || folder->IsDeleted();
          entry->flags_ = attr | (gone ? kEntryDeleted : 0);
          entry->size_ = slot.U32Or(fatslot::kSize);
          entry->created_.FromDos((u32(slot.U16Or(fatslot::kCreatedDate)) << 16) | slot.U16Or(fatslot::kCreatedTime));
          // FAT stores no time for the last access, so the low half stays zero.
          entry->accessed_.FromDos(u32(slot.U16Or(fatslot::kAccessedDate)) << 16);
          entry->modified_.FromDos((u32(slot.U16Or(fatslot::kModifiedDate)) << 16) |
                                   slot.U16Or(fatslot::kModifiedTime));
          // FAT12/16 keep other data (extended-attribute handles) in the high word.
          const u64 raw = g_.bits == 32 ? SlotCluster(slot) : slot.U16Or(fatslot::kClusterLow);
          // Start cluster 0 means that the file has no data, so it is not shifted.
          entry->startCluster_ = raw ? u64(i64(raw) + difference) : 0;
          entry->SetValidity(CheckEntry(slot.data(), entry->startCluster_, gone));
          AddEntry(entry);
        }
        dropLongName();
      }
    }
  }
  return true;
}

// Two answers in one: readable tells a sector that could not be read from one that holds other
// data, and CheckEntry sets a different flag for each.
bool CKDriveFAT::FolderStartsWithDots(u64 cluster, bool &readable) {
  u8 sector[kSector];
  readable = ReadSectors(ClusterToSector(cluster), 1, sector) == kErrSuccess;
  return readable && IsDotSlot(ByteView(sector, 32), false) && IsDotSlot(ByteView(sector + 32, 32), true);
}

// Each test adds its own bit, so one slot can carry several complaints; 0 means that none applied.
// The start cluster is passed in because the caller may have shifted it from the number in the
// slot.
u8 CKDriveFAT::CheckEntry(const u8 *slotBytes, u64 start, bool deleted) {
  const ByteView slot(slotBytes, kSlotBytes);
  u8 v = 0;
  for (size_t i = 0; i < 11; ++i) {
    const u8 c = slot.U8Or(i);
    // A first byte of 0x05 is valid: FAT uses it for a name that really begins with 0xE5, the
    // deletion mark.
    if (c < 32 && !(i == 0 && c == 0x05)) v |= kValidBadName;
  }
  const u8 attr = slot.U8Or(fatslot::kAttr);
  if (attr & 0xC8) v |= kValidBadAttributes;
  const u16 date = slot.U16Or(fatslot::kModifiedDate), time = slot.U16Or(fatslot::kModifiedTime);
  const u32 month = (date >> 5) & 15, day = date & 31, hour = time >> 11, minute = (time >> 5) & 63,
            second = (time & 31) * 2;
  // Only the modified time is judged. 0xBF7D decodes to 23:59:58 and passes, while a seconds field
  // of 30 gives 60 and fails. Days are not checked against the month, so 30 February passes.
  if (month == 0 || month > 12 || day == 0 || hour > 23 || minute > 59 || second > 59) v |= kValidBadTime;
  const u64 size = slot.U32Or(fatslot::kSize);
  const bool folder = attr & kEntryFolder;
  // FAT records a size of 0 for folders, so any other size is wrong there.
  if (size != 0 && (folder || size > GetTotalBytes())) v |= kValidBadSize;
  if (size != 0 && !g_.IsCluster(start)) v |= kValidBadCluster;
  // Whether the first cluster is in use says something only about a real cluster (an
  // empty file has none).
  if (g_.IsCluster(start)) {
    const u64 fat = GetFatEntry(start);
    // A deleted file should have left its first cluster free; if the cluster is in use, another
    // file has probably taken it. For a live file it is the reverse: a free first cluster
    // contradicts the entry.
    if (deleted ? fat != kFatFree : fat == kFatFree) v |= kValidClusterTaken;
  }
  if (folder) {
    bool readable = false;
    if ((v & kValidBadCluster) || !g_.IsCluster(start)) v |= kValidFolderUnreadable;
    else if (!FolderStartsWithDots(start, readable)) v |= readable ? kValidNotFolderData : kValidFolderUnreadable;
  }
  return v;
}

// ---------------------------------------------------------------- records

bool CKDriveFAT::SaveDriverPart(CKRecordStream &out) {
  // The window's position is stored as an absolute sector, with 0 for an empty window.
  // LoadDriverPart reads the three values in the same order, so both must change together.
  const u32 sector = windowIndex_ == kNotSet ? 0 : u32(FatSector(activeCopy_, windowIndex_));
  return out.PutU32(sector) && out.Write(window_, sizeof window_) && out.PutU8(nesting_);
}

bool CKDriveFAT::LoadDriverPart(CKRecordStream &in) {
  // The geometry is not stored but worked out again, so boot_, fileSystem_ and activeCopy_ must be
  // restored before this runs.
  if (!g_.From(boot_, fileSystem_)) return false;
  if (activeCopy_ > g_.fats) return false;
  u32 sector = 0;
  u8 nesting = 0;
  if (!(in.GetU32(sector) && in.Read(window_, sizeof window_) && in.GetU8(nesting))) return false;
  if (nesting > 254) return false;
  if (sector == 0) {
    windowIndex_ = kNotSet;
  } else {
    const u64 first = FatSector(activeCopy_, 0);
    // The sector must lie within the active copy. With the copy starting at 1032 and 1000 sectors
    // long, 1040 gives index 8, while 2032 is rejected.
    if (sector < first || sector - first >= g_.fatSectors) return false;
    windowIndex_ = sector - first;
  }
  windowDirty_ = false;
  nesting_ = nesting;
  return true;
}
