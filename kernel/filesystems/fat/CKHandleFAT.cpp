/*
 * Maps a stream's bytes onto volume sectors and moves them. The constructor calls Build, which
 * follows the cluster chain once and lets AppendCluster grow runs_, runStarts_, covered_ and
 * visited_ together; the first two must stay in step, since SectorAt searches one and indexes the
 * other. Read and Write both go through Transfer, which asks SectorAt for each piece. size_ and
 * covered_ are separate: a short chain can leave bytes inside the size that no sector holds.
 */
#include "kernel/filesystems/fat/CKHandleFAT.h"

#include <algorithm>
#include <cstring>

#include "kernel/filesystems/fat/CKDriveFAT.h"

namespace {
constexpr u32 kSector = 512;
constexpr u32 kMaxChunk = 128;  // sectors moved in one call
}  // namespace

CKHandleFAT::CKHandleFAT(CKDriveFAT &drive, u64 size, bool folder, bool root, bool deleted, u64 startCluster,
                         CKEntry *entry)
    : drive_(drive), size_(size), folder_(folder) {
  Build(startCluster, root, deleted);
  if (damaged_ && entry) entry->flags_ |= kEntryChainDamaged;
}

bool CKHandleFAT::Seen(u64 cluster) const {
  // The candidate is the last interval starting at or before the cluster; it holds the cluster if
  // its end is not before it.
  auto it = visited_.upper_bound(cluster);
  if (it == visited_.begin()) return false;
  --it;
  return cluster <= it->second;
}

// Merges the cluster into its neighbours, so a contiguous file costs one interval. With [5, 7] and
// [9, 9] held, adding 8 leaves [5, 9]. The cluster must not be held yet.
void CKHandleFAT::Remember(u64 cluster) {
  auto next = visited_.upper_bound(cluster);
  if (next != visited_.begin()) {
    auto prev = std::prev(next);
    if (prev->second + 1 == cluster) {
      prev->second = cluster;
      if (next != visited_.end() && next->first == cluster + 1) {
        prev->second = next->second;
        visited_.erase(next);
      }
      return;
    }
  }
  if (next != visited_.end() && next->first == cluster + 1) {
    const u64 last = next->second;
    visited_.erase(next);
    visited_[cluster] = last;
    return;
  }
  visited_[cluster] = cluster;
}

void CKHandleFAT::AppendCluster(u64 cluster) {
  const FatGeometry &g = drive_.Geometry();
  const u64 sector = drive_.ClusterToSector(cluster);
  // A cluster that starts where the last run ends only lengthens that run.
  if (!runs_.empty() && runs_.back().sector + runs_.back().count == sector) {
    runs_.back().count += g.cluster;
  } else {
    runStarts_.push_back(covered_);
    runs_.push_back({sector, g.cluster});
  }
  covered_ += g.cluster;
  ++clusters_;
  lastCluster_ = cluster;
  Remember(cluster);
}

void CKHandleFAT::Build(u64 start, bool root, bool deleted) {
  const FatGeometry &g = drive_.Geometry();
  if (!g.valid) return;
  if (start == 0) {
    if (root && g.bits != 32) {
      // The FAT12/16 root is a fixed region outside the clusters, so it is one run and has no
      // chain.
      runStarts_.push_back(0);
      runs_.push_back({g.RootStart(), g.rootSectors});
      covered_ = g.rootSectors;
      size_ = u64(g.rootEntries) * 32;
      return;
    }
    if (!folder_ && size_ == 0) return;
    start = drive_.FindFreeCluster(kNotSet);
    // No free cluster at all: there is nothing to guess from (cluster 0 is not data).
    if (start == 0) return;
  }
  const u64 unlimited = kNotSet;
  // Sectors to collect: a live folder has no recorded size and runs to the end of its chain, a
  // deleted one is held to one cluster, and a file needs its size rounded up (1000 bytes give 2).
  const u64 wanted = folder_ ? (deleted ? g.cluster : unlimited) : (size_ + kSector - 1) / kSector;
  if (wanted == 0 || !g.IsCluster(start)) {
    if (folder_) size_ = 0;
    return;
  }
  u64 current = start;
  AppendCluster(current);
  while (covered_ < wanted) {
    u64 next = drive_.GetFatEntry(current);
    if (next < 2 || next > g.highest) {
      // Free, end of chain, bad, reserved, unreadable or off the volume. A live entry
      // ends here: what its chain holds is all it has, whatever its size says. A deleted
      // one goes on with the free clusters that follow (its chain is gone from the FAT).
      if (!deleted) break;
      next = drive_.FindFreeCluster(current);
      if (next == 0) break;
    }
    // A cluster met twice means the chain loops; without this stop the walk of a live folder,
    // which has no limit, would not end.
    if (Seen(next)) {
      damaged_ = true;
      break;
    }
    AppendCluster(next);
    current = next;
  }
  if (folder_) size_ = covered_ * kSector;
}

