/*
 * Overlays the boot code on a sector held in memory; the length check comes first because the
 * writes at 444 and 445 index the span directly.
 */
#include "kernel/devices/boot/MbrBootProgram.h"

#include "kernel/core/ByteReader.h"
#include "kernel/devices/TableSector.h"
#include "kernel/devices/boot/BootTemplates.h"

bool InstallMbrBootProgram(std::span<u8> sector) {
  if (sector.size() < kBootSectorSize) return false;
  const ByteView program = BootTemplate(eBootTemplate::MbrProgram);
  if (!program.Copy(0, sector.data(), kMbrProgramSize)) return false;
  sector[kSignatureReservedOffset] = 0;
  sector[kSignatureReservedOffset + 1] = 0;
  return true;
}
