#include "cli/DriveCommands.h"
#include "cli/FoundDrive.h"

#include <cstdio>
#include <iostream>
#include <set>
#include <vector>

#include "kernel/core/KNames.h"

namespace {

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameName(const CKString &a, const std::u16string &b) {
  if (a.Length() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (Fold(a[u16(i)]) != Fold(b[i])) return false;
  }
  return true;
}

std::vector<std::u16string> Components(const std::string &path) {
  std::vector<std::u16string> parts;
  std::u16string all = Utf8ToUtf16(path), item;
  for (char16_t c : all) {
    if (c == u'/' || c == u'\\') {
      if (!item.empty() && item != u".") parts.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty() && item != u".") parts.push_back(item);
  return parts;
}

// A child folder or file by name: a live one first, then (when allowed) a deleted one.
std::unique_ptr<Folder> ChildFolder(Folder &folder, const std::u16string &name, bool deleted) {
  for (int pass = 0; pass < (deleted ? 2 : 1); ++pass) {
    for (u32 i = 0; i < folder.GetFolderCount(true); ++i) {
      std::unique_ptr<Folder> f(folder.GetFolder(i));
      if (f && f->IsDeleted() == (pass == 1) && SameName(f->GetName(), name)) return f;
    }
  }
  return nullptr;
}

std::unique_ptr<File> ChildFile(Folder &folder, const std::u16string &name, bool deleted) {
  for (int pass = 0; pass < (deleted ? 2 : 1); ++pass) {
    for (u32 i = 0; i < folder.GetFileCount(true); ++i) {
      std::unique_ptr<File> f(folder.GetFile(i));
      if (f && f->IsDeleted() == (pass == 1) && SameName(f->GetName(), name)) return f;
    }
  }
  return nullptr;
}

// Walks to the folder that holds the last component; false when a component is missing.
bool WalkToParent(Drive &drive, const std::vector<std::u16string> &parts, bool deleted, std::unique_ptr<Folder> &out) {
  std::unique_ptr<Folder> at(drive.GetRootFolder());
  for (size_t i = 0; at && i + 1 < parts.size(); ++i) at = ChildFolder(*at, parts[i], deleted);
  out = std::move(at);
  return out != nullptr;
}

std::string TimeText(const sDateTime &t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

struct Row {
  std::string path, name;
  bool folder, deleted;
  u64 size;
  u32 attributes;
  std::string modified;
};

std::string Join(const std::string &base, const std::string &name) { return base.empty() ? name : base + "/" + name; }

Row RowOf(Folder &f, const std::string &path) {
  return {path, Utf8(f.GetName()), true, f.IsDeleted(), 0, f.GetAttributes(), TimeText(f.GetModified())};
}

Row RowOf(File &f, const std::string &path) {
  return {path, Utf8(f.GetName()), false, f.IsDeleted(), f.GetSize(), f.GetAttributes(), TimeText(f.GetModified())};
}

// Depth-first, each folder's folders then its files. A folder whose identity was already
// listed (a damaged volume whose folders hold their ancestors) is shown but not entered.
void Collect(Folder &folder, const std::string &base, const ListOptions &options, std::vector<Row> &rows,
             std::set<u64> &entered, unsigned depth) {
  for (u32 i = 0; i < folder.GetFolderCount(true); ++i) {
    std::unique_ptr<Folder> f(folder.GetFolder(i));
    if (!f || (f->IsDeleted() && !options.deleted)) continue;
    const std::string path = Join(base, Utf8(f->GetName()));
    rows.push_back(RowOf(*f, path));
    if (options.recursive && depth < 1024 && entered.insert(f->GetId()).second)
      Collect(*f, path, options, rows, entered, depth + 1);
  }
  for (u32 i = 0; i < folder.GetFileCount(true); ++i) {
    std::unique_ptr<File> f(folder.GetFile(i));
    if (!f || (f->IsDeleted() && !options.deleted)) continue;
    rows.push_back(RowOf(*f, Join(base, Utf8(f->GetName()))));
  }
}

void Print(const std::vector<Row> &rows, bool json) {
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Row &r : rows) {
      list.push_back({{"path", r.path},
                      {"name", r.name},
                      {"folder", r.folder},
                      {"deleted", r.deleted},
                      {"size", r.size},
                      {"attributes", r.attributes},
                      {"modified", r.modified}});
    }
    PrintJson({{"entries", list}});
    return;
  }
  for (const Row &r : rows) {
    char line[96];
    if (r.folder) std::snprintf(line, sizeof line, "%c %12s  %s  ", r.deleted ? '*' : ' ', "<DIR>", r.modified.c_str());
    else
      std::snprintf(line, sizeof line, "%c %12llu  %s  ", r.deleted ? '*' : ' ', (unsigned long long)r.size,
                    r.modified.c_str());
    std::cout << line << r.path << "\n";
  }
}

// NTFS folders keep no deleted entries: those come from the full scan of the MFT.
u8 DeletedMode(Drive &drive) { return drive.GetFileSystem() == fsNTFS ? 2 : 1; }

// A volume whose root cannot be read in full still shows what could be read.
void OpenForListing(Drive &drive, u8 mode) {
  if (drive.Open(mode) != 0) std::cerr << "tarnwell: the volume's root folder could not be read in full" << std::endl;
}

}  // namespace

