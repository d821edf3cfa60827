/*
 * Moves runs of sectors between a caller's buffer and the device's sector source, and answers
 * questions about a list of partition records kept sorted by start sector. ReadSectors and
 * WriteSectors go through TransferWithRetries, which calls Transfer; ReadSpan and the table stamp
 * call Transfer directly and so get one attempt. Table writing is passed to the platform under the
 * device number, in the order BeginTableWrite, EndTableWrite, Reread, while an array refuses it.
 * The retry count and the clock are shared by all devices.
 */
#include "kernel/devices/CKDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/Crc32.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/TableSector.h"

namespace {

// Used directly as the number of passes in TransferWithRetries: the initial 2 gives two passes,
// and ReadRetries reports it as 1.
u8 g_readRetriesStored = 2;  // the value + 1

// The clock starts as an empty function, which NowMs takes as the sign to use the steady clock.
CKDevice::Clock &DeviceClock() {
  static CKDevice::Clock clock;
  return clock;
}

i64 NowMs() {
  if (DeviceClock()) return DeviceClock()();
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set, so the difference between two
  // calls is a true duration.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr i64 kSlowPassMs = 5000;

}  // namespace

CKDevice::CKDevice(const sDeviceInformation &info, std::unique_ptr<CKSectorSource> source)
    : number_(info.number),
      type_(info.type),
      cylinders_(info.cylinders),
      heads_(info.heads),
      sectorsPerTrack_(info.sectorsPerTrack),
      bytesPerSector_(info.bytesPerSector),
      totalSectors_(info.totalSectors),
      name_(info.name),
      model_(info.model),
      revision_(info.revision),
      serial_(info.serial),
      systemName_(info.systemName),
      source_(std::move(source)) {
  // The length is capped before the copy, so a description that claims more bytes than the array
  // holds cannot run past identity_.
  identityLength_ = info.identityLength <= sDeviceInformation::kIdentityBytes ? info.identityLength
                                                                              : sDeviceInformation::kIdentityBytes;
  std::memcpy(identity_, info.identity, identityLength_);
  // Must come last, since reading the tables needs the source and the geometry set above. Called
  // from a constructor, this runs CKDevice's own Refresh even when the object is of a derived
  // class.
  if (type_ != dtDynamic && type_ != dtImage && type_ != dtBackup && type_ != dtHardRaid) Refresh(false, 0);
}

CKDevice::~CKDevice() {
  while (records_.Count()) delete records_.Pop();
}

// 0xFF cannot be stored, as adding 1 would wrap it to 0 and leave no pass to run; it therefore
// serves as the query value.
u8 CKDevice::ReadRetries(u8 value) {
  if (value != 0xFF) g_readRetriesStored = u8(value + 1);
  return u8(g_readRetriesStored - 1);
}

void CKDevice::SetClock(Clock clock) { DeviceClock() = std::move(clock); }

// Checks neither the range nor the count: callers must pass a buffer of at least count sectors.
u16 CKDevice::Transfer(bool write, u64 first, u32 count, u8 *buffer) {
  if (bytesPerSector_ == 0) return kErrNotReady;
  if (!source_) return kErrUnknown;
  return source_->Transfer(write, first, count, buffer, bytesPerSector_);
}

// Each pass tries the whole run, then each sector alone. With two passes, 8 sectors and one that
// stays bad, that is up to 2 * (1 + 8) = 18 transfers; a read then returns the error with seven
// sectors delivered and zeros in the eighth.
u16 CKDevice::TransferWithRetries(bool write, u64 first, u32 count, u8 *buffer) {
  u16 last = 0;
  for (u32 passes = g_readRetriesStored; passes != 0; --passes) {
    u16 error = Transfer(write, first, count, buffer);
    if (error == 0) return 0;
    last = error;
    // What a failed run left behind is no sector's content: the sectors that fail one
    // by one below read as zeros.
    if (!write) std::memset(buffer, 0, size_t(count) * bytesPerSector_);
    bool singleFailed = false;
    i64 passStart = NowMs();
    // The time is looked at only after a sector fails, so a slow pass without failures runs to its
    // end. When the limit ends the pass, the remaining sectors are left untried: zeros on a read,
    // unwritten on a write.
    for (u32 i = 0; i < count; ++i) {
      error = Transfer(write, first + i, 1, buffer + u64(i) * bytesPerSector_);
      if (error == 0) continue;
      singleFailed = true;
      last = error;
      // A device that answers this slowly will not get better by asking again.
      if (NowMs() - passStart > kSlowPassMs) return error;
    }
    // Every sector went through alone, so the request is complete although the run as a whole
    // failed.
    if (!singleFailed) return 0;
  }
  return last;
}

u16 CKDevice::ReadSectors(u64 first, u32 count, void *buffer) {
  if (count == 0 || count > kMaxRun || !buffer) return kErrUnknown;
  // Most reads succeed whole; a failed run is cleared before its sectors are tried alone
  // (clearing every buffer first would cost as much as a tenth of a warm read).
  if (g_readRetriesStored == 0) std::memset(buffer, 0, size_t(count) * bytesPerSector_);
  return TransferWithRetries(false, first, count, static_cast<u8 *>(buffer));
}

u16 CKDevice::ReadSpan(u64 first, u32 count, void *buffer) {
  // Comparing count with what is left after first avoids an overflow in first + count. With 1000
  // sectors and first = 990, a count of 10 passes and 11 is refused.
  if (count == 0 || !buffer || first >= totalSectors_ || count > totalSectors_ - first) return kErrUnknown;
  return Transfer(false, first, count, static_cast<u8 *>(buffer));
}

void CKDevice::ReadAhead(u64 first, u64 count) {
  if (source_ && bytesPerSector_ != 0) source_->ReadAhead(first, count, bytesPerSector_);
}

// Returns -1, not 0, when there is no source or sector size to ask with, so "unknown" stays apart
// from "nothing in memory".
int CKDevice::ResidentPercent(u64 first, u64 count) {
  return source_ && bytesPerSector_ != 0 ? source_->ResidentPercent(first, count, bytesPerSector_) : -1;
}

// Without a source there are no writes to hold back, so this succeeds where a transfer would fail.
u16 CKDevice::DeferSync(bool defer) { return source_ ? source_->DeferSync(defer) : u16(kErrSuccess); }

u16 CKDevice::WriteSectors(u64 first, u32 count, const void *buffer) {
  if (count == 0 || count > kMaxRun || !buffer) return kErrUnknown;
  // The source only reads from the buffer on writes.
  return TransferWithRetries(true, first, count, static_cast<u8 *>(const_cast<void *>(buffer)));
}

u16 CKDevice::ReadSector(u64 sector, tBYTES &buffer) {
  if (!buffer.SetCount(bytesPerSector_)) return kErrInsufficientBuffer;
  // Data() is used as one flat sector, so the count must stay below the block size: blocks of 4096
  // take a 2048-byte sector but not one of 4096.
  if (buffer.Count() >= buffer.BlockSize() || !buffer.Data()) return kErrInsufficientBuffer;
  u16 result = 0;
  // Successful attempts are reported to SectorError too, and its answer alone decides whether to
  // go round again. Nothing here assigns result: the caller gets what SectorError leaves in it.
  for (;;) {
    u16 error = ReadSectors(sector, 1, buffer.Data());
    if (!CKNotifier::Get().SectorError(result, error, true, true, sector, DisplayName())) break;
  }
  return result;
}

u16 CKDevice::WriteSector(u64 sector, const tBYTES &buffer) {
  // The buffer is const and cannot be resized, so it must already hold a full sector; bytes beyond
  // the first sector are ignored.
  if (buffer.Count() < bytesPerSector_ || buffer.Count() >= buffer.BlockSize() || !buffer.Data())
    return kErrInsufficientBuffer;
  u16 result = 0;
  for (;;) {
    u16 error = WriteSectors(sector, 1, buffer.Data());
    if (!CKNotifier::Get().SectorError(result, error, false, true, sector, DisplayName())) break;
  }
  return result;
}

u64 CKDevice::ComputedCylinders() const {
  if (heads_ == 0 || sectorsPerTrack_ == 0) return 0;
  // Dividing twice avoids a 32-bit overflow in heads * sectors. For 1,000,000 sectors, 255 heads
  // and 63 sectors: 3921, then 62, the partial cylinder being dropped.
  return totalSectors_ / heads_ / sectorsPerTrack_;
}

CKString CKDevice::DisplayName() const {
  if (type_ >= dtDynamic && type_ <= dtHardRaid) return name_;
  CKString text = DeviceTypeName(type_);
  // Numbers count in three ranges: 0 to 25 stand for themselves, 128 and up count from 128 (129
  // gives 1), and 26 to 127 count down from 127 (126 gives 1).
  u32 ordinal = number_ <= 25 ? number_ : number_ >= 128 ? number_ - 128u : 127u - number_;
  text.Append(u" %d");
  text.FillD(ordinal);
  return text;
}

CKString CKDevice::IdentityText(int which) const {
  switch (which) {
    case 1: return model_;
    case 2: return revision_;
    case 3: return serial_;
    case 4: {
      // Without this test an unread signature would show as 0000-0000, like a real one of zero. A
      // signature of 0x1234ABCD shows as 1234-ABCD.
      if (!mbrRead_) return CKString();
      char text[16];
      std::snprintf(text, sizeof text, "%04X-%04X", unsigned(diskSignature_ >> 16), unsigned(diskSignature_ & 0xFFFF));
      return CKString::FromAnsi(text);
    }
    default: {
      CKString text = model_;
      text.Append(u" ");
      text.Append(revision_);
      text.Append(u" ");
      text.Append(serial_);
      return text;
    }
  }
}

// One encoder for every table entry the kernel shows or writes; it also keeps unknown
// (zero) geometry from dividing by zero.
void CKDevice::ChsAddress(u64 sector, u8 &head, u16 &sectorCylinder) const {
  const sChsAddress chs = ChsOf(sector, sDiskGeometry{heads_, sectorsPerTrack_});
  head = chs.head;
  sectorCylinder = chs.sectorCylinder;
}

// A pair with neither bit set sets no condition. A filter of pfPrimary alone has the other three
// pairs filled in, so it rejects logical records and ignores the remaining traits.
bool CKDevice::PassesFilter(u8 classBits, u8 filter) {
  for (u8 pair : {u8(pfPrimary | pfLogical), u8(pfAllocated | pfUnallocated), u8(pfNotDynamic | pfDynamic),
                  u8(pfInTable | pfFound)}) {
    if ((filter & pair) == 0) filter |= pair;
  }
  return (classBits & ~filter) == 0;
}

u32 CKDevice::PartitionCount(u8 filter) const {
  u32 n = 0;
  for (u32 i = 0; i < records_.Count(); ++i) n += PassesFilter(records_.Get(i)->ClassBits(), filter);
  return n;
}

// The index counts only records that pass the filter, by the same test as PartitionCount, so valid
// indexes run from 0 to that count less one.
CKPartition *CKDevice::Partition(u32 index, u8 filter) const {
  for (u32 i = 0; i < records_.Count(); ++i) {
    CKPartition *r = records_.Get(i);
    if (!PassesFilter(r->ClassBits(), filter)) continue;
    if (index == 0) return r;
    --index;
  }
  return nullptr;
}

u32 CKDevice::DriveCount() const {
  u32 n = 0;
  for (u32 i = 0; i < records_.Count(); ++i) n += records_.Get(i)->Drive() != nullptr;
  return n;
}

CKDrive *CKDevice::Drive(u32 index) const {
  for (u32 i = 0; i < records_.Count(); ++i) {
    CKDrive *d = records_.Get(i)->Drive();
    if (!d) continue;
    if (index == 0) return d;
    --index;
  }
  return nullptr;
}

u64 CKDevice::UnallocatedSectors() const {
  u64 sum = 0;
  for (u32 i = 0; i < records_.Count(); ++i) {
    const CKPartition *r = records_.Get(i);
    if (r->FileSystem() == fsUnallocated) sum += r->SectorCount();
  }
  return sum;
}

bool CKDevice::IsPartitioned() const {
  if (records_.Count() == 0) return false;
  if (records_.Count() >= 2) return true;
  // A single record from sector 0 is a volume on the bare medium; one that starts later, say at
  // 63, implies a table before it.
  return records_.Get(0)->StartSector() != 0;
}

bool CKDevice::IsEditable() const {
  if (records_.Count() == 0) return false;
  if (!IsPartitioned()) return true;
  return type_ == dtHardDisk ? mbrRead_ : true;
}

// Only the first record with that start takes the letter; without a match nothing changes.
void CKDevice::RememberLetter(u8 letter, u64 sector) {
  for (u32 i = 0; i < records_.Count(); ++i) {
    CKPartition *r = records_.Get(i);
    if (r->StartSector() == sector) {
      r->SetLetter(letter);
      return;
    }
  }
}

void CKDevice::AddRecord(CKPartition *record) {
  if (!record) return;
  // Finds the place from the end, which relies on the list being sorted already. Adding start 100
  // to 0, 63, 500 gives place 2; a record with an equal start goes after those present.
  u32 at = records_.Count();
  while (at > 0 && records_.Get(at - 1)->StartSector() > record->StartSector()) --at;
  records_.PushBack(record);
  // PushBack only made room. Shifting from the back copies each pointer before its slot is
  // overwritten.
  for (u32 i = records_.Count() - 1; i > at; --i) records_.Set(i, records_.Get(i - 1));
  records_.Set(at, record);
}

bool CKDevice::DetachRecord(CKPartition *record) { return records_.RemoveItem(record); }

void CKDevice::SortRecords() {
  // Insertion sort: the lists are short and mostly sorted; equal starts keep their order.
  for (u32 i = 1; i < records_.Count(); ++i) {
    CKPartition *r = records_.Get(i);
    u32 j = i;
    while (j > 0 && records_.Get(j - 1)->StartSector() > r->StartSector()) {
      records_.Set(j, records_.Get(j - 1));
      --j;
    }
    records_.Set(j, r);
  }
}

// ---- writing -------------------------------------------------------------------

namespace {
constexpr const char *kArrayReadOnly = "a virtual array is read-only";
}

u16 CKDevice::CheckWriteAllowed(std::string &reason) {
  if (array_) {
    reason = kArrayReadOnly;
    return kErrWriteProtect;
  }
  return CKPlatform::Get().CheckWriteAllowed(number_, reason);
}

u16 CKDevice::BeginTableWrite() {
  if (array_) return kErrWriteProtect;
  return CKPlatform::Get().BeginTableWrite(number_);
}

std::string CKDevice::LastWriteFailure() {
  if (array_) return kArrayReadOnly;
  return CKPlatform::Get().LastWriteFailure(number_);
}

// An array never got the lock from BeginTableWrite, so it has none to give back.
void CKDevice::EndTableWrite() {
  if (!array_) CKPlatform::Get().EndTableWrite(number_);
}

u16 CKDevice::Reread(const std::vector<sPartitionSpan> &layout) {
  if (array_) return kErrWriteProtect;
  return CKPlatform::Get().RereadPartitionTable(number_, layout);
}

u16 CKDevice::AssignLetter(u64 byteOffset, u8 letter) {
  return CKPlatform::Get().AssignLetter(number_, byteOffset, letter);
}

u16 CKDevice::ReleaseLetter(u8 letter) { return CKPlatform::Get().ReleaseLetter(letter); }

// The owner is only a key compared by address, never dereferenced. Each has at most one entry,
// which a new list replaces whole.
void CKDevice::SetFoundAreas(const void *owner, std::vector<sSectorSpan> areas) {
  for (auto it = foundAreas_.begin(); it != foundAreas_.end(); ++it) {
    if (it->first != owner) continue;
    if (areas.empty()) foundAreas_.erase(it);
    else it->second = std::move(areas);
    return;
  }
  if (!areas.empty()) foundAreas_.emplace_back(owner, std::move(areas));
}

std::vector<sSectorSpan> CKDevice::FoundAreas() const {
  std::vector<sSectorSpan> all;
  for (const auto &[owner, areas] : foundAreas_) all.insert(all.end(), areas.begin(), areas.end());
  return all;
}

u32 CKDevice::TableStamp() {
  std::vector<u64> sectors{0};
  if (gptHeaderSector_ != kNotSet) sectors.push_back(gptHeaderSector_);
  for (u32 i = 0; i < records_.Count(); ++i) {
    const CKPartition *r = records_.Get(i);
    if (!r->IsFound() && r->TableSector() != kNotSet && r->TableSector() < totalSectors_)
      sectors.push_back(r->TableSector());
  }
  // Sorted and without duplicates, the same set of sectors gives the same stamp whatever the
  // record order, and a table sector shared by several records is read once.
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  std::vector<u8> bytes(bytesPerSector_ ? bytesPerSector_ : 512, 0);
  u32 crc = 0;
  for (u64 s : sectors) {
    // The list is ascending, so all later sectors lie beyond the end too.
    if (s >= totalSectors_) break;
    // An unreadable sector stamps as its number alone: it changes the stamp if it
    // becomes readable.
    if (Transfer(false, s, 1, bytes.data()) != 0) std::fill(bytes.begin(), bytes.end(), u8(0xFF));
    // The sector number goes into the sum, so the same bytes at another place give another stamp.
    crc = Crc32(&s, sizeof s, crc);
    crc = Crc32(bytes.data(), bytes.size(), crc);
  }
  return crc;
}

bool CKDevice::TableChangedOnDisk() { return totalSectors_ != 0 && TableStamp() != tableStamp_; }
