// The partitioning backup file (.BKP): a 164-byte header naming the disk, then one
// 520-byte record per saved sector (its number, then its 512 bytes). The file is checked
// as a whole before a single sector is restored from it.
//
// The identity field is zero-terminated with its rest undefined; this writer keeps the
// identity to 119 bytes and puts a tag and a CRC-32 of the whole file (taken with the CRC
// field zeroed) into the field's last eight bytes, so a damaged file is refused while
// files of other writers, which carry no tag, still load.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"
#include "kernel/devices/TableSector.h"

inline constexpr u32 kBackupMagic = 0x24081957;
inline constexpr size_t kBackupHeaderBytes = 164;
inline constexpr size_t kBackupRecordBytes = 8 + kSectorBytes;
inline constexpr size_t kBackupIdentityBytes = 128;
// The identity's longest text when the field also carries the checksum.
inline constexpr size_t kBackupCheckedIdentityBytes = 119;
inline constexpr u32 kBackupMaxSectorsPerTrack = 63;
// Far above any real partitioning (a dynamic-disk database is about 1 MiB).
inline constexpr u64 kBackupMaxFileBytes = 64ull << 20;

struct sBackupHeader {
  std::string identity;  // Windows-1252 bytes, at most 127
  sDateTime created;
  u32 bytesPerSector = 512;
  u32 sectorsPerTrack = 63;  // as stored: at most 63
  u64 totalSectors = 0;
};

struct sBackupRecord {
  u64 sector = 0;
  tSector bytes{};
};

struct sBackupFile {
  sBackupHeader header;
  std::vector<sBackupRecord> records;
  bool checksummed = false;  // the file carried a checksum (and it matched)
};

// What the disk about to be restored reports.
struct sBackupTarget {
  std::string identity;
  u32 bytesPerSector = 512;
  u32 sectorsPerTrack = 63;
  u64 totalSectors = 0;
};

enum class eBackupProblem : u8 {
  kNone,
  kTooShort,
  kBadMagic,
  kBadLength,   // not 164 + k x 520 bytes
  kNoRecords,
  kTooLarge,
  kSectorSize,
  kGeometry,
  kTotalSectors,
  kSectorOutside,
  kChecksum,          // the file's checksum does not match its bytes
  kSectorRepeated,    // one sector is listed twice with different bytes
  kSectorForeign,     // a sector that no partitioning backup holds
};
std::string BackupProblemText(eBackupProblem problem);

std::vector<u8> EncodeBackup(const sBackupFile &file);
eBackupProblem ParseBackup(ByteView bytes, sBackupFile &out);
// Whether the file's disk is the target disk by size and geometry (identity is separate:
// the user may confirm a restore onto a disk that reports another identity).
eBackupProblem CheckBackupFits(const sBackupFile &file, const sBackupTarget &target);
// Whether every record is a sector a partitioning backup holds: sector 0, a sector the
// records' own extended chain links name, a boot sector (or its copy) of a partition
// their tables describe, the dynamic-disk header and the database it names, or the
// areas of a GUID partition table the records' headers name (checked for files without a
// checksum; an intact checksummed file may also hold the sectors a recover planned to
// write). A sector listed twice must carry the same bytes both times.
eBackupProblem CheckBackupRecords(const sBackupFile &file);
bool BackupIdentityMatches(const sBackupFile &file, const sBackupTarget &target);

// Header fields as stored for a disk.
sBackupHeader BackupHeaderFor(const sBackupTarget &target, const sDateTime &created);

// Writes to a temporary file beside path and renames it into place, so that a failure
// leaves any earlier file untouched. Win32 error number, 0 on success.
u16 WriteFileReplacing(const std::string &path, const std::vector<u8> &bytes);
// Reads a whole file of at most maxBytes; kErrInvalidData when it is larger.
u16 ReadWholeFile(const std::string &path, u64 maxBytes, std::vector<u8> &out);
