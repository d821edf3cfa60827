// Several found partitions written back in one plan, for both front ends: the primary
// ones as primary partitions, the logical drives inside one extended partition (the
// disk's own, grown where needed, or a new one spanning them), with one backup, one
// question that shows the whole plan, the writes, and a read-back of the table that
// must then hold every planned partition. A failure part-way puts the backup back.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "app/LayoutPlan.h"
#include "app/RecoverFlow.h"

class CFoundDriveNode;

struct sRecoverSeveralRequest {
  Device *device = nullptr;
  std::vector<Drive *> drives;    // the found drives
  std::vector<u32> indexes;       // their found indexes, in the same order
  std::vector<u32> quickFormatted;  // the indexes whose scan suspects a quick format
  sRecoverChoices choices;        // backup, boot sectors, useAllUnallocated; setActive: the first drive
  Root *root = nullptr;
  std::string stateFolder;
};

struct sRecoverSeveralOutcome {
  sRecoverOutcome::eEnd end = sRecoverOutcome::eEnd::declined;
  u8 status = 1;
  sLayoutPlan plan;
  std::string backup;
  std::string message;  // the last result message shown (a failed write's with the system's reason)
  std::map<u32, u64> entrySectors;  // found index -> the length its entry was given, once written
  std::vector<u64> written;
  bool tableChanged = false;
  bool restored = false;  // a failure part-way put the backup back
};

sRecoverSeveralOutcome RunRecoverSeveral(const sRecoverSeveralRequest &request, Prompter &prompter,
                                         RecoverLog &log);

// The plan alone, with no question asked and nothing written (its status and refusal
// say when it cannot be made).
sLayoutPlan PlanRecoverSeveral(const sRecoverSeveralRequest &request, Prompter &prompter, RecoverLog &log);

// The window's Recover of several selected found drives of one disk: the options
// dialog (for the first), then the plan. True when the table changed.
bool RecoverFoundDrives(CAppContext &ctx, const std::vector<CFoundDriveNode *> &nodes);
