// The pane arithmetic of the main window, kept apart from any widget: splitter drag
// limits, the log's column widths and the Tab key's focus cycle.
#pragma once

struct sRange {
  int low = 0;
  int high = 0;
  int Clamp(int v) const { return v < low ? low : (v > high ? high : v); }
};

// The tree pane may be dragged between a tenth and a half of the client width; the
// range widens to take in the current width when that already lies outside.
sRange TreeWidthLimits(int clientWidth, int currentWidth);
// The log's top edge stays between a half and nine tenths of the height between the
// toolbar and the status bar (measured from the toolbar's bottom).
sRange LogTopLimits(int toolbarBottom, int statusTop);

struct sLogColumns {
  int event = 90;
  int time = 0;
  int text = 0;
};
// Column 0 keeps 90 pixels, column 1 ends where the tree pane ends (tree width plus
// 4), column 2 takes the rest of the client width less 19 pixels.
sLogColumns FitLogColumns(int clientWidth, int treeWidthPlus4);

// Tab never reaches the focused control: odd presses focus the list, even the tree.
class CTabCycle {
public:
  enum ePane { tree, list };
  ePane Press() { return (++presses_ % 2) ? list : tree; }

private:
  unsigned presses_ = 0;
};

// The progress bar in status-bar part 0: its filled width, and the percentage drawn
// over it (none up to 10 percent, where it would not fit).
int ProgressBarWidth(int partWidth, int percent);
const char *ProgressTextFormat(int percent);  // "%d%%" or ""
