// GUID partition tables made by sgdisk and fdisk, read as those tools (and mmls) list
// them, and the same disks with a damaged header, copy or array.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "kernel/devices/CKPartition.h"
#include "kernel/devices/gpt/GptLayout.h"
#include "kernel/devices/gpt/GptTableFormat.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

std::string MakeGptImage(const TempDir &dir, const std::string &layout) {
  const std::string image = dir.file(layout + ".img");
  const CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("gpt-disk.sh")) + " " + Quote(image) + " " + layout);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return image;
}

// One partition as sgdisk reports it (-p for the place, -i for GUIDs and name).
struct SgdiskPartition {
  u64 first = 0, last = 0;
  std::string typeGuid, uniqueGuid, name;
};
std::map<int, SgdiskPartition> SgdiskList(const std::string &image) {
  std::map<int, SgdiskPartition> out;
  const CommandResult p = tw::test::Run("sgdisk -p " + Quote(image));
  EXPECT_EQ(p.out.find("Creating new GPT entries"), std::string::npos) << "sgdisk did not find the table";
  std::istringstream lines(p.out);
  std::string line;
  const std::regex row(R"(^\s+(\d+)\s+(\d+)\s+(\d+)\s)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    SgdiskPartition part;
    part.first = std::stoull(m[2]);
    part.last = std::stoull(m[3]);
    const std::string info = tw::test::Run("sgdisk -i " + m[1].str() + " " + Quote(image)).out;
    std::smatch g;
    if (std::regex_search(info, g, std::regex(R"(GUID code: ([0-9A-F-]{36}))"))) part.typeGuid = g[1];
    if (std::regex_search(info, g, std::regex(R"(unique GUID: ([0-9A-F-]{36}))"))) part.uniqueGuid = g[1];
    if (std::regex_search(info, g, std::regex(R"(Partition name: '([^']*)')"))) part.name = g[1];
    out[std::stoi(m[1])] = part;
  }
  return out;
}

std::vector<const CKPartition *> TableRecords(const CKDevice &d) {
  std::vector<const CKPartition *> out;
  for (u32 i = 0; i < d.RecordCount(); ++i)
    if (d.Record(i)->TableLabel().Present()) out.push_back(d.Record(i));
  return out;
}

struct GptRead : ::testing::Test {
  TempDir dir;
  RecordingEvents events;
  ScopedEvents scoped{&events};
  std::string image;
  u64 total = 0;
  void SetUp() override {
    TW_REQUIRE_TOOLS("sgdisk", "mkfs.fat", "mkntfs");
    image = MakeGptImage(dir, "basic");
    total = 64ull * 2048;
  }
  std::unique_ptr<CKDevice> Load() { return MakeDiskFromFile(image); }
  void ExpectTheFourPartitions(const CKDevice &d) {
    ASSERT_EQ(TableRecords(d).size(), 4u);
    EXPECT_EQ(TableRecords(d)[0]->StartSector(), 2048u);
    EXPECT_EQ(TableRecords(d)[3]->EndSector(), 100352u);
  }
};

TEST_F(GptRead, ReadsAsSgdiskListsIt) {
  const auto listed = SgdiskList(image);
  ASSERT_EQ(listed.size(), 4u);
  auto d = Load();
  EXPECT_EQ(d->GptHeaderSector(), 1u);
  EXPECT_TRUE(events.messages.empty()) << events.messages[0].text;
  const auto records = TableRecords(*d);
  ASSERT_EQ(records.size(), listed.size());
  size_t i = 0;
  for (const auto &[number, part] : listed) {
    const CKPartition *r = records[i++];
    EXPECT_EQ(r->StartSector(), part.first) << number;
    EXPECT_EQ(r->EndSector(), part.last + 1) << number;
    EXPECT_EQ(r->TableLabel().typeGuid, part.typeGuid) << number;
    EXPECT_EQ(r->TableLabel().uniqueGuid, part.uniqueGuid) << number;
    EXPECT_EQ(r->TableLabel().name.ToUtf8(), part.name) << number;
  }
  // Known types by GUID alone: the basic data partition named "Data" is as good as the
  // one named "Basic data partition"; the Linux one is of no type the kernel knows.
  EXPECT_EQ(records[0]->FileSystem(), fsFAT16);
  EXPECT_EQ(records[1]->FileSystem(), fsNTFS);
  EXPECT_EQ(records[2]->FileSystem(), fsUnknown);
  EXPECT_EQ(records[3]->FileSystem(), fsFAT12);
  EXPECT_TRUE(records[3]->IsActive());  // the EFI system partition
  // The gaps lie inside the usable area: 34 to 2047 and after the last partition.
  ASSERT_EQ(d->Record(0)->FileSystem(), fsUnallocated);
  EXPECT_EQ(d->Record(0)->StartSector(), 34u);
  EXPECT_EQ(d->Record(0)->EndSector(), 2048u);
  const CKPartition *tail = d->Record(d->RecordCount() - 1);
  EXPECT_EQ(tail->FileSystem(), fsUnallocated);
  EXPECT_EQ(tail->StartSector(), 100352u);
  EXPECT_EQ(tail->EndSector(), total - 33);
}

