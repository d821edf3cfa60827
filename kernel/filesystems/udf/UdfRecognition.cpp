/*
 * Decides whether a volume holds UDF by stepping through its recognition sequence. Each descriptor
 * is read, sorted into a kind by Classify, and used to move a stage counter that accepts the kinds
 * in one order only. After the terminating descriptor one more step must find an unrecorded
 * descriptor or nothing readable.
 */
#include "kernel/filesystems/udf/UdfRecognition.h"

#include <cstring>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/filesystems/udf/UdfLayout.h"

namespace {

constexpr u64 kSequenceStart = 32768;
constexpr u32 kDescriptorBytes = 2048;
constexpr u32 kMaxDescriptors = 64;

enum class eVsd { Unrecorded, Beginning, Nsr, Terminating, Other, Standing, Unknown };

eVsd Classify(ByteView d) {
  char id[udf::vsd::kIdentifierBytes + 1] = {};
  for (size_t i = 0; i < udf::vsd::kIdentifierBytes; ++i) id[i] = char(d.U8Or(udf::vsd::kIdentifier + i));
  const u8 type = d.U8Or(udf::vsd::kType), version = d.U8Or(udf::vsd::kVersion);
  bool blank = type == 0 && version == 0;
  for (size_t i = 0; i < udf::vsd::kIdentifierBytes; ++i) blank = blank && id[i] == 0;
  // Type, version and identifier must all be zero; a zero identifier with another type or version
  // falls through to Unknown.
  if (blank) return eVsd::Unrecorded;
  // ISO 9660 and boot descriptors may stand anywhere before the end, in any type.
  if (!std::strcmp(id, "CD001") || !std::strcmp(id, "CDW02") || !std::strcmp(id, "BOOT2")) return eVsd::Standing;
  const bool plain = type == 0 && version == 1;
  if (!std::strcmp(id, "BEA01")) return plain ? eVsd::Beginning : eVsd::Unknown;
  if (!std::strcmp(id, "NSR02") || !std::strcmp(id, "NSR03")) return plain ? eVsd::Nsr : eVsd::Unknown;
  if (!std::strcmp(id, "TEA01")) return plain ? eVsd::Terminating : eVsd::Unknown;
  return eVsd::Unknown;
}

}  // namespace

bool HasUdfRecognitionSequence(CKSectorIO &volume) {
  const u32 bps = volume.BytesPerSector();
  if (bps < 512 || bps > 65536 || (bps & (bps - 1))) return false;
  // On sectors larger than 2048 bytes every descriptor starts a sector of its own.
  const u32 step = bps > kDescriptorBytes ? bps : kDescriptorBytes;
  // With 512-byte sectors a step is 4 sectors and the walk reads sectors 64, 68, 72; with
  // 4096-byte sectors it is 1 sector, from sector 8 on.
  const u32 count = step / bps;
  const u64 total = volume.SectorCount();
  std::vector<u8> buffer(size_t(count) * bps);
  int stage = 0;  // 0 before BEA01, 1 after it, 2 after the NSR descriptor, 3 after TEA01
  for (u32 i = 0; i < kMaxDescriptors; ++i) {
    const u64 sector = (kSequenceStart + u64(i) * step) / bps;
    const bool readable = sector + count <= total && volume.ReadSectors(sector, count, buffer.data()) == kErrSuccess;
    // This comes before the readable test because after TEA01 an unreadable place is a proper end,
    // while at any earlier stage it rejects the volume.
    if (stage == 3) return !readable || Classify(ByteView(buffer.data(), buffer.size())) == eVsd::Unrecorded;
    if (!readable) return false;
    switch (Classify(ByteView(buffer.data(), buffer.size()))) {
      case eVsd::Standing: break;
      case eVsd::Beginning:
        if (stage != 0) return false;
        stage = 1;
        break;
      case eVsd::Nsr:
        if (stage != 1) return false;
        stage = 2;
        break;
      case eVsd::Terminating:
        if (stage != 2) return false;
        stage = 3;
        break;
      default: return false;
    }
  }
  // A sequence whose end is not confirmed within kMaxDescriptors steps is rejected.
  return false;
}
