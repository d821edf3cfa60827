// The raw form of an encrypted NTFS file, as the EFS backup functions read and write it
// (the EFSRPC raw data format): a file header, the $EFS metadata as a marshaled stream,
// then each data stream's ciphertext as a marshaled stream of segments. A Windows
// system turns such a file back into the encrypted file; nothing here decrypts.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kernel/core/KTypes.h"

namespace efsraw {
// Layout of the file header: a version, then "ROBS" as UTF-16, then reserved zeros.
inline constexpr size_t kFileVersion = 1, kFileSignature = 4, kFileHeaderSize = 16;
// Marshaled stream header: Length, "NTFS", Flag, Reserved, Name Length, then the name.
inline constexpr size_t kStreamLength = 0, kStreamSignature = 4, kStreamFlag = 12, kStreamReserved = 16,
                        kStreamNameLength = 24, kStreamName = 28;
// Stream data segment: Length, "GURE", Reserved, then the encryption header.
inline constexpr size_t kSegmentLength = 0, kSegmentSignature = 4, kSegmentReserved = 12, kSegmentHeaderSize = 16;
// Data segment encryption header, from the segment's byte 16.
inline constexpr size_t kEncStartingOffset = 0, kEncLength = 8, kEncWithinSize = 12, kEncWithinVdl = 16,
                        kEncCompression = 20, kEncDataUnitShift = 22, kEncChunkShift = 23, kEncClusterShift = 24,
                        kEncFormat = 25, kEncBlockCount = 26, kEncBlockSizes = 28, kEncHeaderSize = 32;
// The metadata stream's name is the number 0x1910.
inline constexpr u16 kMetadataStreamName = 0x1910;
// Ciphertext comes in whole 512-byte blocks.
inline constexpr u32 kCipherBlock = 512;
// The largest data unit one segment carries.
inline constexpr u32 kSegmentUnit = 65536;
}  // namespace efsraw

// "\0\1\0\0ROBS" and eight reserved zero bytes.
std::vector<u8> EfsRawFileHeader();
// The marshaled metadata stream: header and one segment holding the $EFS value.
std::vector<u8> EfsRawMetadataStream(const std::vector<u8> &efsValue);
// The header of a data stream ("::$DATA" for the unnamed one, ":name:$DATA" else).
std::vector<u8> EfsRawDataStreamHeader(std::u16string_view streamName);
// One segment of ciphertext: data holds a power-of-two number of bytes (at least one
// cipher block, at most the segment unit); withinSize and withinVdl count the bytes
// of it that lie below the stream's size and valid data length.
std::vector<u8> EfsRawDataSegment(u64 offset, const u8 *data, u32 count, u32 withinSize, u32 withinVdl,
                                  u32 clusterBytes);
// The segment sizes that carry n bytes of ciphertext (n rounded up to a cipher block):
// full units, then decreasing powers of two.
std::vector<u32> EfsRawSegmentSizes(u64 cipherBytes);
