/*
 * Turns the raw bytes of one attribute into an sFAttribute: the common header and name first, then
 * either the resident value or the sizes and the decoded run list. Offsets and lengths come from
 * disk, so they are checked against the span before use.
 */
#include "kernel/filesystems/ntfs/NtfsAttribute.h"

std::u16string ReadName(ByteView view, size_t offset, size_t count) {
  std::u16string s;
  if (!view.Has(offset, count * 2)) return s;
  s.resize(count);
  for (size_t i = 0; i < count; ++i) s[i] = char16_t(view.U16Or(offset + 2 * i));
  return s;
}

bool ParseAttribute(ByteView a, u64 volumeClusters, sFAttribute &out) {
  if (a.size() < 24) return false;
  out.type = a.U32Or(0);
  out.length = a.U32Or(4);
  out.nonResident = a.U8Or(8);
  out.nameLength = a.U8Or(9);
  out.nameOffset = a.U16Or(10);
  out.flags = a.U16Or(12);
  out.id = a.U16Or(14);
  if (out.nameLength) {
    if (!a.Has(out.nameOffset, 2u * out.nameLength)) return false;
    out.name = ReadName(a, out.nameOffset, out.nameLength);
  }
  if (!out.nonResident) {
    out.valueLength = a.U32Or(16);
    out.valueOffset = a.U16Or(20);
    ByteView v = a.Sub(out.valueOffset, out.valueLength);
    // A shorter view means that the value reaches past the attribute.
    if (v.size() != out.valueLength) return false;
    out.value.assign(v.data(), v.data() + v.size());
    return true;
  }
  if (a.size() < 64) return false;
  out.startVcn = a.U64Or(16);
  out.lastVcn = a.U64Or(24);
  out.runsOffset = a.U16Or(32);
  out.compressionUnit = a.U8Or(34);
  out.allocatedSize = a.U64Or(40);
  out.dataSize = a.U64Or(48);
  out.initializedSize = a.U64Or(56);
  // The extra size at 64 is there only when the runs start behind it, at 72 or later.
  if (out.compressionUnit && out.runsOffset >= 72 && a.size() >= 72) out.compressedSize = a.U64Or(64);
  if (out.runsOffset > a.size()) return false;
  // Runs that do not decode do not fail the parse; runsComplete tells the caller.
  out.runsComplete = out.runs.Append(a.From(out.runsOffset), volumeClusters);
  return true;
}
