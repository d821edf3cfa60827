/*
 * Builds the XML hardware report from the kernel interfaces and puts it into a file.
 * WriteHardwareReportFile first checks the target, then lets CReportWriter walk from devices to
 * partitions to drives, and at the end keeps or discards the new file. All text passes through one
 * buffer, and the first failed write clears a flag that ends the loops and makes the whole report
 * fail. The sector count and sector size of the device being written are shared state: WriteDevice
 * sets them before anything is read or dumped.
 */
#include "kernel/interfaces/HardwareReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "kernel/core/ByteReader.h"
#include "kernel/core/CKFile.h"
#include "kernel/core/Interfaces.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

// The buffer goes to the file whenever it holds this much.
constexpr size_t kFlushBytes = 2048;
// At most this many sectors of each GPT entry array are dumped.
constexpr u64 kMaxArraySectors = 32;
// A sector size beyond this is not believed: no dumps for that device.
constexpr u32 kMaxSectorBytes = 65536;

// GPT header fields (UEFI specification).
constexpr size_t kGptArrayLba = 72;
constexpr size_t kGptEntryCount = 80;
constexpr size_t kGptEntrySize = 84;
// Master boot record entries.
constexpr size_t kMbrEntries = 446;
// Entries lie back to back, so the four of them start at bytes 446, 462, 478 and 494; the two
// offsets below count from the start of an entry.
constexpr size_t kMbrEntryBytes = 16;
constexpr size_t kMbrTypeOffset = 4;
constexpr size_t kMbrStartOffset = 8;
// The partition type that a GPT disk puts into its master boot record; DumpGpt uses it to find the
// GPT header.
constexpr u8 kProtectiveType = 0xEE;

// Compares device and inode numbers, so another spelling of a path or a link to the same file
// still matches. If either path cannot be examined, the answer is false.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string Dec(u64 v) { return std::to_string(v); }
std::string Flag(bool on) { return on ? "1" : "0"; }

// Turns a getter that fills an out parameter into one that returns a value, so the call can stand
// inside an expression such as Element(..., XmlValue(Got(...))).
CKString Got(Device &d, void (Device::*get)(CKString &)) {
  CKString s;
  (d.*get)(s);
  return s;
}

// Writes one report from top to bottom. It borrows the root and the file, so both must outlive it;
// closing or discarding the file is left to the caller.
class CReportWriter {
public:
  CReportWriter(Root &root, CKFile &file) : root_(root), file_(file) {}

