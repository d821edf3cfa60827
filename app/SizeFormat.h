// Byte counts as the desktop shell shows them: three significant digits and a unit
// ("532 bytes", "1.50 KB", "117 MB"), digits cut rather than rounded.
#pragma once
#include "app/AppText.h"

Text ShortSizeText(u64 bytes);
// The cell form of list rows: empty for 0.
Text SizeCell(u64 bytes);
