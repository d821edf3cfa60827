// The scan-state slots of the Device interface, over the device results files.
#include "kernel/devices/CKDevice.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/scan/DeviceResultsFile.h"

int CIDevice::PeekState(const CKString &path, sDateTime &time, CKString &deviceName, u64 &sizeBytes, u32 &flag) {
  return PeekDeviceResults(path, time, deviceName, sizeBytes, flag) ? 1 : 0;
}

u32 CIDevice::LoadState(const CKString &path) { return Kernel() && LoadDeviceResults(*Kernel(), path) ? 1 : 0; }

u32 CIDevice::SaveState(const CKString &path) { return Kernel() && SaveDeviceResults(*Kernel(), path) ? 1 : 0; }
