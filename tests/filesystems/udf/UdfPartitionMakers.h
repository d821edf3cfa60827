// Makers of UDF volumes that no outside tool here writes, from volumes that mkudffs
// and udfclient did: a session appended to a write-once disc, and a UDF 2.50
// metadata partition laid over a filled volume. The descriptors they write are sealed
// by the test's own checksum and CRC code, so they check the kernel's reading.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tw::test {

// Appends a session to a write-once disc (2048-byte blocks, its virtual allocation
// table in its last block, the physical partition from `start`) the way a packet
// writer does: the new file's entry with `text` embedded, a new root entry that names
// it, and a new virtual allocation table that maps the root's virtual block to the new
// entry, all after what was recorded.
std::vector<uint8_t> AppendSession(const std::vector<uint8_t> &disc, uint32_t start, const std::string &name,
                                   const std::string &text);

// A filled volume of one partition turned into a UDF 2.50 one: the file set, the file
// entries and the directories are addressed through a metadata partition whose
// metadata file covers the used part of the partition (so blocks keep their numbers)
// and whose mirror file covers a copy of it further on; file data stays where it was.
struct MetadataImage {
  std::vector<uint8_t> bytes;  // empty when the partition has no room for the mirror
  size_t block = 0;
  uint32_t start = 0;                        // the partition's first block
  uint32_t mainFile = 0, mirrorFile = 0;     // their file entries, blocks of the partition
  uint32_t mirrorCopy = 0, used = 0;         // where the copy starts, and its blocks
};
MetadataImage MakeMetadataVolume(const std::vector<uint8_t> &filled, size_t block);

}  // namespace tw::test
