/*
 * Computes pane limits and widths in whole pixels from the sizes passed in, keeping no state.
 */
#include "app/Layout.h"

#include <algorithm>

// With a client width of 1000 the range is 100 to 500; a current width of 60 makes it 60 to 500.
sRange TreeWidthLimits(int clientWidth, int currentWidth) {
  sRange r{clientWidth / 10, clientWidth / 2};
  r.low = std::min(r.low, currentWidth);
  r.high = std::max(r.high, currentWidth);
  return r;
}

sRange LogTopLimits(int toolbarBottom, int statusTop) {
  int height = std::max(0, statusTop - toolbarBottom);
  return {toolbarBottom + height / 2, toolbarBottom + height * 9 / 10};
}

sLogColumns FitLogColumns(int clientWidth, int treeWidthPlus4) {
  sLogColumns c;
  c.time = std::max(0, treeWidthPlus4 - c.event);
  c.text = std::max(0, clientWidth - c.event - c.time - 19);
  return c;
}

int ProgressBarWidth(int partWidth, int percent) {
  int p = std::clamp(percent, 0, 100);
  return partWidth * p / 100;
}

const char *ProgressTextFormat(int percent) { return percent > 10 ? "%d%%" : ""; }
