/*
 * Builds and edits MFT records held in memory with their sector ends restored, and seals them for
 * disk. Callers find an attribute with AttributeSpans or FindAttributeSpan and pass its offset to
 * the editing functions, which keep the used size in step and the end marker behind the last
 * attribute. Inserting or resizing shifts whatever follows, so offsets found earlier must be
 * looked up again. SealMultiSector comes last, since its output has check values in place of the
 * sector ends.
 */
#include "kernel/filesystems/ntfs/NtfsRecordEdit.h"

#include <cstring>

namespace {

u32 Align8(u32 v) { return (v + 7) & ~7u; }

bool Writable(const std::vector<u8> &record, sRecordLayout &layout) {
  return ReadRecordLayout(ByteView(record.data(), record.size()), layout);
}

void PutU32(std::vector<u8> &b, size_t at, u32 v) { ByteWriter(b.data(), b.size()).U32(at, v); }

}  // namespace

// Creates a record holding only the end marker. For 1024 bytes the update sequence array has 3
// entries at 48, so the first attribute goes to 56 and the used size is 64. The result is not
// sealed yet.
std::vector<u8> FormattedRecord(u32 recordSize, u32 n, u16 sequence, u16 flags, u16 linkCount, u64 baseReference) {
  std::vector<u8> rec(recordSize, 0);
  const u32 usaCount = recordSize / 512 + 1;
  const u32 first = Align8(48 + 2 * usaCount);
  ByteWriter w(rec.data(), rec.size());
  w.Copy(0, "FILE", 4);
  w.U16(ntfsrec::kSequenceOffset, 48);
  w.U16(ntfsrec::kSequenceCount, u16(usaCount));
  w.U16(48, 1);
  w.U16(ntfsrec::kSequenceNumber, sequence);
  w.U16(ntfsrec::kLinkCount, linkCount);
  w.U16(ntfsrec::kFirstAttribute, u16(first));
  w.U16(ntfsrec::kFlags, flags);
  w.U32(ntfsrec::kUsedSize, first + 8);
  w.U32(ntfsrec::kAllocatedSize, recordSize);
  w.U64(ntfsrec::kBaseReference, baseReference);
  w.U32(ntfsrec::kRecordNumber, n);
  w.U32(first, kAttrEnd);
  return rec;
}

// Produces the disk form in sealed while fixedUp stays editable. On false neither buffer has been
// changed.
bool SealMultiSector(std::vector<u8> &fixedUp, std::vector<u8> &sealed) {
  const size_t size = fixedUp.size();
  ByteView view(fixedUp.data(), size);
  const u32 offset = view.U16Or(4), count = view.U16Or(6);
  if (size < 512 || size % 512 || count != size / 512 + 1 || u64(offset) + 2ull * count > 510 || offset % 2)
    return false;
  // A new check value for each sealing lets ApplyFixups notice a write that reached only some
  // sectors. Zero and 0xFFFF are skipped: after 0xFFFE comes 1.
  u16 number = u16(view.U16Or(offset) + 1);
  if (number == 0 || number == 0xFFFF) number = 1;
  ByteWriter(fixedUp.data(), size).U16(offset, number);
  sealed = fixedUp;
  ByteWriter w(sealed.data(), size);
  for (u32 i = 1; i < count; ++i) {
    const size_t end = size_t(i) * 512 - 2;
    // The view reads fixedUp, so the real sector end is saved before the check value takes its
    // place in sealed.
    w.U16(offset + 2 * i, view.U16Or(end));
    w.U16(end, number);
  }
  // The fixed-up copy keeps the array in step, so that it seals the same way next time.
  std::memcpy(fixedUp.data() + offset, sealed.data() + offset, 2ull * count);
  return true;
}

