// Reading a GUID partition table: both headers, the comparison of the two (and the
// user's choice when they disagree), and the entry array of the header in use. Reading
// never writes; a damaged copy is mended only by the repair command.
#pragma once
#include <vector>

#include "kernel/devices/gpt/GptLayout.h"

class CKDevice;

struct sGptCopyState {
  u64 sector = kNotSet;  // where the header was read
  u16 error = 0;         // of the header, then of its array: 0, a read error, 13 or 23
  sGptHeader header;
  std::vector<u8> array;  // as stored, entry count x 128 bytes (when read)
  bool Usable() const { return error == 0; }
};

struct sGptRead {
  sGptCopyState primary;
  sGptCopyState copy;
  bool primaryInUse = true;
  // The headers disagree (both sound); the user picked the one in use.
  bool disagreed = false;

  const sGptCopyState &InUse() const { return primaryInUse ? primary : copy; }
  const sGptHeader &Header() const { return InUse().header; }
  u64 HeaderSector() const { return InUse().sector; }
  std::vector<sGptEntry> Entries() const;  // in stored order, empty ones included
};

// Reads the header at headerSector and the copy in the last sector. Reports every
// unreadable or damaged structure (kernel message 0) and, when both headers are sound
// but disagree, asks which to use (messages 28 to 31). False when neither is usable.
// quiet: no messages and no question (the primary is preferred).
bool ReadGpt(CKDevice &device, u64 headerSector, sGptRead &out, bool quiet = false);

// The header fields two copies must agree on (the array's place is each copy's own).
bool GptHeadersAgree(const sGptHeader &primary, const sGptHeader &copy);

// Checks a header and its array held in memory (also the fuzzer's entry point): the
// header's error as CheckGptHeader gives it, then the array's (13 when it does not fit
// the bytes given, 23 for a CRC mismatch).
u16 CheckGptArray(const sGptHeader &header, ByteView array);
