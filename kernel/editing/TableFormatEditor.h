// A partition-table format on the editing side. Each operation plans its sectors through
// the shared write path of CKTableEditor (which, in a dry run, only collects them, and
// otherwise writes them under the table-write lock and reads each one back), so a format
// says what to write and never how. Operations a format does not have answer 3.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/KTypes.h"

class CKTableFormatEditor {
public:
  virtual ~CKTableFormatEditor() = default;
  virtual const char *Name() const = 0;
  // Status codes of EditStatus.h; the common preconditions have passed.
  virtual u8 RecoverPartition(u64 start, u64 sectors, u8 fileSystem, u8 typeByte, bool skipAlignment,
                              bool clearFirstSector, u8 letter) = 0;
  virtual u8 DeletePartition(u64 start) = 0;
  virtual u8 SetActive(u64 start) = 0;
  virtual u8 SetPartitionType(u64 start, u8 fileSystem, u8 typeByte) = 0;
  virtual u8 DeleteExtended(bool force) = 0;
  virtual u8 ResizeExtended(u64 newStart, u64 newSectors, bool skipAlignment) = 0;
  // Appends the sectors of the table itself that a backup must hold (beyond sector 0
  // and the records' own sectors); false when the table cannot be read.
  virtual bool ListTableSectors(std::vector<u64> &sectors, std::string &why) = 0;
};
