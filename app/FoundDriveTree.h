// What the tree does after a scan: it opens the way to every drive the scan found and
// points at the one the scanner grades best, so that a user sees at once what came back
// rather than hunting for it below a free area.
#pragma once
#include "app/AppContext.h"

class CNode;
class CFoundDriveNode;

// The found drive with the highest grade at or below node (the first of equals, in tree
// order); null when there is none. Only nodes already populated are looked at.
CFoundDriveNode *BestFoundDrive(CNode &node);

// Expands every node above the found drives at or below node; returns the best of
// those drives (null when none), which the caller selects.
CFoundDriveNode *RevealFoundDrives(CAppContext &ctx, CNode &node);
