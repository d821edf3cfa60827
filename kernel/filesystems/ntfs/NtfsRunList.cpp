/*
 * Turns encoded NTFS run lists into an ordered list of cluster runs and finds the run that covers
 * a given VCN. Append decodes runs and AppendRuns takes ready ones, but both go through Push,
 * which alone changes the runs, their start VCNs and the cluster total, so the three stay in step.
 * Find depends on that order for its binary search.
 */
#include "kernel/filesystems/ntfs/NtfsRunList.h"

#include <algorithm>

void NtfsRunList::Push(const sNtfsRun &run) {
  if (run.length == 0) return;
  if (!runs_.empty()) {
    sNtfsRun &last = runs_.back();
    // Allocated runs join only when their clusters follow on: 8 clusters at 100, then 4 at 108,
    // become 12 at 100.
    bool contiguous = last.kind == run.kind &&
                      (run.kind != kRunAllocated || last.lcn + last.length == run.lcn);
    if (contiguous && last.length + run.length >= last.length) {
      last.length += run.length;
      totalClusters_ += run.length;
      return;
    }
  }
  startVcns_.push_back(totalClusters_);
  runs_.push_back(run);
  totalClusters_ += run.length;
}

bool NtfsRunList::Append(ByteView encoded, u64 volumeClusters) {
  size_t pos = 0;
  i64 lcn = 0;
  // A run list longer than the volume has clusters is damaged; bound the walk.
  u64 guard = 0;
  while (pos < encoded.size()) {
    u8 header = encoded.U8Or(pos);
    if (header == 0) return true;
    size_t lengthBytes = header & 0x0F;
    size_t offsetBytes = header > 0x8F ? 0 : header >> 4;
    if (lengthBytes < 1 || lengthBytes > 6) return false;
    if (!encoded.Has(pos + 1, lengthBytes + offsetBytes)) return false;
    u64 length = 0;
    encoded.UN(pos + 1, lengthBytes, length);
    if (length == 0) return false;
    if (totalClusters_ + length < totalClusters_) return false;
    sNtfsRun run;
    run.length = length;
    if (offsetBytes == 0) {
      run.kind = kRunSparse;
    } else {
      i64 delta = 0;
      // The offset is signed and relative to the previous stored start, so lcn moves on even for
      // an unreadable run: 100, then -20, gives 80.
      encoded.SN(pos + 1 + lengthBytes, offsetBytes, delta);
      // Offsets that run past the 64-bit range are damage, like any other broken header.
      if (__builtin_add_overflow(lcn, delta, &lcn)) return false;
      bool inside = lcn >= 0 && u64(lcn) < volumeClusters && length <= volumeClusters - u64(lcn);
      run.kind = inside ? kRunAllocated : kRunUnreadable;
      run.lcn = inside ? u64(lcn) : 0;
    }
    Push(run);
    pos += 1 + lengthBytes + offsetBytes;
    if (++guard > (1u << 24)) return false;
  }
  return false;
}

void NtfsRunList::AppendRuns(const std::vector<sNtfsRun> &runs) {
  for (const sNtfsRun &r : runs) Push(r);
}

sRunLookup NtfsRunList::Find(u64 vcn) const {
  sRunLookup out;
  if (vcn >= totalClusters_ || runs_.empty()) return out;
  auto it = std::upper_bound(startVcns_.begin(), startVcns_.end(), vcn);
  // The first start is 0, so this cannot wrap. With starts 0, 8 and 20, VCN 9 gives run 1.
  size_t i = size_t(it - startVcns_.begin()) - 1;
  const sNtfsRun &r = runs_[i];
  u64 into = vcn - startVcns_[i];
  out.kind = r.kind;
  out.remaining = r.length - into;
  out.lcn = r.kind == kRunAllocated ? r.lcn + into : 0;
  return out;
}

u64 NtfsRunList::FirstCluster() const {
  for (const sNtfsRun &r : runs_)
    if (r.kind == kRunAllocated) return r.lcn;
  return kNotSet;
}
