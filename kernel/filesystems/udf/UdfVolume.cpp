/*
 * Reads a UDF volume from its anchor down to directory identifiers. Mount finds the anchor, which
 * settles block size and descriptor version, then walks a descriptor sequence for partitions, maps
 * and the file set's place. From then on ReadBlocks reads partition blocks, with MapBlock turning
 * each into a volume block. A file entry becomes a stream, whose allocation descriptors are
 * flattened into runs that the stream readers look up by offset. The copy argument of the readers
 * picks a metadata partition's file (0) or its mirror (1).
 */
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
// A longer directory is read up to this size and reported as incomplete. The limit also keeps the
// size within the u32 count that ReadStreamCopy takes.
constexpr u64 kMaxDirectoryBytes = 256ull << 20;
constexpr u32 kChunkBlocks = 64;           // blocks moved in one read of a stream
constexpr size_t kMaxPartitions = 16;      // partition descriptors of one volume

u32 LabelChars() { return 32; }

}  // namespace

bool sUdfFileEntry::IsDirectory() const { return fileType == udf::icb::kTypeDirectory; }

// The ICB's block and partition go along because short descriptors name no partition and the
// identifiers of an embedded directory are tagged with the ICB's block. With allocation type 3,
// descriptors holds the file's bytes themselves.
sUdfStream UdfStreamOf(const sUdfFileEntry &fe) {
  sUdfStream s;
  s.size = fe.informationLength;
  s.icbBlock = fe.block;
  s.partition = fe.partition;
  s.allocationType = fe.allocationType;
  s.descriptors = fe.descriptors;
  return s;
}

// The runs must be sorted by offset, as StreamRunsCopy builds them. The search finds the first run
// that starts after the offset, so only the one before it can hold it: with runs of 4096 bytes at
// 0 and 4096, offset 5000 gives the second and 8192 gives null.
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
  // Comparing count with the blocks that are left avoids a sum that a huge block number could
  // wrap.
  if (blockSize_ == 0 || block >= blocks || count > blocks - block) return kErrSectorNotFound;
  const u32 per = blockSize_ / bytesPerSector_;
  // With 2048-byte blocks on 512-byte sectors, 2 blocks from block 16 are 8 sectors from sector
  // 64.
  return reader_(block * per, count * per, out);
}

u32 UdfVolume::PartitionStart() const {
  return filePartition_ < maps_.size() ? maps_[filePartition_].start : 0;
}

// The length that ReadBlocks checks against. It is 0 for a partition that cannot be read: an
// unknown number, a map without descriptor, or a metadata partition with neither copy ready.
u32 UdfVolume::PartitionBlocks(u16 partition) const {
  if (partition >= maps_.size()) return 0;
  const sUdfPartitionMap &m = maps_[partition];
  switch (m.kind) {
    case eUdfMapKind::Physical:
    case eUdfMapKind::Sparable: return m.described ? m.length : 0;
    case eUdfMapKind::Virtual: return u32(m.vat.size());
    case eUdfMapKind::Metadata: {
      // The metadata file's size counts whenever that file is ready, also for reads from the
      // mirror. A partial last block is left out: 10000 bytes in 2048-byte blocks give 4.
      const int copy = m.fileReady[0] ? 0 : m.fileReady[1] ? 1 : -1;
      return copy < 0 ? 0 : u32(std::min<u64>(m.fileSize[copy] / blockSize_, 0xFFFFFFFFu));
    }
  }
  return 0;
}

// How many copies a caller may try. An unknown partition gives 0, so the retry loops of
// ReadFileEntry and ReadRoot do not run for it.
u8 UdfVolume::Copies(u16 partition) const {
  if (partition >= maps_.size()) return 0;
  const sUdfPartitionMap &m = maps_[partition];
  return m.kind == eUdfMapKind::Metadata && m.fileReady[0] && m.fileReady[1] ? 2 : 1;
}

