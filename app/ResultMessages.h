// The user's message for a partition-table status code: a message box captioned
// "Tarnwell" owned by the main window, and the same text in the log.
#pragma once
#include "app/AppContext.h"
#include "kernel/core/KTypes.h"

// Codes without a message (done, cancelled and the internal ones) show nothing. Code 9
// (written, but the system could not re-read the table) is a warning, the others errors.
void ShowResult(CAppContext &ctx, u8 code);
