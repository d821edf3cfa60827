// superscan on disk files whose volumes only a full read finds: NTFS rebuilt from its
// MFT records alone at every cluster size, a quick format over an older volume, FAT
// boot sectors where QuickScan does not look, and a stopped scan that another process
// resumes. The Sleuth Kit's icat reads the undamaged volumes as the oracle.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <memory>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/Events.h"
#include "kernel/interfaces/CIScanner.h"
#include "kernel/interfaces/DeviceScanSource.h"
#include "tests/support/ImageDisk.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// One row of the JSON list. The defaulted comparison covers all four fields, so comparing two
// lists also checks their order, their evidence bits and that neither has an extra row.
struct Found {
  unsigned long long start, sectors;
  std::string fs;
  unsigned evidence;
  bool operator==(const Found &) const = default;
};

// The script's disks are made once for the suite and shared by its tests, so a test that writes to
// a disk must first copy it into dir_, where the result files go too.
class SuperScanCli : public ::testing::Test {
protected:
  // A missing tool returns early with ok_ still false, which makes SetUp skip each test instead of
  // failing it. A script that fails or prints nothing ends the same way.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    if (!HaveTools({"mkntfs", "ntfscp", "mkfs.fat", "mcopy", "flock", "openssl", "icat", "fls"})) return;
    CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("superscan-disks.sh")) + " --shared");
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    // The script's standard output is the folder of the disks. Its trailing newlines are stripped
    // first because Image() appends "/" and a name to it.
    disks_ = r.out;
    ok_ = r.exitCode == 0 && !disks_.empty();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "the SuperScan disks cannot be made here";
  }
  static std::string Image(const std::string &name) { return disks_ + "/" + name; }
  // The text in args goes to the shell as it stands, so callers quote the paths in it. Options
  // such as --json come before the command's name.
  static CommandResult Tarnwell(const std::string &image, const std::string &args) {
    return tw::test::Run(Quote(TarnwellProgram()) + " --disk " + Quote(image) + " " + args);
  }
  static std::vector<Found> List(const std::string &json) {
    std::vector<Found> list;
    // The parsed document needs a name: in a range-for over parse(json)["found"] the temporary
    // document would be destroyed before the first pass, as the language stands before C++23.
    nlohmann::json parsed = nlohmann::json::parse(json);
    for (const auto &f : parsed["found"])
      list.push_back({f["start"], f["sectors"], f["file_system"], f["evidence"]});
    return list;
  }
  // The bytes of a file of an undamaged volume image, as icat reads them.
  static std::string Icat(const std::string &volume, const std::string &name) {
    // No offset is passed to fls or icat, so the image must be a bare volume that starts at its
    // first byte, not a partitioned disk.
    CommandResult ls = tw::test::Run("fls " + Quote(volume));
    std::string inode;
    std::istringstream lines(ls.out);
    for (std::string line; std::getline(lines, line);) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(tab + 1) == name) {
        // The inode is the word between the last space and the colon before the tab. In "r/r
        // 64-128-2:\tdata.bin" the tab is at 13, the colon at 12 and the space at 3, so substr(4,
        // 8) gives "64-128-2". Searching backwards from the tab keeps colons and spaces in the
        // file's name out of it.
        size_t colon = line.rfind(':', tab);
        size_t space = line.rfind(' ', colon);
        inode = line.substr(space + 1, colon - space - 1);
      }
    }
    // A name that is not listed gives an empty string, not a failure. Callers therefore check the
    // size, or compare with known text, before they rely on the bytes.
    return inode.empty() ? std::string() : tw::test::Run("icat " + Quote(volume) + " " + inode).out;
  }
  static TempDir *dir_;
  static std::string disks_;
  static bool ok_;
};
TempDir *SuperScanCli::dir_ = nullptr;
std::string SuperScanCli::disks_;
bool SuperScanCli::ok_ = false;

