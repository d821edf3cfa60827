/*
 * Writes and reads the detector blocks as one stream in a fixed order: file signatures, FAT, NTFS.
 * No block lengths are stored here, so each Load must consume just what its Save wrote, and the
 * final position check catches a difference. On loading, the keys are split by their NTFS bit into
 * one position table per detector, then checked against the result counts the detectors report.
 */
#include "kernel/scan/SuperScanBlocks.h"

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/scan/CScanDevice.h"
#include "kernel/scan/CScanFile.h"

namespace {

// Indexes of the results of one detector within the found-partition list.
std::vector<u32> PositionsOf(const std::vector<u32> &keys, bool ntfs) {
  // Inverts the key list: out[i] is the list position of result i. FAT keys 1 and 0 at positions 0
  // and 2 give {2, 0}. An index without a key keeps 0.
  std::vector<u32> out;
  for (u32 position = 0; position < keys.size(); ++position) {
    u32 key = keys[position];
    if (((key & kNtfsKeyBit) != 0) != ntfs) continue;
    u32 i = key & kKeyIndexMask;
    if (i > (1u << 24)) continue;  // checked against the counts later
    if (out.size() <= i) out.resize(i + 1, 0);
    out[i] = position;
  }
  return out;
}

}  // namespace

bool BuildSuperScanBlocks(CScanDevice &scan, std::vector<u8> &out) {
  CKMemoryRecordStream stream;
  CScanFAT *fat = scan.Fat();
  CScanNTFS *ntfs = scan.Ntfs();
  bool ok = scan.Files() ? scan.Files()->Save(stream) : CScanFile().Save(stream);
  if (!ok) return false;
  if (fat) ok = fat->Save(stream, scan.ScanIndexes(false));
  else ok = stream.PutU32(0);
  if (ok && ntfs) {
    ok = ntfs->Save(stream, scan.ScanIndexes(true));
  } else if (ok) {
    // An absent detector still needs a block, because loading reads all three without asking which
    // were present.
    CScanNTFS empty(scan);
    ok = empty.Save(stream, {});
  }
  if (!ok) return false;
  out.insert(out.end(), stream.Bytes().begin(), stream.Bytes().end());
  return true;
}

bool LoadSuperScanBlocks(CScanDevice &scan, ByteView blocks, CScanFile &files, CScanFAT &fat, CScanNTFS &ntfs,
                         const std::vector<u32> &keys) {
  CKMemoryRecordStream in(std::vector<u8>(blocks.data(), blocks.data() + blocks.size()));
  const u64 sectors = scan.TotalSectors();
  if (!files.Load(in, blocks.size(), sectors, scan.BytesPerSector())) return false;
  if (!fat.Load(in, sectors, PositionsOf(keys, false))) return false;
  if (!ntfs.Load(in, sectors, PositionsOf(keys, true))) return false;
  if (in.Position() != blocks.size()) return false;
  // Every key names a result of its own.
  std::vector<bool> usedFat(fat.ResultCount(), false), usedNtfs(ntfs.PartitionCount(), false);
  for (u32 key : keys) {
    u32 i = key & kKeyIndexMask;
    if (key & ~(kKeyIndexMask | kNtfsKeyBit)) return false;
    std::vector<bool> &used = (key & kNtfsKeyBit) ? usedNtfs : usedFat;
    if (i >= used.size() || used[i]) return false;
    used[i] = true;
  }
  return true;
}
