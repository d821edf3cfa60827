#include "kernel/editing/PartitionBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/core/DateTimeRecord.h"

namespace {

constexpr size_t kIdentityOffset = 4;
constexpr size_t kCreatedOffset = 132;
constexpr size_t kEpochOffset = 140;
constexpr size_t kBytesPerSectorOffset = 148;
constexpr size_t kSectorsPerTrackOffset = 152;
constexpr size_t kTotalSectorsOffset = 156;

u16 ErrnoToWin32(int e) {
  switch (e) {
    case ENOENT: return kErrFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrAccessDenied;
    case ENOSPC: return kErrDiskFull;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case EEXIST: return kErrFileExists;
    default: return kErrUnknown;
  }
}

bool WriteAll(int fd, const u8 *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

std::string BackupProblemText(eBackupProblem problem) {
  switch (problem) {
    case eBackupProblem::kNone: return "valid";
    case eBackupProblem::kTooShort: return "the file is shorter than a backup header";
    case eBackupProblem::kBadMagic: return "the file is not a partitioning backup";
    case eBackupProblem::kBadLength: return "the file does not end on a whole sector record (it is cut or padded)";
    case eBackupProblem::kNoRecords: return "the file holds no sectors";
    case eBackupProblem::kTooLarge: return "the file is too large for a partitioning backup";
    case eBackupProblem::kSectorSize: return "the backup was made on a disk with another sector size";
    case eBackupProblem::kGeometry: return "the backup was made on a disk with other sectors per track";
    case eBackupProblem::kTotalSectors: return "the backup was made on a disk of another size";
    case eBackupProblem::kSectorOutside: return "the backup holds a sector beyond the end of this disk";
  }
  return "invalid";
}

std::vector<u8> EncodeBackup(const sBackupFile &file) {
  std::vector<u8> out(kBackupHeaderBytes + file.records.size() * kBackupRecordBytes, 0);
  ByteWriter w(out.data(), out.size());
  const sBackupHeader &h = file.header;
  w.U32(0, kBackupMagic);
  // The identity field is zero-filled past its text so that no stale memory reaches the file.
  w.Copy(kIdentityOffset, h.identity.data(), std::min(h.identity.size(), kBackupIdentityBytes - 1));
  StoreDateTime(w, kCreatedOffset, h.created);
  sDateTime epoch;
  epoch.year = 1970;
  StoreDateTime(w, kEpochOffset, epoch);
  w.U32(kBytesPerSectorOffset, h.bytesPerSector);
  w.U32(kSectorsPerTrackOffset, std::min(h.sectorsPerTrack, kBackupMaxSectorsPerTrack));
  w.U64(kTotalSectorsOffset, h.totalSectors);
  size_t at = kBackupHeaderBytes;
  for (const sBackupRecord &r : file.records) {
    w.U64(at, r.sector);
    w.Copy(at + 8, r.bytes.data(), r.bytes.size());
    at += kBackupRecordBytes;
  }
  return out;
}

eBackupProblem ParseBackup(ByteView bytes, sBackupFile &out) {
  out = sBackupFile();
  if (bytes.size() < kBackupHeaderBytes) return eBackupProblem::kTooShort;
  if (bytes.U32Or(0) != kBackupMagic) return eBackupProblem::kBadMagic;
  if (bytes.size() > kBackupMaxFileBytes) return eBackupProblem::kTooLarge;
  const size_t body = bytes.size() - kBackupHeaderBytes;
  if (body % kBackupRecordBytes != 0) return eBackupProblem::kBadLength;
  if (body == 0) return eBackupProblem::kNoRecords;

  sBackupHeader &h = out.header;
  ByteView identity = bytes.Sub(kIdentityOffset, kBackupIdentityBytes - 1);
  size_t length = 0;
  while (length < identity.size() && identity.data()[length] != 0) ++length;
  h.identity.assign(reinterpret_cast<const char *>(identity.data()), length);
  h.created = LoadDateTime(bytes, kCreatedOffset);
  h.bytesPerSector = bytes.U32Or(kBytesPerSectorOffset);
  h.sectorsPerTrack = bytes.U32Or(kSectorsPerTrackOffset);
  h.totalSectors = bytes.U64Or(kTotalSectorsOffset);

  const size_t count = body / kBackupRecordBytes;
  out.records.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kBackupHeaderBytes + i * kBackupRecordBytes;
    out.records[i].sector = bytes.U64Or(at);
    bytes.Copy(at + 8, out.records[i].bytes.data(), kSectorBytes);
  }
  return eBackupProblem::kNone;
}

eBackupProblem CheckBackupFits(const sBackupFile &file, const sBackupTarget &target) {
  const sBackupHeader &h = file.header;
  if (h.bytesPerSector != target.bytesPerSector || h.bytesPerSector != kSectorBytes) return eBackupProblem::kSectorSize;
  const bool geometryMatches = h.sectorsPerTrack == target.sectorsPerTrack ||
                               (h.sectorsPerTrack == kBackupMaxSectorsPerTrack && target.sectorsPerTrack >= 64);
  if (!geometryMatches) return eBackupProblem::kGeometry;
  if (h.totalSectors != target.totalSectors) return eBackupProblem::kTotalSectors;
  for (const sBackupRecord &r : file.records)
    if (r.sector >= target.totalSectors) return eBackupProblem::kSectorOutside;
  return eBackupProblem::kNone;
}

bool BackupIdentityMatches(const sBackupFile &file, const sBackupTarget &target) {
  std::string expected = target.identity.substr(0, kBackupIdentityBytes - 1);
  return file.header.identity == expected;
}

sBackupHeader BackupHeaderFor(const sBackupTarget &target, const sDateTime &created) {
  sBackupHeader h;
  h.identity = target.identity.substr(0, kBackupIdentityBytes - 1);
  h.created = created;
  h.bytesPerSector = target.bytesPerSector;
  h.sectorsPerTrack = std::min(target.sectorsPerTrack, kBackupMaxSectorsPerTrack);
  h.totalSectors = target.totalSectors;
  return h;
}

u16 WriteFileReplacing(const std::string &path, const std::vector<u8> &bytes) {
  std::string temp = path + ".tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return ErrnoToWin32(errno);
  // mkstemp makes the file private; a backup is an ordinary file of the user's.
  (void)::fchmod(fd, 0644);
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int savedErrno = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    savedErrno = errno;
    ok = false;
  }
  if (ok && ::rename(name.data(), path.c_str()) != 0) {
    savedErrno = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(name.data());
    return ErrnoToWin32(savedErrno ? savedErrno : EIO);
  }
  return kErrSuccess;
}

u16 ReadWholeFile(const std::string &path, u64 maxBytes, std::vector<u8> &out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoToWin32(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrInvalidData;
  }
  if (u64(st.st_size) > maxBytes) {
    ::close(fd);
    return kErrInvalidData;
  }
  out.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  if (done != out.size()) {
    out.clear();
    return kErrCrc;
  }
  return kErrSuccess;
}
