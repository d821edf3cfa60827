#include "kernel/filesystems/udf/UdfVolume.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "kernel/filesystems/udf/UdfLayout.h"
#include "kernel/filesystems/udf/UdfTag.h"

namespace {

constexpr u32 kMaxSequenceBlocks = 4096;   // a descriptor sequence longer than this is garbage
constexpr u32 kMaxSequenceJumps = 16;      // volume descriptor pointers followed
constexpr u32 kMaxIndirectEntries = 64;    // strategy-4096 ICB chains
constexpr u32 kMaxContinuations = 4096;    // allocation extent descriptors of one stream
constexpr size_t kMaxRuns = 1u << 20;
constexpr u64 kMaxDirectoryBytes = 256ull << 20;
constexpr u32 kChunkBlocks = 64;           // blocks moved in one read of a stream

u32 LabelChars() { return 32; }

}  // namespace

bool sUdfFileEntry::IsDirectory() const { return fileType == udf::icb::kTypeDirectory; }

const sUdfRun *FindUdfRun(const std::vector<sUdfRun> &runs, u64 offset) {
  auto it = std::upper_bound(runs.begin(), runs.end(), offset, [](u64 o, const sUdfRun &r) { return o < r.offset; });
  if (it == runs.begin()) return nullptr;
  --it;
  return offset - it->offset < it->length ? &*it : nullptr;
}

UdfVolume::UdfVolume(Reader reader, u32 bytesPerSector, u64 volumeSectors)
    : reader_(std::move(reader)), bytesPerSector_(bytesPerSector), volumeSectors_(volumeSectors) {}

u16 UdfVolume::ReadVolumeBlocks(u64 block, u32 count, u8 *out) {
  const u64 blocks = VolumeBlocks();
  if (blockSize_ == 0 || block >= blocks || count > blocks - block) return kErrSectorNotFound;
  const u32 per = blockSize_ / bytesPerSector_;
  return reader_(block * per, count * per, out);
}

u16 UdfVolume::ReadPartitionBlocks(u32 block, u32 count, u8 *out) {
  if (!mounted_ || block >= partitionLength_ || count > partitionLength_ - block) return kErrSectorNotFound;
  return ReadVolumeBlocks(u64(partitionStart_) + block, count, out);
}

u16 UdfVolume::CheckPartitionTag(ByteView d, u32 block) const {
  return CheckUdfTag(d, version_, block, blockSize_ - udf::tag::kSize);
}

bool UdfVolume::FindAnchor(u32 &mainBlock, u32 &mainLength, u32 &reserveBlock, u32 &reserveLength) {
  // The block size is not known before the logical volume descriptor is read; the
  // anchor's recorded location tells which candidate is right.
  const u32 candidates[] = {bytesPerSector_, 2048, 4096, 1024, 512};
  std::vector<u8> block;
  for (u32 size : candidates) {
    if (size < bytesPerSector_ || size % bytesPerSector_ || size > 65536) continue;
    blockSize_ = size;
    const u64 blocks = VolumeBlocks();
    if (blocks < 257) continue;
    block.assign(size, 0);
    const u64 places[] = {256, blocks - 1 - 256, blocks - 1};
    for (u64 at : places) {
      if (at > 0xFFFFFFFFu || ReadVolumeBlocks(at, 1, block.data()) != kErrSuccess) continue;
      ByteView d(block.data(), block.size());
      const u16 version = d.U16Or(udf::tag::kVersion);
      if (version != 2 && version != 3) continue;
      if (CheckUdfTag(d, version, u32(at), size - udf::tag::kSize) != udf::kTagAnchor) continue;
      mainLength = d.U32Or(udf::anchor::kMainLength);
      reserveLength = d.U32Or(udf::anchor::kReserveLength);
      if (mainLength != reserveLength || mainLength == 0 || mainLength % size) continue;
      mainBlock = d.U32Or(udf::anchor::kMainLocation);
      reserveBlock = d.U32Or(udf::anchor::kReserveLocation);
      version_ = version;
      return true;
    }
  }
  blockSize_ = 0;
  return false;
}

