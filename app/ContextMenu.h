// Context menus: built fresh on every request from the template whose only item is
// Help; items are inserted at the top, so the last one inserted comes first.
#pragma once
#include <vector>

#include "app/AppText.h"

struct sMenuItem {
  u32 id = 0;  // 0 for a separator
  Text caption;
  bool operator==(const sMenuItem &) const = default;
};

std::vector<sMenuItem> ContextMenuTemplate();
void InsertItem(std::vector<sMenuItem> &menu, u32 id, const Text &caption);
void InsertSeparator(std::vector<sMenuItem> &menu);
