/*
 * Chooses how many sectors a recovered volume's entry gets and puts the choice into words.
 * ChooseEntryLength fills the structure that DescribeEntryLength reads.
 */
#include "app/EntryLength.h"

#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"

sEntryLength ChooseEntryLength(Device &device, Drive &drive, bool keepVolumeSize) {
  sEntryLength out;
  out.volumeSectors = out.layoutSectors = drive.GetPartitionSectors();
  sFoundEntry entry;
  // An entry shorter than the volume would cut it off, so it is ignored; both lengths then stay
  // equal and the alignment stays none.
  if (device.GetFoundEntry(&drive, entry) && entry.entrySectors >= out.volumeSectors) {
    out.layoutSectors = entry.entrySectors;
    out.alignment = entry.alignment;
  }
  out.entrySectors = keepVolumeSize ? out.volumeSectors : out.layoutSectors;
  return out;
}

std::string DescribeEntryLength(const sEntryLength &l) {
  // Equal lengths leave nothing to choose, so the boundary wording below is reached only with a
  // layout longer than the volume.
  if (l.layoutSectors == l.volumeSectors) return "";
  const std::string boundary =
      l.alignment == eLayoutAlignment::mebibyte ? "1 MiB boundary" : "cylinder boundary";
  const std::string layout = std::to_string(l.layoutSectors), volume = std::to_string(l.volumeSectors);
  if (l.entrySectors == l.volumeSectors)
    return "  the entry keeps the volume's " + volume + " sectors (the disk's layout shows a partition of " +
           layout + " sectors, up to the next " + boundary + ")\n";
  return "  the entry gets " + layout + " sectors: the volume holds " + volume +
         " and the free space after it up to the next " + boundary +
         " was part of its partition, as the disk's layout shows (the volume's own length can be kept instead)\n";
}
