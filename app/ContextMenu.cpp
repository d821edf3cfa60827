/*
 * Builds a menu from the bottom up: each insertion pushes the earlier items down, so Help stays
 * last.
 */
#include "app/ContextMenu.h"

#include "app/AppIds.h"

std::vector<sMenuItem> ContextMenuTemplate() { return {{cmdHelp, u"Help"}}; }

void InsertItem(std::vector<sMenuItem> &menu, u32 id, const Text &caption) {
  menu.insert(menu.begin(), sMenuItem{id, caption});
}

void InsertSeparator(std::vector<sMenuItem> &menu) { menu.insert(menu.begin(), sMenuItem{0, Text()}); }
