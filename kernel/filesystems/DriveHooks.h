// Seams through which the Drive interface reaches services that live in other kernel
// folders (the scan-results files). Each is null until its module installs it; a null
// hook makes the operation fail.
#pragma once
#include "kernel/core/CKString.h"

class CKDrive;

struct CKDriveHooks {
  bool (*loadScanResults)(CKDrive &drive, const CKString &path) = nullptr;
  bool (*saveScanResults)(CKDrive &drive, const CKString &path) = nullptr;

  static CKDriveHooks &Get();
};
