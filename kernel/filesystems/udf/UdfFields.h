// The small UDF field types: OSTA compressed Unicode names and dstrings, timestamps,
// and allocation descriptors with their extent type.
#pragma once
#include <string>

#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"

// An OSTA compressed Unicode text: the compression id (8 or 254: one byte per
// character; 16 or 255: two bytes, big-endian) followed by the characters. Any other
// id gives an empty text; an odd trailing byte of a two-byte text is dropped.
std::u16string UdfName(ByteView bytes);
// A dstring field (its last byte is the recorded length, compression id included),
// cut to at most maxChars characters.
std::u16string UdfDString(ByteView field, size_t maxChars);

// A timestamp as the time of day in UTC (a local time with a stated zone is moved by
// that zone); a year outside 1..9999 gives a cleared date.
sDateTime UdfTime(ByteView stamp);

// One allocation descriptor read from any of the three forms.
struct sUdfExtent {
  u32 length = 0;  // bytes, the type bits removed
  u32 block = 0;   // partition-relative
  u8 type = 0;     // udf::ad::kRecorded ... kNextDescriptors
  bool hasPartition = false;  // long and extended descriptors name their partition
  u16 partition = 0;          // the partition reference when they do
};
// The descriptor size of an allocation type (0 short, 1 long, 2 extended); 0 otherwise.
size_t UdfDescriptorSize(u8 allocationType);
bool ReadUdfExtent(ByteView descriptors, size_t offset, u8 allocationType, sUdfExtent &out);
