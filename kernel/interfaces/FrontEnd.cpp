/*
 * Gives front ends a new kernel root, the platform's reasons for missing devices and a readable
 * account of a write plan. The account walks the planned sectors and gives every one a heading
 * line. Where both images are whole, sector 0 is also compared for its signature and boot code,
 * and table sectors have their entries listed before and after.
 */
#include "kernel/interfaces/FrontEnd.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "kernel/core/KNames.h"
#include "kernel/devices/TableSector.h"
#include "kernel/interfaces/KernelInterfaces.h"

Root *NewKernelRoot() { return new CIRoot(); }

std::vector<std::string> MissingDeviceReasons() { return CKPlatform::Get().MissingDeviceReasons(); }

namespace {

// digits is a minimum width filled with zeros: Hex(7, 2) gives 07, and a longer value is not cut.
// Sixteen digits, the most a u64 needs, fit the buffer.
std::string Hex(u64 v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, (unsigned long long)v);
  return buf;
}

bool IsTable(const sPlannedSector &w) {
  return w.kind == eSectorKind::masterBootRecord || w.kind == eSectorKind::extendedBootRecord;
}

void DescribeEntries(std::ostringstream &out, const std::vector<u8> &sector, u64 tableSector, bool mbr) {
  ByteView v(sector.data(), sector.size());
  for (size_t i = 0; i < kEntryCount; ++i) {
    const sTableEntry e = ReadEntry(v, i);
    if (e.type == 0 && e.start == 0 && e.count == 0) {
      out << "      " << i + 1 << ": (empty)\n";
      continue;
    }
    // An extended type inside an extended record points to the next record, and its start does not
    // count from this table, so no absolute sector is printed for it. An ordinary entry with start
    // 63 in the table at sector 2048 gives sector 2111.
    const bool link = !mbr && FileSystemFromType(e.type) == fsExtended;
    out << "      " << i + 1 << ": type " << Hex(e.type, 2) << "h" << (e.status == 0x80 ? " active" : "")
        << (link ? " link to the next record," : ",") << " start " << e.start;
    if (!mbr && !link) out << " (sector " << tableSector + e.start << ")";
    out << ", " << e.count << " sectors\n";
  }
}

}  // namespace

std::string DescribeWritePlan(Device &device, const sWritePlan &plan) {
  CKString display, system;
  device.GetDisplayName(display);
  device.GetSystemName(system);
  std::ostringstream out;
  out << display.ToUtf8() << " (" << system.ToUtf8() << "): " << plan.sectors.size()
      << (plan.sectors.size() == 1 ? " sector" : " sectors") << " to write\n";
  for (const sPlannedSector &w : plan.sectors) {
    out << "  sector " << w.sector << ": " << SectorKindName(w.kind) << "\n";
    const bool whole = w.before.size() >= kSectorBytes && w.after.size() >= kSectorBytes;
    if (!whole) continue;
    const bool mbr = w.sector == 0;
    if (mbr) {
      const u32 before = DiskSignature(ByteView(w.before.data(), w.before.size()));
      const u32 after = DiskSignature(ByteView(w.after.data(), w.after.size()));
      if (before != after)
        out << "    disk signature " << Hex(before, 8) << " -> " << Hex(after, 8)
            << (before == 0 ? " (the disk had none)" : "") << "\n";
      // Compares just the bytes ahead of the disk signature, so a new signature alone is not
      // reported as new boot code.
      if (std::memcmp(w.before.data(), w.after.data(), kDiskSignatureOffset) != 0)
        out << "    boot code replaced (" << kDiskSignatureOffset << " bytes)\n";
    }
    if (IsTable(w)) {
      out << "    now:\n";
      DescribeEntries(out, w.before, w.sector, mbr);
      out << "    after:\n";
      DescribeEntries(out, w.after, w.sector, mbr);
    }
  }
  return out.str();
}
