#include "kernel/filesystems/recovery/EntryRecovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/CKEntry.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/ntfs/NtfsItem.h"
#include "kernel/filesystems/recovery/EncryptedRecovery.h"
#include "kernel/filesystems/recovery/CopyTarget.h"
#include "kernel/filesystems/recovery/RecoveryQuestions.h"
#include "kernel/filesystems/recovery/SafeName.h"

namespace {

constexpr u32 kPiece = 65536;
constexpr u32 kMaxDepth = 1024;
// Named streams up to this size become extended attributes when asked; larger ones stay
// separate files (no common file system keeps bigger attribute values).
constexpr u64 kMaxAttributeValue = 65536;
// The NTFS record of the bad-cluster file: its data is the volume's bad clusters.
constexpr u64 kBadClusterRecord = 8;

CKString DiskName(const CKEntry &e) { return e.HasName() ? e.GetName() : e.GetShortName(); }

bool KeepsUtc(const CKEntry &e) {
  return e.drive_ && (e.drive_->FileSystem() == fsNTFS || e.drive_->FileSystem() == fsUDF);
}

bool IsNtfs(const CKEntry &e) { return e.drive_ && e.drive_->FileSystem() == fsNTFS; }

bool IsRootEntry(const CKEntry &e) { return e.drive_ && e.drive_->EntryAt(0) == &e; }

// Entries a folder walk leaves out: volume labels, and the NTFS metadata files (they
// describe the volume, not the user's data; asked for by name they are still copied).
bool LeftOutOfWalk(const CKEntry &e, const sRecoveryState &state) {
  if (e.IsDeleted() && !state.includeDeleted) return true;
  if (e.Attributes() & kEntryLabel) return true;
  return IsNtfs(e) && (e.Attributes() & kNtfsMetadata);
}

sHostName StreamFileName(const CKTargetFolder &folder, const sHostName &file, const CKString &stream) {
  return {file.Joined() + "!..!" + folder.SafeName(stream.View()).Joined(), ""};
}

// Attributes a copy takes over: read-only, hidden, system and archive.
constexpr u32 kCopiedAttributes = 0x27;

sTargetStamp StampOf(const CKEntry &e) {
  return {e.created_, e.accessed_, e.modified_, KeepsUtc(e), e.Attributes() & kCopiedAttributes};
}

void Tally(eCopyOutcome outcome, sRecoveryState &state) {
  switch (outcome) {
    case eCopyOutcome::Done: ++state.filesCopied; break;
    case eCopyOutcome::Incomplete:
      ++state.filesCopied;
      ++state.filesIncomplete;
      break;
    case eCopyOutcome::Failed: ++state.filesFailed; break;
    case eCopyOutcome::Aborted:
    case eCopyOutcome::Retry: break;
  }
}

eCopyOutcome Worse(eCopyOutcome a, eCopyOutcome b) { return u8(a) > u8(b) ? a : b; }

// Copies one stream of the entry into a new file of the folder. beforeCommit runs on
// the complete temporary file, before it gets its name.
eCopyOutcome CopyStream(CKEntry &e, u32 stream, const CKTargetFolder &folder, const sHostName &name,
                        sRecoveryState &state, const std::function<void(CKTargetFile &)> &beforeCommit = {},
                        std::string *finalName = nullptr) {
  std::string target = FreeTargetName(folder, name);
  if (target.empty()) return CreateFailed(folder.PathOf(FitHostName(name, "", folder.NameLimit())), kErrFileExists, state);

  std::unique_ptr<CKHandle> handle(e.Open(stream));
  const u64 size = e.GetStreamSize(stream);
  const u64 held = handle ? std::min(size, handle->HeldBytes()) : 0;

  const sTargetStamp stamp = StampOf(e);
  std::unique_ptr<CKTargetFile> made;
  for (;;) {
    const u16 rc = folder.CreateFile(target, held, stamp, made);
    if (rc == 0) break;
    const eCopyOutcome outcome = CreateFailed(folder.PathOf(target), rc, state);
    if (outcome != eCopyOutcome::Retry) return outcome;
  }
  CKTargetFile &file = *made;

  bool incomplete = false;
  std::vector<u8> buffer(kPiece);
  const CKString source = e.GetPath();
  const std::string targetPath = folder.PathOf(target);
  for (u64 offset = 0; offset < held;) {
    const u32 count = u32(std::min<u64>(kPiece, held - offset));
    // A read that fails before touching the buffer must leave zeros, not the last piece.
    std::memset(buffer.data(), 0, count);
    const eCopyOutcome read =
        ReadPiece([&] { return handle->Read(offset, count, buffer.data()); }, source, state, incomplete);
    if (read == eCopyOutcome::Retry) continue;
    if (read == eCopyOutcome::Aborted) return eCopyOutcome::Aborted;
    const eCopyOutcome written =
        WritePiece([&] { return file.WriteAt(offset, buffer.data(), count); }, targetPath, state);
    if (written != eCopyOutcome::Done) return written;
    offset += count;
    if (!CountProgress(count, state)) return eCopyOutcome::Aborted;
  }
  if (held < size) {
    incomplete = true;
    ReportNotHeld(source, held, size, state);
  }
  if (file.Truncate(held) != 0) {
    // Room claimed beyond the data would read as invented zeros: not a sound copy.
    return WritePiece([] { return u16(kErrUnknown); }, targetPath, state);
  }
  if (beforeCommit) beforeCommit(file);
  const eCopyOutcome named = CommitFile(file, folder, name, target, stamp, state, finalName);
  if (named != eCopyOutcome::Done) return named;
  return incomplete ? eCopyOutcome::Incomplete : eCopyOutcome::Done;
}

// Reads a small named stream whole; false when any of it could not be read.
bool ReadWholeStream(CKEntry &e, u32 stream, std::vector<u8> &out) {
  std::unique_ptr<CKHandle> handle(e.Open(stream));
  if (!handle) return false;
  const u64 size = std::min(e.GetStreamSize(stream), handle->HeldBytes());
  if (size < e.GetStreamSize(stream) || size > kMaxAttributeValue) return false;
  out.assign(size_t(size), 0);
  return size == 0 || handle->Read(0, u32(size), out.data()) == 0;
}

eCopyOutcome CopyWithStreams(CKEntry &e, const CKTargetFolder &folder, const sHostName &name, sRecoveryState &state) {
  const u32 count = e.GetStreamCount();
  std::vector<u32> separate;
  auto attach = [&](CKTargetFile &file) {
    for (u32 i = 1; i < count; ++i) {
      if (state.streams != eStreamTarget::ExtendedAttributes) {
        separate.push_back(i);
        continue;
      }
      std::vector<u8> value;
      std::string attribute = folder.SafeName(e.GetStreamName(i).View()).Joined();
      attribute.resize(std::min<size_t>(attribute.size(), 250));
      if (!ReadWholeStream(e, i, value) || file.SetUserAttribute(attribute, value.data(), value.size()) != 0)
        separate.push_back(i);
    }
  };
  // The stream files follow the name the file got, numbered or not.
  std::string fileName = FitHostName(name, "", folder.NameLimit());
  eCopyOutcome outcome = CopyStream(e, 0, folder, name, state, attach, &fileName);
  const sHostName arrived{fileName, ""};
  if (outcome == eCopyOutcome::Aborted) return outcome;
  // The unnamed data could not be copied: the named streams still are, as files.
  if (separate.empty() && outcome == eCopyOutcome::Failed)
    for (u32 i = 1; i < count; ++i) separate.push_back(i);
  for (u32 i : separate) {
    const eCopyOutcome one = CopyStream(e, i, folder, StreamFileName(folder, arrived, e.GetStreamName(i)), state);
    if (one == eCopyOutcome::Aborted) return one;
    outcome = Worse(outcome, one);
  }
  return outcome;
}

eCopyOutcome CopyFile(CKEntry &e, i32 stream, const CKTargetFolder &folder, sRecoveryState &state) {
  const sHostName name = folder.SafeName(DiskName(e).View());
  e.LoadStreams();
  if (IsNtfs(e) && (e.Attributes() & kNtfsEncrypted)) return CopyEncryptedRaw(e, folder, name, state);
  if (stream == kAllStreams && e.GetStreamCount() > 1) return CopyWithStreams(e, folder, name, state);
  if (stream > 0) return CopyStream(e, u32(stream), folder, StreamFileName(folder, name, e.GetStreamName(u32(stream))), state);
  return CopyStream(e, 0, folder, name, state);
}

void RecoverFolderEntry(CKEntry &e, const CKTargetFolder &parent, sRecoveryState &state, std::set<u64> &entered,
                        u32 depth);

void WalkFolder(CKEntry &folderEntry, const CKTargetFolder &folder, sRecoveryState &state, std::set<u64> &entered,
                u32 depth) {
  if (!folderEntry.EnsureRead()) {
    ReportUnreadableFolder(folderEntry.GetPath(), state);
    return;
  }
  const u32 folders = folderEntry.CountChildren(true, true);
  for (u32 i = 0; i < folders && !state.Aborted(); ++i) {
    CKEntry *child = folderEntry.GetChild(true, i);
    if (!child || LeftOutOfWalk(*child, state)) continue;
    // A damaged volume's folders may hold their own ancestors: each is entered once.
    if (depth >= kMaxDepth || !entered.insert(child->FolderKey()).second) {
      ReportFolderLoop(child->GetPath(), state);
      continue;
    }
    RecoverFolderEntry(*child, folder, state, entered, depth + 1);
  }
  const u32 files = folderEntry.CountChildren(false, true);
  for (u32 i = 0; i < files && !state.Aborted(); ++i) {
    CKEntry *child = folderEntry.GetChild(false, i);
    if (!child || LeftOutOfWalk(*child, state) || (state.onlyDeleted && !child->IsDeleted())) continue;
    RecoverFileEntry(*child, kAllStreams, folder, state);
  }
}

void RecoverFolderEntry(CKEntry &e, const CKTargetFolder &parent, sRecoveryState &state, std::set<u64> &entered,
                        u32 depth) {
  std::unique_ptr<CKTargetFolder> sub;
  if (!OpenTargetSubfolder(parent, parent.SafeName(DiskName(e).View()), sub, state)) return;
  WalkFolder(e, *sub, state, entered, depth);
  // After the contents: writing them changed the folder's own times.
  sub->SetTimes(e.accessed_, e.modified_, KeepsUtc(e));
}

}  // namespace

