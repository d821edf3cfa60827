#include "kernel/devices/gpt/GptState.h"
#include "kernel/editing/gpt/GptRepair.h"
#include "kernel/interfaces/KernelInterfaces.h"

int CIDevice::GetGptState(sGptState &out) { return DescribeGpt(*device_, out); }

u8 CIDevice::RepairGpt(bool fromCopy, bool dryRun, std::vector<u64> &sectors) {
  return EditRepairGpt(*device_, fromCopy, dryRun, sectors);
}
