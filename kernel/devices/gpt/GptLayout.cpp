/*
 * Converts GPT headers and entries between their stored bytes and structs, and checks a header.
 * Load and Store share the same offsets, and SealedCrc uses Store to rebuild the bytes that the
 * checksum covers. To write a changed header, set entryArrayCrc first, then headerCrc from
 * SealedCrc, then call Store, because Store writes the CRC as held.
 */
#include "kernel/devices/gpt/GptLayout.h"

#include <cstdio>
#include <cstring>

#include "kernel/core/KNames.h"

using namespace gptrec;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The order must match the type index enum in the header, since GptTypeIndex returns the position
// in this table.
const sGptKnownType kKnownTypes[] = {
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", u"Microsoft reserved partition"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", u"Basic data partition"},
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", u"??? - EFI"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", u"LDM metadata partition"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", u"LDM data partition"},
};

}  // namespace

// The first three groups are stored little-endian, the last two as written.
tGuid GuidFromText(const char *text) {
  tGuid g{};
  u8 raw[16]{};
  int n = 0;
  // Characters that are not hex digits, such as dashes, are skipped, and reading stops after 32
  // digits. A shorter text leaves the remaining bytes zero instead of failing.
  for (const char *p = text; *p && n < 32; ++p) {
    const int v = HexDigit(*p);
    if (v < 0) continue;
    raw[n / 2] = u8((raw[n / 2] << 4) | v);
    ++n;
  }
  // Reverses the first groups of 4, 2 and 2 bytes: "E3C9E316" is stored as 16 E3 C9 E3.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) g[i] = raw[order[i]];
  return g;
}

std::string GuidText(const tGuid &g) {
  // 32 digits, 4 dashes and the terminator.
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return out;
}

bool GuidIsZero(const tGuid &guid) {
  for (u8 b : guid)
    if (b) return false;
  return true;
}

// Draws again on an all-zero result, so the GUID returned is never one that GuidIsZero accepts.
tGuid RandomGuid() {
  tGuid g{};
  do {
    for (u8 &b : g) b = RandomByte();
  } while (GuidIsZero(g));
  return g;
}

sGptHeader sGptHeader::Load(ByteView s) {
  sGptHeader h;
  // The length is tested before memcmp, so a short view gives signatureOk = false without reading
  // past its end.
  h.signatureOk = s.Has(kSignature, 8) && std::memcmp(s.data() + kSignature, kSignatureText, 8) == 0;
  h.revision = s.U32Or(kRevision);
  h.headerSize = s.U32Or(kHeaderSize);
  h.headerCrc = s.U32Or(kHeaderCrc);
  h.reserved = s.U32Or(kReserved);
  h.myLba = s.U64Or(kMyLba);
  h.alternateLba = s.U64Or(kAlternateLba);
  h.firstUsable = s.U64Or(kFirstUsable);
  h.lastUsable = s.U64Or(kLastUsable);
  (void)s.Copy(kDiskGuid, h.diskGuid.data(), 16);
  h.entryArrayLba = s.U64Or(kEntryArrayLba);
  h.entryCount = s.U32Or(kEntryCount);
  h.entrySize = s.U32Or(kEntrySize);
  h.entryArrayCrc = s.U32Or(kEntryArrayCrc);
  return h;
}

void sGptHeader::Store(ByteWriter w) const {
  (void)w.Copy(kSignature, kSignatureText, 8);
  (void)w.U32(kRevision, revision);
  (void)w.U32(kHeaderSize, headerSize);
  (void)w.U32(kHeaderCrc, headerCrc);
  (void)w.U32(kReserved, reserved);
  (void)w.U64(kMyLba, myLba);
  (void)w.U64(kAlternateLba, alternateLba);
  (void)w.U64(kFirstUsable, firstUsable);
  (void)w.U64(kLastUsable, lastUsable);
  (void)w.Copy(kDiskGuid, diskGuid.data(), 16);
  (void)w.U64(kEntryArrayLba, entryArrayLba);
  (void)w.U32(kEntryCount, entryCount);
  (void)w.U32(kEntrySize, entrySize);
  (void)w.U32(kEntryArrayCrc, entryArrayCrc);
}

