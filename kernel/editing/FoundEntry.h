// Where the entry of a drive a scan found goes: its length (the original partition's
// when the disk's layout shows it), and the layout its extended boot record follows.
#pragma once
#include "kernel/core/LayoutAlignment.h"

class CKDevice;
class CKPartition;

// The layout of the disk as its table entries and the volumes its scans found show it.
// entering: a found record about to be entered (its start counts, its length does not);
// may be null.
eLayoutAlignment DiskLayoutAlignment(const CKDevice &device, const CKPartition *entering);

// The entry length the recovery of a found record gives by default: a FAT volume on an
// aligned MBR layout that stops short of the next boundary (mkfs.fat rounds its volume
// down to whole tracks) gets the partition up to that boundary, when every sector up to
// it is free (no table entry, no other found volume, inside the disk); every other
// volume its own length.
u64 FoundEntrySectors(const CKDevice &device, const CKPartition &found);

// The sector a found logical drive's boot sector names for its extended boot record
// (its hidden sectors count from there), when that lies at most one alignment unit in
// front of it; kNotSet otherwise (hidden sectors that count from the disk's start, as
// mkfs writes them on Linux, name no record).
u64 FoundRecordSector(const CKDevice &device, const CKPartition &found);
