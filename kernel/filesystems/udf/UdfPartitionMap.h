// The partitions a UDF logical volume addresses through its partition maps: a
// partition recorded as it stands, a rewritable disc's sparable partition (defective
// packets moved to spare places a sparing table lists), a write-once disc's virtual
// partition (blocks found through the virtual allocation table) and the metadata
// partition of UDF 2.50 and later (blocks of the metadata file, or of its mirror).
#pragma once
#include <map>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

enum class eUdfMapKind : u8 { Physical, Sparable, Virtual, Metadata };

// One piece of a stream: bytes [offset, offset + length) of the stream lie at `block`
// of the partition `partition` refers to (or read as zeros when not recorded).
struct sUdfRun {
  u64 offset = 0;
  u64 length = 0;
  u32 block = 0;
  u8 type = 0;
  u16 partition = 0;
};

struct sUdfPartitionMap {
  eUdfMapKind kind = eUdfMapKind::Physical;
  u16 number = 0;  // the partition descriptor's number
  // The partition descriptor's place, in blocks of the volume; unset when no
  // descriptor of that number was recorded.
  bool described = false;
  u32 start = 0, length = 0;
  // Sparable: packets of packetLength blocks; the sparing tables' places and size, and
  // what they say: a packet's first partition block to the volume block it moved to.
  u32 packetLength = 0;
  u32 tableSize = 0;
  std::vector<u32> tableLocations;
  std::map<u32, u32> remaps;
  // Virtual and metadata: the map of the same partition that holds their blocks.
  u16 underlying = 0;
  // Virtual: virtual block to a block of the underlying partition.
  std::vector<u32> vat;
  // Metadata: the metadata file (0) and its mirror (1), partition blocks of their file
  // entries, and their pieces once read (empty when that copy could not be read).
  u32 fileLocation[2] = {0, 0};
  std::vector<sUdfRun> file[2];
  u64 fileSize[2] = {0, 0};
  bool fileReady[2] = {false, false};
};

// Reads the partition maps of a logical volume descriptor. False when the table does
// not fit the descriptor or holds a map of an unknown kind.
bool ParseUdfPartitionMaps(ByteView lvd, std::vector<sUdfPartitionMap> &out);

// Reads a sparing table's bytes: false unless it carries the sparing table's name and
// a sound checksum and CRC; its sequence number and remaps otherwise.
bool ParseUdfSparingTable(ByteView table, u32 &sequence, std::map<u32, u32> &remaps);