// Each damage is told once, and the other copy gives the same partitions.
TEST_F(GptRead, DamagedCopiesAreToldAndTheSoundOneIsUsed) {
  struct Case {
    const char *what;
    u64 offset;  // bytes
    std::vector<uint8_t> bytes;
    const char *told;  // in message 0, with its sector
  };
  const std::vector<uint8_t> zeros(512, 0);
  const std::vector<Case> cases = {
      {"primary header CRC", 512 + 56, {0x5A}, "cyclic redundancy check)) reading sector 1 "},
      {"primary header zeroed", 512, zeros, "invalid) reading sector 1 "},
      {"primary array CRC", 2 * 512 + 10 * 128 + 100, {0x77}, "cyclic redundancy check)) reading sector 2 "},
      {"copy signature", (total - 1) * 512, {'X'}, "invalid) reading sector 131071 "},
      {"copy zeroed", (total - 1) * 512, zeros, "invalid) reading sector 131071 "},
      {"copy array CRC", (total - 33) * 512 + 20 * 128, {0x01}, "cyclic redundancy check)) reading sector 131039 "},
  };
  const std::string pristine = dir.file("pristine.img");
  ASSERT_EQ(tw::test::Run("cp " + Quote(image) + " " + Quote(pristine)).exitCode, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(tw::test::Run("cp " + Quote(pristine) + " " + Quote(image)).exitCode, 0);
    PatchWithDd(image, c.offset, c.bytes);
    events.messages.clear();
    auto d = Load();
    ASSERT_EQ(events.messages.size(), 1u);
    EXPECT_NE(events.messages[0].text.find(c.told), std::string::npos) << events.messages[0].text;
    EXPECT_TRUE(events.questions.empty());
    EXPECT_EQ(d->GptHeaderSector(), 1u);
    ExpectTheFourPartitions(*d);
  }
  // Both broken: the protective record is read as an ordinary master boot record.
  ASSERT_EQ(tw::test::Run("cp " + Quote(pristine) + " " + Quote(image)).exitCode, 0);
  PatchWithDd(image, 512, zeros);
  PatchWithDd(image, (total - 1) * 512, zeros);
  auto d = Load();
  EXPECT_EQ(d->GptHeaderSector(), kNotSet);
  EXPECT_TRUE(TableRecords(*d).empty());
}

// A copy from another table (another disk GUID and a fifth partition): the user chooses.
TEST_F(GptRead, DisagreeingHeadersAskWhichToUse) {
  const std::string other = dir.file("other.img");
  ASSERT_EQ(tw::test::Run("cp " + Quote(image) + " " + Quote(other)).exitCode, 0);
  ASSERT_EQ(tw::test::Run("sgdisk -U 99999999-2222-3333-4444-555555555555 -n 5:110000:+1M " + Quote(other)).exitCode, 0);
  ASSERT_EQ(tw::test::Run("dd if=" + Quote(other) + " of=" + Quote(image) + " bs=512 skip=" + std::to_string(total - 33) +
                " seek=" + std::to_string(total - 33) + " count=33 conv=notrunc status=none")
                .exitCode,
            0);
  for (const u32 answer : {kAnswerYes, kAnswerIgnore}) {
    SCOPED_TRACE(answer);
    events.messages.clear();
    events.questions.clear();
    events.answer = answer;
    auto d = Load();
    ASSERT_EQ(events.questions.size(), 1u);
    EXPECT_NE(events.questions[0].text.find("GPT configuration in Primary Header and its Copy differ"),
              std::string::npos);
    ASSERT_EQ(events.messages.size(), 1u);
    const bool primary = answer == kAnswerYes;
    EXPECT_NE(events.messages[0].text.find(primary ? "Primary GPT Header information is used"
                                                   : "Information from the Copy of GPT Header is used"),
              std::string::npos);
    EXPECT_EQ(TableRecords(*d).size(), primary ? 4u : 5u);
    EXPECT_EQ(d->GptHeaderSector(), 1u);
  }
}

