/*
 * Judges the journal from the two restart pages at its start. LogFileState settles the page size,
 * tests for erased pages, then has ReadRestart parse each page and lets the valid one with the
 * higher LSN decide.
 */
#include "kernel/filesystems/ntfs/NtfsLogFileState.h"

#include <cstring>

namespace {

// Restart page header and restart area fields.
constexpr size_t kSystemPageSize = 16, kAreaOffset = 24;
constexpr size_t kAreaCurrentLsn = 0, kAreaInUseList = 12, kAreaFlags = 14;
constexpr u16 kNoClient = 0xFFFF, kVolumeIsClean = 0x0002;

bool AllOnes(ByteView v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v.U8Or(i) != 0xFF) return false;
  return true;
}

struct sRestart {
  bool valid = false;
  u64 lsn = 0;
  bool clean = false;
};

sRestart ReadRestart(ByteView page) {
  sRestart r;
  if (page.size() < 512) return r;
  if (std::memcmp(page.data(), "RSTR", 4) != 0 && std::memcmp(page.data(), "CHKD", 4) != 0) return r;
  const u32 area = page.U16Or(kAreaOffset);
  // The fields read lie in the first 512 bytes, before the piece end that the update
  // sequence replaces.
  if (area < 30 || area % 8 || area + 16 > 510) return r;
  r.valid = true;
  r.lsn = page.U64Or(area + kAreaCurrentLsn);
  // An empty in-use client list or the clean flag is enough on its own to call the volume clean.
  r.clean = page.U16Or(area + kAreaInUseList) == kNoClient || (page.U16Or(area + kAreaFlags) & kVolumeIsClean);
  return r;
}

}  // namespace

eLogFileState LogFileState(ByteView pages) {
  if (pages.size() < 8192) return eLogFileState::Unknown;
  u32 pageSize = 4096;
  if (std::memcmp(pages.data(), "RSTR", 4) == 0 || std::memcmp(pages.data(), "CHKD", 4) == 0) {
    const u32 stated = pages.U32Or(kSystemPageSize);
    // Only a power of two from 4096 to 65536 is accepted; otherwise, and for pages without a
    // signature, 4096 stands.
    if (stated >= 4096 && stated <= 65536 && !(stated & (stated - 1))) pageSize = stated;
  }
  // A larger stated size raises the demand: 65536-byte pages need 131072 bytes of input.
  if (pages.size() < 2ull * pageSize) return eLogFileState::Unknown;
  const ByteView first = pages.Sub(0, pageSize), second = pages.Sub(pageSize, pageSize);
  if (AllOnes(first) && AllOnes(second)) return eLogFileState::Empty;
  const sRestart a = ReadRestart(first), b = ReadRestart(second);
  // One valid page suffices, so a restart page damaged during an update does not hide its twin.
  if (!a.valid && !b.valid) return eLogFileState::Unknown;
  // The restart area written last is the one a mount follows.
  const sRestart &current = !b.valid || (a.valid && a.lsn >= b.lsn) ? a : b;
  return current.clean ? eLogFileState::Clean : eLogFileState::Pending;
}
