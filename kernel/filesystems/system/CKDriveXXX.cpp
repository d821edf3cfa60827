/*
 * Presents a mounted volume as a kernel drive without reading its sectors. The constructor takes
 * the geometry from statvfs and makes the root entry; ReadFolder then lists one folder at a time,
 * adding an entry for each child. The parent links of these entries give the host path to open and
 * the chain of ancestors searched for loops.
 */
#include "kernel/filesystems/system/CKDriveXXX.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Keeps whole seconds; the nanoseconds are dropped.
sDateTime TimeOf(const struct statx_timestamp &t) {
  sDateTime d;
  d.FromSeconds(t.tv_sec);
  return d;
}

// What identifies a folder on the system: its device and inode.
u64 FolderIdentity(const struct statx &sx) {
  // Folds the device numbers in above the low 32 bits, so equal inode numbers on two devices give
  // different values.
  return (u64(sx.stx_dev_major) << 52) ^ (u64(sx.stx_dev_minor) << 32) ^ sx.stx_ino;
}

}  // namespace

CKDriveXXX::CKDriveXXX(CKPartition *partition, std::string mountPoint, std::string source, std::string fileSystemType)
    : CKDrive(static_cast<CKSectorIO *>(nullptr), partition, nullptr, fsUnknown),
      mountPoint_(std::move(mountPoint)),
      source_(std::move(source)),
      fileSystemType_(std::move(fileSystemType)) {
  volumeName_ = CKString::FromUtf8(mountPoint_);
  boot_ = sBootInfo();
  boot_.bytesPerSector = 512;
  boot_.sectorsPerCluster = 1;
  struct statvfs vfs {};
  if (statvfs(mountPoint_.c_str(), &vfs) == 0) {
    // statvfs counts f_blocks in units of f_frsize; f_bsize stands in when that is zero.
    const u64 unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    boot_.totalSectors = u64(vfs.f_blocks) * unit / 512;
    // Kept between 1 and 128 so that it fits the byte: a unit of 4096 gives 8, and 1 MiB gives
    // 128.
    boot_.sectorsPerCluster = u8(unit >= 512 * 128 ? 128 : unit >= 512 ? unit / 512 : 1);
    boot_.serial = u32(vfs.f_fsid);
  }
  std::string label = SystemVolumeLabel(mountPoint_, source_);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  boot_.SetLabel(CKString::FromUtf8(label));
  MakeRoot();
  changed_ = 0;
}

CKDriveXXX::~CKDriveXXX() { ClearEntries(); }

// The root has to be the first entry, since ReadFolder takes index 0 for it. It has no parent and
// no host name, so its path is the mount point itself.
void CKDriveXXX::MakeRoot() {
  ClearEntries();
  auto *root = new CKEntryXXX(this, nullptr);
  root->flags_ = kEntryFolder;
  root->startCluster_ = 0;
  AddEntry(root);
}

// Counts the blocks open to ordinary users, without the reserve for root. Zero means full or that
// the query failed.
u64 CKDriveXXX::GetFreeBytes() {
  struct statvfs vfs {};
  if (statvfs(mountPoint_.c_str(), &vfs) != 0) return 0;
  return u64(vfs.f_bavail) * (vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
}

bool CKDriveXXX::ReadFolder(i64 index) {
  if (index == -1) index = 0;
  if (index < 0 || u64(index) >= EntryCount()) return false;
  auto *folder = static_cast<CKEntryXXX *>(EntryAt(u32(index)));
  if (!folder->IsFolder()) return false;
  // The folder itself is opened without following a link put in its place since it
  // was listed.
  const int fd = open(folder->HostPath().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct statx self {};
  // Asks the open descriptor, not the path, so the identity belongs to the very folder about to be
  // listed.
  const bool haveSelf = statx(fd, "", AT_EMPTY_PATH, STATX_INO, &self) == 0;
  // A folder that is one of its own ancestors (a bind mount inside itself) is shown but
  // not entered again.
  if (haveSelf) {
    const u64 me = FolderIdentity(self);
    folder->identity_ = me;
    for (const CKEntry *up = folder->parent_; up; up = up->parent_) {
      if (static_cast<const CKEntryXXX *>(up)->identity_ == me) {
        close(fd);
        folder->SetValidity(folder->Validity() | kValidFolderUnreadable);
        return false;
      }
    }
  }
  // On success the stream owns the descriptor and closedir releases it; only the failure path
  // closes it by hand.
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  while (const dirent *d = readdir(dir)) {
    const char *name = d->d_name;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
    auto *e = new CKEntryXXX(this, folder);
    e->SetHostName(name);
    e->SetName(CKString::FromUtf8(name).View());
    e->startCluster_ = kNotSet;
    struct statx sx {};
    // Looks the name up relative to the open folder and triggers no automount. When it fails, the
    // entry is still listed, with its name but no type, size or times.
    if (statx(dirfd(dir), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
      const mode_t mode = sx.stx_mode;
      if (S_ISDIR(mode)) e->flags_ |= kEntryFolder;
      else if (S_ISLNK(mode)) e->flags_ |= kEntryReparsePoint;
      else if (!S_ISREG(mode)) e->flags_ |= kEntrySystem;
      // Read-only means no write bit for anyone: 0444 qualifies, 0644 does not.
      if ((mode & 0222) == 0) e->flags_ |= kEntryReadOnly;
      e->regular_ = S_ISREG(mode);
      e->size_ = e->regular_ ? sx.stx_size : 0;
      e->modified_ = TimeOf(sx.stx_mtime);
      e->accessed_ = TimeOf(sx.stx_atime);
      // Not every file system records a birth time; the mask tells, and the modification time
      // replaces it.
      e->created_ = (sx.stx_mask & STATX_BTIME) ? TimeOf(sx.stx_btime) : e->modified_;
    }
    if (name[0] == '.') e->flags_ |= kEntryHidden;
    AddEntry(e);
  }
  closedir(dir);
  return true;
}
