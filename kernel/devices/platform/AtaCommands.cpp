/*
 * Fetches a disk's 512-byte IDENTIFY block in two ways, by a pass-through command or by the older
 * ioctl. Both fill a buffer of their own and copy it to block only on success. A caller can
 * therefore try one after the other with the same array.
 */
#include "kernel/devices/platform/AtaCommands.h"

#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cstring>

#include "kernel/devices/platform/AtaIdentity.h"

bool ReadIdentifyThroughSgIo(int fd, u8 (&block)[512]) {
  u8 cdb[16] = {};
  cdb[0] = 0x85;         // ATA PASS-THROUGH (16)
  cdb[1] = 4 << 1;       // protocol: PIO data-in
  cdb[2] = 0x0E;         // from the device, length in blocks, taken from the sector count
  cdb[6] = 1;            // one block
  cdb[14] = 0xEC;        // IDENTIFY DEVICE
  u8 sense[32] = {};
  u8 data[512] = {};
  sg_io_hdr_t io {};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof(cdb);
  io.mx_sb_len = sizeof(sense);
  io.dxfer_len = sizeof(data);
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = 5000;  // milliseconds
  if (ioctl(fd, SG_IO, &io) != 0) return false;
  if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.status != 0 || io.host_status != 0) return false;
  // A short transfer is a failure, since the rest of data would still hold its initial zeros.
  if (io.resid != 0) return false;
  ByteView view(data, sizeof(data));
  if (!AtaIdentityChecksumOk(view)) return false;
  std::memcpy(block, data, sizeof(data));
  return true;
}

bool ReadIdentifyThroughHdio(int fd, u8 (&block)[512]) {
  u8 data[512] = {};
  if (ioctl(fd, HDIO_GET_IDENTITY, data) != 0) return false;
  SwapAtaIdentityStrings(data, sizeof(data));
  std::memcpy(block, data, sizeof(data));
  return true;
}
