// Both copies of a device's GUID partition table as a front end shows them. Reads only,
// asks nothing and reports nothing.
#pragma once
#include "kernel/core/GptState.h"

class CKDevice;

// False for a device whose GUID table was not read (no GPT, or neither copy usable).
bool DescribeGpt(CKDevice &device, sGptState &out);
