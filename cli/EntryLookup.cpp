/*
 * Turns a typed path or an id into one open Folder or File of a drive. PathComponents splits and
 * unescapes the path, FindPath walks it from the root with one FindChild per component, and
 * FindById searches the tree instead. Both routes list a folder through Gather, which opens its
 * children as Candidates; the chosen one is moved into the caller's sEntryMatch and the others are
 * closed when the list goes.
 */
#include "cli/EntryLookup.h"

#include <set>

#include "kernel/core/CKString.h"

namespace {

// Bounds the recursion of SearchId: a folder at this depth is still listed, but its subfolders are
// not entered.
constexpr unsigned kMaxDepth = 1024;

// Folds ASCII letters only, so a (97) becomes A (65), while accented letters match only in their
// own case.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The escape at text[i] ("%2F", "%5C", "%25"), or 0 when there is none.
char16_t EscapeAt(std::u16string_view text, size_t i) {
  // All three characters must be there. For %2F the digits give 2 * 16 + 15 = 47, the slash. %41
  // would be a letter, which needs no escape, so it yields 0 and stays literal text.
  if (text[i] != u'%' || i + 2 >= text.size()) return 0;
  const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
  if (hi < 0 || lo < 0) return 0;
  const char16_t c = char16_t(hi * 16 + lo);
  return c == u'/' || c == u'\\' || c == u'%' ? c : 0;
}

struct Candidate {
  std::unique_ptr<Folder> folder;
  std::unique_ptr<File> file;
  CKString name, shortName, path;
  u64 id = 0;
  bool deleted = false;
};

void Gather(Folder &parent, bool folders, std::vector<Candidate> &out) {
  const u32 n = folders ? parent.GetFolderCount(true) : parent.GetFileCount(true);
  for (u32 i = 0; i < n; ++i) {
    Candidate c;
    if (folders) {
      c.folder.reset(parent.GetFolder(i));
      // An index that yields no object is skipped, so the list can be shorter than the count.
      if (!c.folder) continue;
      c.name = c.folder->GetName();
      c.shortName = c.folder->GetShortName();
      c.path = c.folder->GetPath();
      c.id = c.folder->GetId();
      c.deleted = c.folder->IsDeleted();
    } else {
      c.file.reset(parent.GetFile(i));
      if (!c.file) continue;
      c.name = c.file->GetName();
      c.shortName = c.file->GetShortName();
      c.path = c.file->GetPath();
      c.id = c.file->GetId();
      c.deleted = c.file->IsDeleted();
    }
    out.push_back(std::move(c));
  }
}

std::string Describe(const std::vector<Candidate *> &list) {
  std::string text;
  for (const Candidate *c : list) {
    if (!text.empty()) text += ", ";
    text += c->path.ToUtf8() + " (id " + std::to_string(c->id) + (c->deleted ? ", deleted" : "") +
            (c->folder ? ", folder" : "") + ")";
  }
  return text;
}

bool Take(Candidate &c, sEntryMatch &out) {
  out.folder = std::move(c.folder);
  out.file = std::move(c.file);
  return true;
}

// Compares all direct children, files before folders, before going deeper, so an entry close to
// the root is found without opening the folders beside it.
bool SearchId(Folder &folder, u64 id, sEntryMatch &out, std::set<u64> &entered, unsigned depth) {
  std::vector<Candidate> files;
  Gather(folder, false, files);
  for (Candidate &c : files)
    if (c.id == id) return Take(c, out);
  std::vector<Candidate> folders;
  Gather(folder, true, folders);
  for (Candidate &c : folders)
    if (c.id == id) return Take(c, out);
  if (depth >= kMaxDepth) return false;
  // Each folder id is entered once. On a damaged volume a folder may lead back to one above it,
  // and without the set the search would go round until the depth limit.
  for (Candidate &c : folders)
    if (entered.insert(c.id).second && SearchId(*c.folder, id, out, entered, depth + 1)) return true;
  return false;
}

}  // namespace

