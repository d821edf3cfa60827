// tarnwell image / check and --image on sfdisk + mkfs.fat disks: images byte-identical
// to dd of the same range, chunks cut by split opened as one image, a partition image
// whose drive lists what The Sleuth Kit lists, QuickScan on an image device, and the
// image device refusing a recover.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/cli/FatDiskSuite.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Runs the tarnwell program as a child process and judges it by its exit code, its output and the
// files it leaves. A test lets it image a range of the disk, or writes a description around split
// pieces by hand, and then opens the result through --image. Image bytes are held against dd of
// the same sectors, and listings are compared with fls as sets of live paths. disk_ is static and
// shared by the tests, so output goes to a TempDir of the test and the one test that damages a
// disk works on a copy.
class ImageCli : public FatDiskSuite {
protected:
  void SetUp() override {
    // Skipping in SetUp leaves the test body unrun, so a machine without the tools reports a skip.
    // An empty disk_ with the tools present is a failure instead.
    if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "dd", "cmp", "split", "fls"})) GTEST_SKIP() << "missing tools";
    ASSERT_FALSE(disk_.empty());
  }
  static std::string Program() { return Quote(TarnwellProgram()); }
  static CommandResult OnDisk(const std::string &args) { return tw::test::Run(Program() + " --disk " + Quote(disk_) + " " + args); }
  static CommandResult OnImage(const std::string &image, const std::string &args) {
    return tw::test::Run(Program() + " --image " + Quote(image) + " " + args);
  }
  // dd of the range, the oracle of every image's bytes.
  static std::string Dd(const std::string &source, uint64_t skip, uint64_t count, const std::string &out) {
    // With bs=512, skip and count are sectors, the unit of --start and --count. A range dd cannot
    // deliver gives a short or absent file, which fails the caller's comparison.
    tw::test::Run("dd if=" + Quote(source) + " of=" + Quote(out) + " bs=512 skip=" + std::to_string(skip) +
        " count=" + std::to_string(count) + " status=none");
    return out;
  }
  // Collects target.001, target.002 and so on in number order, up to the first gap. Each name is
  // quoted and has a space before it, so the list can be appended straight to a command such as
  // cat.
  static std::string Chunks(const std::string &target) {
    std::string list;
    for (int n = 1; n < 1000; ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%03d", n);
      if (!std::filesystem::exists(target + suffix)) break;
      list += " " + Quote(target + suffix);
    }
    return list;
  }
  // Reads the description as flat pairs: a section line such as [PARAMS] has no '=' and drops out.
  // The split is at the first '=', and a repeated key keeps its last value.
  static std::map<std::string, std::string> Params(const std::string &description) {
    std::ifstream in(description);
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // getline removes just the \n of a CRLF ending; with the \r left on, "512\r" would not equal
      // "512".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }
  // Live entries of fls -r -p (folders and files, no volume label), by path.
  static std::set<std::string> Fls(const std::string &file) {
    std::set<std::string> out;
    std::istringstream in(tw::test::Run("fls -r -p -u " + Quote(file)).out);
    std::string line;
    while (std::getline(in, line)) {
      size_t tab = line.find('\t');
      // A '*' before the tab marks a deleted entry, while one after it belongs to the name.
      // Without a star find returns npos, the largest size_t, so the line is kept.
      if (tab == std::string::npos || line.find('*') < tab) continue;
      std::string name = line.substr(tab + 1);
      // fls adds entries of its own for FAT structures, such as $FAT1, which are no files of the
      // volume.
      if (name.empty() || name[0] == '$' || name.find("(Volume Label Entry)") != std::string::npos) continue;
      out.insert(name);
    }
    return out;
  }
  static std::set<std::string> Listed(const CommandResult &r) {
    std::set<std::string> out;
    // The parsed document needs a name: looping over ["entries"] of a temporary would leave the
    // reference dangling.
    const nlohmann::json parsed = nlohmann::json::parse(r.out);
    for (const auto &e : parsed["entries"])
      if (!e["deleted"].get<bool>()) out.insert(e["path"].get<std::string>());
    return out;
  }
};

