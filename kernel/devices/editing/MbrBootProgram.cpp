/*
 * Passes on the boot program only when it is exactly 440 bytes long, so callers must handle an
 * empty view.
 */
#include "kernel/devices/editing/MbrBootProgram.h"

#if __has_include("kernel/devices/boot/BootTemplates.h")
#include "kernel/devices/boot/BootTemplates.h"

ByteView StandardMbrProgram() {
  ByteView program = BootTemplate(eBootTemplate::MbrProgram);
  return program.size() == kMbrProgramSize ? program : ByteView();
}
#else
ByteView StandardMbrProgram() { return ByteView(); }
#endif