TEST_F(SuperScanCli, NtfsWithBothBootSectorsGoneIsRebuiltAtEveryClusterSize) {
  for (int cluster : {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}) {
    std::string c = std::to_string(cluster);
    std::string image = Image("ntfs-wiped-" + c + ".img");
    std::string results = dir_->file("wiped-" + c + ".scn");
    CommandResult r = Tarnwell(image, "--json superscan 128 --save " + Quote(results));
    ASSERT_EQ(r.exitCode, 0) << c << ": " << r.err;
    nlohmann::json found = nlohmann::json::parse(r.out)["found"];
    // Exactly one volume must come out; the checks below and --found 0 rely on it.
    ASSERT_EQ(found.size(), 1u) << c << ": " << r.out;
    const auto &f = found[0];
    // The first sector and the size come from the MFT, its mirror in the middle of the
    // volume and the clusters their records name.
    EXPECT_EQ(f["start"], 2048) << c;
    EXPECT_EQ(f["sectors"], 32768) << c;
    EXPECT_EQ(f["file_system"], "NTFS");
    EXPECT_EQ(f["detector"], "ntfs");
    // The quick-formatted volume further down has 0x0FFF; here, with both boot sectors gone, the
    // two lowest bits are clear.
    EXPECT_EQ(unsigned(f["evidence"]), 0x0FFCu) << c;
    EXPECT_EQ(f["quality_name"], "Not Bad") << c;
    EXPECT_EQ(f["label"], "Lost" + c);
    // The file is read through the saved results, so this also checks that what superscan stored
    // is enough to open the volume without another scan.
    CommandResult data = Tarnwell(image, "cat 128 --found 0 --results " + Quote(results) + " /data.bin");
    ASSERT_EQ(data.exitCode, 0) << c << ": " << data.err;
    std::string expected = Icat(Image("ntfs-vol-" + c + ".img"), "data.bin");
    // Without this check, an oracle that failed and a cat that printed nothing would compare as
    // equal.
    ASSERT_EQ(expected.size(), 300000u) << c;
    EXPECT_TRUE(data.out == expected) << c;
    EXPECT_EQ(Tarnwell(image, "cat 128 --found 0 --results " + Quote(results) + " hello.txt").out, "Hello NTFS\n");
  }
}

