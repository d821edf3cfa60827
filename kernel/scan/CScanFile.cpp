#include "kernel/scan/CScanFile.h"

#include <bit>

#include "kernel/filesystems/CKRecordStream.h"

namespace {

constexpr u64 kMarkerA = 0xFFFFFFFFFFFFFFFFull;
constexpr u64 kMarkerB = 0xFFFFFFFFFFFFFFFEull;
constexpr u64 kRecogniserFixedBytes = 97;
constexpr u32 kZipTag = 0x0050495A;  // "ZIP\0"
constexpr u32 kNamedRecord = 0xFFFFFFFF;
constexpr size_t kPlainRecordBytes = 24;
// The text recogniser follows RTF, XML and HTML (type bits 37 to 39).
constexpr u64 kTextTypes = (1ull << 37) | (1ull << 38) | (1ull << 39);

bool OneKnownType(u64 key) { return std::popcount(key) == 1 && key < (1ull << CScanFile::kTypeCount); }

// A start sector: all-ones (nothing followed) or a sector of the device.
bool StartOk(u64 sector, u64 totalSectors) { return sector == kNotSet || sector < totalSectors; }

// A name as the detector stores it: cleaned of control and path characters, shorter
// than 260 characters, not empty.
bool NameOk(const std::string &name) {
  if (name.empty() || name.size() > CScanFile::kMaxNameBytes) return false;
  for (unsigned char c : name) {
    if (c < 32) return false;
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return false;
      default: break;
    }
  }
  return true;
}

bool GetJpeg(CKRecordStream &in, CScanFile::sRecognisers &s) {
  return in.GetU64(s.jpegStart) && in.GetU64(s.jpegSearchSector) && in.GetU32(s.jpegOffset) &&
         in.GetU32(s.jpegBytesBefore);
}

bool JpegOk(const CScanFile::sRecognisers &s, u64 totalSectors, u32 bytesPerSector) {
  return StartOk(s.jpegStart, totalSectors) && StartOk(s.jpegSearchSector, totalSectors) &&
         s.jpegOffset < bytesPerSector;
}

}  // namespace

void CScanFile::Reset() {
  files_.clear();
  state_ = sRecognisers();
}

bool CScanFile::Save(CKRecordStream &out) const {
  bool ok = out.PutU32(u32(files_.size()));
  for (const _result &f : files_) {
    if (f.name.empty()) {
      ok = ok && out.PutU64(f.typeKey) && out.PutU64(f.firstSector) && out.PutU64(f.size);
    } else {
      ok = ok && out.PutU32(kNamedRecord) && out.PutU16(0) && out.PutU16(u16(f.name.size())) &&
           out.PutU64(f.firstSector) && out.PutU64(f.size) && out.PutU64(f.typeKey) &&
           out.Write(f.name.data(), f.name.size()) && out.PutU8(0);
    }
  }
  const sRecognisers &s = state_;
  ok = ok && out.PutU64(kMarkerA) && out.PutU64(kMarkerB) && out.PutU64(kRecogniserFixedBytes);
  ok = ok && out.PutU64(s.jpegStart) && out.PutU64(s.jpegSearchSector) && out.PutU32(s.jpegOffset) &&
       out.PutU32(s.jpegBytesBefore);
  ok = ok && out.PutU64(s.crwStart) && out.PutU32(s.crwOffset) && out.PutU64(s.mpegStart);
  ok = ok && out.PutU32(u32(s.zipStarts.size())) && out.PutU32(kZipTag);
  for (u64 start : s.zipStarts) ok = ok && out.PutU64(start);
  ok = ok && out.PutU64(s.jetStart) && out.PutU16(s.jetPageSectors) && out.PutU64(s.x3fStart) &&
       out.PutU64(s.mp3Until);
  ok = ok && out.PutU64(s.textStart) && out.PutU64(s.textType) && out.PutU8(s.textOffset) &&
       out.PutU8(s.textWide) && out.PutU8(u8(s.textStack.size()));
  return ok && out.Write(s.textStack.data(), s.textStack.size());
}

