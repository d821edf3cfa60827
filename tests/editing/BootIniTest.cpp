/*
 * Exercises the text side of the BOOT.INI repair without a disk. CheckBootIniText turns each
 * usable boot path into a start sector through a lookup callback and keeps an adjusted copy of the
 * text; FixBootIniText later asks a second callback where that start sector now stands and patches
 * the partition digit. The start sector links the two calls, since the number itself may change in
 * between.
 */
#include <gtest/gtest.h>

#include "kernel/editing/BootIni.h"

namespace {

// Disk 128 before: partitions at 63, 20000, 40000 (primaries), logical at 80000.
std::vector<u64> gDisk0 = {63, 20000, 40000, 80000};

// The index counts from zero: partition(2) asks for index 1 and gets 20000. Another disk or an
// index past the list gives kNotSet.
u64 StartOf(u8 rdisk, u8 index) { return rdisk == 0 && index < gDisk0.size() ? gDisk0[index] : kNotSet; }

// The position counts from zero too, so 0 ends up as partition(1) in the text; -1 says the
// partition is no longer there.
int PositionOf(const std::vector<u64> &disk, u8 rdisk, u64 start) {
  if (rdisk != 0) return -1;
  for (size_t i = 0; i < disk.size(); ++i)
    if (disk[i] == start) return int(i);
  return -1;
}

const char kXpIni[] =
    "[boot loader]\r\n"
    "timeout=5\r\n"
    "default=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
    "[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Microsoft Windows XP Professional\" /fastdetect\r\n"
    "C:\\=\"Microsoft Windows\"\r\n";

TEST(BootIni, SecondPartitionBecomesFirstAfterADelete) {
  sBootIniState state;
  ASSERT_TRUE(CheckBootIniText(kXpIni, StartOf, state));
  ASSERT_EQ(state.entries.size(), 2u);
  EXPECT_EQ(state.entries[0].start, 20000u);
  EXPECT_EQ(state.entries[0].partitionIndex, 1);
  // The position counts in state.text, where the timeout is already 30: the digit stands at offset
  // 67 in kXpIni but at 68 here.
  EXPECT_EQ(state.text[state.entries[0].digitPosition], '2');

  const std::vector<u64> after = {20000, 40000, 80000};  // the first partition was deleted
  EXPECT_EQ(FixBootIniText(state, [&](u8 r, u64 s) { return PositionOf(after, r, s); }), eBootIniFix::kRewritten);
  EXPECT_EQ(state.text,
            "[boot loader]\r\n"
            "timeout=30\r\n"
            "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
            "[operating systems]\r\n"
            "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP Professional\" /fastdetect\r\n"
            "C:\\=\"Microsoft Windows\"\r\n");
}

TEST(BootIni, UnchangedNumbersAndVanishedPartitions) {
  sBootIniState state;
  ASSERT_TRUE(CheckBootIniText(kXpIni, StartOf, state));
  // FixBootIniText works on the state it is given, so this case gets a copy and the failing ones
  // below start from the checked state.
  sBootIniState same = state;
  EXPECT_EQ(FixBootIniText(same, [](u8 r, u64 s) { return PositionOf(gDisk0, r, s); }), eBootIniFix::kUnchanged);
  // 20000 is not in this list, so PositionOf returns -1 and the fix fails.
  const std::vector<u64> gone = {63, 40000};
  EXPECT_EQ(FixBootIniText(state, [&](u8 r, u64 s) { return PositionOf(gone, r, s); }), eBootIniFix::kFailed);
  const std::vector<u64> tenth = {1, 2, 3, 4, 5, 6, 7, 8, 9, 20000};  // number 10 needs two digits
  EXPECT_EQ(FixBootIniText(state, [&](u8 r, u64 s) { return PositionOf(tenth, r, s); }), eBootIniFix::kFailed);
}

TEST(BootIni, TimeoutRules) {
  // A timeout of 5 or one that is no number becomes 30, 45 stays, and a missing one is added at
  // the end of the section, before the next header. The key matches in either case, and bare LF
  // line ends come out as CRLF.
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"[boot loader]\r\ntimeout=5\r\n", "[boot loader]\r\ntimeout=30\r\n"},
      {"[boot loader]\r\nTIMEOUT=45\r\n", "[boot loader]\r\nTIMEOUT=45\r\n"},
      {"[boot loader]\r\ntimeout=x\r\n", "[boot loader]\r\ntimeout=30\r\n"},
      {"[Boot Loader]\ndefault=c:\\\n[operating systems]\n",
       "[Boot Loader]\r\ndefault=c:\\\r\ntimeout=30\r\n[operating systems]\r\n"},
      {"[other]\r\ntimeout=5\r\n", "[other]\r\ntimeout=5\r\n"},  // only in the boot loader section
  };
  for (const Case &c : cases) {
    sBootIniState state;
    ASSERT_TRUE(CheckBootIniText(c.in, StartOf, state)) << c.in;
    EXPECT_EQ(state.text, c.out) << c.in;
  }
}

