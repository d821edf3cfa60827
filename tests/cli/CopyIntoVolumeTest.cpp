// tarnwell copy into a volume the kernel writes itself (DEV:PART:\FOLDER): FAT and NTFS
// volumes made by mkfs.fat/mtools and mkntfs/ntfs-3g copied into an NTFS (or FAT)
// volume of another disk file; the target is checked with ntfsfix -n (fsck.fat -n),
// listed and read back with ntfs-3g's ntfsls/ntfscat (mtools) and The Sleuth Kit's
// fls/icat. A target that fills up, a copy not confirmed and a copy into its own
// volume.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <sstream>

#include "tests/cli/BodyFile.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

struct Volume {
  const char *what;
  const char *script;  // fixture script and its arguments; {DIR} is the folder
  const char *image;   // made in the folder
  long long offset;    // of the volume, in sectors
  const char *part;    // its partition record
  long long sectors;   // of the volume (for cutting it out of the disk); 0: the image
};

const Volume kFat16{"FAT16", "fat-volume.sh fat16 {DIR}/v.img", "v.img", 0, "0", 0};
const Volume kFat32{"FAT32", "fat-volume.sh fat32 {DIR}/v.img", "v.img", 0, "0", 0};
const Volume kNtfsRich{"NTFS", "ntfs-image.sh {DIR} 4096 rich", "disk.img", 2048, "1", 98304};
const Volume kNtfsPlain{"NTFS", "ntfs-image.sh {DIR} 4096 plain", "disk.img", 2048, "1", 98304};

// Makes the volume in dir; false (with the reason on stderr) when the script cannot
// run here (exit 77).
bool Make(const Volume &v, const std::string &dir, std::string &image) {
  std::string script = v.script;
  script.replace(script.find("{DIR}"), 5, dir);
  const size_t space = script.find(' ');
  const CommandResult made = tw::test::Run(Quote(FixtureScript(script.substr(0, space))) + script.substr(space));
  if (made.exitCode == 77) {
    std::cerr << v.what << " skipped: " << made.err;
    return false;
  }
  EXPECT_EQ(made.exitCode, 0) << made.err;
  image = dir + "/" + v.image;
  return made.exitCode == 0;
}

// The volume alone, as the outside tools that take no offset want it.
std::string CutOut(const Volume &v, const std::string &image, const std::string &to) {
  if (v.sectors == 0) return image;
  tw::test::Run("dd if=" + Quote(image) + " of=" + Quote(to) + " bs=512 skip=" + std::to_string(v.offset) +
      " count=" + std::to_string(v.sectors) + " status=none");
  return to;
}

bool IsNtfs(const Volume &v) { return std::string(v.what) == "NTFS"; }

std::string ReadBack(const Volume &target, const std::string &volume, const std::string &path) {
  if (IsNtfs(target)) return tw::test::Run("ntfscat " + Quote(volume) + " " + Quote(path)).out;
  return tw::test::Run("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(volume) + " " + Quote("::" + path)).out;
}

struct Pair {
  const Volume &source, &target;
};

TEST(CopyIntoVolume, FilesArriveWholeWithTheirTimesAndTheVolumeStaysSound) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mtype", "fsck.fat", "mkntfs", "ntfsfix", "ntfsls", "ntfscat", "fls", "icat");
  const Pair pairs[] = {{kFat16, kNtfsPlain}, {kNtfsRich, kNtfsPlain}, {kFat16, kFat32}};
  for (const Pair &p : pairs) {
    SCOPED_TRACE(std::string(p.source.what) + " into " + p.target.what);
    TempDir dir;
    const std::string from = dir.file("from"), into = dir.file("into");
    tw::test::Run("mkdir -p " + Quote(from) + " " + Quote(into));
    std::string source, target;
    if (!Make(p.source, from, source) || !Make(p.target, into, target)) continue;
    const std::string to = std::string("129:") + p.target.part + ":\\backup";
    const CommandResult copy = tw::test::Run(TarnwellOn(source, "--disk " + Quote(target) + " --json copy 128 " +
                                                          p.source.part + " --to " + Quote(to) + " --yes"));
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    EXPECT_EQ(nlohmann::json::parse(copy.out)["unreadable"], 0);

    const std::string volume = CutOut(p.target, target, dir.file("target-volume.img"));
    const CommandResult check =
        tw::test::Run(IsNtfs(p.target) ? "ntfsfix -n " + Quote(volume) : "fsck.fat -n " + Quote(volume));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const std::set<std::string> listed = IsNtfs(p.target) ? NtfsListing(volume, "/backup") : std::set<std::string>{};

    std::map<std::string, BodyEntry> arrived;
    for (const BodyEntry &e : BodyFile(target, p.target.offset)) arrived[e.path] = e;
    std::map<std::string, int> uses;
    const std::vector<BodyEntry> body = BodyFile(source, p.source.offset);
    for (const BodyEntry &e : body) ++uses[e.path];
    // Every file is looked for and its times compared; the bytes of up to a dozen per
    // folder are read three ways (folders of hundreds of near-copies add nothing).
    std::map<std::string, int> readInFolder;
    size_t compared = 0;
    for (const BodyEntry &e : body) {
      if (e.deleted || uses[e.path] > 1) continue;
      SCOPED_TRACE(e.path);
      const auto there = arrived.find("backup/" + e.path);
      ASSERT_NE(there, arrived.end()) << "did not arrive";
      if (IsNtfs(p.target)) {
        EXPECT_EQ(listed.count("/backup/" + e.path), 1u) << "ntfsls does not list it";
      }
      if (e.path.find("!..!") == std::string::npos) {
        // FAT keeps even seconds.
        const long long mtime = IsNtfs(p.target) ? e.mtime : e.mtime - e.mtime % 2;
        EXPECT_EQ(there->second.mtime, mtime);
        if (IsNtfs(p.source) && IsNtfs(p.target)) {
          EXPECT_EQ(there->second.crtime, e.crtime);
        }
      }
      if (++readInFolder[e.path.substr(0, e.path.rfind('/') + 1)] > 12) continue;
      const std::string theirs =
          tw::test::Run("icat -o " + std::to_string(p.source.offset) + " " + Quote(source) + " " + e.inode).out;
      const std::string ours = tw::test::Run("icat -o " + std::to_string(p.target.offset) + " " + Quote(target) +
                                             " " + there->second.inode).out;
      EXPECT_TRUE(ours == theirs) << "icat differs";
      EXPECT_TRUE(ReadBack(p.target, volume, "/backup/" + e.path) == theirs) << "read back through the volume differs";
      ++compared;
    }
    EXPECT_GT(compared, 5u);
  }
}