bool CScanFile::Load(CKRecordStream &in, size_t remaining, u64 totalSectors, u32 bytesPerSector) {
  Reset();
  if (bytesPerSector == 0) return false;
  u32 count = 0;
  if (!in.GetU32(count) || count > remaining / kPlainRecordBytes) return false;
  files_.reserve(count);
  for (u32 i = 0; i < count; ++i) {
    _result f;
    u64 first = 0;
    if (!in.GetU64(first)) return false;
    if (u32(first) == kNamedRecord) {
      // The named form: 0xFFFFFFFF, a zero word and the name's length, then first sector,
      // size, type key, the name and its terminating zero.
      const u16 zero = u16(first >> 32), length = u16(first >> 48);
      if (zero != 0 || length == 0 || length > kMaxNameBytes) return false;
      if (!in.GetU64(f.firstSector) || !in.GetU64(f.size) || !in.GetU64(f.typeKey)) return false;
      f.name.resize(length);
      u8 terminator = 1;
      if (!in.Read(f.name.data(), length) || !in.GetU8(terminator) || terminator != 0 || !NameOk(f.name))
        return false;
    } else {
      f.typeKey = first;
      if (!in.GetU64(f.firstSector) || !in.GetU64(f.size)) return false;
    }
    if (!OneKnownType(f.typeKey) || f.firstSector >= totalSectors) return false;
    // The file lies inside the device: it is read contiguously from its first sector.
    const u64 room = totalSectors - f.firstSector;
    if (room < kNotSet / bytesPerSector && f.size > room * bytesPerSector) return false;
    files_.push_back(std::move(f));
  }
  sRecognisers &s = state_;
  u64 a = 0, b = 0, length = 0;
  if (!in.GetU64(a) || !in.GetU64(b) || !in.GetU64(length)) return false;
  if (a != kMarkerA || b != kMarkerB) {
    // Written before the recogniser state was extended: those 24 bytes are the JPEG
    // state and the block ends with them.
    CKMemoryRecordStream jpeg;
    if (!jpeg.PutU64(a) || !jpeg.PutU64(b) || !jpeg.PutU64(length) || !GetJpeg(jpeg, s)) return false;
    return JpegOk(s, totalSectors, bytesPerSector);
  }
  if (length != kRecogniserFixedBytes || !GetJpeg(in, s) || !JpegOk(s, totalSectors, bytesPerSector)) return false;
  u32 zipCount = 0, tag = 0;
  if (!in.GetU64(s.crwStart) || !in.GetU32(s.crwOffset) || !in.GetU64(s.mpegStart) || !in.GetU32(zipCount) ||
      !in.GetU32(tag))
    return false;
  if (tag != kZipTag || zipCount > remaining / sizeof(u64)) return false;
  if (!StartOk(s.crwStart, totalSectors) || !StartOk(s.mpegStart, totalSectors)) return false;
  s.zipStarts.resize(zipCount);
  for (u64 &start : s.zipStarts)
    if (!in.GetU64(start) || start >= totalSectors) return false;
  u8 depth = 0;
  if (!in.GetU64(s.jetStart) || !in.GetU16(s.jetPageSectors) || !in.GetU64(s.x3fStart) || !in.GetU64(s.mp3Until) ||
      !in.GetU64(s.textStart) || !in.GetU64(s.textType) || !in.GetU8(s.textOffset) || !in.GetU8(s.textWide) ||
      !in.GetU8(depth))
    return false;
  if (!StartOk(s.jetStart, totalSectors) || !StartOk(s.x3fStart, totalSectors) || s.mp3Until > totalSectors ||
      !StartOk(s.textStart, totalSectors))
    return false;
  // A Jet page is 4 sectors (version 0) or 8 (version 1); 0 while nothing is followed.
  if (s.jetPageSectors != 0 && s.jetPageSectors != 4 && s.jetPageSectors != 8) return false;
  if (s.textType != 0 && !(OneKnownType(s.textType) && (s.textType & kTextTypes))) return false;
  if (s.textWide > 1) return false;
  s.textStack.resize(depth);
  return in.Read(s.textStack.data(), s.textStack.size());
}
