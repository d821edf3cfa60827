// The hardware report's sector dumps row by row, its XML text rules, and the dumps it
// chooses for shapes no outside tool makes on demand (a GPT naming an oversized entry
// array, a CD record, a device without medium, a device smaller than 64 sectors), over
// a fake kernel whose reads are recorded. xmllint judges well-formedness.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "kernel/interfaces/HardwareReport.h"
#include "tests/app/FakeKernel.h"
#include "tests/support/TestSupport.h"

using tw::test::Quote;
using tw::test::Run;

namespace {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) out.push_back(text.substr(at, end - at));
  EXPECT_EQ(at, text.size()) << "every line ends in CR LF";
  return out;
}

// A device whose sectors come from a map (zero elsewhere), with every read recorded.
struct SectorData {
  std::map<u64, std::vector<u8>> sectors;
  std::vector<u64> reads;
  bool gpt = false;
  std::vector<u8> identity;
};

class SectorDevice : public fake::FakeDevice {
public:
  SectorDevice(fake::DeviceP d, std::shared_ptr<SectorData> s) : FakeDevice(d), d_(std::move(d)), s_(std::move(s)) {}
  int IsGpt() override { return s_->gpt; }
  void GetIdentityData(tBYTES &out) override {
    out.Clear();
    for (u8 b : s_->identity) out.PushBack(b);
  }
  u16 ReadSectorDirect(u64 sector, tBYTES &buffer) override {
    s_->reads.push_back(sector);
    buffer.SetCount(d_->bytesPerSector);
    for (u32 i = 0; i < buffer.Count(); ++i) buffer.Set(i, 0);
    auto it = s_->sectors.find(sector);
    if (it != s_->sectors.end())
      for (u32 i = 0; i < it->second.size() && i < buffer.Count(); ++i) buffer.Set(i, it->second[i]);
    return sector < d_->totalSectors ? 0 : kErrSectorNotFound;
  }

private:
  fake::DeviceP d_;
  std::shared_ptr<SectorData> s_;
};

class OneDevice : public fake::FakeDevices {
public:
  OneDevice(fake::MachineP m, std::shared_ptr<SectorData> s) : FakeDevices(m), m_(m), s_(std::move(s)) {}
  u32 GetCount() override { return u32(m_->devices.size()); }
  Device *GetDevice(u32 i) override { return i < m_->devices.size() ? new SectorDevice(m_->devices[i], s_) : nullptr; }

private:
  fake::MachineP m_;
  std::shared_ptr<SectorData> s_;
};

class ReportRoot : public fake::FakeRoot {
public:
  ReportRoot(fake::MachineP m, std::shared_ptr<SectorData> s) : FakeRoot(m), m_(m), s_(std::move(s)) {}
  Devices *GetDevices() override { return new OneDevice(m_, s_); }

private:
  fake::MachineP m_;
  std::shared_ptr<SectorData> s_;
};

void Put(std::vector<u8> &b, size_t at, u64 v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = u8(v >> (8 * i));
}

struct ReportFixture : ::testing::Test {
  tw::test::TempDir dir;
  fake::MachineP machine = std::make_shared<fake::Machine>();
  std::shared_ptr<SectorData> data = std::make_shared<SectorData>();
  fake::DeviceP disk = std::make_shared<fake::DeviceData>();
  void SetUp() override { machine->devices.push_back(disk); }

