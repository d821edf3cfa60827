// What one copy-out batch shares between its entries: the data written so far, what
// the user chose to ignore for the rest of the batch, and what went wrong.
#pragma once
#include "kernel/core/KTypes.h"

// Result bits.
inline constexpr u8 kRecoveryAborted = 1;
inline constexpr u8 kRecoveryTargetUnusable = 4;
inline constexpr u8 kRecoveryErrorIgnored = 8;
inline constexpr u8 kRecoveryWriteErrorIgnored = 16;

// How named data streams reach a target that keeps none of its own.
enum class eStreamTarget : u8 {
  SeparateFiles,  // "name!..!stream" beside the file
  ExtendedAttributes,  // "user.stream" attributes of the file where the target keeps them
};

struct sRecoveryState {
  u64 bytesDone = 0;
  u64 bytesTotal = 0;  // for progress; 0 when unknown
  bool ignoreReadErrors = false;
  bool ignoreCreateErrors = false;
  bool ignoreWriteErrors = false;
  u8 result = 0;

  // How the batch walks and writes.
  bool includeDeleted = false;
  // A folder walk copies only deleted files (folders are entered all the same): the
  // second pass over a volume whose deleted entries are listed apart from its live tree.
  bool onlyDeleted = false;
  eStreamTarget streams = eStreamTarget::SeparateFiles;

  // What the batch did, for its summary.
  u64 filesCopied = 0;
  u64 filesIncomplete = 0;  // copied, with parts that could not be read or were not held
  u64 filesFailed = 0;      // not copied at all
  u64 foldersCreated = 0;

  bool Aborted() const { return result & kRecoveryAborted; }
};

// The operation kind a copy-out batch reports when it starts.
inline constexpr u8 opFileRecovery = 6;
