// Finding an entry of a drive by its path inside the drive ("Documents\report.doc",
// "/" also separates). Each component is compared with the long name and then with the
// short name, ignoring the case of a..z; live entries are preferred, deleted ones are
// taken only when asked for and no live entry matches.
#pragma once
#include <string_view>

#include "kernel/core/CKString.h"

class CKDrive;
class CKEntry;

CKEntry *FindEntryByPath(CKDrive &drive, std::u16string_view pathInDrive, bool includeDeleted);
// The path inside the drive of a kernel path "N:\dir\file" (what follows the first
// ":" and its separator); false when the path has no drive part.
bool SplitKernelPath(std::u16string_view path, std::u16string_view &drivePart, std::u16string_view &inside);