// Fills the layout even when it returns false, so the fields count only on true. The last test
// leaves 8 bytes for the end marker inside the used size.
bool ReadRecordLayout(ByteView record, sRecordLayout &layout) {
  layout.first = record.U16Or(ntfsrec::kFirstAttribute);
  layout.used = record.U32Or(ntfsrec::kUsedSize);
  layout.allocated = record.U32Or(ntfsrec::kAllocatedSize);
  return layout.allocated == record.size() && layout.used <= layout.allocated && layout.first >= 42 &&
         layout.first % 8 == 0 && u64(layout.first) + 8 <= layout.used;
}

// An unusable layout gives an empty list. The status of the walk is dropped, so a damaged chain
// gives just the spans before the damage.
std::vector<sAttrSpan> AttributeSpans(ByteView record) {
  std::vector<sAttrSpan> spans;
  sRecordLayout layout;
  if (!ReadRecordLayout(record, layout)) return spans;
  WalkAttributes(record, layout.first, layout.used, [&](const sAttrSpan &s) {
    spans.push_back(s);
    return true;
  });
  return spans;
}

// Returns the first match, comparing names unit by unit and so case-sensitively. An empty name
// finds the unnamed attribute; span is left alone when nothing matches.
bool FindAttributeSpan(ByteView record, u32 type, std::u16string_view name, sAttrSpan &span) {
  for (const sAttrSpan &s : AttributeSpans(record)) {
    if (s.type != type) continue;
    const u8 length = record.U8Or(s.offset + ntfsattr::kNameLength);
    const u16 offset = record.U16Or(s.offset + ntfsattr::kNameOffset);
    if (length != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = record.U16Or(s.offset + offset + 2 * i) == name[i];
    if (same) {
      span = s;
      return true;
    }
  }
  return false;
}

// The offset must be the start of an attribute, and newLength covers header and value together.
// With 400 bytes used, growing an attribute from 96 to 120 moves its tail up by 24 and makes the
// used size 424. The checks come before the first write, so a refusal changes nothing.
bool ResizeAttribute(std::vector<u8> &record, u32 offset, u32 newLength) {
  sRecordLayout layout;
  if (!Writable(record, layout) || newLength % 8 || newLength < 24) return false;
  ByteView view(record.data(), record.size());
  const u32 oldLength = view.U32Or(offset + ntfsattr::kLength);
  if (u64(offset) + oldLength > layout.used) return false;
  const u64 used = u64(layout.used) - oldLength + newLength;
  if (used > layout.allocated) return false;
  const u32 tail = offset + oldLength;
  // The tail includes the end marker, and source and target may overlap, hence memmove.
  std::memmove(record.data() + offset + newLength, record.data() + tail, layout.used - tail);
  // Growing leaves old tail bytes in the gap and shrinking leaves them past the new end; both are
  // cleared.
  if (newLength > oldLength) std::memset(record.data() + offset + oldLength, 0, newLength - oldLength);
  else std::memset(record.data() + used, 0, layout.used - used);
  PutU32(record, offset + ntfsattr::kLength, newLength);
  PutU32(record, ntfsrec::kUsedSize, u32(used));
  return true;
}

// Refuses non-resident attributes. With the value at offset 24, going from 10 to 20 bytes raises
// the attribute length from 40 to 48; a change that stays within the padding moves nothing.
bool ResizeResidentValue(std::vector<u8> &record, u32 offset, u32 newValueLength) {
  ByteView view(record.data(), record.size());
  if (view.U8Or(offset + ntfsattr::kNonResident)) return false;
  const u32 valueOffset = view.U16Or(offset + ntfsattr::kValueOffset);
  const u32 oldValue = view.U32Or(offset + ntfsattr::kValueLength);
  const u32 oldLength = view.U32Or(offset + ntfsattr::kLength);
  const u32 newLength = Align8(valueOffset + newValueLength);
  if (u64(offset) + valueOffset + oldValue > record.size()) return false;
  // Growth comes first, so that a full record is refused before anything is altered.
  if (newLength > oldLength && !ResizeAttribute(record, offset, newLength)) return false;
  // Bytes between the new value's end and the attribute's end are zero.
  if (newValueLength < oldValue)
    std::memset(record.data() + offset + valueOffset + newValueLength, 0, oldValue - newValueLength);
  // Shrinking waits until the old bytes are cleared; afterwards the following attributes occupy
  // that space and clearing would destroy them.
  if (newLength < oldLength && !ResizeAttribute(record, offset, newLength)) return false;
  PutU32(record, offset + ntfsattr::kValueLength, newValueLength);
  return true;
}

// The attribute is taken by value because its id is stamped into the copy. The record and at
// change only on success.
bool InsertAttribute(std::vector<u8> &record, std::vector<u8> attribute, u32 &at) {
  sRecordLayout layout;
  if (!Writable(record, layout) || attribute.size() % 8 || attribute.size() < 24) return false;
  ByteView view(record.data(), record.size());
  const u32 type = ByteView(attribute.data(), attribute.size()).U32Or(0);
  // Before the first attribute of a higher type, or the end marker.
  u32 place = layout.first;
  for (const sAttrSpan &s : AttributeSpans(view)) {
    // Stopping only at a higher type puts the new attribute after existing ones of the same type.
    if (s.type > type) break;
    place = s.offset + s.length;
  }
  // The span list may have ended early at damage, so the place must really hold the end marker or
  // a higher type.
  if (view.U32Or(place) != kAttrEnd && !(view.U32Or(place) > type)) return false;
  const u64 used = u64(layout.used) + attribute.size();
  if (used > layout.allocated) return false;
  const u16 id = view.U16Or(ntfsrec::kNextAttributeId);
  ByteWriter(attribute.data(), attribute.size()).U16(ntfsattr::kId, id);
  // Raising the counter keeps the next inserted attribute from getting the same id.
  ByteWriter(record.data(), record.size()).U16(ntfsrec::kNextAttributeId, u16(id + 1));
  std::memmove(record.data() + place + attribute.size(), record.data() + place, layout.used - place);
  std::memcpy(record.data() + place, attribute.data(), attribute.size());
  PutU32(record, ntfsrec::kUsedSize, u32(used));
  at = place;
  return true;
}

// The new bytes overwrite the whole header, including the length set by the resize, so the
// attribute must state its own size correctly. The old id is saved first and put back, which keeps
// references to it valid.
bool ReplaceAttribute(std::vector<u8> &record, u32 offset, const std::vector<u8> &attribute) {
  ByteView view(record.data(), record.size());
  const u16 id = view.U16Or(offset + ntfsattr::kId);
  if (attribute.size() % 8 || !ResizeAttribute(record, offset, u32(attribute.size()))) return false;
  std::memcpy(record.data() + offset, attribute.data(), attribute.size());
  ByteWriter(record.data(), record.size()).U16(offset + ntfsattr::kId, id);
  return true;
}

// Each run becomes a header byte, with the length's width in the low half and the offset's in the
// high half, then both values in little-endian order. Offsets are signed distances from the
// previous run: 16 clusters at 1000 give 21 10 E8 03, and 200 clusters at 990 after that give 12
// C8 00 F6.
std::vector<u8> EncodeRuns(const std::vector<sNtfsRun> &runs) {
  std::vector<u8> out;
  i64 previous = 0;
  auto bytesFor = [](i64 v, bool isSigned) {
    u32 n = 1;
    while (n < 8) {
      const i64 low = -(i64(1) << (8 * n - 1)), high = (i64(1) << (8 * n - 1)) - 1;
      if (isSigned ? (v >= low && v <= high) : (u64(v) >> (8 * n)) == 0) break;
      ++n;
    }
    return n;
  };
  for (const sNtfsRun &r : runs) {
    // Lengths are unsigned, but a top bit set would read back as a header of width 8.
    u32 lengthBytes = bytesFor(i64(r.length), false);
    if (lengthBytes < 8 && (r.length >> (8 * lengthBytes - 1)) & 1) ++lengthBytes;
    const bool sparse = r.kind == kRunSparse;
    // A sparse run stores no offset and leaves previous alone, so the next real run counts from
    // the last allocated one.
    const i64 delta = sparse ? 0 : i64(r.lcn) - previous;
    const u32 offsetBytes = sparse ? 0 : bytesFor(delta, true);
    out.push_back(u8(lengthBytes | (offsetBytes << 4)));
    for (u32 i = 0; i < lengthBytes; ++i) out.push_back(u8(r.length >> (8 * i)));
    for (u32 i = 0; i < offsetBytes; ++i) out.push_back(u8(u64(delta) >> (8 * i)));
    if (!sparse) previous = i64(r.lcn);
  }
  // A zero header byte ends the list, so even an empty run list encodes to one byte.
  out.push_back(0);
  return out;
}

// The runs must describe the stream from VCN 0 on. The id stays zero until InsertAttribute or
// ReplaceAttribute supplies one, and the name may have at most 255 characters to fit its length
// byte.
std::vector<u8> BuildNonResidentAttribute(u32 type, std::u16string_view name, u16 flags,
                                          const std::vector<sNtfsRun> &runs, u64 dataSize, u64 initializedSize,
                                          u32 clusterBytes) {
  const std::vector<u8> pairs = EncodeRuns(runs);
  const u32 nameOffset = ntfsattr::kNonResidentHeader;
  const u32 runsOffset = Align8(nameOffset + u32(2 * name.size()));
  std::vector<u8> a(Align8(runsOffset + u32(pairs.size())), 0);
  ByteWriter w(a.data(), a.size());
  u64 clusters = 0;
  // Sparse runs count too, so the last VCN and the allocated size cover the holes.
  for (const sNtfsRun &r : runs) clusters += r.length;
  w.U32(ntfsattr::kType, type);
  w.U32(ntfsattr::kLength, u32(a.size()));
  w.U8(ntfsattr::kNonResident, 1);
  w.U8(ntfsattr::kNameLength, u8(name.size()));
  w.U16(ntfsattr::kNameOffset, u16(nameOffset));
  w.U16(ntfsattr::kFlags, flags);
  w.U64(ntfsattr::kStartVcn, 0);
  // With no clusters the last VCN is -1, one below the start, which AttributeHeaderSound accepts
  // as an empty stream.
  w.U64(ntfsattr::kLastVcn, clusters ? clusters - 1 : u64(-1));
  w.U16(ntfsattr::kRunsOffset, u16(runsOffset));
  w.U64(ntfsattr::kAllocated, clusters * clusterBytes);
  w.U64(ntfsattr::kDataSize, dataSize);
  w.U64(ntfsattr::kInitialized, initializedSize);
  for (size_t i = 0; i < name.size(); ++i) w.U16(nameOffset + 2 * i, name[i]);
  w.Copy(runsOffset, pairs.data(), pairs.size());
  return a;
}

// The buffer starts zeroed, which marks the attribute as resident and clears the padding after
// name and value. The id is left for the insert or replace to fill in.
std::vector<u8> BuildResidentAttribute(u32 type, std::u16string_view name, const u8 *value, u32 valueLength,
                                       u8 residentFlags) {
  const u32 nameOffset = ntfsattr::kResidentHeader;
  const u32 valueOffset = Align8(nameOffset + u32(2 * name.size()));
  std::vector<u8> a(Align8(valueOffset + valueLength), 0);
  ByteWriter w(a.data(), a.size());
  w.U32(ntfsattr::kType, type);
  w.U32(ntfsattr::kLength, u32(a.size()));
  w.U8(ntfsattr::kNameLength, u8(name.size()));
  w.U16(ntfsattr::kNameOffset, u16(nameOffset));
  w.U32(ntfsattr::kValueLength, valueLength);
  w.U16(ntfsattr::kValueOffset, u16(valueOffset));
  w.U8(22, residentFlags);
  for (size_t i = 0; i < name.size(); ++i) w.U16(nameOffset + 2 * i, name[i]);
  // With a length of zero, value is not read.
  if (valueLength) w.Copy(valueOffset, value, valueLength);
  return a;
}
