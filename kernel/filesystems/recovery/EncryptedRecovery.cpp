/*
 * Exports an encrypted NTFS file, still encrypted, into one raw EFS backup file in the target
 * folder. CopyEncryptedRaw reads the record and its $EFS value before it creates anything, then
 * appends the header, the metadata and each data stream in the order the format demands, and gives
 * the file its final name last. Reads and writes go through helpers whose Retry outcome repeats
 * the same step and whose Aborted outcome ends the copy. Source data that could not be had is
 * noted in one incomplete flag, which decides the final result.
 */
#include "kernel/filesystems/recovery/EncryptedRecovery.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/ntfs/CKEntryNTFS.h"
#include "kernel/filesystems/recovery/EfsRawFormat.h"
#include "kernel/filesystems/recovery/CopyTarget.h"

namespace {

// No $EFS value comes near this; a bigger one is a damaged record.
constexpr u64 kMaxMetadata = 1u << 20;

// How many bytes of the piece at offset lie below limit. With limit 1000, the 512-byte piece at
// 512 counts 488 and the one at 1024 counts 0; the first test keeps the unsigned subtraction from
// wrapping.
u32 Within(u64 limit, u64 offset, u32 piece) {
  if (limit <= offset) return 0;
  return u32(std::min<u64>(limit - offset, piece));
}

// The streams whose ciphertext goes out: the unnamed data first, then the named ones.
std::vector<const sFAttribute *> DataStreams(const sNtfsRecord &r) {
  // The pointers refer into r, which must outlive the list. A long attribute can be split over
  // several entries, and only the one starting at VCN 0 stands for the stream, so none is exported
  // twice.
  std::vector<const sFAttribute *> out;
  if (const sFAttribute *unnamed = r.At(r.data)) out.push_back(unnamed);
  for (const sFAttribute &a : r.attributes)
    if (a.type == kAttrData && !a.name.empty() && a.startVcn == 0) out.push_back(&a);
  return out;
}

// How far the allocation behind the stream reaches.
u64 HeldBytes(const sNtfsStream &s, u32 clusterBytes) {
  if (s.resident) return s.residentBytes.size();
  // The lower of the two wins, so a damaged size field cannot promise more than the runs map.
  return std::min(s.allocatedSize, s.runs.TotalClusters() * clusterBytes);
}

// Picks a free name by adding the current time in hex and counting up by one while the name is
// taken. An empty result means no free name was found in 100000 tries.
std::string EfsTargetName(const CKTargetFolder &folder, const sHostName &name) {
  u32 stamp = u32(std::time(nullptr));
  for (u32 tries = 0; tries < 100000; ++tries, ++stamp) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "(%08X)", unsigned(stamp));
    const std::string candidate = FitHostName({name.Joined(), ".EFS"}, digits, folder.NameLimit());
    if (!folder.Exists(candidate)) return candidate;
  }
  return {};
}

}  // namespace