TEST(BootIni, OnlyWellFormedArcPathsAreRecorded) {
  // The last path is well formed, but StartOf answers kNotSet for rdisk 1, which keeps it out of
  // the entries as well.
  const char *lines[] = {
      "multi(0)disk(0)rdisk(0)partition(0)\\WINDOWS=\"zero\"",    // partition 0 is not a partition
      "multi(0)disk(0)rdisk(x)partition(1)\\WINDOWS=\"bad disk\"",
      "scsi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"scsi\"",
      "multi(0)disk(0)rdisk(0)partition(1)\\",                    // exactly 36 characters
      "multi(0)disk(0)rdisk(1)partition(1)\\WINNT=\"no such disk\"",
  };
  for (const char *line : lines) {
    std::string ini = std::string("[operating systems]\r\n") + line + "\r\n";
    sBootIniState state;
    ASSERT_TRUE(CheckBootIniText(ini, StartOf, state));
    EXPECT_TRUE(state.entries.empty()) << line;
    EXPECT_EQ(state.text, ini) << line;  // copied unchanged
  }
  std::string many = "[operating systems]\r\n";
  // Twelve valid paths in capitals: matching ignores case, and recording stops at ten entries.
  for (int i = 0; i < 12; ++i) many += "MULTI(0)DISK(0)RDISK(0)PARTITION(1)\\W" + std::to_string(i) + "\r\n";
  sBootIniState state;
  ASSERT_TRUE(CheckBootIniText(many, StartOf, state));
  EXPECT_EQ(state.entries.size(), 10u);
}

TEST(BootIni, BinaryFilesAreLeftAlone) {
  sBootIniState state;
  // The length 17 covers the 15 characters of the header line and the two control bytes.
  EXPECT_FALSE(CheckBootIniText(std::string_view("[boot loader]\r\n\x01\x02", 17), StartOf, state));
  EXPECT_FALSE(CheckBootIniText(std::string(5000, 'a'), StartOf, state));
}

TEST(BootIni, CountingOrderAndBackupNames) {
  // Records with 0 or 1 in the second field drop out. Those flagged true come first, which puts
  // 90000 ahead of 10063.
  std::vector<sCountedPartition> records = {
      {true, 0, 63},   {true, 16, 2048}, {true, 1, 10000}, {false, 8, 10063},
      {false, 0, 20000}, {true, 4, 90000},
  };
  EXPECT_EQ(BootIniPartitionOrder(records), (std::vector<u64>{2048, 90000, 10063}));
  EXPECT_EQ(BootIniBackupName("C/BOOT.INI", 0), "C/BOOT.INI.000");
  EXPECT_EQ(BootIniBackupName("C/BOOT.INI", 12), "C/BOOT.INI.012");
}

}  // namespace
