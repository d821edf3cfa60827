/*
 * Encodes, parses, checks and stores partitioning backups, a fixed header followed by equal-sized
 * sector records. EncodeBackup and ParseBackup mirror each other on memory buffers through the
 * shared offsets, while WriteFileReplacing and ReadWholeFile do the disk access. Parsing judges
 * only the form of the file; CheckBackupFits compares it with a disk, and CheckBackupRecords
 * judges which sectors it may hold. None of these calls another, so a caller needs each of them
 * for a full check.
 */
#include "kernel/editing/PartitionBackup.h"

#include "kernel/core/KernelFiles.h"  // Win32FromErrno: the one errno table

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <map>
#include <set>

#include "kernel/core/Crc32.h"
#include "kernel/core/DateTimeRecord.h"
#include "kernel/devices/gpt/GptLayout.h"

namespace {

// The file: a header of kBackupHeaderBytes, then one record per sector.
constexpr size_t kMagicOffset = 0;
constexpr size_t kIdentityOffset = 4;
constexpr size_t kCreatedOffset = 132;
constexpr size_t kEpochOffset = 140;
constexpr size_t kBytesPerSectorOffset = 148;
constexpr size_t kSectorsPerTrackOffset = 152;
constexpr size_t kTotalSectorsOffset = 156;
// Tag and checksum take the last 8 bytes of the identity field, which spans offsets 4 to 131. That
// leaves 124 - 4 = 120 bytes for the text and the zero that ends it.
constexpr size_t kChecksumTagOffset = 124;
constexpr size_t kChecksumOffset = 128;
constexpr u32 kChecksumTag = 0x4B435754;  // "TWCK"
// A record: the sector's number, then its bytes.
constexpr size_t kRecordSectorOffset = 0;
constexpr size_t kRecordBytesOffset = 8;

// The private header of a dynamic disk names where its database lies (big-endian).
constexpr size_t kPrivConfigStartOffset = 299;
constexpr size_t kPrivConfigSectorsOffset = 307;

// The stored checksum cannot cover itself, so it is computed over a copy with that field zeroed.
// Writer and parser thus get the same value. The input must hold at least a full header.
u32 FileChecksum(ByteView bytes) {
  std::vector<u8> copy(bytes.data(), bytes.data() + bytes.size());
  ByteWriter(copy.data(), copy.size()).U32(kChecksumOffset, 0);
  return Crc32(copy.data(), copy.size());
}

bool WriteAll(int fd, const u8 *data, size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and an
    // interrupted call is repeated. A result of 0 counts as failure, or the loop might never end.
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
    case eBackupProblem::kChecksum: return "the file is damaged: its checksum does not match its contents";
    case eBackupProblem::kSectorRepeated: return "the file lists one sector twice with different contents";
    case eBackupProblem::kSectorForeign:
      return "the file holds a sector that is no partition table or boot sector of the disk it describes";
  }
  return "invalid";
}

std::vector<u8> EncodeBackup(const sBackupFile &file) {
  std::vector<u8> out(kBackupHeaderBytes + file.records.size() * kBackupRecordBytes, 0);
  ByteWriter w(out.data(), out.size());
  const sBackupHeader &h = file.header;
  w.U32(kMagicOffset, kBackupMagic);
  // The identity field is zero-filled past its text so that no stale memory reaches the file.
  w.Copy(kIdentityOffset, h.identity.data(), std::min(h.identity.size(), kBackupCheckedIdentityBytes));
  StoreDateTime(w, kCreatedOffset, h.created);
  // A fixed date that ParseBackup does not read back.
  sDateTime epoch;
  epoch.year = 1970;
  StoreDateTime(w, kEpochOffset, epoch);
  w.U32(kBytesPerSectorOffset, h.bytesPerSector);
  // Larger values are stored as the cap; CheckBackupFits makes the matching allowance.
  w.U32(kSectorsPerTrackOffset, std::min(h.sectorsPerTrack, kBackupMaxSectorsPerTrack));
  w.U64(kTotalSectorsOffset, h.totalSectors);
  size_t at = kBackupHeaderBytes;
  for (const sBackupRecord &r : file.records) {
    w.U64(at + kRecordSectorOffset, r.sector);
    w.Copy(at + kRecordBytesOffset, r.bytes.data(), r.bytes.size());
    at += kBackupRecordBytes;
  }
  // The checksum covers the tag, so the tag has to be in place before the next line. Set
  // afterwards, it would make every file fail its own check.
  w.U32(kChecksumTagOffset, kChecksumTag);
  w.U32(kChecksumOffset, FileChecksum(ByteView(out.data(), out.size())));
  return out;
}

