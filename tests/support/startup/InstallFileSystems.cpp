// Linked into every test program: records built directly by a test open their drives
// as they do under a running kernel root.
#include "kernel/filesystems/DriveFactory.h"

namespace {
const bool installed = (InstallFileSystems(), true);
}
