/*
 * Decodes the two tables that say how partition blocks are placed: the partition maps of the
 * logical volume descriptor and the sparing tables that a sparable map points to. Counts and
 * lengths come from the disk, so they are checked against the view before the data they describe
 * is used. Map kinds are told apart by the text of their entity identifiers.
 */
#include "kernel/filesystems/udf/UdfPartitionMap.h"

#include <string_view>

#include "kernel/filesystems/udf/UdfLayout.h"
#include "kernel/filesystems/udf/UdfTag.h"

namespace {

constexpr u32 kMaxMaps = 16;
constexpr u32 kMaxSparingTables = 4;
constexpr u32 kMaxPacketLength = 1u << 16;

// An entity identifier's text: its bytes up to the first NUL.
std::string_view IdentifierText(ByteView bytes) {
  // The result points into the given bytes and is valid only as long as they are. The size bound
  // matters because "*UDF Metadata Partition" fills all 23 bytes and leaves no NUL.
  const char *text = reinterpret_cast<const char *>(bytes.data());
  size_t n = 0;
  while (n < bytes.size() && text[n]) ++n;
  return std::string_view(text, n);
}

}  // namespace

// A partition reference is an index into this list, so an unknown map fails the whole parse;
// skipping it would shift the later references. On false, out may hold the maps read so far.
bool ParseUdfPartitionMaps(ByteView lvd, std::vector<sUdfPartitionMap> &out) {
  using namespace udf;
  out.clear();
  const u32 tableLength = lvd.U32Or(logical::kMapTableLength);
  const u32 count = lvd.U32Or(logical::kMapCount);
  if (count > kMaxMaps || !lvd.Has(logical::kMaps, tableLength)) return false;
  ByteView table = lvd.Sub(logical::kMaps, tableLength);
  size_t at = 0;
  for (u32 i = 0; i < count; ++i) {
    const u8 type = table.U8Or(at + pmap::kType), length = table.U8Or(at + pmap::kLength);
    // The two bytes of type and length are the least a map can have; a length of 0 would also keep
    // the loop at the same place.
    if (length < 2 || !table.Has(at, length)) return false;
    ByteView m = table.Sub(at, length);
    sUdfPartitionMap map;
    if (type == 1) {
      if (length < pmap::kType1Size) return false;
      map.number = m.U16Or(pmap::kType1Number);
    } else if (type == 2) {
      if (length < pmap::kType2Size) return false;
      map.number = m.U16Or(pmap::kType2Number);
      const std::string_view id = IdentifierText(m.Sub(pmap::kIdentifier, pmap::kIdentifierBytes));
      if (id == "*UDF Sparable Partition") {
        map.kind = eUdfMapKind::Sparable;
        map.packetLength = m.U16Or(pmap::kPacketLength);
        map.tableSize = m.U32Or(pmap::kTableSize);
        const u32 tables = m.U8Or(pmap::kTableCount);
        if (map.packetLength == 0 || map.packetLength > kMaxPacketLength || tables > kMaxSparingTables) return false;
        // With at most 4 tables the last location ends at byte 48 + 16 = 64, just inside the
        // smallest type 2 map accepted above.
        for (u32 t = 0; t < tables; ++t) map.tableLocations.push_back(m.U32Or(pmap::kTableLocations + 4 * t));
      } else if (id == "*UDF Virtual Partition") {
        map.kind = eUdfMapKind::Virtual;
      } else if (id == "*UDF Metadata Partition") {
        map.kind = eUdfMapKind::Metadata;
        map.fileLocation[0] = m.U32Or(pmap::kMetadataFile);
        map.fileLocation[1] = m.U32Or(pmap::kMirrorFile);
      } else {
        return false;
      }
    } else {
      return false;
    }
    out.push_back(std::move(map));
    // Maps vary in length: a 6-byte type 1 map followed by a 64-byte type 2 map moves the position
    // from 0 to 6 and then to 70.
    at += length;
  }
  return true;
}

bool ParseUdfSparingTable(ByteView t, u32 &sequence, std::map<u32, u32> &remaps) {
  using namespace udf;
  // The table's tag carries no identifier of its own; its name says what it is.
  if (!t.Has(0, sparing::kEntries)) return false;
  if (IdentifierText(t.Sub(sparing::kIdentifier, pmap::kIdentifierBytes)) != "*UDF Sparing Table") return false;
  if (UdfTagChecksum(t) != t.U8Or(tag::kChecksum)) return false;
  const u16 crcLength = t.U16Or(tag::kCrcLength);
  // The CRC length is itself read from the table, so it has to fit the view before the sum is
  // taken.
  if (!t.Has(tag::kSize, crcLength) || UdfCrc16(t.Sub(tag::kSize, crcLength)) != t.U16Or(tag::kCrc)) return false;
  const u32 entries = t.U16Or(sparing::kEntryCount);
  // Three entries, for example, need 56 + 3 * 8 = 80 bytes.
  if (!t.Has(sparing::kEntries, size_t(entries) * sparing::kEntrySize)) return false;
  // The outputs are written only from here on, so a table refused above leaves the caller's
  // earlier sequence and remaps intact.
  sequence = t.U32Or(sparing::kSequence);
  remaps.clear();
  for (u32 i = 0; i < entries; ++i) {
    const size_t at = sparing::kEntries + size_t(i) * sparing::kEntrySize;
    const u32 original = t.U32Or(at), mapped = t.U32Or(at + 4);
    // If an original block is listed twice, the later entry wins.
    if (original < sparing::kFirstReserved) remaps[original] = mapped;
  }
  return true;
}
