// The GUID partition table behind a protective master boot record: the records are its
// entries in ascending order of start with the unallocated gaps between them inside the
// usable area. A disk holding only the reserved and the two LDM partitions is dynamic.
#pragma once
#include <vector>

#include "kernel/devices/TableFormat.h"
#include "kernel/devices/gpt/GptLayout.h"

class CKGptTableFormat : public CKTableFormat {
public:
  const char *Name() const override { return "gpt"; }
  // Above the MBR when entry 0 is protective (type 0xEE) and names a header sector.
  int Claim(const CKDevice &device, ByteView sector0) const override;
  sTableRead Read(CKDevice &device, ByteView sector0, tPartInfoList &entries) const override;
};

// Entries in ascending order of start, empty ones behind all others; stable.
void SortGptEntries(std::vector<sGptEntry> &entries);

// Where an entry stands against the usable area and the entries before it.
enum class eGptEntryCheck : u8 { kSound, kInvalid, kOverlaps };

struct sGptLayoutItem {
  sGptEntry entry;
  u32 index = 0;  // in the stored array
  eGptEntryCheck check = eGptEntryCheck::kSound;
};

// The non-empty entries in ascending order, each judged: invalid when its end lies before
// its start or outside the usable area, overlapping when it begins inside an earlier one.
std::vector<sGptLayoutItem> JudgeGptEntries(const std::vector<sGptEntry> &stored, u64 firstUsable, u64 lastUsable);
