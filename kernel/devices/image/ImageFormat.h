// The on-disk pieces of a disk image other than its description text: chunk-file
// names, the header and index of packed images, and the check value.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/core/ByteReader.h"
#include "kernel/core/CKString.h"

// A description that the header gives no length: a record of its own (the marker, then
// the number of UTF-16 characters) followed by the characters.
namespace imagetext {
inline constexpr size_t kMarker = 0, kLength = 2, kBytes = 4;
inline constexpr u16 kMarkerValue = 512;
}  // namespace imagetext

// Reads and writes move whole blocks of at most this many bytes.
inline constexpr u32 kImageBlockBytes = 65280;

// The header at the start of a packed image's first chunk (64 bytes, little-endian).
struct sPackedImageHeader {
  static constexpr size_t kBytes = 64;
  static constexpr u32 kMagic = 0x07AF0A08;
  static constexpr u16 kPackedKindA = 0xAA55;
  static constexpr u16 kPackedKindB = 0x55AA;  // each stored block starts with 8 foreign bytes

  // Named offsets, shared by Load and Store.
  static constexpr size_t oMagic = 0, oLetters = 4, oVersion = 8, oHeaderSize = 10, oBytesPerSector = 12,
                          oSectorsPerBlock = 14, oTotalSectors = 16, oAllocationUnit = 24, oCheckValue = 26,
                          oHeaderSum = 30, oDescriptionOffset = 38, oDescriptionLength = 42, oReserved1 = 46,
                          oReserved2 = 54, oPackingKind = 62;

  u32 magic = 0;
  u32 letters = 0;
  u16 version = 0;
  u16 headerSize = 0;
  u16 bytesPerSector = 512;
  u16 sectorsPerBlock = 1;
  u64 totalSectors = 0;
  u16 allocationUnit = 0;
  u32 checkValue = 0;
  u64 headerSum = 0;
  u32 descriptionOffset = 0;
  u32 descriptionLength = 0;
  u64 reserved1 = 0;
  u64 reserved2 = 0;
  u16 packingKind = 0;  // 0 for plain images

  bool Load(ByteView bytes);
  void Store(u8 *out) const;  // kBytes bytes
  // Every test a first chunk must pass to be taken as a packed image.
  bool IsValid() const;
  // The number of index entries that describe the image's blocks.
  u64 BlockCount() const;
  // The sum the header must carry, over the header fields and the block entries.
  u64 ComputeSum(const u8 *indexPages, size_t indexBytes) const;
};

// One 8-byte index entry: offset in allocation units (low half), stored length (high).
struct sPackedIndexEntry {
  static constexpr size_t kBytes = 8;
  static constexpr size_t kPerPage = 64;
  static constexpr size_t kPageBytes = 512;
  u32 offsetUnits = 0;
  u32 storedBytes = 0;
  bool Load(ByteView page, size_t entry);
};

// The suffix of chunk n (from 1): ".001" to ".999"; from the 1,000th chunk on the
// number simply grows (".1000"), so no later chunk ever takes an earlier one's name.
CKString ChunkSuffix(u32 n);
// The folder part of a path, up to and including its last "/" or "\" (empty when none),
// and the part after it.
CKString PathFolder(const CKString &path);
CKString PathBaseName(const CKString &path);
bool HasFolderSeparator(const CKString &path);

// The check value over an image's data in stream order: CRC-32C, continued from the
// value before (0 at the start). A computed 0 only means "no check value".
u32 UpdateImageCheck(u32 value, const u8 *data, size_t size);
// "1A2B-3C4D", high 16 bits first.
CKString ImageCheckText(u32 value);
// The CHECK body as stored: longer than 8 characters, the fifth (the "-") dropped, the
// first 8 read as hexadecimal; anything else reads as 0.
u32 ParseImageCheck(const CKString &body);
