// The window's Copy To command: the current file, folder, drive or found drive copied
// out to a folder the user picks, through the same flow as the command line's `copy`.
#pragma once
#include <string>

#include "app/AppContext.h"

// True for the nodes the command copies.
bool CanCopyOut(CNode &node);

// Copies the node into the folder (on the worker that holds the command lock) and
// writes "Copied N files, M bytes; K could not be read" to the log. Deleted entries go
// along when the node's view shows them.
void CopyNodeOut(CAppContext &ctx, CNode &node, const std::string &folder);
