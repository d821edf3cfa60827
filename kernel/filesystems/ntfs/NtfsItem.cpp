/*
 * Turns a parsed MFT record, or a lone $FILE_NAME value, into an sNtfsItem. ItemFromRecord fills
 * the item in layers: standard-information times, then both names through ApplyFileName, then
 * folder, metadata and stream flags, and last the size and start cluster. The order matters,
 * because hasTimes keeps the first times taken and the size branches test flags set earlier. Where
 * a record has no cluster of its own, the start cluster is the negated record number, so the item
 * still leads back to its record.
 */
#include "kernel/filesystems/ntfs/NtfsItem.h"

#include "kernel/filesystems/ntfs/NtfsAttribute.h"
#include "kernel/filesystems/ntfs/NtfsFileNameLayout.h"

namespace {

constexpr u32 kFileNameDirectory = 0x10000000;

// Rounds up to a multiple of unit, so 13 with unit 8 gives 16; a unit of zero returns v unchanged
// instead of dividing by zero.
u64 RoundUp(u64 v, u64 unit) { return unit ? (v + unit - 1) / unit * unit : v; }

}  // namespace

// A cleared time counts as possible, since an unset time is no sign of damage. Otherwise each
// field is tested only against its own range, without regard to the length of the month.
bool ImpossibleTime(const sDateTime &t) {
  if (t.IsClear()) return false;
  return t.year == 0 || t.year > 2105 || t.month == 0 || t.month > 12 || t.day == 0 || t.day > 31 || t.hour > 23 ||
         t.minute > 59 || t.second > 59;
}

bool IsNtfsShortName(std::u16string_view name) {
  if (name.empty() || name.size() > 13) return false;
  size_t dot = std::u16string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == 32 || c == 34 || (c >= 42 && c <= 44) || c == 47 || (c >= 58 && c <= 63) || (c >= 91 && c <= 93) ||
        c == 124 || c == 127 || c < 32)
      return false;
    if (c == u'.') {
      if (dot != std::u16string_view::npos) return false;
      dot = i;
    }
  }
  if (dot == std::u16string_view::npos) return name.size() <= 9;
  return dot <= 9 && name.size() - dot - 1 <= 3;
}

// Namespaces 0, 1 and 3 supply the long name; namespace 2 supplies the short one and stands in as
// the long name until a real one overwrites it. A value without room for a character, a zero name
// length or another namespace leaves the item untouched.
void ApplyFileName(ByteView v, u32 record, sNtfsItem &item) {
  if (v.size() <= ntfsname::kName) return;
  u8 length = v.U8Or(ntfsname::kNameLength);
  if (length == 0) return;
  const size_t room = (v.size() - ntfsname::kName) / 2;
  // The stated length is cut to what the value can hold: a length of 20 with room for 5 characters
  // reads 5.
  size_t count = length < room ? length : room;
  std::u16string name = ReadName(v, ntfsname::kName, count);
  u8 ns = v.U8Or(ntfsname::kNamespace);
  auto takeTimes = [&] {
    // The first source wins. A record with standard information keeps those times and attributes;
    // an index key has none, so it takes them from the name.
    if (item.hasTimes) return;
    u32 flags = v.U32Or(56);
    item.flags |= flags & 0xFFFF;
    // $FILE_NAME marks a directory with its own high bit, which the 16-bit mask above drops, so it
    // is translated to the folder flag.
    if (flags & kFileNameDirectory) item.flags |= kNtfsFolder;
    item.created.FromFileTime(v.U64Or(8));
    item.modified.FromFileTime(v.U64Or(16));
    item.accessed.FromFileTime(v.U64Or(32));
    item.hasTimes = true;
  };
  if (ns == 0 || ns == 1 || ns == 3) {
    item.longName = name;
    item.hasLong = true;
    takeTimes();
    if (record < 14) item.flags |= kNtfsMetadata;
    // This must follow takeTimes, which may set the folder flag that IsFolder tests.
    item.size = item.IsFolder() ? 0 : v.U64Or(48);
    if (ns == 3 || IsNtfsShortName(name)) {
      item.shortName = name;
      item.hasShort = true;
    }
  } else if (ns == 2) {
    item.shortName = name;
    item.hasShort = true;
    if (!item.hasLong) {
      item.longName = name;
      item.hasLong = true;
    }
    takeTimes();
  } else {
    return;
  }
  // A parent is replaced only if it is unset or is itself a record number. The reference holds the
  // sequence in its top 16 bits: 0x0003000000000005 gives record 5, sequence 3.
  if (item.parentRecord == 0 || (item.flags & kNtfsParentIsRecord)) {
    u64 reference = v.U64Or(0);
    item.parentRecord = u32(reference);
    item.parentSequence = u16(reference >> 48);
    item.flags |= kNtfsParentIsRecord;
  }
}

namespace {

sNtfsStreamInfo StreamInfo(const sFAttribute &a, u32 record, u32 entryFlags) {
  sNtfsStreamInfo s;
  s.name = a.name;
  // The stream inherits the item's flags except these two, which are decided per stream below.
  s.flags = entryFlags & ~(kNtfsCompressed | kNtfsResident);
  if (a.nonResident) {
    s.size = a.dataSize;
    u64 first = a.runs.FirstCluster();
    // Without an allocated cluster, record 100 yields -100 stored as an unsigned 64-bit value.
    s.firstCluster = first == kNotSet ? u64(-i64(record)) : first;
    bool compressed = (a.flags & kAttrFlagCompressed) && a.compressionUnit;
    if (compressed) s.flags |= kNtfsCompressed;
    s.allocated = compressed && a.compressedSize ? a.compressedSize : a.allocatedSize;
  } else {
    s.size = a.valueLength;
    s.allocated = RoundUp(a.valueLength, 8);
    s.firstCluster = u64(-i64(record));
    s.flags |= kNtfsResident;
  }
  return s;
}

}  // namespace

