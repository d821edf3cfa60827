/*
 * Flattens one fresh, quiet read of both GUID table headers into plain fields for display.
 */
#include "kernel/devices/gpt/GptState.h"

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/gpt/GptRead.h"

namespace {

void Describe(const sGptCopyState &from, sGptHeaderState &to) {
  const sGptHeader &h = from.header;
  to.sector = from.sector;
  to.error = from.error;
  // One code serves header and array: if it is 23 but the header passes its own check, the array
  // failed.
  to.arrayError = from.error != 0 && CheckGptHeader(h) == 0;
  to.signature = h.signatureOk;
  // Without a signature the remaining fields keep the defaults DescribeGpt reset them to.
  if (!to.signature) return;
  to.revision = h.revision;
  to.headerSize = h.headerSize;
  to.headerCrc = h.headerCrc;
  to.myLba = h.myLba;
  to.alternateLba = h.alternateLba;
  to.firstUsable = h.firstUsable;
  to.lastUsable = h.lastUsable;
  to.diskGuid = CKString::FromAscii(GuidText(h.diskGuid).c_str());
  to.entryArrayLba = h.entryArrayLba;
  to.entryCount = h.entryCount;
  to.entrySize = h.entrySize;
  to.entryArrayCrc = h.entryArrayCrc;
}

}  // namespace

bool DescribeGpt(CKDevice &device, sGptState &out) {
  out = sGptState();
  // CKGptTableFormat::Read sets this sector only after ReadGpt succeeds.
  if (device.GptHeaderSector() == kNotSet) return false;
  sGptRead gpt;
  const bool read = ReadGpt(device, device.GptHeaderSector(), gpt, true);
  // Filled in even when the read failed, so each copy's error still reaches the caller.
  Describe(gpt.primary, out.primary);
  Describe(gpt.copy, out.copy);
  out.primaryInUse = gpt.primaryInUse;
  out.disagree = gpt.disagreed;
  return read;
}
