/*
 * Answers folder and file queries from a kernel entry that each wrapper points to. Calls that lead
 * to a parent, child or drive put a new wrapper around the kernel object, or return null when
 * there is none. Folder totals come from an enumeration run at the moment of the call. File data
 * goes through one open handle, tied to one stream and replaced when another stream is asked for;
 * reads are clipped to the stream size, split into buffer blocks and may put a question to the
 * user on an error.
 */
#include <algorithm>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/interfaces/CIDrive.h"

namespace {

// Counters start at zero, so whatever Enumerate leaves untouched reads as zero.
struct Totals {
  u64 entries = 0, total = 0, live = 0, allocated = 0;
};

// Nothing is cached: GetTotalSize, GetEntryCount and GetFilesSize each pay for their own
// enumeration, so a caller that needs a figure repeatedly should keep it.
Totals Sum(CKEntry *entry) {
  Totals t;
  entry->Enumerate(nullptr, true, &t.entries, &t.total, &t.live, &t.allocated, nullptr, nullptr);
  return t;
}

// Null passes through as null. Two calls for the same folder give two different objects, so
// compare folders by GetId and not by pointer.
Folder *FolderOn(CKEntry *e) { return e ? new CIFolder(e) : nullptr; }
// Needs a non-null entry, unlike FolderOn; null comes back only for an entry without a drive.
Drive *DriveOf(CKEntry *e) { return e->drive_ ? new CIDrive(e->drive_) : nullptr; }

}  // namespace

u64 CIFolder::GetId() { return entry_->GetId(); }
CKString CIFolder::GetName() { return entry_->GetName(); }
CKString CIFolder::GetShortName() { return entry_->GetShortName(); }
CKString CIFolder::GetFolderPath() { return entry_->GetFolderPath(); }
CKString CIFolder::GetPath() { return entry_->GetPath(); }
CKString CIFolder::GetExtension() { return entry_->GetExtension(); }
u64 CIFolder::GetTotalSize() { return Sum(entry_).total; }
// The argument is a stream index, as GetStreamAllocatedSize shows; 0 is the stream that ReadData
// reads.
u64 CIFolder::GetAllocatedSize() { return entry_->GetAllocatedSize(0); }
u32 CIFolder::GetAttributes() { return entry_->Attributes(); }
sDateTime CIFolder::GetCreated() { return entry_->created_; }
sDateTime CIFolder::GetModified() { return entry_->modified_; }
sDateTime CIFolder::GetAccessed() { return entry_->accessed_; }
bool CIFolder::IsDeleted() { return entry_->IsDeleted(); }
u8 CIFolder::GetValidity() { return entry_->Validity(); }
CKString CIFolder::GetSharingPath() { return entry_->FindSharingEntry(); }
Folder *CIFolder::GetParent() { return FolderOn(entry_->parent_); }
u64 CIFolder::GetParentId() { return entry_->GetParentId(); }
Drive *CIFolder::GetDrive() { return DriveOf(entry_); }
// The first flag selects folders when true and files when false, here as in GetChild and
// FindChildIndex. Folders and files are therefore addressed separately, and a folder index is not
// valid for GetFile.
u32 CIFolder::GetFolderCount(bool includeDeleted) { return entry_->CountChildren(true, includeDeleted); }
Folder *CIFolder::GetFolder(u32 index) { return FolderOn(entry_->GetChild(true, index)); }
i32 CIFolder::FindFolder(const CKString &name) { return entry_->FindChildIndex(name, true, false); }
u32 CIFolder::GetFileCount(bool includeDeleted) { return entry_->CountChildren(false, includeDeleted); }

File *CIFolder::GetFile(u32 index) {
  CKEntry *e = entry_->GetChild(false, index);
  return e ? new CIFile(e) : nullptr;
}

i32 CIFolder::FindFile(const CKString &name) { return entry_->FindChildIndex(name, false, false); }
u64 CIFolder::GetEntryCount() { return Sum(entry_).entries; }
void CIFolder::Collapse() { entry_->Collapse(); }

// With a total of 500 and a live figure of 300, all = true gives 500, the same as GetTotalSize,
// and false gives 300.
u64 CIFolder::GetFilesSize(bool all) {
  const Totals t = Sum(entry_);
  return all ? t.total : t.live;
}

// The drive is tested first because EntryAt is called through it. Index 0 alone is not enough: the
// drive's slot 0 must hold this very entry.
bool CIFolder::IsRoot() { return entry_->drive_ && entry_->Index() == 0 && entry_->drive_->EntryAt(0) == entry_; }

// ---------------------------------------------------------------- files

CIFile::~CIFile() { delete handle_; }

