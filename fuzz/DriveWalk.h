// What the drive fuzz targets do with a mounted drive: list every folder, then name,
// read and map the first entries (sharing checks for the first few when asked).
#pragma once
#include <memory>
#include <vector>

#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/CKHandle.h"

inline void WalkEveryEntry(CKDrive &drive, bool checkSharing) {
  CKEntry *root = drive.EntryAt(0);
  if (!root) return;
  root->Enumerate(nullptr, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<uint8_t> buffer;
  for (u32 i = 0; i < drive.EntryCount() && i < 2000; ++i) {
    CKEntry *e = drive.EntryAt(i);
    e->GetPath();
    if (checkSharing && i < 20) e->FindSharingEntry();
    std::unique_ptr<CKHandle> h(e->Open(0));
    if (!h) continue;
    const u64 n = e->size_ < (256u << 10) ? e->size_ : (256u << 10);
    buffer.resize(size_t(n));
    h->Read(0, u32(n), buffer.data());
    tVECTOR<u64> starts, lengths;
    e->GetExtents(0, starts, lengths);
  }
}
