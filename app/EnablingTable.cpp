#include "app/EnablingTable.h"

#include <string_view>

#include "app/AppIds.h"

namespace {

// One character per column: '+' enable, '-' disable, ' ' keep. Cells that depend on the
// node (partition QuickScan and Delete Invalid Partition, SuperScan result SuperScan and
// Resume) stand as '-' here and are set by the node.
EnablingRow Parse(std::string_view cells) {
  EnablingRow row{};
  for (size_t i = 0; i < row.size(); ++i) {
    char c = i < cells.size() ? cells[i] : ' ';
    row[i] = c == '+' ? eCell::on : (c == '-' ? eCell::off : eCell::keep);
  }
  return row;
}

}  // namespace

EnablingRow EnablingRowOf(eEnablingRow row) {
  // Columns: QS SS Rec Flt Img Prop Save Open Res Ref Del Fix MBR Rst Bck Abt Dsp Ptr Cpy
  // Copy To goes with Properties on the nodes whose entries it copies.
  switch (row) {
    case eEnablingRow::none: return Parse("------   +--   +  -");
    case eEnablingRow::root: return Parse("++-+---+ +----- - -");
    case eEnablingRow::device: return Parse("++-+++++----+++ - -");
    case eEnablingRow::partition: return Parse("-+--++--------+ - -");
    case eEnablingRow::drive: return Parse("---+++----++--+ + +");
    case eEnablingRow::foundDrive: return Parse("--++++--------- + +");
    case eEnablingRow::folder: return Parse("---+-+--------+ + +");
    case eEnablingRow::file: return Parse("-----+--------+ + +");
    case eEnablingRow::superScan: return Parse("---+-+++--      -+-");
    case eEnablingRow::signatureFiles: return Parse("-----+----      - -");
  }
  return Parse("");
}

void SetCell(EnablingRow &row, u32 commandId, eCell cell) {
  for (size_t i = 0; i < kEnablingColumns.size(); ++i)
    if (kEnablingColumns[i] == commandId) row[i] = cell;
}

void ApplyEnablingRow(const EnablingRow &row, CUpdateUI &ui) {
  for (size_t i = 0; i < kEnablingColumns.size(); ++i) {
    if (row[i] == eCell::keep) continue;
    // Repair GPT stands beside Fix MBR: off wherever Fix MBR is off; a disk's node turns
    // it on when the disk has a GUID table (RepairGptApplies).
    if (kEnablingColumns[i] == cmdFixMbr && row[i] == eCell::off) {
      ui.Disable(cmdRepairGpt);
      ui.SetTip(cmdRepairGpt, u"Repair GPT: select a disk with a GUID partition table (GPT)");
    }
    if (kEnablingColumns[i] == kFirstDisplayMode) {
      for (u32 id = kFirstDisplayMode; id <= kLastDisplayMode; ++id)
        row[i] == eCell::on ? ui.Enable(id) : ui.Disable(id);
    } else {
      row[i] == eCell::on ? ui.Enable(kEnablingColumns[i]) : ui.Disable(kEnablingColumns[i]);
    }
  }
}

void DisableAllCommands(CUpdateUI &ui) {
  ui.Disable(cmdRepairGpt);
  for (u32 id : kEnablingColumns) {
    if (id == cmdAbout) continue;
    if (id == kFirstDisplayMode) {
      for (u32 m = kFirstDisplayMode; m <= kLastDisplayMode; ++m) ui.Disable(m);
    } else {
      ui.Disable(id);
    }
  }
}
