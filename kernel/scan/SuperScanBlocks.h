// The detector blocks a SuperScan results file holds after the found-partition list:
// the file-signature detector's (its found files and recogniser state), the FAT
// detector's and the NTFS detector's.
#pragma once
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

class CScanDevice;
class CScanFAT;
class CScanFile;
class CScanNTFS;

// Appends the three blocks; false when a drive record cannot be written.
bool BuildSuperScanBlocks(CScanDevice &scan, std::vector<u8> &out);

// Reads the three blocks into fresh detectors of scan (which already holds the file's
// header and keys); the blocks must end exactly where the bytes do.
bool LoadSuperScanBlocks(CScanDevice &scan, ByteView blocks, CScanFile &files, CScanFAT &fat, CScanNTFS &ntfs,
                         const std::vector<u32> &keys);
