// Whether an NTFS journal ($LogFile) still holds work that Windows or ntfs-3g would
// replay at the next mount. Writing around such a journal is unsafe: the replay would
// put back what the journal remembers over what was written.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

enum class eLogFileState {
  Empty,    // never used or reset: every byte of the restart pages is 0xFF
  Clean,    // the current restart area says the volume was closed cleanly
  Pending,  // the journal has clients in use: a replay is due
  Unknown,  // neither: not a journal this driver understands
};

// `pages` holds the start of $LogFile: at least both restart pages (8 KiB for the usual
// 4 KiB system page; the first page's header gives the size).
eLogFileState LogFileState(ByteView pages);