bool UdfVolume::WalkSequence(u32 first, u32 length) {
  bool havePartition = false, haveVolume = false;
  std::vector<u8> block(blockSize_);
  u32 jumps = 0, walked = 0;
  u64 at = first, end = u64(first) + length / blockSize_;
  while (at < end && walked++ < kMaxSequenceBlocks) {
    if (ReadVolumeBlocks(at, 1, block.data()) != kErrSuccess) return false;
    ByteView d(block.data(), block.size());
    // An unrecorded block ends a sequence that lacks its terminating descriptor.
    if (d.U16Or(udf::tag::kIdentifier) == 0 && havePartition && haveVolume) break;
    const u16 id = CheckUdfTag(d, version_, u32(at), blockSize_ - udf::tag::kSize);
    if (id == 0) return false;
    if (id == udf::kTagPartition && !havePartition) {
      partitionStart_ = d.U32Or(udf::partition::kStart);
      partitionLength_ = d.U32Or(udf::partition::kLength);
      const u64 blocks = VolumeBlocks();
      if (partitionStart_ >= blocks) return false;
      // A partition that runs past the end of an image is read as far as it goes.
      partitionLength_ = u32(std::min<u64>(partitionLength_, blocks - partitionStart_));
      havePartition = true;
    } else if (id == udf::kTagLogicalVolume && !haveVolume) {
      if (d.U32Or(udf::logical::kBlockSize) != blockSize_) return false;
      const u32 setLength = d.U32Or(udf::logical::kFileSet + udf::ad::kLength) & udf::ad::kLengthMask;
      if (setLength == 0) return false;
      fileSetBlock_ = d.U32Or(udf::logical::kFileSet + udf::ad::kLongBlock);
      fileSetBlocks_ = u32((u64(setLength) + blockSize_ - 1) / blockSize_);
      label_ = UdfDString(d.Sub(udf::logical::kIdentifier, udf::logical::kIdentifierBytes), LabelChars());
      haveVolume = true;
    } else if (id == udf::kTagVolumePointer) {
      if (++jumps > kMaxSequenceJumps) return false;
      const u32 nextLength = d.U32Or(udf::pointer::kNextLength) & udf::ad::kLengthMask;
      at = d.U32Or(udf::pointer::kNextLocation);
      end = at + nextLength / blockSize_;
      continue;
    } else if (id == udf::kTagTerminating && havePartition) {
      break;
    }
    ++at;
  }
  return havePartition && haveVolume;
}

bool UdfVolume::Mount(u8 copy) {
  mounted_ = false;
  if (copy != 1 && copy != 2) return false;
  if (bytesPerSector_ < 512 || bytesPerSector_ > 65536 || (bytesPerSector_ & (bytesPerSector_ - 1))) return false;
  u32 mainBlock = 0, mainLength = 0, reserveBlock = 0, reserveLength = 0;
  if (!FindAnchor(mainBlock, mainLength, reserveBlock, reserveLength)) return false;
  partitionStart_ = partitionLength_ = fileSetBlock_ = fileSetBlocks_ = 0;
  label_.clear();
  if (!WalkSequence(copy == 1 ? mainBlock : reserveBlock, copy == 1 ? mainLength : reserveLength)) return false;
  mounted_ = true;
  return true;
}

