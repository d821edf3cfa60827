/*
 * Builds the property pages of a GUID partition table from what the kernel read of it. The disk
 * page takes the common values from the copy in use, then lists the state and own fields of both
 * copies, so a damaged one can be held against the other. The entry page does the same job for one
 * partition. Both functions return without touching the page when there is nothing to show, and
 * otherwise append one finished tab.
 */
#include "app/GptPages.h"

#include <cstdio>

#include "app/AppText.h"
#include "kernel/core/Interfaces.h"

namespace {

Text Hex32(u32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return T(text);
}

Text Hex64(u64 value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
  return T(text);
}

// The major number is the upper 16 bits, the minor the lower 16: 0x00010000 shows as 1.0.
Text Revision(u32 value) { return Format(u"%d.%d", {DecU(value >> 16), DecU(value & 0xFFFF)}); }

void AddCopy(const Text &name, const sGptHeaderState &c, std::vector<sPropertyField> &fields) {
  fields.push_back({name + u" Header Sector:", DecU(c.sector)});
  fields.push_back({name + u" State:", GptCopyStateText(c)});
  // Without a signature the sector holds no header, so its other values mean nothing and the copy
  // ends at its state.
  if (!c.signature) return;
  fields.push_back({name + u" My LBA:", DecU(c.myLba)});
  fields.push_back({name + u" Alternate LBA:", DecU(c.alternateLba)});
  fields.push_back({name + u" Entry Array LBA:", DecU(c.entryArrayLba)});
  fields.push_back({name + u" Header CRC-32:", Hex32(c.headerCrc)});
  fields.push_back({name + u" Entry Array CRC-32:", Hex32(c.entryArrayCrc)});
}

// The attribute bits the GPT standard names; the others are shown by number.
Text AttributeText(u64 bits) {
  if (bits == 0) return Hex64(0);
  Text out = Hex64(bits);
  Text names;
  // Appends a name when its bit is set, with a comma before all but the first: bits 0 and 63 give
  // "0x8000000000000001  (required by the platform, no drive letter)".
  auto name = [&](u64 bit, const char16_t *what) {
    if (!(bits & bit)) return;
    if (!names.empty()) names += u", ";
    names += what;
  };
  name(1ull << 0, u"required by the platform");
  name(1ull << 1, u"no block I/O protocol");
  name(1ull << 2, u"legacy BIOS bootable");
  name(1ull << 60, u"read-only");
  name(1ull << 62, u"hidden");
  name(1ull << 63, u"no drive letter");
  return names.empty() ? out : out + u"  (" + names + u")";
}

}  // namespace

Text GptCopyStateText(const sGptHeaderState &c) {
  if (c.error == 0) return u"Sound";
  const Text what = c.arrayError ? Text(u"entry array") : Text(u"header");
  switch (c.error) {
    case 13: return u"Damaged: the " + what + u" is invalid";
    case 23: return u"Damaged: the " + what + u" fails its CRC check";
    default: return Format(u"Unreadable: the %s could not be read (error %d)", {what, DecU(c.error)});
  }
}

void AddGptDiskPage(Device &device, sPropertyPage &page) {
  if (!device.IsGpt()) return;
  sGptState state;
  device.GetGptState(state);
  // The values both copies should share come from the one the table was read from.
  const sGptHeaderState &h = state.primaryInUse ? state.primary : state.copy;
  if (!h.signature) return;
  sPropertyTab tab;
  tab.title = u"GPT";
  std::vector<sPropertyField> &f = tab.fields;
  f.push_back({u"Disk GUID:", FromK(h.diskGuid)});
  f.push_back({u"Table Read From:", state.primaryInUse ? Text(u"Primary header") : Text(u"Copy header")});
  // The third value is true only when neither copy has an error, since a damaged copy makes the
  // comparison meaningless.
  f.push_back({u"Copies Agree:", state.disagree ? Text(u"No (the two copies describe different tables)") : Text(u"Yes"),
               state.primary.error == 0 && state.copy.error == 0});
  f.push_back({u"Revision:", Revision(h.revision)});
  f.push_back({u"Header Size:", Format(u"%d bytes", {DecU(h.headerSize)})});
  f.push_back({u"First Usable LBA:", DecU(h.firstUsable)});
  f.push_back({u"Last Usable LBA:", DecU(h.lastUsable)});
  f.push_back({u"Entries:", Format(u"%d of %d bytes", {DecU(h.entryCount), DecU(h.entrySize)})});
  AddCopy(u"Primary", state.primary, f);
  AddCopy(u"Copy", state.copy, f);
  page.tabs.push_back(std::move(tab));
}

void AddGptEntryPage(Part &part, sPropertyPage &page) {
  CKString type, unique, name;
  if (!part.GetGptEntry(type, unique, name)) return;
  u64 attributes = 0;
  u32 index = 0;
  // When the place is not known, attributes and index stay 0; placed goes with the two fields
  // built from them. The index counts from 0, so it is shown plus one, widened first so that the
  // largest u32 does not wrap to 0.
  const bool placed = part.GetGptEntryPlace(attributes, index) != 0;
  sPropertyTab tab;
  tab.title = u"GPT Entry";
  tab.fields.push_back({u"Entry Number:", DecU(u64(index) + 1), placed});
  tab.fields.push_back({u"Type GUID:", FromK(type)});
  tab.fields.push_back({u"Unique GUID:", FromK(unique)});
  tab.fields.push_back({u"Name:", FromK(name)});
  tab.fields.push_back({u"Attributes:", AttributeText(attributes), placed});
  page.tabs.push_back(std::move(tab));
}
