/*
 * Holds the window's commands as two constant tables: one row per command with its menu, captions,
 * picture and flags, and a separate list giving the toolbar's order. The two are tied together
 * only by the command identifier, which FindCommand turns into its row. Both are fixed at compile
 * time, so the spans and pointers handed out stay valid for the whole run.
 */
#include "app/qt/CommandTable.h"

#include "app/AppIds.h"

namespace {

// Rows of one menu stand together because their sequence here is the menu's sequence; moving a row
// moves the entry and its separator with it. The three radio rows form one block, opened by a
// separator. cmdStop has neither menu nor menu caption, so the toolbar is its only place.
constexpr sCommandEntry kCommands[] = {
    {cmdCreateImage, eMenu::file, "&Create Raw Disk Image...", "image", "Image", "Create Raw Disk Image", false, false},
    {cmdOpenImage, eMenu::file, "&Open Image...", nullptr, nullptr, nullptr, false, false},
    {cmdCopyTo, eMenu::file, "Copy &To...", nullptr, nullptr, nullptr, true, false},
    {cmdSaveScanResults, eMenu::file, "Save Scan Results ...", nullptr, nullptr, nullptr, true, false},
    {cmdOpenScanResults, eMenu::file, "Open Scan Results ...", nullptr, nullptr, nullptr, false, false},
    {cmdClearLog, eMenu::file, "Clear &Log", nullptr, nullptr, nullptr, true, false},
    {cmdSaveLog, eMenu::file, "&Save Log...", nullptr, nullptr, nullptr, false, false},
    {cmdSaveHardwareInfo, eMenu::file, "Save Hardware &Info...", nullptr, nullptr, nullptr, true, false},
    {cmdExit, eMenu::file, "E&xit", nullptr, nullptr, nullptr, true, false},
    {cmdRefresh, eMenu::view, "&Refresh", nullptr, nullptr, nullptr, false, false},
    {cmdProperties, eMenu::view, "&Properties", "properties", "Info", "Properties", false, false},
    {cmdShowAll, eMenu::view, "Show &All Entries", nullptr, nullptr, nullptr, true, true},
    {cmdShowExisting, eMenu::view, "Show &Existing Entries Only", nullptr, nullptr, nullptr, false, true},
    {cmdShowDeleted, eMenu::view, "Show &Deleted Entries Only", nullptr, nullptr, nullptr, false, true},
    {cmdQuickScan, eMenu::tools, "&QuickScan", "quickscan", "QuickScan", "Basic Scan (Quick)", false, false},
    {cmdSuperScan, eMenu::tools, "SuperS&can...", "superscan", "SuperScan", "Advanced SuperScan (Slow)", false, false},
    {cmdBackupPartitioning, eMenu::tools, "Backup Partitioning Info ...", nullptr, nullptr, nullptr, true, false},
    {cmdRestorePartitioning, eMenu::tools, "Restore Partitioning Info...", nullptr, nullptr, nullptr, false, false},
    {cmdFixMbr, eMenu::tools, "Fix MBR (Create Typical MBR)", nullptr, nullptr, nullptr, true, false},
    {cmdRepairGpt, eMenu::tools, "Repair GPT", nullptr, nullptr, nullptr, false, false},
    {cmdFixBootSector, eMenu::tools, "Fix Boot Sector...", nullptr, nullptr, nullptr, false, false},
    {cmdDeleteInvalidPartition, eMenu::tools, "Delete Invalid Partition", nullptr, nullptr, nullptr, false, false},
    {cmdRecover, eMenu::tools, "&Recover...", "recover", "Recover", "Recover selected partition", true, false},
    {cmdHelp, eMenu::help, "&Contents", nullptr, nullptr, nullptr, false, false},
    {cmdReportBug, eMenu::help, "&Report the Bug", nullptr, nullptr, nullptr, false, false},
    {cmdAbout, eMenu::help, "&About Tarnwell", "about", "About", "About", true, false},
    {cmdStop, eMenu::none, nullptr, "stop", "Stop", "Cancel command in progress", false, false},
};

// Each identifier here has a row with a picture, and each row with a picture is listed here; a new
// toolbar button needs both entries.
constexpr u32 kToolbar[] = {cmdQuickScan, cmdSuperScan, cmdStop,       cmdRecover, 0, cmdCreateImage,
                            0,            cmdProperties, 0,            cmdAbout};

}  // namespace

std::span<const sCommandEntry> CommandEntries() { return kCommands; }

// Returns the first match of a linear search, so identifiers must stay unique; an unknown one
// gives null.
const sCommandEntry *FindCommand(u32 id) {
  for (const sCommandEntry &entry : kCommands)
    if (entry.id == id) return &entry;
  return nullptr;
}

std::span<const u32> ToolbarOrder() { return kToolbar; }
