/*
 * Runs the table repair on a temporary editor and returns its status with the sectors the editor
 * recorded.
 */
#include "kernel/editing/gpt/GptRepair.h"

#include "kernel/editing/CKTableEditor.h"

u8 EditRepairGpt(CKDevice &device, bool fromCopy, bool dryRun, std::vector<u64> &sectors) {
  CKTableEditor editor(device);
  editor.SetDryRun(dryRun);
  const u8 status = editor.RepairGpt(fromCopy);
  sectors.clear();
  for (const sPlannedWrite &w : editor.Writes()) sectors.push_back(w.sector);
  return status;
}
