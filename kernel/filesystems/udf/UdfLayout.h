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
inline constexpr size_t kIdentifier = 84;       // dstring of 128 bytes
inline constexpr size_t kIdentifierBytes = 128;
inline constexpr size_t kBlockSize = 212;       // u32
inline constexpr size_t kFileSet = 248;         // long allocation descriptor
inline constexpr size_t kMapTableLength = 264;  // u32
inline constexpr size_t kMapCount = 268;        // u32
inline constexpr size_t kMaps = 440;
}  // namespace logical

// File set descriptor.
namespace fileset {
inline constexpr size_t kRoot = 400;  // long allocation descriptor of the root's ICB
}

// Short (8), long (16) and extended (20) allocation descriptors. The top two bits of
// every length are the extent's type.
namespace ad {
inline constexpr size_t kLength = 0;         // u32
inline constexpr size_t kShortPosition = 4;  // u32
inline constexpr size_t kLongBlock = 4;      // u32
inline constexpr size_t kLongPartition = 8;  // u16
inline constexpr size_t kExtBlock = 12;      // u32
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
inline constexpr u16 kFlagArchive = 0x20;
inline constexpr u16 kFlagSystem = 0x400;
}  // namespace icb

// Indirect entry: the next ICB of a strategy-4096 chain.
namespace indirect {
inline constexpr size_t kNext = 36;  // long allocation descriptor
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
inline constexpr size_t kImplementationLength = 36;  // u16
inline constexpr size_t kFixed = 38;
inline constexpr u8 kHidden = 1, kDirectory = 2, kDeleted = 4, kParent = 8;
}  // namespace fid

// Timestamp (12 bytes).
namespace timestamp {
inline constexpr size_t kTypeAndZone = 0, kYear = 2, kMonth = 4, kDay = 5, kHour = 6, kMinute = 7, kSecond = 8;
}

}  // namespace udf
