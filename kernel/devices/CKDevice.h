// A device: anything that holds numbered sectors (a hard disk, a removable disk, a CD
// drive, a disk file, a virtual array). It carries geometry and identity, reads and
// writes runs of sectors with the retry rules, and owns its partition records, which
// own the drives opened on them.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/core/CKString.h"
#include "kernel/core/Interfaces.h"  // partition filter bits pf*
#include "kernel/core/tVECTOR.h"
#include "kernel/devices/SectorSource.h"
#include "kernel/devices/platform/Platform.h"  // sPartitionSpan
#include "kernel/devices/sDeviceInformation.h"

class CKPartition;
class CKDrive;

class CKDevice {
public:
  static constexpr u32 kMaxRun = 255;  // sectors per ReadSectors / WriteSectors call

  // Copies the description and, unless the type is Dynamic, Image, Backup or Hard Raid
  // (whose builders create the records themselves), reads the partition tables. The
  // source performs the transfers; a null source fails every transfer with 0xFFFF.
  CKDevice(const sDeviceInformation &info, std::unique_ptr<CKSectorSource> source);
  CKDevice(const CKDevice &) = delete;
  CKDevice &operator=(const CKDevice &) = delete;

  // Deletes every partition record (each deletes its drive).
  virtual ~CKDevice();
  // Rebuilds the partition records from the tables; unchanged records (and the drives
  // open on them) are kept. A hint type byte that maps to a file system makes the
  // whole medium one record of it.
  virtual void Refresh(bool hint = false, u8 hintType = 0);
  virtual u8 GetArrayKind() const { return 0; }
  // count 1 to 255. Reads try the whole run, then (the buffer cleared) sector by
  // sector (readable sectors are delivered even when others fail). Win32 error number.
  [[nodiscard]] virtual u16 ReadSectors(u64 first, u32 count, void *buffer);
  [[nodiscard]] virtual u16 WriteSectors(u64 first, u32 count, const void *buffer);
  // One read of a long span (any count inside the device) without the retry rules, for
  // readers that fall back to ReadSectors when it fails (the buffer then holds nothing
  // to rely on).
  [[nodiscard]] u16 ReadSpan(u64 first, u32 count, void *buffer);
  // Hints to the source: the sectors will be read soon / how many are in memory already.
  void ReadAhead(u64 first, u64 count);
  int ResidentPercent(u64 first, u64 count);
  // Opens or closes a batch of writes flushed together (see CKPlatform::DeferSync).
  [[nodiscard]] u16 DeferSync(bool defer);
  virtual u32 GetBlockSize() const { return 0; }

  // Writing the partition tables is the device's to allow and to carry out: editing asks
  // the device, never the system by device number. A device of the machine answers
  // through the platform; a device with nothing writable behind it (an array) refuses,
  // and other kinds (images) answer for themselves. Win32 error numbers.
  [[nodiscard]] virtual u16 CheckWriteAllowed(std::string &reason);
  // Holds the whole-disk table-write lock (opening the disk for writing past the
  // pre-write guard) until EndTableWrite.
  [[nodiscard]] virtual u16 BeginTableWrite();
  virtual void EndTableWrite();
  // The system's words for the last write (or table-write lock) that failed, or the
  // reason it was refused; empty when the system gave none.
  virtual std::string LastWriteFailure();
  // Asks the system to take the new table in; call after EndTableWrite. layout: the
  // partitions as the system numbers them, for a disk that is busy.
  [[nodiscard]] virtual u16 Reread(const std::vector<sPartitionSpan> &layout);
  [[nodiscard]] virtual u16 AssignLetter(u64 byteOffset, u8 letter);
  [[nodiscard]] virtual u16 ReleaseLetter(u8 letter);

  // Identity and geometry.
  u8 Number() const { return number_; }
  void SetNumber(u8 n) { number_ = n; }  // arrays take 255 once built
  u8 Type() const { return type_; }
  u32 Cylinders() const { return cylinders_; }
  u32 Heads() const { return heads_; }
  u32 SectorsPerTrack() const { return sectorsPerTrack_; }
  u32 BytesPerSector() const { return bytesPerSector_; }
  u64 TotalSectors() const { return totalSectors_; }
  u64 SizeBytes() const { return totalSectors_ * bytesPerSector_; }
  bool HasMedia() const { return totalSectors_ > 0; }
  u64 ComputedCylinders() const;  // total / heads / sectors per track; 0 when either is 0
  const CKString &Name() const { return name_; }
  const CKString &SystemName() const { return systemName_; }
  const CKString &Model() const { return model_; }
  const CKString &Revision() const { return revision_; }
  const CKString &Serial() const { return serial_; }
  CKString DisplayName() const;  // "Hard Disk 0"; the name for types 7 to 10
  // 1 model, 2 revision, 3 serial, 4 the signature as "XXXX-XXXX" (empty when no MBR was
  // read); other values: model, revision and serial joined by blanks.
  CKString IdentityText(int which) const;
  u16 IdentityLength() const { return identityLength_; }
  const u8 *Identity() const { return identity_; }

