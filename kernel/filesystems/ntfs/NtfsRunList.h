// Decoded run lists: which clusters hold which part of a non-resident attribute.
#pragma once
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

enum : u32 {
  kRunAllocated = 0,
  kRunUnreadable = 1,  // points outside the volume: never read, never another volume's data
  kRunSparse = 2,
};

struct sNtfsRun {
  u64 lcn = 0;     // first cluster (allocated runs)
  u64 length = 0;  // clusters
  u32 kind = kRunAllocated;
  bool operator==(const sNtfsRun &) const = default;
};

struct sRunLookup {
  u64 lcn = 0;        // cluster holding the asked VCN (allocated runs)
  u64 remaining = 0;  // clusters from there to the end of the run
  u32 kind = kRunSparse;
};

class NtfsRunList {
public:
  // Decodes one run-list piece and appends it. Runs whose clusters are not all below
  // volumeClusters become unreadable runs. Returns false when the encoding ended badly
  // (what was decoded before stays).
  bool Append(ByteView encoded, u64 volumeClusters);
  // Appends runs of another piece (the next part of the same attribute).
  void AppendRuns(const std::vector<sNtfsRun> &runs);

  const std::vector<sNtfsRun> &Runs() const { return runs_; }
  u64 TotalClusters() const { return totalClusters_; }
  bool Empty() const { return runs_.empty(); }
  // The run holding vcn; kind kRunSparse with remaining 0 past the end.
  sRunLookup Find(u64 vcn) const;
  // First cluster of the first allocated run, kNotSet when none.
  u64 FirstCluster() const;

private:
  void Push(const sNtfsRun &run);
  std::vector<sNtfsRun> runs_;
  std::vector<u64> startVcns_;
  u64 totalClusters_ = 0;
};
