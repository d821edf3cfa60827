// A whole NTFS volume from a damaged disk: the drive mounts it, lists every folder from
// its index, reads every file, then runs the full MFT scan and walks the rebuilt tree.
// Seed with small mkntfs images (see tests/fixtures/ntfs-image.sh).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"

namespace {

void Walk(CKEntry *folder, int depth) {
  if (depth > 32) return;
  for (bool folders : {true, false}) {
    for (u32 i = 0; i < 64; ++i) {
      CKEntry *child = folder->GetChild(folders, i);
      if (!child) break;
      child->GetPath();
      if (child->IsFolder()) {
        Walk(child, depth + 1);
        continue;
      }
      for (u32 s = 0; s < child->GetStreamCount() && s < 4; ++s) {
        std::unique_ptr<CKHandle> h(child->Open(s));
        if (!h) continue;
        std::vector<u8> bytes(8192);
        u64 n = child->GetStreamSize(s) < bytes.size() ? child->GetStreamSize(s) : bytes.size();
        h->Read(0, u32(n), bytes.data());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 512 || size > (8u << 20)) return 0;
  sBootInfo info;
  ParseBootSector(ByteView(data, 512), info);
  if (info.fileSystem != fsNTFS) return 0;
  CKDriveNTFS drive(std::make_unique<CKMemorySectors>(data, size - size % 512), nullptr, &info, fsNTFS);
  if (drive.FileSystem() != fsNTFS) return 0;
  Walk(drive.EntryAt(0), 0);
  drive.Open(cmScanned);
  for (u32 i = 0; i < drive.EntryCount(); ++i) drive.EntryAt(i)->GetPath();
  Walk(drive.EntryAt(0), 0);
  return 0;
}
