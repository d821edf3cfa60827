/*
 * Entries of a system-mounted volume: they build their host path from the parent links, open a
 * handle on it, and store themselves in a record stream.
 */
#include "kernel/filesystems/system/CKEntryXXX.h"

#include <vector>

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/system/CKDriveXXX.h"
#include "kernel/filesystems/system/CKHandleXXX.h"

namespace {
// Save cuts a name to this length and Load refuses a longer one, so a damaged length cannot cause
// a large allocation.
constexpr u16 kMaxHostName = 4096;
}

std::string CKEntryXXX::HostPath() const {
  std::vector<const CKEntryXXX *> chain;
  // Bounds the climb, so parent links that form a ring cannot loop forever.
  const u32 bound = drive_ ? drive_->EntryCount() + 1 : 1;
  for (const CKEntry *e = this; e && e->parent_ && chain.size() <= bound; e = e->parent_)
    chain.push_back(static_cast<const CKEntryXXX *>(e));
  std::string path = drive_ ? static_cast<const CKDriveXXX *>(drive_)->MountPath() : std::string();
  for (size_t i = chain.size(); i-- > 0;) {
    // A mount point of "/" already ends in a slash: "/" and "a" give "/a", not "//a".
    if (path.empty() || path.back() != '/') path += '/';
    path += chain[i]->hostName_;
  }
  return path.empty() ? std::string("/") : path;
}

CKHandle *CKEntryXXX::Open(u32 stream) {
  if (stream != 0 || !drive_) return nullptr;
  return new CKHandleXXX(size_, HostPath());
}

// Load reads the fields in this same order, so both must change together.
bool CKEntryXXX::Save(CKRecordStream &out) const {
  const u16 n = u16(hostName_.size() > kMaxHostName ? kMaxHostName : hostName_.size());
  return CKEntry::Save(out) && out.PutU16(n) && out.Write(hostName_.data(), n) && out.PutU8(regular_ ? 1 : 0);
}

bool CKEntryXXX::Load(CKRecordStream &in) {
  u16 n = 0;
  u8 regular = 0;
  if (!(CKEntry::Load(in) && in.GetU16(n) && n <= kMaxHostName)) return false;
  hostName_.assign(n, '\0');
  if (!(in.Read(hostName_.data(), n) && in.GetU8(regular))) return false;
  // A stored name never walks out of its folder.
  if (hostName_.find('/') != std::string::npos || hostName_ == "." || hostName_ == "..") return false;
  regular_ = regular != 0;
  return true;
}
