// Which commands each kind of current node enables. A row holds one cell per command
// column: enable, disable, or leave the command as it was.
#pragma once
#include <array>

#include "app/UpdateUI.h"

enum class eCell : u8 { keep, on, off };

// The command columns in table order; the display-mode column covers three ids.
inline constexpr std::array<u32, 19> kEnablingColumns = {
    32765, 32770, 32762, 32766, 32769, 32763, 32787, 32788, 32791,
    32795, 32804, 32807, 32800, 32803, 32801, 32764, 57682, 32779, 32808};

using EnablingRow = std::array<eCell, kEnablingColumns.size()>;

enum class eEnablingRow : u8 {
  none, root, device, partition, drive, foundDrive, folder, file, superScan, signatureFiles
};

// The row of a node kind; partition and SuperScan rows are completed by the caller
// with SetCell for the columns their notes decide.
EnablingRow EnablingRowOf(eEnablingRow row);
void SetCell(EnablingRow &row, u32 commandId, eCell cell);
void ApplyEnablingRow(const EnablingRow &row, CUpdateUI &ui);
// Every command of the table except About is disabled (while a node scans or expands).
void DisableAllCommands(CUpdateUI &ui);
