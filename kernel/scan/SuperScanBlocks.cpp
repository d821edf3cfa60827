#include "kernel/scan/SuperScanBlocks.h"

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/scan/CScanDevice.h"

namespace {

constexpr u64 kMarkerA = 0xFFFFFFFFFFFFFFFFull;
constexpr u64 kMarkerB = 0xFFFFFFFFFFFFFFFEull;
constexpr u64 kRecogniserFixedBytes = 97;
constexpr u32 kZipTag = 0x0050495A;  // "ZIP\0"
constexpr u64 kNone = kNotSet;

// Indexes of the results of one detector within the found-partition list.
std::vector<u32> PositionsOf(const std::vector<u32> &keys, bool ntfs) {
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

void PutIdleFileBlock(CKRecordStream &out) {
  out.PutU32(0);
  out.PutU64(kMarkerA);
  out.PutU64(kMarkerB);
  out.PutU64(kRecogniserFixedBytes);
  // JPEG: start, sector of the end search, offset in it, bytes before it.
  out.PutU64(kNone);
  out.PutU64(kNone);
  out.PutU32(0);
  out.PutU32(0);
  out.PutU64(kNone);  // CRW start
  out.PutU32(0);
  out.PutU64(kNone);  // MPEG start
  out.PutU32(0);      // ZIP candidates
  out.PutU32(kZipTag);
  out.PutU64(kNone);  // Jet start, sectors per page
  out.PutU16(0);
  out.PutU64(kNone);  // X3F start
  out.PutU64(0);      // MP3: no sector excluded
  out.PutU64(kNone);  // text: start, type key, resume offset, 16-bit flag, depth
  out.PutU64(0);
  out.PutU8(0);
  out.PutU8(0);
  out.PutU8(0);
}

bool ReadFileBlock(CKRecordStream &in) {
  u32 files = 0;
  if (!in.GetU32(files) || files != 0) return false;
  u64 a = 0, b = 0, length = 0;
  if (!in.GetU64(a) || !in.GetU64(b) || !in.GetU64(length)) return false;
  // Files written before the recogniser state was extended end with the JPEG state:
  // the 24 bytes just read.
  if (a != kMarkerA || b != kMarkerB) return true;
  if (length != kRecogniserFixedBytes) return false;
  u8 fixed[24 + 12 + 8];
  if (!in.Read(fixed, sizeof fixed)) return false;
  u32 zipCount = 0, tag = 0;
  if (!in.GetU32(zipCount) || !in.GetU32(tag) || tag != kZipTag || zipCount > (1u << 20)) return false;
  for (u32 i = 0; i < zipCount; ++i) {
    u64 start = 0;
    if (!in.GetU64(start)) return false;
  }
  u8 rest[10 + 8 + 8 + 19];
  if (!in.Read(rest, sizeof rest)) return false;
  u8 depth = rest[sizeof rest - 1];
  std::vector<u8> stack(depth);
  return in.Read(stack.data(), stack.size());
}

bool BuildSuperScanBlocks(CScanDevice &scan, std::vector<u8> &out) {
  CKMemoryRecordStream stream;
  PutIdleFileBlock(stream);
  CScanFAT *fat = scan.Fat();
  CScanNTFS *ntfs = scan.Ntfs();
  bool ok = true;
  if (fat) ok = fat->Save(stream, scan.ScanIndexes(false));
  else ok = stream.PutU32(0);
  if (ok && ntfs) {
    ok = ntfs->Save(stream, scan.ScanIndexes(true));
  } else if (ok) {
    CScanNTFS empty(scan);
    ok = empty.Save(stream, {});
  }
  if (!ok) return false;
  out.insert(out.end(), stream.Bytes().begin(), stream.Bytes().end());
  return true;
}

bool LoadSuperScanBlocks(CScanDevice &scan, ByteView blocks, CScanFAT &fat, CScanNTFS &ntfs,
                         const std::vector<u32> &keys) {
  CKMemoryRecordStream in(std::vector<u8>(blocks.data(), blocks.data() + blocks.size()));
  const u64 sectors = scan.TotalSectors();
  if (!ReadFileBlock(in)) return false;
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