u64 CKHandleFAT::SectorAt(u64 index, u64 &runLeft) const {
  if (index >= covered_ || runs_.empty()) return kNotSet;
  // With runs of 8 and 16 sectors, runStarts_ is {0, 8}: index 10 falls in the second run, 2
  // sectors in, with runLeft 14.
  auto it = std::upper_bound(runStarts_.begin(), runStarts_.end(), index);
  const size_t r = size_t(it - runStarts_.begin()) - 1;
  const u64 within = index - runStarts_[r];
  runLeft = runs_[r].count - within;
  return runs_[r].sector + within;
}

u16 CKHandleFAT::Read(u64 offset, u32 count, void *buffer) { return Transfer(false, offset, count, static_cast<u8 *>(buffer)); }

u16 CKHandleFAT::Write(u64 offset, u32 count, const void *buffer) {
  return Transfer(true, offset, count, static_cast<u8 *>(const_cast<void *>(buffer)));
}

u16 CKHandleFAT::Transfer(bool write, u64 offset, u32 count, u8 *buffer) {
  // Subtracting from size_ avoids the overflow that offset + count could have.
  if (count > size_ || offset > size_ - count) return kErrHandleEof;
  u16 lastRead = kErrSuccess, lastWrite = kErrSuccess;
  u8 one[kSector];
  u64 pos = offset;
  u64 remaining = count;
  u8 *p = buffer;
  while (remaining) {
    const u64 index = pos / kSector;
    const u32 within = u32(pos % kSector);
    u64 runLeft = 0;
    const u64 sector = SectorAt(index, runLeft);
    if (sector == kNotSet) {
      // Past what the chain (or the guess) covers: there is no data to give.
      const u64 n = std::min<u64>(remaining, kSector - within);
      if (!write) std::memset(p, 0, size_t(n));
      lastRead = write ? lastRead : kErrSectorNotFound;
      lastWrite = write ? kErrSectorNotFound : lastWrite;
      pos += n;
      p += n;
      remaining -= n;
      continue;
    }
    if (within == 0 && remaining >= kSector) {
      // One call stays inside a run, as the next stream sector after its end lies elsewhere on the
      // volume.
      const u32 k = u32(std::min<u64>({runLeft, remaining / kSector, u64(kMaxChunk)}));
      if (!write) ahead_.Before(sector, runLeft, [this](u64 f, u64 n) { drive_.ReadAhead(f, n); });
      if (write) {
        if (u16 rc = drive_.WriteSectors(sector, k, p)) lastWrite = rc;
      } else if (drive_.ReadSectors(sector, k, p) != kErrSuccess) {
        // Find the sectors that failed; they read as zeros.
        for (u32 i = 0; i < k; ++i) {
          if (u16 rc = drive_.ReadSectors(sector + i, 1, p + size_t(i) * kSector)) {
            std::memset(p + size_t(i) * kSector, 0, kSector);
            lastRead = rc;
          }
        }
      }
      const u64 n = u64(k) * kSector;
      pos += n;
      p += n;
      remaining -= n;
      continue;
    }
    const u64 n = std::min<u64>(remaining, kSector - within);
    if (u16 rc = drive_.ReadSectors(sector, 1, one)) {
      std::memset(one, 0, sizeof one);
      lastRead = rc;
    }
    if (write) {
      std::memcpy(one + within, p, size_t(n));
      if (u16 rc = drive_.WriteSectors(sector, 1, one)) lastWrite = rc;
    } else {
      std::memcpy(p, one + within, size_t(n));
    }
    pos += n;
    p += n;
    remaining -= n;
  }
  // An error does not stop the transfer; the last one is returned, a write error before a read
  // error.
  return lastWrite ? lastWrite : lastRead;
}

u64 CKHandleFAT::HeldBytes() const { return covered_ * kSector; }
