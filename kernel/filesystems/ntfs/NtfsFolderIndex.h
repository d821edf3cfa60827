// Walks a folder's "$I30" index in index order: the root's entries, and the INDX blocks
// their sub-node links lead to, each block visited at most once.
#pragma once
#include <functional>

#include "kernel/filesystems/ntfs/NtfsIndex.h"
#include "kernel/filesystems/ntfs/NtfsVolume.h"

// Calls visit for every entry that names a file (the last-entry markers are skipped).
// visit returns false to stop. Returns false when the root is missing or a block or an
// entry fails its checks; entries visited before the failure stand.
bool WalkFolderIndex(NtfsVolume &volume, const sNtfsRecord &folder, const std::function<bool(const sIndexEntry &)> &visit);
