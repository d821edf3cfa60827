// Disk images for the boot-program tests: small programs assembled with nasm, sectors
// read and written in image files, FAT volumes made by mkfs.fat inside sfdisk tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/devices/boot/FatBootSector.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

// Assembles tests/devices/boot/programs/<name>.asm into folder; defines are NAME=VALUE.
// Returns the bytes (empty on failure, with the assembler's message in error).
std::vector<uint8_t> AssembleTestProgram(const TempDir &folder, const std::string &name,
                                         const std::vector<std::string> &defines, std::string *error);

std::vector<uint8_t> ReadSectors(const std::string &image, uint64_t lba, uint32_t count);
bool WriteAt(const std::string &image, uint64_t byteOffset, const std::vector<uint8_t> &bytes);
bool WriteAt(const std::string &image, uint64_t byteOffset, ByteView bytes);

// The parameters of a FAT boot sector as mkfs.fat wrote them (read here without the
// project's parser, so that the builder is checked against the outside tool).
sFatBootParameters ReadFatParameters(const std::vector<uint8_t> &bootSector, uint8_t fileSystem);

// A disk image of `megabytes` MiB with one bootable partition from sector 2048 to the
// end, type `type` (sfdisk), its MBR code area holding the project's MBR program.
bool MakePartitionedDisk(const std::string &image, unsigned megabytes, const std::string &type,
                         std::string *error);

}  // namespace tw::test
