// Found partitions that share sectors: typically a volume of a former layout still
// standing under the present one (an old FAT32 at 63 below an NTFS made at 2048 later).
// Both are shown; the hint names the likelier present one so that nobody recovers the
// ghost over the data they came for.
#pragma once
#include <vector>

#include "kernel/core/sDateTime.h"

class Scanner;

struct sFoundOverlap {
  std::vector<u32> overlaps;     // indexes of the found partitions it shares sectors with
  sDateTime newest;              // newest time of its root folder and the entries in it
  bool likelierCurrent = false;  // of the partitions it overlaps, the one made or used last
};

// One entry per found partition of the scanner, in index order. Opens the drives of
// overlapping partitions only.
std::vector<sFoundOverlap> FindFoundOverlaps(Scanner &scanner);
