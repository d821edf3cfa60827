// Backing up every partitioning sector of a disk to a file and restoring them: the file
// format is PartitionBackup.h; this is the part that reads and writes the disk.
#include <algorithm>
#include <string>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/editing/TableFormatEditor.h"

namespace {

// Any record that is not free space counts, extended and unknown ones included.
bool HoldsFileSystem(const CKPartition *r) { return r->FileSystem() != fsUnallocated; }

}  // namespace

// Builds the list in stages: sector 0, the sectors of each record in the table, what the format
// editor adds, then the database of a dynamic MBR disk. Duplicates are not removed here, so one
// sector can yield two records in the file. On false the list may be half built and only why is
// meaningful.
bool CKTableEditor::ListBackupSectors(std::vector<u64> &sectors, std::string &why) {
  sectors.clear();
  const u8 type = device_.Type();
  if (!device_.HasMedia() || device_.BytesPerSector() != kSectorBytes ||
      (type != dtHardDisk && type != dtRemovableDisk)) {
    why = "the device has no medium, another sector size than 512 bytes, or is no hard or removable disk";
    return false;
  }
  sectors.push_back(0);
  // Only an MBR dynamic disk has its header here; on a GUID disk the format editor lists the
  // metadata partition instead.
  if (device_.IsDynamic() && device_.GptHeaderSector() == kNotSet) sectors.push_back(6);
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    // Found partitions come from a scan and stand in no table, so they are left out.
    if (r->IsFound() || !HoldsFileSystem(r)) continue;
    if (r->TableSector() != 0) sectors.push_back(r->TableSector());
    if (r->StartSector() != 0) sectors.push_back(r->StartSector());
    // A FAT32 volume keeps a copy of its boot sector six sectors in: for a start of 2048 that is
    // sector 2054.
    if (r->FileSystem() == fsFAT32) sectors.push_back(r->StartSector() + 6);
    // NTFS keeps the copy in the partition's last sector: start 2048 with 204800 sectors gives
    // 206847. The count test stops an empty record from naming the sector before its start.
    if (r->FileSystem() == fsNTFS && r->SectorCount() > 0) sectors.push_back(r->StartSector() + r->SectorCount() - 1);
  }
  if (!Format().ListTableSectors(sectors, why)) return false;
  if (device_.IsDynamic() && device_.GptHeaderSector() == kNotSet) {
    tSector header{};
    if (ReadTable(6, header) != kEditDone) {
      why = "the dynamic-disk header (sector 6) cannot be read";
      return false;
    }
    u64 start = 0, count = 0;
    // Both numbers are big-endian, so each byte read shifts the earlier ones up.
    for (int i = 0; i < 8; ++i) {
      start = (start << 8) | header[299 + i];
      count = (count << 8) | header[307 + i];
    }
    const u64 total = device_.TotalSectors();
    // The database is about a megabyte; anything far larger is a damaged header.
    if (start >= total || count > total - start || count > (kBackupMaxFileBytes / kBackupRecordBytes) - 64) {
      why = "the dynamic-disk header names a database outside the disk";
      return false;
    }
    for (u64 k = 0; k < count; ++k) sectors.push_back(start + k);
  }
  // One check for all stages, since record values come from the disk and may be damaged.
  for (u64 s : sectors) {
    if (s >= device_.TotalSectors()) {
      why = "a partition record lies beyond the end of the disk";
      return false;
    }
  }
  return true;
}

// Reads every sector into memory before the file is touched, so an unreadable sector leaves an
// earlier backup as it was. The caller's extra sectors are skipped when already listed or beyond
// the disk.
bool CKTableEditor::BackupPartitionInfo(const std::string &path, std::string &why, const std::vector<u64> &also,
                                        std::vector<u64> *held) {
  std::vector<u64> sectors;
  if (!ListBackupSectors(sectors, why)) return false;
  for (u64 s : also)
    if (s < device_.TotalSectors() && std::find(sectors.begin(), sectors.end(), s) == sectors.end())
      sectors.push_back(s);
  // Filled before the reads, so held can be set even when the backup then fails.
  if (held) *held = sectors;
  sBackupFile file;
  file.header = BackupHeaderFor(BackupTarget(), sDateTime::Now());
  for (u64 s : sectors) {
    sBackupRecord r;
    r.sector = s;
    if (device_.ReadSectors(s, 1, r.bytes.data()) != 0) {
      why = "sector " + std::to_string(s) + " cannot be read";
      return false;
    }
    file.records.push_back(r);
  }
  const u16 error = WriteFileReplacing(path, EncodeBackup(file));
  if (error != 0) {
    why = "the backup file cannot be written: " + ErrorText(error).ToUtf8();
    return false;
  }
  return true;
}

