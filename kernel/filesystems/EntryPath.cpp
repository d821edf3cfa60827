/*
 * Resolves a textual path to an entry by walking down from entry 0, reading each folder as it is
 * reached. Names match without regard to ASCII case, and either separator is accepted.
 * SplitKernelPath cuts off the drive part first, leaving the rest in the form FindEntryByPath
 * takes.
 */
#include "kernel/filesystems/EntryPath.h"

#include "kernel/filesystems/CKDrive.h"

namespace {

// Only a to z are folded; accented letters must match exactly.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool Same(std::u16string_view a, const CKString &b) {
  if (a.size() != b.Length()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[u16(i)])) return false;
  }
  return true;
}

CKEntry *FindIn(CKEntry *folder, std::u16string_view name, bool deleted) {
  if (!folder->EnsureRead() || !folder->FirstChild()) return nullptr;
  CKDrive *drive = folder->drive_;
  const u32 first = folder->FirstChild()->Index();
  // Long names are tried across the whole folder before short ones, so a short name never hides
  // another entry's long name.
  for (int pass = 0; pass < 2; ++pass) {
    for (u32 i = 0; i < folder->ChildCount(); ++i) {
      CKEntry *child = drive->EntryAt(first + i);
      if (!child || child->IsDeleted() != deleted) continue;
      if (Same(name, pass == 0 ? child->GetName() : child->GetShortName())) return child;
    }
  }
  return nullptr;
}

}  // namespace

CKEntry *FindEntryByPath(CKDrive &drive, std::u16string_view path, bool includeDeleted) {
  CKEntry *at = drive.EntryAt(0);
  size_t pos = 0;
  // The last name sets pos to size + 1, which ends the loop. An empty path yields the root.
  while (at && pos <= path.size()) {
    size_t end = path.find_first_of(u"\\/", pos);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == u".") continue;
    // A live entry wins at each level, with no way back: if it lacks the next name, a deleted
    // namesake is not tried.
    CKEntry *next = FindIn(at, name, false);
    if (!next && includeDeleted) next = FindIn(at, name, true);
    at = next;
  }
  return at;
}

// "1:\Docs\a" splits into "1:" and "Docs\a"; "1:" alone fails and leaves both outputs untouched.
bool SplitKernelPath(std::u16string_view path, std::u16string_view &drivePart, std::u16string_view &inside) {
  const size_t colon = path.find(u':');
  if (colon == std::u16string_view::npos || colon + 1 >= path.size() ||
      (path[colon + 1] != u'\\' && path[colon + 1] != u'/'))
    return false;
  drivePart = path.substr(0, colon + 1);
  inside = path.substr(colon + 2);
  return true;
}
