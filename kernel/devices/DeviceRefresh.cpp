// Rebuilding a device's partition records: whole-medium cases, the table format that
// claims the disk (TableFormat.h), gaps, and the merge that keeps unchanged records (and
// their drives) across a refresh.
#include <algorithm>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/DeviceHooks.h"
#include "kernel/devices/PartitionEntries.h"
#include "kernel/devices/TableFormat.h"
#include "kernel/devices/TableSector.h"

class CKDeviceRefresh {
public:
  static void Run(CKDevice &d, bool hint, u8 hintType);

private:
  enum class eWalk { Entries, Complete };
  static eWalk Walk(CKDevice &d, tPartInfoList &entries, sTableRead &read);
  static void Label(CKDevice &d, const std::vector<sPlacedLabel> &labels);
  static void Merge(CKDevice &d, const tPartInfoList &entries);
};

namespace {

_part_info WholeMedium(u8 fs, u64 size, u8 typeByte = 0) {
  _part_info e;
  e.active = 1;
  e.fileSystem = fs;
  e.size = size;
  e.typeByte = typeByte;
  return e;
}

}  // namespace

void CKDevice::Refresh(bool hint, u8 hintType) { CKDeviceRefresh::Run(*this, hint, hintType); }

void CKDeviceRefresh::Run(CKDevice &d, bool hint, u8 hintType) {
  d.gptHeaderSector_ = kNotSet;
  d.dynamic_ = false;
  tPartInfoList entries;
  sTableRead read;
  bool gapsAdded = false;
  u8 hintCode = hint ? FileSystemFromType(hintType) : u8(fsUnallocated);
  if (d.totalSectors_ == 0) {
    // A drive of unknown size (a floppy or CD drive without a readable medium) gets its
    // one record; a hard disk of no sectors (an empty image file) has nothing to show.
    if (d.type_ != dtHardDisk && d.type_ != dtRemovableDisk)
      entries.push_back(WholeMedium(d.type_ == dtCDRom ? u8(fsCDFS) : u8(fsFAT12), 0));
    gapsAdded = true;
  } else if (d.type_ == dtFloppyDisk) {
    entries.push_back(WholeMedium(fsFAT12, d.totalSectors_));
  } else if (d.bytesPerSector_ == 2048) {
    // Optical media: a UDF volume (alone or on a bridge disc) is read by the kernel;
    // anything else stays a CD file system that only the system reads.
    auto isUdf = CKDeviceHooks::Get().isUdfVolume;
    entries.push_back(WholeMedium(isUdf && isUdf(d, 0) ? u8(fsUDF) : u8(fsCDFS), d.totalSectors_));
  } else if (hint && hintCode != fsUnallocated) {
    entries.push_back(WholeMedium(hintCode, d.totalSectors_, hintCode > fsExtended ? hintType : u8(0)));
  } else if (Walk(d, entries, read) == eWalk::Complete) {
    gapsAdded = true;
  }
  if (!gapsAdded) AddUnallocatedGaps(entries, d.totalSectors_, d.sectorsPerTrack_);
  if (d.dynamic_) entries.clear();
  Merge(d, entries);
  Label(d, read.labels);
  if (d.dynamic_) {
    auto add = CKDeviceHooks::Get().addDynamicDisk;
    if (add) add(d, read.dynamicHeaderSector);
  }
  if (d.totalSectors_ != 0 && (d.type_ == dtHardDisk || d.type_ == dtRemovableDisk)) d.tableStamp_ = d.TableStamp();
}

CKDeviceRefresh::eWalk CKDeviceRefresh::Walk(CKDevice &d, tPartInfoList &entries, sTableRead &read) {
  const u32 bps = d.bytesPerSector_;
  std::vector<u8> sector(bps < 512 ? 512 : bps, 0);
  u16 error = bps < 512 ? u16(kErrInvalidData) : d.ReadSectors(0, 1, sector.data());
  if (error) {
    CKString text = KernelMessage(kMsgErrorReadingSector);
    text.FillS(ErrorText(error));
    text.FillD(0);
    text.FillS(d.name_);
    CKNotifier::Get().Message(mkReadReport, text);
    return eWalk::Entries;
  }
  ByteView s(sector.data(), sector.size());
  if (!HasBootSignature(s)) {
    auto isUdf = CKDeviceHooks::Get().isUdfVolume;
    if (isUdf && isUdf(d, 0)) {
      entries.push_back(WholeMedium(fsUDF, d.totalSectors_));
      return eWalk::Entries;
    }
    CKString text = KernelMessage(kMsgBadTableSignature);
    text.FillD(0);
    text.FillS(d.name_);
    CKNotifier::Get().Message(mkReadError, text);
    return eWalk::Entries;
  }
  d.diskSignature_ = DiskSignature(s);
  d.mbrRead_ = true;

  // The formats in the order of their claims; the first that reads the disk wins.
  std::vector<std::pair<int, const CKTableFormat *>> claims;
  for (const CKTableFormat *format : TableFormats()) {
    const int claim = format->Claim(d, s);
    if (claim > 0) claims.push_back({claim, format});
  }
  std::stable_sort(claims.begin(), claims.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (const auto &claim : claims) {
    tPartInfoList found;
    sTableRead result = claim.second->Read(d, s, found);
    if (result.kind == eTableRead::kNotRead) continue;
    entries = std::move(found);
    read = std::move(result);
    return read.kind == eTableRead::kWithGaps ? eWalk::Complete : eWalk::Entries;
  }
  return eWalk::Entries;
}

void CKDeviceRefresh::Merge(CKDevice &d, const tPartInfoList &entries) {
  tVECTOR<CKPartition *> old;
  while (d.records_.Count()) old.PushBack(d.records_.RemoveAt(0));
  u32 j = 0;
  size_t i = 0;
  tVECTOR<CKPartition *> result;
  auto create = [&](const _part_info &e) {
    result.PushBack(new CKPartition(d, e.active != 0, e.tableSector, e.relativeStart, e.size, e.fileSystem,
                                    e.typeByte, nullptr));
  };
  while (i < entries.size() && j < old.Count()) {
    const _part_info &e = entries[i];
    CKPartition *r = old.Get(j);
    if (r->SameEntry(e.active != 0, e.tableSector, e.relativeStart, e.size, e.fileSystem)) {
      // The table is the truth for the type byte: a type change must survive refreshes.
      r->SetTypeByte(e.typeByte);
      result.PushBack(r);
      old.Set(j, nullptr);
      ++i;
      ++j;
    } else if (r->StartSector() < e.Start()) {
      delete r;
      old.Set(j, nullptr);
      ++j;
    } else {
      create(e);
      ++i;
    }
  }
  for (; j < old.Count(); ++j) delete old.Get(j);
  for (; i < entries.size(); ++i) create(entries[i]);
  for (u32 k = 0; k < result.Count(); ++k) d.records_.PushBack(result.Get(k));
}

void CKDeviceRefresh::Label(CKDevice &d, const std::vector<sPlacedLabel> &labels) {
  for (u32 i = 0; i < d.records_.Count(); ++i) {
    CKPartition *r = d.records_.Get(i);
    if (r->IsFound()) continue;
    sTableLabel label;
    for (const sPlacedLabel &l : labels)
      if (l.start == r->StartSector() && l.size == r->SectorCount() && r->FileSystem() != fsUnallocated) label = l.label;
    r->SetTableLabel(label);
  }
}
