// Save Scan Results and Open Scan Results: what the scan results of a disk (the states
// of its drives) are saved to and loaded from. Each runs on a worker; every kernel call
// runs while it holds the command lock, which is let go while the file dialog is open.
#pragma once
#include <vector>

#include "app/AppContext.h"

class CNode;
class CPartNode;

// The partition nodes below node that hold QuickScan results (their own scan's, or
// those of an opened file), without populating anything.
void CollectScannedParts(CNode &node, std::vector<CPartNode *> &out);

void SaveScanResultsCommand(CAppContext &ctx, CNode *current);
void OpenScanResultsCommand(CAppContext &ctx, CNode *current);