void RecoverFileEntry(CKEntry &entry, i32 stream, const CKTargetFolder &folder, sRecoveryState &state) {
  if (state.Aborted()) return;
  if (IsNtfs(entry) && entry.GetId() == kBadClusterRecord) return;
  if (stream > 0 && u32(stream) >= entry.GetStreamCount()) {
    state.result |= kRecoveryErrorIgnored;
    return;
  }
  eCopyOutcome outcome;
  try {
    outcome = CopyFile(entry, stream, folder, state);
  } catch (...) {
    outcome = UnknownFault(entry.GetPath(), state);
  }
  Tally(outcome, state);
}

void RecoverFolderContents(CKEntry &entry, const CKTargetFolder &folder, sRecoveryState &state, u32 depth) {
  std::set<u64> entered{entry.FolderKey()};
  try {
    WalkFolder(entry, folder, state, entered, depth);
  } catch (...) {
    Tally(UnknownFault(entry.GetPath(), state), state);
  }
}

bool RecoverEntryTo(CKEntry &entry, const CKString &targetFolder, sRecoveryState &state) {
  if (state.Aborted()) return false;
  std::unique_ptr<CKTargetFolder> opened;
  const u16 refused = OpenCopyTarget(targetFolder, entry.drive_, opened);
  if (refused == kErrBusy) {
    ReportTargetOnSource(targetFolder, state);
    return false;
  }
  if (refused) {
    ReportUnusableTarget(targetFolder, state);
    return false;
  }
  const CKTargetFolder &root = *opened;
  if (state.bytesTotal == 0) {
    u64 total = 0, live = 0;
    if (entry.IsFolder()) entry.Enumerate(nullptr, true, nullptr, &total, &live, nullptr, nullptr, nullptr);
    else total = live = entry.size_;
    state.bytesTotal = state.includeDeleted ? total : live;
  }
  const u64 troubleBefore = state.filesFailed + state.filesIncomplete;
  if (!entry.IsFolder()) {
    RecoverFileEntry(entry, kAllStreams, root, state);
  } else if (IsRootEntry(entry)) {
    // The root's contents go straight into the target, whose own times stay the user's.
    RecoverFolderContents(entry, root, state);
  } else {
    std::set<u64> entered{entry.FolderKey()};
    try {
      RecoverFolderEntry(entry, root, state, entered, 0);
    } catch (...) {
      Tally(UnknownFault(entry.GetPath(), state), state);
    }
  }
  return !state.Aborted() && state.filesFailed + state.filesIncomplete == troubleBefore;
}
