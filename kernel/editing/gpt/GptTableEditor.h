// The GUID partition table as an editable table: a recovered partition fills the first
// empty entry, a deleted one is zeroed, and every change writes both copies where the
// standard places them (the primary header in sector 1 with its array behind it, the
// copy header in the last sector with its array right before it). No other entry is
// touched and the array is not re-sorted, so partition numbers stay as they were.
#pragma once
#include <vector>

#include "kernel/core/SectorKind.h"
#include "kernel/devices/gpt/GptRead.h"
#include "kernel/editing/TableFormatEditor.h"

class CKDevice;
class CKTableEditor;

// The sectors of both copies of a table (512-byte sectors): the primary header at
// sector 1, its array from its stored place, the copy's array and header at the end.
struct sGptImage {
  struct Sector {
    u64 sector;
    std::vector<u8> bytes;
    eSectorKind kind;
  };
  std::vector<Sector> sectors;  // the copy first, the primary last
};
// Builds both copies from a header (fields other than the places are kept) and the
// entries; false when the places do not fit the disk.
bool BuildGptImage(const sGptHeader &inUse, const std::vector<sGptEntry> &entries, u64 totalSectors,
                   sGptImage &out);

class CKGptTableEditor : public CKTableFormatEditor {
public:
  explicit CKGptTableEditor(CKTableEditor &edit);

  const char *Name() const override { return "gpt"; }
  u8 RecoverPartition(u64 start, u64 sectors, u8 fileSystem, u8 typeByte, bool skipAlignment, bool clearFirstSector,
                      u8 letter) override;
  u8 DeletePartition(u64 start) override;
  u8 SetActive(u64 start) override;
  u8 SetPartitionType(u64 start, u8 fileSystem, u8 typeByte) override;
  u8 DeleteExtended(bool force) override;
  u8 ResizeExtended(u64 newStart, u64 newSectors, bool skipAlignment) override;
  bool ListTableSectors(std::vector<u64> &sectors, std::string &why) override;

  // Writes the sound copy over the damaged or disagreeing one (both from the copy in
  // use). 8 when both copies are sound and agree already.
  u8 Repair(bool fromCopy);

private:
  u8 Read(sGptRead &gpt);
  // Plans (or writes) both copies; 12 when a table sector lies inside a partition.
  u8 WriteTables(const sGptHeader &header, const std::vector<sGptEntry> &entries);

  CKTableEditor &edit_;
  CKDevice &device_;
};
