// The "SuperScan Options" dialog (dialog 319) without the window: the list of what can
// be scanned (each disk's whole surface, its primary records and the logical records of
// its extended partition), the preselection from the node the command started on, and
// the choices remembered for the rest of the process. The window layer binds its widgets
// to a CSuperScanOptionsDialog; tests drive one directly.
#pragma once
#include <vector>

#include "app/AppText.h"
#include "kernel/core/KTypes.h"

class Devices;

// What the user chose last; shown again the next time the dialog opens. The mask stays
// 0xFF (every file system) until the first Start.
struct sSuperScanChoices {
  int device = -1;  // index in the root's Devices
  u64 start = 0;
  u64 count = 100;
  bool ntfs = true, fat32 = true, fat16 = true, fat12 = false;
  u8 fileSystems = 0xFF;
};

// The process-wide choices (only the thread that holds the command lock touches them).
sSuperScanChoices &SuperScanChoices();

// The node the command starts from, as the preselection needs it: a device node (by its
// display name), a partition node on a device (a primary record by its relative start,
// a logical one by its table sector), or nothing.
struct sScanContext {
  enum class eKind : u8 { none, device, partition } kind = eKind::none;
  Text deviceName;  // the device's display name
  bool primary = true;
  u64 relativeStart = 0;
  u64 tableSector = 0;
};

struct sScanRangeEntry {
  Text text;
  u32 device = 0;
  u64 start = 0;
  u64 count = 0;
  // For the preselection: 0 the whole disk, 1 a primary record, 2 a logical record.
  u8 level = 0;
  Text deviceName;
  u64 relativeStart = 0;
  u64 tableSector = 0;
};

class CSuperScanOptionsDialog {
public:
  static constexpr const char16_t *kIntroduction =
      u"SuperScan is an advanced data recovery method.  However, due to the thorough analysis of each sector, it "
      u"is a relatively slow process.  We recommend that you narrow the scan range as much as you can.";

  // Fills the list from the devices and preselects an entry for the context.
  void Open(Devices &devices, const sScanContext &context);

  // The controls.
  std::vector<sScanRangeEntry> entries;  // 250
  int selection = -1;
  Text startText;                        // 276
  Text countText;                        // 277
  bool ntfs = true, fat32 = true, fat16 = true, fat12 = false;  // 279 .. 282

  // Choosing another entry writes its range into the two edits.
  void Select(int index);
  // "&Start": stores the boxes, the two numbers and the entry's device as the remembered
  // choices (an edit without digits keeps its remembered number). The range is cut to
  // the device by the scanner, not here.
  void PressStart();
};

// The file-system mask of the four flags: NTFS 16, FAT32 8, FAT16 4, FAT12 2.
u8 SuperScanMask(bool ntfs, bool fat32, bool fat16, bool fat12);
