// Rebuilding a device's partition records: whole-medium cases, the master boot record
// and its chain of extended boot records, gaps, and the merge that keeps unchanged
// records (and their drives) across a refresh.
#include <algorithm>
#include <set>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/BootSector.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/DeviceHooks.h"
#include "kernel/devices/PartitionEntries.h"

class CKDeviceRefresh {
public:
  static void Run(CKDevice &d, bool hint, u8 hintType);

private:
  enum class eWalk { Entries, RecordsBuilt };
  static eWalk Walk(CKDevice &d, tPartInfoList &entries);
  static void Merge(CKDevice &d, const tPartInfoList &entries);
};

namespace {

constexpr u8 kDynamicType = 0x42;
constexpr u8 kGptProtectiveType = 0xEE;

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
  u8 hintCode = hint ? FileSystemFromType(hintType) : u8(fsUnallocated);
  if (d.totalSectors_ == 0) {
    entries.push_back(WholeMedium(d.type_ == dtCDRom ? u8(fsCDFS) : u8(fsFAT12), 0));
  } else if (d.type_ == dtFloppyDisk) {
    entries.push_back(WholeMedium(fsFAT12, d.totalSectors_));
  } else if (d.bytesPerSector_ == 2048) {
    // Optical media: a UDF volume (alone or on a bridge disc) is read by the kernel;
    // anything else stays a CD file system that only the system reads.
    auto isUdf = CKDeviceHooks::Get().isUdfVolume;
    entries.push_back(WholeMedium(isUdf && isUdf(d, 0) ? u8(fsUDF) : u8(fsCDFS), d.totalSectors_));
  } else if (hint && hintCode != fsUnallocated) {
    entries.push_back(WholeMedium(hintCode, d.totalSectors_, hintCode > fsExtended ? hintType : u8(0)));
  } else if (Walk(d, entries) == eWalk::RecordsBuilt) {
    return;
  }
  AddUnallocatedGaps(entries, d.totalSectors_, d.sectorsPerTrack_);
  if (d.dynamic_) entries.clear();
  Merge(d, entries);
  if (d.dynamic_) {
    auto add = CKDeviceHooks::Get().addDynamicDisk;
    if (add) add(d, 6);
  }
}

CKDeviceRefresh::eWalk CKDeviceRefresh::Walk(CKDevice &d, tPartInfoList &entries) {
  const u32 bps = d.bytesPerSector_;
  std::vector<u8> sector(bps < 512 ? 512 : bps, 0);
  std::set<u64> visited;
  u64 table = 0;
  u64 extendedStart = 0;
  while (visited.size() < kMaxExtendedTables + 1) {
    visited.insert(table);
    u16 error = bps < 512 ? u16(kErrInvalidData) : d.ReadSectors(table, 1, sector.data());
    if (error) {
      CKString text = KernelMessage(0);
      text.FillS(ErrorText(error));
      text.FillD(table);
      text.FillS(d.name_);
      CKNotifier::Get().Message(mkReadReport, text);
      break;
    }
    ByteView s(sector.data(), sector.size());
    if (s.U16Or(510) != 0xAA55) {
      auto isUdf = CKDeviceHooks::Get().isUdfVolume;
      if (table == 0 && isUdf && isUdf(d, 0)) {
        entries.push_back(WholeMedium(fsUDF, d.totalSectors_));
        break;
      }
      CKString text = KernelMessage(21);
      text.FillD(table);
      text.FillS(d.name_);
      CKNotifier::Get().Message(mkReadError, text);
      break;
    }
    if (table == 0) {
      d.diskSignature_ = s.U32Or(440);
      d.mbrRead_ = true;
      u64 gptHeader = s.U32Or(446 + 8);
      auto gpt = CKDeviceHooks::Get().refreshGpt;
      if (s.U8Or(446 + 4) == kGptProtectiveType && gptHeader != 0 && gpt && gpt(d, gptHeader)) return eWalk::RecordsBuilt;
      u8 kind = ClassifyBootSector(s, bkAllButCdfs);
      if (kind != 0 && kind != bkPartitionTable) {
        entries.push_back(WholeMedium(kind, d.totalSectors_));
        break;
      }
      for (int i = 0; i < 4; ++i) d.dynamic_ = d.dynamic_ || s.U8Or(446 + 16 * i + 4) == kDynamicType;
    }
    if (d.dynamic_) break;

    bool haveLink = false;
    u64 link = 0;
    bool badRecord = false;
    tPartInfoList found;
    for (int i = 0; i < 4; ++i) {
      ByteView e = s.Sub(446 + 16 * i, 16);
      u8 type = e.U8Or(4);
      if (type == 0) continue;
      u8 code = FileSystemFromType(type);
      u64 start = e.U32Or(8);
      if (code == fsExtended) {
        haveLink = true;
        link = start;
      }
      if (table != 0 && code != fsExtended && table + start >= d.totalSectors_) {
        badRecord = true;  // an extended boot record pointing off the disk is garbage
        continue;
      }
      if (table == 0 || code != fsExtended) {
        _part_info p;
        p.active = e.U8Or(0) == 0x80;
        p.tableSector = table;
        p.relativeStart = start;
        p.size = e.U32Or(12);
        p.fileSystem = code;
        p.typeByte = type;
        found.push_back(p);
      }
    }
    entries.insert(entries.end(), found.begin(), found.end());
    if (badRecord || !haveLink || link == 0) break;
    u64 next = link + extendedStart;
    if (extendedStart == 0) extendedStart = link;
    // Every link must lead to a sector of the disk not read before.
    if (next >= d.totalSectors_ || visited.count(next)) break;
    table = next;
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