eBackupProblem ParseBackup(ByteView bytes, sBackupFile &out) {
  // Resetting first means that no failure leaves contents of an earlier file behind.
  out = sBackupFile();
  if (bytes.size() < kBackupHeaderBytes) return eBackupProblem::kTooShort;
  if (bytes.U32Or(kMagicOffset) != kBackupMagic) return eBackupProblem::kBadMagic;
  // Bounds the checksum copy and the record allocation below. The magic is tested first, so a
  // large unrelated file is reported as no backup rather than as too large.
  if (bytes.size() > kBackupMaxFileBytes) return eBackupProblem::kTooLarge;
  const size_t body = bytes.size() - kBackupHeaderBytes;
  // From here on the body is a whole number of records, so each record offset computed below lies
  // within the buffer.
  if (body % kBackupRecordBytes != 0) return eBackupProblem::kBadLength;
  if (body == 0) return eBackupProblem::kNoRecords;
  // The tag stands only where the identity text ended before it.
  if (bytes.U32Or(kChecksumTagOffset) == kChecksumTag && bytes.U8Or(kIdentityOffset + kBackupCheckedIdentityBytes) == 0) {
    // A file without the tag is not refused: it stays marked as not checksummed, and
    // CheckBackupRecords then tests its sectors one by one.
    if (bytes.U32Or(kChecksumOffset) != FileChecksum(bytes)) return eBackupProblem::kChecksum;
    out.checksummed = true;
  }

  sBackupHeader &h = out.header;
  // Without a checksum the text may run on over the tag's place, up to the last byte but one of
  // the field.
  ByteView identity = bytes.Sub(kIdentityOffset, out.checksummed ? kBackupCheckedIdentityBytes : kBackupIdentityBytes - 1);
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
    out.records[i].sector = bytes.U64Or(at + kRecordSectorOffset);
    bytes.Copy(at + kRecordBytesOffset, out.records[i].bytes.data(), kSectorBytes);
  }
  return eBackupProblem::kNone;
}

eBackupProblem CheckBackupFits(const sBackupFile &file, const sBackupTarget &target) {
  const sBackupHeader &h = file.header;
  // Equal sizes are not enough: a record holds exactly kSectorBytes, so a disk with other sectors
  // cannot be served even by its own backup.
  if (h.bytesPerSector != target.bytesPerSector || h.bytesPerSector != kSectorBytes) return eBackupProblem::kSectorSize;
  // A header at the cap may stem from any larger value, so it also matches every target with 64 or
  // more sectors per track.
  const bool geometryMatches = h.sectorsPerTrack == target.sectorsPerTrack ||
                               (h.sectorsPerTrack == kBackupMaxSectorsPerTrack && target.sectorsPerTrack >= 64);
  if (!geometryMatches) return eBackupProblem::kGeometry;
  if (h.totalSectors != target.totalSectors) return eBackupProblem::kTotalSectors;
  for (const sBackupRecord &r : file.records)
    if (r.sector >= target.totalSectors) return eBackupProblem::kSectorOutside;
  return eBackupProblem::kNone;
}

bool BackupIdentityMatches(const sBackupFile &file, const sBackupTarget &target) {
  // Cuts the target's identity to the length the file could store; compared whole, a long identity
  // would never match.
  std::string expected =
      target.identity.substr(0, file.checksummed ? kBackupCheckedIdentityBytes : kBackupIdentityBytes - 1);
  return file.header.identity == expected;
}

namespace {

// The sectors a backup may hold, grown from sector 0 by what the records themselves say.
class cAllowedSectors {
public:
  // Only a reference is kept, so the map has to outlive this object.
  explicit cAllowedSectors(const std::map<u64, const sBackupRecord *> &bySector) : records_(bySector) {}

