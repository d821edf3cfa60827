/*
 * Holds the one installed drive host; installing another replaces the pointer.
 */
#include "kernel/devices/DriveHost.h"

namespace {
CKDriveHost *installed = nullptr;
}

CKDriveHost *CKDriveHost::Installed() { return installed; }
void CKDriveHost::Install(CKDriveHost *host) { installed = host; }
