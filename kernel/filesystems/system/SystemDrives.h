// Drives read through the system for the volumes it has mounted from the listed disks
// that no kernel driver reads (ext4, XFS, btrfs, exFAT ...). Pseudo file systems and
// network mounts lie on no listed disk and get none.
#pragma once

class CKDeviceList;

// Attaches one such drive to each record that has a mount point and no drive.
void AddSystemDrives(CKDeviceList &devices);
