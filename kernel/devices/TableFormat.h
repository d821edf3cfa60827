// A partition-table format on the reading side: it says how strongly it claims a disk
// from the disk's first sector, and reads its table into the partition list that the
// device refresh turns into records. The refresh asks the formats in the order of their
// claims (a protective master boot record makes the GUID table claim above the MBR), and
// the first one that reads the disk wins; the others never see it.
#pragma once
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/devices/PartitionEntries.h"

class CKDevice;

enum class eTableRead : u8 {
  kNotRead,      // not this format's table after all (or unreadable): the next one tries
  kEntries,      // partitions only; the refresh adds the unallocated gaps
  kWithGaps,     // partitions and gaps, complete
};

struct sTableRead {
  eTableRead kind = eTableRead::kNotRead;
  // Where a dynamic disk's private header lies, when the format made the disk dynamic.
  u64 dynamicHeaderSector = 6;
};

class CKTableFormat {
public:
  virtual ~CKTableFormat() = default;
  virtual const char *Name() const = 0;
  // 0: not this format's disk; a higher claim is asked first. sector0 carries the 0xAA55
  // mark (the refresh checks it before any format is asked).
  virtual int Claim(const CKDevice &device, ByteView sector0) const = 0;
  virtual sTableRead Read(CKDevice &device, ByteView sector0, tPartInfoList &entries) const = 0;
};

// Every format the kernel reads, in no particular order.
const std::vector<const CKTableFormat *> &TableFormats();