// Turns a partition block into a volume block. volumeBlock has a meaning only when the result is
// true, since it may be set before the last range check fails. Only metadata partitions heed copy.
bool UdfVolume::MapBlock(u16 partition, u32 block, u64 &volumeBlock, u8 copy) const {
  if (partition >= maps_.size()) return false;
  const sUdfPartitionMap &m = maps_[partition];
  switch (m.kind) {
    case eUdfMapKind::Physical:
      if (!m.described || block >= m.length) return false;
      volumeBlock = u64(m.start) + block;
      return volumeBlock < VolumeBlocks();
    case eUdfMapKind::Sparable: {
      if (!m.described || block >= m.length) return false;
      // Packets move as a whole, so the place inside the packet is kept. With packets of 32
      // blocks, block 70 is block 6 of the packet at 64; if that packet moved to volume block
      // 5000, the result is 5006. The packet length must not be 0 here.
      const u32 packet = block - block % m.packetLength;
      auto it = m.remaps.find(packet);
      volumeBlock = it != m.remaps.end() ? u64(it->second) + (block - packet) : u64(m.start) + block;
      return volumeBlock < VolumeBlocks();
    }
    case eUdfMapKind::Virtual:
      // The underlying map is a recorded or sparable one (checked when it was tied).
      if (block >= m.vat.size() || m.vat[block] == udf::vat::kUnused) return false;
      return MapBlock(m.underlying, m.vat[block], volumeBlock);
    case eUdfMapKind::Metadata: {
      // Copy 1 insists on the mirror and fails without it, so a retry never rereads the copy that
      // has just failed. Copy 0 takes the metadata file, or the mirror when only that is ready.
      const int which = copy == 1 ? (m.fileReady[1] ? 1 : -1) : m.fileReady[0] ? 0 : m.fileReady[1] ? 1 : -1;
      if (which < 0) return false;
      const u64 offset = u64(block) * blockSize_;
      if (offset >= m.fileSize[which]) return false;
      const sUdfRun *run = FindUdfRun(m.file[which], offset);
      if (!run || run->type != udf::ad::kRecorded) return false;
      // With 2048-byte blocks, metadata block 10 is offset 20480; in a run that starts at offset
      // 16384 and block 300 it is block 302 of the underlying partition.
      const u64 at = u64(run->block) + (offset - run->offset) / blockSize_;
      if (at > 0xFFFFFFFFu || run->partition != m.underlying) return false;
      return MapBlock(m.underlying, u32(at), volumeBlock);
    }
  }
  return false;
}

u16 UdfVolume::ReadBlocks(u16 partition, u32 block, u32 count, u8 *out, u8 copy) {
  // count is checked first so that the subtraction cannot go below zero.
  if (!mounted_ || count > PartitionBlocks(partition) || block > PartitionBlocks(partition) - count)
    return kErrSectorNotFound;
  // Consecutive blocks that lie side by side on the volume are read at once.
  for (u32 done = 0; done < count;) {
    u64 first = 0;
    if (!MapBlock(partition, block + done, first, copy)) return kErrSectorNotFound;
    u32 n = 1;
    // A moved packet or a new extent breaks the row: blocks that map to 100, 101 and 500 are read
    // as two and then one.
    for (u64 next = 0; done + n < count && MapBlock(partition, block + done + n, next, copy) && next == first + n;) ++n;
    // After an error the blocks before this row are already in out and the later ones are not
    // tried.
    if (u16 rc = ReadVolumeBlocks(first, n, out + size_t(done) * blockSize_)) return rc;
    done += n;
  }
  return kErrSuccess;
}

// Tags inside a partition record the block number within that partition, so block is the number
// before MapBlock.
u16 UdfVolume::CheckPartitionTag(ByteView d, u32 block) const {
  return CheckUdfTag(d, version_, block, blockSize_ - udf::tag::kSize);
}

