/*
 * Fills the caller's GPT state from the wrapped device through DescribeGpt.
 */
#include "kernel/devices/gpt/GptState.h"
#include "kernel/interfaces/KernelInterfaces.h"

int CIDevice::GetGptState(sGptState &out) { return DescribeGpt(*device_, out); }
