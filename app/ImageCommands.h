// Disk images in the window: nodes create images of their device, partition or drive,
// and an image's description file is added to the kernel's devices.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/Interfaces.h"

// The parameters the window creates every image with: the whole object, chunks of at
// most 0x7FFFFFFF bytes, the description kept even when the user stops.
sImageParams WindowImageParams(const std::string &fileName);
// The log line for a creation's result byte.
std::u16string ImageResultText(u8 result, const std::u16string &name);
// Opens the description file and hands the image's device to the root's device list;
// false (nothing added) when the image does not open.
bool AddImageDevice(Root &root, const std::string &path);

// A description file begins with its [PARAMS] section (after a byte-order mark).
bool IsImageDescriptionFile(const std::string &path);
// The files given as disks: raw files stay disks, description files join the images.
void SplitDisksAndImages(const std::vector<std::string> &disks, std::vector<std::string> &rawFiles,
                         std::vector<std::string> &images);
