// Raw access to a disk image file for the table-editing tests: sectors in and out, and
// the chain of extended boot records as it stands in the image.
#pragma once
#include <string>
#include <vector>

#include "kernel/editing/mbr/ChainPlan.h"

namespace tw::test {

tSector ReadImageSector(const std::string &image, u64 sector);
void WriteImageSector(const std::string &image, u64 sector, const tSector &bytes);

struct sImageTable {
  tSector mbr{};
  u64 extendedStart = 0;
  u64 extendedCount = 0;
  std::vector<sLogicalEntry> logicals;  // with their present table sectors
};
sImageTable ReadImageTable(const std::string &image);

// Builds the standard test disk (sfdisk + mkfs.fat + mtools) at path.
void MakeLogicalsDisk(const std::string &path, bool plain = false);

}  // namespace tw::test
