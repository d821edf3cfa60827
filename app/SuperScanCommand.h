// SuperScan (32770) and Resume (32791) from the window, and the saving and loading of a
// SuperScan's results: a new scan asks for its range in the "SuperScan Options" dialog
// and adds a result node under the root; on a stopped result node the scan goes on.
#pragma once
#include <string>

#include "app/AppContext.h"
#include "app/SuperScanOptions.h"

class CNode;
class CDeviceNode;
class CSuperScanNode;

void SuperScanCommand(CAppContext &ctx, CNode *current);

// The preselection context of a node: itself when it is a device node, else its nearest
// partition-node ancestor (itself included); none for the root and a drive directly
// under a device.
sScanContext ScanContextOf(CNode *node);

// Run while holding the command lock. Each logs its outcome.
void LoadSuperScanResults(CAppContext &ctx, CSuperScanNode &node, const std::string &file);
// SuperScan results opened on a disk: a new result node under the root, after the size
// question when the file was saved for a disk of another size (savedBytes).
void OpenSuperScanResultsOnDisk(CAppContext &ctx, CDeviceNode &disk, const std::string &file, u64 savedBytes);
// The question before results saved for a disk of another size are opened; true on Yes.
bool ConfirmOtherDeviceSize(CAppContext &ctx);
