/*
 * Wraps the scanner's results files for callers that hold UTF-8 paths. Loading peeks at the head
 * first, which tells a file that is no results file from one the scanner refuses.
 */
#include "app/FoundResults.h"

bool PeekFoundResults(Scanner &scanner, const std::string &file, sFoundResultsHead &head) {
  head = sFoundResultsHead();
  // PeekResults fills these two as well, but the head has no place for them.
  u32 typesLow = 0, typesHigh = 0;
  return scanner.PeekResults(CKString::FromUtf8(file), head.deviceName, head.kind, head.unallocatedOnly,
                             head.started, head.ended, head.fileSystems, typesLow, typesHigh, head.startSector,
                             head.sectorCount, head.sectorsPassed) != 0;
}

eFoundResultsLoad LoadFoundResults(Scanner &scanner, const std::string &file, sFoundResultsHead *head) {
  sFoundResultsHead peeked;
  if (!PeekFoundResults(scanner, file, peeked)) return eFoundResultsLoad::unreadable;
  if (!scanner.LoadResults(CKString::FromUtf8(file))) return eFoundResultsLoad::refused;
  // Set only after a successful load, so on failure the caller's head stays as it was.
  if (head) *head = peeked;
  return eFoundResultsLoad::loaded;
}

bool LoadFoundResults(Scanner &scanner, const std::string &file, std::string &error) {
  // Without a third argument this picks the overload that returns the enum, not this one again.
  switch (LoadFoundResults(scanner, file)) {
    case eFoundResultsLoad::loaded: return true;
    case eFoundResultsLoad::unreadable: error = "cannot read scan results from " + file; return false;
    case eFoundResultsLoad::refused:
      error = "the scan results in " + file + " do not belong to this disk or are damaged";
      return false;
  }
  return false;
}

bool SaveFoundResults(Scanner &scanner, const std::string &file) {
  return scanner.SaveResults(CKString::FromUtf8(file)) != 0;
}
