// Labels of volumes read through the system.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "kernel/filesystems/system/CKDriveXXX.h"

namespace fs = std::filesystem;

namespace {

// udev writes unsafe bytes of a label as "\xHH".
std::string UnescapeUdev(const std::string &name) {
  // A backslash that starts no complete escape is copied as it stands. In "A\x20B" the escape
  // begins at index 1, becomes one space, and the loop goes on at "B".
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && isxdigit(u8(name[i + 2])) &&
        isxdigit(u8(name[i + 3]))) {
      // The hex digit tests above are what keep std::stoi from throwing here.
      out.push_back(char(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace

// The file system itself is asked first; failing that, the by-label links are searched for one
// that resolves to the same node as source.
std::string SystemVolumeLabel(const std::string &mountPoint, const std::string &source, const std::string &devRoot) {
#ifdef FS_IOC_GETFSLABEL
  const int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    char label[FSLABEL_MAX + 1] = {};
    const bool ok = ioctl(fd, FS_IOC_GETFSLABEL, label) == 0;
    close(fd);
    if (ok && label[0]) return std::string(label);
  }
#endif
  std::error_code ec;
  const fs::path node = fs::weakly_canonical(source, ec);
  if (ec || source.empty()) return {};
  for (fs::directory_iterator it(fs::path(devRoot) / "disk" / "by-label", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code ec2;
    // A separate error code lets a link that cannot be resolved be skipped, whereas an error in ec
    // ends the search.
    if (fs::weakly_canonical(it->path(), ec2) == node && !ec2) return UnescapeUdev(it->path().filename().string());
  }
  return {};
}