  // The master boot record and the table kind.
  u32 DiskSignature() const { return diskSignature_; }
  bool MbrRead() const { return mbrRead_; }
  u64 GptHeaderSector() const { return gptHeaderSector_; }  // kNotSet without GPT
  void SetGptHeaderSector(u64 sector) { gptHeaderSector_ = sector; }
  bool IsDynamic() const { return dynamic_; }
  void SetDynamic(bool on) { dynamic_ = on; }
  bool IsArray() const { return array_; }

  // Head byte and sector-and-cylinder word of a table entry for `sector`; beyond
  // cylinder 1023 the entry reads head = heads - 1, sector = sectors per track, 1023.
  void ChsAddress(u64 sector, u8 &head, u16 &sectorCylinder) const;

  // Partition records, sorted by absolute start.
  u32 RecordCount() const { return records_.Count(); }
  CKPartition *Record(u32 index) const { return records_.Get(index); }
  u32 PartitionCount(u8 filter) const;
  CKPartition *Partition(u32 index, u8 filter) const;  // null out of range
  // A filter mask selects the records whose class bits (pf*) are all in the mask, after
  // each pair that is entirely clear in the mask has been set in full (so 0 and 255
  // both select everything).
  static bool PassesFilter(u8 classBits, u8 filter);
  u32 DriveCount() const;
  CKDrive *Drive(u32 index) const;  // the index-th record drive in record order
  u64 UnallocatedSectors() const;
  bool IsPartitioned() const;
  bool IsEditable() const;
  // Gives the letter to the record that starts at that absolute sector.
  void RememberLetter(u8 letter, u64 sector);
  // For builders of records outside the MBR walk (GUID tables, dynamic disks, scans):
  // takes ownership and keeps the list sorted.
  void AddRecord(CKPartition *record);
  // Removes a record without deleting it (the caller takes ownership); false if absent.
  bool DetachRecord(CKPartition *record);

  // The partitions a scan of this device holds found, by the scan that holds them (an
  // empty list forgets them). Nothing of the table describes them, yet a write must
  // never land on them: every plan treats them as occupied.
  void SetFoundAreas(const void *owner, std::vector<sSectorSpan> areas);
  // Whether the sectors the records were read from (sector 0, the chain's records, the
  // GUID header) hold other bytes now than at the last refresh: someone else wrote the
  // table since.
  bool TableChangedOnDisk();
  std::vector<sSectorSpan> FoundAreas() const;

  // One sector with the user's help: the sector-error dialogue decides on retries.
  // The buffer is resized to one sector on reads; a buffer that is not contiguous
  // gives 122 without any transfer.
  u16 ReadSector(u64 sector, tBYTES &buffer);
  u16 WriteSector(u64 sector, const tBYTES &buffer);

  // The kernel-wide read-retry setting: stored as value + 1 (initially 2); 0xFF only
  // queries. Returns the current value (stored - 1).
  static u8 ReadRetries(u8 value);
  // Monotonic milliseconds for the 5-second rule of the sector-by-sector pass; an empty
  // function restores the steady clock (tests inject one).
  using Clock = std::function<i64()>;
  static void SetClock(Clock clock);

protected:
  // For derived devices whose builders fill the records themselves.
  tVECTOR<CKPartition *> &Records() { return records_; }
  void SetArrayFlag() { array_ = true; }
  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer);
  void SortRecords();

private:
  friend class CKDeviceRefresh;
  u16 TransferWithRetries(bool write, u64 first, u32 count, u8 *buffer);

  std::vector<std::pair<const void *, std::vector<sSectorSpan>>> foundAreas_;
  u32 TableStamp();
  u32 tableStamp_ = 0;
  u8 number_;
  u8 type_;
  u32 cylinders_;
  u64 gptHeaderSector_ = kNotSet;
  bool dynamic_ = false;
  u32 heads_;
  u32 sectorsPerTrack_;
  u32 bytesPerSector_;
  u64 totalSectors_;
  CKString name_;
  CKString model_;
  CKString revision_;
  CKString serial_;
  CKString systemName_;
  u16 identityLength_ = 0;
  u8 identity_[sDeviceInformation::kIdentityBytes]{};
  u32 diskSignature_ = 0;
  bool array_ = false;
  bool mbrRead_ = false;
  tVECTOR<CKPartition *> records_;
  std::unique_ptr<CKSectorSource> source_;
};
