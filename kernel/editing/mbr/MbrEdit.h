// Changes to a master boot record held in memory; the device operations read the
// sector, apply one of these and write it back only when it returns 0.
#pragma once
#include <functional>
#include <optional>
#include <span>

#include "kernel/devices/TableSector.h"

// Fills the first entirely zero entry and orders the entries by start. 8 when all four
// are in use, 11 when start or count does not fit the 32-bit fields, 12 for sector 0.
u8 InsertPrimaryEntry(tSector &mbr, u8 status, u8 type, u64 start, u64 count, const sDiskGeometry &geometry);

// Removes the entry starting at start (or the first entry whose type passes the test)
// and moves the following entries up; the fourth becomes zero. 8 when none matches.
u8 RemovePrimaryEntry(tSector &mbr, u64 start);
u8 RemoveFirstEntryOfType(tSector &mbr, const std::function<bool(u8)> &typeMatches);

// Makes the entry starting at start the only active one (its type must pass the test);
// kNotSet clears every active flag. 8 when no entry matches.
u8 MarkActiveEntry(tSector &mbr, u64 start, const std::function<bool(u8)> &typeHoldsFileSystem);

// Replaces the entry starting at oldStart with the given range and type, then orders
// the entries. 8 when none starts there.
u8 ReplacePrimaryRange(tSector &mbr, u64 oldStart, u8 type, u64 start, u64 count, const sDiskGeometry &geometry);

// The table side of a master boot record repair (the boot program is installed by the
// boot-code module): a new disk signature, a cleared table; the 0xAA55 mark always.
struct sMbrRepair {
  std::optional<u32> signature;
  bool clearTable = false;
};
void ApplyMbrRepair(tSector &mbr, const sMbrRepair &repair);
