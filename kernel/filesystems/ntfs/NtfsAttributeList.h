// Entries of an $ATTRIBUTE_LIST value: which record holds which attribute piece.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

struct sAttrListEntry {
  u32 type = 0;
  u64 startVcn = 0;
  u32 recordNumber = 0;  // low 32 bits of the reference
  u16 id = 0;
  std::u16string name;
};

// Parses the whole list. False on the first bad entry (entries before it are kept).
// recordCount bounds the record numbers the entries may name.
bool ParseAttributeList(ByteView list, u64 recordCount, std::vector<sAttrListEntry> &out);
