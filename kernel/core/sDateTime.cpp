/*
 * Converts a plain calendar record to and from Unix seconds, DOS packed time and FILETIME, and
 * formats it as text. FILETIME goes through seconds since 1970, which the two civil-date helpers
 * split into days and dates. The record holds no time zone, so the caller must know whether its
 * fields are local or UTC. The cleared value doubles as "not set" and as the result for years that
 * do not fit.
 */
#include "kernel/core/sDateTime.h"

#include <cstdio>
#include <ctime>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
i64 DaysFromCivil(i64 y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969 with
  // day-of-year 306, and the final subtraction brings it to 0.
  y -= m <= 2;
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + i64(doe) - 719468;
}

void CivilFromDays(i64 z, i64 &y, unsigned &m, unsigned &d) {
  z += 719468;
  const i64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = i64(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

constexpr i64 kFileTimeEpochShift = 11644473600LL;  // seconds from 1601 to 1970
constexpr u64 kTicksPerSecond = 10000000ULL;

}  // namespace

void sDateTime::Set(u16 y, u8 mo, u8 d, u8 h, u8 mi, u8 s) {
  year = y;
  month = mo;
  day = d;
  hour = h;
  minute = mi;
  second = s;
}

void sDateTime::Clear() { Set(0, 1, 1, 0, 0, 0); }

void sDateTime::FromSeconds(i64 secs) {
  i64 days = secs / 86400, rest = secs % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 with
  // 86399 seconds left, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  i64 y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  if (y < 0 || y > 0xFFFF) {
    Clear();
    return;
  }
  Set(u16(y), u8(m), u8(d), u8(rest / 3600), u8(rest / 60 % 60), u8(rest % 60));
}

i64 sDateTime::ToSeconds() const {
  // A month out of range counts as January and day 0 as the first; a day past the month's end runs
  // on into the next month.
  unsigned m = (month >= 1 && month <= 12) ? month : 1;
  unsigned d = day ? day : 1;
  return DaysFromCivil(year, m, d) * 86400 + i64(hour) * 3600 + i64(minute) * 60 + second;
}

i64 sDateTime::LocalToSeconds() const {
  std::tm tm{};
  tm.tm_year = int(year) - 1900;
  tm.tm_mon = (month >= 1 && month <= 12 ? month : 1) - 1;
  tm.tm_mday = day ? day : 1;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out itself whether daylight saving applied on that date.
  tm.tm_isdst = -1;
  return i64(std::mktime(&tm));
}

void sDateTime::FromDos(u32 packed) {
  // Seconds are stored halved, and fields are not validated, so month or day 0 passes into the
  // record.
  Set(u16(1980 + (packed >> 25)), u8((packed >> 21) & 15), u8((packed >> 16) & 31), u8((packed >> 11) & 31),
      u8((packed >> 5) & 63), u8((packed & 31) * 2));
}

u32 sDateTime::ToDos() const {
  // Only the year is clamped, to 1980..2107; month, day and time stay as they are. Odd seconds
  // round down, 59 coming back as 58.
  u32 y = year < 1980 ? 0 : (year > 2107 ? 127 : year - 1980);
  return (y << 25) | (u32(month & 15) << 21) | (u32(day & 31) << 16) | (u32(hour & 31) << 11) |
         (u32(minute & 63) << 5) | u32((second / 2) & 31);
}

void sDateTime::FromFileTime(u64 ticks) {
  if (ticks == 0) {
    Clear();
    return;
  }
  FromSeconds(i64(ticks / kTicksPerSecond) - kFileTimeEpochShift);
}

u64 sDateTime::ToFileTime() const {
  if (IsClear()) return 0;
  // Dates before 1601 have no FILETIME and give 0, the same value as a cleared record.
  i64 s = ToSeconds() + kFileTimeEpochShift;
  return s < 0 ? 0 : u64(s) * kTicksPerSecond;
}

sDateTime sDateTime::Now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  sDateTime dt;
  // FromSeconds applies no zone, so adding the offset east of UTC first makes the fields show
  // local wall-clock time.
  dt.FromSeconds(i64(t) + local.tm_gmtoff);
  return dt;
}

bool sDateTime::IsLaterThan(const sDateTime &o) const {
  if (year != o.year) return year > o.year;
  if (month != o.month) return month > o.month;
  if (day != o.day) return day > o.day;
  if (hour != o.hour) return hour > o.hour;
  if (minute != o.minute) return minute > o.minute;
  return second > o.second;
}

CKString sDateTime::NumericText() const {
  char buf[32];
  // The remainders hold damaged fields to the fixed column widths, so year 12345 prints as 2345.
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04u %02u:%02u:%02u", unsigned(month) % 100, unsigned(day) % 100,
                unsigned(year) % 10000, unsigned(hour) % 100, unsigned(minute) % 100, unsigned(second) % 100);
  return CKString::FromAnsi(buf);
}

CKString sDateTime::CalendarText() const {
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char *mon = (month >= 1 && month <= 12) ? kMonths[month - 1] : "***";
  // Hours 0 and 12 both show as 12; hour 13 shows as 1.
  unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %u %u %u:%s%u %s", mon, unsigned(day), unsigned(year), h12,
                minute < 10 ? "0" : "", unsigned(minute), hour < 12 ? "AM" : "PM");
  return CKString::FromAnsi(buf);
}