  // Sector 0 is allowed unconditionally. The records at sectors 6 and 1 are only candidates, and
  // each helper tests the signature before it allows anything.
  std::set<u64> Build() {
    Allow(0);
    if (const sBackupRecord *mbr = Find(0)) ReadTable(*mbr, 0, 0, true);
    if (const sBackupRecord *priv = Find(6)) AllowDynamicDatabase(*priv);
    if (const sBackupRecord *gpt = Find(1)) AllowGpt(*gpt);
    return allowed_;
  }

private:
  const sBackupRecord *Find(u64 sector) const {
    auto it = records_.find(sector);
    return it == records_.end() ? nullptr : it->second;
  }
  void Allow(u64 sector) { allowed_.insert(sector); }
  // Walks the records present, not the sectors named. lower_bound keeps the subtraction from
  // wrapping, and first + count is never formed. With first 100, count 5 and records at 99, 102
  // and 105, only 102 is allowed.
  void AllowRange(u64 first, u64 count) {
    // A range is only as large as the records can fill; never walk a damaged count.
    for (auto it = records_.lower_bound(first); it != records_.end() && it->first - first < count; ++it)
      Allow(it->first);
  }

  // Entries of the table in `record`, which stands at `sector`; `extendedStart` is the
  // start of the extended partition that links count from (0 for the master record).
  void ReadTable(const sBackupRecord &record, u64 sector, u64 extendedStart, bool master) {
    // Ends chains whose links lead back to a table already read, and caps the recursion at 4096
    // tables.
    if (!visited_.insert(sector).second || visited_.size() > 4096) return;
    ByteView view(record.bytes.data(), record.bytes.size());
    if (view.U16Or(kBootSignatureOffset) != kBootSignature) return;
    for (size_t i = 0; i < kEntryCount; ++i) {
      const sTableEntry e = ReadEntry(view, i);
      if (e.type == 0 || e.count == 0) continue;
      const bool link = e.type == 0x05 || e.type == 0x0F || e.type == 0x85;
      if (link) {
        // A link in the master record is absolute; later ones count from the start of the extended
        // partition, not from the table they stand in. With the container at 1000, a link of 500
        // leads to 1500, and a link of 900 found there leads to 1900, not 2400.
        const u64 next = master ? u64(e.start) : extendedStart + e.start;
        Allow(next);
        if (const sBackupRecord *r = Find(next)) ReadTable(*r, next, master ? next : extendedStart, false);
        continue;
      }
      if (e.type == 0xEE) continue;  // the GUID table's areas come from its header
      // Unlike links, volumes count from their own table's sector: a start of 63 in the table at
      // 1500 gives 1563. For the master record `sector` is 0, which makes the start absolute.
      const u64 start = sector + e.start;
      Allow(start);
      Allow(start + 6);                            // FAT32 boot-sector copy
      if (e.count > 0) Allow(start + e.count - 1);  // NTFS boot-sector copy
    }
  }

  void AllowDynamicDatabase(const sBackupRecord &priv) {
    if (std::memcmp(priv.bytes.data(), "PRIVHEAD", 8) != 0) return;
    Allow(6);
    u64 start = 0, count = 0;
    // Builds both numbers from the highest byte down. They are not checked here, since AllowRange
    // copes with any count.
    for (int i = 0; i < 8; ++i) {
      start = (start << 8) | priv.bytes[kPrivConfigStartOffset + size_t(i)];
      count = (count << 8) | priv.bytes[kPrivConfigSectorsOffset + size_t(i)];
    }
    AllowRange(start, count);
  }

  void AllowGptHeader(const sBackupRecord &header, u64 at) {
    if (std::memcmp(header.bytes.data(), gptrec::kSignatureText, 8) != 0) return;
    ByteView h(header.bytes.data(), header.bytes.size());
    Allow(at);
    const u64 array = h.U64Or(gptrec::kEntryArrayLba);
    const u64 entries = h.U32Or(gptrec::kEntryCount), entryBytes = h.U32Or(gptrec::kEntrySize);
    // Rejects sizes that no sound header has and keeps the product below small. The header's own
    // sector stays allowed.
    if (entryBytes == 0 || entries > 65536 || entryBytes > 4096) return;
    // Rounds up to whole sectors: 128 entries of 128 bytes on 512-byte sectors give (16384 + 511)
    // / 512 = 32.
    AllowRange(array, (entries * entryBytes + kSectorBytes - 1) / kSectorBytes);
  }