  std::string Report() {
    ReportRoot root(machine, data);
    const std::string file = dir.file("report.xml");
    sDateTime t;
    t.Set(2026, 12, 20, 14, 5, 9);
    EXPECT_EQ(WriteHardwareReportFile(root, CKString(u"Tarnwell"), CKString::FromUtf8(file), t), 1);
    if (tw::test::HaveTools({"xmllint"})) {
      EXPECT_EQ(tw::test::Run("xmllint --noout " + Quote(file)).exitCode, 0);
    }
    const std::vector<uint8_t> bytes = tw::test::ReadFile(file);
    return std::string(bytes.begin(), bytes.end());
  }
  // The numbers of the sector dumps of the device itself (before its partitions).
  static std::vector<u64> DeviceDumps(const std::string &report) {
    std::vector<u64> out;
    const std::string head = report.substr(0, report.find("<partitions>"));
    std::regex dump("<sector number=\"(\\d+)\"");
    for (std::sregex_iterator it(head.begin(), head.end(), dump), end; it != end; ++it)
      out.push_back(std::stoull((*it)[1]));
    return out;
  }
};

}  // namespace

TEST(SectorDump, RowsFollowTheFixedLayout) {
  const u8 ntfs[16] = {0xEB, 0x52, 0x90, 0x4E, 0x54, 0x46, 0x53, 0x20, 0x20, 0x20, 0x20, 0x00, 0x02, 0x08, 0x00, 0x00};
  std::vector<std::string> rows = Lines(SectorDumpText(ntfs, 16, 0, false, 0));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "<sector number=\"0\" size=\"16\"><![CDATA[");
  EXPECT_EQ(rows[1], "0000-0000   EB 52 90 4E 54 46 53 20 - 20 20 20 00 02 08 00 00   .R.NTFS    .....");
  EXPECT_EQ(rows[1].size(), 80u);
  EXPECT_EQ(rows[2], "]]></sector>");

  auto repeat = [](const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string head = "0000-0010   ";
  struct Case {
    size_t count;
    std::string lastRow;
  } cases[] = {
      // Fewer than eight bytes left: no separator; both columns padded.
      {16 + 7, head + repeat("41 ", 7) + repeat("   ", 9) + "  " + "AAAAAAA" + repeat(" ", 9)},
      // The eighth byte exists: the separator follows it, and the row is full width.
      {16 + 8, head + repeat("41 ", 8) + "- " + repeat("   ", 8) + "  " + "AAAAAAAA" + repeat(" ", 8)},
      {16 + 16, head + repeat("41 ", 8) + "- " + repeat("41 ", 8) + "  " + repeat("A", 16)},
  };
  const std::vector<u8> as(32, 0x41);
  for (const Case &c : cases) {
    rows = Lines(SectorDumpText(as.data(), c.count, 7, false, 0));
    ASSERT_EQ(rows.size(), 4u) << c.count;
    EXPECT_EQ(rows[2], c.lastRow) << c.count;
  }
  EXPECT_EQ(cases[1].lastRow.size(), 80u);
  EXPECT_EQ(cases[2].lastRow.size(), 80u);

  // Text column: "." below 32, from 128 and for "<"; a row never closes the CDATA section.
  const u8 mixed[16] = {0x1F, 0x20, 0x3C, 0x7E, 0x80, 0xFF, 0x26, 0x5D, 0x5D, 0x3E, 0x41, 0x5D, 0x5D, 0x5D, 0x3E, 0x0D};
  rows = Lines(SectorDumpText(mixed, 16, 1, false, 0));
  EXPECT_EQ(rows[1].substr(64), ". .~..&]].A]]]..");

  // A 2048-byte sector ends at row 07F0; identity data has only its size; a failed read says so.
  const std::vector<u8> cd(2048, 0);
  rows = Lines(SectorDumpText(cd.data(), cd.size(), 16, false, 0));
  EXPECT_EQ(rows.size(), 130u);
  EXPECT_EQ(rows[128].substr(0, 12), "0000-07F0   ");
  rows = Lines(SectorDumpText(cd.data(), 512, 0, true, 0));
  EXPECT_EQ(rows[0], "<bios_data size=\"512\"><![CDATA[");
  EXPECT_EQ(rows.back(), "]]></bios_data>");
  rows = Lines(SectorDumpText(cd.data(), 512, 9, false, 23));
  EXPECT_EQ(rows[0], "<sector number=\"9\" size=\"512\" error=\"23\"><![CDATA[");
}

