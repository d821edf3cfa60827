// The window's commands: where each identifier appears (main menu, toolbar) with its
// caption, toolbar picture and tooltip.
#pragma once
#include <span>

#include "kernel/core/KTypes.h"

enum class eMenu : u8 { none, file, view, tools, help };

struct sCommandEntry {
  u32 id;
  eMenu menu;
  const char *menuCaption;  // null: not in the main menu
  const char *toolPicture;  // null: no toolbar button
  const char *toolText;
  const char *tooltip;
  bool separatorBefore;     // in its menu
  bool radio;               // a display mode: checkable, one of a group
};

// In menu order; the toolbar order is ToolbarOrder().
std::span<const sCommandEntry> CommandEntries();
const sCommandEntry *FindCommand(u32 id);
// Toolbar buttons in order; 0 stands for a separator.
std::span<const u32> ToolbarOrder();