  void AllowGpt(const sBackupRecord &primary) {
    AllowGptHeader(primary, 1);
    // Tested again because AllowGptHeader does not report its verdict; without this, the alternate
    // address would be read from arbitrary data.
    if (std::memcmp(primary.bytes.data(), gptrec::kSignatureText, 8) != 0) return;
    const u64 alternate = ByteView(primary.bytes.data(), primary.bytes.size()).U64Or(gptrec::kAlternateLba);
    Allow(alternate);
    // The copy names an entry array of its own elsewhere on the disk, so its header is followed as
    // well.
    if (const sBackupRecord *copy = Find(alternate)) AllowGptHeader(*copy, alternate);
  }

  const std::map<u64, const sBackupRecord *> &records_;
  std::set<u64> allowed_;
  // Tables already read, kept apart from allowed_, which also holds sectors that were never read
  // as tables.
  std::set<u64> visited_;
};

}  // namespace

eBackupProblem CheckBackupRecords(const sBackupFile &file) {
  std::map<u64, const sBackupRecord *> bySector;
  for (const sBackupRecord &r : file.records) {
    // Identical repeats are harmless and the first one is kept. Differing ones are refused, even
    // in a checksummed file, because the result would depend on the order of writing. The pointers
    // lead into file.records, which does not change during the call.
    auto [it, fresh] = bySector.emplace(r.sector, &r);
    if (!fresh && it->second->bytes != r.bytes) return eBackupProblem::kSectorRepeated;
  }
  // An intact file of this writer may also hold the sectors a recover was about to
  // write (new extended boot records, the found volume's boot sectors), which the old
  // tables in it cannot name; its checksum already rules out damage.
  if (file.checksummed) return eBackupProblem::kNone;
  const std::set<u64> allowed = cAllowedSectors(bySector).Build();
  for (const auto &entry : bySector)
    if (!allowed.count(entry.first)) return eBackupProblem::kSectorForeign;
  return eBackupProblem::kNone;
}

sBackupHeader BackupHeaderFor(const sBackupTarget &target, const sDateTime &created) {
  sBackupHeader h;
  // Makes the same cut and cap as EncodeBackup, so encoding this header loses nothing more.
  h.identity = target.identity.substr(0, kBackupCheckedIdentityBytes);
  h.created = created;
  h.bytesPerSector = target.bytesPerSector;
  h.sectorsPerTrack = std::min(target.sectorsPerTrack, kBackupMaxSectorsPerTrack);
  h.totalSectors = target.totalSectors;
  return h;
}

u16 WriteFileReplacing(const std::string &path, const std::vector<u8> &bytes) {
  // The temporary file stands in the target's directory, so the final rename stays within one file
  // system and replaces the old file in one step.
  std::string temp = path + ".tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return Win32FromErrno(errno);
  // mkstemp makes the file private; a backup is an ordinary file of the user's.
  (void)::fchmod(fd, 0644);
  // Data is forced to disk before the rename, so that an earlier backup is not given up for one
  // that is still unwritten.
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int savedErrno = ok ? 0 : errno;
  // close runs in either case, but its error counts only if nothing failed before, so the first
  // cause is the one reported.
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
    // A write that returned 0 may leave no error number, and EIO keeps such a failure from looking
    // like success.
    return Win32FromErrno(savedErrno ? savedErrno : EIO);
  }
  return kErrSuccess;
}

u16 ReadWholeFile(const std::string &path, u64 maxBytes, std::vector<u8> &out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Win32FromErrno(errno);
  struct stat st {};
  // Only a regular file has a size that tells how much there is to read; pipes and devices are
  // turned away.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrInvalidData;
  }
  // Tested before the buffer is sized, so the file cannot force a huge allocation.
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
  // The file ended early or a read failed. The partial contents are dropped so that they cannot be
  // parsed as a whole file.
  if (done != out.size()) {
    out.clear();
    return kErrCrc;
  }
  return kErrSuccess;
}
