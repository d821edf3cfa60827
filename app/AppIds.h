// Command identifiers (the resource numbers menus, buttons and context menus send) and
// the node kind codes commands test.
#pragma once
#include "kernel/core/KTypes.h"

enum eCommandId : u32 {
  cmdOpenImage = 32761,
  cmdRecover = 32762,
  cmdProperties = 32763,
  cmdAbout = 32764,
  cmdQuickScan = 32765,
  cmdFilter = 32766,
  cmdExit = 32767,
  cmdClearLog = 32768,
  cmdCreateImage = 32769,
  cmdSuperScan = 32770,
  cmdStop = 32772,
  cmdSaveLog = 32773,
  cmdHelp = 32776,
  cmdDelete = 32779,
  cmdSaveHardwareInfo = 32781,
  cmdSaveScanResults = 32787,
  cmdOpenScanResults = 32788,
  cmdResume = 32791,
  cmdRefresh = 32795,
  cmdReportBug = 32796,
  cmdFixMbr = 32800,
  cmdBackupPartitioning = 32801,
  cmdRestorePartitioning = 32803,
  cmdDeleteInvalidPartition = 32804,
  cmdFixBootSector = 32807,
  cmdCopyTo = 32808,
  cmdRepairGpt = 32809,
  cmdShowExisting = 57682,
  cmdShowDeleted = 57683,
  cmdShowAll = 57684,
};

// Display modes of folder contents are the three display-mode command identifiers.
inline constexpr u32 kFirstDisplayMode = cmdShowExisting;
inline constexpr u32 kLastDisplayMode = cmdShowAll;

enum eNodeKind : int {
  nkRoot = 0,
  nkFile = 1,
  nkFolder = 2,
  nkDrive = 3,  // also found drives
  nkDevice = 4,
  nkSignatureFiles = 6,
  nkSuperScan = 7,
  nkPartition = 8,
};

// Log entry kinds.
enum eLogKind : u8 { lkError = 0, lkWarning = 1, lkInformation = 2 };
