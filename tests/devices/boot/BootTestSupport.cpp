/*
 * Builds and edits the disk images that the emulator tests boot. Test programs are assembled by an
 * outside nasm and come back as bytes, which the sector helpers place in an image at absolute
 * positions. MakePartitionedDisk combines sfdisk's table with the project's MBR program, and
 * ReadFatParameters decodes a formatted volume's boot sector for the builder.
 */
#include "tests/devices/boot/BootTestSupport.h"

#include <fstream>

#include "kernel/devices/boot/MbrBootProgram.h"

namespace tw::test {

std::vector<uint8_t> AssembleTestProgram(const TempDir &folder, const std::string &name,
                                         const std::vector<std::string> &defines, std::string *error) {
  const std::string source = SourceDir() + "/tests/devices/boot/programs/" + name + ".asm";
  const std::string out = folder.file(name + ".bin");
  std::string cmd = "nasm -f bin -o " + Quote(out);
  // Quoted so that a define such as FILE_NAME="KERNEL" keeps its inner quotes through the shell.
  for (const auto &d : defines) cmd += " -D" + Quote(d);
  cmd += " " + Quote(source);
  CommandResult r = Run(cmd);
  if (r.exitCode != 0) {
    if (error) *error = r.err;
    return {};
  }
  return ReadFile(out);
}

std::vector<uint8_t> ReadSectors(const std::string &image, uint64_t lba, uint32_t count) {
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> data(size_t(count) * 512);
  in.seekg(std::streamoff(lba * 512));
  in.read(reinterpret_cast<char *>(data.data()), std::streamsize(data.size()));
  // A read past the end of the image gives an empty vector, never a partly filled one.
  if (in.gcount() != std::streamsize(data.size())) return {};
  return data;
}

bool WriteAt(const std::string &image, uint64_t byteOffset, ByteView bytes) {
  // Opening for both input and output keeps the existing contents; the image must already exist.
  std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
  if (!io) return false;
  io.seekp(std::streamoff(byteOffset));
  io.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return bool(io);
}

bool WriteAt(const std::string &image, uint64_t byteOffset, const std::vector<uint8_t> &bytes) {
  return WriteAt(image, byteOffset, ByteView(bytes.data(), bytes.size()));
}

sFatBootParameters ReadFatParameters(const std::vector<uint8_t> &b, uint8_t fileSystem) {
  ByteView v(b.data(), b.size());
  sFatBootParameters p;
  p.fileSystem = fileSystem;
  p.bytesPerSector = v.U16Or(11);
  p.sectorsPerCluster = v.U8Or(13);
  p.reservedSectors = v.U16Or(14);
  p.fatCount = v.U8Or(16);
  p.rootEntries = v.U16Or(17);
  // The 16-bit field is zero when the count does not fit: a floppy's 2880 does, a volume of 79872
  // sectors needs the 32-bit field.
  p.totalSectors = v.U16Or(19) != 0 ? v.U16Or(19) : v.U32Or(32);
  p.media = v.U8Or(21);
  p.sectorsPerFat = v.U16Or(22) != 0 ? v.U16Or(22) : v.U32Or(36);
  p.sectorsPerTrack = v.U16Or(24);
  p.heads = v.U16Or(26);
  p.hiddenSectors = v.U32Or(28);
  // The serial number is thus at 67 or 39 and the label at 71 or 43.
  const size_t ext = fileSystem == fsFAT32 ? 64 : 36;
  if (fileSystem == fsFAT32) {
    p.extFlags = v.U16Or(40);
    p.version = v.U16Or(42);
    p.rootCluster = v.U32Or(44);
    p.fsInfoSector = v.U16Or(48);
    p.backupBootSector = v.U16Or(50);
  }
  p.driveNumber = v.U8Or(ext);
  p.serial = v.U32Or(ext + 3);
  v.Copy(ext + 7, p.label.data(), p.label.size());
  return p;
}

bool MakePartitionedDisk(const std::string &image, unsigned megabytes, const std::string &type,
                         std::string *error) {
  MakeSparseFile(image, uint64_t(megabytes) << 20);
  // No size is given, so sfdisk extends the partition to the end of the disk.
  CommandResult r = Run("printf 'label: dos\\nstart=2048, type=" + type + ", bootable\\n' | sfdisk -q " + Quote(image));
  if (r.exitCode != 0) {
    if (error) *error = r.err;
    return false;
  }
  std::vector<uint8_t> mbr = ReadSectors(image, 0, 1);
  if (mbr.size() != 512 || !InstallMbrBootProgram(mbr)) return false;
  return WriteAt(image, 0, mbr);
}

}  // namespace tw::test
