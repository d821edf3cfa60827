// The user's words for the status of an edit on a GUID disk: where the master boot
// record's words speak of its four records, the GUID table's own.
#pragma once
#include <string>

#include "kernel/core/KTypes.h"

std::string GptEditStatusText(u8 status);
