// The regular files (and named streams) of a volume as The Sleuth Kit's fls lists them
// in its body format, named as a copy of the volume names them; what ntfs-3g's ntfsls
// lists of an NTFS volume.
#pragma once
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace tw::test {

// One regular file (or named stream) of fls's body file.
struct BodyEntry {
  std::string path;  // as the copy names it
  std::string inode;
  bool deleted = false;
  long long mtime = 0;
  long long crtime = 0;
};

inline std::vector<BodyEntry> BodyFile(const std::string &image, long long offset) {
  std::vector<BodyEntry> out;
  const CommandResult r =
      Run("fls -z UTC -r -p -m / -o " + std::to_string(offset) + " " + Quote(image));
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string item; std::getline(fields, item, '|');) f.push_back(item);
    // "r/r...": a regular file; "-/r...": a deleted one whose name slot lost its type.
    if (f.size() < 11 || f[3].size() < 3 || (f[3][0] != 'r' && !(f[3][0] == '-' && f[3][2] == 'r'))) continue;
    std::string name = f[1].substr(1);
    if (name.empty() || name[0] == '$' || name.find("($FILE_NAME)") != std::string::npos ||
        name.find("$OrphanFiles") != std::string::npos || name.find("(Volume Label Entry)") != std::string::npos)
      continue;
    BodyEntry e;
    const std::string deletedMark = " (deleted)";
    if (name.size() > deletedMark.size() && name.compare(name.size() - deletedMark.size(), deletedMark.size(), deletedMark) == 0) {
      e.deleted = true;
      name.resize(name.size() - deletedMark.size());
    }
    // A named stream "file:stream" arrives as "file!..!stream".
    const size_t slash = name.rfind('/');
    const size_t colon = name.find(':', slash == std::string::npos ? 0 : slash);
    if (colon != std::string::npos) name.replace(colon, 1, "!..!");
    e.path = name;
    e.inode = f[2];
    e.mtime = std::stoll(f[8]);
    e.crtime = std::stoll(f[10]);
    out.push_back(e);
  }
  return out;
}

// "/folder/dir/name" of everything ntfsls -R lists below /folder.
inline std::set<std::string> NtfsListing(const std::string &volume, const std::string &folder) {
  std::set<std::string> out;
  // Given "/folder/", ntfsls heads each subfolder's list with its whole path.
  std::istringstream in(Run("ntfsls -R -p " + Quote(folder + "/") + " " + Quote(volume)).out);
  std::string line, dir;
  while (std::getline(in, line)) {
    if (line.empty() || line == "." || line == "..") continue;
    if (line[0] == '/' && line.back() == ':') {
      dir = line.substr(0, line.size() - 1);
      if (dir.back() == '/') dir.pop_back();
      continue;
    }
    out.insert(dir + "/" + line);
  }
  return out;
}

}  // namespace tw::test
