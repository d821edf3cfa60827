// Where the fields of the ECMA-167 / UDF descriptors lie, named once for every reader
// of them. Offsets are from the start of the descriptor (its tag).
#pragma once
#include "kernel/core/KTypes.h"

namespace udf {

// Tag identifiers.
inline constexpr u16 kTagPrimaryVolume = 1;
inline constexpr u16 kTagAnchor = 2;
inline constexpr u16 kTagVolumePointer = 3;
inline constexpr u16 kTagPartition = 5;
inline constexpr u16 kTagLogicalVolume = 6;
inline constexpr u16 kTagTerminating = 8;
inline constexpr u16 kTagFileSet = 256;
inline constexpr u16 kTagFileIdentifier = 257;
inline constexpr u16 kTagAllocationExtent = 258;
inline constexpr u16 kTagIndirectEntry = 259;
inline constexpr u16 kTagFileEntry = 261;
inline constexpr u16 kTagExtendedFileEntry = 266;

// Volume structure descriptor of the recognition sequence (one per 2048 bytes from
// byte 32768): "BEA01", "NSR02"/"NSR03", "TEA01", or an ISO 9660 descriptor.
namespace vsd {
inline constexpr size_t kType = 0;        // u8
inline constexpr size_t kIdentifier = 1;  // 5 bytes
inline constexpr size_t kIdentifierBytes = 5;
inline constexpr size_t kVersion = 6;     // u8
}  // namespace vsd

// Descriptor tag (16 bytes at the start of every descriptor).
namespace tag {
inline constexpr size_t kIdentifier = 0;   // u16
inline constexpr size_t kVersion = 2;      // u16
inline constexpr size_t kChecksum = 4;     // u8: byte sum of bytes 0-15 without this one
inline constexpr size_t kCrc = 8;          // u16
inline constexpr size_t kCrcLength = 10;   // u16: bytes after the tag covered by the CRC
inline constexpr size_t kLocation = 12;    // u32: the block the descriptor is recorded in
inline constexpr size_t kSize = 16;
}  // namespace tag

// Anchor volume descriptor pointer.
namespace anchor {
inline constexpr size_t kMainLength = 16, kMainLocation = 20;
inline constexpr size_t kReserveLength = 24, kReserveLocation = 28;
}  // namespace anchor

// Volume descriptor pointer: where the sequence goes on.
namespace pointer {
inline constexpr size_t kNextLength = 20, kNextLocation = 24;
}

// Partition descriptor.
namespace partition {
inline constexpr size_t kNumber = 22;    // u16
inline constexpr size_t kStart = 188;    // u32, a block of the volume
inline constexpr size_t kLength = 192;   // u32, blocks
}  // namespace partition

// Logical volume descriptor.
namespace logical {
inline constexpr size_t kFileSetPartition = 248 + 8;  // u16: the partition reference of the file set
inline constexpr size_t kIdentifier = 84;       // dstring of 128 bytes
inline constexpr size_t kIdentifierBytes = 128;
inline constexpr size_t kBlockSize = 212;       // u32
inline constexpr size_t kFileSet = 248;         // long allocation descriptor
inline constexpr size_t kMapTableLength = 264;  // u32
inline constexpr size_t kMapCount = 268;        // u32
inline constexpr size_t kMaps = 440;
}  // namespace logical

// Partition maps of the logical volume descriptor: type 1 names a partition
// descriptor directly, type 2 through an entity identifier.
namespace pmap {
inline constexpr size_t kType = 0, kLength = 1;
inline constexpr size_t kType1Number = 4;    // u16, the partition descriptor's number
inline constexpr size_t kType1Size = 6;
inline constexpr size_t kIdentifier = 5;     // the entity identifier's text, 23 bytes
inline constexpr size_t kIdentifierBytes = 23;
inline constexpr size_t kType2Number = 38;   // u16
inline constexpr size_t kType2Size = 64;
// Sparable partition map.
inline constexpr size_t kPacketLength = 40;  // u16, blocks
inline constexpr size_t kTableCount = 42;    // u8
inline constexpr size_t kTableSize = 44;     // u32, bytes
inline constexpr size_t kTableLocations = 48;  // u32 each, blocks of the volume
// Metadata partition map.
inline constexpr size_t kMetadataFile = 40, kMirrorFile = 44;  // u32, blocks of the partition
}  // namespace pmap

// Sparing table: where defective packets of a rewritable disc were moved.
namespace sparing {
inline constexpr size_t kIdentifier = 16 + 1;  // entity identifier text
inline constexpr size_t kEntryCount = 48;      // u16
inline constexpr size_t kSequence = 52;        // u32
inline constexpr size_t kEntries = 56;         // 8 bytes each: original, mapped
inline constexpr size_t kEntrySize = 8;
inline constexpr u32 kFirstReserved = 0xFFFFFFF0;  // original locations from here on are no remaps
}  // namespace sparing

// Virtual allocation table: the file of a write-once disc that maps virtual blocks.
namespace vat {
inline constexpr u8 kFileType = 248;           // the 2.00 form's file type
inline constexpr size_t kHeaderLength = 0;     // u16, the 2.00 form's header size
inline constexpr size_t kMinHeader = 152;
inline constexpr size_t kTrailer1_50 = 36;     // entity identifier and previous VAT of the 1.50 form
inline constexpr u32 kUnused = 0xFFFFFFFF;
}  // namespace vat

// File set descriptor.
namespace fileset {
inline constexpr size_t kRoot = 400;  // long allocation descriptor of the root's ICB
inline constexpr size_t kRootPartition = 400 + 8;  // u16
}

// Short (8), long (16) and extended (20) allocation descriptors. The top two bits of
// every length are the extent's type.
namespace ad {
inline constexpr size_t kLength = 0;         // u32
inline constexpr size_t kShortPosition = 4;  // u32
inline constexpr size_t kLongBlock = 4;      // u32
inline constexpr size_t kLongPartition = 8;  // u16
inline constexpr size_t kExtBlock = 12;      // u32
inline constexpr size_t kExtPartition = 16;  // u16
inline constexpr size_t kShortSize = 8, kLongSize = 16, kExtSize = 20;
inline constexpr u32 kLengthMask = 0x3FFFFFFF;
// Extent types.
inline constexpr u8 kRecorded = 0, kAllocatedOnly = 1, kUnallocated = 2, kNextDescriptors = 3;
}  // namespace ad

// ICB tag, 20 bytes at offset 16 of file entries and indirect entries.
namespace icb {
inline constexpr size_t kFileType = 16 + 11;  // u8
inline constexpr size_t kFlags = 16 + 18;     // u16; bits 0-2 the allocation type
inline constexpr u8 kTypeDirectory = 4;
inline constexpr u8 kTypeStreamDirectory = 13;
inline constexpr u8 kTypeMetadataFile = 250, kTypeMetadataMirror = 251, kTypeMetadataBitmap = 252;
inline constexpr u16 kFlagArchive = 0x20;
inline constexpr u16 kFlagSystem = 0x400;
}  // namespace icb

// Indirect entry: the next ICB of a strategy-4096 chain.
namespace indirect {
inline constexpr size_t kNext = 36;  // long allocation descriptor
inline constexpr size_t kNextPartition = 36 + 8;  // u16
}

// File entry (tag 261) and extended file entry (tag 266).
namespace fe {
inline constexpr size_t kInformationLength = 56;  // u64, both kinds
inline constexpr size_t kAccessTime = 72, kModificationTime = 84;
inline constexpr size_t kUniqueId = 160;
inline constexpr size_t kEaLength = 168, kAdLength = 172, kData = 176;
}  // namespace fe
namespace efe {
inline constexpr size_t kAccessTime = 80, kModificationTime = 92, kCreationTime = 104;
inline constexpr size_t kUniqueId = 200;
inline constexpr size_t kEaLength = 208, kAdLength = 212, kData = 216;
}  // namespace efe

// Allocation extent descriptor: allocation descriptors continued in another block.
namespace aed {
inline constexpr size_t kAdLength = 20, kData = 24;
}

// File identifier descriptor.
namespace fid {
inline constexpr size_t kCharacteristics = 18;  // u8
inline constexpr size_t kNameLength = 19;       // u8
inline constexpr size_t kIcb = 20;              // long allocation descriptor
inline constexpr size_t kIcbPartition = 20 + 8;  // u16
inline constexpr size_t kImplementationLength = 36;  // u16
inline constexpr size_t kFixed = 38;
inline constexpr u8 kHidden = 1, kDirectory = 2, kDeleted = 4, kParent = 8;
}  // namespace fid

// Timestamp (12 bytes).
namespace timestamp {
inline constexpr size_t kTypeAndZone = 0, kYear = 2, kMonth = 4, kDay = 5, kHour = 6, kMinute = 7, kSecond = 8;
}

}  // namespace udf
