/*
 * Lists the MBR format alone, in statics built on the first call.
 */
#include "kernel/devices/TableFormat.h"

#include "kernel/devices/mbr/MbrTableFormat.h"

const std::vector<const CKTableFormat *> &TableFormats() {
  static const CKMbrTableFormat mbr;
  static const std::vector<const CKTableFormat *> formats{&mbr};
  return formats;
}
