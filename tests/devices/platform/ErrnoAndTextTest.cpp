// The errno table, os-release parsing, geometry option parsing and ATA identity texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "kernel/devices/platform/AtaIdentity.h"
#include "kernel/devices/platform/LinuxPlatform.h"
#include "kernel/devices/platform/SystemName.h"

namespace {

// Several errno values may share one number, as EACCES and EPERM share 5. Anything without an
// entry becomes 0xFFFF, for a real code such as EXDEV as well as for the made-up 12345, so an
// unmapped error never looks like success.
TEST(PlatformErrno, MapsToWin32Numbers) {
  struct Case {
    int error;
    u16 win32;
  } cases[] = {
      {0, 0},       {ENOENT, 2},     {EACCES, 5},   {EPERM, 5},    {EBADF, 6},     {ENOMEDIUM, 21},
      {EIO, 23},    {ENXIO, 27},     {EEXIST, 80},  {ENOSPC, 112}, {ENAMETOOLONG, 206},
      {EROFS, 19},  {EBUSY, 170},    {EINVAL, 87},  {ENOTTY, 1},   {ENOTDIR, 3},
      {EXDEV, 0xFFFF}, {12345, 0xFFFF},
  };
  for (const Case &c : cases) EXPECT_EQ(Win32FromErrno(c.error), c.win32) << "errno " << c.error;
}

// The key must match in full, so PRETTY_NAME_X is passed over, and NAME is no substitute. Quotes
// of either kind are removed in pairs, backslash escapes are resolved, and a carriage return or a
// missing final newline does no harm.
TEST(PlatformSystemName, PrettyNameFromOsRelease) {
  struct Case {
    const char *text;
    const char *name;
  } cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
      {"PRETTY_NAME=Bare\r\n", "Bare"},
      {"PRETTY_NAME=\"Escaped \\\"quote\\\"\"", "Escaped \"quote\""},
      {"NAME=Only\nPRETTY_NAME_X=no\n", ""},
      {"", ""},
      {"PRETTY_NAME=\"", "\""},  // an unbalanced quote is taken as it stands
  };
  for (const Case &c : cases) EXPECT_EQ(PrettyNameFromOsRelease(c.text), c.name) << c.text;
}

// When the file cannot be read, the distribution falls back to "Linux", which gives "Linux, Linux
// " and the kernel part. rfind with position 0 tests for a prefix. The real file differs between
// machines, so only the joint is checked there.
TEST(PlatformSystemName, NamesDistributionAndKernel) {
  std::string name = DescribeSystem("/nonexistent/os-release");
  EXPECT_EQ(name.rfind("Linux, Linux ", 0), 0u) << name;
  std::string real = DescribeSystem("/etc/os-release");
  EXPECT_NE(real.find(", Linux "), std::string::npos) << real;
}

