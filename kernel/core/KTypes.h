// The kernel's shared value types and small code tables.
#pragma once
#include <cstddef>
#include <cstdint>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;

// Sector numbers, counts and byte sizes: all bits set means "not set".
inline constexpr u64 kNotSet = ~u64(0);

// Drive letters do not exist on this system: every letter index is this value.
inline constexpr u8 kNoLetter = 255;

// Win32 error numbers the kernel reports (16-bit, 0 is success).
enum : u16 {
  kErrSuccess = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrInvalidData = 13,
  kErrInvalidDrive = 15,
  kErrNotReady = 21,
  kErrCrc = 23,
  kErrSectorNotFound = 27,
  kErrHandleEof = 38,
  kErrFileExists = 80,
  kErrDiskFull = 112,
  kErrInsufficientBuffer = 122,
  kErrInvalidName = 123,
  kErrFilenameTooLong = 206,
  kErrUnknown = 0xFFFF,
};

// What a partition or drive holds; single bits so that sets can be passed as masks.
enum eFileSystem : u8 {
  fsUnallocated = 0,
  fsExtended = 1,
  fsFAT12 = 2,
  fsFAT16 = 4,
  fsFAT32 = 8,
  fsNTFS = 16,
  fsCDFS = 32,
  fsUDF = 64,
  fsDynamic = 128,
  fsUnknown = 255,
};

enum eDeviceType : u8 {
  dtLocalDisk = 0,
  dtFloppyDisk = 1,
  dtHardDisk = 2,
  dtRemovableDisk = 3,
  dtCDRom = 4,
  dtRemoteDisk = 5,
  dtRamDisk = 6,
  dtDynamic = 7,
  dtImage = 8,
  dtBackup = 9,
  dtHardRaid = 10,
  dtVirtual = 11,
};

enum eQuality : u8 {
  qVeryBad = 1,
  qBad = 2,
  qPoor = 3,
  qNotBad = 4,
  qAcceptable = 5,
  qGood = 6,
  qVeryGood = 7,
  qExcellent = 8,
};

// Answer bits for Ask and AskOnError; 0 is a plain acknowledgement (OK).
enum : u32 {
  kAnswerOk = 0,
  kAnswerAbort = 1,   // also Yes, or the first choice
  kAnswerYes = 1,
  kAnswerRetry = 2,   // also the second choice
  kAnswerIgnore = 4,  // also No
  kAnswerNo = 4,
  kAnswerIgnoreAll = 8,
  kAnswerChoice5 = 16,
  kAnswerChoice6 = 32,
};

// Message kinds, the first argument of Message, Ask and AskOnError.
enum : u8 {
  mkReadError = 0,
  mkReadReport = 1,  // read problem without retry, or which copy of a structure to use
  mkConfigWarning = 2,
  mkUnreadable = 3,
  mkUnwritable = 4,
  mkImageNotice = 5,
  mkRecoveryNotice = 6,
  mkChoiceTaken = 7,
  mkNotAvailable = 8,
};

// Operation kinds passed to Events::OperationStarted.
enum : u8 {
  opImageCreate = 2,
  opImageCheck = 3,
  opDeviceScan = 8,
  opDriveScan = 9,
  opFormat = 13,
  opRaidSearch = 14,
};
