/*
 * Turns a byte count into short text by choosing a unit, cutting the value to hundredths and
 * printing as many decimals as three digits allow.
 */
#include "app/SizeFormat.h"

#include <cstdio>

Text ShortSizeText(u64 bytes) {
  static const char *const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return T(std::to_string(bytes) + " bytes");
  // The smallest unit in which the value is below 1000; digits are cut, never rounded.
  using wide = unsigned __int128;
  int unit = 0;
  wide divisor = 1024;
  // 1,023,999 bytes stay in KB and read 999 KB, while 1,024,000 move on and read 0.97 MB.
  while (unit + 1 < 6 && wide(bytes) >= 1000 * divisor) {
    divisor *= 1024;
    ++unit;
  }
  // The product with 100 can exceed 64 bits, hence the wide type; 1536 bytes give 150, shown as
  // 1.50 KB.
  u64 hundredths = u64(wide(bytes) * 100 / divisor);
  u64 whole = hundredths / 100;
  char buf[48];
  if (whole >= 100) {
    std::snprintf(buf, sizeof buf, "%llu %s", static_cast<unsigned long long>(whole), kUnits[unit]);
  } else if (whole >= 10) {
    std::snprintf(buf, sizeof buf, "%llu.%llu %s", static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(hundredths / 10 % 10), kUnits[unit]);
  } else {
    std::snprintf(buf, sizeof buf, "%llu.%02llu %s", static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(hundredths % 100), kUnits[unit]);
  }
  return T(buf);
}

Text SizeCell(u64 bytes) { return bytes == 0 ? Text() : ShortSizeText(bytes); }
