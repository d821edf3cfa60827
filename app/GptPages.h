// The property pages of GUID disks and their partitions: the table's header fields and
// the state of both copies for a disk, the entry's GUIDs, name and attributes for a
// partition.
#pragma once
#include "app/Seams.h"
#include "kernel/core/GptState.h"

class Device;
class Part;

// Adds the "GPT" page when the disk has a GUID partition table that reads.
void AddGptDiskPage(Device &device, sPropertyPage &page);
// Adds the "GPT Entry" page when the partition is an entry of a GUID partition table.
void AddGptEntryPage(Part &part, sPropertyPage &page);

// How one copy of the header stands: "Sound", or what is wrong with it or its array.
Text GptCopyStateText(const sGptHeaderState &copy);
