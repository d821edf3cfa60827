// The results file of a Scanner: the 256-byte header, the current-track buffer, the
// found-partition list and the detectors' blocks. Building and parsing work on bytes in
// memory, so a file is checked completely before it replaces any scan state; writing
// goes to a temporary file that replaces the old one only once it is complete.
#pragma once
#include <vector>

#include "kernel/scan/CScanDevice.h"

// The whole file for a state; false when the state cannot be stored (a SuperScan whose
// detector blocks could not be built).
bool BuildScannerFile(const sScanState &state, std::vector<u8> &out);

// Parses and checks a whole file: tag, geometry fields, every count against the bytes
// left, every key against the results, every result against the device's size, and the
// end of the file. false leaves out in an unspecified state.
bool ParseScannerFile(ByteView file, sScanState &out);

// Reads only the header; false when shorter than 256 bytes or the tag is not accepted.
bool PeekScannerFile(ByteView file, sScanHeader &header, u8 &kind, bool &unallocatedOnly);

// Whole-file helpers over the kernel file object.
bool ReadResultsFile(const CKString &path, std::vector<u8> &out);
bool WriteResultsFile(const CKString &path, const std::vector<u8> &bytes);

bool SaveScanResults(CScanDevice &scan, const CKString &path);
// Loads into a fresh state and takes it over only when everything checked out.
bool LoadScanResults(CScanDevice &scan, const CKString &path);