TEST_F(ImageCli, ImagesAreByteIdenticalToDdOfTheSameRangeAndCheckClean) {
  // Records of `devices`: 2 the primary FAT32 at 67584 (80000 sectors).
  const struct {
    // The source is a device, or device:record for a partition, whose --start counts from the
    // partition: 67584 + 100 gives skip 67684. FIRST_SECTOR still names the partition's start,
    // 67584, and not the start of the range.
    std::string source, options;
    uint64_t skip, count;
    std::string type, fileSystem, firstSector;
    bool single;
  } cases[] = {
      {"128", "", 0, 196608, "DEVICE", "0", "0", false},
      {"128", "--chunk 10M", 0, 196608, "DEVICE", "0", "0", false},
      {"128", "--start 63 --count 1000", 63, 1000, "SECTORS", "0", "0", false},
      {"128:2", "", 67584, 80000, "PARTITION", "12", "67584", false},
      {"128:2", "--drive --chunk 7M", 67584, 80000, "DRIVE", "12", "67584", false},
      {"128:2", "--start 100 --count 5000", 67684, 5000, "SECTORS", "12", "67584", false},
      {"128", "--single-file", 0, 196608, "", "", "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source + " " + c.options);
    // A new folder for each case, so that Chunks cannot pick up chunks of the case before.
    TempDir out;
    const std::string target = out.file("image.txt");
    CommandResult r = OnDisk("image " + c.source + " " + Quote(target) + " " + c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected = Dd(disk_, c.skip, c.count, out.file("dd.bin"));
    // --single-file puts the raw bytes under the target name itself, so there are no parameters to
    // read and no .001 beside it.
    if (c.single) {
      EXPECT_FALSE(std::filesystem::exists(target + ".001"));
      EXPECT_EQ(tw::test::Run("cmp " + Quote(target) + " " + Quote(expected)).exitCode, 0);
      continue;
    }
    const std::string chunks = Chunks(target);
    // Guards the chunked cases against passing with one big file: 80000 sectors are 40960000
    // bytes, which at 7M take six chunks.
    if (c.options.find("--chunk") != std::string::npos) {
      EXPECT_NE(chunks.find(".002"), std::string::npos) << "several chunks";
    }
    // The pipeline's exit code is that of cmp, which also fails when one side is longer, so a
    // missing or surplus tail is caught.
    EXPECT_EQ(tw::test::Run("cat" + chunks + " | cmp - " + Quote(expected)).exitCode, 0);
    auto params = Params(target);
    EXPECT_EQ(params["IMAGE_TYPE"], c.type);
    EXPECT_EQ(params["FILE_SYSTEM"], c.fileSystem);
    EXPECT_EQ(params["FIRST_SECTOR"], c.firstSector);
    EXPECT_EQ(params["NUMBER_OF_SECTORS"], std::to_string(c.count));
    EXPECT_EQ(params["BYTES_PER_SECTOR"], "512");
    r = tw::test::Run(Program() + " check " + Quote(target));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("clean"), std::string::npos);
  }
}

TEST_F(ImageCli, ChunksCutBySplitOpenAsOneImageWhoseDriveListsWhatFlsLists) {
  TempDir out;
  // The FAT16 partition, cut at a size that is no multiple of the block size.
  const std::string raw = Dd(disk_, 2048, 65536, out.file("p1.bin"));
  // 65536 sectors are 33554432 bytes: eleven pieces of 3000000 and a last one of 554432, piece.000
  // to piece.011. A piece holds 5859.375 sectors, so reads must join sectors across two files.
  ASSERT_EQ(tw::test::Run("cd " + Quote(out.path().string()) + " && split -b 3000000 -d -a 3 p1.bin piece.").exitCode, 0);
  std::ofstream description(out.file("p1.txt"), std::ios::binary);
  description << "[PARAMS]\r\nNAME=p1\r\nIMAGE_TYPE=PARTITION\r\nFILE_SYSTEM=6\r\nBYTES_PER_SECTOR=512\r\n"
                 "SECTORS_PER_TRACK=63\r\nNUMBER_OF_SECTORS=65536\r\n[FILES]\r\n";
  int n = 0;
  // The prefix pads n to the three digits split writes, which holds up to 99. Pieces count from 0
  // but the FILE keys from 1, so FILE1 names piece.000.
  for (; std::filesystem::exists(out.file("piece." + std::string(n < 10 ? "00" : "0") + std::to_string(n))); ++n) {
    const std::string name = "piece." + std::string(n < 10 ? "00" : "0") + std::to_string(n);
    // Every other entry as a Windows machine wrote it: found by its name beside the file.
    description << "FILE" << n + 1 << "=" << (n % 2 ? "C:\\Images\\" + name : name) << "\r\n";
  }
  description << "[CHECK]\r\n0000-0000\r\n";
  // Closing flushes the description; the child process would otherwise read a file that may be
  // incomplete.
  description.close();
  ASSERT_GT(n, 10);
  const std::string image = out.file("p1.txt");

  CommandResult r = OnImage(image, "--json devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Starts as JSON null, which has size 0 and becomes an array at the first push_back, so the size
  // check also works when no image is listed.
  nlohmann::json devices;
  const nlohmann::json listed = nlohmann::json::parse(r.out);
  for (const auto &d : listed["devices"])
    if (d["type"] == "Image") devices.push_back(d);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["total_sectors"], 65536);
  ASSERT_EQ(devices[0]["partitions"].size(), 1u);  // one whole-medium record
  EXPECT_EQ(devices[0]["partitions"][0]["start"], 0);
  EXPECT_EQ(devices[0]["partitions"][0]["sectors"], 65536);
  EXPECT_EQ(devices[0]["partitions"][0]["file_system"], "FAT16");
  EXPECT_EQ(devices[0]["partitions"][0]["type_byte"], 6);

  r = OnImage(image, "--json ls " + Quote(image) + " 0 -r");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto expected = Fls(raw);
  // Without a lower bound, two empty sets would compare equal and prove nothing.
  EXPECT_GT(expected.size(), 10u);
  EXPECT_EQ(Listed(r), expected);
  r = tw::test::Run(Program() + " check " + Quote(image));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The same description given to --disk opens as the image too.
  r = tw::test::Run(Program() + " --disk " + Quote(image) + " --json ls " + Quote(image) + " 0 -r");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Listed(r), expected);
}