bool UdfVolume::ParseFileEntry(ByteView d, u32 block, sUdfFileEntry &out) const {
  const u16 id = CheckPartitionTag(d, block);
  if (id != udf::kTagFileEntry && id != udf::kTagExtendedFileEntry) return false;
  out = sUdfFileEntry();
  out.block = block;
  out.extended = id == udf::kTagExtendedFileEntry;
  out.fileType = d.U8Or(udf::icb::kFileType);
  out.icbFlags = d.U16Or(udf::icb::kFlags);
  out.allocationType = u8(out.icbFlags & 7);
  if (out.allocationType > 3) return false;
  out.informationLength = d.U64Or(udf::fe::kInformationLength);
  const size_t ea = out.extended ? udf::efe::kEaLength : udf::fe::kEaLength;
  const size_t adl = out.extended ? udf::efe::kAdLength : udf::fe::kAdLength;
  const size_t data = out.extended ? udf::efe::kData : udf::fe::kData;
  const u64 eaLength = d.U32Or(ea), adLength = d.U32Or(adl);
  if (u64(data) + eaLength + adLength > d.size()) return false;
  ByteView ads = d.Sub(size_t(data + eaLength), size_t(adLength));
  out.descriptors.assign(ads.data(), ads.data() + ads.size());
  if (out.extended) {
    out.accessed = UdfTime(d.Sub(udf::efe::kAccessTime, 12));
    out.modified = UdfTime(d.Sub(udf::efe::kModificationTime, 12));
    out.created = UdfTime(d.Sub(udf::efe::kCreationTime, 12));
    out.uniqueId = d.U64Or(udf::efe::kUniqueId);
  } else {
    out.accessed = UdfTime(d.Sub(udf::fe::kAccessTime, 12));
    out.modified = UdfTime(d.Sub(udf::fe::kModificationTime, 12));
    out.created = out.modified;
    out.uniqueId = d.U64Or(udf::fe::kUniqueId);
  }
  return true;
}

bool UdfVolume::ReadFileEntry(u32 block, sUdfFileEntry &out) {
  if (!mounted_) return false;
  std::vector<u8> bytes(blockSize_);
  std::set<u32> seen;
  for (u32 hop = 0; hop < kMaxIndirectEntries; ++hop) {
    if (!seen.insert(block).second) return false;
    if (ReadPartitionBlocks(block, 1, bytes.data()) != kErrSuccess) return false;
    ByteView d(bytes.data(), bytes.size());
    if (CheckPartitionTag(d, block) != udf::kTagIndirectEntry) return ParseFileEntry(d, block, out);
    block = d.U32Or(udf::indirect::kNext + udf::ad::kLongBlock);
  }
  return false;
}

bool UdfVolume::ReadRoot(sUdfFileEntry &out) {
  if (!mounted_) return false;
  std::vector<u8> bytes(blockSize_);
  if (ReadPartitionBlocks(fileSetBlock_, 1, bytes.data()) != kErrSuccess) return false;
  ByteView d(bytes.data(), bytes.size());
  if (CheckPartitionTag(d, fileSetBlock_) != udf::kTagFileSet) return false;
  return ReadFileEntry(d.U32Or(udf::fileset::kRoot + udf::ad::kLongBlock), out);
}

bool UdfVolume::StreamRuns(const sUdfStream &s, std::vector<sUdfRun> &runs) {
  runs.clear();
  if (s.allocationType == 3) return true;
  const size_t size = UdfDescriptorSize(s.allocationType);
  if (size == 0) return false;
  std::vector<u8> descriptors = s.descriptors;
  std::vector<u8> block(blockSize_);
  std::set<u32> seen;
  u64 offset = 0;
  u32 continuations = 0;
  for (size_t at = 0;;) {
    sUdfExtent e;
    if (!ReadUdfExtent(ByteView(descriptors.data(), descriptors.size()), at, s.allocationType, e)) return true;
    at += size;
    if (e.length == 0) return true;
    if (e.type == udf::ad::kNextDescriptors) {
      // The list goes on in an allocation extent descriptor of its own block.
      if (++continuations > kMaxContinuations || !seen.insert(e.block).second) return false;
      if (ReadPartitionBlocks(e.block, 1, block.data()) != kErrSuccess) return false;
      ByteView d(block.data(), block.size());
      if (CheckPartitionTag(d, e.block) != udf::kTagAllocationExtent) return false;
      const u32 length = d.U32Or(udf::aed::kAdLength);
      const u32 room = std::min<u32>(e.length, blockSize_);
      if (length > room || udf::aed::kData + size_t(length) > room) return false;
      descriptors.assign(block.begin() + udf::aed::kData, block.begin() + udf::aed::kData + length);
      at = 0;
      continue;
    }
    if (runs.size() >= kMaxRuns) return false;
    runs.push_back({offset, e.length, e.block, e.type});
    offset += e.length;
  }
}

