// The 8-byte form in which files of the kernel (backups, scan results) store a date:
// year (16-bit), month, day, hour, minute, second, one zero byte.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"

inline constexpr size_t kDateTimeRecordBytes = 8;

inline void StoreDateTime(ByteWriter &w, size_t at, const sDateTime &t) {
  w.U16(at, t.year);
  w.U8(at + 2, t.month);
  w.U8(at + 3, t.day);
  w.U8(at + 4, t.hour);
  w.U8(at + 5, t.minute);
  w.U8(at + 6, t.second);
  w.U8(at + 7, 0);
}

inline sDateTime LoadDateTime(ByteView v, size_t at) {
  sDateTime t;
  t.year = v.U16Or(at);
  t.month = v.U8Or(at + 2);
  t.day = v.U8Or(at + 3);
  t.hour = v.U8Or(at + 4);
  t.minute = v.U8Or(at + 5);
  t.second = v.U8Or(at + 6);
  return t;
}