TEST_F(ImageCli, APartitionImageOpensAsADeviceThatListsLikeTheSource) {
  TempDir out;
  const std::string target = out.file("fat32.txt");
  ASSERT_EQ(OnDisk("image 128:2 " + Quote(target) + " --chunk 5M").exitCode, 0);
  // Partition 2 of the disk is the whole medium of its own image, so the same volume is record 2
  // here and record 0 there.
  CommandResult source = OnDisk("--json ls 128 2 -r");
  CommandResult image = OnImage(target, "--json ls " + Quote(target) + " 0 -r");
  ASSERT_EQ(image.exitCode, 0) << image.err;
  EXPECT_EQ(Listed(image), Listed(source));
  EXPECT_GT(Listed(source).size(), 10u);
  // fls on a dd copy is the independent witness: the two listings above come from the same program
  // and could agree on a wrong answer.
  EXPECT_EQ(Listed(image), Fls(Dd(disk_, 67584, 80000, out.file("p2.bin"))));
}

TEST_F(ImageCli, AMissingChunkFailsCleanlyAndCheckSaysTheImageEndsEarly) {
  TempDir out;
  const std::string target = out.file("m.txt");
  ASSERT_EQ(OnDisk("image 128 " + Quote(target) + " --chunk 20M").exitCode, 0);
  // The first two 20M chunks remain. The partition at record 1 ends at sector 67584, byte
  // 34603008, well before the gap, so it can still be listed below.
  std::filesystem::remove(target + ".003");
  CommandResult r = tw::test::Run(Program() + " check " + Quote(target) + " </dev/null");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ends early"), std::string::npos) << r.out;
  // Partitions before the gap still open; the device itself is listed.
  r = OnImage(target, "--json ls " + Quote(target) + " 1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Now the start of the medium is gone too, and opening the image has to fail as a whole.
  std::filesystem::remove(target + ".001");
  r = OnImage(target, "devices");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot open the image"), std::string::npos) << r.err;
}

TEST_F(ImageCli, AnExistingImageIsReplacedOnlyWithYes) {
  TempDir out;
  const std::string target = out.file("r.txt");
  ASSERT_EQ(OnDisk("image 128 " + Quote(target) + " --count 100").exitCode, 0);
  const auto before = ReadFile(target + ".001");
  // The range starts elsewhere than the first one, so an overwrite despite the refusal would
  // change the bytes compared below.
  CommandResult r = OnDisk("image 128 " + Quote(target) + " --start 5 --count 100");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(target + ".001"), before);
  r = OnDisk("image 128 " + Quote(target) + " --start 5 --count 100 --yes");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tw::test::Run("cmp " + Quote(target + ".001") + " " + Quote(Dd(disk_, 5, 100, out.file("dd")))).exitCode, 0);
  // Never onto a disk of the run, nor onto something that is not a regular file.
  EXPECT_EQ(OnDisk("image 128 " + Quote(disk_) + " --single-file").exitCode, 1);
  EXPECT_EQ(OnDisk("image 128 /dev/null --single-file").exitCode, 1);
  // A chunk size of 0 is a usage error, exit code 2, unlike the refusals above, which exit with 1.
  EXPECT_EQ(OnDisk("image 128 " + Quote(target) + " --chunk 0").exitCode, 2);
}

