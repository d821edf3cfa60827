// UDF images made by genisoimage and mkudffs for the tests (built once per process),
// 7-Zip's view of them as the oracle, and small tools to damage them the way a
// failing disc does, with the descriptor checksums put right again.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

struct UdfImages {
  bool ok = false;
  std::string skipReason;
  std::string dir;       // holds src/ with the files put into disc.iso
  std::string disc;      // genisoimage -udf (2048-byte blocks)
  std::string hd512;     // mkudffs --blocksize=512
  std::string cd2048;    // mkudffs --blocksize=2048
  std::string part512;   // hd512's volume at sector 2048 of a partitioned disk
  std::string vat150;    // mkudffs write-once discs: virtual allocation table 1.50 form
  std::string vat200;    // and 2.00 form
  // Filled by udfclient; empty when udfclient is missing or could not fill them.
  std::string fill512;   // 512-byte blocks, the files of dir/fill512/
  std::string spar;      // a sparable partition (CD-RW), the files of dir/spar/
};
const UdfImages &GetUdfImages();

struct SevenZipItem {
  bool folder = false;
  uint64_t size = 0;
};
// `7zz l -slt` of an image: path ("a/b") to item; empty when 7zz is missing.
std::map<std::string, SevenZipItem> SevenZipListing(const std::string &image);

// A drive over an image held in memory with the given sector size.
struct UdfOnBytes {
  std::vector<uint8_t> bytes;
  std::unique_ptr<CKMemorySectors> sectors;
  std::unique_ptr<CKDriveUDF> drive;
  UdfOnBytes(std::vector<uint8_t> image, uint32_t bytesPerSector);
};

// Every path below the folder ("a/b", "*" before deleted ones) with its size.
std::map<std::string, uint64_t> WalkTree(CKEntry *folder);
std::string RelativePath(const CKEntry *e);
CKEntry *FindPath(CKDrive &drive, const std::string &path);
std::vector<uint8_t> ReadAll(CKEntry *e, uint16_t *error = nullptr);

// Byte offset of the file identifier that names `name` (8-bit names only).
size_t FindIdentifier(const std::vector<uint8_t> &image, const std::string &name);
// Recomputes the tag checksum and CRC of the descriptor at that offset; written here
// from the published algorithm so that it checks the kernel's instead of copying it.
void ResealDescriptor(std::vector<uint8_t> &image, size_t offset);

// Little-endian fields of an image held in memory.
uint32_t U32At(const std::vector<uint8_t> &b, size_t at);
uint16_t U16At(const std::vector<uint8_t> &b, size_t at);
void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v);
void PutU16(std::vector<uint8_t> &b, size_t at, uint16_t v);

// Every file below a host folder ("a/b") with its bytes, and every folder with none.
std::map<std::string, std::vector<uint8_t>> HostTree(const std::string &folder);
// The same of a drive's folder, read through the kernel.
std::map<std::string, std::vector<uint8_t>> DriveTree(CKEntry *folder);

}  // namespace tw::test
