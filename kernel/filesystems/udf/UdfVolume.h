// A UDF volume's structure as read from its sectors: the anchor, the volume descriptor
// sequence, the partition and the file set, and the reading of file entries, file
// identifiers and data streams. It knows nothing of drives or entries, so tests and
// fuzz targets drive it over plain bytes.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"
#include "kernel/filesystems/udf/UdfFields.h"
#include "kernel/filesystems/udf/UdfPartitionMap.h"

// A file entry or extended file entry.
struct sUdfFileEntry {
  u32 block = 0;  // partition-relative ICB location (after following indirect entries)
  u16 partition = 0;  // the partition reference it lies in
  bool extended = false;
  u8 fileType = 0;
  u16 icbFlags = 0;
  u8 allocationType = 0;  // 0 short, 1 long, 2 extended descriptors, 3 embedded data
  u64 informationLength = 0;
  u64 uniqueId = 0;
  sDateTime accessed, modified, created;
  std::vector<u8> descriptors;  // the allocation descriptors, or the embedded data
  bool IsDirectory() const;
};

// A file identifier descriptor of a directory.
struct sUdfIdentifier {
  u8 characteristics = 0;
  std::u16string name;
  u32 icbBlock = 0;  // partition-relative
  u16 icbPartition = 0;
  u64 offset = 0;    // in the directory's data
};

// A data stream as handles read it.
struct sUdfStream {
  u64 size = 0;
  u32 icbBlock = 0;
  u16 partition = 0;  // the ICB's partition, which short descriptors address
  u8 allocationType = 0;
  std::vector<u8> descriptors;
};

// The stream a file entry's descriptors (or embedded data) make up.
sUdfStream UdfStreamOf(const sUdfFileEntry &fe);

class UdfVolume {
public:
  // Reads count sectors (of the volume, relative to its start); 0 on success.
  using Reader = std::function<u16(u64 sector, u32 count, void *buffer)>;

  UdfVolume(Reader reader, u32 bytesPerSector, u64 volumeSectors);

  // Finds the anchor and walks the main (copy 1) or reserve (copy 2) sequence.
  bool Mount(u8 copy);
  bool Mounted() const { return mounted_; }

  u32 BytesPerSector() const { return bytesPerSector_; }
  u32 BlockSize() const { return blockSize_; }
  u32 SectorsPerBlock() const { return blockSize_ / bytesPerSector_; }
  u16 DescriptorVersion() const { return version_; }
  // The file partition is the one that holds the file set (and, normally, every file
  // entry): a metadata or virtual partition where the volume has one. Its start is
  // that of its partition descriptor; its length its own, in blocks.
  u16 FilePartition() const { return filePartition_; }
  u32 PartitionStart() const;
  u32 PartitionLength() const { return PartitionBlocks(filePartition_); }
  u32 FileSetBlock() const { return fileSetBlock_; }
  u32 FileSetBlocks() const { return fileSetBlocks_; }
  const std::u16string &Label() const { return label_; }
  const std::vector<sUdfPartitionMap> &Partitions() const { return maps_; }

  // The blocks a partition reference addresses; 0 for one that is not known.
  u32 PartitionBlocks(u16 partition) const;
  // The volume block that holds a block of a partition. A metadata partition is read
  // through its metadata file (copy 0) or its mirror (copy 1); copy 0 takes the mirror
  // when the metadata file could not be read.
  bool MapBlock(u16 partition, u32 block, u64 &volumeBlock, u8 copy = 0) const;
  // How many copies of the partition's blocks can be read (2 for a metadata partition
  // with both files).
  u8 Copies(u16 partition) const;

  // Reads blocks of a partition; 0 on success, an error when one lies outside.
  u16 ReadBlocks(u16 partition, u32 block, u32 count, u8 *out, u8 copy = 0);
  // Reads blocks of the file partition.
  u16 ReadPartitionBlocks(u32 block, u32 count, u8 *out) { return ReadBlocks(filePartition_, block, count, out); }
  // The tag identifier of a partition block's descriptor that passes the check, else 0.
  u16 CheckPartitionTag(ByteView descriptor, u32 block) const;

  // The file entry at that ICB (indirect entries followed, a bounded number of times).
  bool ReadFileEntry(u16 partition, u32 block, sUdfFileEntry &out);
  // Parses a block read at `block` as a file entry; false when it is none.
  bool ParseFileEntry(ByteView bytes, u16 partition, u32 block, sUdfFileEntry &out) const;
  // The root folder's file entry, through the file set descriptor.
  bool ReadRoot(sUdfFileEntry &out);

  // The stream's pieces in order, continuation extents followed (bounded). False when
  // the descriptors could not all be followed; the pieces read up to there stay.
  bool StreamRuns(const sUdfStream &stream, std::vector<sUdfRun> &runs);
  // Copies count bytes from offset of the stream: 38 past its size, 6 for a part that
  // no extent covers, a read error for unreadable blocks (those bytes are zero).
  u16 ReadStream(const sUdfStream &stream, const std::vector<sUdfRun> &runs, u64 offset, u32 count, u8 *out);
  // The identifiers of a directory, read as one byte stream (identifiers may cross
  // block boundaries). False when an identifier fails its check; those before it stay.
  bool ReadDirectory(const sUdfStream &directory, std::vector<sUdfIdentifier> &out);

private:
  struct sDescribed {
    u16 number;
    u32 start, length;
  };
  bool FindAnchor(u32 &mainBlock, u32 &mainLength, u32 &reserveBlock, u32 &reserveLength);
  bool WalkSequence(u32 block, u32 length);
  // UdfVolumeMaps.cpp: ties the maps to their partition descriptors and reads what the
  // sparable, virtual and metadata partitions need.
  bool ResolveMaps(const std::vector<sDescribed> &described);
  void LoadSparingTables(sUdfPartitionMap &map);
  bool LoadVat(sUdfPartitionMap &map);
  bool ReadVat(const sUdfFileEntry &fe, u32 physicalBlocks, std::vector<u32> &vat);
  void LoadMetadataFiles(sUdfPartitionMap &map);
  bool ReadDirectoryCopy(const sUdfStream &directory, u8 copy, std::vector<sUdfIdentifier> &out);
  bool StreamRunsCopy(const sUdfStream &stream, u8 copy, std::vector<sUdfRun> &runs);
  u16 ReadStreamCopy(const sUdfStream &stream, const std::vector<sUdfRun> &runs, u64 offset, u32 count, u8 *out,
                     u8 copy);
  u16 ReadVolumeBlocks(u64 block, u32 count, u8 *out);
  u64 VolumeBlocks() const { return blockSize_ ? volumeSectors_ / (blockSize_ / bytesPerSector_) : 0; }

  Reader reader_;
  u32 bytesPerSector_;
  u64 volumeSectors_;
  u32 blockSize_ = 0;
  u16 version_ = 0;
  bool mounted_ = false;
  std::vector<sUdfPartitionMap> maps_;
  u16 filePartition_ = 0;
  u32 fileSetBlock_ = 0;
  u32 fileSetBlocks_ = 0;
  std::u16string label_;
};

// The unit a stream maps a byte offset to: the run that holds it, or null.
const sUdfRun *FindUdfRun(const std::vector<sUdfRun> &runs, u64 offset);