std::vector<std::u16string> PathComponents(const std::string &path) {
  std::vector<std::u16string> parts;
  const std::u16string all = Utf8ToUtf16(path);
  std::u16string item;
  auto finish = [&] {
    if (!item.empty() && item != u".") parts.push_back(item);
    item.clear();
  };
  // An escaped separator joins the name instead of ending it: a%2Fb/c gives the two components a/b
  // and c. Empty components and single dots are dropped by finish, but two dots are kept as an
  // ordinary name.
  for (size_t i = 0; i < all.size(); ++i) {
    const char16_t c = all[i];
    if (c == u'/' || c == u'\\') {
      finish();
    } else if (const char16_t escaped = EscapeAt(all, i)) {
      item += escaped;
      i += 2;
    } else {
      item += c;
    }
  }
  finish();
  return parts;
}

std::string EscapedName(const CKString &name) {
  const std::u16string_view text = name.View();
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The reverse of PathComponents. A percent sign is escaped only where it would be read back as
    // an escape: the name %2F becomes %252F, while 100% stays as it is.
    if (c == u'/') out += u"%2F";
    else if (c == u'\\') out += u"%5C";
    else if (c == u'%' && EscapeAt(text, i)) out += u"%25";
    else out += c;
  }
  return Utf16ToUtf8(out);
}

bool FindChild(Folder &parent, const std::u16string &name, eWant want, bool deleted, sEntryMatch &out,
               std::string &error) {
  std::vector<Candidate> all;
  if (want != eWant::File) Gather(parent, true, all);
  if (want != eWant::Folder) Gather(parent, false, all);
  // Pass 0 looks at live entries and pass 1 at deleted ones, so a deleted entry is reached only
  // when no live one matches in any of the three ways.
  for (int pass = 0; pass < (deleted ? 2 : 1); ++pass) {
    // Each candidate goes into the first list it fits. The lists point into all, which must not
    // grow from here on.
    std::vector<Candidate *> exact, other, byShortName;
    for (Candidate &c : all) {
      if (c.deleted != (pass == 1)) continue;
      if (c.name.View() == name) exact.push_back(&c);
      else if (SameNoCase(c.name.View(), name)) other.push_back(&c);
      else if (!c.shortName.IsEmpty() && SameNoCase(c.shortName.View(), name)) byShortName.push_back(&c);
    }
    // With Either, a folder and a file of one name: the folder, as `ls` shows it.
    auto choose = [&](std::vector<Candidate *> &list) -> int {
      if (list.size() == 1) return Take(*list.front(), out) ? 1 : 0;
      if (list.size() > 1) {
        error = "the name " + Utf16ToUtf8(name) + " is ambiguous: " + Describe(list) + "; pick one with --id";
        return -1;
      }
      return 0;
    };
    // A result of -1 also ends the search: an ambiguous exact name is reported and not settled by
    // a weaker match.
    if (int r = choose(exact)) return r > 0;
    if (int r = choose(other)) return r > 0;
    // The 8.3 name a FAT or NTFS entry also carries reaches the same entry.
    if (int r = choose(byShortName)) return r > 0;
  }
  error = "no such " + std::string(want == eWant::Folder ? "folder" : want == eWant::File ? "file" : "file or folder") +
          ": " + Utf16ToUtf8(name);
  return false;
}

bool FindPath(Drive &drive, const std::string &path, eWant want, bool deleted, sEntryMatch &out, std::string &error) {
  const std::vector<std::u16string> parts = PathComponents(path);
  std::unique_ptr<Folder> at(drive.GetRootFolder());
  if (!at) {
    error = "the drive has no root folder";
    return false;
  }
  if (parts.empty()) {
    if (want == eWant::File) {
      error = "a file path is needed";
      return false;
    }
    out.folder = std::move(at);
    return true;
  }
  // Every component but the last must be a folder. The deleted flag applies here too, so a path
  // can lead through deleted folders.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    sEntryMatch step;
    if (!FindChild(*at, parts[i], eWant::Folder, deleted, step, error)) return false;
    at = std::move(step.folder);
  }
  return FindChild(*at, parts.back(), want, deleted, out, error);
}

bool FindById(Drive &drive, u64 id, sEntryMatch &out, std::string &error) {
  std::unique_ptr<Folder> root(drive.GetRootFolder());
  if (!root) {
    error = "the drive has no root folder";
    return false;
  }
  if (root->GetId() == id) {
    out.folder = std::move(root);
    return true;
  }
  // SearchId tests only children, so the root was compared above; its id is entered here so that a
  // folder with the same id is not searched as a new one.
  std::set<u64> entered{root->GetId()};
  if (SearchId(*root, id, out, entered, 0)) return true;
  error = "no entry has the id " + std::to_string(id);
  return false;
}