// 4096-byte sectors: entries per sector and array sectors follow the sector size.
TEST(GptRead4k, ReadsAsMmlsListsIt) {
  TW_REQUIRE_TOOLS("fdisk", "mkfs.fat", "mmls");
  TempDir dir;
  RecordingEvents events;
  ScopedEvents scoped{&events};
  const std::string image = MakeGptImage(dir, "sector4k");
  const CommandResult mmls = tw::test::Run("mmls -b 4096 " + Quote(image));
  std::vector<std::pair<u64, u64>> slots;  // start, length of the partitions (slots 000, 001)
  std::istringstream lines(mmls.out);
  std::string line;
  const std::regex row(R"(^\d+:\s+\d{3}\s+(\d+)\s+(\d+)\s+(\d+))");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) slots.push_back({std::stoull(m[1]), std::stoull(m[3])});
  }
  ASSERT_EQ(slots.size(), 2u) << mmls.out;
  auto source = FakeSectorSource::FromFile(image);
  const u64 sectors = source->bytes().size() / 4096;
  auto d = MakeDisk(std::move(source), sectors, 255, 63, 4096);
  EXPECT_TRUE(events.messages.empty()) << events.messages[0].text;
  const auto records = TableRecords(*d);
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i]->StartSector(), slots[i].first);
    EXPECT_EQ(records[i]->SectorCount(), slots[i].second);
  }
  EXPECT_EQ(records[0]->FileSystem(), fsFAT16);
  EXPECT_EQ(records[0]->TableLabel().typeGuid, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}

// Disks that Windows made dynamic on GPT: the reserved and the two LDM partitions, no gap.
TEST(GptReadWindows, LdmPartitionsMakeTheDiskDynamic) {
  TW_REQUIRE_TOOLS("tar", "xz");
  TempDir dir;
  // The shared fixtures stand beside the repository (or beside the folder of worktrees).
  std::string archive;
  for (const char *up : {"/..", "/../.."}) {
    const std::string candidate = SourceDir() + up + "/shared/fixtures/windows-dynamic-disks-2008r2.tar.xz";
    if (archive.empty() && std::filesystem::exists(candidate)) archive = candidate;
  }
  if (archive.empty()) GTEST_SKIP() << "no Windows dynamic-disk fixture";
  ASSERT_EQ(tw::test::Run("tar -xJf " + Quote(archive) + " -C " + Quote(dir.path().string())).exitCode, 0);
  RecordingEvents events;
  ScopedEvents scoped{&events};
  int gptDisks = 0;
  for (const char *name : {"ldm-2008r2-raid5-1", "ldm-2008r2-raid5-2", "ldm-2008r2-raid5-3", "ldm-2008r2-spanned-1",
                           "ldm-2008r2-spanned-2", "ldm-2008r2-striped-1", "ldm-2008r2-striped-2",
                           "ldm-2008r2-mirrored-1", "ldm-2008r2-mirrored-2"}) {
    SCOPED_TRACE(name);
    const std::string image = dir.file(std::string(name) + ".img");
    const bool gpt = tw::test::Run("sgdisk -p " + Quote(image)).out.find("LDM metadata partition") != std::string::npos;
    auto d = MakeDiskFromFile(image);
    EXPECT_TRUE(d->IsDynamic());
    EXPECT_EQ(d->GptHeaderSector() != kNotSet, gpt);
    if (gpt) {
      ++gptDisks;
      EXPECT_EQ(d->RecordCount(), 0u);
    }
  }
  EXPECT_GT(gptDisks, 0);
  EXPECT_TRUE(events.messages.empty()) << events.messages[0].text;
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// Entries are judged in ascending order of start; empty ones are skipped wherever they
// stand, a reversed or out-of-area entry is invalid (never sized), an overlap is told.
TEST(GptLayout, EntriesAreJudgedNotWrapped) {
  auto entry = [](u64 first, u64 last) {
    sGptEntry e;
    e.type = GuidFromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    e.firstLba = first;
    e.lastLba = last;
    return e;
  };
  const std::vector<sGptEntry> stored = {entry(5000, 5999), sGptEntry(), entry(100, 1999), entry(3000, 2000),
                                         entry(1500, 2500), entry(20, 50),  entry(9000, 20000)};
  const auto items = JudgeGptEntries(stored, 34, 9999);
  struct Want {
    u32 index;
    eGptEntryCheck check;
  };
  const std::vector<Want> want = {{5, eGptEntryCheck::kInvalid}, {2, eGptEntryCheck::kSound},
                                  {4, eGptEntryCheck::kOverlaps}, {3, eGptEntryCheck::kInvalid},
                                  {0, eGptEntryCheck::kSound},   {6, eGptEntryCheck::kInvalid}};
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].index, want[i].index) << i;
    EXPECT_EQ(items[i].check, want[i].check) << i;
  }
}

}  // namespace
}  // namespace tw::test
