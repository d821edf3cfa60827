// A file's attributes gathered whole from its base record and the extension records its
// $ATTRIBUTE_LIST names, and laid out again over them: everything in the base record
// when it fits there, else the base record keeps what it must (and what fits) beside a
// resident attribute list, and the rest goes to extension records, run lists cut into
// pieces by VCN. Extension records are reused, taken or given back as needed; all
// changes stay in the write transaction until its commit.
#pragma once
#include <string>
#include <vector>

#include "kernel/filesystems/ntfs/NtfsWriteTransaction.h"

struct sWholeAttribute {
  u32 type = 0;
  std::u16string name;
  // A resident attribute, or a non-resident one in one piece that is kept as it stands
  // (compressed, sparse or encrypted streams): its bytes.
  std::vector<u8> bytes;
  // A plain non-resident attribute, written from these fields in as many pieces as needed.
  bool rebuilt = false;
  u16 flags = 0;
  std::vector<sNtfsRun> runs;
  u64 dataSize = 0, initializedSize = 0;
  // Stays in the base record ($STANDARD_INFORMATION; a folder's index).
  bool pinned = false;
  // The identifier it had (its first piece's), kept where its record has it free, so
  // that what names an attribute by its identifier still finds it; -1 for none.
  int id = -1;
};

struct sFileAttributes {
  std::vector<sWholeAttribute> attributes;  // in list order
  std::vector<u32> extensions;              // extension records holding pieces now
  std::vector<sNtfsRun> listRuns;           // clusters of a non-resident attribute list
  int listId = -1;                          // the list's identifier, when there is one
  bool directory = false;

  sWholeAttribute *Find(u32 type, std::u16string_view name);
};

// Reads record `base` and every piece its list names, each checked: the extension record
// must name the base record and hold exactly the pieces listed for it, pieces of one
// attribute must follow each other without gap. 13 for anything inconsistent, 5 for an
// attribute in several pieces that cannot be rewritten (compressed, sparse, encrypted).
[[nodiscard]] u16 GatherAttributes(NtfsWriteTransaction &t, u32 base, sFileAttributes &file);

// Writes the attributes back over the base record and extension records (taken, reused
// or freed). 5 when they cannot be placed (a list too big to stay resident, a pinned
// part or one whole attribute too big for a record). `evict`: every attribute that is not
// pinned leaves the base record, so that the pinned ones have the most room to grow.
[[nodiscard]] u16 LayOutAttributes(NtfsWriteTransaction &t, u32 base, sFileAttributes &file, bool evict = false);

// Makes the most room in a base record: every attribute that need not stay there moves
// to extension records. 5 when none can.
[[nodiscard]] u16 EvictFromBaseRecord(NtfsWriteTransaction &t, u32 base);

// Whether a parsed folder's index ($INDEX_ROOT, $INDEX_ALLOCATION, $BITMAP) lies whole in
// its base record, where the index is edited, whatever else its extension records hold.
bool IndexWithinBaseRecord(const sNtfsRecord &folder);

// Brings a base record's resident attribute list in line with the attributes the base
// record holds after they were added or removed in place (a folder's index taking
// blocks): entries for new ones join, entries for gone ones leave. 0 without a list; 5
// when the list cannot grow in its record or is not resident.
[[nodiscard]] u16 RelistBaseRecord(NtfsWriteTransaction &t, u32 base);

// Record n is no longer in use: its flag and its bit in the MFT bitmap cleared, its
// sequence number moved on so that old references to it no longer match.
[[nodiscard]] u16 ReleaseRecord(NtfsWriteTransaction &t, u32 n);

// Frees the extension records and a non-resident list's clusters of a file being deleted
// (the base record and the attributes' own clusters are the caller's).
[[nodiscard]] u16 FreeExtensionRecords(NtfsWriteTransaction &t, const sFileAttributes &file);

// The span of the piece of that attribute that starts at VCN 0 (or the resident one).
bool FindFirstPiece(ByteView record, u32 type, std::u16string_view name, sAttrSpan &span);
