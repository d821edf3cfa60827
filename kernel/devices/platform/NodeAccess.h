// Opening disks and disk files. Writing is only ever opened here, so that the test
// suites' guard (no device node opened for writing while TARNWELL_TEST is set) holds
// for every backend.
#pragma once
#include <string>

#include "kernel/core/KTypes.h"

// True while the environment variable TARNWELL_TEST is set.
bool UnderTestSuite();

// True when path names a block or character device, or resolves to a place below /dev.
bool IsDeviceNode(const std::string &path);

// A file descriptor (close-on-exec) or -1 with the Win32 error in error.
int OpenForReading(const std::string &path, bool noBlock, u16 &error);
// Refuses (kErrAccessDenied) any device node while under the test suite.
int OpenForWriting(const std::string &path, u16 &error);

// Bytes a descriptor holds: the size of a regular file, BLKGETSIZE64 of a block device;
// false when neither answers.
bool SizeOfDescriptor(int fd, u64 &bytes);

// count sectors at first through pread/pwrite, bounded by deviceBytes: a read keeps what
// lies inside the device and reports kErrUnknown for the rest; a write that would pass
// the end writes nothing.
u16 TransferAt(int fd, bool write, u64 first, u32 count, void *buffer, u32 bytesPerSector, u64 deviceBytes);

// Starts the system reading [offset, offset + length) into memory in the background,
// unless the window's first and last pages are in memory already.
void AdviseWillNeed(int fd, u64 offset, u64 length);
// Percent of the pages of [offset, offset + length) the system holds in memory (mincore
// over a mapped window: nothing is read); -1 when it cannot tell.
int ResidentPercentOf(int fd, u64 offset, u64 length);
