/*
 * Shares the message texts; extern gives the const array external linkage.
 */
#pragma once
#include "kernel/core/KNames.h"

extern const char16_t *const kKernelMessages[kKernelMessageCount];
