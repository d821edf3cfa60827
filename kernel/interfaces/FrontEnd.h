// What a front end (the command line, the window) needs of the kernel, and nothing
// more: the abstract interfaces Root ... Image, Drive/Folder/File and Scanner, the
// table-edit status codes, the set-up of the disks for a run, and the words for a
// write plan. Front ends include this rather than any kernel class.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/Interfaces.h"
#include "kernel/devices/platform/Platform.h"  // sDiskFileOptions, ParseGeometry, ConfigurePlatform
#include "kernel/editing/EditStatus.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

// A new kernel root, not yet created (the caller calls Create and deletes it).
Root *NewKernelRoot();

// Why devices of the machine are missing from the list (one line each).
std::vector<std::string> MissingDeviceReasons();

// The sectors a plan writes, in words (one block per sector, the table entries before
// and after for a partition-table sector), headed by the device's name.
std::string DescribeWritePlan(Device &device, const sWritePlan &plan);