  bool Write(const CKString &applicationName, const sDateTime &created) {
    Append(std::string("<?xml version=\"1.0\"?>\r\n<?xml-stylesheet type=\"text/xsl\" href=\"") + kReportStylesheet +
           "\"?>\r\n<hardware_info>\r\n<main>\r\n");
    Element("application", XmlValue(applicationName));
    CKString text;
    root_.GetKernelVersion(text);
    Element("kernel", XmlValue(text));
    Element("created", XmlValue(created.CalendarText()));
    root_.GetSystemName(text);
    Element("platform", XmlValue(text));
    Append("</main>\r\n<devices>\r\n");
    // The list and every device taken from it are wrappers that the caller must delete, hence the
    // unique_ptr. A null list counts as no devices and still gives a complete document.
    std::unique_ptr<Devices> devices(root_.GetDevices());
    const u32 count = devices ? devices->GetCount() : 0;
    for (u32 i = 0; i < count && ok_; ++i) {
      std::unique_ptr<Device> device(devices->GetDevice(i));
      if (device) WriteDevice(*device);
    }
    Append("</devices>\r\n<log_info>\r\nNo log info\r\n</log_info>\r\n</hardware_info>\r\n");
    Flush();
    // False as soon as one flush has failed, including the last one just above, which writes the
    // rest of the buffer.
    return ok_;
  }

private:
  // The size is tested after adding, so one long dump may push the buffer well past the limit
  // before it is written in a single piece.
  void Append(const std::string &text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  void Flush() {
    // After a failed write nothing more goes to the file, so no later text can land behind a gap.
    if (!ok_ || buffer_.empty()) return;
    if (file_.Write(buffer_.data(), u32(buffer_.size())) != kErrSuccess) ok_ = false;
    buffer_.clear();
  }
  // Puts value in as it stands. Text that comes from a device or the user must go through XmlValue
  // first; numbers and flags need no escaping.
  void Element(const char *name, const std::string &value) {
    Append(std::string("<") + name + ">" + value + "</" + name + ">\r\n");
  }

  // Reads one sector of the device without any question; the error is kept for the dump.
  u16 Read(Device &device, u64 sector, tBYTES &buffer) {
    u16 error = device.ReadSectorDirect(sector, buffer);
    // A short or missing result is replaced by a full sector of zeros, so the callers can parse
    // and dump it without testing its size. If the device reported no error, the short read is
    // turned into one.
    if (buffer.Count() < bytesPerSector_ || !buffer.Data()) {
      buffer.SetCount(bytesPerSector_);
      if (buffer.Data()) std::fill(buffer.Data(), buffer.Data() + buffer.Count(), u8(0));
      if (!error) error = kErrInsufficientBuffer;
    }
    return error;
  }
  // number is just the label shown in the dump. Device dumps pass the absolute sector, while
  // partition dumps pass the sector relative to the partition.
  void Dump(const tBYTES &buffer, u64 number, u16 error) {
    Append(SectorDumpText(buffer.Data(), std::min<size_t>(buffer.Count(), bytesPerSector_), number, false, error));
  }
  // Sectors of this device in bytes, capped rather than wrapped for absurd counts.
  i64 ByteSize(u64 sectors) const {
    // Takes at least 1, so a device that reports a sector size of 0 causes no division by zero in
    // the next line.
    const u64 bps = std::max<u32>(bytesPerSector_, 1);
    return sectors > u64(INT64_MAX) / bps ? INT64_MAX : i64(sectors * bps);
  }
  static bool AnyNonZero(const tBYTES &buffer) {
    const u8 *p = buffer.Data();
    return p && std::any_of(p, p + buffer.Count(), [](u8 b) { return b != 0; });
  }

  // The non-empty sectors of the entry array a GPT header names (at most 32), read
  // only where they lie on the device.
  void DumpEntryArray(Device &device, const tBYTES &header, tBYTES &buffer) {
    ByteView v(header.Data(), header.Count());
    const u64 first = v.U64Or(kGptArrayLba);
    if (i32(u32(first >> 32)) > 0) return;
    // Both factors are 32 bits wide and multiplied as 64 bits, so the product cannot overflow.
    // With 128 entries of 128 bytes it is 16384 bytes, which makes 32 sectors of 512 bytes or 4 of
    // 4096.
    const u64 bytes = u64(v.U32Or(kGptEntryCount)) * v.U32Or(kGptEntrySize);
    const u64 n = std::min<u64>(bytes / bytesPerSector_, kMaxArraySectors);
    for (u64 j = 0; j < n; ++j) {
      // Compares j with the room left after first instead of adding the two, so a huge first from
      // a damaged header cannot wrap around and look valid.
      if (first >= total_ || j >= total_ - first) break;
      const u16 error = Read(device, first + j, buffer);
      if (AnyNonZero(buffer)) Dump(buffer, first + j, error);
    }
  }

  // Looks for the first protective entry and dumps the GPT header it points to, then the one in
  // the last sector, each followed by its entry array if the read succeeded. Without such an entry
  // nothing is written.
  void DumpGpt(Device &device, const tBYTES &mbr, tBYTES &buffer) {
    ByteView v(mbr.Data(), mbr.Count());
    for (size_t i = 0; i < 4; ++i) {
      const size_t entry = kMbrEntries + i * kMbrEntryBytes;
      if (v.U8Or(entry + kMbrTypeOffset) != kProtectiveType) continue;
      const u64 headerSector = v.U32Or(entry + kMbrStartOffset);
      tBYTES header;
      // The start comes from the disk, so it is checked against the device size. When it lies
      // outside, the copy at the end is still tried.
      if (headerSector < total_) {
        const u16 error = Read(device, headerSector, header);
        Dump(header, headerSector, error);
        if (!error) DumpEntryArray(device, header, buffer);
      }
      // The UEFI layout keeps the backup header in the last sector. The subtraction cannot wrap,
      // because WriteDevice gets here just for devices with at least one sector.
      const u64 last = total_ - 1;
      const u16 error = Read(device, last, header);
      Dump(header, last, error);
      if (!error) DumpEntryArray(device, header, buffer);
      return;
    }
  }

  void WriteDevice(Device &device) {
    // These two members must be set before any other step: Read, Dump, ByteSize and the GPT code
    // all work with them, and they would otherwise still describe the previous device.
    total_ = device.GetTotalSectors();
    bytesPerSector_ = device.GetBytesPerSector();
    const bool ready = total_ > 0;
    Append("<device>\r\n");
    Element("display_name", XmlValue(Got(device, &Device::GetDisplayName)));
    Element("platform_name", XmlValue(Got(device, &Device::GetSystemName)));
    Element("system_name", XmlValue(Got(device, &Device::GetName)));
    Element("bios_name", XmlValue(Got(device, &Device::GetModel)));
    Element("bios_version", XmlValue(Got(device, &Device::GetRevision)));
    Element("bios_serial", XmlValue(Got(device, &Device::GetSerial)));
    Element("media_type", XmlValue(DeviceTypeName(device.GetType())));
    Element("is_ready", Flag(ready));
    if (ready) {
      Element("mode_lba", Flag(device.GetCylinders() != 0));
      Element("has_mbr", Flag(device.IsPartitioned()));
      Element("has_gpt", Flag(device.IsGpt()));
      Element("has_ldm", Flag(device.IsDynamic()));
      Element("is_initialized", Flag(device.IsEditable()));
      Append("<geometry>\r\n");
      Element("total_cylinders", Dec(device.GetComputedCylinders()));
      Element("tracks_per_cylinder", Dec(device.GetHeads()));
      Element("sectors_per_track", Dec(device.GetSectorsPerTrack()));
      Element("total_sectors", Dec(total_));
      Element("bytes_per_sector", Dec(bytesPerSector_));
      Element("total_size", XmlValue(SizeText(ByteSize(total_))));
      Append("</geometry>\r\n");
    }
    tBYTES identity;
    device.GetIdentityData(identity);
    if (identity.Count() && identity.Data())
      Append(SectorDumpText(identity.Data(), identity.Count(), 0, true, 0));
    // Only a believable sector size is read at all.
    const bool dumps = ready && bytesPerSector_ >= 128 && bytesPerSector_ <= kMaxSectorBytes;
    tBYTES buffer;
    if (dumps) {
      tBYTES mbr;
      const u16 error = Read(device, 0, mbr);
      Dump(mbr, 0, error);
      if (device.IsGpt()) DumpGpt(device, mbr, buffer);
      // The read is an argument of Dump and so runs before its body. buffer is bound by reference,
      // so the dump shows the bytes just read.
      if (63 < total_) Dump(buffer, 63, Read(device, 63, buffer));
    }
    Append("<partitions>\r\n");
    const u32 parts = device.GetPartitionCount(pfAll);
    for (u32 i = 0; i < parts && ok_; ++i) {
      std::unique_ptr<Part> part(device.GetPartition(i, pfAll));
      if (part) WritePartition(device, *part, dumps, buffer);
    }
    Append("</partitions>\r\n</device>\r\n");
  }

  void WritePartition(Device &device, Part &part, bool dumps, tBYTES &buffer) {
    Append("<partition>\r\n");
    CKString description;
    part.GetDescription(description);
    const u64 table = part.GetTableSector(), relative = part.GetRelativeStart(), sectors = part.GetSectorCount();
    const u8 fs = part.GetFileSystem();
    Element("display_name", XmlValue(description));
    Element("is_primary", Flag(table == 0));
    Element("is_active", Flag(part.IsActive()));
    Element("segment", Dec(table));
    Element("offset", Dec(relative));
    Element("file_system", XmlValue(FileSystemName(fs)));
    // Table sector plus relative start: a record in the table at 2048 with offset 63 gives 2111,
    // and for a primary record the table sector is 0, so the offset stands alone.
    Element("first_sector", Dec(table + relative));
    Element("total_sectors", Dec(sectors));
    Element("total_size", XmlValue(SizeText(ByteSize(sectors))));
    Element("is_detected", Flag(part.IsFound()));
    if (dumps) {
      const u64 start = part.GetStartSector();
      // Only sectors of the record that lie on the device are read.
      auto onDevice = [&](u64 rel) { return start < total_ && rel < total_ - start; };
      if (fs == fsCDFS) {
        // Volume descriptors of an ISO 9660 disc begin at sector 16. A record with a sector count
        // of 0 is limited by the device size alone.
        for (u64 rel = 16; rel <= 21; ++rel) {
          if (!onDevice(rel) || (sectors && rel >= sectors)) continue;
          const u16 error = Read(device, start + rel, buffer);
          if (AnyNonZero(buffer)) Dump(buffer, rel, error);
        }
      } else {
        // The boot sector, the place of the FAT32 boot copy and the last sector, where NTFS keeps
        // its copy.
        const u64 wanted[3] = {0, 6, sectors ? sectors - 1 : 0};
        for (size_t k = 0; k < 3; ++k) {
          const u64 rel = wanted[k];
          // Drops places outside the record and repeats. With 7 sectors the last one is again 6
          // and is dumped once; with 1 or 0 sectors just sector 0 remains.
          if (k > 0 && (rel >= sectors || rel == 0 || (k == 2 && rel == 6))) continue;
          if (!onDevice(rel)) continue;
          Dump(buffer, rel, Read(device, start + rel, buffer));
        }
      }
    }
    std::unique_ptr<Drive> drive(part.GetDrive());
    if (drive) WriteDrive(*drive);
    Append("</partition>\r\n");
  }

  // Sizes here are plain byte counts, unlike the device and partition sizes, which go through
  // SizeText.
  void WriteDrive(Drive &drive) {
    Append("<drive>\r\n");
    Element("display_name", XmlValue(drive.GetDisplayName()));
    Element("system_name", XmlValue(drive.GetShortName()));
    Element("guid_name", XmlValue(drive.GetVolumeName()));
    Element("file_system", XmlValue(FileSystemName(drive.GetFileSystem())));
    Element("volume_label", XmlValue(drive.GetLabel()));
    Element("serial_number", XmlValue(drive.GetSerialText()));
    Element("active_table", Dec(drive.GetActiveCopy()));
    Element("total_size", Dec(drive.GetTotalBytes()));
    Element("used_space", Dec(drive.GetUsedBytes()));
    Element("free_space", Dec(drive.GetFreeBytes()));
    Element("total_sectors", Dec(drive.GetTotalSectors()));
    const u32 bps = drive.GetBytesPerSector();
    // A drive that reports no sector size gets 0 instead of a division by zero; 4096 bytes per
    // cluster with 512 per sector give 8.
    Element("sectors_per_cluster", Dec(bps ? drive.GetBytesPerCluster() / bps : 0));
    Append("</drive>\r\n");
  }

  Root &root_;
  CKFile &file_;
  std::string buffer_;
  // Goes from true to false and not back. Flush is the one place that clears it.
  bool ok_ = true;
  u64 total_ = 0;
  u32 bytesPerSector_ = 0;
};

}  // namespace

