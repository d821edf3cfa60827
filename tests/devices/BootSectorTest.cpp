// Boot-sector recognition: sectors written by mkfs.fat, mkntfs and sfdisk, and the edge
// cases of the cluster-count rules on sectors built here.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/devices/BootSector.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

using Sector = std::vector<uint8_t>;
ByteView View(const Sector &s) { return ByteView(s.data(), s.size()); }

// On-disk numbers are little-endian whatever the host: 512 is stored as 00 02.
void Put16(Sector &s, size_t off, u16 v) {
  s[off] = u8(v);
  s[off + 1] = u8(v >> 8);
}
void Put32(Sector &s, size_t off, u32 v) {
  for (int i = 0; i < 4; ++i) s[off + i] = u8(v >> (8 * i));
}
// Copies the characters without the closing zero, so a text field must be given with its padding
// spaces.
void PutText(Sector &s, size_t off, const char *text) { std::memcpy(s.data() + off, text, std::strlen(text)); }

// A FAT12/16 parameter block: 512-byte sectors, 1 reserved, 2 FATs, 512 root entries
// (32 sectors), total t, f sectors per FAT, c sectors per cluster.
Sector FatSector(u32 total, u16 perFat, u8 perCluster, const char *text54 = "FAT16   ") {
  Sector s(512, 0);
  s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
  PutText(s, 3, "MSWIN4.1");
  Put16(s, 11, 512);
  s[13] = perCluster;
  Put16(s, 14, 1);
  s[16] = 2;
  Put16(s, 17, 512);
  // A total below 65536 goes into the 16-bit field and a larger one into the 32-bit field, with
  // the other left at zero. 2880 sectors are written at offset 19, and 66070 at offset 32.
  if (total < 65536) Put16(s, 19, u16(total));
  else Put32(s, 32, total);
  s[21] = 0xF8;
  Put16(s, 22, perFat);
  Put16(s, 24, 63);
  Put16(s, 26, 255);
  Put32(s, 28, 2048);
  s[38] = 0x29;
  Put32(s, 39, 0xCAFEF00D);
  PutText(s, 43, "MY LABEL   ");
  // A null text leaves zeros at offset 54, so the type has to be recognised without it.
  if (text54) PutText(s, 54, text54);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// Total sectors for n clusters of one sector with f sectors per FAT.
u32 TotalFor(u32 clusters, u16 perFat) { return clusters + 2u * perFat + 1 + 32; }

Sector NtfsSector() {
  Sector s(512, 0);
  s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90;
  PutText(s, 3, "NTFS    ");
  Put16(s, 11, 512);
  s[13] = 8;
  s[21] = 0xF8;
  Put16(s, 24, 63);
  Put16(s, 26, 255);
  Put32(s, 28, 55296);
  // The field holds one less than the partition's size, because the last sector is kept for the
  // boot sector's copy; the parsed total is 32768.
  Put32(s, 40, 32767);
  Put32(s, 48, 4);
  Put32(s, 56, 2047);
  s[64] = 0xF6;  // 2^10 bytes per MFT record
  s[68] = 1;     // one cluster per index block
  // The two halves of the 64-bit serial. The low one, at offset 72, is what the parser reports.
  Put32(s, 72, 0x24C4DDBA);
  Put32(s, 76, 0x0C417442);
  // These values put 0x91 to 0x94 where the four entries have their status bytes. With bit 7
  // cleared they are still not 0, so the sector cannot pass for a partition table.
  for (int i = 446; i < 510; ++i) s[i] = u8(0x90 + i % 5);  // boot code runs over the entry slots
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// Four entries of zeros with the signature at the end count as a valid, empty partition table. The
// number at offset 440 is reported as its serial.
Sector EmptyTable() {
  Sector s(512, 0);
  Put32(s, 440, 0x11223344);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

TEST(BootSector, ClassificationEdgeCases) {
  // Each sector goes through both functions. ClassifyBootSector honours the mask and answers 0
  // when nothing allowed fits; ParseBootSector takes no mask and answers 255 for what it does not
  // know. That is why one row can expect 0 and 4.
  struct Case {
    const char *what;
    Sector sector;
    u8 mask;
    u8 kind;       // ClassifyBootSector
    u8 parsed;     // ParseBootSector's code
  };
  // Values such as 0x32 in the first status byte rule out a partition table, so the parameter
  // block alone must decide.
  Sector garbageEntries = FatSector(TotalFor(5000, 20), 20, 1);
  for (int i = 446; i < 510; ++i) garbageEntries[i] = u8(i * 7);
  // A sector size of 0 makes the parameter block invalid, and with the entries spoiled as well
  // nothing is left to recognise.
  Sector noBlock = garbageEntries;
  Put16(noBlock, 11, 0);
  // The 224 root entries take 14 sectors, which leaves 2880 - 1 - 18 - 14 = 2847 clusters, a FAT12
  // count.
  Sector floppy = FatSector(2880, 9, 1, nullptr);
  Put16(floppy, 17, 224);
  // With both texts present the two functions answer differently: classification goes by the text
  // at 54 and gives FAT16, while the parser gives 8, the code for FAT32.
  Sector fat32Both = FatSector(TotalFor(5000, 20), 20, 1);
  PutText(fat32Both, 82, "FAT32   ");
  Sector fat32Only = FatSector(TotalFor(70000, 300), 300, 1, nullptr);
  PutText(fat32Only, 82, "FAT32   ");
  Sector ntfs256 = NtfsSector();
  Put16(ntfs256, 11, 256);
  Sector ntfsNoCluster = NtfsSector();
  ntfsNoCluster[13] = 0;
  Sector noSignature = NtfsSector();
  noSignature[510] = 0;
  // 65525 clusters are one too many for FAT16, so the parameter block is refused despite its text.
  // The bytes over the entries decide the rest: filled, the sector is unknown; left at zero, it is
  // taken for an empty table.
  Sector tooMany = FatSector(TotalFor(65525, 256), 256, 1);
  for (int i = 446; i < 510; ++i) tooMany[i] = u8(i * 7);
  Sector tooManyNoCode = FatSector(TotalFor(65525, 256), 256, 1);
  // The descriptor has no 0x55 0xAA at its end, so it must be recognised by its opening bytes
  // alone, and only where the mask allows CDFS.
  Sector iso(512, 0);
  PutText(iso, 0, "\001CD001\001");
  Sector table = EmptyTable();
  // The first entry gets its start at byte 8, its sector count at byte 12 and its type at byte 4.
  Put32(table, 446 + 8, 2048);
  Put32(table, 446 + 12, 4096);
  table[446 + 4] = 7;
  Sector badStatus = table;
  badStatus[446] = 0x81;  // bit 7 cleared leaves 1: not a valid entry

  // 4084 and 4085 clusters stand on either side of the line between FAT12 and FAT16. The row with
  // the mask bkFatKinds shows that an empty table is still parsed as 1 though classification may
  // not report it.
  std::vector<Case> cases = {
      {"empty master boot record", EmptyTable(), bkAll, bkPartitionTable, 1},
      {"empty master boot record, tables not allowed", EmptyTable(), bkFatKinds, 0, 1},
      {"one valid entry", table, bkAll, bkPartitionTable, 1},
      {"entry with status 0x81", badStatus, bkAll, 0, 255},
      {"FAT16 with boot code over the entries", garbageEntries, bkAll, bkFAT16, 4},
      {"boot code over the entries, no parameter block", noBlock, bkAll, 0, 255},
      {"1.44 MB floppy without type text", floppy, bkAll, bkFAT12, 2},
      {"4084 clusters", FatSector(TotalFor(4084, 12), 12, 1), bkAll, bkFAT12, 2},
      {"4085 clusters", FatSector(TotalFor(4085, 12), 12, 1), bkAll, bkFAT16, 4},
      {"65525 clusters with FAT at 54", tooMany, bkAll, 0, 255},
      {"65525 clusters, nothing over the entries: an empty table", tooManyNoCode, bkAll, bkPartitionTable, 1},
      {"TFAT at 54", FatSector(TotalFor(5000, 20), 20, 1, "TFAT"), bkAll, bkFAT16, 4},
      {"FAT at 54 and at 82", fat32Both, bkAll, bkFAT16, 8},
      {"FAT32 text only", fat32Only, bkAll, bkFAT32, 8},
      {"FAT16 not in the mask", FatSector(TotalFor(5000, 20), 20, 1), u8(bkAll & ~bkFAT16), 0, 4},
      {"NTFS", NtfsSector(), bkAll, bkNTFS, 16},
      {"NTFS with 256-byte sectors", ntfs256, bkAll, 0, 255},
      {"NTFS with 0 sectors per cluster", ntfsNoCluster, bkAll, 0, 255},
      {"NTFS without signature", noSignature, bkAll, 0, 255},
      {"ISO 9660 descriptor", iso, bkAll, bkCDFS, 255},
      {"ISO 9660 descriptor, CDFS not allowed", iso, bkAllButCdfs, 0, 255},
      {"short buffer", Sector(100, 0), bkAll, 0, 255},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ClassifyBootSector(View(c.sector), c.mask), c.kind) << c.what;
    sBootInfo info;
    ParseBootSector(View(c.sector), info);
    EXPECT_EQ(info.fileSystem, c.parsed) << c.what;
  }
}

TEST(BootSector, ParsesTheParameterBlock) {
  sBootInfo fat;
  ParseBootSector(View(FatSector(TotalFor(5000, 20), 20, 1)), fat);
  EXPECT_EQ(fat.fileSystem, fsFAT16);
  EXPECT_EQ(fat.serial, 0xCAFEF00Du);
  // The label is padded to 11 characters in the sector, and the padding is dropped when it is
  // read.
  EXPECT_EQ(fat.Label().ToUtf8(), "MY LABEL");
  EXPECT_EQ(fat.mediaClass, 2);
  EXPECT_EQ(fat.sectorsPerTrack, 63);
  EXPECT_EQ(fat.heads, 255);
  EXPECT_EQ(fat.hiddenSectors, 2048u);
  EXPECT_EQ(fat.totalSectors, TotalFor(5000, 20));
  EXPECT_EQ(fat.rootEntries, 512);
  EXPECT_EQ(fat.sectorsPerFat, 20u);

  sBootInfo ntfs;
  ParseBootSector(View(NtfsSector()), ntfs);
  EXPECT_EQ(ntfs.fileSystem, fsNTFS);
  EXPECT_EQ(ntfs.serial, 0x24C4DDBAu);
  EXPECT_EQ(ntfs.totalSectors, 32768u);
  EXPECT_EQ(ntfs.MftCluster(), 4u);
  EXPECT_EQ(ntfs.mftMirrorCluster, 2047u);
  EXPECT_EQ(ntfs.mftRecordSectors, 2u);   // 1024 bytes
  EXPECT_EQ(ntfs.indexBlockSectors, 8u);  // one 4 KiB cluster
  EXPECT_EQ(ntfs.Label().ToUtf8(), "");

  Sector odd = NtfsSector();
  odd[64] = 0;     // none: 512 bytes
  odd[68] = 0x80;  // -128: far too large, forced to 64 KiB
  // The same object is parsed into again. It held 2 and 8 from the sector before, so the new
  // values also show that old ones do not linger.
  ParseBootSector(View(odd), ntfs);
  EXPECT_EQ(ntfs.mftRecordSectors, 1u);
  EXPECT_EQ(ntfs.indexBlockSectors, 128u);

  sBootInfo table;
  ParseBootSector(View(EmptyTable()), table);
  EXPECT_EQ(table.fileSystem, 1);
  // For a partition table the serial is the number at offset 440, not a volume's serial.
  EXPECT_EQ(table.serial, 0x11223344u);
}

TEST(BootSector, StoredFormRoundTripsAtItsFixedOffsets) {
  sBootInfo info;
  ParseBootSector(View(NtfsSector()), info);
  info.SetLabel(u"Ünïcode label");
  u8 bytes[sBootInfo::kSize];
  info.Store(bytes);
  ByteView v(bytes, sizeof bytes);
  // The fields are read at their raw offsets because a round trip alone would still pass if Store
  // and Load both moved a field, and data stored earlier would then be misread.
  EXPECT_EQ(v.U8Or(0), fsNTFS);
  EXPECT_EQ(v.U32Or(4), 0x24C4DDBAu);
  EXPECT_EQ(v.U16Or(8), u'Ü');
  EXPECT_EQ(v.U8Or(74), 2);
  EXPECT_EQ(v.U64Or(88), 32768u);
  EXPECT_EQ(v.U16Or(96), 512);
  EXPECT_EQ(v.U64Or(112), 4u);
  EXPECT_EQ(v.U64Or(120), 2047u);
  EXPECT_EQ(v.U32Or(128), 2u);
  EXPECT_EQ(v.U32Or(132), 8u);
  sBootInfo back;
  ASSERT_TRUE(back.Load(v));
  EXPECT_TRUE(back.SameParameters(info));
  EXPECT_EQ(back.Label().ToUtf8(), "Ünïcode label");
  // A buffer shorter than kSize is refused, and the object, which held a good NTFS sector until
  // then, no longer counts as recognised. A failed load must not leave the old parameters in
  // place.
  EXPECT_FALSE(back.Load(ByteView(bytes, 100)));
  EXPECT_FALSE(back.IsRecognised());
}

// Sectors written by the outside tools, with their parameters as asked for.
TEST(BootSector, SectorsWrittenByMkfsAndMkntfs) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mkntfs", "fsstat");
  TempDir dir;
  struct Tool {
    std::string command;
    u8 kind;
    u64 total;
  };
  std::string f12 = dir.file("f12.img"), f16 = dir.file("f16.img"), f32 = dir.file("f32.img"), nt = dir.file("nt.img");
  // mkfs.fat creates its files itself with -C, while mkntfs needs the file to be there. 16 MiB are
  // the 32768 sectors expected below.
  MakeSparseFile(nt, 16 << 20);
  std::vector<std::pair<std::string, Tool>> tools = {
      {f12, {"mkfs.fat -C -F 12 -n FLOPPY " + Quote(f12) + " 1440", bkFAT12, 2880}},
      {f16, {"mkfs.fat -C -F 16 -s 2 -n SIXTEEN " + Quote(f16) + " 16384", bkFAT16, 32768}},
      {f32, {"mkfs.fat -C -F 32 -s 1 -n THIRTYTWO " + Quote(f32) + " 40960", bkFAT32, 81920}},
      {nt, {"mkntfs -F -Q -q -L NTFSLABEL " + Quote(nt), bkNTFS, 32768}},
  };
  for (auto &[path, tool] : tools) {
    ASSERT_EQ(tw::test::Run(tool.command + " >/dev/null 2>&1").exitCode, 0) << tool.command;
    Sector sector = FakeSectorSource::FromFile(path)->bytes();
    sector.resize(512);
    // One expected value serves this check and the one on info.fileSystem, since the kind bits and
    // the file system codes have the same numbers for FAT and NTFS.
    EXPECT_EQ(ClassifyBootSector(View(sector), bkAll), tool.kind) << tool.command;
    sBootInfo info;
    ParseBootSector(View(sector), info);
    EXPECT_EQ(info.fileSystem, tool.kind) << tool.command;
    EXPECT_EQ(info.totalSectors, tool.total) << tool.command;
    // The serial number as The Sleuth Kit reads it: in hexadecimal without leading zeros
    // (FAT) or as the low half of the 64-bit number (NTFS).
    std::string fsstat = tw::test::Run("fsstat " + Quote(path)).out;
    char serial[16];
    std::snprintf(serial, sizeof serial, "%x", info.serial);
    // "%x" writes lower-case digits, so the tool's report is lowered before the search.
    std::string lower = fsstat;
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find(serial), std::string::npos) << tool.command << "\n" << fsstat;
  }
}

}  // namespace
}  // namespace tw::test
