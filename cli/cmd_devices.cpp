// tarnwell devices: every device with geometry, identity and its partition records.
#include <cstdio>
#include <iostream>

#include "app/SizeFormat.h"
#include "cli/KernelSession.h"
#include "kernel/core/KNames.h"

namespace {

// Lists the devices of a session with their partition records, as one JSON object or as a text
// table per device. RunDevices opens the session, which has to happen before devices() is used,
// and walks the devices by position. Each goes to DeviceJson or PrintTable, which walk the
// partition records the same way and share Kind and Label for the derived columns.
std::string Kind(Part &p) {
  u8 fs = p.GetFileSystem();
  // The order of the tests decides the word: a found partition is called found whatever its file
  // system, and an extended or dynamic one is named before its GUID table entry is looked at.
  if (p.IsFound()) return "found";
  if (fs == fsUnallocated) return "unallocated";
  if (fs == fsExtended) return "extended";
  if (fs == fsDynamic) return "dynamic";
  CKString typeGuid, uniqueGuid, name;
  // Called just for its answer; the three strings are dropped.
  if (p.GetGptEntry(typeGuid, uniqueGuid, name)) return "gpt";
  return p.IsPrimary() ? "primary" : "logical";
}

// The drive's label (a FAT drive reads it from its root folder); the boot sector's when
// the record holds no drive.
std::string Label(Part &p) {
  CKString label;
  p.GetLabel(label);
  return Utf8(label);
}

nlohmann::json DeviceJson(Device &d) {
  CKString name, display, system, model, serial;
  d.GetName(name);
  d.GetDisplayName(display);
  d.GetSystemName(system);
  d.GetModel(model);
  d.GetSerial(serial);
  nlohmann::json j;
  j["number"] = d.GetNumber();
  j["name"] = Utf8(name);
  j["display_name"] = Utf8(display);
  j["path"] = Utf8(system);  // the /dev node, or the disk file as given
  j["type"] = Utf8(DeviceTypeName(d.GetType()));
  j["model"] = Utf8(model);
  j["serial"] = Utf8(serial);
  j["bytes_per_sector"] = d.GetBytesPerSector();
  j["sectors_per_track"] = d.GetSectorsPerTrack();
  j["heads"] = d.GetHeads();
  j["total_sectors"] = d.GetTotalSectors();
  nlohmann::json parts = nlohmann::json::array();
  for (u32 i = 0; i < d.GetPartitionCount(pfAll); ++i) {
    std::unique_ptr<Part> p(d.GetPartition(i, pfAll));
    // A record that comes back null is skipped but still uses up its number, so index stays the
    // position that fix-boot-sector takes as PART, and the list may have gaps.
    if (!p) continue;
    nlohmann::json pj;
    pj["index"] = i;
    pj["table_sector"] = p->GetTableSector();
    pj["start"] = p->GetStartSector();
    pj["sectors"] = p->GetSectorCount();
    pj["kind"] = Kind(*p);
    pj["file_system"] = Utf8(FileSystemName(p->GetFileSystem()));
    pj["type_byte"] = p->GetTypeByte();
    pj["active"] = p->IsActive() != 0;
    pj["label"] = Label(*p);
    CKString typeGuid, uniqueGuid, name;
    // These three keys are present just for records with a GUID table entry, so a reader of the
    // JSON must not expect them on an MBR disk.
    if (p->GetGptEntry(typeGuid, uniqueGuid, name)) {
      pj["type_guid"] = Utf8(typeGuid);
      pj["unique_guid"] = Utf8(uniqueGuid);
      pj["name"] = Utf8(name);
    }
    parts.push_back(pj);
  }
  j["partitions"] = parts;
  return j;
}

void PrintTable(Device &d) {
  CKString display, name, model, serial, system, signature;
  d.GetDisplayName(display);
  d.GetName(name);
  d.GetModel(model);
  d.GetSerial(serial);
  d.GetSystemName(system);
  d.GetSignatureText(signature);
  std::cout << Utf8(display) << " (" << Utf8(name) << ")  " << Utf8(system) << "\n";
  std::cout << "  " << Utf8(SizeText(i64(d.GetSizeBytes()))) << ", " << d.GetTotalSectors() << " sectors of "
            << d.GetBytesPerSector() << " bytes, " << d.GetHeads() << " heads, " << d.GetSectorsPerTrack()
            << " sectors per track";
  if (!model.IsEmpty()) std::cout << ", model " << Utf8(model);
  if (!serial.IsEmpty()) std::cout << ", serial " << Utf8(serial);
  if (!signature.IsEmpty()) std::cout << ", signature " << Utf8(signature);
  std::cout << "\n";
  char line[256];
  // The column widths are repeated in the row format below, so the two have to change together.
  // snprintf stops at the size of line, so a long label or description is cut and cannot run past
  // the buffer.
  std::snprintf(line, sizeof line, "  %3s  %-11s %12s %12s %12s %9s  %-4s %-3s %-11s %-11s %s\n", "#", "kind", "table",
                "start", "sectors", "size", "type", "act", "file system", "label", "description");
  std::cout << line;
  for (u32 i = 0; i < d.GetPartitionCount(pfAll); ++i) {
    std::unique_ptr<Part> p(d.GetPartition(i, pfAll));
    if (!p) continue;
    CKString description;
    p->GetDescription(description);
    char type[8] = "";
    // Type byte 0 leaves the column blank; 7 prints as 07h.
    if (p->GetTypeByte()) std::snprintf(type, sizeof type, "%02Xh", p->GetTypeByte());
    // The casts give %llu the exact type it requires, whatever u64 is defined as. The temporary
    // strings behind c_str() live until the call ends.
    std::snprintf(line, sizeof line, "  %3u  %-11s %12llu %12llu %12llu %9s  %-4s %-3s %-11s %-11s %s\n", i,
                  Kind(*p).c_str(), (unsigned long long)p->GetTableSector(), (unsigned long long)p->GetStartSector(),
                  (unsigned long long)p->GetSectorCount(),
                  ToUtf8(ShortSizeText(p->GetSizeBytes())).c_str(), type,
                  p->IsActive() ? "*" : "",
                  Utf8(FileSystemName(p->GetFileSystem())).c_str(), Label(*p).c_str(), Utf8(description).c_str());
    std::cout << line;
  }
  std::cout << "\n";
}

int RunDevices(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  // Goes to standard error so that the JSON on standard output stays parseable.
  for (const std::string &reason : session.MissingDeviceReasons()) std::cerr << "tarnwell: " << reason << std::endl;
  Devices &devices = session.devices();
  if (globals.json) {
    nlohmann::json list = nlohmann::json::array();
    for (u32 i = 0; i < devices.GetCount(); ++i) {
      std::unique_ptr<Device> d(devices.GetDevice(i));
      if (d) list.push_back(DeviceJson(*d));
    }
    PrintJson({{"devices", list}});
    return kExitDone;
  }
  // Having no devices is not a failure: JSON gives an empty list, text gives this line, and both
  // exit as done.
  if (devices.GetCount() == 0) std::cout << "No devices.\n";
  for (u32 i = 0; i < devices.GetCount(); ++i) {
    std::unique_ptr<Device> d(devices.GetDevice(i));
    if (d) PrintTable(*d);
  }
  return kExitDone;
}

CliCommandRegistrar registrar(10, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("devices", "Every device with its geometry, identity and partition records");
  command.run = RunDevices;
  return command;
});

}  // namespace
