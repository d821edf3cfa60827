// Results files on disk: whole-file reads and replacing writes through the kernel file
// object, apart from the parser so that it can be fuzzed on its own.
#include "kernel/core/CKFile.h"
#include "kernel/scan/ScanResultsFile.h"

namespace {
constexpr u64 kMaxResultsFileBytes = u64(256) << 20;
}

bool ReadResultsFile(const CKString &path, std::vector<u8> &out) {
  CKFile file;
  if (file.Open(path, true) != kErrSuccess) return false;
  u64 size = 0;
  if (file.Size(size) != kErrSuccess || size > kMaxResultsFileBytes) return false;
  out.assign(size_t(size), 0);
  if (size && file.Read(out.data(), u32(size)) != kErrSuccess) return false;
  return true;
}

bool WriteResultsFile(const CKString &path, const std::vector<u8> &bytes) {
  CKFile file;
  if (file.CreateReplacing(path) != kErrSuccess) return false;
  if (!bytes.empty() && file.Write(bytes.data(), u32(bytes.size())) != kErrSuccess) {
    file.Discard();
    return false;
  }
  return file.Close() == kErrSuccess;
}

bool SaveScanResults(CScanDevice &scan, const CKString &path) {
  std::vector<u8> bytes;
  if (!BuildScannerFile(scan.SnapshotForSaving(), bytes)) return false;
  return WriteResultsFile(path, bytes);
}

bool LoadScanResults(CScanDevice &scan, const CKString &path) {
  std::vector<u8> bytes;
  if (!ReadResultsFile(path, bytes)) return false;
  sScanState state;
  if (!ParseScannerFile(ByteView(bytes.data(), bytes.size()), state)) return false;
  return scan.Adopt(std::move(state));
}
