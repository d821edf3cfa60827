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
inline constexpr u16 kErrSuccess = 0;
inline constexpr u16 kErrInvalidFunction = 1;
inline constexpr u16 kErrFileNotFound = 2;
inline constexpr u16 kErrPathNotFound = 3;
inline constexpr u16 kErrAccessDenied = 5;
inline constexpr u16 kErrInvalidHandle = 6;
inline constexpr u16 kErrInvalidData = 13;
inline constexpr u16 kErrInvalidDrive = 15;
inline constexpr u16 kErrWriteProtect = 19;
inline constexpr u16 kErrNotReady = 21;
inline constexpr u16 kErrCrc = 23;
inline constexpr u16 kErrSectorNotFound = 27;
inline constexpr u16 kErrHandleEof = 38;
inline constexpr u16 kErrFileExists = 80;
inline constexpr u16 kErrInvalidParameter = 87;
inline constexpr u16 kErrDiskFull = 112;
inline constexpr u16 kErrInsufficientBuffer = 122;
inline constexpr u16 kErrDirNotEmpty = 145;
inline constexpr u16 kErrBusy = 170;
inline constexpr u16 kErrInvalidName = 123;
inline constexpr u16 kErrFilenameTooLong = 206;
inline constexpr u16 kErrUnknown = 0xFFFF;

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
inline constexpr u32 kAnswerOk = 0;
inline constexpr u32 kAnswerAbort = 1;   // also Yes, or the first choice
inline constexpr u32 kAnswerYes = 1;
inline constexpr u32 kAnswerRetry = 2;   // also the second choice
inline constexpr u32 kAnswerIgnore = 4;  // also No
inline constexpr u32 kAnswerNo = 4;
inline constexpr u32 kAnswerIgnoreAll = 8;
inline constexpr u32 kAnswerChoice5 = 16;
inline constexpr u32 kAnswerChoice6 = 32;

// Message kinds, the first argument of Message, Ask and AskOnError.
inline constexpr u8 mkReadError = 0;
inline constexpr u8 mkReadReport = 1;  // read problem without retry, or which copy of a structure to use
inline constexpr u8 mkConfigWarning = 2;
inline constexpr u8 mkUnreadable = 3;
inline constexpr u8 mkUnwritable = 4;
inline constexpr u8 mkImageNotice = 5;
inline constexpr u8 mkRecoveryNotice = 6;
inline constexpr u8 mkChoiceTaken = 7;
inline constexpr u8 mkNotAvailable = 8;

// Operation kinds passed to Events::OperationStarted.
inline constexpr u8 opImageCreate = 2;
inline constexpr u8 opImageCheck = 3;
inline constexpr u8 opDeviceScan = 8;
inline constexpr u8 opDriveScan = 9;
inline constexpr u8 opFormat = 13;
inline constexpr u8 opRaidSearch = 14;