u64 CIFile::GetId() { return entry_->GetId(); }
CKString CIFile::GetName() { return entry_->GetName(); }
CKString CIFile::GetShortName() { return entry_->GetShortName(); }
CKString CIFile::GetFolderPath() { return entry_->GetFolderPath(); }
CKString CIFile::GetPath() { return entry_->GetPath(); }
CKString CIFile::GetExtension() { return entry_->GetExtension(); }
u64 CIFile::GetSize() { return entry_->size_; }
u64 CIFile::GetAllocatedSize() { return entry_->GetAllocatedSize(0); }
u32 CIFile::GetAttributes() { return entry_->Attributes(); }
sDateTime CIFile::GetCreated() { return entry_->created_; }
sDateTime CIFile::GetModified() { return entry_->modified_; }
sDateTime CIFile::GetAccessed() { return entry_->accessed_; }
bool CIFile::IsDeleted() { return entry_->IsDeleted(); }
u8 CIFile::GetValidity() { return entry_->Validity(); }
CKString CIFile::GetSharingPath() { return entry_->FindSharingEntry(); }
Folder *CIFile::GetParent() { return FolderOn(entry_->parent_); }
u64 CIFile::GetParentId() { return entry_->GetParentId(); }
Drive *CIFile::GetDrive() { return DriveOf(entry_); }
bool CIFile::GetExtents(tVECTOR<u64> &starts, tVECTOR<u64> &lengths) { return entry_->GetExtents(0, starts, lengths); }
bool CIFile::ReadData(u64 offset, u32 count, tBYTES &buffer) { return ReadStreamData(0, offset, count, buffer); }
u32 CIFile::GetStreamCount() { return entry_->GetStreamCount(); }
CKString CIFile::GetStreamName(u32 index) { return entry_->GetStreamName(index); }
u64 CIFile::GetStreamSize(u32 index) { return entry_->GetStreamSize(index); }
u64 CIFile::GetStreamAllocatedSize(u32 index) { return entry_->GetAllocatedSize(index); }
bool CIFile::GetStreamExtents(u32 index, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) {
  return entry_->GetExtents(index, starts, lengths);
}

// Returns true only if each block was read. After false the buffer may still hold good data,
// because ignored errors let the loop run on to the end.
bool CIFile::ReadStreamData(u32 stream, u64 offset, u32 count, tBYTES &buffer) {
  const u64 size = entry_->GetStreamSize(stream);
  if (offset >= size) {
    count = 0;
  } else {
    const u64 rest = size - offset;
    // The subtraction above cannot wrap, as offset is below size here. Size 1000, offset 900 and
    // count 300 give a rest of 100, so count becomes 100. A rest beyond 32 bits gives 0xFFFFFFFF,
    // which no u32 count exceeds, so count stays as asked.
    const u64 fit = rest > 0xFFFFFFFFull ? 0xFFFFFFFFull : rest;
    if (count > fit) count = u32(fit);
  }
  // Sized after clipping, so the buffer's count tells the caller how much lay inside the stream.
  // It is also resized before the open, so a failed open does not leave the old count.
  if (!buffer.SetCount(count)) return false;
  if (!HandleFor(stream)) return false;
  bool ok = true;
  // Local to the call: the next read asks again.
  bool ignoreAll = false;
  const u32 block = buffer.BlockSize();
  // done moves only at the bottom of the loop, which is what lets a retry repeat the same chunk. A
  // count of 0 skips the loop.
  for (u32 done = 0; done < count;) {
    // Chunks start at multiples of the block size, so the pointer from At(done) is not used across
    // a block boundary. Count 10 with block 4 gives chunks of 4, 4 and 2.
    const u32 chunk = count - done < block ? count - done : block;
    const u16 rc = handle_->Read(offset + done, chunk, &buffer.At(done));
    if (rc != kErrSuccess) {
      if (ignoreAll) {
        ok = false;
      } else {
        CKString text = KernelMessage(kMsgErrorReadingFile);
        text.FillS(ErrorText(rc));
        text.FillS(entry_->GetPath());
        const u32 answer = CKNotifier::Get().AskOnError(
            2, text, kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll);
        if (answer == kAnswerAbort) return false;
        // done is unchanged, so the same chunk is read again, as often as the user asks.
        if (answer == kAnswerRetry) continue;
        if (answer == kAnswerIgnoreAll) ignoreAll = true;
        // Both kinds of ignore end here: the result is spoiled for good, but done still advances
        // past the bad chunk.
        ok = false;
      }
    }
    done += chunk;
  }
  return ok;
}

// Makes handle_ belong to the given stream, reusing it when it already does. The old handle is
// deleted before the new open, so alternating between two streams reopens on each switch. After a
// failed open handle_ is null and the next call tries again.
bool CIFile::HandleFor(u32 stream) {
  if (handle_ && handleStream_ != i64(stream)) {
    delete handle_;
    handle_ = nullptr;
  }
  if (!handle_) {
    handle_ = entry_->Open(stream);
    if (!handle_) return false;
    handleStream_ = stream;
  }
  return true;
}

// Takes the smaller of the recorded size and what the handle holds: 1000 recorded and 600 held
// give 600. Zero can mean an empty stream or one that did not open. The call may replace the
// cached handle.
u64 CIFile::GetStreamReadableSize(u32 index) {
  const u64 size = entry_->GetStreamSize(index);
  if (size == 0) return 0;
  if (!HandleFor(index)) return 0;
  return std::min(size, handle_->HeldBytes());
}
