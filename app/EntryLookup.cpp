/*
 * Finds folders and files by a typed path: PathComponents splits it, FindParentFolder walks down
 * to the folder holding the last part, and FindChildFolder or FindChildFile looks up that part.
 */
#include "app/EntryLookup.h"

namespace {

// Only a to z are folded, so accented letters must match exactly.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameName(const CKString &a, const std::u16string &b) {
  // An entry without a short name has to fail here, or an empty one could match an empty search.
  if (a.IsEmpty() || a.Length() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (Fold(a[u16(i)]) != Fold(b[i])) return false;
  }
  return true;
}

// The first child (count and get give them) whose long name, then short name, matches:
// live ones in the first pass, deleted ones in the second when allowed.
template <class Entry, class Count, class Get>
std::unique_ptr<Entry> FindChild(const std::u16string &name, bool deleted, Count count, Get get) {
  // Live entries are tried under both names before deleted ones, so a live short name beats a
  // deleted long name.
  for (int pass = 0; pass < (deleted ? 2 : 1); ++pass) {
    for (int shortNames = 0; shortNames < 2; ++shortNames) {
      for (u32 i = 0; i < count(); ++i) {
        std::unique_ptr<Entry> e(get(i));
        if (!e || e->IsDeleted() != (pass == 1)) continue;
        if (SameName(shortNames ? e->GetShortName() : e->GetName(), name)) return e;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::u16string> PathComponents(const std::string &path) {
  std::vector<std::u16string> parts;
  std::u16string all = Utf8ToUtf16(path), item;
  for (char16_t c : all) {
    if (c == u'/' || c == u'\\') {
      // "/docs//./a.txt" gives "docs" and "a.txt"; ".." is kept as an ordinary name.
      if (!item.empty() && item != u".") parts.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty() && item != u".") parts.push_back(item);
  return parts;
}

std::unique_ptr<Folder> FindChildFolder(Folder &folder, const std::u16string &name, bool deleted) {
  return FindChild<Folder>(
      name, deleted, [&] { return folder.GetFolderCount(true); }, [&](u32 i) { return folder.GetFolder(i); });
}

std::unique_ptr<File> FindChildFile(Folder &folder, const std::u16string &name, bool deleted) {
  return FindChild<File>(
      name, deleted, [&] { return folder.GetFileCount(true); }, [&](u32 i) { return folder.GetFile(i); });
}

// The last part is not looked up, so one part or none returns the root; a missing folder on the
// way returns null.
std::unique_ptr<Folder> FindParentFolder(Drive &drive, const std::vector<std::u16string> &parts, bool deleted) {
  std::unique_ptr<Folder> at(drive.GetRootFolder());
  for (size_t i = 0; at && i + 1 < parts.size(); ++i) at = FindChildFolder(*at, parts[i], deleted);
  return at;
}
