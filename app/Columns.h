// The column tables of the content list, one per kind of node whose contents are shown.
#pragma once
#include <span>

#include "app/AppText.h"

struct sColumn {
  bool rightAligned = false;
  int width = 0;
  const char16_t *caption = u"";
};

using ColumnTable = std::span<const sColumn>;

ColumnTable RootColumns();    // devices
ColumnTable DeviceColumns();  // partitions and drives of a device or partition
ColumnTable EntryColumns();   // folders and files of a drive or folder
ColumnTable NoColumns();      // no node

// Column indexes of the entry table.
enum : int { ecName, ecSize, ecCreated, ecModified, ecAccessed, ecAttributes, ecId, ecParentId };
// Column indexes of the device table (partitions and drives).
enum : int { pcDrive, pcType, pcFileSystem, pcTotalSize, pcUsedSpace, pcSerial, pcStartSector, pcSectors };
// Column indexes of the root table (devices).
enum : int { dcName, dcType, dcStatus, dcTotalSize, dcCylinders, dcHeads, dcSectorsPerTrack, dcBytesPerSector };