int ListDrive(Drive &drive, const ListOptions &options) {
  OpenForListing(drive, options.scan ? 2 : options.deleted ? DeletedMode(drive) : 0);
  const std::vector<std::u16string> parts = Components(options.path);
  std::unique_ptr<Folder> folder;
  std::string base;
  for (const auto &p : parts) base = Join(base, Utf8(CKString(std::u16string_view(p))));
  std::vector<Row> rows;
  if (parts.empty()) {
    folder.reset(drive.GetRootFolder());
    if (!folder) return Fail("the drive has no root folder");
  } else {
    std::unique_ptr<Folder> parent;
    if (!WalkToParent(drive, parts, options.deleted, parent)) return Fail("no such folder: " + options.path);
    folder = ChildFolder(*parent, parts.back(), options.deleted);
    if (!folder) {
      std::unique_ptr<File> file = ChildFile(*parent, parts.back(), options.deleted);
      if (!file) return Fail("no such file or folder: " + options.path);
      rows.push_back(RowOf(*file, base));
      Print(rows, options.json);
      return kExitDone;
    }
  }
  std::set<u64> entered{folder->GetId()};
  Collect(*folder, base, options, rows, entered, 0);
  Print(rows, options.json);
  return kExitDone;
}

int CatDriveFile(Drive &drive, const std::string &path, bool scan) {
  OpenForListing(drive, scan ? 2 : DeletedMode(drive));
  const std::vector<std::u16string> parts = Components(path);
  if (parts.empty()) return Fail("a file path is needed");
  std::unique_ptr<Folder> parent;
  if (!WalkToParent(drive, parts, true, parent)) return Fail("no such folder: " + path);
  std::unique_ptr<File> file = ChildFile(*parent, parts.back(), true);
  if (!file) return Fail("no such file: " + path);
  constexpr u32 kChunk = 1u << 20;
  const u64 size = file->GetSize();
  bool complete = true;
  tBYTES buffer;
  for (u64 offset = 0; offset < size; offset += kChunk) {
    const u32 n = size - offset < kChunk ? u32(size - offset) : kChunk;
    if (!file->ReadStreamData(0, offset, n, buffer)) complete = false;
    if (buffer.Count() && std::fwrite(buffer.Data(), 1, buffer.Count(), stdout) != buffer.Count())
      return Fail("standard output could not be written");
  }
  std::fflush(stdout);
  if (!complete) return Fail("parts of " + path + " could not be read; they were written as zeros");
  return kExitDone;
}

std::unique_ptr<Drive> ResolveRecordDrive(KernelSession &session, const std::string &dev, unsigned part,
                                          std::string &error) {
  std::unique_ptr<Device> device = session.ResolveDevice(dev, error);
  if (!device) return nullptr;
  std::unique_ptr<Part> record(device->GetPartition(part, pfAll));
  if (!record) {
    error = "no partition record " + std::to_string(part) + " on " + dev;
    return nullptr;
  }
  std::unique_ptr<Drive> drive(record->GetDrive());
  if (!drive) {
    CKString description;
    record->GetDescription(description);
    error = "partition record " + std::to_string(part) + " (" + Utf8(description) + ") holds no drive this system reads";
  }
  return drive;
}

int WithNamedDrive(KernelSession &session, const std::string &dev, const std::string &part, const FoundOption &found,
                   const std::function<int(Drive &)> &action) {
  std::string error;
  if (found.Given()) {
    FoundDrive drive;
    if (!ResolveFoundDrive(session, dev, u32(found.index), found.results, drive, error)) return Fail(error);
    return action(*drive.wrapper);
  }
  unsigned index = 0;
  try {
    index = unsigned(std::stoul(part));
  } catch (...) {
    return Fail("PART must be a partition record index");
  }
  std::unique_ptr<Drive> drive = ResolveRecordDrive(session, dev, index, error);
  if (!drive) return Fail(error);
  return action(*drive);
}
