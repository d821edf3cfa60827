// The recovery options dialog (dialog 136) without the window: what it shows when it
// opens, which controls enable which, and what "&Recover" stores. The window layer
// binds its widgets to a CRecoverDialog; tests drive one directly.
#pragma once
#include <string>
#include <vector>

#include "app/AppText.h"

class Drive;
class Prompter;

// What the user chose, kept for the rest of the process.
struct sRecoverChoices {
  Text volume;
  char16_t letter = u'Z';
  bool assignLetter = false;  // false where the system has no drive letters
  bool setActive = false;
  bool backup = true;
  Text backupFile;
  bool automatic = true;  // boot sectors: "Automatic" rather than "Manual"
  bool createExtended = false;
  bool useAllUnallocated = false;
  // The entry keeps the volume's own length rather than the original partition's that
  // the disk's layout shows (EntryLength.h).
  bool keepVolumeSize = false;
};

// The choices the last "&Recover" stored (shared by every Recover of the process; only
// the thread that holds the command lock touches them).
sRecoverChoices &RecoverChoices();

// The user's state folder: $XDG_STATE_HOME/tarnwell, else ~/.local/state/tarnwell;
// empty when neither can be told.
std::string UserStateFolder();
// A backup name made absolute: a name without a folder goes into the state folder.
std::string ResolveBackupPath(const Text &name, const std::string &stateFolder);
// "PARTINFO%d.BKP" with the smallest n from 1 whose file does not exist in the folder;
// the search stops at 99.
Text ProposedBackupName(const std::string &folder);

class CRecoverDialog {
public:
  CRecoverDialog(Prompter &prompter, std::string stateFolder);

  // Fills the controls for a found drive (diskHasExtended: the disk already holds an
  // extended partition; diskIsGpt: a GUID disk, which has no containers to offer).
  void Open(Drive &drive, bool diskHasExtended, bool diskIsGpt = false);

  // The controls. Drive letters do not exist on this system: the list stays hidden and
  // empty, and the recovery assigns none.
  Text volume;                   // 1041
  std::vector<Text> letters;     // 331, "%c:" entries
  int letterSelection = -1;
  bool lettersVisible = false;
  Text sizeText;                 // 340
  bool setActive = false;        // 324
  bool backup = true;            // 325
  Text backupFile;               // 332
  bool automatic = true;         // 338 (339 is its opposite)
  bool createExtended = false;   // 326
  bool useAllUnallocated = false;  // 341
  bool extendedOffered = false;  // whether 326 and 341 may be enabled at all

  // Enabling that follows the boxes.
  bool BackupFileEnabled() const { return backup; }
  bool CreateExtendedEnabled() const { return extendedOffered; }
  bool UseAllEnabled() const { return extendedOffered && createExtended; }
  bool ActiveNoteEnabled() const { return setActive; }  // 342, "boot Operating System from it"

  // "&Recover": stores the choices; asks before an existing backup file is overwritten.
  // True when the dialog closes with OK, false when it stays open.
  bool PressRecover();
  const std::string &StateFolder() const { return stateFolder_; }

private:
  Prompter &prompter_;
  std::string stateFolder_;
};
