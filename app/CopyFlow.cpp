/*
 * Copies chosen items or a whole drive to a target as one notifier batch. Both routes fill one
 * sRecoveryState, which the kernel's Recover calls update and EndBatch turns into the summary.
 * Because that state spans the batch, its counts add up over all items and passes, and an abort
 * ends the remaining work. Every BeginBatch needs its EndBatch, so the copying loops break out
 * instead of returning.
 */
#include "app/CopyFlow.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"

namespace {

// An item with neither pointer set adds no bytes, and the copying loop passes over it too.
u64 ItemBytes(const sCopyItem &item, bool includeDeleted) {
  if (item.file) return item.file->GetSize();
  if (item.folder) return item.folder->GetFilesSize(includeDeleted);
  return 0;
}

// The path the kernel gets: a relative host folder whose first component holds a ":"
// would read as a kernel drive's name, so it is anchored at the current folder.
CKString TargetPath(const std::string &folder, const sCopyOptions &options) {
  // A host folder "a:b" becomes "./a:b", while "/a:b" and a kernel target such as "N:\folder" pass
  // unchanged.
  if (options.kernelTarget || folder.empty() || folder[0] == '/') return CKString::FromUtf8(folder);
  return CKString::FromUtf8("./" + folder);
}

}  // namespace

bool PrepareCopyTarget(const std::string &folder, std::string &error) {
  if (folder.empty()) {
    error = "no target folder";
    return false;
  }
  struct stat st {};
  // stat follows links, so a link to a folder is accepted.
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = folder + " is not a folder";
    return false;
  }
  // Only the last path component is made; with a missing parent mkdir fails and errno gives the
  // reason.
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  error = "cannot make the folder " + folder + ": " + std::strerror(errno);
  return false;
}

namespace {

sRecoveryState StateFor(const sCopyOptions &options) {
  sRecoveryState state;
  state.includeDeleted = options.includeDeleted;
  state.streams = options.streamsAsAttributes ? eStreamTarget::ExtendedAttributes : eStreamTarget::SeparateFiles;
  return state;
}

void BeginBatch(const CKString &sourceName, const CKString &target) {
  CKString title = KernelMessage(kMsgRecoveryStarted);
  title.FillS(sourceName);
  title.FillS(target);
  CKNotifier::Get().Begin(opFileRecovery, title, CKString());
}

sCopySummary EndBatch(const CKString &sourceName, const sRecoveryState &state) {
  CKString done = CKNotifier::CompletionText(kMsgRecoveryEnded, state.Aborted());
  done.FillS(sourceName);
  CKNotifier::Get().End(done);
  sCopySummary summary;
  summary.files = state.filesCopied;
  summary.bytes = state.bytesDone;
  // With 1 failed and 2 incomplete files this is 3, whatever the number copied.
  summary.unreadable = state.filesFailed + state.filesIncomplete;
  summary.folders = state.foldersCreated;
  summary.result = state.result;
  summary.stopped = state.Aborted();
  // The result bit alone is not enough: once a file was copied or counted as failed, the summary
  // no longer blames the target.
  summary.targetUnusable = (state.result & kRecoveryTargetUnusable) && state.filesCopied == 0 && state.filesFailed == 0;
  return summary;
}

}  // namespace

sCopySummary CopyItems(const std::vector<sCopyItem> &items, const std::string &targetFolder, const sCopyOptions &options,
                       const CKString &sourceName) {
  sRecoveryState state = StateFor(options);
  for (const sCopyItem &item : items) state.bytesTotal += ItemBytes(item, options.includeDeleted);
  const CKString target = TargetPath(targetFolder, options);
  // The title shows the folder as the caller gave it, without the "./" that TargetPath may add.
  BeginBatch(sourceName, CKString::FromUtf8(targetFolder));
  for (const sCopyItem &item : items) {
    if (state.Aborted()) break;
    if (item.folder) item.folder->Recover(target, state);
    else if (item.file) item.file->Recover(target, state);
  }
  return EndBatch(sourceName, state);
}

sCopySummary CopyWholeDrive(Drive &drive, const std::string &targetFolder, const sCopyOptions &options) {
  const CKString target = TargetPath(targetFolder, options), sourceName = drive.GetDisplayName();
  sRecoveryState state = StateFor(options);
  const bool apart = options.includeDeleted && drive.GetFileSystem() == fsNTFS;
  BeginBatch(sourceName, CKString::FromUtf8(targetFolder));
  // Each pass opens the drive again, which ends every wrapper of the pass before.
  for (int pass = 0; pass < (apart ? 2 : 1) && !state.Aborted(); ++pass) {
    // Without deleted entries there is one pass in mode 0. With them, NTFS takes mode 0 and then
    // mode 2, and other file systems take a single pass in mode 1.
    const u8 mode = options.includeDeleted ? (apart ? (pass == 0 ? 0 : 2) : 1) : 0;
    // A root read in part still copies what could be read; the walk reports the rest.
    static_cast<void>(drive.Open(mode));
    // Owned inside the loop, so the root wrapper is gone before the next pass opens the drive.
    std::unique_ptr<Folder> root(drive.GetRootFolder());
    if (!root) {
      state.result |= kRecoveryTargetUnusable;
      // Counting a failure makes the missing root show up as unreadable and keeps EndBatch from
      // reporting an unusable target.
      ++state.filesFailed;
      break;
    }
    state.includeDeleted = options.includeDeleted && (!apart || pass == 1);
    state.onlyDeleted = apart && pass == 1;
    const u64 all = root->GetFilesSize(true), live = root->GetFilesSize(false);
    // If both NTFS passes report 100 bytes in all and 70 live, the first adds 70 and the second
    // 30, giving 100.
    state.bytesTotal += state.onlyDeleted ? all - live : state.includeDeleted ? all : live;
    root->Recover(target, state);
  }
  return EndBatch(sourceName, state);
}

CKString CopySummaryLine(const sCopySummary &summary) {
  CKString line = CKString::FromUtf8("Copied %d files, %d bytes; %d could not be read");
  // The values are filled in the order of the placeholders: files, bytes, unreadable.
  line.FillD(summary.files);
  line.FillD(summary.bytes);
  line.FillD(summary.unreadable);
  return line;
}
