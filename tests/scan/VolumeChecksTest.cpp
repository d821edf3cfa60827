/*
 * Feeds small hand-built buffers to the volume checks and compares their answers: how a FAT or an
 * MFT begins, labels taken from a FAT root directory or an NTFS file record, and the quality grade
 * drawn from evidence bits. Two builders lay out a well-formed sector and record, which the label
 * tests vary to reach the rejections.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel/scan/VolumeChecks.h"

namespace {

// FAT entries are little-endian, so F8 FF FF 0F reads as 0x0FFFFFF8. A FAT32 entry uses only 28
// bits, which is why the row starting with 0xFFFFFFF0 passes, while 0x0FFEFFFF as second entry
// fails for its one cleared bit.
TEST(VolumeChecks, TableStarts) {
  struct Case {
    u8 fs;
    std::vector<u8> bytes;
    bool passes;
  } cases[] = {
      {fsFAT12, {0xF8, 0xFF, 0xFF, 0, 0, 0, 0, 0}, true},
      {fsFAT12, {0xE8, 0xFF, 0xFF, 0, 0, 0, 0, 0}, false},
      {fsFAT16, {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true},
      {fsFAT16, {0xF8, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, false},
      {fsFAT32, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true},
      {fsFAT32, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {fsFAT32, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFE, 0x0F}, false},
      {fsFAT32, {0xF8, 0xFF, 0xFF}, false},  // too short
      {fsNTFS, {'F', 'I', 'L', 'E', 0x30, 0}, true},
      {fsNTFS, {'B', 'A', 'A', 'D', 0x30, 0}, false},
      {fsNTFS, {'F', 'I', 'L'}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LooksLikeTableStart(c.fs, ByteView(c.bytes.data(), c.bytes.size())), c.passes)
        << int(c.fs) << " " << std::hex << int(c.bytes[0]);
}

std::vector<u8> RootWith(u8 attributes, const char *name, u32 size = 0, u16 cluster = 0) {
  std::vector<u8> sector(512, 0);
  // A deleted entry and a long-name slot come first; neither is a label.
  sector[0] = 0xE5;
  // The label attribute is set here too, so only the 0xE5 first byte tells this slot from a real
  // label.
  sector[11] = 0x08;
  memcpy(&sector[32], "AB         ", 11);
  // 0x0F includes the label bit 0x08, so testing that bit alone would take this slot for a label.
  sector[32 + 11] = 0x0F;
  memcpy(&sector[64], name, 11);
  sector[64 + 11] = attributes;
  ByteWriter w(sector.data(), sector.size());
  w.U32(64 + 28, size);
  w.U16(64 + 26, cluster);
  return sector;
}

TEST(VolumeChecks, FatRootLabel) {
  CKString label;
  auto s = RootWith(0x08, "MY DISK    ");
  ASSERT_TRUE(FatRootLabel(ByteView(s.data(), s.size()), label));
  EXPECT_EQ(label.ToUtf8(), "MY DISK");
  s = RootWith(0x28, " SPACED    ");
  ASSERT_TRUE(FatRootLabel(ByteView(s.data(), s.size()), label));
  EXPECT_EQ(label.ToUtf8(), "SPACED");
  for (const auto &bad : {RootWith(0x10, "FOLDER     "), RootWith(0x08, "SIZED      ", 5),
                          RootWith(0x08, "CLUSTER    ", 0, 3), RootWith(0x08, "BAD\x01NAME   ")}) {
    EXPECT_FALSE(FatRootLabel(ByteView(bad.data(), bad.size()), label));
  }
  EXPECT_FALSE(FatRootLabel(ByteView(s.data(), 64), label));  // the entry lies past the bytes
}

// A 1024-byte $Volume record with its update sequence applied and one attribute chain.
std::vector<u8> VolumeRecord() {
  std::vector<u8> r(1024, 0);
  ByteWriter w(r.data(), r.size());
  memcpy(r.data(), "FILE", 4);
  w.U16(4, 48);  // update sequence at 48, 3 words
  w.U16(6, 3);
  // Both sector ends must hold this sequence number, 7; the words 0x1111 and 0x2222 are what a
  // reader puts back at 510 and 1022 once they match.
  w.U16(48, 0x0007);
  w.U16(50, 0x1111);
  w.U16(52, 0x2222);
  w.U16(510, 0x0007);
  w.U16(1022, 0x0007);
  w.U16(20, 56);  // first attribute
  // $STANDARD_INFORMATION-like resident attribute, 0x60 bytes.
  w.U32(56, 0x10);
  w.U32(60, 0x60);
  // $VOLUME_NAME, resident, value "Data" at 24.
  size_t a = 56 + 0x60;
  w.U32(a, 0x60);
  // 0x28 bytes hold the 24-byte header, 8 bytes of name and 8 spare, so the end marker goes at 152
  // + 40 = 192.
  w.U32(a + 4, 0x28);
  w.U8(a + 8, 0);
  w.U32(a + 16, 8);
  w.U16(a + 20, 24);
  const char16_t text[] = u"Data";
  for (int i = 0; i < 4; ++i) w.U16(a + 24 + 2 * i, text[i]);
  w.U32(a + 0x28, 0xFFFFFFFF);
  return r;
}

TEST(VolumeChecks, NtfsVolumeLabel) {
  CKString label;
  auto r = VolumeRecord();
  ASSERT_TRUE(NtfsVolumeLabel(ByteView(r.data(), r.size()), label));
  EXPECT_EQ(label.ToUtf8(), "Data");
  size_t a = 56 + 0x60;
  struct Case {
    const char *what;
    size_t at;
    u32 value;
    int width;
  } cases[] = {
      {"sector end does not carry the sequence number", 510, 0x0008, 2},
      {"value runs past its attribute", a + 16, 0x40, 4},
      {"value offset past the attribute", a + 20, 0x30, 2},
      {"zero-length attribute never advances", 60, 0, 4},
      {"attribute runs past the record", 60, 0x1000, 4},
      {"non-resident $VOLUME_NAME", a + 8, 1, 1},
      {"not a file record", 0, 0x44414142, 4},
  };
  // Each patch goes into a fresh record, so one fault is tested at a time: a value of 0x40 bytes
  // at 24 would end at 88, past the 40-byte attribute, and 0x44414142 is stored as the bytes BAAD.
  for (const auto &c : cases) {
    auto bad = VolumeRecord();
    ByteWriter(bad.data(), bad.size()).UN(c.at, size_t(c.width), c.value);
    EXPECT_FALSE(NtfsVolumeLabel(ByteView(bad.data(), bad.size()), label)) << c.what;
  }
  // Only the first sector at hand: the record is cut where the bytes end.
  EXPECT_FALSE(NtfsVolumeLabel(ByteView(r.data(), 100), label));
}

// The grade is not a count of bits: 0x107 is 0x127 without 0x20 and drops one step, yet 0x1FF,
// which contains all of 0x127, is poor.
TEST(VolumeChecks, QualityFromEvidence) {
  struct {
    u32 evidence;
    u8 quality;
  } cases[] = {{0x127, qExcellent}, {0x107, qVeryGood},   {0x005, qGood},       {0x102, qAcceptable},
               // Found through the copy alone, its FATs or MFT verified: Acceptable too.
               {0x126, qAcceptable}, {0x106, qAcceptable}, {0x026, qAcceptable}, {0x022, qPoor},
               {0x002, qPoor},       {0x003, qPoor},       {0x1FF, qPoor},       {0, qPoor}};
  for (const auto &c : cases) EXPECT_EQ(QualityFromEvidence(c.evidence), c.quality) << std::hex << c.evidence;
}

}  // namespace
