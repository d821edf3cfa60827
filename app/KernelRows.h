// Sorting of partition and drive rows (the device table): text columns without case,
// number columns as numbers.
#pragma once
#include "app/Node.h"

inline bool IsDeviceTableNumberColumn(int column) {
  return column == pcTotalSize || column == pcUsedSpace || column == pcStartSector || column == pcSectors;
}

inline int CompareDeviceTableRows(CNode &a, CNode &b, int column) {
  if (IsDeviceTableNumberColumn(column)) return CompareValues(a.ColumnNumber(column), b.ColumnNumber(column));
  return CompareNoCase(a.ColumnText(column), b.ColumnText(column));
}

inline Text WithColon(Text name) {
  if (name.empty() || name.back() != u':') name += u':';
  return name;
}
