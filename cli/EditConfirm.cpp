#include "cli/EditConfirm.h"

#include <memory>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/devices/platform/Platform.h"

namespace {

std::string Hex(u64 v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, (unsigned long long)v);
  return buf;
}

bool IsTable(const sPlannedWrite &w) {
  const std::string what = w.what;
  return what == "master boot record" || what == "extended boot record";
}

void DescribeEntries(std::ostringstream &out, const tSector &sector, u64 tableSector, bool mbr) {
  ByteView v(sector.data(), sector.size());
  for (size_t i = 0; i < kEntryCount; ++i) {
    const sTableEntry e = ReadEntry(v, i);
    if (e.type == 0 && e.start == 0 && e.count == 0) {
      out << "      " << i + 1 << ": (empty)\n";
      continue;
    }
    const bool link = !mbr && FileSystemFromType(e.type) == fsExtended;
    out << "      " << i + 1 << ": type " << Hex(e.type, 2) << "h" << (e.status == 0x80 ? " active" : "")
        << (link ? " link to the next record," : ",") << " start " << e.start;
    if (!mbr && !link) out << " (sector " << tableSector + e.start << ")";
    out << ", " << e.count << " sectors\n";
  }
}

}  // namespace

int OpenEditTarget(KernelSession &session, CliGlobals &globals, const std::string &dev, EditTarget &out) {
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  out.wrapper = session.ResolveDevice(dev, error);
  if (!out.wrapper) return Fail(error);
  auto *kernel = dynamic_cast<CIDevice *>(out.wrapper.get());
  out.device = kernel ? kernel->Kernel() : nullptr;
  if (!out.device) return Fail("device " + dev + " cannot be edited");
  std::string reason;
  if (CKPlatform::Get().CheckWriteAllowed(out.device->Number(), reason) != 0)
    return Fail("refusing to write to " + Utf8(out.device->DisplayName()) + ": " +
                (reason.empty() ? std::string("the disk is in use") : reason));
  return kExitDone;
}

std::string DescribeWrites(const CKDevice &device, const std::vector<sPlannedWrite> &writes) {
  std::ostringstream out;
  out << Utf8(device.DisplayName()) << " (" << Utf8(device.SystemName()) << "): " << writes.size()
      << (writes.size() == 1 ? " sector" : " sectors") << " to write\n";
  for (const sPlannedWrite &w : writes) {
    out << "  sector " << w.sector << ": " << w.what << "\n";
    const bool mbr = w.sector == 0;
    if (mbr) {
      const u32 before = DiskSignature(ByteView(w.before.data(), w.before.size()));
      const u32 after = DiskSignature(ByteView(w.bytes.data(), w.bytes.size()));
      if (before != after)
        out << "    disk signature " << Hex(before, 8) << " -> " << Hex(after, 8)
            << (before == 0 ? " (the disk had none)" : "") << "\n";
      if (std::memcmp(w.before.data(), w.bytes.data(), kDiskSignatureOffset) != 0)
        out << "    boot code replaced (" << kDiskSignatureOffset << " bytes)\n";
    }
    if (IsTable(w)) {
      out << "    now:\n";
      DescribeEntries(out, w.before, w.sector, mbr);
      out << "    after:\n";
      DescribeEntries(out, w.bytes, w.sector, mbr);
    }
  }
  return out.str();
}

nlohmann::json WritesJson(const std::vector<sPlannedWrite> &writes) {
  nlohmann::json list = nlohmann::json::array();
  for (const sPlannedWrite &w : writes) list.push_back({{"sector", w.sector}, {"what", w.what}});
  return list;
}

bool ConfirmWrites(bool yes, const std::string &question) {
  if (yes) return true;
  if (!isatty(STDIN_FILENO)) {
    std::cerr << "tarnwell: nothing written: confirm with --yes when not on a terminal" << std::endl;
    return false;
  }
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

std::string RefusalText(const EditTarget &target, u8 status) {
  const u32 bps = target.wrapper ? target.wrapper->GetBytesPerSector() : 512;
  if (status == kEditNotSupported && bps != 512)
    return "partition tables are edited only on disks of 512-byte sectors; this disk has " + std::to_string(bps) +
           "-byte sectors (it is read, not written)";
  const std::string text = EditStatusText(status);
  return text.empty() ? EditStatusMeaning(status) : text;
}

int RunTableEdit(CliGlobals &globals, const EditTarget &target, bool yes,
                 const std::string &action, const std::function<u8(CKTableEditor &)> &edit,
                 const std::string &backup) {
  std::vector<sPlannedWrite> planned;
  u32 signature = 0;
  {
    CKTableEditor dry(*target.device);
    dry.SetDryRun(true);
    const u8 status = edit(dry);
    planned = dry.Writes();
    signature = dry.DrawnSignature();
    if (status != 0) {
      if (globals.json)
        PrintJson({{"status", status}, {"status_text", EditStatusMeaning(status)}, {"written", false},
                   {"writes", nlohmann::json::array()}});
      return Fail(action + ": " + RefusalText(target, status));
    }
  }
  if (planned.empty()) {
    if (globals.json) PrintJson({{"status", 0}, {"status_text", "nothing to write"}, {"written", false},
                                 {"writes", nlohmann::json::array()}});
    else std::cout << action << ": nothing to write\n";
    return kExitDone;
  }
  std::cerr << DescribeWrites(*target.device, planned);
  if (!ConfirmWrites(yes, "Write these sectors?")) {
    if (globals.json)
      PrintJson({{"status", kEditCancelled}, {"status_text", "declined"}, {"written", false},
                 {"writes", WritesJson(planned)}});
    return kExitDeclined;
  }
  CKTableEditor editor(*target.device);
  editor.UseSignature(signature);
  if (!backup.empty()) {
    std::string why;
    if (!editor.BackupPartitionInfo(backup, why))
      return Fail(action + " stopped, nothing written: the backup failed: " + why);
    std::cerr << "The present partitioning was saved to " << backup << ".\n";
  }
  const u8 status = edit(editor);
  const bool written = !editor.Writes().empty();
  if (globals.json)
    PrintJson({{"status", status}, {"status_text", EditStatusMeaning(status)}, {"written", written},
               {"writes", WritesJson(editor.Writes())}});
  if (status != 0 && !EditWasWritten(status)) {
    const std::string text = EditStatusText(status);
    return Fail(action + ": " + (text.empty() ? EditStatusMeaning(status) : text));
  }
  if (!globals.json) std::cout << action << ": done, " << editor.Writes().size() << " sectors written\n";
  if (status != 0) std::cerr << "tarnwell: " << EditStatusMeaning(status) << std::endl;
  return ExitForTableStatus(status);
}

CliCommand AddStartSectorEdit(CLI::App &app, const char *name, const char *description,
                              std::function<u8(CKTableEditor &, u64 start)> edit) {
  struct Options {
    std::string dev;
    u64 start = 0;
    bool yes = false;
  };
  auto options = std::make_shared<Options>();
  CliCommand command;
  command.sub = app.add_subcommand(name, description);
  command.sub->add_option("DEV", options->dev, "The disk")->required();
  command.sub->add_option("--start", options->start, "First sector of the partition")->required();
  command.sub->add_flag("--yes", options->yes, "Write without asking");
  command.run = [options, edit, name = std::string(name)](CliGlobals &globals) {
    KernelSession session;
    EditTarget target;
    if (int rc = OpenEditTarget(session, globals, options->dev, target)) return rc;
    return RunTableEdit(globals, target, options->yes, name, [&](CKTableEditor &e) { return edit(e, options->start); });
  };
  return command;
}