bool UdfVolume::FindAnchor(u32 &mainBlock, u32 &mainLength, u32 &reserveBlock, u32 &reserveLength) {
  // The block size is not known before the logical volume descriptor is read; the
  // anchor's recorded location tells which candidate is right.
  const u32 candidates[] = {bytesPerSector_, 2048, 4096, 1024, 512};
  std::vector<u8> block;
  for (u32 size : candidates) {
    // A block is made of whole sectors, so 2048-byte sectors rule out 1024 and 512.
    if (size < bytesPerSector_ || size % bytesPerSector_ || size > 65536) continue;
    // VolumeBlocks and ReadVolumeBlocks work from this member, so each candidate is set on trial.
    // The one whose anchor fits stays; if none does it goes back to 0, which makes
    // ReadVolumeBlocks refuse.
    blockSize_ = size;
    const u64 blocks = VolumeBlocks();
    // Block 256 exists from 257 blocks on, and the places counted from the end then cannot fall
    // below 0.
    if (blocks < 257) continue;
    block.assign(size, 0);
    const u64 places[] = {256, blocks - 1 - 256, blocks - 1};
    for (u64 at : places) {
      if (at > 0xFFFFFFFFu || ReadVolumeBlocks(at, 1, block.data()) != kErrSuccess) continue;
      ByteView d(block.data(), block.size());
      const u16 version = d.U16Or(udf::tag::kVersion);
      if (version != 2 && version != 3) continue;
      // An anchor recorded at block 256 of 2048 bytes lies at byte 524288. Read as 512-byte blocks
      // that is block 1024, so the recorded location does not match and the candidate fails.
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

// Collects what Mount needs from one descriptor sequence. Partition and logical volume descriptors
// may come in either order, and both must be present. The first logical volume descriptor counts,
// as does the first usable descriptor of each partition number; later ones are passed over.
bool UdfVolume::WalkSequence(u32 first, u32 length) {
  bool havePartition = false, haveVolume = false;
  std::vector<sDescribed> described;
  std::vector<u8> block(blockSize_);
  u32 jumps = 0, walked = 0;
  u64 at = first, end = u64(first) + length / blockSize_;
  // walked is not reset when a pointer is followed, so pointers that lead in a circle still come
  // to an end.
  while (at < end && walked++ < kMaxSequenceBlocks) {
    if (ReadVolumeBlocks(at, 1, block.data()) != kErrSuccess) return false;
    ByteView d(block.data(), block.size());
    // An unrecorded block ends a sequence that lacks its terminating descriptor.
    if (d.U16Or(udf::tag::kIdentifier) == 0 && havePartition && haveVolume) break;
    const u16 id = CheckUdfTag(d, version_, u32(at), blockSize_ - udf::tag::kSize);
    // One descriptor with a bad tag fails the whole sequence; the caller can mount the other one.
    if (id == 0) return false;
    if (id == udf::kTagPartition) {
      const u16 number = d.U16Or(udf::partition::kNumber);
      const u32 start = d.U32Or(udf::partition::kStart);
      const u64 blocks = VolumeBlocks();
      bool known = false;
      for (const sDescribed &p : described) known = known || p.number == number;
      if (!known && described.size() < kMaxPartitions && start < blocks) {
        // A partition that runs past the end of an image is read as far as it goes.
        const u32 length = u32(std::min<u64>(d.U32Or(udf::partition::kLength), blocks - start));
        described.push_back({number, start, length});
      }
      // Nothing has been kept when the first partition starts beyond the end of the volume.
      if (described.empty()) return false;
      havePartition = true;
    } else if (id == udf::kTagLogicalVolume && !haveVolume) {
      if (d.U32Or(udf::logical::kBlockSize) != blockSize_) return false;
      const u32 setLength = d.U32Or(udf::logical::kFileSet + udf::ad::kLength) & udf::ad::kLengthMask;
      if (setLength == 0) return false;
      fileSetBlock_ = d.U32Or(udf::logical::kFileSet + udf::ad::kLongBlock);
      filePartition_ = d.U16Or(udf::logical::kFileSetPartition);
      // A volume whose map table cannot be read is taken as one recorded partition,
      // as it was before partition maps were read at all.
      if (!ParseUdfPartitionMaps(d, maps_) || maps_.empty()) {
        // This map has no partition number yet; it gets that of the first partition described once
        // the walk is over.
        maps_.assign(1, sUdfPartitionMap());
        filePartition_ = 0;
      }
      // Rounded up in 64 bits, so the sum cannot wrap: 2049 bytes in 2048-byte blocks give 2.
      fileSetBlocks_ = u32((u64(setLength) + blockSize_ - 1) / blockSize_);
      label_ = UdfDString(d.Sub(udf::logical::kIdentifier, udf::logical::kIdentifierBytes), LabelChars());
      haveVolume = true;
    } else if (id == udf::kTagVolumePointer) {
      if (++jumps > kMaxSequenceJumps) return false;
      const u32 nextLength = d.U32Or(udf::pointer::kNextLength) & udf::ad::kLengthMask;
      at = d.U32Or(udf::pointer::kNextLocation);
      end = at + nextLength / blockSize_;
      // at already stands on the first block of the next extent, so the step at the loop's end
      // must be skipped.
      continue;
    } else if (id == udf::kTagTerminating && havePartition) {
      // A terminating descriptor met before any partition does not end the walk.
      break;
    }
    ++at;
  }
  if (!havePartition || !haveVolume) return false;
  // A descriptor found after the logical volume one ties the maps only now.
  if (maps_.size() == 1 && maps_[0].kind == eUdfMapKind::Physical && !maps_[0].described)
    maps_[0].number = described[0].number;
  return ResolveMaps(described);
}

// Here copy 1 is the main sequence and 2 the reserve one, unlike the 0 and 1 of the read methods.
// A failed mount leaves the volume unmounted, and ReadBlocks then refuses.
bool UdfVolume::Mount(u8 copy) {
  mounted_ = false;
  if (copy != 1 && copy != 2) return false;
  if (bytesPerSector_ < 512 || bytesPerSector_ > 65536 || (bytesPerSector_ & (bytesPerSector_ - 1))) return false;
  u32 mainBlock = 0, mainLength = 0, reserveBlock = 0, reserveLength = 0;
  if (!FindAnchor(mainBlock, mainLength, reserveBlock, reserveLength)) return false;
  // Whatever an earlier mount left is dropped before the walk, which fills these members as it
  // meets the descriptors.
  fileSetBlock_ = fileSetBlocks_ = 0;
  filePartition_ = 0;
  maps_.clear();
  label_.clear();
  if (!WalkSequence(copy == 1 ? mainBlock : reserveBlock, copy == 1 ? mainLength : reserveLength)) {
    mounted_ = false;
    maps_.clear();
    return false;
  }
  return mounted_;
}

// Decodes a block that is already in memory, so the scan can use it on any block. out is untouched
// when the tag fails, but may be partly filled when a later check does.
bool UdfVolume::ParseFileEntry(ByteView d, u16 partition, u32 block, sUdfFileEntry &out) const {
  const u16 id = CheckPartitionTag(d, block);
  if (id != udf::kTagFileEntry && id != udf::kTagExtendedFileEntry) return false;
  out = sUdfFileEntry();
  out.block = block;
  out.partition = partition;
  out.extended = id == udf::kTagExtendedFileEntry;
  out.fileType = d.U8Or(udf::icb::kFileType);
  out.icbFlags = d.U16Or(udf::icb::kFlags);
  // The low three bits tell how the data is found: 0 short, 1 long and 2 extended descriptors, 3
  // data embedded in the entry.
  out.allocationType = u8(out.icbFlags & 7);
  if (out.allocationType > 3) return false;
  out.informationLength = d.U64Or(udf::fe::kInformationLength);
  const size_t ea = out.extended ? udf::efe::kEaLength : udf::fe::kEaLength;
  const size_t adl = out.extended ? udf::efe::kAdLength : udf::fe::kAdLength;
  const size_t data = out.extended ? udf::efe::kData : udf::fe::kData;
  const u64 eaLength = d.U32Or(ea), adLength = d.U32Or(adl);
  // Both lengths come from the disc as 32-bit values; adding them in 64 bits keeps the sum from
  // wrapping past the check.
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
    // A plain file entry records no creation time, so the modification time stands in for it.
    out.created = out.modified;
    out.uniqueId = d.U64Or(udf::fe::kUniqueId);
  }
  return true;
}

// Follows indirect entries until another kind of descriptor turns up, which must then parse as a
// file entry. Each hop may lead to another partition.
bool UdfVolume::ReadFileEntry(u16 partition, u32 block, sUdfFileEntry &out) {
  if (!mounted_) return false;
  std::vector<u8> bytes(blockSize_);
  std::set<std::pair<u16, u32>> seen;
  for (u32 hop = 0; hop < kMaxIndirectEntries; ++hop) {
    // Coming back to a block already visited means the chain is a loop.
    if (!seen.insert({partition, block}).second) return false;
    // A metadata partition's block that its metadata file gives spoilt is taken from
    // the mirror.
    u16 id = 0;
    for (u8 copy = 0; copy < Copies(partition) && id == 0; ++copy) {
      if (ReadBlocks(partition, block, 1, bytes.data(), copy) != kErrSuccess) continue;
      id = CheckPartitionTag(ByteView(bytes.data(), bytes.size()), block);
    }
    ByteView d(bytes.data(), bytes.size());
    // An id of 0 means that no copy gave a valid tag.
    if (id != udf::kTagIndirectEntry) return id != 0 && ParseFileEntry(d, partition, block, out);
    block = d.U32Or(udf::indirect::kNext + udf::ad::kLongBlock);
    partition = d.U16Or(udf::indirect::kNextPartition);
  }
  return false;
}

// Goes from the file set descriptor to the root folder's file entry. A copy that cannot be read or
// lacks the right tag gives way to the next; the first good one decides, even if its root entry
// then fails.
bool UdfVolume::ReadRoot(sUdfFileEntry &out) {
  if (!mounted_) return false;
  std::vector<u8> bytes(blockSize_);
  for (u8 copy = 0; copy < Copies(filePartition_); ++copy) {
    if (ReadBlocks(filePartition_, fileSetBlock_, 1, bytes.data(), copy) != kErrSuccess) continue;
    ByteView d(bytes.data(), bytes.size());
    if (CheckPartitionTag(d, fileSetBlock_) != udf::kTagFileSet) continue;
    return ReadFileEntry(d.U16Or(udf::fileset::kRootPartition), d.U32Or(udf::fileset::kRoot + udf::ad::kLongBlock),
                         out);
  }
  return false;
}

bool UdfVolume::StreamRuns(const sUdfStream &s, std::vector<sUdfRun> &runs) {
  // Continuation blocks of a metadata partition are taken from the mirror when the
  // metadata file's copy of one is spoilt.
  bool ok = StreamRunsCopy(s, 0, runs);
  if (!ok && Copies(s.partition) > 1) {
    std::vector<sUdfRun> mirrored;
    if (StreamRunsCopy(s, 1, mirrored) || mirrored.size() > runs.size()) {
      runs = std::move(mirrored);
      ok = true;
    }
  }
  return ok;
}

// Flattens a stream's allocation descriptors into runs that follow each other without gaps. When
// it returns false, runs still holds the extents gathered so far. Embedded data has no extents and
// gives an empty list with true.
bool UdfVolume::StreamRunsCopy(const sUdfStream &s, u8 copy, std::vector<sUdfRun> &runs) {
  runs.clear();
  if (s.allocationType == 3) return true;
  const size_t size = UdfDescriptorSize(s.allocationType);
  if (size == 0) return false;
  std::vector<u8> descriptors = s.descriptors;
  std::vector<u8> block(blockSize_);
  std::set<std::pair<u16, u32>> seen;
  // Short descriptors, and the blocks that continue them, address the ICB's partition.
  u16 continuedIn = s.partition;
  u64 offset = 0;
  u32 continuations = 0;
  for (size_t at = 0;;) {
    sUdfExtent e;
    if (!ReadUdfExtent(ByteView(descriptors.data(), descriptors.size()), at, s.allocationType, e)) return true;
    at += size;
    // A zero length ends the list, whatever bytes follow.
    if (e.length == 0) return true;
    const u16 partition = e.hasPartition ? e.partition : s.partition;
    if (e.type == udf::ad::kNextDescriptors) {
      // The list goes on in an allocation extent descriptor of its own block.
      const u16 in = e.hasPartition ? e.partition : continuedIn;
      // A continuation block met twice would make the list endless.
      if (++continuations > kMaxContinuations || !seen.insert({in, e.block}).second) return false;
      if (ReadBlocks(in, e.block, 1, block.data(), copy) != kErrSuccess) return false;
      ByteView d(block.data(), block.size());
      if (CheckPartitionTag(d, e.block) != udf::kTagAllocationExtent) return false;
      const u32 length = d.U32Or(udf::aed::kAdLength);
      // The pointer's own length limits how much of the block counts, and header and descriptors
      // together must fit in it.
      const u32 room = std::min<u32>(e.length, blockSize_);
      if (length > room || udf::aed::kData + size_t(length) > room) return false;
      // The new list replaces the old one, so descriptors after the pointer are not used, and
      // reading starts again at 0.
      descriptors.assign(block.begin() + udf::aed::kData, block.begin() + udf::aed::kData + length);
      continuedIn = in;
      at = 0;
      continue;
    }
    if (runs.size() >= kMaxRuns) return false;
    // Extents that are not recorded are kept too, because they take up offsets: extents of 4096
    // and 2048 bytes start at 0 and 4096, and the next one at 6144.
    runs.push_back({offset, e.length, e.block, e.type, partition});
    offset += e.length;
  }
}

u16 UdfVolume::ReadStream(const sUdfStream &s, const std::vector<sUdfRun> &runs, u64 offset, u32 count, u8 *out) {
  return ReadStreamCopy(s, runs, offset, count, out, 0);
}

u16 UdfVolume::ReadStreamCopy(const sUdfStream &s, const std::vector<sUdfRun> &runs, u64 offset, u32 count, u8 *out,
                              u8 copy) {
  // The range must lie wholly inside the stream, else nothing is written to out.
  if (offset > s.size || count > s.size - offset) return kErrHandleEof;
  if (count == 0) return kErrSuccess;
  // Unrecorded extents read as zeros, so the loop below can simply step over them.
  std::memset(out, 0, count);
  if (s.allocationType == 3) {
    if (offset >= s.descriptors.size()) return kErrHandleEof;
    const size_t n = size_t(std::min<u64>(count, s.descriptors.size() - offset));
    std::memcpy(out, s.descriptors.data() + offset, n);
    // When the entry holds fewer bytes than its size claims, those present are delivered, the rest
    // stay zero and the result is an error.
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
        // With 2048-byte blocks, position 3000 is 952 bytes into block 1. A long read then takes
        // 131072 - 952 = 130120 bytes, which together with the skipped ones fill exactly 64
        // blocks.
        const u64 want = std::min<u64>(take - done, u64(kChunkBlocks) * blockSize_ - skip);
        const u32 blocks = u32((skip + want + blockSize_ - 1) / blockSize_);
        chunk.assign(size_t(blocks) * blockSize_, 0);
        u16 rc = kErrSectorNotFound;
        if (u64(run->block) + firstBlock <= 0xFFFFFFFFu)
          rc = ReadBlocks(run->partition, u32(run->block + firstBlock), blocks, chunk.data(), copy);
        // A failed chunk does not stop the read: the later ones are still fetched and the last
        // error is returned.
        if (rc) last = rc;
        std::memcpy(out + (pos - offset) + done, chunk.data() + skip, size_t(want));
        done += want;
      }
    }
    pos += take;
  }
  return last;
}

