// The one path lookup of every command that names an entry inside a drive: each
// component matched without regard to case against the entries' long names, then their
// short (8.3) names; live entries before deleted ones, deleted ones only when allowed.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kernel/interfaces/FrontEnd.h"

// The components of a path ("/" or "\" separate; empty and "." components drop out).
std::vector<std::u16string> PathComponents(const std::string &path);

std::unique_ptr<Folder> FindChildFolder(Folder &folder, const std::u16string &name, bool deleted);
std::unique_ptr<File> FindChildFile(Folder &folder, const std::u16string &name, bool deleted);

// The folder that holds the last component (the root for a one-component path); null
// when a folder on the way is missing.
std::unique_ptr<Folder> FindParentFolder(Drive &drive, const std::vector<std::u16string> &parts, bool deleted);