u16 UdfVolume::ReadStream(const sUdfStream &s, const std::vector<sUdfRun> &runs, u64 offset, u32 count, u8 *out) {
  if (offset > s.size || count > s.size - offset) return kErrHandleEof;
  if (count == 0) return kErrSuccess;
  std::memset(out, 0, count);
  if (s.allocationType == 3) {
    if (offset >= s.descriptors.size()) return kErrHandleEof;
    const size_t n = size_t(std::min<u64>(count, s.descriptors.size() - offset));
    std::memcpy(out, s.descriptors.data() + offset, n);
    return n == count ? kErrSuccess : kErrHandleEof;
  }
  u16 last = kErrSuccess;
  std::vector<u8> chunk;
  u64 pos = offset;
  const u64 end = offset + count;
  while (pos < end) {
    const sUdfRun *run = FindUdfRun(runs, pos);
    if (!run) return kErrInvalidHandle;
    const u64 inRun = pos - run->offset;
    const u64 take = std::min(end - pos, run->length - inRun);
    if (run->type == udf::ad::kRecorded) {
      // Whole blocks of this run that hold [pos, pos + take), a bounded chunk at a time.
      u64 done = 0;
      while (done < take) {
        const u64 at = inRun + done;
        const u64 firstBlock = at / blockSize_;
        const u64 skip = at % blockSize_;
        const u64 want = std::min<u64>(take - done, u64(kChunkBlocks) * blockSize_ - skip);
        const u32 blocks = u32((skip + want + blockSize_ - 1) / blockSize_);
        chunk.assign(size_t(blocks) * blockSize_, 0);
        u16 rc = kErrSectorNotFound;
        if (u64(run->block) + firstBlock <= 0xFFFFFFFFu)
          rc = ReadPartitionBlocks(u32(run->block + firstBlock), blocks, chunk.data());
        if (rc) last = rc;
        std::memcpy(out + (pos - offset) + done, chunk.data() + skip, size_t(want));
        done += want;
      }
    }
    pos += take;
  }
  return last;
}

bool UdfVolume::ReadDirectory(const sUdfStream &dir, std::vector<sUdfIdentifier> &out) {
  std::vector<sUdfRun> runs;
  bool complete = StreamRuns(dir, runs);
  // No more than the extents hold and the partition can store is read, whatever size
  // the file entry claims.
  u64 held = dir.allocationType == 3 ? dir.descriptors.size() : 0;
  for (const sUdfRun &r : runs) held += r.length;
  u64 size = std::min({dir.size, held, u64(partitionLength_) * blockSize_});
  if (size < dir.size) complete = false;
  if (size > kMaxDirectoryBytes) {
    size = kMaxDirectoryBytes;
    complete = false;
  }
  std::vector<u8> bytes(static_cast<size_t>(size));
  sUdfStream bounded = dir;
  bounded.size = size;
  // What cannot be read is zeros and stops the walk at its first identifier.
  (void)ReadStream(bounded, runs, 0, u32(size), bytes.data());
  ByteView v(bytes.data(), bytes.size());
  u64 at = 0;
  while (at + udf::fid::kFixed <= size) {
    ByteView f = v.From(size_t(at));
    const u32 nameLength = f.U8Or(udf::fid::kNameLength);
    const u32 implementation = f.U16Or(udf::fid::kImplementationLength);
    const u64 used = u64(udf::fid::kFixed) + implementation + nameLength;
    const u64 total = (used + 3) & ~u64(3);
    if (used > size - at || total > blockSize_) return false;
    u32 block = dir.icbBlock;
    if (dir.allocationType != 3) {
      const sUdfRun *run = FindUdfRun(runs, at);
      if (!run) return false;
      block = u32(run->block + (at - run->offset) / blockSize_);
    }
    if (CheckPartitionTag(f, block) != udf::kTagFileIdentifier) return false;
    sUdfIdentifier id;
    id.characteristics = f.U8Or(udf::fid::kCharacteristics);
    id.icbBlock = f.U32Or(udf::fid::kIcb + udf::ad::kLongBlock);
    id.offset = at;
    id.name = UdfName(f.Sub(size_t(udf::fid::kFixed + implementation), nameLength));
    out.push_back(std::move(id));
    at += total;
  }
  return complete;
}
