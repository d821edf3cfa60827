// The byte stream that drive and entry records travel through (scan-results files).
// Reads are exact: a short read fails, so a truncated record is never half-trusted.
#pragma once
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/CKString.h"
#include "kernel/core/KTypes.h"

class CKRecordStream {
public:
  virtual ~CKRecordStream() = default;
  virtual bool Read(void *out, size_t length) = 0;
  virtual bool Write(const void *in, size_t length) = 0;

  bool PutU8(u8 v) { return Write(&v, 1); }
  bool PutU16(u16 v);
  bool PutU32(u32 v);
  bool PutU64(u64 v);
  bool GetU8(u8 &v) { return Read(&v, 1); }
  bool GetU16(u16 &v);
  bool GetU32(u32 &v);
  bool GetU64(u64 &v);
  // 16-bit length in UTF-16 units, then the units.
  bool PutText(const CKString &text);
  bool GetText(CKString &text);
};

// A record stream over memory: writes append, reads consume from the front.
class CKMemoryRecordStream : public CKRecordStream {
public:
  CKMemoryRecordStream() = default;
  explicit CKMemoryRecordStream(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}
  bool Read(void *out, size_t length) override;
  bool Write(const void *in, size_t length) override;
  const std::vector<u8> &Bytes() const { return bytes_; }
  size_t Position() const { return position_; }

private:
  std::vector<u8> bytes_;
  size_t position_ = 0;
};