eCopyOutcome CopyEncryptedRaw(CKEntry &entry, const CKTargetFolder &folder, const sHostName &name,
                              sRecoveryState &state) {
  // Anything but an NTFS entry on an NTFS drive fails here, before the target is touched.
  auto *ntfs = dynamic_cast<CKEntryNTFS *>(&entry);
  auto *drive = dynamic_cast<CKDriveNTFS *>(entry.drive_);
  if (!ntfs || !drive) return eCopyOutcome::Failed;
  NtfsVolume &volume = drive->Volume();
  const u32 clusterBytes = volume.Geometry().bytesPerCluster;
  const CKString source = entry.GetPath();
  bool incomplete = false;

  sNtfsRecord record;
  for (;;) {
    const u16 opened = ntfs->OpenOwnRecord(record, 0);
    // A record that opens but has no $EFS attribute is treated as a read error, so it takes the
    // same retry or abort path. Past this loop record.efs is a usable index.
    const u16 rc = opened ? opened : record.efs < 0 ? u16(kErrInvalidData) : u16(0);
    const eCopyOutcome read = ReadPiece([rc] { return rc; }, source, state, incomplete);
    if (read == eCopyOutcome::Retry) continue;
    if (read == eCopyOutcome::Aborted) return read;
    // Without its record or its $EFS metadata no raw form can be built.
    if (rc) return eCopyOutcome::Failed;
    break;
  }

  std::vector<u8> metadata;
  const sFAttribute &efs = record.attributes[size_t(record.efs)];
  if (!efs.nonResident) {
    metadata = efs.value;
  } else {
    sNtfsStream s = sNtfsStream::From(efs, u32(ntfs->Record()));
    // Bounded three ways, so a damaged size can neither force a huge buffer nor read past the
    // allocation.
    const u64 n = std::min({s.dataSize, HeldBytes(s, clusterBytes), kMaxMetadata});
    metadata.assign(size_t(n), 0);
    for (;;) {
      const eCopyOutcome read =
          ReadPiece([&] { return volume.ReadStream(s, 0, n, metadata.data()); }, source, state, incomplete);
      if (read == eCopyOutcome::Retry) continue;
      if (read == eCopyOutcome::Aborted) return read;
      break;
    }
  }

  const std::string target = EfsTargetName(folder, name);
  if (target.empty()) return CreateFailed(folder.PathOf(name.Joined() + ".EFS"), kErrFileExists, state);
  const std::string targetPath = folder.PathOf(target);
  // NTFS times are UTC, hence true; the attributes are 0, so the backup does not inherit
  // read-only, hidden or system from the entry.
  const sTargetStamp stamp{entry.created_, entry.accessed_, entry.modified_, true, 0};
  std::unique_ptr<CKTargetFile> made;
  for (;;) {
    // Created with size 0, so no room is claimed ahead and a full target shows up in the writes
    // instead.
    const u16 rc = folder.CreateFile(target, 0, stamp, made);
    if (rc == 0) break;
    const eCopyOutcome outcome = CreateFailed(targetPath, rc, state);
    if (outcome != eCopyOutcome::Retry) return outcome;
  }
  CKTargetFile &file = *made;
  u64 at = 0;
  // Appends bytes at the running position. at moves only after a successful write, so a retried
  // piece lands on the same offset.
  auto put = [&](const std::vector<u8> &bytes) {
    const eCopyOutcome written =
        WritePiece([&] { return file.WriteAt(at, bytes.data(), u32(bytes.size())); }, targetPath, state);
    if (written == eCopyOutcome::Done) at += bytes.size();
    return written;
  };
  if (eCopyOutcome w = put(EfsRawFileHeader()); w != eCopyOutcome::Done) return w;
  if (eCopyOutcome w = put(EfsRawMetadataStream(metadata)); w != eCopyOutcome::Done) return w;

  std::vector<u8> piece;
  for (const sFAttribute *a : DataStreams(record)) {
    if (eCopyOutcome w = put(EfsRawDataStreamHeader(a->name)); w != eCopyOutcome::Done) return w;
    sNtfsStream s = sNtfsStream::From(*a, u32(ntfs->Record()));
    // Both sizes must be saved before the stream's own fields are raised to the ciphertext length,
    // since the segment headers still need them. A plain size of 1000 gives wanted = 1024 and one
    // 1024-byte segment whose withinSize is 1000.
    const u64 plain = s.dataSize, valid = s.initializedSize;
    const u64 wanted = (plain + efsraw::kCipherBlock - 1) / efsraw::kCipherBlock * efsraw::kCipherBlock;
    const u64 cipher = std::min(wanted, HeldBytes(s, clusterBytes));
    // The ciphertext runs on to the end of its last block, past the plain size.
    if (!s.resident) s.dataSize = s.initializedSize = cipher;
    u64 offset = 0;
    // An empty stream gives no sizes, so only its header is written.
    for (u32 size : EfsRawSegmentSizes(cipher)) {
      // Cleared for each segment, so a part that is not read holds zeros rather than bytes of the
      // previous piece.
      piece.assign(size, 0);
      // Can be less than size when the held bytes do not end on a block: 100 held bytes still take
      // a 512-byte segment, of which 100 are read.
      const u32 n = Within(cipher, offset, size);
      for (;;) {
        const eCopyOutcome read = ReadPiece(
            [&] { return n ? volume.ReadStream(s, offset, n, piece.data()) : u16(0); }, source, state, incomplete);
        if (read == eCopyOutcome::Retry) continue;
        if (read == eCopyOutcome::Aborted) return read;
        break;
      }
      const auto segment =
          EfsRawDataSegment(offset, piece.data(), size, Within(plain, offset, size), Within(valid, offset, size),
                            clusterBytes);
      if (eCopyOutcome w = put(segment); w != eCopyOutcome::Done) return w;
      offset += size;
      if (!CountProgress(size, state)) return eCopyOutcome::Aborted;
    }
    // For a plain size of 10000 (wanted 10240) with 8192 bytes held, the 8192 are exported and the
    // shortfall is reported.
    if (cipher < wanted) {
      incomplete = true;
      ReportNotHeld(source, cipher, wanted, state);
    }
  }
  // An incomplete export is still committed under its name; only the returned outcome tells it
  // from a whole one.
  const eCopyOutcome named = CommitFile(file, folder, {target, ""}, target, stamp, state);
  if (named != eCopyOutcome::Done) return named;
  return incomplete ? eCopyOutcome::Incomplete : eCopyOutcome::Done;
}
