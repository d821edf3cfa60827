// The kernel drive a kernel path ("N:\dir\file") names, by the short name of its first
// component compared in upper case; null when no listed drive has it.
#pragma once
#include "kernel/core/CKString.h"

class CKDrive;

CKDrive *KernelDriveOfPath(const CKString &path);
