// A scanner's results file (QuickScan or SuperScan), read and written the same way by
// the window and the command line, so that each opens what the other saved.
#pragma once
#include <string>

#include "kernel/core/Interfaces.h"
#include "kernel/scan/Scanner.h"

struct sFoundResultsHead {
  CKString deviceName;
  u8 kind = 0;  // eScanKind
  u32 unallocatedOnly = 0;
  sDateTime started, ended;
  u8 fileSystems = 0;
  u64 startSector = 0;
  u64 sectorCount = 0;
  u64 sectorsPassed = 0;

  bool IsQuickScan() const { return kind == skQuickScan || kind == skQuickScanSkipFound; }
};

// The head of a scanner results file; false when the file is not one.
bool PeekFoundResults(Scanner &scanner, const std::string &file, sFoundResultsHead &head);

enum class eFoundResultsLoad { loaded, unreadable, refused };
// Replaces the scanner's state by the file's: unreadable when the file is not a
// scanner results file, refused when it belongs to another disk or is damaged (the
// scanner then keeps its state).
eFoundResultsLoad LoadFoundResults(Scanner &scanner, const std::string &file, sFoundResultsHead *head = nullptr);
// The same with the reason in words for a failure.
bool LoadFoundResults(Scanner &scanner, const std::string &file, std::string &error);

// Writes the scanner's state and results; false when the file could not be written.
bool SaveFoundResults(Scanner &scanner, const std::string &file);