// Any earlier content of the item is discarded. On false, the times, flags and validity found so
// far stay filled in, but size and start cluster keep their defaults.
bool ItemFromRecord(const sNtfsRecord &r, sNtfsItem &item) {
  item = sNtfsItem{};
  item.record = r.number;
  item.sequence = r.sequence;
  // The top byte of flags belongs to the validity bits, so the attribute word is masked before
  // they are added.
  item.flags = r.attributesWord & ~kNtfsFolder & 0x00FFFFFF;
  item.AddValidity(u8(r.status >> 8));
  if (const sFAttribute *si = r.At(r.standardInformation)) {
    ByteView v(si->value.data(), si->value.size());
    item.created.FromFileTime(v.U64Or(0));
    item.modified.FromFileTime(v.U64Or(8));
    item.accessed.FromFileTime(v.U64Or(24));
    item.hasTimes = true;
    if (ImpossibleTime(item.created)) item.AddValidity(kNtfsBadTime);
  }
  if (r.attributesWord & kNtfsFolder) item.flags |= kNtfsFolder;
  if (r.dataCount > 1) item.flags |= kNtfsNamedStreams;
  if (const sFAttribute *ln = r.At(r.longName)) ApplyFileName(ByteView(ln->value.data(), ln->value.size()), r.number, item);
  if (const sFAttribute *sn = r.At(r.shortName)) ApplyFileName(ByteView(sn->value.data(), sn->value.size()), r.number, item);
  if (!r.InUse()) item.flags |= kNtfsDeleted;
  if (r.IsDirectory()) item.flags |= kNtfsFolder;
  if (!item.hasLong && !item.hasShort) {
    item.AddValidity(kNtfsNoName);
    return false;
  }
  // An index root makes the item a folder even when the record header does not say so.
  if (r.At(r.indexRoot)) item.flags |= kNtfsFolder;
  bool hiddenOrSystem = item.flags & 0x06;
  // Records 0 to 9 count as metadata unconditionally, 10 to 26 only with the hidden (0x02) or
  // system (0x04) attribute.
  if (r.number < 10 || (r.number < 27 && hiddenOrSystem)) item.flags |= kNtfsMetadata;
  if (item.IsFolder()) {
    item.size = 0;
    const sFAttribute *ia = r.At(r.indexAllocation);
    u64 first = ia ? ia->runs.FirstCluster() : kNotSet;
    // A folder without index clusters, such as one small enough to fit in its index root, points
    // to its record instead.
    item.startCluster = first == kNotSet ? u64(-i64(r.number)) : first;
    return true;
  }
  if (item.flags & kNtfsNamedStreams) {
    // Descriptor 0 is the unnamed $DATA, then the named ones in record order.
    const sFAttribute *unnamed = r.At(r.data);
    if (unnamed) item.streams.push_back(StreamInfo(*unnamed, r.number, item.flags));
    else item.streams.push_back(sNtfsStreamInfo{});
    for (const sFAttribute &a : r.attributes) {
      // A piece that starts past VCN 0 continues a stream already listed, so it gets no
      // descriptor.
      if (a.type != kAttrData || a.name.empty() || a.startVcn != 0) continue;
      if (item.streams.size() >= 127) break;
      item.streams.push_back(StreamInfo(a, r.number, item.flags));
    }
    item.streamsLoaded = true;
    // If no named stream was collected, the flag set from dataCount is withdrawn and the list
    // emptied.
    if (item.streams.size() < 2) {
      item.flags &= ~kNtfsNamedStreams;
      item.streams.clear();
      item.streamsLoaded = false;
    }
  }
  const sFAttribute *data = r.At(r.data);
  if (data && data->nonResident) {
    u64 first = data->runs.FirstCluster();
    if (first != kNotSet) {
      item.size = data->dataSize;
      if ((data->flags & kAttrFlagCompressed) && data->compressionUnit) {
        item.flags |= kNtfsCompressed;
        item.compressedSize = data->compressedSize;
      }
      item.startCluster = first;
    } else {
      // No allocated cluster: empty, or entirely sparse (which keeps its size).
      item.size = data->runs.Empty() ? 0 : data->dataSize;
      item.startCluster = u64(-i64(r.number));
    }
  } else if (data) {
    item.size = data->valueLength;
    item.flags |= kNtfsResident;
    item.startCluster = u64(-i64(r.number));
  } else if (!(item.flags & kNtfsMetadata)) {
    item.AddValidity(kNtfsNoData);
  }
  return true;
}

// The negative record number tells a placeholder from a real item; sizes, times and parent keep
// their defaults.
sNtfsItem PlaceholderItem(u32 n, bool lostAndFound) {
  sNtfsItem item;
  item.record = -i64(n);
  item.flags = kNtfsPlaceholder;
  item.hasLong = item.hasShort = true;
  if (lostAndFound) {
    item.longName = u"! Lost & Found !";
    item.shortName = u"!L_n_F!";
  } else {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string hex;
    // Takes eight hex digits, highest first: n = 42 gives the long name FOLDER0000002A.
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(digits[(n >> shift) & 15]);
    item.longName = u"FOLDER" + hex;
    item.shortName = hex;
  }
  return item;
}
