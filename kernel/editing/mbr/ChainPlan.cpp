#include "kernel/editing/mbr/ChainPlan.h"

#include <algorithm>
#include <map>

#include "kernel/editing/EditStatus.h"

namespace {

constexpr u8 kLinkType = 0x05;

bool InsideAny(const std::vector<sSectorRange> &ranges, u64 sector) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const sSectorRange &r) { return r.Contains(sector); });
}

// How far in front of their data the surviving records stand: the distance most of
// them keep (the smaller of equally common ones); else the disk's unit, else a track.
u64 RecordGap(const sChainInput &in, const std::vector<sLogicalEntry> &list) {
  std::map<u64, size_t> seen;
  for (const sLogicalEntry &e : list)
    if (e.tableSector != kNotSet && e.tableSector < e.start) ++seen[e.start - e.tableSector];
  u64 best = 0;
  size_t most = 0;
  for (const auto &[gap, count] : seen)
    if (count > most) best = gap, most = count;
  if (best) return best;
  if (in.recordGap) return in.recordGap;
  return in.geometry.sectorsPerTrack ? in.geometry.sectorsPerTrack : 1;
}

// The record sector for logical i, whose record must lie in [low, high]. A surviving
// record in range stays; the first logical's record is the head; otherwise where the
// volume says its record stood, else as far in front of the data as the disk keeps
// its records, else one track before the data, else the free sector nearest below the
// data (a gap's low end may hold the tail of a lost partition that is yet to be
// recovered).
u64 ChooseRecordSector(const sChainInput &in, size_t i, u64 low, u64 high, const sLogicalEntry &e, u64 gap) {
  auto usable = [&](u64 s) { return s != 0 && s >= low && s <= high && !InsideAny(in.occupied, s); };
  if (e.tableSector != kNotSet && usable(e.tableSector)) return e.tableSector;
  if (i == 0 && usable(in.extendedStart)) return in.extendedStart;
  if (e.preferredRecord != kNotSet && usable(e.preferredRecord)) return e.preferredRecord;
  if (e.start >= gap && usable(e.start - gap)) return e.start - gap;
  const u64 spt = in.geometry.sectorsPerTrack ? in.geometry.sectorsPerTrack : 1;
  if (e.start >= spt && usable(e.start - spt)) return e.start - spt;
  for (u64 s = high; s >= low && high - s < 4096; --s) {
    if (usable(s)) return s;
    if (s == 0) break;
  }
  return kNotSet;
}

tSector EmptyRecord() {
  tSector s{};
  SetBootSignature(s);
  return s;
}

}  // namespace

u8 PlanChain(const sChainInput &in, std::vector<sChainSector> &out) {
  out.clear();
  const u64 x = in.extendedStart;
  if (x == 0 || in.extendedCount == 0) return kEditBadExtended;
  if (x > kMaxTableField || in.extendedCount > kMaxTableField - x + 1) return kEditOutOfDisk;
  const u64 extendedEnd = x + in.extendedCount;  // exclusive
  // The head is always written: it must not lie in another partition.
  if (InsideAny(in.occupied, x)) return kEditBadExtended;

  std::vector<sLogicalEntry> list = in.logicals;
  std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
  for (size_t i = 0; i < list.size(); ++i) {
    const sLogicalEntry &e = list[i];
    if (e.count == 0 || e.start <= x || e.start >= extendedEnd || e.count > extendedEnd - e.start)
      return kEditBadExtended;
    if (i > 0 && list[i - 1].start + list[i - 1].count > e.start) return kEditOverlaps;
  }

  std::vector<u64> records(list.size(), kNotSet);
  const u64 gap = RecordGap(in, list);
  for (size_t i = 0; i < list.size(); ++i) {
    const u64 low = i == 0 ? x : list[i - 1].start + list[i - 1].count;
    const u64 high = list[i].start - 1;
    if (low > high) return kEditOverlaps;
    records[i] = ChooseRecordSector(in, i, low, high, list[i], gap);
    if (records[i] == kNotSet) return kEditOverlaps;
  }

  auto wasChainSector = [&](u64 s) {
    if (s == x) return true;
    return std::any_of(list.begin(), list.end(), [&](const sLogicalEntry &e) { return e.tableSector == s; });
  };
  auto link = [&](tSector &sector, size_t slot, size_t next) {
    sTableEntry l;
    l.type = kLinkType;
    l.start = u32(records[next] - x);
    l.count = u32(list[next].start + list[next].count - records[next]);
    WriteEntry(sector, slot, l, records[next], in.geometry);
  };

  if (list.empty()) {
    out.push_back({x, EmptyRecord(), false});
    return kEditDone;
  }
  if (records[0] != x) {  // a head holding only the link to the first record
    sChainSector head{x, EmptyRecord(), false};
    link(head.bytes, 0, 0);
    out.push_back(head);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    sChainSector c{records[i], EmptyRecord(), !wasChainSector(records[i])};
    sTableEntry data;
    data.status = list[i].status;
    data.type = list[i].type ? list[i].type : 0x01;
    data.start = u32(list[i].start - records[i]);
    data.count = u32(list[i].count);
    WriteEntry(c.bytes, 0, data, list[i].start, in.geometry);
    if (i + 1 < list.size()) link(c.bytes, 1, i + 1);
    out.push_back(c);
  }
  return kEditDone;
}
