// What a device says about itself: names, identity texts, whole-medium records, the
// partitioned and editable rules, CHS addresses at the edges.
#include <gtest/gtest.h>

#include "kernel/devices/CKPartition.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

// Gives each device 255 heads and 63 sectors per track, so one cylinder is 16065 sectors. Without
// bytes the source is zero-filled to total * bps, which also means no boot signature; a total of 0
// leaves it empty. The device takes ownership of the source.
std::unique_ptr<CKDevice> Device(u8 number, u8 type, u64 total, u32 bps = 512, std::vector<uint8_t> bytes = {}) {
  sDeviceInformation info;
  info.number = number;
  info.type = type;
  info.heads = 255;
  info.sectorsPerTrack = 63;
  info.bytesPerSector = bps;
  info.totalSectors = total;
  info.name = u"Array X";
  info.model = u"Model";
  info.revision = u"1.0";
  info.serial = u"S123";
  if (bytes.empty()) bytes.resize(size_t(total * bps), 0);
  return std::make_unique<CKDevice>(info, std::make_unique<FakeSectorSource>(std::move(bytes)));
}

TEST(DeviceModel, DisplayNames) {
  struct Case {
    u8 number, type;
    const char *name;
  };
  // Hard and removable disks count up from 0x80, so 0x82 shows as 2. CD drives count down from
  // 127, so 126 is drive 1. Virtual devices show their number unchanged, while images and dynamic
  // disks show the name from the device information.
  for (const Case &c : std::vector<Case>{{0x80, dtHardDisk, "Hard Disk 0"},
                                         {0x81, dtHardDisk, "Hard Disk 1"},
                                         {127, dtCDRom, "CDRom Drive 0"},
                                         {126, dtCDRom, "CDRom Drive 1"},
                                         {0x82, dtRemovableDisk, "Removable Disk 2"},
                                         {3, dtVirtual, "Virtual 3"},
                                         {255, dtImage, "Array X"},
                                         {1, dtDynamic, "Array X"}}) {
    EXPECT_EQ(Device(c.number, c.type, 0)->DisplayName().ToUtf8(), c.name) << int(c.number);
  }
}

TEST(DeviceModel, IdentityTexts) {
  std::vector<uint8_t> mbr(64 * 512, 0);
  // The disk signature sits at byte 440 in little-endian order: EF BE AD 0B reads as 0x0BADBEEF,
  // and its text puts the high half first. The 55 AA at byte 510 marks the sector as a master boot
  // record.
  mbr[440] = 0xEF, mbr[441] = 0xBE, mbr[442] = 0xAD, mbr[443] = 0x0B;
  mbr[510] = 0x55, mbr[511] = 0xAA;
  auto d = Device(0x80, dtHardDisk, 64, 512, mbr);
  EXPECT_EQ(d->IdentityText(4).ToUtf8(), "0BAD-BEEF");
  EXPECT_EQ(d->IdentityText(0).ToUtf8(), "Model 1.0 S123");
  EXPECT_EQ(d->IdentityText(3).ToUtf8(), "S123");
  EXPECT_EQ(d->DiskSignature(), 0x0BADBEEFu);
  EXPECT_EQ(Device(0x80, dtHardDisk, 64)->IdentityText(4).ToUtf8(), "");  // no MBR read
}