TEST_F(ImageCli, QuickScanOnAnImageDeviceFindsWhatTheSourceHoldsAndRecoverIsRefused) {
  TempDir out;
  // The disk without its partition table: only a scan finds the partitions.
  const std::string lost = out.file("lost.img");
  std::filesystem::copy_file(disk_, lost);
  // Zeroes bytes 446 to 509, the four partition entries; conv=notrunc keeps dd from cutting the
  // file off there.
  ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(lost) + " bs=1 seek=446 count=64 conv=notrunc status=none").exitCode, 0);
  const std::string target = out.file("lost.txt");
  ASSERT_EQ(tw::test::Run(Program() + " --disk " + Quote(lost) + " image 128 " + Quote(target)).exitCode, 0);
  // Put in front of a command, this keeps its scan results in the test's folder, so no scan kept
  // elsewhere can answer and the recover below finds the one made here.
  const std::string state = "XDG_STATE_HOME=" + Quote(out.file("state")) + " ";
  CommandResult onSource = tw::test::Run(state + Program() + " --disk " + Quote(lost) + " --json quickscan 128");
  CommandResult onImage = tw::test::Run(state + Program() + " --image " + Quote(target) + " --json quickscan " + Quote(target));
  ASSERT_EQ(onSource.exitCode, 0) << onSource.err;
  ASSERT_EQ(onImage.exitCode, 0) << onImage.err;
  // Reduces a scan to its (start, sectors) pairs in the order reported, so the comparison covers
  // the order as well.
  auto starts = [](const CommandResult &r) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const nlohmann::json parsed = nlohmann::json::parse(r.out);
    for (const auto &f : parsed["found"]) out.push_back({f["start"], f["sectors"]});
    return out;
  };
  EXPECT_GE(starts(onSource).size(), 2u);
  EXPECT_EQ(starts(onImage), starts(onSource));
  const auto before = ReadFile(target + ".001");
  // --yes and --no-backup rule out a stop for confirmation or backup, and the message checked
  // below ties the refusal to the image device.
  CommandResult r = tw::test::Run(state + Program() + " --image " + Quote(target) + " recover " + Quote(target) +
                        " --found 0 --no-backup --yes");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("it is a disk image, which is only read"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(target + ".001"), before);
  EXPECT_EQ(tw::test::Run(Program() + " check " + Quote(target)).exitCode, 0);
}

}  // namespace
