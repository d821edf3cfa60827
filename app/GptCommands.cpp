/*
 * Repairs a GUID partition table in two passes over the same kernel call. The first pass only
 * collects the sectors to be written, so that the user can be shown them; the second writes them
 * after the confirmation and a backup. When both copies are sound but differ, the user picks the
 * one to keep, and that choice goes into both passes. Each refusal, cancellation or failed backup
 * ends the command before the writing pass.
 */
#include "app/GptCommands.h"

#include "app/GptPages.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/MaintenanceCommands.h"
#include "app/ResultMessages.h"
#include "kernel/interfaces/FrontEnd.h"

namespace {

constexpr const char16_t *kCaption = u"Tarnwell";
constexpr const char16_t *kRepairTip = u"Rewrite a damaged copy of the GUID partition table (GPT) from the sound one";

// Climbs from the selected node to the disk it belongs to, so the command also works from a
// partition or folder below a disk. Null when the climb meets the root or runs out of parents.
CDeviceNode *DeviceOf(CNode *current) {
  for (CNode *n = current; n; n = n->Parent()) {
    if (n->Kind() == nkRoot) return nullptr;
    if (n->Kind() == nkDevice) return static_cast<CDeviceNode *>(n);
  }
  return nullptr;
}

int Ask(CAppContext &ctx, const Text &text, eButtons buttons, eIcon icon, int defaultAnswer) {
  sMessageBox box{text, kCaption, buttons, icon, true};
  box.defaultAnswer = defaultAnswer;
  return ctx.prompter.MessageBox(box);
}

}  // namespace

// Joins neighbours of the same kind into one line. Sectors 1 (kind A), 2, 3 and 5 (kind B) give
// "sector 1", "sectors 2 to 3" and "sector 5". Only adjacent plan entries are compared, so the
// plan's order decides how well they join.
Text DescribePlanRuns(const sWritePlan &plan) {
  Text out;
  const std::vector<sPlannedSector> &p = plan.sectors;
  for (size_t i = 0; i < p.size();) {
    size_t j = i;
    while (j + 1 < p.size() && p[j + 1].sector == p[j].sector + 1 && p[j + 1].kind == p[i].kind) ++j;
    const Text kind = T(SectorKindName(p[i].kind));
    out += j == i ? Format(u"  sector %I64d (%s)\n", {DecU(p[i].sector), kind})
                  : Format(u"  sectors %I64d to %I64d (%s)\n", {DecU(p[i].sector), DecU(p[j].sector), kind});
    i = j + 1;
  }
  return out;
}

// Stricter than the command itself: the disk node must be the selected one, not just an ancestor.
// The tip is set on every path, and on refusal it gives the reason.
bool RepairGptApplies(CNode *current, Text &tip) {
  CDeviceNode *node = current && current->Kind() == nkDevice ? static_cast<CDeviceNode *>(current) : nullptr;
  Device *device = node ? node->KernelObject() : nullptr;
  if (!device) {
    tip = u"Repair GPT: select a disk with a GUID partition table (GPT)";
    return false;
  }
  if (!device->IsGpt()) {
    tip = u"Repair GPT: this disk has no GUID partition table (GPT) that could be read; Fix MBR repairs an MBR disk";
    return false;
  }
  tip = kRepairTip;
  return true;
}

void RepairGptCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh) {
  CDeviceNode *node = DeviceOf(current);
  if (!node || !node->KernelObject()) {
    Ask(ctx, u"Please select a disk first to Repair GPT for!", eButtons::ok, eIcon::warning, baOk);
    return;
  }
  Device &device = *node->KernelObject();
  const Text disk = DiskName(*node);
  if (!device.IsGpt()) {
    Ask(ctx, u"The disk " + disk + u" has no GUID partition table (GPT) that could be read: there is nothing to repair.",
        eButtons::ok, eIcon::warning, baOk);
    return;
  }
  if (!RefuseWhenInUse(ctx, device, kNotSet, 0, false, disk)) return;

  sGptState state;
  device.GetGptState(state);
  bool fromCopy = false;
  // Only here is there a choice to make; otherwise fromCopy stays false.
  if (state.disagree) {
    const int answer = Ask(ctx,
                           u"Both copies of the GUID partition table on the disk [" + disk +
                               u"] are sound, but they describe different tables.\n\n"
                               u"Click [Yes] to keep the primary table (the copy is rewritten from it)\n"
                               u"Click [No] to keep the copy (the primary table is rewritten from it)\n"
                               u"Click [Cancel] to cancel Repair GPT command",
                           eButtons::yesNoCancel, eIcon::question, baCancel);
    // Anything but a plain Yes or No, such as a closed box, counts as cancelling.
    if (answer != baYes && answer != baNo) return;
    fromCopy = answer == baNo;
  }

  sWritePlan plan;
  device.SetWritePlan(&plan, true);
  const u8 planned = device.RepairGpt(fromCopy);
  // Detached before any return below, since the plan is a local variable and the device must not
  // keep a pointer to it.
  device.SetWritePlan(nullptr, false);
  // For a repair this code means that there was nothing to write, so it is reported as good news
  // and not as a failure.
  if (planned == kEditNoEntry) {
    Ask(ctx, u"Both copies of the GUID partition table on the disk [" + disk +
                 u"] are sound and stand where they belong: there is nothing to repair.",
        eButtons::ok, eIcon::information, baOk);
    return;
  }
  if (planned != kEditDone) {
    ShowResult(ctx, planned);
    // Codes that have a status text of their own are not logged here.
    if (EditStatusText(planned).empty())
      ctx.log.LogError(u"Unable to repair the GUID partition table on the disk: " + disk + u" (" +
                       T(EditStatusMeaning(planned)) + u")");
    return;
  }
  // Chosen before the question so that the path the user agrees to is the one the backup is
  // written to.
  const std::string backup = NumberedBackupPath(BackupFolder(), BackupModelText(device));
  // The copy is named as the source also when the primary table is not in use, even though the
  // user was never asked to choose.
  const Text question =
      u"The GUID partition table on the disk [" + disk + u"] is repaired from its " +
      (state.primaryInUse && !fromCopy ? Text(u"primary table") : Text(u"copy")) + u".\n\nThese sectors are written:\n" +
      DescribePlanRuns(plan) + u"\nThe present partitioning is saved to [" + T(backup) +
      u"] first.\n\nAre you sure you want to repair the GUID partition table?";
  if (Ask(ctx, question, eButtons::yesNo, eIcon::warning, baNo) != baYes) return;
  ctx.log.LogWarning(u"Confirmed repairing the GUID partition table on the disk: " + disk);
  // Without a backup nothing is written: a failure here leaves the disk as it was.
  if (!BackUpBefore(ctx, device, backup,
                    u"Created partitioning info and MBR backup [" + T(backup) + u"]  for the disk: " + disk))
    return;
  sWritePlan written;
  device.SetWritePlan(&written, false);
  // Takes the same fromCopy as the planning pass; another value would write sectors the user did
  // not confirm.
  const u8 code = device.RepairGpt(fromCopy);
  device.SetWritePlan(nullptr, false);
  // Written and done are separate questions: a code can count as written without being kEditDone,
  // and then success is logged and the result is shown as well.
  if (!EditWasWritten(code)) {
    ShowResult(ctx, code, &device);
    ctx.log.LogError(u"Unable to repair the GUID partition table on the disk: " + disk + u" (" +
                     T(EditStatusMeaning(code)) + u")");
  } else {
    ctx.log.LogInformation(Format(u"Successfully repaired the GUID partition table (%d sectors written) on the disk: %s",
                                  {DecU(written.sectors.size()), disk}));
    if (code != kEditDone) ShowResult(ctx, code);
  }
  // Runs after a failed write too, so the display follows whatever the disk now holds.
  refresh();
}
