// The boot programs run on an emulated PC (qemu, SeaBIOS): the master boot record
// starts the active partition or says why not, and the FAT and NTFS boot sectors,
// filled with the parameters of volumes made by mkfs.fat and mkntfs, start their
// system file or show their message.
#include <gtest/gtest.h>

#include <string>

#include "kernel/devices/boot/BootTemplates.h"
#include "kernel/devices/boot/FatBootSector.h"
#include "kernel/devices/boot/MbrBootProgram.h"
#include "tests/devices/boot/BootMachine.h"
#include "tests/devices/boot/BootTestSupport.h"

namespace tw::test {
namespace {

// First sector of the partition in MakePartitionedDisk's images. It has to agree with the start
// given to sfdisk, with mkfs.fat's --offset, and with the @@1M given to mtools: 2048 * 512 bytes
// is 1 MiB.
constexpr uint64_t kPartitionStart = 2048;

// nasm assembles the test programs and sfdisk writes the partition tables. Tests that format
// volumes or copy files name those tools separately.
#define REQUIRE_EMULATOR() TW_REQUIRE_TOOLS("qemu-system-i386", "nasm", "sfdisk")

// Boots the image and waits for the texts; on failure the screen is part of the message.
::testing::AssertionResult BootShows(const TempDir &tmp, const std::string &image, BootMachine::Drive drive,
                                     const std::vector<std::string> &texts) {
  // The machine lives only for this call: its destructor ends the emulator on return, so a test
  // can change the image and boot it again.
  BootMachine pc;
  if (!pc.Start(image, drive, tmp.path().string()))
    return ::testing::AssertionFailure() << "qemu did not start";
  if (pc.WaitForScreen(texts)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "screen:\n" << pc.Screen();
}

std::vector<uint8_t> Program(const TempDir &tmp, const std::string &name, const std::vector<std::string> &defines = {}) {
  std::string error;
  std::vector<uint8_t> bytes = AssembleTestProgram(tmp, name, defines, &error);
  // A failed assembly is recorded with nasm's message, but the caller goes on with an empty
  // vector, since ASSERT cannot be used in a function that returns a value.
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

void PatchEntryStart(const std::string &image, uint32_t start) {
  std::vector<uint8_t> mbr = ReadSectors(image, 0, 1);
  // The first partition entry begins at byte 446 and holds its start sector 8 bytes in, so bytes
  // 454 to 457 change and the rest of the sector is written back as read.
  ByteWriter(mbr.data(), mbr.size()).U32(446 + 8, start);
  WriteAt(image, 0, mbr);
}

// ------------------------------------------------------------ master boot record

TEST(MbrProgram, StartsTheActivePartitionWithDriveAndEntry) {
  REQUIRE_EMULATOR();
  TempDir tmp;
  const std::string disk = tmp.file("disk.img");
  std::string error;
  ASSERT_TRUE(MakePartitionedDisk(disk, 8, "c", &error)) << error;
  // The marker program stands in for a volume's boot sector and reports the registers it was
  // given. DL=80 is the BIOS number of the first hard disk.
  ASSERT_TRUE(WriteAt(disk, kPartitionStart * 512, Program(tmp, "marker_boot_sector")));
  EXPECT_TRUE(BootShows(tmp, disk, BootMachine::Drive::HardDisk, {"PARTITION BOOTED DL=80 SI=ENTRY"}));
}

TEST(MbrProgram, StartsTheActiveEntryWhereverItStands) {
  REQUIRE_EMULATOR();
  TempDir tmp;
  const std::string disk = tmp.file("disk.img");
  MakeSparseFile(disk, 8 << 20);
  // The doubled backslashes leave \n for the shell's printf, which turns it into line ends, one
  // line for each partition. The last partition ends at sector 8192, well inside the 16384 sectors
  // of the 8 MiB image.
  CommandResult r = tw::test::Run("printf 'label: dos\\nstart=2048, size=2048, type=c\\n"
                                  "start=4096, size=2048, type=7\\nstart=6144, size=2048, type=c, bootable\\n' | sfdisk -q " +
                                  Quote(disk));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint8_t> mbr = ReadSectors(disk, 0, 1);
  // Installed after sfdisk has written the table, because the program goes around the table and
  // must find the entries already in the sector.
  ASSERT_TRUE(InstallMbrBootProgram(mbr));
  ASSERT_TRUE(WriteAt(disk, 0, mbr));
  // Only the third partition has a boot sector: any other choice fails visibly.
  ASSERT_TRUE(WriteAt(disk, 6144 * 512, Program(tmp, "marker_boot_sector")));
  EXPECT_TRUE(BootShows(tmp, disk, BootMachine::Drive::HardDisk, {"PARTITION BOOTED DL=80 SI=ENTRY"}));
}

TEST(MbrProgram, ShowsWhyItCannotStart) {
  REQUIRE_EMULATOR();
  // One way for the start to fail. The flags say which parts of a bootable disk are present, and
  // message is the text expected on the screen.
  struct Case {
    const char *what;
    bool active;
    bool bootSector;
    uint32_t start;  // 0: as sfdisk put it
    const char *message;
  };
  // In the last case the start is sector 15728640, or 7.5 GiB into a disk of only 8 MiB, so the
  // BIOS read itself must fail.
  const Case cases[] = {
      {"no active partition", false, true, 0, "Active partition not found!"},
      {"boot sector without its mark", true, false, 0, "Bad boot sector!"},
      {"partition beyond the disk", true, true, 0x00F00000, "Error reading boot sector!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string disk = tmp.file("disk.img");
    std::string error;
    ASSERT_TRUE(MakePartitionedDisk(disk, 8, "c", &error)) << error;
    if (!c.active) {
      std::vector<uint8_t> mbr = ReadSectors(disk, 0, 1);
      // Byte 446 is the status byte of the first entry; zero takes the active flag away. The other
      // entries are unused, so no active one remains.
      mbr[446] = 0;
      ASSERT_TRUE(WriteAt(disk, 0, mbr));
    }
    if (c.bootSector) {
      ASSERT_TRUE(WriteAt(disk, kPartitionStart * 512, Program(tmp, "marker_boot_sector")));
    }
    // Done after the marker was written at sector 2048: the boot sector exists, but the entry no
    // longer points to it.
    if (c.start) PatchEntryStart(disk, c.start);
    // Screen ends each row with a newline and drops trailing blanks, so this text matches only if
    // the message ends its row and the prompt begins the next one.
    EXPECT_TRUE(BootShows(tmp, disk, BootMachine::Drive::HardDisk, {std::string(c.message) + "\nPress any key..."}));
  }
}

TEST(MbrProgram, AKeyAfterTheMessageBootsAgain) {
  REQUIRE_EMULATOR();
  TempDir tmp;
  const std::string disk = tmp.file("disk.img");
  std::string error;
  ASSERT_TRUE(MakePartitionedDisk(disk, 8, "c", &error)) << error;
  std::vector<uint8_t> mbr = ReadSectors(disk, 0, 1);
  // With no active entry the program stops at its message and waits for a key, which is the state
  // this test needs.
  mbr[446] = 0;
  ASSERT_TRUE(WriteAt(disk, 0, mbr));
  BootMachine pc;
  // BootShows would end the emulator as soon as the first message appeared, so the test keeps a
  // machine of its own.
  ASSERT_TRUE(pc.Start(disk, BootMachine::Drive::HardDisk, tmp.path().string()));
  ASSERT_TRUE(pc.WaitForScreen({"Press any key..."})) << pc.Screen();
  ASSERT_TRUE(pc.PressKey("ret"));
  // Counts how often text occurs. Each search resumes one character after the last hit, and a text
  // that is absent gives zero.
  auto count = [](const std::string &screen, const std::string &text) {
    size_t n = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
  };
  // The first message can still be on the screen after the key, so one copy proves nothing; a
  // second shows that the program ran again.
  EXPECT_TRUE(pc.WaitUntil([&](const std::string &s) { return count(s, "Active partition not found!") >= 2; }))
      << pc.Screen();
}

TEST(MbrProgram, ReadsWithCylinderHeadSectorWhenTheBiosHasNoExtensions) {
  REQUIRE_EMULATOR();
  TempDir tmp;
  const std::string disk = tmp.file("disk.img");
  std::string error;
  ASSERT_TRUE(MakePartitionedDisk(disk, 8, "c", &error)) << error;
  // Sector 1 becomes the master boot record; sector 0 a shim that takes the BIOS's
  // extended reads away before starting it.
  ASSERT_TRUE(WriteAt(disk, 512, ReadSectors(disk, 0, 1)));
  // Must follow the copy to sector 1, which was read from the sector overwritten here.
  ASSERT_TRUE(WriteAt(disk, 0, Program(tmp, "no_lba_shim")));
  ASSERT_TRUE(WriteAt(disk, kPartitionStart * 512, Program(tmp, "marker_boot_sector")));
  EXPECT_TRUE(BootShows(tmp, disk, BootMachine::Drive::HardDisk, {"PARTITION BOOTED DL=80 SI=ENTRY"}));
}

// ------------------------------------------------------------ FAT volumes

// A disk with the MBR program and one FAT volume from sector 2048, made by mkfs.fat,
// whose boot sector is then rebuilt from the project's template.
struct FatDisk {
  std::string image;
  // As mkfs.fat wrote them, read before its boot sector is replaced.
  sFatBootParameters params;
};

// Any fs other than fsFAT32 gives a FAT16 volume. With writeStage false a Loader sector is left
// without its second stage, which is how a test provokes that failure; for NonSystem the flag has
// no effect. On failure error holds the message of the tool or the builder, while a failed write
// only returns false.
bool MakeFatDisk(const TempDir &tmp, uint8_t fs, eFatBootProgram program, bool writeStage, FatDisk &out,
                 std::string *error) {
  out.image = tmp.file("disk.img");
  const bool fat32 = fs == fsFAT32;
  // The sizes keep the cluster count in the range of each FAT type. FAT16 gets 79872 sectors at
  // two per cluster, just under 40000 clusters and so below the limit of 65525; FAT32 gets 161792
  // sectors at one per cluster, far above it.
  if (!MakePartitionedDisk(out.image, fat32 ? 80 : 40, fat32 ? "c" : "6", error)) return false;
  const std::string options = fat32 ? "-F 32 -s 1" : "-F 16 -R 8 -s 2";
  // --offset places the volume at sector 2048 of the image, while -h only records that number in
  // the boot sector as the count of sectors before the volume.
  CommandResult r = tw::test::Run("mkfs.fat " + options + " --offset 2048 -h 2048 " + Quote(out.image));
  if (r.exitCode != 0) {
    *error = r.err;
    return false;
  }
  // The new sector is built from these values, so it still describes the FATs and root directory
  // that mkfs.fat has laid out.
  out.params = ReadFatParameters(ReadSectors(out.image, kPartitionStart, 1), fs);
  std::vector<uint8_t> sector(512);
  if (!BuildFatBootSector(out.params, program, sector)) {
    *error = "builder refused the volume";
    return false;
  }
  bool ok = WriteAt(out.image, kPartitionStart * 512, sector);
  // FAT32 keeps a second copy of its boot sector. Its place is counted from the start of the
  // volume, hence the added partition start.
  if (fat32) ok = ok && WriteAt(out.image, (kPartitionStart + out.params.backupBootSector) * 512, sector);
  if (program == eFatBootProgram::Loader && writeStage)
    ok = ok && WriteAt(out.image, (kPartitionStart + FatSecondStageSector(fs)) * 512, FatSecondStage(fs));
  return ok;
}

// Copies a host file into the root directory of the volume. mtools takes the volume's byte offset
// after @@; a floppy image has no partition table, so partitioned is false there and the volume
// begins at byte 0.
bool CopyIn(const std::string &image, const std::string &file, const std::string &name, bool partitioned = true) {
  const std::string target = partitioned ? image + "@@1M" : image;
  return tw::test::Run("mcopy -i " + Quote(target) + " " + Quote(file) + " ::" + name).exitCode == 0;
}

// Every call assembles to the same loaded_file.bin, so the bytes are saved under a name of their
// own. That name is only for the host; CopyIn decides what the file is called on the volume.
std::string SaveProgram(const TempDir &tmp, const std::string &as, const std::vector<std::string> &defines) {
  const std::string path = tmp.file(as);
  WriteFile(path, Program(tmp, "loaded_file", defines));
  return path;
}

TEST(FatBootPrograms, NonSystemSectorSaysSo) {
  REQUIRE_EMULATOR();
  TW_REQUIRE_TOOLS("mkfs.fat");
  TempDir tmp;
  FatDisk disk;
  std::string error;
  ASSERT_TRUE(MakeFatDisk(tmp, fsFAT16, eFatBootProgram::NonSystem, false, disk, &error)) << error;
  // The leading newline asks for the message at the start of a row. Its 77 characters fit into 80
  // columns, so it is not split over two rows.
  EXPECT_TRUE(BootShows(tmp, disk.image, BootMachine::Drive::HardDisk,
                        {"\nNon system disk. Please change bootable device and press any key to reboot..."}));
}

// The file's 60000 bytes exceed the 31744 that lie below address 0x7C00, where the BIOS puts the
// boot sector. The second boot uses the same floppy without the file.
TEST(FatBootPrograms, Fat12FloppyLoadsKernelSys) {
  REQUIRE_EMULATOR();
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel");
  TempDir tmp;
  const std::string floppy = tmp.file("floppy.img");
  ASSERT_EQ(tw::test::Run("mkfs.fat -C " + Quote(floppy) + " 1440").exitCode, 0);
  // A floppy has no partition table, so the volume's boot sector is sector 0 of the image.
  sFatBootParameters p = ReadFatParameters(ReadSectors(floppy, 0, 1), fsFAT12);
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(BuildFatBootSector(p, eFatBootProgram::Loader, sector));
  ASSERT_TRUE(WriteAt(floppy, 0, sector));
  // Larger than the memory below the boot sector, so the loader must have moved away.
  ASSERT_TRUE(CopyIn(floppy, SaveProgram(tmp, "kernel.sys", {"FILE_NAME=\"KERNEL\"", "FILE_SIZE=60000"}),
                     "KERNEL.SYS", false));
  // DL=00 is the BIOS number of the first floppy drive.
  EXPECT_TRUE(BootShows(tmp, floppy, BootMachine::Drive::Floppy, {"KERNEL STARTED DL=00 TAIL OK"}));

  ASSERT_EQ(tw::test::Run("mdel -i " + Quote(floppy) + " ::KERNEL.SYS").exitCode, 0);
  EXPECT_TRUE(BootShows(tmp, floppy, BootMachine::Drive::Floppy, {"Invalid boot file.\nPress any key..."}));
}

TEST(FatBootPrograms, Fat12LoaderReadsByCylinderHeadSectorWithoutExtensions) {
  REQUIRE_EMULATOR();
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir tmp;
  const std::string floppy = tmp.file("floppy.img");
  ASSERT_EQ(tw::test::Run("mkfs.fat -C " + Quote(floppy) + " 1440").exitCode, 0);
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(BuildFatBootSector(ReadFatParameters(ReadSectors(floppy, 0, 1), fsFAT12), eFatBootProgram::Loader, sector));
  ASSERT_TRUE(WriteAt(floppy, 0, sector));
  ASSERT_TRUE(CopyIn(floppy, SaveProgram(tmp, "kernel.sys", {"FILE_NAME=\"KERNEL\""}), "KERNEL.SYS", false));
  // The hard disk only takes the extended reads away and starts the floppy's sector 0.
  const std::string disk = tmp.file("shim.img");
  MakeSparseFile(disk, 1 << 20);
  // BOOT_DRIVE=0 makes the shim go on with the floppy instead of the disk it was started from.
  ASSERT_TRUE(WriteAt(disk, 0, Program(tmp, "no_lba_shim", {"BOOT_DRIVE=0"})));
  BootMachine pc;
  // The machine boots from the hard disk, so the shim runs before any code of the floppy.
  ASSERT_TRUE(pc.StartWithFloppy(disk, floppy, tmp.path().string()));
  EXPECT_TRUE(pc.WaitForScreen({"KERNEL STARTED DL=00 TAIL OK"})) << pc.Screen();
}

// The volume claims 7 heads of 11 sectors, 77 per cylinder. Sector 2048 would then be cylinder 26,
// head 4, sector 3, which is a different place under the geometry the BIOS uses, so a loader that
// trusted the field would read the wrong data.
TEST(FatBootPrograms, Fat12PartitionLoadsWhateverItsGeometryField) {
  REQUIRE_EMULATOR();
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir tmp;
  const std::string disk = tmp.file("disk.img");
  std::string error;
  ASSERT_TRUE(MakePartitionedDisk(disk, 8, "1", &error)) << error;
  // A geometry no BIOS uses: only reads by sector number find the files.
  ASSERT_EQ(tw::test::Run("mkfs.fat -F 12 -g 7/11 --offset 2048 -h 2048 " + Quote(disk)).exitCode, 0);
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(BuildFatBootSector(ReadFatParameters(ReadSectors(disk, kPartitionStart, 1), fsFAT12),
                                 eFatBootProgram::Loader, sector));
  ASSERT_TRUE(WriteAt(disk, kPartitionStart * 512, sector));
  ASSERT_TRUE(CopyIn(disk, SaveProgram(tmp, "kernel.sys", {"FILE_NAME=\"KERNEL\""}), "KERNEL.SYS"));
  EXPECT_TRUE(BootShows(tmp, disk, BootMachine::Drive::HardDisk, {"KERNEL STARTED DL=80 TAIL OK"}));
}

TEST(FatBootPrograms, Fat16LoadsAFragmentedNtldr) {
  REQUIRE_EMULATOR();
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel");
  TempDir tmp;
  FatDisk disk;
  std::string error;
  ASSERT_TRUE(MakeFatDisk(tmp, fsFAT16, eFatBootProgram::Loader, true, disk, &error)) << error;
  // A gap of 8 KiB before another file makes NTLDR's chain jump.
  WriteFile(tmp.file("filler"), std::vector<uint8_t>(8192, 0x11));
  ASSERT_TRUE(CopyIn(disk.image, tmp.file("filler"), "A.BIN"));
  ASSERT_TRUE(CopyIn(disk.image, tmp.file("filler"), "B.BIN"));
  // A.BIN took eight clusters of 1 KiB. Deleting it frees them in front of B.BIN, and a longer
  // file placed there has to continue behind B.BIN.
  ASSERT_EQ(tw::test::Run("mdel -i " + Quote(disk.image + "@@1M") + " ::A.BIN").exitCode, 0);
  ASSERT_TRUE(CopyIn(disk.image, SaveProgram(tmp, "ntldr", {"FILE_NAME=\"NTLDR\""}), "NTLDR"));
  EXPECT_TRUE(BootShows(tmp, disk.image, BootMachine::Drive::HardDisk, {"NTLDR STARTED DL=80 TAIL OK"}));
}

TEST(FatBootPrograms, Fat16Failures) {
  REQUIRE_EMULATOR();
  TW_REQUIRE_TOOLS("mkfs.fat");
  // Without the second stage the boot sector itself must complain; with it, the stage runs and
  // finds no boot file, as nothing was copied to the volume.
  for (bool stage : {false, true}) {
    TempDir tmp;
    FatDisk disk;
    std::string error;
    ASSERT_TRUE(MakeFatDisk(tmp, fsFAT16, eFatBootProgram::Loader, stage, disk, &error)) << error;
    const std::string message = stage ? "Boot file not found." : "Extended boot code not found.";
    EXPECT_TRUE(BootShows(tmp, disk.image, BootMachine::Drive::HardDisk, {message + "\nPress any key..."}));
  }
}

TEST(FatBootPrograms, Fat32PrefersKernelSysThenNtldrThenBootmgr) {
  REQUIRE_EMULATOR();
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel");
  TempDir tmp;
  FatDisk disk;
  std::string error;
  ASSERT_TRUE(MakeFatDisk(tmp, fsFAT32, eFatBootProgram::Loader, true, disk, &error)) << error;
  // The files go in from least to most preferred, so a loader that took the first match in
  // directory order would start BOOTMGR and fail the first check.
  ASSERT_TRUE(CopyIn(disk.image, SaveProgram(tmp, "bootmgr", {"FILE_NAME=\"BOOTMGR\""}), "BOOTMGR"));
  ASSERT_TRUE(CopyIn(disk.image, SaveProgram(tmp, "ntldr", {"FILE_NAME=\"NTLDR\""}), "NTLDR"));
  ASSERT_TRUE(CopyIn(disk.image, SaveProgram(tmp, "kernel.sys", {"FILE_NAME=\"KERNEL\""}), "KERNEL.SYS"));
  EXPECT_TRUE(BootShows(tmp, disk.image, BootMachine::Drive::HardDisk, {"KERNEL STARTED DL=80 TAIL OK"}));
  // Each deletion removes the file that just started, so the next boot must fall back to the next
  // name, and finally to the message.
  ASSERT_EQ(tw::test::Run("mdel -i " + Quote(disk.image + "@@1M") + " ::KERNEL.SYS").exitCode, 0);
  EXPECT_TRUE(BootShows(tmp, disk.image, BootMachine::Drive::HardDisk, {"NTLDR STARTED DL=80 TAIL OK"}));
  ASSERT_EQ(tw::test::Run("mdel -i " + Quote(disk.image + "@@1M") + " ::NTLDR").exitCode, 0);
  EXPECT_TRUE(BootShows(tmp, disk.image, BootMachine::Drive::HardDisk, {"BOOTMGR STARTED DL=80 TAIL OK"}));
  ASSERT_EQ(tw::test::Run("mdel -i " + Quote(disk.image + "@@1M") + " ::BOOTMGR").exitCode, 0);
  EXPECT_TRUE(BootShows(tmp, disk.image, BootMachine::Drive::HardDisk, {"Boot file not found.\nPress any key..."}));
}

}  // namespace
}  // namespace tw::test
