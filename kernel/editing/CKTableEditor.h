// The partition-table operations of one disk: recover (insert) a partition, set the
// active one, change a type, delete, resize the extended partition, repair the master
// boot record, and back up and restore every partitioning sector (TableBackup.cpp). The
// table's own format (TableFormatEditor.h; the MBR in mbr/) decides what to write; this
// class is the one write path they all share.
//
// Every write goes through one path: never sector 0 except as the master boot record,
// under the whole-disk table-write lock, read back and compared. In a dry run nothing
// is written: the sectors an operation would write are collected (later reads of the
// same run see them), so that a caller can show them and ask before the real run.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/core/SectorKind.h"
#include "kernel/devices/TableSector.h"
#include "kernel/editing/PartitionBackup.h"

class CKDevice;
class CKPartition;
class CKTableFormatEditor;
class CKGptTableEditor;
struct sFoundPlace;

struct sPlannedWrite {
  u64 sector = 0;
  tSector bytes{};
  tSector before{};  // the sector as it stood (zero when it could not be read)
  eSectorKind kind = eSectorKind::masterBootRecord;
};

// Whether the disk's table may be edited: what the device reports, and also a hard disk
// whose sector 0 reads but holds no master boot record at all (wiped): the first edit
// then writes a fresh one, which the user sees before confirming.
bool TableEditable(CKDevice &device);

// The first table record (not the extended one, not a found one) that holds the range
// s to s + n; null when none. For a found drive (widenEmptyDisk) the single gap of an
// empty disk, which starts one track in, also holds a range starting before it.
const CKPartition *RecordHolding(const CKDevice &device, u64 s, u64 n, bool widenEmptyDisk);

// The record of the table (not a found one) that starts at that sector; null when none.
const CKPartition *TableRecordAt(const CKDevice &device, u64 start);

class CKTableEditor {
public:
  explicit CKTableEditor(CKDevice &device);
  ~CKTableEditor();
  CKTableEditor(const CKTableEditor &) = delete;
  CKTableEditor &operator=(const CKTableEditor &) = delete;

  void SetDryRun(bool on) { dryRun_ = on; }
  const std::vector<sPlannedWrite> &Writes() const { return writes_; }
  // The fresh disk signature a dry run drew, so that the real run writes what was shown.
  u32 DrawnSignature() const { return drawnSignature_; }
  void UseSignature(u32 signature) { presetSignature_ = signature; }
  // A dry run that goes on from earlier ones: their planned sectors read as written.
  void SeedPlan(const std::vector<sPlannedWrite> &earlier) { writes_ = earlier; }

  // Status codes of EditStatus.h.
  [[nodiscard]] u8 RecoverPartition(u64 start, u64 sectors, u8 fileSystem, u8 typeByte, bool skipAlignment, bool clearFirstSector,
                      u8 letter);
  // Enters a partition found by a scan (a found record of this device) into the table.
  [[nodiscard]] u8 RecoverFound(const CKPartition &found, u8 letter);
  [[nodiscard]] u8 SetActive(u64 start);
  [[nodiscard]] u8 SetPartitionType(u64 start, u8 fileSystem, u8 typeByte);
  [[nodiscard]] u8 DeletePartition(u64 start);
  [[nodiscard]] u8 DeleteExtended(bool force);
  [[nodiscard]] u8 ResizeExtended(u64 newStart, u64 newSectors, bool skipAlignment);
  [[nodiscard]] u8 FixMbr(bool replaceBootCode, bool clearTable, bool newSignature, u32 signature);
  [[nodiscard]] u8 UpdateSystem();
  // A GUID disk: rewrites a damaged or disagreeing copy of the table from the sound one
  // (fromCopy: the copy wins where both are sound but disagree). 8: nothing to repair.
  [[nodiscard]] u8 RepairGpt(bool fromCopy);
  [[nodiscard]] u8 ConvertToMbr(bool replaceBootCode, bool newSignature, u32 signature);
  // Also enters found partitions (GptConvert.h says how they must lie).
  [[nodiscard]] u8 ConvertToMbr(bool replaceBootCode, bool newSignature, u32 signature,
                                const std::vector<sFoundPlace> &found);
  [[nodiscard]] u8 ConvertToGpt(bool createReserved, bool replaceBootCode, bool newSignature, u32 signature);

  // A real run holds the table-write lock from before it reads the table for its plan
  // until it has read the result back (the editor's end): a table that someone else
  // wrote since the records were read is refused (15), never planned over.
  [[nodiscard]] u8 HoldTable();

  // The sectors a backup of this disk holds, in file order; false when the disk cannot
  // be backed up (no medium, other sector size or type, a GUID disk).
  bool ListBackupSectors(std::vector<u64> &sectors, std::string &why);
  // Writes the backup file (replacing any earlier one only on success).
  // also: further sectors to hold (those a write is about to change); held: every sector
  // the file holds, in file order.
  bool BackupPartitionInfo(const std::string &path, std::string &why, const std::vector<u64> &also = {},
                           std::vector<u64> *held = nullptr);
  // Loads and checks a backup file against this disk without writing anything.
  bool LoadBackup(const std::string &path, sBackupFile &file, bool &identityMatches, std::string &why);
  // Writes a loaded backup's sectors; the file must have passed LoadBackup. False also
  // when every sector was written but the system kept the old table (RestoreStatus 9).
  bool RestoreBackup(const sBackupFile &file, std::string &why);
  u8 RestoreStatus() const { return restoreStatus_; }
  // Load, check, ask (through the notifier) when the disk reports another identity,
  // then restore.
  bool RestorePartitionInfo(const std::string &path, std::string &why);

  sBackupTarget BackupTarget() const;

  // ---- the write path the table formats share ----
  CKDevice &Device() const { return device_; }
  bool DryRun() const { return dryRun_; }
  // While a found drive is entered: the single gap of an empty disk holds ranges that
  // start before it (RecordHolding).
  bool WidenEmptyDisk() const { return widenEmptyDisk_; }
  // 0, or 2, 3, 4 or a FixMbr status: the checks every table change makes first.
  u8 CommonPreconditions();
  // Also true for a GUID disk whose table was not read: its protective entry must never
  // be edited as if it were a partition.
  bool IsGuidDisk();
  // A sector this run wrote (or, in a dry run, would write) reads as written.
  u8 ReadTable(u64 sector, tSector &out);
  // Plans or writes one sector and reads it back; sector 0 only as the master boot record.
  u8 WriteTable(u64 sector, const tSector &bytes, eSectorKind kind);
  // The system re-reads the table, the device is refreshed, the letter is given.
  u8 Finish(u8 status, u64 letterStart, u8 letter);
  sDiskGeometry Geometry() const;

  // A fresh disk signature no other disk of the machine carries (the one a dry run drew
  // when the real run is told to use it).
  u32 NewSignature();

private:
  CKTableFormatEditor &Format();
  bool BeginWrites();

  CKDevice &device_;
  bool dryRun_ = false;
  bool widenEmptyDisk_ = false;
  u8 restoreStatus_ = 0;
  u32 drawnSignature_ = 0;
  u32 presetSignature_ = 0;  // while entering a found drive
  bool locked_ = false;
  std::vector<sPlannedWrite> writes_;
  std::unique_ptr<CKTableFormatEditor> mbr_;
  std::unique_ptr<CKGptTableEditor> gpt_;
};
