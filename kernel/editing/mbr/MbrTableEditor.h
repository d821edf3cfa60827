// The master boot record and its chain of extended boot records as an editable table:
// primary entries in sector 0, logical partitions in a chain the planner lays out
// (ChainPlan.h), the extended container, the active flag and type bytes.
#pragma once
#include "kernel/editing/TableFormatEditor.h"
#include "kernel/editing/mbr/ChainPlan.h"

class CKDevice;
class CKPartition;
class CKTableEditor;

class CKMbrTableEditor : public CKTableFormatEditor {
public:
  explicit CKMbrTableEditor(CKTableEditor &edit);

  const char *Name() const override { return "mbr"; }
  u8 RecoverPartition(u64 start, u64 sectors, u8 fileSystem, u8 typeByte, bool skipAlignment, bool clearFirstSector,
                      u8 letter) override;
  u8 DeletePartition(u64 start) override;
  u8 SetActive(u64 start) override;
  u8 SetPartitionType(u64 start, u8 fileSystem, u8 typeByte) override;
  u8 DeleteExtended(bool force) override;
  u8 ResizeExtended(u64 newStart, u64 newSectors, bool skipAlignment) override;
  bool ListTableSectors(std::vector<u64> &sectors, std::string &why) override;

private:
  u8 WriteChain(const std::vector<sChainSector> &chain);
  CKPartition *ExtendedRecord() const;
  std::vector<sLogicalEntry> LogicalEntries(const CKPartition *except) const;
  std::vector<sSectorRange> OccupiedOutsideChain(u64 newStart, u64 newSectors) const;
  u8 RebuildChain(u64 extendedStart, u64 extendedSectors, std::vector<sLogicalEntry> logicals);
  u8 EntryType(u8 fileSystem, bool primary, u64 end) const;

  CKTableEditor &edit_;
  CKDevice &device_;
};
