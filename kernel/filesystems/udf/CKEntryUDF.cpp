/*
 * Holds what a UDF file entry says about one file or folder and turns it back into a stream to
 * read, map to clusters or store. Fill and TakeIdentifier set the state from the disk, Load from a
 * record. Stream then packs it for CKHandleUDF, which serves both Open and GetExtents. With
 * allocation type 3, descriptors_ holds the data itself and not a list of extents. Save and Load
 * have to keep the same field order.
 */
#include "kernel/filesystems/udf/CKEntryUDF.h"

#include <algorithm>

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "kernel/filesystems/udf/UdfLayout.h"

namespace {

// The data is held in the file entry itself (as NTFS marks data resident in its record).
constexpr u32 kEntryEmbedded = 0x400000;
// A descriptor area never exceeds one block; a stored record claiming more is garbage.
constexpr u32 kMaxStoredDescriptors = 65536;
// The record's allocation type byte carries the ICB's partition reference in its high
// nibble (0 for a volume of one partition, so such records read as they always did).
constexpr u8 kAllocationTypeBits = 0x0F;
constexpr u16 kMaxStoredPartition = 15;

}  // namespace

CKEntryUDF::~CKEntryUDF() {
  // Entries that never listed a directory come here too; ForgetReader ignores those it has not
  // registered.
  if (auto *udf = Udf()) udf->ForgetReader(this);
}

CKDriveUDF *CKEntryUDF::Udf() const { return static_cast<CKDriveUDF *>(drive_); }

void CKEntryUDF::Fill(const sUdfFileEntry &fe) {
  flags_ = kEntryReadOnly;
  if (fe.IsDirectory()) flags_ |= kEntryFolder;
  if (fe.allocationType == 3) flags_ |= kEntryEmbedded;
  if (fe.icbFlags & udf::icb::kFlagArchive) flags_ |= kEntryArchive;
  if (fe.icbFlags & udf::icb::kFlagSystem) flags_ |= kEntrySystem;
  if (fe.IsDirectory()) {
    // A folder's byte count is kept apart so that its size shows as 0; Stream picks the matching
    // field again through IsFolder.
    directorySize_ = fe.informationLength;
    size_ = 0;
  } else {
    size_ = fe.informationLength;
  }
  accessed_ = fe.accessed;
  modified_ = fe.modified;
  created_ = fe.created;
  icb_ = fe.block;
  icbPartition_ = fe.partition;
  // This is the block number within the partition, as recorded; GetExtents does the mapping to
  // volume clusters.
  startCluster_ = fe.block;
  descriptors_ = fe.descriptors;
  allocationType_ = fe.allocationType;
  uniqueId_ = fe.uniqueId;
}

void CKEntryUDF::TakeIdentifier(const sUdfIdentifier &id) {
  if (id.characteristics & udf::fid::kHidden) flags_ |= kEntryHidden;
  if (id.characteristics & udf::fid::kDirectory) flags_ |= kEntryFolder;
  if (id.characteristics & udf::fid::kDeleted) flags_ |= kEntryDeleted;
  SetName(id.name);
  SetShortName(id.name);
}

void CKEntryUDF::MakeVirtualFolder(u32 flags, std::u16string_view name, std::u16string_view shortName) {
  flags_ = flags | kEntryFolder;
  icb_ = kNoIcb;
  startCluster_ = kNotSet;
  uniqueId_ = kNotSet;
  descriptors_.clear();
  // Type 3 with no descriptors and a size of 0 describes an empty embedded stream, so nothing has
  // to be mapped for this folder.
  allocationType_ = 3;
  directorySize_ = 0;
  SetName(name);
  SetShortName(shortName);
  SetChildren(nullptr, 0, 0);
}

sUdfStream CKEntryUDF::Stream() const {
  sUdfStream s;
  s.size = IsFolder() ? directorySize_ : size_;
  s.icbBlock = icb_;
  s.partition = icbPartition_;
  s.allocationType = allocationType_;
  s.descriptors = descriptors_;
  return s;
}

CKHandle *CKEntryUDF::Open(u32 stream) {
  if (stream != 0 || !Udf()) return nullptr;
  return new CKHandleUDF(*Udf(), Stream());
}

// Appends cluster runs to both vectors without clearing them first. On false they may already hold
// part of the stream, so the result has to be checked before they are used.
bool CKEntryUDF::GetExtents(u32 stream, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) {
  CKDriveUDF *udf = Udf();
  if (stream != 0 || !udf || !udf->Volume().Mounted()) return false;
  if (allocationType_ == 3) {
    // Embedded data lies inside the file entry, so its one extent is the block of the entry
    // itself.
    const u64 at = udf->BlockToCluster(icbPartition_, icb_);
    if (at == kNotSet) return false;
    starts.PushBack(at);
    lengths.PushBack(1);
    return true;
  }
  CKHandleUDF handle(*udf, Stream());
  const u64 block = udf->Volume().BlockSize();
  u64 mapped = 0;
  for (const sUdfRun &run : handle.Runs()) {
    if (run.type != udf::ad::kRecorded && run.type != udf::ad::kAllocatedOnly) {
      // A hole occupies no cluster but still counts towards the size; otherwise a sparse file
      // would be reported as incomplete.
      mapped += run.length;
      continue;
    }
    // Block by block: a spared packet, a virtual or a metadata partition places the
    // blocks of one extent apart.
    const u64 count = (run.length + block - 1) / block;
    // The count is rounded up: a run of 5000 bytes in blocks of 2048 takes 3.
    for (u64 k = 0; k < count; ++k) {
      // The sum is tested in 64 bits, since a cast alone would wrap a block number past 32 bits to
      // a low, wrong block.
      const u64 at = run.block + k > 0xFFFFFFFFu ? kNotSet : udf->BlockToCluster(run.partition, u32(run.block + k));
      if (at == kNotSet) return false;
      const u32 n = starts.Count();
      // Neighbours are joined: blocks placed at 100, 101, 102 and 200 give the runs (100, 3) and
      // (200, 1).
      if (n && starts.Get(n - 1) + lengths.Get(n - 1) == at) {
        lengths.Set(n - 1, lengths.Get(n - 1) + 1);
      } else {
        starts.PushBack(at);
        lengths.PushBack(1);
      }
    }
    mapped += run.length;
  }
  return handle.Complete() && mapped >= Stream().size;
}

// Type and partition share one byte: type 1 in partition 2 is written as 0x21. Partitions above 15
// do not fit the nibble and are stored as 15.
bool CKEntryUDF::Save(CKRecordStream &out) const {
  return CKEntry::Save(out) && out.PutU32(icb_) && out.PutU32(u32(descriptors_.size())) &&
         out.Write(descriptors_.data(), descriptors_.size()) &&
         out.PutU8(u8(allocationType_ | (std::min<u16>(icbPartition_, kMaxStoredPartition) << 4))) &&
         out.PutU64(directorySize_) && out.PutU64(uniqueId_);
}

bool CKEntryUDF::Load(CKRecordStream &in) {
  u32 length = 0;
  // The length is checked before the buffer is sized, so a damaged record cannot ask for a huge
  // allocation.
  if (!(CKEntry::Load(in) && in.GetU32(icb_) && in.GetU32(length) && length <= kMaxStoredDescriptors)) return false;
  descriptors_.assign(length, 0);
  u8 type = 0;
  if (!(in.Read(descriptors_.data(), length) && in.GetU8(type))) return false;
  allocationType_ = type & kAllocationTypeBits;
  icbPartition_ = type >> 4;
  return allocationType_ <= 3 && in.GetU64(directorySize_) && in.GetU64(uniqueId_);
}
