/*
 * Pins the limits and bytes that scans and their results files depend on: how requested options
 * are fitted to a device's size, which devices are refused, and where header fields are stored.
 * The option tests call NormaliseScanOptions directly and then go through a whole scanner; the
 * header tests store, parse and store again, and turn scan kinds into file tags and back.
 */
#include <gtest/gtest.h>

#include "kernel/interfaces/CIScanner.h"
#include "kernel/scan/ScanHeader.h"
#include "tests/scan/ScanTestSupport.h"

using namespace tw::test;

namespace {

struct OptionCase {
  const char *what;
  sScanOptions given;
  u8 kind;
  u64 start, count;
  u8 fileSystems;
  u32 typesHigh;
};

TEST(ScanOptions, NormalisedAgainstTheDevice) {
  const u64 total = 1000;
  // Fields not passed here keep the defaults of sScanOptions, and the table does not compare them.
  auto opts = [](u8 kind, u64 start, u64 count, u8 fs, u32 hi) {
    sScanOptions o;
    o.kind = kind;
    o.startSector = start;
    o.sectorCount = count;
    o.fileSystems = fs;
    o.fileTypesHigh = hi;
    return o;
  };
  const OptionCase cases[] = {
      {"start at the sector count is the last sector", opts(1, 1000, 5, 0x1C, 0), 1, 999, 1, 0x1C, 0},
      {"count 0 reaches the end", opts(2, 100, 0, 0x1C, 0), 2, 100, 900, 0x1C, 0},
      {"count past the end is cut", opts(1, 100, 5000, 0x1C, 0), 1, 100, 900, 0x1C, 0},
      {"start far past the end", opts(1, ~u64(0), ~u64(0), 0x1C, 0), 1, 999, 1, 0x1C, 0},
      {"kind 7 is a SuperScan", opts(7, 0, 10, 0x1E, 0), 0, 0, 10, 0x1E, 0},
      {"kind 3 is a SuperScan", opts(3, 0, 10, 0x1E, 0), 0, 0, 10, 0x1E, 0},
      {"every file-system bit keeps the four", opts(1, 0, 10, 0xFF, 0), 1, 0, 10, 0x1E, 0},
      {"partition tables only keeps none", opts(1, 0, 10, 0x01, 0), 1, 0, 10, 0, 0},
      {"file types keep 25 high bits", opts(0, 0, 10, 0, 0xFFFFFFFF), 0, 0, 10, 0, 0x01FFFFFF},
  };
  for (const auto &c : cases) {
    // Count is cut to what is left after the fitted start: start 100 with count 5000 becomes 900,
    // and the largest start becomes 999 with count 1. Only the bits 0x1E of the file systems
    // survive, so 0xFF gives 0x1E and 0x01 gives 0.
    sScanOptions n = NormaliseScanOptions(c.given, total);
    EXPECT_EQ(n.kind, c.kind) << c.what;
    EXPECT_EQ(n.startSector, c.start) << c.what;
    EXPECT_EQ(n.sectorCount, c.count) << c.what;
    EXPECT_EQ(n.fileSystems, c.fileSystems) << c.what;
    EXPECT_EQ(n.fileTypesHigh, c.typesHigh) << c.what;
  }
}

TEST(ScanOptions, ScannerDefaultsAndProcessedCount) {
  RecordingEvents events;
  auto source = std::make_unique<MemorySource>(5000, 255);
  std::unique_ptr<CIScanner> scanner(CIScanner::Create(std::move(source)));
  ASSERT_TRUE(scanner);
  u8 kind, fs;
  u32 unalloc, lo, hi, ignore;
  u64 start, count;
  scanner->GetOptions(kind, unalloc, start, count, fs, lo, hi, ignore);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(fs, 0x1E);
  EXPECT_EQ(lo, 0xFFFFFFFFu);
  EXPECT_EQ(hi, 0x01FFFFFFu);
  EXPECT_EQ(ignore, 0u);

  scanner->SetOptions(2, 0, 100, 3000, 0x1C, 0, 0, 1);
  EXPECT_EQ(scanner->GetProcessed(), 0u);
  EXPECT_EQ(scanner->Scan() & kScanStopped, 0);
  // Progress is counted from the start sector: the range 100 to 3099 ends at 3000, not 3100.
  EXPECT_EQ(scanner->GetProcessed(), 3000u);
  EXPECT_EQ(scanner->GetPartitionCount(), 0u);
  // A completed scan reports its end again and finds nothing new.
  EXPECT_EQ(scanner->Scan() & kScanStopped, 0);
  EXPECT_EQ(scanner->GetProcessed(), 3000u);
  ASSERT_FALSE(events.titles.empty());
  EXPECT_EQ(events.titles.back(), "Device scan completed [found 0 partitions]");
}

TEST(ScanOptions, DevicesThatCannotBeScanned) {
  // Create answers null for a device with no sectors per track or no sectors, so callers have to
  // test the pointer.
  EXPECT_EQ(CIScanner::Create(std::make_unique<MemorySource>(100, 0)), nullptr);
  EXPECT_EQ(CIScanner::Create(std::make_unique<MemorySource>(0, 63)), nullptr);
  EXPECT_EQ(CIScanner::Create(nullptr), nullptr);
}

TEST(ScanHeader, ByteLayout) {
  sScanHeader h;
  h.tag = 0x280A07AF;
  h.SetDeviceName(CKString(u"Hard Disk 0"));
  h.started.Set(2026, 12, 20, 6, 30, 5);
  h.bytesPerSector = 512;
  h.sectorsPerTrack = 63;
  // Wider than 32 bits, so a field stored too short would show.
  h.totalSectors = 0x123456789;
  h.startSector = 7;
  h.sectorCount = 0x1000;
  h.currentSector = 0x800;
  h.phase = 3;
  h.runFlags = 1;
  h.elapsedSeconds = 77;
  h.fileTypesLow = 0xAABBCCDD;
  h.fileTypesHigh = 0x01020304;
  h.fileSystems = 0x1C;
  h.ignoreBadSectors = 1;
  u8 b[256];
  h.Store(b);
  ByteView v(b, sizeof b);
  EXPECT_EQ(v.U32Or(0), 0x280A07AFu);
  // The name has 128 bytes, 4 to 131, which leaves 127 characters and a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 4)), "Hard Disk 0");
  EXPECT_EQ(v.U16Or(132), 2026);
  EXPECT_EQ(b[134], 12);
  EXPECT_EQ(b[139], 0);
  EXPECT_EQ(v.U32Or(148), 512u);
  EXPECT_EQ(v.U32Or(152), 63u);
  EXPECT_EQ(v.U64Or(156), 0x123456789u);
  EXPECT_EQ(v.U64Or(164), 7u);
  EXPECT_EQ(v.U64Or(172), 0x1000u);
  EXPECT_EQ(v.U64Or(180), 0x800u);
  EXPECT_EQ(b[188], 3);
  EXPECT_EQ(b[189], 1);
  // Two single bytes at 188 and 189 put this field at 190: the layout is packed, so it cannot be
  // copied from a naturally aligned struct.
  EXPECT_EQ(v.U32Or(190), 77u);
  EXPECT_EQ(v.U32Or(194), 0xAABBCCDDu);
  EXPECT_EQ(v.U32Or(198), 0x01020304u);
  EXPECT_EQ(b[202], 0x1C);
  EXPECT_EQ(b[203], 1);
  for (int i = 204; i < 256; ++i) EXPECT_EQ(b[i], 0) << i;

  sScanHeader back;
  ASSERT_TRUE(back.Parse(v));
  u8 again[256];
  back.Store(again);
  // Comparing the stored bytes also covers fields not checked one by one above, such as the day
  // and hour.
  EXPECT_EQ(0, memcmp(b, again, 256));
  EXPECT_FALSE(back.Parse(v.Sub(0, 255)));
}

TEST(ScanHeader, LongDeviceNamesAreCut) {
  sScanHeader h;
  h.SetDeviceName(CKString(std::u16string(300, u'x')));
  EXPECT_EQ(h.DeviceName().Length(), 127);
}

TEST(ScanHeader, ResultsFileTags) {
  struct Case {
    u8 kind;
    bool unallocated;
    u32 tag;
    bool accepted;
  } cases[] = {
      {0, false, 0x180A07AF, true},
      {1, false, 0x280A07AF, true},
      {2, false, 0x380A07AF, true},  // kind-2 QuickScans keep their results across calls
      {0, true, 0x980A07AF, false},
      {1, true, 0xA80A07AF, false},
  };
  for (const auto &c : cases) {
    // Kinds 0, 1 and 2 give a top digit of 1, 2 and 3, and unallocated adds 0x80000000, so 0x18
    // becomes 0x98. Such a tag can be made but is refused on decoding.
    EXPECT_EQ(ScannerFileTag(c.kind, c.unallocated), c.tag);
    // Start values that no accepted case expects, so a decoder that leaves its outputs unset
    // fails.
    u8 kind = 99;
    bool unalloc = true;
    EXPECT_EQ(DecodeScannerFileTag(c.tag, kind, unalloc), c.accepted) << std::hex << c.tag;
    if (c.accepted) {
      EXPECT_EQ(kind, c.kind);
      EXPECT_FALSE(unalloc);
    }
  }
  u8 kind;
  bool unalloc;
  EXPECT_FALSE(DecodeScannerFileTag(0x080A07AF, kind, unalloc));  // a device results file
  EXPECT_FALSE(DecodeScannerFileTag(0x280A07AE, kind, unalloc));
}

}  // namespace