TEST(SectorDump, ValuesStayWellFormedWhateverTheDiskHolds) {
  struct Case {
    std::u16string in;
    const char *out;
  } cases[] = {
      {u"A&B<C>", "A&amp;B&lt;C>"},
      {u"tab\there\x01", "tab?here?"},
      {std::u16string(u"x") + char16_t(0xD800) + u"y", "x\xEF\xBF\xBDy"},          // a lone surrogate
      {std::u16string(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80"},                         // a pair stays
      {std::u16string(1, char16_t(0xFFFE)), "\xEF\xBF\xBD"},
      {u"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
  };
  for (const Case &c : cases) EXPECT_EQ(XmlValue(CKString(std::u16string_view(c.in))), c.out);
}

TEST_F(ReportFixture, AGptDiskDumpsItsHeadersAndAtMost32NonEmptyArraySectors) {
  disk->totalSectors = 4096;
  data->gpt = true;
  std::vector<u8> mbr(512, 0);
  mbr[446 + 4] = 0xEE;
  Put(mbr, 446 + 8, 1, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  data->sectors[0] = mbr;
  // The primary names 1000 entries of 128 bytes at LBA 2 (250 sectors): only 32 count.
  std::vector<u8> header(512, 0);
  Put(header, 72, 2, 8);
  Put(header, 80, 1000, 4);
  Put(header, 84, 128, 4);
  data->sectors[1] = header;
  for (u64 s = 2; s < 2 + 250; ++s) data->sectors[s] = std::vector<u8>(512, s == 5 ? 0 : 1);
  // The backup names 4 entries at 4000: one sector, non-empty.
  std::vector<u8> backup(512, 0);
  Put(backup, 72, 4000, 8);
  Put(backup, 80, 4, 4);
  Put(backup, 84, 128, 4);
  data->sectors[4095] = backup;
  data->sectors[4000] = std::vector<u8>(512, 9);
  const std::string report = Report();
  std::vector<u64> expected = {0, 1};
  for (u64 s = 2; s < 34; ++s)
    if (s != 5) expected.push_back(s);  // an all-zero array sector is left out
  expected.insert(expected.end(), {4095, 4000, 63});
  EXPECT_EQ(DeviceDumps(report), expected);
  for (u64 r : data->reads) EXPECT_LT(r, disk->totalSectors);
}

TEST_F(ReportFixture, GptHeadersOutsideTheDeviceAreNeverRead) {
  disk->totalSectors = 40;  // smaller than 64 sectors: no sector 63 either
  data->gpt = true;
  std::vector<u8> mbr(512, 0);
  mbr[446 + 4] = 0xEE;
  Put(mbr, 446 + 8, 1000, 4);  // the header would stand past the end
  data->sectors[0] = mbr;
  std::vector<u8> backup(512, 0);
  Put(backup, 72, 30, 8);
  Put(backup, 80, 128, 4);  // 32 sectors from 30 would run past the end
  Put(backup, 84, 128, 4);
  data->sectors[39] = backup;
  for (u64 s = 30; s < 39; ++s) data->sectors[s] = std::vector<u8>(512, 1);
  auto part = std::make_shared<fake::PartData>();
  part->fs = fsFAT16;
  part->start = 20;
  part->sectors = 100;  // runs past the end of the device
  disk->records.push_back(part);
  const std::string report = Report();
  EXPECT_EQ(DeviceDumps(report), (std::vector<u64>{0, 39, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
  for (u64 r : data->reads) EXPECT_LT(r, disk->totalSectors);
  // The record's sectors 0 and 6 lie on the device; its last one does not.
  const std::string parts = report.substr(report.find("<partitions>"));
  EXPECT_NE(parts.find("<sector number=\"0\""), std::string::npos);
  EXPECT_NE(parts.find("<sector number=\"6\""), std::string::npos);
  EXPECT_EQ(parts.find("<sector number=\"99\""), std::string::npos);
}

TEST_F(ReportFixture, ACdRecordDumpsOnlyItsNonEmptyDescriptorSectors) {
  disk->type = dtCDRom;
  disk->bytesPerSector = 2048;
  disk->totalSectors = 1000;
  auto cd = std::make_shared<fake::PartData>();
  cd->fs = fsCDFS;
  cd->description = "CD & DVD <1>";
  cd->sectors = 1000;
  disk->records.push_back(cd);
  data->sectors[16] = std::vector<u8>(2048, 1);
  data->sectors[17] = std::vector<u8>(2048, 0xFF);
  std::string report = Report();
  const std::string parts = report.substr(report.find("<partitions>"));
  std::regex dump("<sector number=\"(\\d+)\" size=\"2048\"");
  std::vector<std::string> numbers;
  for (std::sregex_iterator it(parts.begin(), parts.end(), dump), end; it != end; ++it) numbers.push_back((*it)[1]);
  EXPECT_EQ(numbers, (std::vector<std::string>{"16", "17"}));
  EXPECT_NE(parts.find("<display_name>CD &amp; DVD &lt;1></display_name>"), std::string::npos);
  // All zero: no dump at all.
  data->sectors.clear();
  report = Report();
  EXPECT_EQ(report.substr(report.find("<partitions>")).find("<sector"), std::string::npos);
}

TEST_F(ReportFixture, ADeviceWithoutMediumHasItsIdentityAndRecordsButNoGeometryOrDumps) {
  disk->totalSectors = 0;
  data->identity = std::vector<u8>(512, 0x20);
  auto gap = std::make_shared<fake::PartData>();
  gap->description = "Unallocated";
  disk->records.push_back(gap);
  const std::string report = Report();
  EXPECT_NE(report.find("<is_ready>0</is_ready>\r\n<bios_data size=\"512\"><![CDATA[\r\n"), std::string::npos);
  EXPECT_EQ(report.find("<geometry>"), std::string::npos);
  EXPECT_EQ(report.find("<sector "), std::string::npos);
  EXPECT_NE(report.find("<partition>\r\n<display_name>Unallocated</display_name>"), std::string::npos);
  EXPECT_TRUE(data->reads.empty());
  // The document's frame.
  EXPECT_EQ(report.rfind("<?xml version=\"1.0\"?>\r\n<?xml-stylesheet type=\"text/xsl\" href=\"", 0), 0u);
  EXPECT_NE(report.find("<main>\r\n<application>Tarnwell</application>\r\n<kernel>08.10.06</kernel>\r\n<created>Dec, "
                        "20 2026 2:05 PM</created>\r\n<platform>Test</platform>\r\n</main>\r\n<devices>\r\n"),
            std::string::npos);
  const std::string end = "</devices>\r\n<log_info>\r\nNo log info\r\n</log_info>\r\n</hardware_info>\r\n";
  EXPECT_EQ(report.substr(report.size() - end.size()), end);
}

TEST_F(ReportFixture, OnlyRegularFilesAreWrittenAndAFailedReportKeepsTheOldFile) {
  ReportRoot root(machine, data);
  sDateTime t;
  EXPECT_EQ(WriteHardwareReportFile(root, CKString(u"Tarnwell"), CKString::FromUtf8(dir.path().string()), t), 0);
  EXPECT_EQ(WriteHardwareReportFile(root, CKString(u"Tarnwell"), CKString(u"/dev/null"), t), 0);
  // A disk of the run (its system name) is never replaced by a report.
  const std::string diskFile = dir.file("disk.img");
  tw::test::WriteFile(diskFile, {1, 2, 3});
  disk->systemName = diskFile;
  EXPECT_EQ(WriteHardwareReportFile(root, CKString(u"Tarnwell"), CKString::FromUtf8(diskFile), t), 0);
  EXPECT_EQ(tw::test::ReadFile(diskFile), (std::vector<uint8_t>{1, 2, 3}));
}