TEST_F(SuperScanCli, RecoverPutsARebuiltVolumeBackForTheSleuthKit) {
  std::string image = dir_->file("recover-8192.img");
  // recover writes to the disk, and the shared image must stay wiped for the other tests, so it
  // works on a copy.
  std::filesystem::copy_file(Image("ntfs-wiped-8192.img"), image);
  std::string results = dir_->file("recover-8192.scn");
  ASSERT_EQ(Tarnwell(image, "superscan 128 --save " + Quote(results)).exitCode, 0);
  // This has to fail before the recover; otherwise the reads at the end would prove nothing about
  // what recover wrote.
  EXPECT_NE(tw::test::Run("fls -o 2048 " + Quote(image)).exitCode, 0) << "both boot sectors should be gone";
  CommandResult r = Tarnwell(image, "recover 128 --found 0 --results " + Quote(results) + " --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  CommandResult table = tw::test::Run("sfdisk -d " + Quote(image));
  EXPECT_NE(table.out.find("start=        2048, size=       32768, type=7"), std::string::npos) << table.out;
  std::string volume = dir_->file("recovered-8192.img");
  // Cuts the volume out of the disk, 32768 sectors from sector 2048, because Icat reads only
  // images that begin with the volume.
  ASSERT_EQ(tw::test::Run("dd if=" + Quote(image) + " of=" + Quote(volume) + " bs=512 skip=2048 count=32768 status=none")
                .exitCode,
            0);
  std::string expected = Icat(Image("ntfs-vol-8192.img"), "data.bin");
  ASSERT_EQ(expected.size(), 300000u);
  EXPECT_TRUE(Icat(volume, "data.bin") == expected);
  EXPECT_EQ(Icat(volume, "hello.txt"), "Hello NTFS\n");
}

TEST_F(SuperScanCli, QuickFormatKeepsTheOldFilesUnderTheRebuiltTree) {
  std::string image = Image("ntfs-quick.img");
  std::string results = dir_->file("quick.scn");
  CommandResult r = Tarnwell(image, "--json superscan 128 --save " + Quote(results));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(List(r.out).size(), 1u) << r.out;
  EXPECT_EQ(List(r.out)[0], (Found{2048, 32768, "NTFS", 0x0FFF}));
  CommandResult ls = Tarnwell(image, "--json ls 128 --found 0 --results " + Quote(results) + " --deleted -r");
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  std::set<std::string> deleted;
  nlohmann::json entries = nlohmann::json::parse(ls.out)["entries"];
  // The names are gathered in a set, so neither the order of the listing nor a name that appears
  // twice matters.
  for (const auto &e : entries)
    if (e["deleted"] == true) deleted.insert(e["name"]);
  std::ifstream names(Image("ntfs-quick-old.txt"));
  int count = 0;
  // Each line of the list is one old file that must show up as deleted. If the list could not be
  // opened the loop would not run at all, which the count of 60 after it catches.
  for (std::string name; std::getline(names, name); ++count) EXPECT_TRUE(deleted.count(name)) << name;
  EXPECT_EQ(count, 60);
  CommandResult old = Tarnwell(image, "cat 128 --found 0 --results " + Quote(results) + " old7.txt");
  EXPECT_EQ(old.exitCode, 0) << old.err;
  EXPECT_EQ(old.out, "old file 7\n");
}

TEST_F(SuperScanCli, FatBootSectorsWhereQuickScanDoesNotLook) {
  struct {
    std::string image, fs;
    std::vector<Found> expected;
    std::string file, text;
  } cases[] = {
      // The copy stands 9 sectors in: QuickScan looks for copies 6 sectors in only. Of
      // the copy's two readings only the one whose FATs check out is kept.
      {"fat32-backup.img", "FAT32", {{2048, 81920, "FAT32", 0x126}}, "HELLO.TXT", "hello from LOSTFAT32\n"},
      // Neither sector 100 nor 5000 is a track start or a multiple of 2048.
      {"fat-offtrack.img", "FAT12,FAT16", {{100, 4096, "FAT12", 0x127}, {5000, 40960, "FAT16", 0x127}}, "HELLO.TXT",
       "hello from LOSTFAT12\n"},
  };
  for (const auto &c : cases) {
    std::string results = dir_->file(c.image + ".scn");
    // The rows are expected in order of their start, and the cat below depends on that: in the
    // off-track image --found 0 is the FAT12 volume at 100, hence the text with LOSTFAT12.
    CommandResult r = Tarnwell(Image(c.image), "--json superscan 128 --fs " + c.fs + " --save " + Quote(results));
    ASSERT_EQ(r.exitCode, 0) << c.image << ": " << r.err;
    EXPECT_EQ(List(r.out), c.expected) << c.image << r.out;
    nlohmann::json found = nlohmann::json::parse(r.out)["found"];
    for (const auto &f : found) EXPECT_EQ(f["detector"], "fat");
    // The same file systems are asked of quickscan, which must succeed with an empty list. This
    // shows that the image really needs the full read.
    CommandResult quick = Tarnwell(Image(c.image), "--json quickscan 128 --fs " + c.fs);
    ASSERT_EQ(quick.exitCode, 0) << quick.err;
    EXPECT_TRUE(List(quick.out).empty()) << c.image << quick.out;
    CommandResult cat = Tarnwell(Image(c.image), "cat 128 --found 0 --results " + Quote(results) + " " + c.file);
    EXPECT_EQ(cat.exitCode, 0) << cat.err;
    EXPECT_EQ(cat.out, c.text) << c.image;
  }
}

TEST_F(SuperScanCli, FoundFiltersTheSavedList) {
  std::string results = dir_->file("mixed.scn");
  ASSERT_EQ(Tarnwell(Image("mixed.img"), "superscan 128 --fs FAT12,FAT16,FAT32,NTFS --save " + Quote(results)).exitCode,
            0);
  // Each call filters the same saved file. The filter is pasted into the command line unquoted, so
  // it can hold an option and its value, and an empty one gives the whole list.
  auto found = [&](const std::string &filter) {
    CommandResult r = Tarnwell(Image("mixed.img"), "--json found 128 --results " + Quote(results) + " " + filter);
    EXPECT_EQ(r.exitCode, 0) << filter << r.err;
    std::vector<unsigned long long> starts;
    nlohmann::json list = nlohmann::json::parse(r.out)["found"];
    for (const auto &f : list) starts.push_back(f["start"]);
    return starts;
  };
  using Starts = std::vector<unsigned long long>;
  EXPECT_EQ(found(""), (Starts{100, 8192, 43008}));
  EXPECT_EQ(found("--fs NTFS"), (Starts{8192}));
  EXPECT_EQ(found("--fs fat12,fat32"), (Starts{100, 43008}));
  // 4096 sectors are 2 MiB, 32768 are 16 MiB, 81920 are 40 MiB.
  EXPECT_EQ(found("--size-mib 2:16"), (Starts{100, 8192}));
  // Both ends belong to a range, as 2:16 keeps volumes of exactly 2 and 16 MiB. With the ends
  // swapped nothing matches, yet the command still exits with 0.
  EXPECT_EQ(found("--size-mib 17:2"), Starts{});
  EXPECT_EQ(found("--quality 8,4"), (Starts{100, 8192}));
  // Advanced filtering: every bit of the drive's mask; NTFS drives take the NTFS mask.
  EXPECT_EQ(found("--evidence ntfs:0x0100,fat:0x100"), (Starts{100, 8192, 43008}));
  // Only the NTFS volume is dropped, as its evidence lacks bit 0. The FAT volumes stay because no
  // mask was given for them.
  EXPECT_EQ(found("--evidence ntfs:0x0001"), (Starts{100, 43008}));
  // A quality or a file system that the filter does not know is a usage error with exit code 2,
  // not an empty list.
  EXPECT_EQ(Tarnwell(Image("mixed.img"), "found 128 --results " + Quote(results) + " --quality 9").exitCode, 2);
  EXPECT_EQ(Tarnwell(Image("mixed.img"), "found 128 --results " + Quote(results) + " --evidence ext:1").exitCode, 2);
}

// Stops the kernel's scan at the stop poll with that number; every clock reading is two
// seconds on, so each progress report polls.
class StopAtPoll : public NullEvents {
public:
  // Registers itself with the process-wide notifier and gives it a clock that captures this, so
  // the object must stay alive for the whole scan.
  explicit StopAtPoll(int poll) : stopAt_(poll) {
    CKNotifier::Get().Register(this);
    CKNotifier::Get().SetClock([this] { return seconds_ += 2; });
  }
  // Clears both hooks before the object goes away; a clock left behind would call into a destroyed
  // object.
  ~StopAtPoll() override {
    CKNotifier::Get().SetClock(nullptr);
    CKNotifier::Get().Register(nullptr);
  }
  // Polls count from 0, so stopAt_ 70 answers the 71st call. It says stop exactly once, and later
  // polls get 0 again.
  int IsStopRequested() override { return polls_++ == stopAt_ ? 1 : 0; }

private:
  int stopAt_;
  int polls_ = 0;
  i64 seconds_ = 0;
};

TEST_F(SuperScanCli, AStoppedScanResumedInAnotherProcessFindsWhatOneRunFinds) {
  std::string image = Image("mixed.img");
  CommandResult whole = Tarnwell(image, "--json superscan 128 --fs FAT12,FAT16,FAT32,NTFS");
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_EQ(List(whole.out).size(), 3u) << whole.out;
  // Stops after the FAT12 volume, inside the NTFS MFT, just before its mirror and after
  // the FAT32 copy (one progress report per 63-sector track).
  for (int poll : {70, 131, 390, 700}) {
    std::string results = dir_->file("stopped-" + std::to_string(poll) + ".scn");
    {
      // Everything in this block is destroyed at its end, in reverse order: the stop hook, the
      // scanner, then the device under it. The tarnwell processes below start after that.
      auto device = OpenImageDisk(image);
      std::unique_ptr<CIScanner> scanner(CIScanner::Create(std::make_unique<DeviceScanSource>(*device)));
      ASSERT_TRUE(scanner);
      scanner->SetOptions(0, 0, 0, 0, 0x1E, 0, 0, 1);
      StopAtPoll stop(poll);
      ASSERT_EQ(scanner->Scan() & 1, 1) << poll;
      // Poll 0 comes with nothing processed, so poll n stands at n * 63 sectors. 70 gives 4410,
      // past the FAT12's end at 4196; 131 gives 8253, 61 sectors into the NTFS; 390 gives 24570, 6
      // before its middle at 24576; 700 gives 44100, inside the FAT32 that starts at 43008.
      EXPECT_EQ(scanner->GetProcessed(), u64(poll) * 63) << poll;  // stopped at the report of that track
      ASSERT_EQ(scanner->SaveResults(CKString::FromUtf8(results)), 1) << poll;
    }
    CommandResult peek = Tarnwell(image, "--json found 128 --results " + Quote(results));
    ASSERT_EQ(peek.exitCode, 0) << poll << peek.err;
    // A stopped scan's file must be readable as it is, but how many volumes it already lists
    // depends on the poll, so only the upper bound is checked.
    EXPECT_LE(List(peek.out).size(), 3u);
    // No --fs is passed here, yet the list must equal the one from the whole run, which named its
    // file systems.
    CommandResult resumed = Tarnwell(image, "--json superscan 128 --resume " + Quote(results));
    ASSERT_EQ(resumed.exitCode, 0) << poll << ": " << resumed.err;
    EXPECT_EQ(List(resumed.out), List(whole.out)) << poll;
  }
  // Resuming from a file that does not exist is an error; it must not turn into a fresh scan.
  CommandResult quick = Tarnwell(image, "--json superscan 128 --resume " + Quote(dir_->file("none.scn")));
  EXPECT_EQ(quick.exitCode, 1);
}

}  // namespace
