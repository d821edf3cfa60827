// The user's message for a partition-table status code: a message box captioned
// "Tarnwell" owned by the main window, and the same text in the log.
#pragma once
#include "app/AppContext.h"
#include "kernel/core/Interfaces.h"
#include "kernel/core/KTypes.h"

// Codes without a message (done, cancelled and the internal ones) show nothing. Code 9
// (written, but the system could not re-read the table) is a warning, the others errors.
// A failed write on device carries the system's reason.
void ShowResult(CAppContext &ctx, u8 code, Device *device = nullptr);

// The message of a status code with the system's reason of the device's last failed
// write after it, when the code is a failed write.
std::string WithDeviceWriteFailure(const std::string &text, u8 code, Device &device);