// A source volume of a few files: the middle one larger than the target's free room.
std::string SourceWithHugeFile(TempDir &dir) {
  const std::string image = dir.file("src.img");
  tw::test::Run("mkfs.fat -C -F 16 -n SRC " + Quote(image) + " 16384 >/dev/null");
  WriteFile(dir.file("a.txt"), {'f', 'i', 'r', 's', 't', '\n'});
  WriteFile(dir.file("z.txt"), {'l', 'a', 's', 't', '\n'});
  std::vector<uint8_t> huge(1500000);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = uint8_t(i * 7919 >> 3);
  WriteFile(dir.file("huge.bin"), huge);
  tw::test::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image) + " " + Quote(dir.file("a.txt")) + " " +
      Quote(dir.file("huge.bin")) + " " + Quote(dir.file("z.txt")) + " ::/");
  return image;
}

TEST(CopyIntoVolume, AFullTargetSaysNoFreeSpaceAndKeepsNoPartialFile) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mkntfs", "ntfsfix", "ntfsls", "ntfscat");
  TempDir dir;
  const std::string source = SourceWithHugeFile(dir), target = dir.file("small.img");
  // About 900 KB free: the 1.5 MB file cannot fit, the small ones can.
  tw::test::Run("truncate -s 1600K " + Quote(target));
  ASSERT_EQ(tw::test::Run("mkntfs -F -q -f -c 4096 -L Small " + Quote(target) + " >/dev/null 2>&1").exitCode, 0);
  const CommandResult r =
      tw::test::Run(TarnwellOn(source, "--disk " + Quote(target) + " --json copy 128 0 --to '129:0:\\out' --yes"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("No free space for 2:\\out\\huge.bin."), std::string::npos) << r.err;
  EXPECT_GT(nlohmann::json::parse(r.out)["unreadable"].get<int>(), 0);
  EXPECT_EQ(tw::test::Run("ntfsfix -n " + Quote(target)).exitCode, 0);
  EXPECT_EQ(NtfsListing(target, "/out"), (std::set<std::string>{"/out/a.txt", "/out/z.txt"}));
  EXPECT_EQ(tw::test::Run("ntfscat " + Quote(target) + " /out/z.txt").out, "last\n");
}

TEST(CopyIntoVolume, RefusedCopiesLeaveTheDiskByteForByte) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mkntfs", "cmp");
  TempDir dir;
  const std::string source = SourceWithHugeFile(dir);
  std::string target;
  ASSERT_TRUE(Make(kNtfsPlain, dir.path().string(), target));
  tw::test::Run("cp " + Quote(target) + " " + Quote(dir.file("before.img")));
  struct Refusal {
    const char *what;
    std::string args;
    int exit;
    const char *says;
  };
  const Refusal refusals[] = {
      {"not confirmed", "copy 128 0 --to '129:1:\\out'", 3, "confirm with --yes"},
      {"into the volume it reads", "copy 129 1 --to '129:1:\\out' --yes", 1, "volume being copied from"},
      {"no such record", "copy 128 0 --to '129:7:\\out' --yes", 1, "no partition record 7"},
      {"a volume the kernel does not write", "copy 128 0 --to '129:0:\\out' --yes", 1, ""},
  };
  for (const Refusal &x : refusals) {
    SCOPED_TRACE(x.what);
    const CommandResult r = tw::test::Run(TarnwellOn(source, "--disk " + Quote(target) + " " + x.args));
    EXPECT_EQ(r.exitCode, x.exit) << r.err;
    EXPECT_NE(r.err.find(x.says), std::string::npos) << r.err;
    EXPECT_EQ(tw::test::Run("cmp " + Quote(target) + " " + Quote(dir.file("before.img"))).exitCode, 0);
  }
}

}  // namespace
