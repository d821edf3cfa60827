// Loading a partitioning backup file: parse it, check it against a disk, encode it again.
#include <cstddef>
#include <cstdint>

#include "kernel/editing/PartitionBackup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sBackupFile file;
  if (ParseBackup(ByteView(data, size), file) != eBackupProblem::kNone) return 0;
  sBackupTarget disk{"fuzz disk", 512, 63, 1u << 20};
  (void)CheckBackupFits(file, disk);
  (void)BackupIdentityMatches(file, disk);
  std::vector<uint8_t> again = EncodeBackup(file);
  // A valid file encodes back to itself except for the bytes the writer always zeroes.
  if (again.size() != size) __builtin_trap();
  return 0;
}
