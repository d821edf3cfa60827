#include "cli/DriveCommands.h"
#include "cli/FoundDrive.h"

#include <cstdio>
#include <iostream>
#include <set>
#include <vector>

#include "app/EntryLookup.h"
#include "kernel/core/KNames.h"

namespace {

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
  OpenForListing(drive, options.deleted ? DeletedMode(drive) : 0);
  const std::vector<std::u16string> parts = PathComponents(options.path);
  std::unique_ptr<Folder> folder;
  std::string base;
  for (const auto &p : parts) base = Join(base, Utf8(CKString(std::u16string_view(p))));
  std::vector<Row> rows;
  if (parts.empty()) {
    folder.reset(drive.GetRootFolder());
    if (!folder) return Fail("the drive has no root folder");
  } else {
    std::unique_ptr<Folder> parent = FindParentFolder(drive, parts, options.deleted);
    if (!parent) return Fail("no such folder: " + options.path);
    folder = FindChildFolder(*parent, parts.back(), options.deleted);
    if (!folder) {
      std::unique_ptr<File> file = FindChildFile(*parent, parts.back(), options.deleted);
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

int CatDriveFile(Drive &drive, const std::string &path) {
  OpenForListing(drive, DeletedMode(drive));
  const std::vector<std::u16string> parts = PathComponents(path);
  if (parts.empty()) return Fail("a file path is needed");
  std::unique_ptr<Folder> parent = FindParentFolder(drive, parts, true);
  if (!parent) return Fail("no such folder: " + path);
  std::unique_ptr<File> file = FindChildFile(*parent, parts.back(), true);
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
