// Ties the logical volume's partition maps to the partition descriptors and reads what
// the maps that do not address their partition directly need: the sparing tables of a
// rewritable disc, the virtual allocation table of a write-once disc (the last one
// recorded), and the metadata file and its mirror.
#include <algorithm>
#include <string_view>

#include "kernel/filesystems/udf/UdfLayout.h"
#include "kernel/filesystems/udf/UdfVolume.h"

namespace {

constexpr u32 kMaxSparingTableBytes = 1u << 20;
// A virtual allocation table is the last thing recorded; blocks after it (run-out,
// padding of an image) are passed over this far.
constexpr u32 kVatSearchBlocks = 256;
constexpr u64 kMaxVatBytes = 64ull << 20;
constexpr u64 kVatHeaderRoom = 65536 + 256;  // a 2.00 header with all its implementation use

}  // namespace

bool UdfVolume::ResolveMaps(const std::vector<sDescribed> &described) {
  if (filePartition_ >= maps_.size()) filePartition_ = 0;
  for (sUdfPartitionMap &m : maps_) {
    for (const sDescribed &p : described) {
      if (p.number != m.number) continue;
      m.described = true;
      m.start = p.start;
      m.length = p.length;
      break;
    }
    // A volume of one partition whose map names it by another number.
    if (!m.described && m.kind == eUdfMapKind::Physical && described.size() == 1) {
      m.described = true;
      m.start = described[0].start;
      m.length = described[0].length;
    }
  }
  mounted_ = true;
  // Sparing tables first: the virtual allocation table and the metadata files may lie
  // in a sparable partition.
  for (sUdfPartitionMap &m : maps_)
    if (m.kind == eUdfMapKind::Sparable && m.described) LoadSparingTables(m);
  for (size_t i = 0; i < maps_.size(); ++i) {
    sUdfPartitionMap &m = maps_[i];
    if (m.kind != eUdfMapKind::Virtual && m.kind != eUdfMapKind::Metadata) continue;
    // Their blocks lie in the recorded (or sparable) map of the same partition; one
    // that has none reads as empty.
    bool found = false;
    for (size_t k = 0; k < maps_.size() && !found; ++k) {
      const sUdfPartitionMap &u = maps_[k];
      if (u.number == m.number && u.described &&
          (u.kind == eUdfMapKind::Physical || u.kind == eUdfMapKind::Sparable)) {
        m.underlying = u16(k);
        found = true;
      }
    }
    if (!found) continue;
    m.described = true;
    m.start = maps_[m.underlying].start;
    m.length = maps_[m.underlying].length;
    if (m.kind == eUdfMapKind::Virtual) {
      LoadVat(m);
    } else {
      LoadMetadataFiles(m);
    }
  }
  return true;
}

void UdfVolume::LoadSparingTables(sUdfPartitionMap &m) {
  // Every copy of the table is read; the one with the highest sequence number holds.
  const u64 blocks = (u64(std::min(m.tableSize, kMaxSparingTableBytes)) + blockSize_ - 1) / blockSize_;
  if (blocks == 0) return;
  std::vector<u8> bytes;
  bool have = false;
  u32 best = 0;
  for (u32 location : m.tableLocations) {
    bytes.assign(size_t(blocks) * blockSize_, 0);
    if (ReadVolumeBlocks(location, u32(blocks), bytes.data()) != kErrSuccess) continue;
    u32 sequence = 0;
    std::map<u32, u32> remaps;
    if (!ParseUdfSparingTable(ByteView(bytes.data(), std::min<size_t>(bytes.size(), m.tableSize)), sequence, remaps))
      continue;
    if (have && sequence <= best) continue;
    have = true;
    best = sequence;
    m.remaps = std::move(remaps);
  }
}

bool UdfVolume::LoadVat(sUdfPartitionMap &m) {
  const sUdfPartitionMap &u = maps_[m.underlying];
  std::vector<u8> bytes(blockSize_);
  const u32 last = u.length;
  for (u32 back = 1; back <= kVatSearchBlocks && back <= last; ++back) {
    const u32 block = last - back;
    u64 at = 0;
    if (!MapBlock(m.underlying, block, at) || ReadVolumeBlocks(at, 1, bytes.data()) != kErrSuccess) continue;
    sUdfFileEntry fe;
    if (!ParseFileEntry(ByteView(bytes.data(), bytes.size()), m.underlying, block, fe)) continue;
    if (ReadVat(fe, u.length, m.vat)) return true;
  }
  m.vat.clear();
  return false;
}

bool UdfVolume::ReadVat(const sUdfFileEntry &fe, u32 physicalBlocks, std::vector<u32> &vat) {
  // The 2.00 form has a file type of its own and a header; the 1.50 form is a plain
  // file that ends in the table's name and the previous table's place.
  const bool form200 = fe.fileType == udf::vat::kFileType;
  if (!form200 && fe.fileType != 0) return false;
  // Every virtual block takes a block of its own in the partition: a table with more
  // entries than that (past its header's room) is garbage.
  const u64 most = std::min<u64>(kMaxVatBytes, 4 * u64(physicalBlocks) + kVatHeaderRoom);
  if (fe.informationLength > most || fe.informationLength < udf::vat::kTrailer1_50) return false;
  const sUdfStream s = UdfStreamOf(fe);
  std::vector<sUdfRun> runs;
  if (!StreamRuns(s, runs)) return false;
  u64 held = s.allocationType == 3 ? s.descriptors.size() : 0;
  for (const sUdfRun &r : runs) held += r.length;
  if (held < s.size) return false;
  std::vector<u8> data(size_t(s.size));
  if (ReadStream(s, runs, 0, u32(s.size), data.data()) != kErrSuccess) return false;
  ByteView d(data.data(), data.size());
  size_t first = 0, end = data.size();
  if (form200) {
    first = d.U16Or(udf::vat::kHeaderLength);
    if (first < udf::vat::kMinHeader || first > end) return false;
  } else {
    const size_t trailer = end - udf::vat::kTrailer1_50;
    const char *name = reinterpret_cast<const char *>(data.data() + trailer + 1);
    const std::string_view want = "*UDF Virtual Alloc Tbl";
    if (std::string_view(name, want.size()) != want) return false;
    end = trailer;
  }
  vat.clear();
  for (size_t at = first; at + 4 <= end; at += 4) vat.push_back(d.U32Or(at));
  return true;
}

void UdfVolume::LoadMetadataFiles(sUdfPartitionMap &m) {
  for (u8 copy = 0; copy < 2; ++copy) {
    m.fileReady[copy] = false;
    m.file[copy].clear();
    sUdfFileEntry fe;
    if (!ReadFileEntry(m.underlying, m.fileLocation[copy], fe)) continue;
    if (fe.fileType != udf::icb::kTypeMetadataFile + copy) continue;
    const sUdfStream s = UdfStreamOf(fe);
    if (s.allocationType == 3 || !StreamRuns(s, m.file[copy])) {
      m.file[copy].clear();
      continue;
    }
    u64 held = 0;
    for (const sUdfRun &r : m.file[copy]) held += r.length;
    // The metadata file lies inside its partition; what it claims past that is not read.
    m.fileSize[copy] = std::min({held, fe.informationLength, u64(maps_[m.underlying].length) * blockSize_});
    m.fileReady[copy] = m.fileSize[copy] >= blockSize_;
  }
}
