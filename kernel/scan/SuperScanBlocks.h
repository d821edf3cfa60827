// The detector blocks a SuperScan results file holds after the found-partition list:
// the file-signature detector's (no recognised files yet, and its recogniser state at
// rest), the FAT detector's and the NTFS detector's.
#pragma once
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

class CScanDevice;
class CScanFAT;
class CScanNTFS;
class CKRecordStream;

// Appends the three blocks; false when a drive record cannot be written.
bool BuildSuperScanBlocks(CScanDevice &scan, std::vector<u8> &out);

// The file-signature block as written while no signature recognition runs.
void PutIdleFileBlock(CKRecordStream &out);
// Reads a file-signature block; false when it is malformed or lists found files, which
// this build cannot keep.
bool ReadFileBlock(CKRecordStream &in);

// Reads the three blocks into fresh detectors of scan (which already holds the file's
// header and keys); the blocks must end exactly where the bytes do.
bool LoadSuperScanBlocks(CScanDevice &scan, ByteView blocks, CScanFAT &fat, CScanNTFS &ntfs,
                         const std::vector<u32> &keys);
