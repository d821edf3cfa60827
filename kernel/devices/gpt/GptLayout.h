// The GUID partition table on disk: the header (one sector, 92 bytes used) and the
// 128-byte entries of its array, each with its named offsets in one place shared by Load
// and Store, the CRC-32 both carry, and the known partition types.
#pragma once
#include <array>
#include <string>

#include "kernel/core/ByteReader.h"
#include "kernel/core/Crc32.h"
#include "kernel/core/CKString.h"
#include "kernel/core/KTypes.h"

namespace gptrec {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kRevision = 8;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kHeaderCrc = 16;
inline constexpr size_t kReserved = 20;
inline constexpr size_t kMyLba = 24;
inline constexpr size_t kAlternateLba = 32;
inline constexpr size_t kFirstUsable = 40;
inline constexpr size_t kLastUsable = 48;
inline constexpr size_t kDiskGuid = 56;
inline constexpr size_t kEntryArrayLba = 72;
inline constexpr size_t kEntryCount = 80;
inline constexpr size_t kEntrySize = 84;
inline constexpr size_t kEntryArrayCrc = 88;
inline constexpr size_t kHeaderBytes = 92;

inline constexpr size_t kTypeGuid = 0;
inline constexpr size_t kUniqueGuid = 16;
inline constexpr size_t kFirstLba = 32;
inline constexpr size_t kLastLba = 40;
inline constexpr size_t kAttributes = 48;
inline constexpr size_t kName = 56;
inline constexpr size_t kNameUnits = 36;
inline constexpr size_t kEntryBytes = 128;

inline constexpr u32 kRevision1 = 0x00010000;
inline constexpr u32 kMaxEntries = 128;
inline constexpr char kSignatureText[9] = "EFI PART";
}  // namespace gptrec

using tGuid = std::array<u8, 16>;

// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" <-> the mixed-endian stored form.
tGuid GuidFromText(const char *text);
std::string GuidText(const tGuid &guid);
bool GuidIsZero(const tGuid &guid);
tGuid RandomGuid();

struct sGptHeader {
  u32 revision = gptrec::kRevision1;
  u32 headerSize = gptrec::kHeaderBytes;
  u32 headerCrc = 0;
  u32 reserved = 0;
  u64 myLba = 0;
  u64 alternateLba = 0;
  u64 firstUsable = 0;
  u64 lastUsable = 0;
  tGuid diskGuid{};
  u64 entryArrayLba = 0;
  u32 entryCount = 0;
  u32 entrySize = gptrec::kEntryBytes;
  u32 entryArrayCrc = 0;
  bool signatureOk = false;

  static sGptHeader Load(ByteView sector);
  // The 92 bytes with the signature; the header CRC as held (see SealedCrc).
  void Store(ByteWriter out) const;
  // The CRC of the 92 stored bytes with the CRC field zero.
  u32 SealedCrc() const;
  // Sectors of the entry array on a disk of that sector size (0 for a broken header).
  u64 ArraySectors(u32 bytesPerSector) const;
};

// 0 when the header's structure is sound and its CRC matches; kErrInvalidData (13) for a
// broken structure, kErrCrc (23) for a CRC mismatch.
u16 CheckGptHeader(const sGptHeader &header);

struct sGptEntry {
  tGuid type{};
  tGuid unique{};
  u64 firstLba = 0;
  u64 lastLba = 0;  // inclusive
  u64 attributes = 0;
  std::array<char16_t, gptrec::kNameUnits> name{};

  static sGptEntry Load(ByteView bytes);
  void Store(ByteWriter out) const;
  // An entry whose first eight type bytes are zero holds no partition.
  bool IsEmpty() const;
  CKString NameText() const;
  void SetName(const char16_t *text);
};

// The known partition types; the index is the type index.
enum : u8 {
  kGptReserved = 0,
  kGptBasicData = 1,
  kGptEfiSystem = 2,
  kGptLdmMetadata = 3,
  kGptLdmData = 4,
  kGptUnknownType = 255,
};
struct sGptKnownType {
  const char *guid;
  const char16_t *name;
};
const sGptKnownType &GptKnownType(u8 index);  // index 0 to 4
// 0 to 4 by type GUID alone (the name is shown, never required), 255 for any other type.
u8 GptTypeIndex(const sGptEntry &entry);
