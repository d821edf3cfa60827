// tarnwell fix-boot-sector DEV PART: shows a volume's primary boot sector, its copy and
// the template the volume would be given, with what looks out of range; with --action
// writes one of them (after --set edits) as the primary boot sector and its copy.
#include <iostream>
#include <map>
#include <sstream>

#include "app/BootSectorEditor.h"
#include "app/BootSectorIO.h"
#include "app/Seams.h"
#include "cli/DriveCommands.h"
#include "cli/EditConfirm.h"

namespace {

// Shows the boot sectors of one volume or writes a chosen one back. RunFixBootSector reads the
// sectors into a dialog state and runs an editor over it, with StderrPrompter and NoFiles
// answering in place of dialogs. With --show, or with neither an action nor a --set, the run ends
// in Show. Otherwise the options go into the editor, the volume is checked for use, PressRecover
// has to accept the fields, and after a confirmation the bytes are written from the state.
struct Options {
  std::string dev;
  std::string part;
  bool show = false;
  // When empty, the action the editor holds after opening is kept.
  std::string action;
  std::vector<std::string> sets;
  bool yes = false;
};
Options options;

// The editor's boxes become lines on standard error; no file is chosen here.
class StderrPrompter : public Prompter {
public:
  // Answers OK at once, so a box of the editor does not hold up the run.
  int MessageBox(const sMessageBox &box) override {
    std::cerr << "tarnwell: " << ToUtf8(box.text) << std::endl;
    return baOk;
  }
  u32 ErrorDialog(const Text &, u32) override { return 0; }
  bool BootSectorDialog(sBootSectorDialog &) override { return false; }
  // The editor's own writes are confirmed by --yes before it runs.
  bool ConfirmWrites(const Text &) override { return false; }
  void PropertySheet(const Text &, const sPropertyPage &) override {}
  void AboutBox() override {}
};
class NoFiles : public FileChooser {
public:
  std::string SaveFile(const sFileDialog &) override { return {}; }
  std::string OpenFile(const sFileDialog &) override { return {}; }
  std::string ChooseFolder(const Text &) override { return {}; }
};

// The words match those of --action, so a proposed action printed by Show can be typed back, apart
// from none, which --action refuses.
const char *ActionName(eBootAction a) {
  switch (a) {
    case baUsePrimary: return "pbs";
    case baUseCopy: return "cbs";
    case baUseTemplate: return "template";
    case baDoNotFix: return "none";
    default: return "";
  }
}

// The --set names of the rows, for either layout.
int FieldOfName(const std::string &name, bool fat) {
  static const std::map<std::string, int> common = {
      {"oem", bfOemName},           {"bytes-per-sector", bfBytesPerSector}, {"sectors-per-cluster", bfSectorsPerCluster},
      {"total-sectors", bfTotalSectors}, {"hidden-sectors", bfHiddenSectors}, {"signature", bfSignature}};
  // Four rows mean different things in the two layouts and so have two names. A name counts for
  // its own layout alone: reserved-sectors on an NTFS volume gives -1, which the caller reports as
  // an unknown field.
  static const std::map<std::string, int> ntfs = {{"mft-cluster", bfMftOrReserved},
                                                  {"mftmirr-cluster", bfMirrorOrFatCount},
                                                  {"mft-record-size", bfRecordOrFatSize},
                                                  {"index-block-size", bfIndexOrFsText}};
  static const std::map<std::string, int> fatNames = {{"reserved-sectors", bfMftOrReserved},
                                                      {"number-of-fats", bfMirrorOrFatCount},
                                                      {"sectors-per-fat", bfRecordOrFatSize},
                                                      {"file-system", bfIndexOrFsText}};
  if (auto it = common.find(name); it != common.end()) return it->second;
  const auto &own = fat ? fatNames : ntfs;
  if (auto it = own.find(name); it != own.end()) return it->second;
  return -1;
}

void Show(const CBootSectorEditor &e, bool json) {
  const bool copy = e.HasCopy();
  if (json) {
    nlohmann::json rows = nlohmann::json::array();
    for (int f = 0; f < kBootFieldCount; ++f) {
      nlohmann::json row = {{"label", ToUtf8(e.Labels()[f])},
                            {"pbs", ToUtf8(e.texts[bcPrimary][f])},
                            {"pbs_out_of_range", e.Marked(bcPrimary, eBootField(f))},
                            {"template", ToUtf8(e.texts[bcTemplate][f])}};
      if (copy) {
        row["cbs"] = ToUtf8(e.texts[bcCopy][f]);
        row["cbs_out_of_range"] = e.Marked(bcCopy, eBootField(f));
      }
      rows.push_back(row);
    }
    // Without a copy its marks are false and the editor is not asked for them; the rows then lack
    // the cbs keys, so has_copy tells a reader whether to look for them.
    PrintJson({{"fields", rows},
               {"has_copy", copy},
               {"pbs_valid", e.PrimaryValidMark()},
               {"cbs_valid", copy && e.CopyValidMark()},
               {"pbs_matches_cbs", copy && e.PrimaryMatchesCopyMark()},
               {"ready", e.ReadyForRecovery()},
               {"preset", ActionName(e.action)}});
    return;
  }
  // An out-of-range value carries a "?" before it.
  auto cell = [](const Text &t, bool mark) {
    // Unmarked values get a prefix of two blanks to keep the columns level. A marked 512 becomes 5
    // characters with its question mark and blank, then is filled up to 22; longer text is left
    // whole and pushes the rest of its row right.
    std::string s = std::string(mark ? "? " : "  ") + ToUtf8(t);
    if (s.size() < 22) s.resize(22, ' ');
    return s;
  };
  std::cout << std::string(22, ' ') << cell(u"PBS", false) << (copy ? cell(u"CBS", false) : "") << "  Template\n";
  for (int f = 0; f < kBootFieldCount; ++f) {
    std::string label = ToUtf8(e.Labels()[f]);
    label.resize(22, ' ');
    std::cout << label << cell(e.texts[bcPrimary][f], e.Marked(bcPrimary, eBootField(f)))
              << (copy ? cell(e.texts[bcCopy][f], e.Marked(bcCopy, eBootField(f))) : "")
              << "  " << ToUtf8(e.texts[bcTemplate][f]) << "\n";
  }
  std::cout << "PBS looks valid: " << (e.PrimaryValidMark() ? "yes" : "no");
  if (copy)
    std::cout << "; CBS looks valid: " << (e.CopyValidMark() ? "yes" : "no")
              << "; PBS matches CBS: " << (e.PrimaryMatchesCopyMark() ? "yes" : "no");
  std::cout << "\nproposed action: " << ActionName(e.action) << "\n";
}

int RunFixBootSector(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  unsigned index = 0;
  // stoul throws both for text that does not start with a number and for a number too large for
  // its type; the two end in the same message.
  try {
    index = unsigned(std::stoul(options.part));
  } catch (...) {
    return Fail("PART must be a partition record index");
  }
  std::unique_ptr<Drive> drive = ResolveRecordDrive(session, options.dev, index, error);
  if (!drive) return Fail(error);

  sBootSectorDialog state = ReadDriveBootSectors(*drive);
  StderrPrompter prompter;
  NoFiles files;
  CBootSectorEditor editor(state, prompter, files);
  editor.Open();
  // --show wins over --action and --set, so adding it to a writing command turns that into a mere
  // look at the volume.
  if (options.show || (options.action.empty() && options.sets.empty())) {
    Show(editor, globals.json);
    return kExitDone;
  }
  const std::map<std::string, eBootAction> actions = {
      {"pbs", baUsePrimary}, {"cbs", baUseCopy}, {"template", baUseTemplate}};
  if (!options.action.empty()) {
    auto it = actions.find(options.action);
    if (it == actions.end()) return Fail("--action must be pbs, cbs or template");
    editor.action = it->second;
  }
  // Reached with --set alone when the editor proposes nothing; an accepted --action cannot lead
  // here.
  if (editor.action == baDoNotFix || editor.action == baNone)
    return Fail("no action given: choose one with --action pbs|cbs|template");
  if (editor.action == baUseCopy && !editor.HasCopy()) return Fail("this file system keeps no copy of its boot sector");
  // The edits must land in the column of the sector that will be written, so the column follows
  // the action.
  const int column = editor.action == baUsePrimary ? bcPrimary : (editor.action == baUseCopy ? bcCopy : bcTemplate);
  for (const std::string &set : options.sets) {
    const size_t eq = set.find('=');
    // Split at the first equals sign: hidden-sectors=63 has it at 14, which gives the name
    // hidden-sectors and the value 63. Text without one gets -1 and is refused like an unknown
    // name. For a field set twice the later value wins.
    const int field = eq == std::string::npos ? -1 : FieldOfName(set.substr(0, eq), editor.IsFat());
    if (field < 0) return Fail("unknown field in --set " + set);
    editor.texts[column][field] = T(set.substr(eq + 1));
  }
  std::unique_ptr<Device> device(drive->GetDevice());
  if (device) {
    CKString reason;
    std::unique_ptr<Part> part(drive->GetPartition());
    // The range asked about runs from the drive's first sector over the length in the partition
    // record, or over the drive's own count when there is no record. A volume in use is refused
    // before the user is asked anything.
    if (device->CheckInUse(drive->GetStartSector(), part ? part->GetSectorCount() : drive->GetPartitionSectors(),
                           reason) != Device::kUsageFree)
      return Fail("refusing to write: " + Utf8(reason));
  }
  if (!editor.PressRecover()) return kExitFailed;
  // Chosen after PressRecover has accepted the fields, from the state the editor was built on, and
  // by the same column the edits went to.
  const tBYTES &sector = column == bcPrimary ? state.primary : (column == bcCopy ? state.copy : state.proposed);
  std::cerr << "the " << ActionName(editor.action) << " boot sector will be written as the primary boot sector"
            << (state.hasCopy ? " and as its copy" : "") << " of " << Utf8(drive->GetDisplayName()) << std::endl;
  if (!ConfirmWrites(options.yes, "Write the boot sector?")) return kExitDeclined;
  const sBootWriteResult r = WriteDriveBootSectors(*drive, sector, state.hasCopy);
  // Printed even when a write failed; the error texts go to standard error and leave the JSON
  // intact.
  if (globals.json)
    PrintJson({{"action", ActionName(editor.action)}, {"written", r.Ok()}, {"primary_error", r.primary},
               {"copy_error", r.copy}});
  if (r.primary) std::cerr << "tarnwell: unable to recover the primary boot sector: error " << r.primary << std::endl;
  if (r.copy) std::cerr << "tarnwell: unable to recover the copy of the boot sector: error " << r.copy << std::endl;
  if (!r.Ok()) return kExitFailed;
  if (!globals.json) std::cout << "fix-boot-sector: boot sector written\n";
  return kExitDone;
}

CliCommandRegistrar registrar(66, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("fix-boot-sector", "Show or repair the boot sector of a volume");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_option("PART", options.part, "The partition record (its index in devices)")->required();
  command.sub->add_flag("--show", options.show, "Show the boot sectors and write nothing");
  // Checked in RunFixBootSector and not by the parser, so a wrong word is refused only after the
  // sectors were read, and goes unnoticed with --show.
  command.sub->add_option("--action", options.action, "What to write: pbs, cbs or template");
  command.sub->add_option("--set", options.sets, "FIELD=VALUE: change a field of the chosen sector first");
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunFixBootSector;
  return command;
});

}  // namespace
