#include "kernel/devices/gpt/GptTableFormat.h"

#include <algorithm>

#include "kernel/core/CKNotifier.h"
#include "kernel/devices/BootSector.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/gpt/GptRead.h"

namespace {

constexpr u8 kProtectiveType = 0xEE;

_part_info Entry(u64 start, u64 size, u8 fs, bool active = false) {
  _part_info e;
  e.active = active ? 1 : 0;
  e.relativeStart = start;
  e.size = size;
  e.fileSystem = fs;
  return e;
}

// A data partition's file system as its boot sector names it, NTFS when it names none:
// the record then checks the right copy (FAT keeps none at the end of the partition).
u8 DataFileSystem(CKDevice &d, u64 start) {
  std::vector<u8> sector(d.BytesPerSector() < 512 ? 512 : d.BytesPerSector(), 0);
  if (d.ReadSectors(start, 1, sector.data()) != 0) return fsNTFS;
  const u8 kind = ClassifyBootSector(ByteView(sector.data(), sector.size()), bkFatKinds | bkNTFS);
  return kind ? kind : u8(fsNTFS);
}

void Report(const CKDevice &d, const char *what, const sGptLayoutItem &item) {
  CKString text = CKString::FromAscii("Device %s: GPT entry %d (sectors %d to %d) ");
  text.FillS(d.Name());
  text.FillD(item.index + 1);
  text.FillD(item.entry.firstLba);
  text.FillD(item.entry.lastLba);
  text.AppendAnsi(what);
  CKNotifier::Get().Message(mkReadReport, text);
}

}  // namespace

void SortGptEntries(std::vector<sGptEntry> &entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const sGptEntry &a, const sGptEntry &b) {
    if (a.IsEmpty() != b.IsEmpty()) return b.IsEmpty();
    return !a.IsEmpty() && a.firstLba < b.firstLba;
  });
}

std::vector<sGptLayoutItem> JudgeGptEntries(const std::vector<sGptEntry> &stored, u64 firstUsable, u64 lastUsable) {
  std::vector<sGptLayoutItem> items;
  for (u32 i = 0; i < stored.size(); ++i)
    if (!stored[i].IsEmpty()) items.push_back({stored[i], i, eGptEntryCheck::kSound});
  std::stable_sort(items.begin(), items.end(),
                   [](const sGptLayoutItem &a, const sGptLayoutItem &b) { return a.entry.firstLba < b.entry.firstLba; });
  u64 end = 0;  // one past the furthest sound entry so far
  for (sGptLayoutItem &item : items) {
    const sGptEntry &e = item.entry;
    if (e.lastLba < e.firstLba || e.firstLba < firstUsable || e.lastLba > lastUsable) {
      item.check = eGptEntryCheck::kInvalid;
      continue;
    }
    if (e.firstLba < end) item.check = eGptEntryCheck::kOverlaps;
    end = std::max(end, e.lastLba + 1);
  }
  return items;
}

int CKGptTableFormat::Claim(const CKDevice &, ByteView sector0) const {
  return sector0.U8Or(446 + 4) == kProtectiveType && sector0.U32Or(446 + 8) != 0 ? 2 : 0;
}

sTableRead CKGptTableFormat::Read(CKDevice &d, ByteView sector0, tPartInfoList &entries) const {
  sTableRead result;
  sGptRead gpt;
  const u64 headerSector = sector0.U32Or(446 + 8);
  if (!ReadGpt(d, headerSector, gpt)) return result;
  const sGptHeader &h = gpt.Header();
  result.kind = eTableRead::kWithGaps;

  // A header may claim more than the disk holds (an image cut short): nothing beyond the
  // last sector becomes a record or a gap.
  const u64 lastUsable = std::min(h.lastUsable, d.TotalSectors() - 1);
  u64 cursor = h.firstUsable;
  bool sawMetadata = false, sawData = false;
  u64 metadataLast = 0;
  for (const sGptLayoutItem &item : JudgeGptEntries(gpt.Entries(), h.firstUsable, lastUsable)) {
    const sGptEntry &e = item.entry;
    // An invalid entry is never sized (its end may lie before its start): it is told,
    // and its sectors stay where the gaps put them.
    if (item.check == eGptEntryCheck::kInvalid) {
      Report(d, "is invalid: its end lies before its start or outside the usable area.", item);
      continue;
    }
    if (item.check == eGptEntryCheck::kOverlaps) Report(d, "overlaps an earlier entry.", item);
    if (cursor < e.firstLba) entries.push_back(Entry(cursor, e.firstLba - cursor, fsUnallocated));
    const u64 size = e.lastLba - e.firstLba + 1;
    const u8 type = GptTypeIndex(e);
    switch (type) {
      case kGptReserved:
        break;
      case kGptBasicData:
        entries.push_back(Entry(e.firstLba, size, DataFileSystem(d, e.firstLba)));
        break;
      case kGptEfiSystem:
        entries.push_back(Entry(e.firstLba, size, DataFileSystem(d, e.firstLba), true));
        break;
      case kGptLdmMetadata:
        sawMetadata = size != 0 && e.firstLba != 0;
        metadataLast = e.lastLba;
        break;
      case kGptLdmData:
        sawData = size != 0 && e.firstLba != 0;
        break;
      default:
        entries.push_back(Entry(e.firstLba, size, fsUnknown));
        break;
    }
    if (type != kGptLdmMetadata && type != kGptLdmData) {
      sPlacedLabel placed;
      placed.start = e.firstLba;
      placed.size = size;
      placed.label.typeGuid = GuidText(e.type);
      placed.label.uniqueGuid = GuidText(e.unique);
      placed.label.name = e.NameText();
      placed.label.attributes = e.attributes;
      placed.label.entryIndex = item.index;
      placed.label.typeIndex = type;
      result.labels.push_back(placed);
    }
    cursor = std::max(cursor, e.lastLba + 1);
  }
  if (cursor <= lastUsable) entries.push_back(Entry(cursor, lastUsable - cursor + 1, fsUnallocated));
  // The primary's place, also when its copy was used: every later read compares the two
  // again (a copy read as the primary would disagree with itself).
  d.SetGptHeaderSector(headerSector);
  if (entries.empty() && sawMetadata && sawData) {
    d.SetDynamic(true);
    result.dynamicHeaderSector = metadataLast;
  }
  return result;
}
