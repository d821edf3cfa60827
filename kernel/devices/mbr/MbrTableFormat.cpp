/*
 * Turns sector 0 into a list of partition entries, following the links of extended boot records
 * from table to table. Read first settles two cases that need no walk: a sector classified as
 * something other than a partition table becomes one volume over the whole medium, and a table
 * with a dynamic entry only marks the device. Otherwise each table's entries are checked against
 * the disk's size and appended in the order met. A later table that cannot be read or lacks its
 * signature ends the walk with a message, and the entries found before it are still returned.
 */
#include "kernel/devices/mbr/MbrTableFormat.h"

#include <set>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/BootSector.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/TableSector.h"

namespace {

constexpr u8 kDynamicType = 0x42;

_part_info WholeMedium(u8 fs, u64 size) {
  _part_info e;
  e.active = 1;
  e.fileSystem = fs;
  e.size = size;
  return e;
}

// An entry that runs past the disk's end is kept as the table has it (the user must see
// what the table says), but one that starts there describes no volume of this disk.
void CheckEntryInsideDisk(const CKDevice &d, _part_info &p) {
  const u64 total = d.TotalSectors();
  // End is one past the last sector, so an entry may end exactly at the total. On a disk of 1000
  // sectors, an entry for 900 to 1099 is reported but keeps its type; one starting at 1000 also
  // becomes fsUnknown, unless it is extended.
  if (p.End() <= total) return;
  CKString text(u"The partition table entry in sector ");
  text.Append(CKString::FromUtf8(std::to_string(p.tableSector)));
  text.Append(u" of ");
  text.Append(d.Name());
  text.Append(CKString::FromUtf8(" describes sectors " + std::to_string(p.Start()) + " to " +
                                 std::to_string(p.End() - 1) + ", beyond the end of the disk (" +
                                 std::to_string(total) + " sectors): it is shown as an invalid record."));
  CKNotifier::Get().Message(mkReadReport, text);
  if (p.Start() >= total && p.fileSystem != fsExtended) p.fileSystem = fsUnknown;
}

}  // namespace

int CKMbrTableFormat::Claim(const CKDevice &, ByteView) const { return 1; }

sTableRead CKMbrTableFormat::Read(CKDevice &d, ByteView sector0, tPartInfoList &entries) const {
  sTableRead result;
  result.kind = eTableRead::kEntries;
  u8 kind = ClassifyBootSector(sector0, bkAllButCdfs);
  if (kind != 0 && kind != bkPartitionTable) {
    entries.push_back(WholeMedium(kind, d.TotalSectors()));
    return result;
  }
  bool dynamic = false;
  for (size_t i = 0; i < kEntryCount; ++i)
    dynamic = dynamic || sector0.U8Or(EntryOffset(i) + mbrentry::kType) == kDynamicType;
  if (dynamic) {
    d.SetDynamic(true);
    return result;
  }

  const u32 bps = d.BytesPerSector();
  std::vector<u8> sector(sector0.data(), sector0.data() + sector0.size());
  std::set<u64> visited;
  u64 table = 0;
  u64 extendedStart = 0;
  for (;;) {
    // The set holds sector 0 too, so this is reached only after kMaxExtendedTables extended tables
    // have been read.
    if (visited.size() > kMaxExtendedTables) {
      CKString text(u"The chain of extended boot records of ");
      text.Append(d.Name());
      text.Append(CKString::FromUtf8(" was not read past its " + std::to_string(kMaxExtendedTables) +
                                     "th table: the partitions after it are not shown."));
      CKNotifier::Get().Message(mkReadReport, text);
      break;
    }
    visited.insert(table);
    if (table != 0) {
      sector.assign(bps < 512 ? 512 : bps, 0);
      u16 error = bps < 512 ? u16(kErrInvalidData) : d.ReadSectors(table, 1, sector.data());
      if (error) {
        CKString text = KernelMessage(kMsgErrorReadingSector);
        text.FillS(ErrorText(error));
        text.FillD(table);
        text.FillS(d.Name());
        CKNotifier::Get().Message(mkReadReport, text);
        break;
      }
    }
    ByteView s(sector.data(), sector.size());
    if (table != 0 && !HasBootSignature(s)) {
      CKString text = KernelMessage(kMsgBadTableSignature);
      text.FillD(table);
      text.FillS(d.Name());
      CKNotifier::Get().Message(mkReadError, text);
      break;
    }

    bool haveLink = false;
    u64 link = 0;
    bool badRecord = false;
    tPartInfoList found;
    for (size_t i = 0; i < kEntryCount; ++i) {
      ByteView e = s.Sub(EntryOffset(i), kEntryBytes);
      u8 type = e.U8Or(mbrentry::kType);
      if (type == 0) continue;
      u8 code = FileSystemFromType(type);
      u64 start = e.U32Or(mbrentry::kStart);
      if (code == fsExtended) {
        haveLink = true;
        link = start;
      }
      if (table != 0 && code != fsExtended && table + start >= d.TotalSectors()) {
        badRecord = true;  // an extended boot record pointing off the disk is garbage
        continue;
      }
      // In sector 0 the extended entry is listed like the others; in later tables it serves only
      // as the link.
      if (table == 0 || code != fsExtended) {
        _part_info p;
        p.active = e.U8Or(mbrentry::kStatus) == mbrentry::kActive;
        p.tableSector = table;
        p.relativeStart = start;
        p.size = e.U32Or(mbrentry::kCount);
        p.fileSystem = code;
        p.typeByte = type;
        CheckEntryInsideDisk(d, p);
        found.push_back(p);
      }
    }
    entries.insert(entries.end(), found.begin(), found.end());
    if (badRecord || !haveLink || link == 0) break;
    // Links count from the start of the first extended partition, but partition starts count from
    // their own table. If sector 0 links to 2048, that is the next table and becomes
    // extendedStart; a link of 10000 found there leads to 12048, where an entry with start 63
    // begins at 12111.
    u64 next = link + extendedStart;
    if (extendedStart == 0) extendedStart = link;
    // Every link must lead to a sector of the disk not read before.
    if (next >= d.TotalSectors() || visited.count(next)) break;
    table = next;
  }
  return result;
}