// Reads and checks a file without writing to the disk. Another identity is not an error: it is
// only reported through identityMatches, and the caller decides.
bool CKTableEditor::LoadBackup(const std::string &path, sBackupFile &file, bool &identityMatches, std::string &why) {
  identityMatches = false;
  const u8 type = device_.Type();
  if (!device_.HasMedia() || (type != dtHardDisk && type != dtRemovableDisk)) {
    why = "the device has no medium or is no hard or removable disk";
    return false;
  }
  std::vector<u8> bytes;
  const u16 error = ReadWholeFile(path, kBackupMaxFileBytes, bytes);
  if (error != 0) {
    why = "the backup file cannot be read: " + ErrorText(error).ToUtf8();
    return false;
  }
  eBackupProblem problem = ParseBackup(ByteView(bytes.data(), bytes.size()), file);
  if (problem == eBackupProblem::kNone) problem = CheckBackupRecords(file);
  if (problem == eBackupProblem::kNone) problem = CheckBackupFits(file, BackupTarget());
  if (problem != eBackupProblem::kNone) {
    why = BackupProblemText(problem);
    return false;
  }
  identityMatches = BackupIdentityMatches(file, BackupTarget());
  return true;
}

// Writes the records in file order. Only the fit is tested again here; record checks and the
// identity question belong to the callers, through LoadBackup and RestorePartitionInfo.
bool CKTableEditor::RestoreBackup(const sBackupFile &file, std::string &why) {
  if (CheckBackupFits(file, BackupTarget()) != eBackupProblem::kNone) {
    why = "the backup does not fit this disk";
    return false;
  }
  bool ok = true;
  for (const sBackupRecord &r : file.records) {
    if (dryRun_) {
      sPlannedWrite w;
      w.sector = r.sector;
      w.bytes = r.bytes;
      w.kind = r.sector == 0 ? eSectorKind::masterBootRecord : eSectorKind::savedSector;
      // An unreadable sector is shown as zeros in the plan instead of ending the dry run.
      if (ReadTable(r.sector, w.before) != kEditDone) w.before.fill(0);
      writes_.push_back(w);
      continue;
    }
    // The first failure ends the loop and nothing is rolled back: if the third record fails, the
    // first two stay restored.
    if (!BeginWrites() || device_.WriteSectors(r.sector, 1, r.bytes.data()) != 0) {
      why = "sector " + std::to_string(r.sector) + " cannot be written";
      ok = false;
      break;
    }
    tSector back{};
    if (device_.ReadSectors(r.sector, 1, back.data()) != 0 || back != r.bytes) {
      why = "sector " + std::to_string(r.sector) + " does not read back as written";
      ok = false;
      break;
    }
  }
  if (dryRun_) return ok;
  // Finish also runs after a failed write, because earlier records may already have changed the
  // disk. The loop's failure then takes precedence over its status, and why keeps the sector's
  // message.
  const u8 status = Finish(kEditDone, 0, kNoLetter);
  restoreStatus_ = ok ? status : u8(kEditWriteFailed);
  if (ok && status != kEditDone) {
    why = EditStatusMeaning(status);
    ok = false;
  }
  return ok;
}

bool CKTableEditor::RestorePartitionInfo(const std::string &path, std::string &why) {
  sBackupFile file;
  bool sameDisk = false;
  if (!LoadBackup(path, file, sameDisk, why)) return false;
  if (!sameDisk) {
    CKString question = CKString::FromAscii("The backup file was made on another disk (\"");
    question.Append(CKString::FromAnsi(file.header.identity));
    question.Append(u"\"); this disk is \"");
    question.Append(device_.IdentityText(0));
    question.Append(u"\".\n\nDo you want to restore it onto this disk?");
    // Any answer but yes counts as a refusal, before a sector is written.
    if (CKNotifier::Get().Ask(mkConfigWarning, question, kAnswerYes | kAnswerNo) != kAnswerYes) {
      why = "the backup was made on another disk";
      return false;
    }
  }
  return RestoreBackup(file, why);
}
