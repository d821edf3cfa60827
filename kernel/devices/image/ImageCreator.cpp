/*
 * Copies a run of a device's sectors into one file or a row of numbered chunk files and, for
 * chunks, writes a description with their names and a check value. The three Create functions
 * describe the object imaged, CheckedRun settles the run, and a one-time CImageCreation object
 * does the work. Its Run reads into one buffer, PlanBlock gathers neighbouring blocks of that
 * buffer into a pending span, and Flush must write the span before the buffer is filled again. A
 * failure becomes a question to the user, whose answer either changes the state so that the step
 * is tried again or sets stopped_, which ends the loops.
 */
#include "kernel/devices/image/ImageCreator.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/core/CKFile.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/core/CKTextDoc.h"
#include "kernel/core/KMessageTable.h"
#include "kernel/core/KNames.h"
#include "kernel/core/KernelFiles.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/image/ImageFormat.h"
#include "kernel/devices/platform/Platform.h"

namespace {

// Source reads move this much at a time; per-block reads happen only where such a run
// fails, so the questions and bad runs are those of single blocks.
constexpr u64 kRunBytes = 2u << 20;
// 512 bytes below 2 GiB, so a chunk filled to this limit still ends on a 512-byte boundary.
constexpr u64 kFatChunkLimit = 0x7FFFFE00;
// The f_type value that Linux statfs reports for FAT file systems.
constexpr long kFatMagic = 0x4d44;
constexpr char16_t kParams[] = u"PARAMS";
constexpr char16_t kFiles[] = u"FILES";

// Looks at the folder and not at the path itself, because the chunk does not exist yet when the
// question is asked and statfs needs something that exists. A bare name is judged by the current
// folder.
bool OnFatVolume(const CKString &path) {
  std::string os;
  if (ResolvePath(PathFolder(path).IsEmpty() ? CKString(u".") : PathFolder(path), os) != PathKind::OperatingSystem)
    return false;
  struct statfs fs {};
  return ::statfs(os.c_str(), &fs) == 0 && long(fs.f_type) == kFatMagic;
}

// Whether a host path names something other than a regular file (a device node, a
// folder): such a thing is never replaced or deleted by an image.
bool ExistsButNotRegular(const CKString &path) {
  std::string os;
  if (ResolvePath(path, os) != PathKind::OperatingSystem) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as not regular even when it leads to a
  // regular file.
  return ::lstat(os.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

CKString FileKey(u32 n) {
  CKString key(u"FILE%d");
  key.FillD(n);
  return key;
}

CKString Decimal(u64 value) { return CKString::FromAnsi(std::to_string(value)); }

// One object makes one image: the counters, flags and check value get their starting values here
// and Run does not reset them.
class CImageCreation {
public:
  CImageCreation(CKDevice &device, const sImageSource &source, const sImageParams &params)
      : device_(device), source_(source), params_(params), notifier_(CKNotifier::Get()) {}
  u8 Run();

private:
  void Describe();
  void LockVolumes();
  void UnlockVolumes();
  bool ReadFailedBlock(u64 done, u32 sectors, u8 *data);
  bool PlanBlock(const u8 *data, u64 bytes);
  bool Flush();
  bool OpenChunk(u64 firstBytes);
  void CloseChunk();
  bool HandleError(u16 error, const CKString &path);
  bool AskNewFolder(const CKString &prefix);
  void ReportBadRun();
  void WriteDescription();
  void Stop() {
    result_ |= kImageStopped;
    stopped_ = true;
  }

  // References, not copies: the device, source and parameters must outlive Run.
  CKDevice &device_;
  const sImageSource &source_;
  const sImageParams &params_;
  CKNotifier &notifier_;
  bool single_ = false;
  u32 bps_ = 512;
  u32 spb_ = 1;
  u8 result_ = 0;
  bool stopped_ = false;
  CKString target_;
  // Two versions of the description, alike except for the chunk names: full_ lists paths as they
  // were opened, names_ lists bare file names. WriteDescription saves one of them.
  CKTextDoc full_, names_;
  // The open chunk and what is planned for it: written bytes plus the pending span.
  CKFile chunk_;
  bool chunkOpen_ = false;
  CKString chunkPath_;
  // Number of the chunk to be created next, from 1. It moves on only after a chunk was created, so
  // a failed attempt leaves no gap in the numbering.
  u32 next_ = 1;
  u64 written_ = 0;
  u64 planned_ = 0;
  u64 limit_ = 0;  // 0: none
  bool replaceAll_ = false;
  // Start of the span not yet written. It points into Run's buffer and owns nothing.
  const u8 *pending_ = nullptr;
  u64 pendingBytes_ = 0;
  u32 check_ = 0;
  bool ignoreAll_ = false;
  // A run of unreadable sectors being collected under "ignore all", counted from the start of the
  // imaged object; length 0 means no run.
  u64 badFirst_ = 0, badLength_ = 0;
  std::vector<u32> locked_;
};

void CImageCreation::Describe() {
  CKString type = source_.imageType.IsEmpty() ? CKString(u"SECTORS") : source_.imageType;
  const char16_t *p = CKTextDoc::kDefaultPattern;
  full_.SetValue(kParams, u"NAME", source_.name, p);
  full_.SetValue(kParams, u"BIOS", device_.Model(), p);
  full_.SetValue(kParams, u"DESCRIPTION", params_.description, p);
  full_.SetValue(kParams, u"IMAGE_TYPE", type, p);
  full_.SetValue(kParams, u"FILE_SYSTEM", Decimal(source_.fileSystem), p);
  full_.SetValue(kParams, u"BYTES_PER_SECTOR", Decimal(bps_), p);
  // This is the block size used for copying, which Run may have made smaller than the device's own
  // track.
  full_.SetValue(kParams, u"SECTORS_PER_TRACK", Decimal(spb_), p);
  full_.SetValue(kParams, u"FIRST_SECTOR", Decimal(source_.firstSector), p);
  full_.SetValue(kParams, u"NUMBER_OF_SECTORS", Decimal(params_.sectorCount), p);
  // names_ starts as a copy of the text so far; from here on a value meant for both versions has
  // to be set in both.
  names_.LoadText(full_.Text());
}

// Volumes are locked through the system's table of mounted volumes: a record whose
// volume is mounted is locked by its index there; one that is not mounted has nothing
// to lock.
void CImageCreation::LockVolumes() {
  CKPlatform &platform = CKPlatform::Get();
  const u64 runStart = source_.firstSector + params_.firstSector, runEnd = runStart + params_.sectorCount;
  bool ignoreAll = false;
  for (u32 r = 0; r < device_.RecordCount(); ++r) {
    CKPartition *record = device_.Record(r);
    if (!record->Drive()) continue;
    // A source with a start sector is a partition or drive, so the record beginning exactly there
    // is wanted. A start of 0 means the whole device, where the records touched by the run are
    // taken.
    bool candidate = source_.firstSector != 0
                         ? record->StartSector() == source_.firstSector
                         : record->StartSector() < runEnd && record->EndSector() > runStart;
    if (!candidate) continue;
    sVolumeMatch volume = platform.FindVolume(device_.Number(), record->StartSector(), device_.BytesPerSector());
    if (!volume.found) continue;
    for (;;) {
      if (platform.LockVolume(volume.volumeIndex)) {
        locked_.push_back(volume.volumeIndex);
        break;
      }
      CKString text = KernelMessage(kMsgErrorLockingDrive);
      text.FillS(CKString::FromUtf8(volume.path));
      // After "ignore all" a further failure is still shown, as a plain message without a
      // question.
      if (ignoreAll) {
        notifier_.Message(mkImageNotice, text);
        result_ = kImageLockPassed;
        break;
      }
      u32 answer = notifier_.AskOnError(mkRecoveryNotice, text,
                                        kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll);
      if (answer == kAnswerAbort) {
        // Locks already gained are given back here, because Run returns at once on a refusal and
        // does not reach its own unlocking.
        UnlockVolumes();
        result_ = kImageRefused;
        return;
      }
      if (answer == kAnswerRetry) continue;
      if (answer == kAnswerIgnoreAll) ignoreAll = true;
      result_ = kImageLockPassed;
      break;
    }
  }
}

void CImageCreation::UnlockVolumes() {
  for (u32 index : locked_) CKPlatform::Get().UnlockVolume(index);
  locked_.clear();
}

// Passes a collected run on as one notice and empties it, so a long unreadable stretch gives one
// message instead of one for each block. Does nothing when no run is open.
void CImageCreation::ReportBadRun() {
  if (badLength_ == 0) return;
  u64 length = badLength_;
  notifier_.BadSectors(false, badFirst_, length, source_.name);
  badLength_ = 0;
}

// A block of a run that could not be read in one piece, read again on its own (the
// device then tries sector by sector); false when the user stops.
bool CImageCreation::ReadFailedBlock(u64 done, u32 sectors, u8 *data) {
  // Messages count from the start of the imaged object, while the device read below adds the
  // object's own start. With the object at 2048, params_.firstSector 100 and done 63, the message
  // says 163 and the read goes to 2211.
  const u64 relative = params_.firstSector + done;
  for (;;) {
    u16 error = device_.ReadSectors(source_.firstSector + relative, sectors, data);
    // A good block ends the bad run before it, so two stretches with readable sectors between them
    // are reported apart.
    if (error == 0) {
      ReportBadRun();
      return true;
    }
    // Passing over returns true, so the block still takes its place in the image and the sectors
    // after it keep their offsets.
    if (ignoreAll_) {
      if (badLength_ == 0) badFirst_ = relative;
      badLength_ += sectors;
      return true;
    }
    CKString text = KernelMessage(kMsgErrorReadingSector);
    text.FillS(ErrorText(error));
    text.FillD(relative);
    text.FillS(source_.name);
    u32 answer =
        notifier_.AskOnError(mkReadError, text, kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll);
    if (answer == kAnswerAbort) {
      result_ |= kImageStopped | kImageUnreadable;
      stopped_ = true;
      return false;
    }
    if (answer == kAnswerRetry) continue;
    result_ |= kImageUnreadable;
    if (answer == kAnswerIgnoreAll) {
      ignoreAll_ = true;
      // The block that was asked about becomes the start of the collected run; later failures then
      // extend it without a question.
      badFirst_ = relative;
      badLength_ = sectors;
    }
    return true;
  }
}

// A block joins the pending span of the open chunk; a block that would carry the chunk
// past its maximum starts the next chunk.
bool CImageCreation::PlanBlock(const u8 *data, u64 bytes) {
  // The check applies only to a chunk already open, so a new chunk takes its first block even if
  // that block exceeds the limit. With a limit of 1,000,000 and blocks of 32,256 bytes, 31 blocks
  // (999,936) fit and the 32nd starts the next chunk.
  if (chunkOpen_ && limit_ != 0 && planned_ + bytes > limit_) {
    if (!Flush()) return false;
    CloseChunk();
  }
  if (!chunkOpen_ && !OpenChunk(bytes)) return false;
  // Blocks arrive in buffer order, so the start and a growing length describe the whole span and
  // no bytes are copied.
  if (pendingBytes_ == 0) pending_ = data;
  pendingBytes_ += bytes;
  planned_ += bytes;
  // Counted when the block is planned, not when it is written, so a write repeated into another
  // chunk does not count it twice.
  check_ = UpdateImageCheck(check_, data, size_t(bytes));
  return true;
}

// Writes the pending span, moving to a new chunk as often as the user finds another place for it.
// On false the span stays pending and stopped_ is set.
bool CImageCreation::Flush() {
  while (pendingBytes_ != 0) {
    if (!chunkOpen_ && !OpenChunk(pendingBytes_)) return false;
    // The cast loses nothing: a span lies within one filling of Run's buffer, about 2 MiB or a
    // single block.
    u16 error = chunk_.Write(pending_, u32(pendingBytes_));
    if (error == 0) {
      written_ += pendingBytes_;
      pendingBytes_ = 0;
      return true;
    }
    // What the failed write left in the chunk is cut off, so that every chunk holds
    // whole blocks; the span then goes to the next chunk.
    CKString path = chunkPath_;
    // written_ counts successful writes only, so this is the length before the failed one. The
    // path was copied first because the error question needs it after the chunk is closed.
    chunk_.SetLength(written_);
    CloseChunk();
    if (!HandleError(error, path)) return false;
  }
  return true;
}

void CImageCreation::CloseChunk() {
  if (chunkOpen_) chunk_.Close();
  chunkOpen_ = false;
  written_ = planned_ = 0;
}

// Creates the next chunk file, asking until a name works or the user stops. target_ is read afresh
// on each pass because HandleError may have changed the folder.
bool CImageCreation::OpenChunk(u64 firstBytes) {
  for (;;) {
    // Keeps the last Flush in Run from asking again after the user has already stopped.
    if (stopped_) return false;
    CKString path = target_;
    if (!single_) path.Append(ChunkSuffix(next_));
    if (ExistsButNotRegular(path)) {
      if (!HandleError(kErrAccessDenied, path)) return false;
      continue;
    }
    // If the deletion fails the file still exists, and the test below turns that into a question
    // instead of writing over it.
    if (KFileExists(path) && replaceAll_) CKFile::Delete(path);
    if (KFileExists(path)) {
      if (!HandleError(kErrFileExists, path)) return false;
      continue;
    }
    // Decided anew for each chunk, since a new folder may lie on another kind of volume. A size
    // given by the caller is left as it is.
    if (!single_ && params_.chunkBytes == 0) limit_ = OnFatVolume(path) ? kFatChunkLimit : 0;
    notifier_.OpeningFile(path);
    sDateTime now = sDateTime::Now();
    u16 error = chunk_.Create(path, 0, now, now, now);
    // Gives the file its first length before any data goes in, so a volume that refuses it is
    // noticed here; the seek then puts writing back at the start.
    if (error == 0) error = chunk_.SetLength(firstBytes);
    if (error == 0) error = chunk_.Seek(0);
    if (error != 0) {
      chunk_.Close();
      // The partly made file is removed, otherwise a retry under the same name would find it and
      // ask about replacing it.
      CKFile::Delete(path);
      if (!HandleError(error, path)) return false;
      continue;
    }
    chunkOpen_ = true;
    chunkPath_ = path;
    written_ = planned_ = 0;
    if (!single_) {
      const char16_t *p = CKTextDoc::kDefaultPattern;
      full_.SetValue(kFiles, u"NUMBER_OF_FILES", Decimal(next_), p);
      full_.SetValue(kFiles, FileKey(next_), path, p);
      names_.SetValue(kFiles, u"NUMBER_OF_FILES", Decimal(next_), p);
      names_.SetValue(kFiles, FileKey(next_), PathBaseName(path), p);
    }
    CKString detail = KernelMessage(kMsgImageSaving);
    detail.FillS(path);
    notifier_.SetDetail(detail);
    ++next_;
    return true;
  }
}

// The questions after a chunk could not be created or written; true to try again.
bool CImageCreation::HandleError(u16 error, const CKString &path) {
  if (error == kErrFileExists) {
    CKString text = KernelMessage(kMsgAlreadyExistsReplace);
    text.FillS(path);
    // In this question the answers have their own meaning: yes replaces this file, retry replaces
    // this and later ones, ignore-all stops, and choice 5 leads to a new folder. A single file
    // gets only the first and the stop.
    u32 offered = single_ ? (kAnswerYes | kAnswerIgnoreAll) : (kAnswerYes | kAnswerRetry | kAnswerIgnoreAll | kAnswerChoice5);
    u32 answer = notifier_.Ask(2, text, offered);
    if (answer == kAnswerIgnoreAll) {
      Stop();
      return false;
    }
    if (answer == kAnswerRetry && !single_) {
      replaceAll_ = true;
      CKFile::Delete(path);
      return true;
    }
    if (answer == kAnswerYes) {
      CKFile::Delete(path);
      return true;
    }
    return AskNewFolder(CKString());
  }
  CKString text = KernelMessage(kMsgErrorWritingFile);
  text.FillS(ErrorText(error));
  text.FillS(path);
  if (single_) {
    notifier_.AskOnError(3, text, kAnswerAbort);
    Stop();
    return false;
  }
  // A full disk goes straight to the folder question; an empty answer there is the way to stop.
  if (error == kErrDiskFull) {
    CKString prefix = KernelMessage(kMsgDiskFull);
    prefix.Append(u" ");
    return AskNewFolder(prefix);
  }
  if (notifier_.AskOnError(3, text, kAnswerAbort | kAnswerChoice6) == kAnswerAbort) {
    Stop();
    return false;
  }
  return AskNewFolder(CKString());
}

// Changes only the folder of target_; the base name stays, and chunks already written remain where
// they are. An empty answer stops the creation.
bool CImageCreation::AskNewFolder(const CKString &prefix) {
  CKString prompt = prefix;
  CKString question = KernelMessage(kMsgEnterNewPath);
  CKString chunkName = PathBaseName(target_);
  if (!single_) chunkName.Append(ChunkSuffix(next_));
  question.FillS(chunkName);
  prompt.Append(question);
  CKString folder = notifier_.AskText(prompt, PathFolder(target_));
  if (folder.IsEmpty()) {
    Stop();
    return false;
  }
  // Tests just the last character: "/img" becomes "/img/" before the base name is added, while
  // "/img/" is left alone.
  if (!HasFolderSeparator(CKString(folder.View().substr(folder.Length() - 1u)))) folder.Append(u"/");
  folder.Append(PathBaseName(target_));
  target_ = folder;
  return true;
}

void CImageCreation::WriteDescription() {
  // Bare names are enough while the chunks go beside the description; with another folder in
  // target_ the version with paths is saved. Entering the same folder again gives the same target_
  // and does not count as a move.
  const bool moved = !(target_ == params_.fileName);
  // An earlier "replace all" covers the description too, so no second question is asked.
  if (KFileExists(params_.fileName) && !replaceAll_) {
    CKString text = KernelMessage(kMsgAlreadyExistsReplace);
    text.FillS(params_.fileName);
    if (notifier_.Ask(2, text, kAnswerYes | kAnswerIgnoreAll) == kAnswerIgnoreAll) {
      result_ |= kImageStopped;
      return;
    }
  }
  // The saved file replaces the old one only once it is complete: the old description
  // is not deleted beforehand.
  CKTextDoc &doc = moved ? full_ : names_;
  // The check section holds a bare value without a key, so it is added as text and loaded back
  // instead of being set like the other values. The line break test keeps its heading on a line of
  // its own.
  CKString text = doc.Text();
  if (!text.IsEmpty() && text[u16(text.Length() - 1)] != u'\n') text.Append(u"\r\n");
  text.Append(u"[CHECK]\r\n");
  text.Append(ImageCheckText(check_));
  text.Append(u"\r\n");
  doc.LoadText(text);
  u16 error = ExistsButNotRegular(params_.fileName) ? u16(kErrAccessDenied) : doc.Save(params_.fileName, CKTextDoc::kUtf8IfNeeded);
  if (error != 0) {
    CKString message = KernelMessage(kMsgErrorWritingFile);
    message.FillS(ErrorText(error));
    message.FillS(params_.fileName);
    notifier_.AskOnError(3, message, kAnswerAbort);
    result_ |= kImageStopped;
  }
}

// Order matters: the block size is settled before Describe records it, and volumes are locked
// before the first read. The early returns come before Begin, so they need no End.
u8 CImageCreation::Run() {
  const u32 options = params_.options;
  if (options & kImageReserved) return kImageRefused;
  single_ = (options & kImageSingleFile) != 0;
  bps_ = device_.BytesPerSector();
  // The divisions below need a sector size other than 0.
  if (bps_ == 0) return kImageRunOutside;
  spb_ = device_.SectorsPerTrack() ? device_.SectorsPerTrack() : 1;
  // Shortens the block to as many whole sectors as fit in kImageBlockBytes, but never below one
  // sector.
  if (u64(spb_) * bps_ > kImageBlockBytes) spb_ = kImageBlockBytes / bps_ ? kImageBlockBytes / bps_ : 1;
  target_ = params_.fileName;
  Describe();
  if (options & kImageLock) {
    LockVolumes();
    if (result_ == kImageRefused) return result_;
  }
  const u64 blockBytes = u64(spb_) * bps_;
  // Whole blocks only: with 63 sectors of 512 bytes a block has 32,256 bytes and a run has 65
  // blocks, 2,096,640 bytes.
  const u64 runBlocks = std::max<u64>(1, kRunBytes / blockBytes);
  std::vector<u8> buffer(size_t(runBlocks * blockBytes));
  CKString title = KernelMessage(kMsgImageCreateStarted);
  title.FillS(source_.name);
  notifier_.Begin(opImageCreate, title, CKString());
  if (single_) limit_ = 0;
  else limit_ = params_.chunkBytes;
  const u64 count = params_.sectorCount, absolute = source_.firstSector + params_.firstSector;
  u64 done = 0;
  while (done < count && !stopped_) {
    const u64 runSectors = std::min<u64>(runBlocks * spb_, count - done);
    // An error here condemns the whole run, and each of its blocks is then read again on its own
    // below.
    const u16 runError = device_.ReadSpan(absolute + done, u32(runSectors), buffer.data());
    for (u64 at = 0; at < runSectors && !stopped_;) {
      const u32 b = u32(std::min<u64>(spb_, runSectors - at));
      u8 *data = buffer.data() + at * bps_;
      if (runError != 0) {
        if (!ReadFailedBlock(done, b, data)) break;
      } else {
        // The run was read in one piece, so a bad run left over from the previous one ends here.
        ReportBadRun();
      }
      if (!PlanBlock(data, u64(b) * bps_)) break;
      at += b;
      done += b;
    }
    // Blocks taken before a stop are still written: the check value counts them.
    if (!Flush()) break;
    CKString text = KernelMessage(kMsgImageSaveProgress);
    text.FillS(SizeText(i64(done * bps_)));
    text.FillS(SizeText(i64(count * bps_)));
    if (!stopped_ && notifier_.Progress(count, done, count, done, text)) Stop();
  }
  ReportBadRun();
  // Nothing is pending after a normal pass. After a failed write the span is still there, but
  // stopped_ makes OpenChunk give up without a question.
  Flush();
  CloseChunk();
  // A single file has no description, and a stopped creation gets one only with kImageKeep.
  if (!single_ && !(stopped_ && !(options & kImageKeep))) WriteDescription();
  UnlockVolumes();
  notifier_.End(CKNotifier::CompletionText(kMsgImageCreateEnded, (result_ & kImageStopped) != 0));
  return result_;
}

}  // namespace

// The count must already be settled: here 0 means no sectors, not "to the end" as in the Create
// functions.
u8 RunImageCreation(CKDevice &device, const sImageSource &source, const sImageParams &params) {
  return CImageCreation(device, source, params).Run();
}

namespace {

// The object's part of every creation: the run must lie inside `limit` sectors, a count
// of 0 runs to the end of `size`, and the run that covers all of `size` gets the
// object's own image type.
u8 CheckedRun(CKDevice &device, sImageSource source, const sImageParams &params, u64 limit, u64 size,
              const char16_t *wholeType) {
  // Written as a subtraction so that a huge count cannot wrap around: with limit 1000 and first
  // sector 900, a count of 101 exceeds the 100 left and is refused.
  if (params.firstSector > limit || params.sectorCount > limit - params.firstSector) return kImageRunOutside;
  sImageParams run = params;
  if (run.sectorCount == 0) run.sectorCount = size > params.firstSector ? size - params.firstSector : 0;
  source.imageType = params.firstSector == 0 && run.sectorCount == size ? CKString(wholeType) : CKString(u"SECTORS");
  return RunImageCreation(device, source, run);
}

}  // namespace

u8 CreateDeviceImage(CKDevice &device, const sImageParams &params) {
  sImageSource source;
  source.name = device.Name();
  return CheckedRun(device, source, params, device.TotalSectors(), device.TotalSectors(), u"DEVICE");
}

u8 CreatePartitionImage(CKPartition &record, const sImageParams &params) {
  sImageSource source;
  source.name = record.Description();
  source.fileSystem = record.TypeByte();
  source.firstSector = record.StartSector();
  return CheckedRun(record.Device(), source, params, record.SectorCount(), record.SectorCount(), u"PARTITION");
}

// Two sizes are in play: the run is checked against the drive's, while count 0 and the type
// "DRIVE" go by the record's. With 1000 and 1008 sectors, count 0 takes 1008 as "DRIVE" and count
// 1000 becomes "SECTORS".
u8 CreateDriveImage(CKPartition *record, const CKString &driveName, u64 driveSectors, const sImageParams &params) {
  if (!record) return kImageNoRecord;
  sImageSource source;
  source.name = driveName;
  source.fileSystem = record->TypeByte();
  source.firstSector = record->StartSector();
  return CheckedRun(record->Device(), source, params, driveSectors, record->SectorCount(), u"DRIVE");
}
