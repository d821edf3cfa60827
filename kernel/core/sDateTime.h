// The kernel's date-time record and its conversions.
#pragma once
#include "kernel/core/CKString.h"

struct sDateTime {
  u16 year = 0;
  u8 month = 1;
  u8 day = 1;
  u8 hour = 0;
  u8 minute = 0;
  u8 second = 0;

  void Set(u16 y, u8 mo, u8 d, u8 h, u8 mi, u8 s);
  void Clear();
  void FromSeconds(i64 secondsSince1970);
  i64 ToSeconds() const;
  // Seconds since 1970 UTC of the fields read as the machine's local time (as FAT keeps
  // them): what the host's file times want.
  i64 LocalToSeconds() const;
  void FromDos(u32 packed);
  u32 ToDos() const;
  // FILETIME 0 (common in damaged records) means "not set": the record is cleared.
  void FromFileTime(u64 ticks);
  u64 ToFileTime() const;
  bool IsClear() const { return year == 0 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0; }
  static sDateTime Now();
  bool IsLaterThan(const sDateTime &o) const;
  CKString NumericText() const;   // MM/DD/YYYY hh:mm:ss
  CKString CalendarText() const;  // Mar, 7 2006 3:05 PM
  bool operator==(const sDateTime &) const = default;
};
