// The evidence bits of a found partition in words: per row for `--explain`, and the
// legend under a found-partition table, so that nobody has to look up what 0x127 means.
#pragma once
#include <string>

#include "kernel/core/KTypes.h"

// The bits of one row as words joined by '+' ("boot+FAT1+label+FAT2"). detector is the
// SuperScan detector that found it (2: the NTFS one, which sets its own bits), fs the
// file system; bits without a name stay as hexadecimal.
std::string EvidenceWords(u32 evidence, u8 detector, u8 fs);
// "evidence: 0x001 boot sector, ..." for the bits set in any row; empty for none.
std::string EvidenceLegend(u32 bitsSeen);