TEST(DeviceModel, WholeMediumRecords) {
  struct Case {
    const char *what;
    u8 type;
    u64 total;
    u32 bps;
    u8 fs;
  };
  // With no sectors to read, the file system follows from the device type. The blank floppy has a
  // boot sector to look at, and its zeros turn the result into fsUnknown. In the last case
  // 2048-byte sectors give fsCDFS although the device is a removable disk.
  for (const Case &c : std::vector<Case>{{"floppy drive without medium", dtFloppyDisk, 0, 512, fsFAT12},
                                         {"CD drive without disc", dtCDRom, 0, 2048, fsCDFS},
                                         {"blank floppy (its boot sector says nothing)", dtFloppyDisk, 2880, 512, fsUnknown},
                                         {"2048-byte sectors", dtRemovableDisk, 1000, 2048, fsCDFS}}) {
    auto d = Device(0x80, c.type, c.total, c.bps);
    ASSERT_EQ(d->RecordCount(), 1u) << c.what;
    CKPartition *r = d->Record(0);
    EXPECT_EQ(r->FileSystem(), c.fs) << c.what;
    EXPECT_EQ(r->StartSector(), 0u) << c.what;
    EXPECT_EQ(r->SectorCount(), c.total) << c.what;
    EXPECT_TRUE(r->IsActive()) << c.what;
    EXPECT_FALSE(d->IsPartitioned()) << c.what;
    EXPECT_TRUE(d->IsEditable()) << c.what;
    EXPECT_EQ(d->HasMedia(), c.total > 0) << c.what;
  }
  // A hard disk of no sectors (an empty image file) shows no phantom volume.
  EXPECT_EQ(Device(0x80, dtHardDisk, 0)->RecordCount(), 0u);
  auto d = Device(0x80, dtHardDisk, 1000);
  // The second argument is a partition type that makes the whole disk one record. Hint 0x07
  // survives as the type byte even though the boot sector decides the file system; hint 0x05 gives
  // an extended record whose type byte is 0.
  d->Refresh(true, 0x07);
  ASSERT_EQ(d->RecordCount(), 1u);
  EXPECT_EQ(d->Record(0)->FileSystem(), fsUnknown);  // the zeroed boot sector says so
  EXPECT_EQ(d->Record(0)->TypeByte(), 0x07);
  d->Refresh(true, 0x05);
  EXPECT_EQ(d->Record(0)->FileSystem(), fsExtended);
  EXPECT_EQ(d->Record(0)->TypeByte(), 0);
  d->Refresh(true, 0x00);  // a hint without file system reads the tables
  EXPECT_EQ(d->Record(0)->FileSystem(), fsUnallocated);
  // The free space starts one track in, at the 63 sectors per track set by Device().
  EXPECT_EQ(d->Record(0)->StartSector(), 63u);
  EXPECT_TRUE(d->IsPartitioned());
  EXPECT_FALSE(d->IsEditable());  // a partitioned hard disk whose MBR was not read
}

TEST(DeviceModel, ChsAddressesAtTheEdges) {
  auto d = Device(0x80, dtHardDisk, 0);
  struct Case {
    u64 sector;
    u8 head;
    u16 word;
  };
  // The low six bits of the word hold the sector counted from 1, the next two bits are cylinder
  // bits 8 and 9, and the high byte is the low part of the cylinder. Sector 16065 is cylinder 1,
  // head 0, sector 1, hence 0x0101. Cylinder 1023 is the last that fits, so addresses from 1024 *
  // 16065 on stay at head 254 and 0xFFFF.
  for (const Case &c : std::vector<Case>{{0, 0, 0x0001},
                                         {62, 0, 0x003F},
                                         {63, 1, 0x0001},
                                         {16065, 0, 0x0101},
                                         {1024ull * 16065 - 1, 254, 0xFFFF},
                                         {1024ull * 16065, 254, 0xFFFF},
                                         {~0ull, 254, 0xFFFF}}) {
    u8 head;
    u16 word;
    d->ChsAddress(c.sector, head, word);
    EXPECT_EQ(head, c.head) << c.sector;
    EXPECT_EQ(word, c.word) << c.sector;
  }
  EXPECT_EQ(d->ComputedCylinders(), 0u);
  sDeviceInformation info;
  info.type = dtHardDisk;
  info.bytesPerSector = 512;
  info.totalSectors = 100;
  CKDevice noGeometry(info, nullptr);  // no source: every read fails, nothing divides by zero
  u8 head;
  u16 word;
  noGeometry.ChsAddress(12345, head, word);
  EXPECT_EQ(noGeometry.ComputedCylinders(), 0u);
  // A disk that has sectors keeps one record even when its tables cannot be read; only a hard disk
  // of no sectors has none.
  EXPECT_EQ(noGeometry.RecordCount(), 1u);
}

}  // namespace
}  // namespace tw::test