// Heads run from 1 to 255 and sectors from 1 to 63, and the whole text must be used up, so
// "255/63x" fails. The 11-digit number exceeds 32 bits and must be refused, not wrapped into
// range.
TEST(PlatformGeometryOption, ParsesHeadsAndSectors) {
  struct Case {
    const char *text;
    bool ok;
    u32 heads, sectors;
  } cases[] = {
      {"255/63", true, 255, 63}, {"16/63", true, 16, 63}, {"1/1", true, 1, 1},  {"0/63", false, 0, 0},
      {"256/63", false, 0, 0},   {"255/64", false, 0, 0}, {"255/0", false, 0, 0}, {"255", false, 0, 0},
      {"/63", false, 0, 0},      {"255/", false, 0, 0},   {"a/b", false, 0, 0}, {"255/63x", false, 0, 0},
      {"-1/63", false, 0, 0},    {"99999999999/63", false, 0, 0}, {"", false, 0, 0},
  };
  for (const Case &c : cases) {
    // 7 stands in no case, so it reveals a value written before the parser gave up.
    u32 h = 7, s = 7;
    EXPECT_EQ(ParseGeometry(c.text, h, s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(h, c.heads);
      EXPECT_EQ(s, c.sectors);
    } else {
      EXPECT_EQ(h, 7u) << "left unchanged: " << c.text;
    }
  }
}

// Puts text into words [firstWord, firstWord + chars / 2) the way a drive does: the
// first character of each pair in the high byte.
void PutAtaText(u8 *block, size_t firstWord, const char *text, size_t chars) {
  // i ^ 1 swaps the places within each pair. For word 27 the base is byte 54, so the first
  // character lands in byte 55 and the second in 54. Unused places are filled with blanks. chars
  // must be even, otherwise the last character would fall just outside the field.
  for (size_t i = 0; i < chars; ++i) {
    char c = i < std::strlen(text) ? text[i] : ' ';
    block[2 * firstWord + (i ^ 1)] = u8(c);
  }
}

// The flag tells the decoder whether the pairs are already in reading order, and both forms must
// give the same texts. Blanks around the serial are trimmed. Swapping is its own inverse, which
// the last comparison uses to show that no other byte of the block was changed.
TEST(PlatformAtaIdentity, DecodesRawAndAlreadySwappedBlocks) {
  u8 raw[512] = {};
  PutAtaText(raw, 10, "  WD-WCC4N1234567", 20);
  PutAtaText(raw, 23, "80.00A80", 8);
  PutAtaText(raw, 27, "WDC WD10EZEX-08WN4A0", 40);
  sAtaStrings a = DecodeAtaIdentity(ByteView(raw, sizeof(raw)), false);
  EXPECT_EQ(a.serial, "WD-WCC4N1234567");
  EXPECT_EQ(a.revision, "80.00A80");
  EXPECT_EQ(a.model, "WDC WD10EZEX-08WN4A0");

  // HDIO_GET_IDENTITY hands the texts over readable: swapping them again would garble them.
  u8 readable[512];
  std::memcpy(readable, raw, sizeof(raw));
  SwapAtaIdentityStrings(readable, sizeof(readable));
  EXPECT_EQ(std::memcmp(readable + 54, "WDC WD10EZEX", 12), 0);
  sAtaStrings b = DecodeAtaIdentity(ByteView(readable, sizeof(readable)), true);
  EXPECT_EQ(b.model, a.model);
  EXPECT_EQ(b.serial, a.serial);
  EXPECT_EQ(b.revision, a.revision);
  SwapAtaIdentityStrings(readable, sizeof(readable));
  EXPECT_EQ(std::memcmp(readable, raw, sizeof(raw)), 0);
}

TEST(PlatformAtaIdentity, CutsAtZeroMasksControlBytesAndRejectsShortBlocks) {
  u8 raw[512] = {};
  PutAtaText(raw, 27, "AB\tCD", 40);
  raw[2 * 27 + (4 ^ 1)] = 0;  // a zero where "D" stood ends the text
  EXPECT_EQ(DecodeAtaIdentity(ByteView(raw, sizeof(raw)), false).model, "AB C");
  // The model takes words 27 to 46 and so ends at byte 94. A block of 93 bytes is one short and
  // yields no text.
  EXPECT_TRUE(DecodeAtaIdentity(ByteView(raw, 93), false).model.empty());
  u8 blank[512];
  std::memset(blank, ' ', sizeof(blank));
  EXPECT_EQ(DecodeAtaIdentity(ByteView(blank, sizeof(blank)), false).serial, "");
}

// Without the 0xA5 mark in byte 510 there is no checksum to verify, so the block passes. With it,
// all 512 bytes must add up to 0 modulo 256: 0x12 + 0xA5 = 0xB7, so byte 511 becomes 0x49.
// Changing one bit breaks the sum.
TEST(PlatformAtaIdentity, ChecksumSignature) {
  u8 block[512] = {};
  block[100] = 0x12;
  EXPECT_TRUE(AtaIdentityChecksumOk(ByteView(block, sizeof(block))));  // no signature
  block[510] = 0xA5;
  u8 sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = u8(sum + block[i]);
  block[511] = u8(0x100 - sum);
  EXPECT_TRUE(AtaIdentityChecksumOk(ByteView(block, sizeof(block))));
  block[100] ^= 1;
  EXPECT_FALSE(AtaIdentityChecksumOk(ByteView(block, sizeof(block))));
  EXPECT_FALSE(AtaIdentityChecksumOk(ByteView(block, 511)));
}

}  // namespace
