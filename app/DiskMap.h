// The bar over the content list that draws the selected node's disk to scale: its
// partitions, gaps and, on a second row, the partitions a scan found (people read a
// layout at a glance that they would have to add up from a table). Built from the node
// tree under the command lock, drawn by the window.
#pragma once
#include <vector>

#include "app/Node.h"

enum class eMapKind : u8 { primary, logical, extended, unallocated, found };

struct sMapSegment {
  u64 start = 0;
  u64 sectors = 0;
  u8 fileSystem = 0;
  eMapKind kind = eMapKind::unallocated;
  Text label;   // the volume label, else the file system's name
  CNodeRef node;  // the node a click selects
};

struct sDiskMap {
  u64 totalSectors = 0;
  CNodeRef device;
  std::vector<sMapSegment> segments;  // in start order: the table's row, then the found row
  bool Empty() const { return totalSectors == 0; }
};

// The map of the device that node stands on (the node itself, a partition or drive
// below it, or any entry of those drives); empty for the root and for nothing.
sDiskMap DiskMapFor(CNode *node);

// Where each segment is drawn on a bar `width` pixels wide: proportional to its length,
// never narrower than `minimum` so that a small partition stays clickable.
struct sMapBox {
  int x = 0, width = 0;
  int row = 0;  // 0: the table's layout, 1: found partitions
  size_t segment = 0;
};
std::vector<sMapBox> LayoutDiskMap(const sDiskMap &map, int width, int minimum = 6);
// The segment drawn at x on that row; -1 for none.
int SegmentAt(const std::vector<sMapBox> &boxes, int x, int row);
