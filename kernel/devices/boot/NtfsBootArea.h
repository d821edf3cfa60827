// The NTFS boot area (16 sectors): the template from BootTemplates with one volume's
// parameters written into its first sector.
#pragma once
#include <span>

#include "kernel/core/KTypes.h"

// Fills out (at least 8192 bytes; the first 8192 are written) from the NTFS template.
// Sizes are in sectors and must be powers of two: bytes per sector 512 to 4096, sectors
// per cluster up to 128, an MFT record and an index block at most 64 clusters. A serial
// number of 0 asks for a new one made from the clock (NewNtfsSerial). The hidden
// sectors must fit their 32-bit field. Returns 1; 0 (out untouched) when a value cannot
// stand in its field.
u8 BuildNtfsBootArea(std::span<u8> out, u16 bytesPerSector, u8 sectorsPerCluster, u8 media,
                     u16 sectorsPerTrack, u16 heads, u64 hiddenSectors, u64 totalSectors,
                     u64 mftCluster, u64 mftMirrCluster, u32 mftRecordSectors,
                     u32 indexBlockSectors, u64 serial);

// The byte that gives an MFT record or index block size in an NTFS boot sector: whole
// clusters when the size is at least one cluster, else the size in bytes as a negative
// power of two. False when a value is not a power of two or the size is 128 clusters or
// more (which the signed byte cannot hold).
bool NtfsClustersPerRecordByte(u32 sizeSectors, u8 sectorsPerCluster, u16 bytesPerSector, u8 &out);

// A new volume serial number: the local time in seconds since 1970 times its seconds
// field plus one (NtfsSerialAt), for the time now.
u64 NtfsSerialAt(i64 localSecondsSince1970);
u64 NewNtfsSerial();
