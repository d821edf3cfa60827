/*
 * Steps through the packed entries by their own length fields, checking each one's bounds, type
 * order and record number before appending it.
 */
#include "kernel/filesystems/ntfs/NtfsAttributeList.h"

#include "kernel/filesystems/ntfs/NtfsAttribute.h"

bool ParseAttributeList(ByteView list, u64 recordCount, std::vector<sAttrListEntry> &out) {
  size_t pos = 0;
  u32 previous = 0;
  // Fewer than 26 trailing bytes end the walk without failing, so an empty list succeeds.
  while (pos + 26 <= list.size()) {
    ByteView e = list.From(pos);
    u32 type = e.U32Or(0);
    u16 length = e.U16Or(4);
    u8 nameLength = e.U8Or(6);
    u8 nameOffset = e.U8Or(7);
    if (length < 26 || length > 546 || length % 8 || !list.Has(pos, length)) return false;
    if (type < previous || type > 4095 || nameLength > 32) return false;
    if (nameLength && u32(nameOffset) + 2u * nameLength > length) return false;
    u64 reference = e.U64Or(16);
    u32 record = u32(reference);
    // The full 48-bit number is tested because the cut to 32 bits would let 0x100000005 pass as
    // record 5.
    if ((reference & 0xFFFFFFFFFFFFull) > 0x78000000 || record >= recordCount) return false;
    sAttrListEntry entry;
    entry.type = type;
    entry.startVcn = e.U64Or(8);
    entry.recordNumber = record;
    entry.id = e.U16Or(24);
    if (nameLength) entry.name = ReadName(e, nameOffset, nameLength);
    out.push_back(std::move(entry));
    previous = type;
    pos += length;
  }
  return true;
}
