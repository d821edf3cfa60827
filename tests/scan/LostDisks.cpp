/*
 * Builds the folders of disk images for the scan tests by running shell scripts, and holds the
 * table of partitions expected on each damaged disk. Both folder functions try once per process
 * and keep the outcome in function statics, so later tests do not repeat a failed build. An empty
 * folder string tells the caller to skip.
 */
#include "tests/scan/LostDisks.h"

#include "tests/support/TestSupport.h"

namespace tw::test {

// The reason is kept along with the folder, so later callers get the same text; after a success it
// is an empty string.
const std::string &LostDiskFolder(std::string *why) {
  static std::string folder, failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp", "flock"})) {
      failure = "missing sfdisk, mkfs.fat, mkntfs, mtools, ntfscp or flock";
    } else {
      // Built once for every test process; the images are only read.
      CommandResult r = Run("sh " + Quote(FixtureScript("lost-disks.sh")) + " --shared");
      while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
      // The folder is known only from what the script prints, so a zero exit code without output
      // is a failure too.
      if (r.exitCode == 0 && !r.out.empty()) folder = r.out;
      else failure = "lost-disks.sh failed: " + r.err;
    }
  }
  if (why) *why = failure;
  return folder;
}

const std::string &SuperScanDisks() {
  static std::string folder;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (HaveTools({"mkntfs", "ntfscp", "mkfs.fat", "mcopy", "flock", "openssl"})) {
      CommandResult r = Run("sh " + Quote(FixtureScript("superscan-disks.sh")) + " --shared");
      while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
      if (r.exitCode == 0) folder = r.out;
    }
  }
  return folder;
}

const std::vector<LostDisk> &LostDisks() {
  constexpr u32 kAll = 0x127;   // primary and copy, both tables, label
  constexpr u32 kCopy = 0x126;  // found through the copy only
  // These volumes touch: 2048 + 32768 = 34816, and 34816 + 81920 = 116736.
  static const std::vector<ExpectedPartition> aligned = {
      {2048, 32768, fsFAT16, kAll, "LOSTFAT16"},
      {34816, 81920, fsFAT32, kAll, "LOSTFAT32"},
      {116736, 49152, fsNTFS, kAll, "LOSTNTFS"},
  };
  // Here 63 sectors lie between neighbours: the first ends at 63 + 80262 = 80325 and the next
  // starts at 80388.
  static const std::vector<ExpectedPartition> chs = {
      {63, 80262, fsFAT32, kAll, "CHSFAT32"},
      {80388, 48132, fsFAT16, kAll, "CHSFAT16"},
      {128583, 64197, fsNTFS, kAll, "CHSNTFS"},
  };
  // In the copies-only images the FAT16 entries keep kAll, while FAT32 and NTFS lose the lowest
  // evidence bit.
  static const std::vector<LostDisk> disks = {
      {"aligned-notable.img", aligned},
      {"aligned-nofirstmib.img", aligned},
      {"aligned-copiesonly.img",
       {aligned[0], {34816, 81920, fsFAT32, kCopy, "LOSTFAT32"}, {116736, 49152, fsNTFS, kCopy, "LOSTNTFS"}}},
      {"chs-notable.img", chs},
      {"chs-copiesonly.img",
       {{63, 80262, fsFAT32, kCopy, "CHSFAT32"}, chs[1], {128583, 64197, fsNTFS, kCopy, "CHSNTFS"}}},
  };
  return disks;
}

}  // namespace tw::test
