// The small tests a scan applies to the structures a boot sector points to: does a
// sector look like the start of a FAT or of an MFT record, and does the root folder or
// the $Volume record give a volume label. Every test stays inside the bytes it is given.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/CKString.h"

// The first sector of a FAT (fs FAT12, FAT16 or FAT32) or of an MFT record (NTFS).
bool LooksLikeTableStart(u8 fileSystem, ByteView bytes);

// The label of the first volume-label entry among the 16 entries of a root-folder
// sector; false when there is none.
bool FatRootLabel(ByteView rootSector, CKString &label);

// The label of a $Volume record (the record's first two 512-byte sectors at most); false
// when the record fails its update-sequence check or has no resident $VOLUME_NAME.
bool NtfsVolumeLabel(ByteView record, CKString &label);

// eQuality of a QuickScan or FAT-scan result from its evidence flags.
u8 QualityFromEvidence(u32 evidence);
