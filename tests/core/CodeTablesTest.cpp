/*
 * Checks the tables that turn numeric codes into texts and partition type bytes into file system
 * codes, the indexed message table, and two byte helpers. Most tests are plain lookups that pair a
 * code with its exact text and also try codes just outside the table. The random test works
 * differently: it sets the generator's shared state first, then recomputes the same sequence
 * beside it.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/core/KNames.h"

namespace {

TEST(CodeTables, FileSystemNames) {
  // The named codes are single bits, but the lookup takes the value as a whole: 3 is 1 and 2
  // together and yields "Unknown", not "Extended" or "FAT12".
  const std::pair<u8, const char *> cases[] = {{0, "Unallocated"}, {1, "Extended"}, {2, "FAT12"}, {4, "FAT16"},
                                               {8, "FAT32"},       {16, "NTFS"},     {32, "CDFS"},  {64, "UDF"},
                                               {128, "Dynamic"},   {255, "Unknown"}, {3, "Unknown"}};
  for (auto [code, name] : cases) EXPECT_EQ(FileSystemName(code).ToUtf8(), name) << int(code);
}

TEST(CodeTables, DeviceTypeAndQualityNames) {
  EXPECT_EQ(DeviceTypeName(2).ToUtf8(), "Hard Disk");
  EXPECT_EQ(DeviceTypeName(4).ToUtf8(), "CDRom Drive");
  EXPECT_EQ(DeviceTypeName(11).ToUtf8(), "Virtual");
  // Code 11 still has a name and 12 does not, which pins the upper end of the device type table.
  EXPECT_EQ(DeviceTypeName(12).ToUtf8(), "Unknown");
  EXPECT_EQ(QualityName(1).ToUtf8(), "Very Bad");
  EXPECT_EQ(QualityName(8).ToUtf8(), "Excellent");
  // Qualities run from 1 to 8, so 0 and 9 test the first value outside either end.
  EXPECT_EQ(QualityName(0).ToUtf8(), "Unknown");
  EXPECT_EQ(QualityName(9).ToUtf8(), "Unknown");
}

TEST(CodeTables, ErrorTexts) {
  EXPECT_EQ(ErrorText(23).ToUtf8(), "data error (cyclic redundancy check)");
  EXPECT_EQ(ErrorText(122).ToUtf8(), "the data area passed to a system call is too small");
  // Codes without a text of their own come out in two ways: 0xFFFF gives the word "unknown", while
  // 87 gives its own decimal digits.
  EXPECT_EQ(ErrorText(0xFFFF).ToUtf8(), "unknown");
  EXPECT_EQ(ErrorText(87).ToUtf8(), "87");
}

TEST(CodeTables, TypeBytesAndFileSystems) {
  // Several type bytes share one code, for example 0x04, 0x06 and 0x0E all give fsFAT16. The type
  // byte therefore cannot be recovered from the code alone, and a record that must keep its byte
  // has to store it separately.
  const std::pair<u8, u8> toCode[] = {{0x00, fsUnallocated}, {0x01, fsFAT12}, {0x04, fsFAT16}, {0x06, fsFAT16},
                                      {0x0E, fsFAT16},       {0x05, fsExtended}, {0x0F, fsExtended},
                                      {0x07, fsNTFS},        {0x27, fsNTFS},     {0x0B, fsFAT32},
                                      {0x0C, fsFAT32},       {0x42, fsDynamic},  {0x02, fsUnknown},
                                      {0x03, fsUnknown},     {0x83, fsUnknown}};
  for (auto [type, code] : toCode) EXPECT_EQ(FileSystemFromType(type), code) << int(type);
  // The second argument chooses between two bytes for the same file system: 0x0C or 0x0B for
  // FAT32, 0x0F or 0x05 for an extended partition.
  EXPECT_EQ(TypeFromFileSystem(fsFAT32, true), 0x0C);
  EXPECT_EQ(TypeFromFileSystem(fsFAT32, false), 0x0B);
  EXPECT_EQ(TypeFromFileSystem(fsExtended, true), 0x0F);
  EXPECT_EQ(TypeFromFileSystem(fsExtended, false), 0x05);
  // The way back is not an inverse: fsUDF gives 0x06, which FileSystemFromType reads as fsFAT16,
  // and fsCDFS gives 0, which it reads as fsUnallocated.
  EXPECT_EQ(TypeFromFileSystem(fsUDF, true), 0x06);
  EXPECT_EQ(TypeFromFileSystem(fsUnknown, true), 0xFF);
  EXPECT_EQ(TypeFromFileSystem(fsCDFS, true), 0);
}

TEST(MessageTable, HoldsNinetySevenTextsAtFixedIndexes) {
  // The placeholders are compared along with the words, so a change in their order or kind fails
  // here.
  EXPECT_EQ(KernelMessage(0).ToUtf8(), "Error (%s) reading sector %d on %s.");
  EXPECT_EQ(KernelMessage(18).ToUtf8(), "Analyzing devices ...");
  EXPECT_EQ(KernelMessage(19).ToUtf8(), "Analyzing device ");
  EXPECT_EQ(KernelMessage(87).ToUtf8(), "Formated ...");
  EXPECT_EQ(KernelMessage(96).ToUtf8(), "Analiz Raid: %d from %d ...");
  // Index 96 is the last text; one past it and a negative index both give an empty string.
  EXPECT_TRUE(KernelMessage(97).IsEmpty());
  EXPECT_TRUE(KernelMessage(-1).IsEmpty());
  // Since an empty string is the answer for a bad index, a blank text inside the table could not
  // be told from one.
  for (int i = 0; i < kKernelMessageCount; ++i) EXPECT_FALSE(KernelMessage(i).IsEmpty()) << i;
}

// The names say what their texts are: every end text keeps the "~" the completion word
// goes into, and every start text names its start.
TEST(MessageTable, NamesPointAtTheirTexts) {
  for (eKernelMessage end : {kMsgSearchEnded, kMsgRecoveryEnded, kMsgImageCheckEnded, kMsgImageCreateEnded,
                             kMsgImageRestoreEnded, kMsgDriveScanEnded, kMsgDeviceScanEndedWithFiles,
                             kMsgDeviceScanEnded, kMsgCloneEnded, kMsgWipeEnded, kMsgKillEnded, kMsgFormatEnded,
                             kMsgFindDataEnded, kMsgRaidAnalysisEnded})
    EXPECT_NE(KernelMessage(end).ToUtf8().find('~'), std::string::npos) << int(end);
  // The starts do not pair one to one with the ends above: both device scan ends share one start,
  // and image creation appears only among the ends.
  for (eKernelMessage start : {kMsgSearchStarted, kMsgRecoveryStarted, kMsgImageCheckStarted, kMsgDriveScanStarted,
                               kMsgDeviceScanStarted, kMsgCloneStarted, kMsgWipeStarted, kMsgKillStarted,
                               kMsgFormatStarted, kMsgFindDataStarted, kMsgRaidAnalysisStarted,
                               kMsgImageRestoreStarted})
    EXPECT_NE(KernelMessage(start).ToUtf8().find("started"), std::string::npos) << int(start);
  EXPECT_EQ(KernelMessage(kMsgWordCompleted).ToUtf8(), "completed");
  EXPECT_EQ(KernelMessage(kMsgWordStopped).ToUtf8(), "stopped");
  EXPECT_EQ(KernelMessage(kMsgBadTableSignature).ToUtf8(), "Bad signature in sector %d on %s.");
  EXPECT_EQ(KernelMessage(kMsgGptHeadersDiffer).ToUtf8(),
            "Device %s: GPT configuration in Primary Header and its Copy differ.");
}

TEST(RandomBytes, FollowTheLinearCongruentialGenerator) {
  // The generator and the local copy must begin from the same seed, or the sequences differ from
  // the first byte.
  SeedRandom(1);
  u32 seed = 1;
  for (int i = 0; i < 16; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From seed 1 the first
    // step gives 2745024, and bits 16 to 23 of that are 41, the first byte expected.
    seed = seed * 214013u + 2531011u;
    EXPECT_EQ(RandomByte(), u8(seed >> 16));
  }
  u8 buf[7];
  const u8 pattern[3] = {1, 2, 3};
  // Seven bytes hold two whole copies of the three-byte pattern and the first byte of a third, so
  // the fill must cut the pattern short at the end.
  FillBytes(buf, sizeof buf, pattern, 3);
  const u8 expected[7] = {1, 2, 3, 1, 2, 3, 1};
  EXPECT_EQ(0, memcmp(buf, expected, 7));
}

}  // namespace