std::string XmlValue(const CKString &text) {
  std::u16string clean;
  const std::u16string_view v = text.View();
  for (size_t i = 0; i < v.size(); ++i) {
    const char16_t c = v[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    // A high surrogate followed by a low one is copied as a pair, and ++i steps over the second
    // half so that the loop does not take it for an unpaired one.
    if (high && i + 1 < v.size() && v[i + 1] >= 0xDC00 && v[i + 1] <= 0xDFFF) {
      clean += c;
      clean += v[++i];
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      clean += char16_t(0xFFFD);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      clean += u'?';
    } else if (c == u'&') {
      clean += u"&amp;";
    } else if (c == u'<') {
      clean += u"&lt;";
    } else {
      clean += c;
    }
  }
  return Utf16ToUtf8(clean);
}

// A full row has 12 characters of offset, 48 of hex, 2 for the dash after the eighth byte, 2
// spaces and 16 letters, 80 in all. The offset is split into two halves of 16 bits: 0x12340 is
// printed as 0001-2340.
std::string SectorDumpText(const u8 *bytes, size_t count, u64 number, bool biosData, u16 error) {
  std::string out;
  const char *element = biosData ? "bios_data" : "sector";
  out += std::string("<") + element;
  if (!biosData) out += " number=\"" + Dec(number) + "\"";
  out += " size=\"" + Dec(count) + "\"";
  if (error) out += " error=\"" + Dec(error) + "\"";
  out += "><![CDATA[\r\n";
  char cell[16];
  for (size_t offset = 0; offset < count; offset += 16) {
    std::snprintf(cell, sizeof cell, "%04X-%04X   ", unsigned((offset >> 16) & 0xFFFF), unsigned(offset & 0xFFFF));
    out += cell;
    std::string letters;
    for (size_t k = 0; k < 16; ++k) {
      const bool exists = offset + k < count;
      if (!exists) {
        out += "   ";
        letters += ' ';
        continue;
      }
      const u8 b = bytes[offset + k];
      std::snprintf(cell, sizeof cell, "%02X ", unsigned(b));
      out += cell;
      if (k == 7) out += "- ";
      // Bytes outside ASCII would break the UTF-8 of the document, so they become dots like the
      // control characters.
      letters += (b < 32 || b >= 128 || b == '<') ? '.' : char(b);
    }
    // A row may not end the CDATA section early.
    for (size_t at = letters.find("]]>"); at != std::string::npos; at = letters.find("]]>", at))
      letters[at + 2] = '.';
    out += "  " + letters + "\r\n";
  }
  out += std::string("]]></") + element + ">\r\n";
  return out;
}

int WriteHardwareReportFile(Root &root, const CKString &applicationName, const CKString &fileName,
                            const sDateTime &created) {
  const std::string path = fileName.ToUtf8();
  if (path.empty()) return 0;
  struct stat st {};
  // A name that does not exist yet passes this test; an existing directory, device node or pipe is
  // refused before anything is created.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return 0;
  // The report never replaces a disk of the run.
  {
    std::unique_ptr<Devices> devices(root.GetDevices());
    const u32 count = devices ? devices->GetCount() : 0;
    for (u32 i = 0; i < count; ++i) {
      std::unique_ptr<Device> device(devices->GetDevice(i));
      if (device && SameFile(Got(*device, &Device::GetSystemName).ToUtf8(), path)) return 0;
    }
  }
  CKFile file;
  if (file.CreateReplacing(fileName) != kErrSuccess) return 0;
  CReportWriter writer(root, file);
  // On failure the new file is thrown away, so an incomplete document does not take the place of
  // an older report.
  if (!writer.Write(applicationName, created)) {
    file.Discard();
    return 0;
  }
  // Closing can still fail, so success is reported after it and not after the last write.
  return file.Close() == kErrSuccess ? 1 : 0;
}
