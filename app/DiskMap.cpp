/*
 * Turns a tree node into a disk map, the map into pixel boxes, and a pixel back into a segment.
 * DiskMapFor climbs to the device, lists the places its nodes cover, pairs the kernel's partition
 * records with those nodes and appends the found drives. LayoutDiskMap scales the segments to a
 * width, and SegmentAt searches the resulting boxes. A box carries only an index into the map's
 * segments, so boxes must be used with the map they were laid out from, unchanged.
 */
#include "app/DiskMap.h"

#include <algorithm>
#include <memory>

#include "app/KernelNodes.h"
#include "kernel/core/Interfaces.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

CDeviceNode *DeviceOf(CNode *node) {
  for (CNode *n = node; n; n = n->Parent())
    if (n->Kind() == nkDevice) return static_cast<CDeviceNode *>(n);
  return nullptr;
}

Text NameOf(u8 fs, const CKString &label) {
  if (!label.IsEmpty()) return FromK(label);
  return FromK(FileSystemName(fs));
}

struct sNodePlace {
  u64 start = 0, sectors = 0;
  CNode *node = nullptr;
  bool found = false;
};

// Every node the tree holds for the device so far, with where it stands.
void CollectNodes(CNode *node, std::vector<sNodePlace> &out) {
  for (CNode *child : node->Children()) {
    if (child->Kind() == nkPartition) {
      auto *p = static_cast<CPartNode *>(child);
      // A partition is added before the drives below it, so NodeFor's first exact match is the
      // partition when both cover the same sectors.
      if (p->KernelObject()) out.push_back({p->KernelObject()->GetStartSector(), p->KernelObject()->GetSectorCount(), child});
      CollectNodes(child, out);
    } else if (child->Kind() == nkDrive) {
      auto *d = static_cast<CDriveNode *>(child);
      if (!d->KernelObject()) continue;
      // Found drives share nkDrive with ordinary ones, so only the class tells them apart.
      const bool found = dynamic_cast<CFoundDriveNode *>(child) != nullptr;
      out.push_back({d->KernelObject()->GetStartSector(), d->KernelObject()->GetPartitionSectors(), child, found});
    }
  }
}

// The node a click on this place selects: its own when the tree holds it, else the
// smallest node around it (an extended partition not yet expanded), else the disk.
CNode *NodeFor(const std::vector<sNodePlace> &nodes, u64 start, u64 sectors, bool found, CNode *device) {
  CNode *best = nullptr;
  u64 bestSize = ~u64(0);
  for (const sNodePlace &n : nodes) {
    if (n.found != found) continue;
    if (n.start == start && n.sectors == sectors) return n.node;
    // With an extended node at 1000 for 9000 sectors and a logical partition at 1063 for 2000,
    // 1000 <= 1063 and 3063 <= 10000, so the extended node becomes the candidate.
    if (n.start <= start && start + sectors <= n.start + n.sectors && n.sectors < bestSize) {
      best = n.node;
      bestSize = n.sectors;
    }
  }
  return best ? best : device;
}

}  // namespace

sDiskMap DiskMapFor(CNode *node) {
  sDiskMap map;
  CDeviceNode *deviceNode = DeviceOf(node);
  Device *device = deviceNode ? deviceNode->KernelObject() : nullptr;
  // Without a device totalSectors stays 0, which is what Empty() tests.
  if (!device) return map;
  map.totalSectors = device->GetTotalSectors();
  map.device = CNodeRef(deviceNode);
  std::vector<sNodePlace> nodes;
  CollectNodes(deviceNode, nodes);
  // The table's layout from the kernel's records, whether or not the tree shows them yet.
  const u8 filter = pfInTable;
  for (u32 i = 0, n = device->GetPartitionCount(filter); i < n; ++i) {
    std::unique_ptr<Part> part(device->GetPartition(i, filter));
    if (!part) continue;
    sMapSegment s;
    s.start = part->GetStartSector();
    s.sectors = part->GetSectorCount();
    s.fileSystem = part->GetFileSystem();
    // The file system codes are tested first, so a gap or an extended partition gets its own kind
    // whatever IsPrimary says.
    s.kind = s.fileSystem == fsUnallocated ? eMapKind::unallocated
             : s.fileSystem == fsExtended  ? eMapKind::extended
             : part->IsPrimary()           ? eMapKind::primary
                                           : eMapKind::logical;
    std::unique_ptr<Drive> drive(part->GetDrive());
    s.label = NameOf(s.fileSystem, drive ? drive->GetLabel() : CKString());
    s.node = CNodeRef(NodeFor(nodes, s.start, s.sectors, false, deviceNode));
    map.segments.push_back(s);
  }
  // The found partitions live in the scanner, shown as the found drives' nodes.
  std::vector<sMapSegment> found;
  for (const sNodePlace &n : nodes) {
    if (!n.found) continue;
    // CollectNodes adds no drive without a kernel object, so the pointer needs no test here.
    Drive *drive = static_cast<CDriveNode *>(n.node)->KernelObject();
    sMapSegment s;
    s.start = n.start;
    s.sectors = n.sectors;
    s.fileSystem = drive->GetFileSystem();
    s.kind = eMapKind::found;
    s.label = NameOf(s.fileSystem, drive->GetLabel());
    s.node = CNodeRef(n.node);
    found.push_back(s);
  }
  auto byStart = [](const sMapSegment &a, const sMapSegment &b) { return a.start < b.start; };
  std::stable_sort(map.segments.begin(), map.segments.end(), byStart);
  std::stable_sort(found.begin(), found.end(), byStart);
  map.segments.insert(map.segments.end(), found.begin(), found.end());
  return map;
}

std::vector<sMapBox> LayoutDiskMap(const sDiskMap &map, int width, int minimum) {
  std::vector<sMapBox> boxes;
  if (map.totalSectors == 0 || width <= 0) return boxes;
  const long double scale = (long double)width / (long double)map.totalSectors;
  for (size_t i = 0; i < map.segments.size(); ++i) {
    const sMapSegment &s = map.segments[i];
    const u64 start = std::min(s.start, map.totalSectors);
    const u64 end = std::min(s.start + s.sectors, map.totalSectors);  // a damaged entry may run past the disk
    sMapBox b;
    b.segment = i;
    b.row = s.kind == eMapKind::found ? 1 : 0;
    b.x = int(start * scale);
    // A width of 512 over 1,048,576 sectors gives 2048 sectors per pixel: a segment of 2048
    // sectors at 524,288 runs from 256 to 257, and its one pixel is raised to a minimum of 6.
    b.width = std::max(int(end * scale) - b.x, minimum);
    // On that bar the last 2048 sectors start at 511 and would reach 517, so the box moves back to
    // 506.
    if (b.x + b.width > width) b.x = std::max(0, width - b.width);
    boxes.push_back(b);
  }
  return boxes;
}

int SegmentAt(const std::vector<sMapBox> &boxes, int x, int row) {
  // The narrowest box wins: a logical partition drawn over its extended container.
  int best = -1, bestWidth = 0;
  for (const sMapBox &b : boxes) {
    if (b.row != row || x < b.x || x >= b.x + b.width) continue;
    // On equal widths the earlier box stays.
    if (best < 0 || b.width < bestWidth) {
      best = int(b.segment);
      bestWidth = b.width;
    }
  }
  return best;
}
