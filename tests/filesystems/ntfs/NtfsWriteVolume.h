// A copy of an NTFS volume image under a CKDriveNTFS for the write tests, with the
// outside tools that read it back (ntfscat, icat, ntfsls, fls) and judge it (ntfsfix -n).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

// A fixed seed gives the same bytes on each run, since the C++ standard fixes the output of
// mt19937, so a test can rebuild the expected content. One 32-bit draw is spent per byte and its
// low eight bits are kept.
inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto &c : b) c = uint8_t(rng());
  return b;
}

// The prefix already ends in a backslash, so pass the name without a leading one: Path(u"a.txt")
// gives X:\a.txt.
inline CKString Path(const char16_t *inside) {
  CKString p(u"X:\\");
  p.Append(inside);
  return p;
}

// The volume lives twice: as the image file, which the outside tools read, and as sectors in
// memory, on which the drive works. After a change through d(), call Save() before any tool
// method, or the tool sees the old volume. The order of the members matters too: sectors stands
// before drive, so the drive, which was given a raw pointer to them, is destroyed first.
struct Volume {
  TempDir dir;
  std::string image = dir.file("volume.img");
  std::unique_ptr<CKMemorySectors> sectors;
  std::unique_ptr<CKDriveNTFS> drive;
  std::vector<uint8_t> hello{'H', 'e', 'l', 'l', 'o', ' ', 'N', 'T', 'F', 'S', '\n'};
  // 300000 bytes take 74 clusters of 4096 bytes: 73 full ones and 992 bytes in the last.
  std::vector<uint8_t> data = RandomBytes(300000, 7);

  // A copy of a volume made elsewhere.
  explicit Volume(const std::string &made) {
    WriteFile(image, ReadFile(made));
    Load();
  }
  explicit Volume(unsigned cluster = 4096, bool pristine = false) {
    Run("truncate -s 32M " + Quote(image));
    Run("mkntfs -F -q -f -c " + std::to_string(cluster) + " -L TwNtfs " + Quote(image));
    if (pristine) {
      Load();
      return;
    }
    WriteFile(dir.file("hello.txt"), hello);
    WriteFile(dir.file("data.bin"), data);
    Run("ntfscp -f -q " + Quote(image) + " " + Quote(dir.file("hello.txt")) + " /hello.txt");
    Run("ntfscp -f -q " + Quote(image) + " " + Quote(dir.file("data.bin")) + " /data.bin");
    Load();
  }
  // Rebuilds both objects from the image file, so changes not yet written by Save() are lost. The
  // old drive has to go before its sectors are replaced. The image must hold at least 512 bytes,
  // the length handed to the boot sector parser.
  void Load() {
    drive.reset();
    const auto bytes = ReadFile(image);
    sectors = std::make_unique<CKMemorySectors>(bytes.data(), bytes.size());
    sBootInfo info;
    ParseBootSector(ByteView(bytes.data(), 512), info);
    drive = std::make_unique<CKDriveNTFS>(sectors.get(), nullptr, &info, fsNTFS);
  }
  CKDriveNTFS &d() { return *drive; }
  void Save() { WriteFile(image, sectors->Bytes()); }
  // The shell empties cat.out before ntfscat starts, so a failed run cannot return the bytes of an
  // earlier call.
  std::vector<uint8_t> Ntfscat(const std::string &path) {
    const std::string out = dir.file("cat.out");
    Run("ntfscat " + Quote(image) + " " + Quote(path) + " > " + Quote(out));
    return ReadFile(out);
  }
  std::vector<uint8_t> Icat(const std::string &inode) {
    const std::string out = dir.file("icat.out");
    Run("icat " + Quote(image) + " " + inode + " > " + Quote(out));
    return ReadFile(out);
  }
  std::string Ls(const std::string &folder = "/") { return Run("ntfsls -a " + Quote(image) + " -p " + Quote(folder)).out; }
  std::string Fls() { return Run("fls -r -p " + Quote(image)).out; }
  // The inode The Sleuth Kit gives a live path.
  std::string Inode(const std::string &path) {
    for (const std::string &line : Split(Fls())) {
      // A live line reads like "r/r 64-128-2:", a tab and the path; a deleted one has a '*' before
      // the inode and is passed over.
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || line.substr(tab + 1) != path || line.find('*') != std::string::npos) continue;
      // Holds the position of the first space, not of a colon. In "r/r 64-128-2:" the space is at
      // 3 and the colon at 12, so 8 characters from position 4 give "64-128-2".
      const size_t colon = line.find(' ');
      return line.substr(colon + 1, line.find(':', colon) - colon - 1);
    }
    return "";
  }
  static std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A newline at the end adds no empty line, but an empty line in the middle is kept: "a\n\nb\n"
    // gives "a", "" and "b".
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // ntfsfix in its no-action mode reads the MFT, its mirror and the boot sectors.
  ::testing::AssertionResult Consistent() {
    const CommandResult r = Run("ntfsfix -n " + Quote(image));
    if (r.exitCode != 0 || r.out.find("successfully") == std::string::npos ||
        r.out.find("mismatch") != std::string::npos || r.out.find("FAILED") != std::string::npos)
      return ::testing::AssertionFailure() << r.out << r.err;
    return ::testing::AssertionSuccess();
  }
};

// The position is set once, and the pieces then follow one another: 10 bytes with a piece of 4 go
// out as 4, 4 and 2. piece must not be 0, or the loop would never advance. The first failing write
// decides the result; otherwise the code from closing is returned, so an error that shows up only
// there is not lost.
inline u16 WriteAll(CKDriveNTFS &d, const CKString &path, const std::vector<uint8_t> &bytes, size_t piece, u64 at = 0) {
  CKOpenFile *file = nullptr;
  if (u16 rc = d.OpenFile(path, file)) return rc;
  d.SetFilePosition(file, at);
  for (size_t done = 0; done < bytes.size(); done += piece) {
    const u32 n = u32(std::min(piece, bytes.size() - done));
    if (u16 rc = d.WriteFile(file, bytes.data() + done, n)) {
      d.CloseFile(file);
      return rc;
    }
  }
  return d.CloseFile(file);
}

#define NTFS_TOOLS "mkntfs", "ntfscp", "ntfsfix", "ntfscat", "ntfsls", "ntfslabel", "fls", "icat"

}  // namespace tw::test
