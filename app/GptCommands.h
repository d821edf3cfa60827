// Repair GPT (Tools menu, beside Fix MBR): rewrites the damaged copy of a disk's GUID
// partition table from the sound one, as `tarnwell repair-gpt` does: where both copies
// are sound but disagree the user picks the one to keep, the sectors to be written are
// shown before the confirmation, and the partitioning is saved first.
#pragma once
#include <functional>
#include "app/AppContext.h"
#include "kernel/core/Interfaces.h"

class CNode;
class Device;

// Runs while the caller holds the command lock; calls refresh once it attempted a write.
void RepairGptCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh);

// Whether Repair GPT applies to the node (a disk with a GUID partition table that reads),
// and the command's tooltip: what it does, or why it is off.
bool RepairGptApplies(CNode *current, Text &tip);

// The sectors of a plan in words, one line per run of one kind:
// "  sectors 2 to 33 (GPT entries)".
Text DescribePlanRuns(const sWritePlan &plan);
