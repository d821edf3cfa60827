/*
 * Lists a volume's entries and writes single files to standard output, for drives reached either
 * through a partition record or through a found-drive option. WithNamedDrive resolves the drive
 * and lends it to an action. The actions here open the drive first, then look up the entry by path
 * or id, because the lookup works on what the open has read. Listing collects all rows before
 * printing any, so text and JSON share one walk. Failures travel as an error string up to Fail,
 * whose result becomes the exit status.
 */
#include "cli/DriveCommands.h"
#include "cli/EntryLookup.h"
#include "cli/FoundDrive.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <vector>

#include "kernel/core/KNames.h"

namespace {

// Written digit by digit: a listing formats one of these per entry.
void PutDigits(char *at, unsigned value, int width) {
  // Fills from the right, padding with zeros: 7 in width 2 gives "07". Digits beyond the width are
  // dropped, so callers must check the range first.
  for (int i = width - 1; i >= 0; --i) {
    at[i] = char('0' + value % 10);
    value /= 10;
  }
}

std::string TimeText(const sDateTime &t) {
  // Damaged entries can hold values too wide for the fixed template. PutDigits would cut year
  // 12345 to "2345"; snprintf widens the field instead and shows the real value.
  if (t.year > 9999 || t.month > 99 || t.day > 99 || t.hour > 99 || t.minute > 99 || t.second > 99) {
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
  }
  std::string text = "0000-00-00 00:00:00";
  PutDigits(&text[0], t.year, 4);
  PutDigits(&text[5], t.month, 2);
  PutDigits(&text[8], t.day, 2);
  PutDigits(&text[11], t.hour, 2);
  PutDigits(&text[14], t.minute, 2);
  PutDigits(&text[17], t.second, 2);
  return text;
}

struct Row {
  u64 id;
  std::string path, name;
  bool folder, deleted;
  u64 size;
  u32 attributes;
  std::string modified;
};

// An empty base stands for the root, so paths carry no leading slash.
std::string Join(const std::string &base, const std::string &name) { return base.empty() ? name : base + "/" + name; }

Row RowOf(Folder &f, const std::string &path) {
  return {f.GetId(), path, Utf8(f.GetName()), true, f.IsDeleted(), 0, f.GetAttributes(), TimeText(f.GetModified())};
}

Row RowOf(File &f, const std::string &path) {
  return {f.GetId(), path, Utf8(f.GetName()), false, f.IsDeleted(), f.GetSize(), f.GetAttributes(), TimeText(f.GetModified())};
}

// Depth-first, each folder's folders then its files. A folder whose identity was already
// listed (a damaged volume whose folders hold their ancestors) is shown but not entered.
void Collect(Folder &folder, const std::string &base, const ListOptions &options, std::vector<Row> &rows,
             std::set<u64> &entered, unsigned depth) {
  for (u32 i = 0; i < folder.GetFolderCount(true); ++i) {
    std::unique_ptr<Folder> f(folder.GetFolder(i));
    if (!f || (f->IsDeleted() && !options.deleted)) continue;
    // The path uses the escaped name, while the row's name field keeps the plain UTF-8 text.
    const std::string path = Join(base, EscapedName(f->GetName()));
    rows.push_back(RowOf(*f, path));
    // The insert comes last so that an id is marked only when its folder is really entered. The
    // depth limit bounds the recursion on long chains of distinct ids, which the set alone would
    // not stop.
    if (options.recursive && depth < 1024 && entered.insert(f->GetId()).second)
      Collect(*f, path, options, rows, entered, depth + 1);
  }
  for (u32 i = 0; i < folder.GetFileCount(true); ++i) {
    std::unique_ptr<File> f(folder.GetFile(i));
    if (!f || (f->IsDeleted() && !options.deleted)) continue;
    rows.push_back(RowOf(*f, Join(base, EscapedName(f->GetName()))));
  }
}

void Print(const std::vector<Row> &rows, bool json) {
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Row &r : rows) {
      list.push_back({{"id", r.id},
                      {"path", r.path},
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
  // Lines go out in large blocks: a listing of a big volume is mostly output.
  std::cout.flush();
  std::string out;
  out.reserve(1 << 17);
  for (const Row &r : rows) {
    // "%c %12s  %s  ": the mark, the size (or <DIR>) right-aligned in 12, the time.
    char size[24];
    // Digits are produced lowest first, so they are written backwards from the end of the buffer.
    // The largest u64 has 20 digits and fits in 24; the do loop makes size 0 print as "0".
    char *end = size + sizeof size, *p = end;
    if (r.folder) {
      static const char kDir[] = "<DIR>";
      p -= sizeof kDir - 1;
      std::memcpy(p, kDir, sizeof kDir - 1);
    } else {
      u64 v = r.size;
      do {
        *--p = char('0' + v % 10);
        v /= 10;
      } while (v);
    }
    out += r.deleted ? '*' : ' ';
    out += ' ';
    // A size longer than 12 characters is printed whole and pushes the later columns right.
    if (end - p < 12) out.append(size_t(12 - (end - p)), ' ');
    out.append(p, end);
    out += "  ";
    out += r.modified;
    out += "  ";
    out += r.path;
    out += '\n';
    // Writing out at 64 KiB, half the reserved 128 KiB, leaves room for the line that crosses the
    // mark without growing the string.
    if (out.size() >= (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// NTFS folders keep no deleted entries: those come from the full scan of the MFT.
u8 DeletedMode(Drive &drive) { return drive.GetFileSystem() == fsNTFS ? 2 : 1; }

// A volume whose root cannot be read in full still shows what could be read; one of
// which nothing at all could be read fails with the reason.
bool OpenForListing(Drive &drive, u8 mode, std::string &error) {
  // The folders first: a full scan of a volume the drive refuses finds nothing and says
  // nothing, where reading its root tells why.
  const u16 rc = drive.Open(0);
  // An error here is fatal only when the root yields no entries. With at least one, a warning goes
  // to standard error, keeping it out of the listing or JSON, and the command goes on.
  if (rc != 0) {
    std::unique_ptr<Folder> root(drive.GetRootFolder());
    if (!root || root->GetFolderCount(true) + root->GetFileCount(true) == 0) {
      error = "the volume cannot be read: " + Utf8(ErrorText(rc));
      return false;
    }
    std::cerr << "tarnwell: the volume's root folder could not be read in full" << std::endl;
  }
  // The result is dropped because the first open has already settled whether the volume can be
  // listed.
  if (mode != 0) static_cast<void>(drive.Open(mode));
  return true;
}

}  // namespace

// A requested scan takes precedence over the deleted option when choosing the open mode, and it
// also lets the path lookup match deleted entries. A path naming a file gives a single row.
int ListDrive(Drive &drive, const ListOptions &options) {
  std::string error;
  if (!OpenForListing(drive, options.scan ? 2 : options.deleted ? DeletedMode(drive) : 0, error)) return Fail(error);
  sEntryMatch match;
  if (!FindPath(drive, options.path, eWant::Either, options.deleted || options.scan, match, error)) return Fail(error);
  std::string base;
  for (const auto &p : PathComponents(options.path)) base = Join(base, EscapedName(CKString(std::u16string_view(p))));
  std::vector<Row> rows;
  if (match.file) {
    rows.push_back(RowOf(*match.file, base));
    Print(rows, options.json);
    return kExitDone;
  }
  // Seeded with the starting folder, so a descendant carrying the same id is listed but not walked
  // again.
  std::set<u64> entered{match.folder->GetId()};
  Collect(*match.folder, base, options, rows, entered, 0);
  Print(rows, options.json);
  return kExitDone;
}

bool OpenForEntries(Drive &drive, bool deleted, std::string &error, bool scan) {
  return OpenForListing(drive, scan ? 2 : deleted ? DeletedMode(drive) : 0, error);
}

bool FindNamedEntry(Drive &drive, const EntryChoice &choice, eWant want, bool deleted, sEntryMatch &out,
                    std::string &error) {
  if (choice.HasId()) {
    if (!FindById(drive, choice.id, out, error)) return false;
    if (want == eWant::File && !out.file) {
      error = "the entry with id " + std::to_string(choice.id) + " is a folder";
      return false;
    }
    return true;
  }
  return FindPath(drive, choice.path, want, deleted, out, error);
}

// Opens with deleted entries included, so on NTFS this uses mode 2 even without scan. Data is
// written as it is read, so a failure status can follow output that has already gone out.
int CatDriveFile(Drive &drive, const EntryChoice &choice, bool scan) {
  std::string error;
  if (!OpenForEntries(drive, true, error, scan)) return Fail(error);
  sEntryMatch match;
  const std::string shown = choice.HasId() ? "id " + std::to_string(choice.id) : choice.path;
  if (!FindNamedEntry(drive, choice, eWant::File, true, match, error)) {
    // A folder of that name is no file to write out: say so, and what shows it.
    sEntryMatch folder;
    std::string unused;
    // This second lookup only improves the message. Its own error goes to a separate string, so
    // the first one is still there to report.
    if (FindNamedEntry(drive, choice, eWant::Folder, true, folder, unused) && folder.folder)
      return Fail(shown + " is a folder, not a file: `tarnwell ls` lists it, `tarnwell copy` copies it out");
    return Fail(error);
  }
  File &file = *match.file;
  constexpr u32 kChunk = 1u << 20;
  const u64 size = file.GetSize();
  // What the size claims beyond the allocation is not on the volume: it is not invented.
  const u64 readable = file.GetStreamReadableSize(0);
  bool complete = true;
  tBYTES buffer;
  // A readable size of 2.5 MiB takes three passes: 1, 1 and 0.5 MiB. A failed read does not end
  // the loop; whatever the buffer holds is written and the failure is reported after the last
  // chunk.
  for (u64 offset = 0; offset < readable; offset += kChunk) {
    const u32 n = readable - offset < kChunk ? u32(readable - offset) : kChunk;
    if (!file.ReadStreamData(0, offset, n, buffer)) complete = false;
    if (buffer.Count() && std::fwrite(buffer.Data(), 1, buffer.Count(), stdout) != buffer.Count())
      return Fail("standard output could not be written");
  }
  std::fflush(stdout);
  // With a size of 10000 and 8192 readable, 8192 bytes are written and the command still fails, so
  // a script can tell the file is short.
  if (readable < size)
    return Fail(shown + " claims " + std::to_string(size) + " bytes but its allocation holds " +
                std::to_string(readable) + "; only those were written");
  if (!complete) return Fail("parts of " + shown + " could not be read; they were written as zeros");
  return kExitDone;
}

// Returns null with error set when a step fails. The device and record are released on return;
// only the drive passes to the caller.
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

// A given found option decides alone, and part is then not even parsed. The drive lives only until
// the action returns, so the action must not keep the reference.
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
    // stoul throws both for text with no leading number and for one out of range; the catch turns
    // either into the same message.
    index = unsigned(std::stoul(part));
  } catch (...) {
    return Fail("PART must be a partition record index");
  }
  std::unique_ptr<Drive> drive = ResolveRecordDrive(session, dev, index, error);
  if (!drive) return Fail(error);
  return action(*drive);
}