// Adds the directory's identifiers to out without clearing it. On false, out still gets those that
// could be read, which callers may use.
bool UdfVolume::ReadDirectory(const sUdfStream &dir, std::vector<sUdfIdentifier> &out) {
  std::vector<sUdfIdentifier> ids;
  bool ok = ReadDirectoryCopy(dir, 0, ids);
  if (!ok && Copies(dir.partition) > 1) {
    // The mirror of a metadata partition holds the same directory: take it when the
    // metadata file's copy does not read through.
    std::vector<sUdfIdentifier> mirrored;
    const bool mirrorOk = ReadDirectoryCopy(dir, 1, mirrored);
    // An incomplete mirror is still preferred when it yields more identifiers, but the result then
    // stays false.
    if (mirrorOk || mirrored.size() > ids.size()) {
      ids = std::move(mirrored);
      ok = mirrorOk;
    }
  }
  for (sUdfIdentifier &id : ids) out.push_back(std::move(id));
  return ok;
}

bool UdfVolume::ReadDirectoryCopy(const sUdfStream &dir, u8 copy, std::vector<sUdfIdentifier> &out) {
  std::vector<sUdfRun> runs;
  bool complete = StreamRunsCopy(dir, copy, runs);
  // No more than the extents hold and the partition can store is read, whatever size
  // the file entry claims.
  u64 held = dir.allocationType == 3 ? dir.descriptors.size() : 0;
  for (const sUdfRun &r : runs) held += r.length;
  u64 size = std::min({dir.size, held, u64(PartitionBlocks(dir.partition)) * blockSize_});
  // A shortened directory is still walked, but the result tells that it is not whole.
  if (size < dir.size) complete = false;
  if (size > kMaxDirectoryBytes) {
    size = kMaxDirectoryBytes;
    complete = false;
  }
  std::vector<u8> bytes(static_cast<size_t>(size));
  sUdfStream bounded = dir;
  // The read is checked against the stream's size, so it must see the reduced one.
  bounded.size = size;
  // What cannot be read is zeros and stops the walk at its first identifier.
  (void)ReadStreamCopy(bounded, runs, 0, u32(size), bytes.data(), copy);
  ByteView v(bytes.data(), bytes.size());
  u64 at = 0;
  while (at + udf::fid::kFixed <= size) {
    ByteView f = v.From(size_t(at));
    const u32 nameLength = f.U8Or(udf::fid::kNameLength);
    const u32 implementation = f.U16Or(udf::fid::kImplementationLength);
    const u64 used = u64(udf::fid::kFixed) + implementation + nameLength;
    // Identifiers are padded to a multiple of 4 bytes: 47 used bytes take up 48.
    const u64 total = (used + 3) & ~u64(3);
    // used is compared, not total, so a last identifier without its padding still counts.
    if (used > size - at || total > blockSize_) return false;
    u32 block = dir.icbBlock;
    if (dir.allocationType != 3) {
      const sUdfRun *run = FindUdfRun(runs, at);
      if (!run) return false;
      // An identifier's tag records the block it starts in. With 2048-byte blocks and a run at
      // offset 4096 and block 70, position 6200 lies in block 71.
      block = u32(run->block + (at - run->offset) / blockSize_);
    }
    if (CheckPartitionTag(f, block) != udf::kTagFileIdentifier) return false;
    sUdfIdentifier id;
    id.characteristics = f.U8Or(udf::fid::kCharacteristics);
    id.icbBlock = f.U32Or(udf::fid::kIcb + udf::ad::kLongBlock);
    id.icbPartition = f.U16Or(udf::fid::kIcbPartition);
    id.offset = at;
    id.name = UdfName(f.Sub(size_t(udf::fid::kFixed + implementation), nameLength));
    out.push_back(std::move(id));
    at += total;
  }
  return complete;
}
