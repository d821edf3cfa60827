/*
 * Makes UDF volumes by editing the bytes of existing ones. AppendSession copies the root entry and
 * the allocation table of a write-once disc into new blocks at its end and patches the copies,
 * leaving the old blocks untouched. MakeMetadataVolume edits in place: it adds a second partition
 * map, redirects the references to it, and then duplicates the used blocks for the mirror. In
 * both, a descriptor's fields and lengths must be final before it is sealed, and blocks must be
 * sealed before they are duplicated.
 */
#include "tests/filesystems/udf/UdfPartitionMakers.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "tests/filesystems/udf/UdfImages.h"

namespace tw::test {

namespace {

// The three offsets count from the start of the image, not of the entry. The extended attributes
// begin at data, so the allocation descriptors or embedded bytes begin at data plus the length
// stored at ea.
struct sFileEntryPlace {
  bool extended;
  size_t ea, adLength, data;  // offsets of the lengths and of the descriptor area
};
sFileEntryPlace PlaceOf(const std::vector<uint8_t> &b, size_t at) {
  // Tag 266 is an extended file entry with 216 fixed bytes; anything else is taken as a plain one
  // with 176.
  const bool extended = U16At(b, at) == 266;
  return {extended, at + (extended ? 208u : 168u), at + (extended ? 212u : 172u), at + (extended ? 216u : 176u)};
}

// Replaces the embedded data of the file entry at `at`, its lengths and its CRC.
void SetEmbedded(std::vector<uint8_t> &b, size_t at, const std::vector<uint8_t> &data, size_t block) {
  const sFileEntryPlace p = PlaceOf(b, at);
  const size_t area = p.data + U32At(b, p.ea);
  // A failed assertion returns from this function only; the caller carries on with the entry
  // unchanged.
  ASSERT_LE(area + data.size(), at + block);
  std::fill(b.begin() + long(area), b.begin() + long(at + block), 0);
  std::copy(data.begin(), data.end(), b.begin() + long(area));
  PutU32(b, p.adLength, uint32_t(data.size()));
  // The information length has 64 bits, so its upper half is cleared as well.
  PutU32(b, at + 56, uint32_t(data.size()));
  PutU32(b, at + 60, 0);
  // The CRC covers what follows the 16-byte tag: a plain entry without attributes holding 14 bytes
  // gives 176 + 14 - 16 = 174.
  PutU16(b, at + 10, uint16_t(area + data.size() - at - 16));
  ResealDescriptor(b, at);
}
std::vector<uint8_t> Embedded(const std::vector<uint8_t> &b, size_t at) {
  const sFileEntryPlace p = PlaceOf(b, at);
  const size_t area = p.data + U32At(b, p.ea);
  return std::vector<uint8_t>(b.begin() + long(area), b.begin() + long(area + U32At(b, p.adLength)));
}

// A file identifier naming `name` at (partition reference, block), recorded in the
// directory whose file entry is at virtual block `directory`.
std::vector<uint8_t> Identifier(const std::string &name, uint16_t version, uint32_t directory, uint32_t block,
                                uint16_t partition) {
  std::vector<uint8_t> f(38 + name.size() + 1, 0);
  // The total is rounded up to a multiple of 4. For "added.txt" it is 38 + 9 + 1 = 48, which needs
  // no padding.
  f.resize((f.size() + 3) & ~size_t(3), 0);
  PutU16(f, 0, 257);
  PutU16(f, 2, version);
  PutU32(f, 12, directory);
  PutU16(f, 10, uint16_t(f.size() - 16));
  PutU16(f, 16, 1);
  f[19] = uint8_t(name.size() + 1);
  // From 20 on lies the long allocation descriptor of the named file's entry: length, block,
  // partition reference. The length is the block size AppendSession works with.
  PutU32(f, 20, 2048);
  PutU32(f, 24, block);
  PutU16(f, 28, partition);
  f[38] = 8;
  std::memcpy(&f[39], name.data(), name.size());
  ResealDescriptor(f, 0);
  return f;
}

}  // namespace

std::vector<uint8_t> AppendSession(const std::vector<uint8_t> &disc, uint32_t start, const std::string &name,
                                   const std::string &text) {
  const size_t block = 2048;
  std::vector<uint8_t> b = disc;
  const size_t blocks = b.size() / block;
  const size_t vatAt = (blocks - 1) * block;
  const uint32_t vatBlock = uint32_t(blocks - 1 - start);
  // File type 248 marks the 2.00 form of the table.
  const bool form200 = b[vatAt + 27] == 248;
  std::vector<uint8_t> vat = Embedded(b, vatAt);
  // The 2.00 form starts with a header that gives its own length. The 1.50 form starts with the
  // entries and ends in 36 bytes, a 32-byte identifier and the previous table's place. With two
  // entries it has 44 bytes, so end is 8 and fresh is 2.
  const size_t first = form200 ? U16At(vat, 0) : 0, end = form200 ? vat.size() : vat.size() - 36;
  // The root is taken to be virtual block 1, and its table entry is a block number counted from
  // the partition's start.
  const uint32_t root = 1, rootPhysical = U32At(vat, first + 4 * root);
  const uint32_t fresh = uint32_t((end - first) / 4);  // the new file's virtual block
  b.resize(b.size() + 3 * block, 0);
  const size_t fileAt = (blocks)*block, rootAt = (blocks + 1) * block, newVatAt = (blocks + 2) * block;
  const uint16_t version = U16At(b, vatAt + 2);

  // The file: a copy of the root's entry made a file with its text embedded.
  std::copy_n(b.begin() + long((start + rootPhysical) * block), block, b.begin() + long(fileAt));
  // Tag locations of the file and the root are virtual block numbers; the root's copy already
  // carries the right one.
  PutU32(b, fileAt + 12, fresh);
  b[fileAt + 27] = 5;
  SetEmbedded(b, fileAt, std::vector<uint8_t>(text.begin(), text.end()), block);

  std::copy_n(b.begin() + long((start + rootPhysical) * block), block, b.begin() + long(rootAt));
  std::vector<uint8_t> dir = Embedded(b, rootAt);
  const std::vector<uint8_t> id = Identifier(name, version, root, fresh, 1);
  dir.insert(dir.end(), id.begin(), id.end());
  SetEmbedded(b, rootAt, dir, block);

  std::copy_n(b.begin() + long(vatAt), block, b.begin() + long(newVatAt));
  // The table itself is addressed physically, so its tag takes the real block, three after the old
  // table.
  PutU32(b, newVatAt + 12, vatBlock + 3);
  std::vector<uint8_t> entries(4);
  PutU32(entries, 0, vatBlock + 1);
  PutU32(vat, first + 4 * root, vatBlock + 2);
  // Inserting at end makes the new entry number fresh and keeps the 1.50 form's trailer last,
  // which the size - 4 below relies on.
  vat.insert(vat.begin() + long(end), entries.begin(), entries.end());
  // The previous table's place: in the 2.00 header, or after the 1.50 form's name.
  if (form200) {
    PutU32(vat, 132, vatBlock);
  } else {
    PutU32(vat, vat.size() - 4, vatBlock);
  }
  SetEmbedded(b, newVatAt, vat, block);
  return b;
}


MetadataImage MakeMetadataVolume(const std::vector<uint8_t> &filled, size_t block) {
  MetadataImage m;
  m.bytes = filled;
  m.block = block;
  std::vector<uint8_t> &b = m.bytes;
  uint32_t length = 0, fileSet = 0;
  uint16_t version = 0;
  {
    UdfOnBytes u(filled, uint32_t(block));
    const UdfVolume &v = u.drive->Volume();
    m.start = v.Partitions().at(0).start;
    length = v.Partitions().at(0).length;
    fileSet = v.FileSetBlock();
    version = v.DescriptorVersion();
  }
  const size_t anchor = 256 * block;
  // The anchor in block 256 gives length and place of the main descriptor sequence at 16 and of
  // the reserve one at 24. Both are changed, so they agree whichever is read.
  for (size_t pointer : {size_t(16), size_t(24)}) {
    const uint32_t first = U32At(b, anchor + pointer + 4), count = U32At(b, anchor + pointer) / uint32_t(block);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = (first + i) * block;
      if (U16At(b, at) != 6) continue;
      // The map table now holds the old 6-byte map and a new 64-byte one behind it.
      PutU32(b, at + 264, 6 + 64);
      PutU32(b, at + 268, 2);
      const size_t map = at + 440 + 6;
      std::fill(b.begin() + long(map), b.begin() + long(map + 64), 0);
      b[map] = 2;
      b[map + 1] = 64;
      std::memcpy(&b[map + 5], "*UDF Metadata Partition", 23);
      PutU16(b, map + 28, 0x0250);
      PutU16(b, map + 36, 1);
      // The new map names the same partition number as the plain map before it.
      PutU16(b, map + 38, U16At(b, at + 440 + 4));
      PutU32(b, map + 48, 0xFFFFFFFF);
      PutU32(b, map + 52, 32);
      PutU16(b, map + 56, 1);
      PutU16(b, at + 256, 1);  // the file set lies in the metadata partition
      PutU16(b, at + 10, uint16_t(440 + 70 - 16));
      m.mainFile = map;  // the places are written below, once known
    }
  }
  // Every identifier and the file set point into the metadata partition now.
  const size_t from = size_t(m.start) * block, to = size_t(m.start + length) * block;
  PutU16(b, from + fileSet * block + 408, 1);
  ResealDescriptor(b, from + fileSet * block);
  // Identifiers are searched at every multiple of 4, file data included. Version and checksum must
  // fit too, so that chance bytes with the value 257 are left alone.
  for (size_t at = from; at + 38 < to; at += 4) {
    if (U16At(b, at) != 257 || U16At(b, at + 2) != version) continue;
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
      if (i != 4) sum = uint8_t(sum + b[at + i]);
    if (sum != b[at + 4]) continue;
    PutU16(b, at + 28, 1);
    ResealDescriptor(b, at);
  }
  // Identifiers embedded in a file entry lie under its CRC, so the entries are sealed again after
  // them.
  for (size_t at = from; at < to; at += block) {
    const uint16_t id = U16At(b, at);
    if ((id == 261 || id == 266) && U16At(b, at + 2) == version) ResealDescriptor(b, at);
  }
  // The used part ends with the last block that is not all zero.
  uint32_t used = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const auto first = b.begin() + long(from + k * block);
    if (std::any_of(first, first + long(block), [](uint8_t x) { return x != 0; })) used = k + 1;
  }
  m.used = used;
  // With 100 used blocks the copy starts at 108 and the two file entries take blocks 209 and 210,
  // beyond both ranges.
  m.mirrorCopy = used + 8;
  m.mainFile = m.mirrorCopy + used + 1;
  m.mirrorFile = m.mainFile + 1;
  if (m.mirrorFile >= length) return MetadataImage();
  std::copy_n(b.begin() + long(from), used * block, b.begin() + long(from + m.mirrorCopy * block));
  auto fileEntry = [&](uint32_t place, uint8_t type, uint32_t bytes, uint32_t position) {
    const size_t at = from + place * block;
    std::fill(b.begin() + long(at), b.begin() + long(at + block), 0);
    PutU16(b, at, 261);
    PutU16(b, at + 2, version);
    PutU32(b, at + 12, place);
    PutU16(b, at + 16 + 4, 4);  // strategy 4
    PutU16(b, at + 16 + 8, 1);
    b[at + 27] = type;
    PutU32(b, at + 56, bytes);
    // One short allocation descriptor of 8 bytes maps the whole file as a single extent.
    PutU32(b, at + 172, 8);
    PutU32(b, at + 176, bytes);
    PutU32(b, at + 180, position);
    PutU16(b, at + 10, 176 + 8 - 16);
    ResealDescriptor(b, at);
  };
  fileEntry(m.mainFile, 250, uint32_t(used * block), 0);
  fileEntry(m.mirrorFile, 251, uint32_t(used * block), m.mirrorCopy);
  // The volume descriptors were left unsealed until now, because the places of both file entries
  // go into them.
  for (size_t pointer : {size_t(16), size_t(24)}) {
    const uint32_t first = U32At(b, anchor + pointer + 4), count = U32At(b, anchor + pointer) / uint32_t(block);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = (first + i) * block;
      if (U16At(b, at) != 6) continue;
      PutU32(b, at + 440 + 6 + 40, m.mainFile);
      PutU32(b, at + 440 + 6 + 44, m.mirrorFile);
      ResealDescriptor(b, at);
    }
  }
  return m;
}


}  // namespace tw::test
