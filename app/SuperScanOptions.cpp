/*
 * Builds the list of ranges a scan can cover and carries the user's choice into the process-wide
 * choices. Open walks the devices, adds an entry for each whole disk and for its primary and
 * logical records, then picks the entry that fits the context. Select copies the chosen entry's
 * range into the edits, and PressStart reads the edits back. Entries hold a device index and
 * sector numbers rather than kernel objects, so the devices can be released while the list is in
 * use.
 */
#include "app/SuperScanOptions.h"

#include <memory>

#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

constexpr const char16_t *kArrow = u"  ->  ";

Text Out(Device &device, void (Device::*get)(CKString &)) {
  CKString s;
  (device.*get)(s);
  return FromK(s);
}

Text BaseText(Device &device) {
  switch (device.GetType()) {
    case dtHardDisk:
    case dtDynamic:
    case dtHardRaid:
      return Format(u"%s (%s)", {Out(device, &Device::GetModel), Out(device, &Device::GetName)});
    case dtRemovableDisk: return Out(device, &Device::GetModel);
    default: return Out(device, &Device::GetDisplayName);
  }
}

// "  ->  " and what the record holds: its drive's display name, "Extended", or
// "Unallocated" for a record without a file system.
Text RecordText(Part &part) {
  // A drive that cannot be fetched is no error: the text falls through to the file-system checks
  // and in the end to the record's own description.
  if (part.HasDrive()) {
    std::unique_ptr<Drive> drive(part.GetDrive());
    if (drive) return kArrow + FromK(drive->GetDisplayName());
  }
  if (part.GetFileSystem() == fsExtended) return Text(kArrow) + u"Extended";
  if (part.GetFileSystem() == fsUnallocated) return Text(kArrow) + u"Unallocated";
  CKString description;
  part.GetDescription(description);
  return kArrow + FromK(description);
}

sScanRangeEntry EntryFor(Part &part, const Text &base, const Text &deviceName, u32 device, u8 level) {
  sScanRangeEntry e;
  e.text = base + RecordText(part);
  e.device = device;
  e.start = part.GetStartSector();
  e.count = part.GetSectorCount();
  e.level = level;
  e.deviceName = deviceName;
  e.relativeStart = part.GetRelativeStart();
  e.tableSector = part.GetTableSector();
  return e;
}

// A context of kind none matches nothing, which leaves the choice to the fallback in Open.
bool Matches(const sScanRangeEntry &e, const sScanContext &c) {
  if (c.kind == sScanContext::eKind::none || e.deviceName != c.deviceName) return false;
  if (c.kind == sScanContext::eKind::device) return e.level == 0;
  if (c.primary) return e.level == 1 && e.relativeStart == c.relativeStart;
  return e.level == 2 && e.tableSector == c.tableSector;
}

// "%I64d": leading blanks and a sign, then digits; false when there are none.
bool ReadNumber(const Text &text, u64 &out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
  u64 value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const u64 digit = u64(text[i] - u'0');
    // The test comes before the multiplication so that the u64 cannot wrap: a number past kNotSet
    // becomes kNotSet and stays there for each further digit. Normally "42" goes 0, 4, 42.
    value = value > (kNotSet - digit) / 10 ? kNotSet : value * 10 + digit;
  }
  // A minus sign wraps modulo 2^64, so "-1" gives 18446744073709551615.
  out = negative ? u64(0) - value : value;
  return true;
}

}  // namespace

sSuperScanChoices &SuperScanChoices() {
  // Created on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static sSuperScanChoices choices;
  return choices;
}

u8 SuperScanMask(bool ntfs, bool fat32, bool fat16, bool fat12) {
  return u8((ntfs ? fsNTFS : 0) | (fat32 ? fsFAT32 : 0) | (fat16 ? fsFAT16 : 0) | (fat12 ? fsFAT12 : 0));
}

void CSuperScanOptionsDialog::Open(Devices &devices, const sScanContext &context) {
  entries.clear();
  selection = -1;
  u32 floppies = 0;
  const u32 count = devices.GetCount();
  for (u32 index = 0; index < count; ++index) {
    std::unique_ptr<Device> device(devices.GetDevice(index));
    // Skipped devices still use up an index, so the stored device number is the position in
    // Devices, not in this list.
    if (!device || device->GetType() == dtCDRom || !device->HasMedia()) continue;
    if (device->GetType() == dtFloppyDisk) ++floppies;
    const Text base = BaseText(*device);
    const Text name = Out(*device, &Device::GetDisplayName);
    sScanRangeEntry whole;
    whole.text = base + kArrow + u"[Whole Disk's Surface]";
    whole.device = index;
    whole.count = device->GetTotalSectors();
    whole.deviceName = name;
    entries.push_back(whole);
    const u32 records = device->GetPartitionCount(pfAll);
    for (u32 r = 0; r < records; ++r) {
      std::unique_ptr<Part> part(device->GetPartition(r, pfAll));
      // Records that are not primary are passed over; logical ones come in below through their
      // extended record, right behind it.
      if (!part || !part->IsPrimary()) continue;
      entries.push_back(EntryFor(*part, base, name, index, 1));
      if (part->GetFileSystem() != fsExtended) continue;
      const u32 logicals = part->GetLogicalCount();
      for (u32 l = 0; l < logicals; ++l) {
        std::unique_ptr<Part> logical(part->GetLogical(l));
        if (logical) entries.push_back(EntryFor(*logical, base, name, index, 2));
      }
    }
  }
  for (size_t i = 0; i < entries.size(); ++i)
    if (Matches(entries[i], context)) selection = int(i);
  // Without a match the number of floppies serves as the index: two floppies listed first with one
  // entry each give 2, the first entry behind them.
  if (selection < 0 && floppies < entries.size()) selection = int(floppies);
  const sSuperScanChoices &c = SuperScanChoices();
  ntfs = c.ntfs;
  fat32 = c.fat32;
  fat16 = c.fat16;
  fat12 = c.fat12;
  startText.clear();
  countText.clear();
  // If nothing could be preselected, selection is still -1 and Select returns at once, leaving the
  // cleared edits blank.
  Select(selection);
}

void CSuperScanOptionsDialog::Select(int index) {
  if (index < 0 || size_t(index) >= entries.size()) return;
  selection = index;
  startText = DecU(entries[size_t(index)].start);
  countText = DecU(entries[size_t(index)].count);
}

void CSuperScanOptionsDialog::PressStart() {
  sSuperScanChoices &c = SuperScanChoices();
  c.ntfs = ntfs;
  c.fat32 = fat32;
  c.fat16 = fat16;
  c.fat12 = fat12;
  c.fileSystems = SuperScanMask(ntfs, fat32, fat16, fat12);
  ReadNumber(startText, c.start);
  ReadNumber(countText, c.count);
  c.device = selection >= 0 && size_t(selection) < entries.size() ? int(entries[size_t(selection)].device) : -1;
}
