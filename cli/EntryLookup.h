// Reaching one entry of a drive from the command line: by a path whose components may
// hold escaped separators, or by the `id` that `ls --json` prints. A name matches in
// its exact case before it matches in another case, and by its short (8.3) name last; a
// name that still names more than one entry is an error listing them, so the user can
// pick one by id.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kernel/interfaces/FrontEnd.h"

// Splits at "/" or "\" and decodes "%2F", "%5C" and "%25" inside each component.
std::vector<std::u16string> PathComponents(const std::string &path);

// A name as one component of a printed path: "/", "\" and a "%" that would read as one
// of those escapes are written as "%2F", "%5C" and "%25".
std::string EscapedName(const CKString &name);

struct sEntryMatch {
  std::unique_ptr<Folder> folder;
  std::unique_ptr<File> file;
  bool Found() const { return folder || file; }
};

enum class eWant { Folder, File, Either };

// The child of parent with that name: live entries first, then (when deleted is set)
// deleted ones. False with the reason when there is none or the choice is ambiguous.
bool FindChild(Folder &parent, const std::u16string &name, eWant want, bool deleted, sEntryMatch &out,
               std::string &error);

// The entry at path (the root for an empty path).
bool FindPath(Drive &drive, const std::string &path, eWant want, bool deleted, sEntryMatch &out, std::string &error);

// The entry whose id is id, anywhere below the root, deleted ones included.
bool FindById(Drive &drive, u64 id, sEntryMatch &out, std::string &error);
