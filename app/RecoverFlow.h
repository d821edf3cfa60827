// The Recover command for a found drive: the options dialog, the questions asked before
// anything is written, the backup of the present partitioning, the optional extended
// partition (container) around the drive, the write itself and every result message.
// Runs on the recover worker, which holds the command lock.
#pragma once
#include "app/AppContext.h"

class CFoundDriveNode;

// True when the partition table changed, so that the tree must be rebuilt.
bool RecoverFoundDrive(CAppContext &ctx, CFoundDriveNode &node);