// Works on a copy, so the held headerCrc stays. Store writes the fixed signature text whatever was
// loaded, so a wrong signature does not show in this CRC; CheckGptHeader tests signatureOk for
// that.
u32 sGptHeader::SealedCrc() const {
  std::array<u8, kHeaderBytes> bytes{};
  sGptHeader copy = *this;
  copy.headerCrc = 0;
  copy.Store(ByteWriter(bytes.data(), bytes.size()));
  return Crc32(bytes.data(), bytes.size());
}

u64 sGptHeader::ArraySectors(u32 bytesPerSector) const {
  if (bytesPerSector == 0 || entrySize != kEntryBytes) return 0;
  const u64 bytes = u64(entryCount) * kEntryBytes;
  // Rounds up to whole sectors: 128 entries take 16384 bytes, which is 32 sectors of 512 or 4 of
  // 4096; 4 entries still take one sector of 4096.
  return (bytes + bytesPerSector - 1) / bytesPerSector;
}

u16 CheckGptHeader(const sGptHeader &h) {
  // Structure comes before the CRC because SealedCrc covers 92 bytes whatever headerSize says. The
  // entry limits also keep the array at 16384 bytes or less.
  if (!h.signatureOk || h.headerSize != kHeaderBytes || h.reserved != 0 || h.entrySize != kEntryBytes ||
      h.entryCount == 0 || h.entryCount % 4 != 0 || h.entryCount > kMaxEntries)
    return kErrInvalidData;
  if (h.SealedCrc() != h.headerCrc) return kErrCrc;
  return 0;
}

sGptEntry sGptEntry::Load(ByteView e) {
  sGptEntry r;
  (void)e.Copy(kTypeGuid, r.type.data(), 16);
  (void)e.Copy(kUniqueGuid, r.unique.data(), 16);
  r.firstLba = e.U64Or(kFirstLba);
  r.lastLba = e.U64Or(kLastLba);
  r.attributes = e.U64Or(kAttributes);
  for (size_t i = 0; i < kNameUnits; ++i) r.name[i] = char16_t(e.U16Or(kName + 2 * i));
  return r;
}

void sGptEntry::Store(ByteWriter w) const {
  (void)w.Copy(kTypeGuid, type.data(), 16);
  (void)w.Copy(kUniqueGuid, unique.data(), 16);
  (void)w.U64(kFirstLba, firstLba);
  (void)w.U64(kLastLba, lastLba);
  (void)w.U64(kAttributes, attributes);
  for (size_t i = 0; i < kNameUnits; ++i) (void)w.U16(kName + 2 * i, u16(name[i]));
}

bool sGptEntry::IsEmpty() const {
  for (int i = 0; i < 8; ++i)
    if (type[i]) return false;
  return true;
}

CKString sGptEntry::NameText() const {
  CKString text;
  text.Append(name.data(), name.size());
  return text;
}

void sGptEntry::SetName(const char16_t *text) {
  // Clears the rest of a longer former name. A text of 36 units or more fills the field without a
  // terminator.
  name.fill(0);
  for (size_t i = 0; i < kNameUnits && text[i]; ++i) name[i] = text[i];
}

// An index outside the table, kGptUnknownType included, gives the basic data type, so the
// reference is always valid.
const sGptKnownType &GptKnownType(u8 index) { return kKnownTypes[index < 5 ? index : 1]; }

u8 GptTypeIndex(const sGptEntry &entry) {
  for (u8 i = 0; i < 5; ++i)
    if (GuidFromText(kKnownTypes[i].guid) == entry.type) return i;
  return kGptUnknownType;
}
