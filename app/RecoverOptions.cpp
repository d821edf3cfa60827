/*
 * Keeps the recovery choices in one process-wide object and runs the dialog state that edits them.
 * Open sets the dialog's fields to their defaults, and PressRecover copies the edited fields into
 * the shared choices, which the recovery then reads. The path helpers decide where the backup
 * goes.
 */
#include "app/RecoverOptions.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/ExtendedContainer.h"
#include "app/Seams.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

// With the error code, a path that cannot be examined counts as absent instead of throwing.
bool FileExists(const std::string &path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

Text Trimmed(Text s) {
  size_t first = s.find_first_not_of(u' ');
  if (first == Text::npos) return Text();
  size_t last = s.find_last_not_of(u' ');
  return s.substr(first, last - first + 1);
}

}  // namespace

sRecoverChoices &RecoverChoices() {
  static sRecoverChoices choices;
  return choices;
}

// Relative values of either variable are ignored. An empty result makes ResolveBackupPath leave
// names as they are.
std::string UserStateFolder() {
  const char *state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return (std::filesystem::path(state) / "tarnwell").string();
  const char *home = std::getenv("HOME");
  if (home && *home == '/') return (std::filesystem::path(home) / ".local" / "state" / "tarnwell").string();
  return {};
}

std::string ResolveBackupPath(const Text &name, const std::string &stateFolder) {
  std::filesystem::path path(ToUtf8(name));
  if (path.is_absolute() || path.has_parent_path() || stateFolder.empty()) return path.string();
  return (std::filesystem::path(stateFolder) / path).string();
}

// Names 1 to 98 are tested; 99 is returned untested, and PressRecover asks before a backup
// overwrites it.
Text ProposedBackupName(const std::string &folder) {
  for (int n = 1; n < 99; ++n) {
    Text name = Format(u"PARTINFO%d.BKP", {Dec(n)});
    if (!FileExists(ResolveBackupPath(name, folder))) return name;
  }
  return u"PARTINFO99.BKP";
}

CRecoverDialog::CRecoverDialog(Prompter &prompter, std::string stateFolder)
    : prompter_(prompter), stateFolder_(std::move(stateFolder)) {}

void CRecoverDialog::Open(Drive &drive, bool diskHasExtended, bool diskIsGpt) {
  volume = FromK(drive.GetLabel());
  // These two shared choices are reset at once, so they change even if the dialog is then
  // cancelled.
  RecoverChoices().letter = u'Z';
  RecoverChoices().setActive = setActive = false;
  letters.clear();
  letterSelection = -1;
  lettersVisible = false;
  const u64 start = drive.GetStartSector(), hidden = drive.GetHiddenSectors();
  extendedOffered = !diskIsGpt && ContainerOffered(hidden, start, diskHasExtended);
  createExtended = useAllUnallocated = extendedOffered && ContainerCheckedByDefault(hidden, start, diskHasExtended);
  const u64 bytes = drive.GetPartitionSectors() * drive.GetBytesPerSector();
  sizeText = Trimmed(FromK(SizeText(i64(bytes))));
  automatic = true;
  backupFile = ProposedBackupName(stateFolder_);
  backup = true;
}

bool CRecoverDialog::PressRecover() {
  sRecoverChoices &c = RecoverChoices();
  c.volume = volume;
  c.setActive = setActive;
  // The test for a negative selection must come before the cast, and without a valid selection the
  // letter set in Open stays.
  if (letterSelection >= 0 && size_t(letterSelection) < letters.size() && !letters[letterSelection].empty())
    c.letter = letters[letterSelection][0];
  c.assignLetter = lettersVisible;
  c.backup = backup;
  c.backupFile = backupFile;
  if (backup && FileExists(ResolveBackupPath(backupFile, stateFolder_))) {
    sMessageBox box{u"Backup Partitioning Info file already exists.\n\nDo you want to overwrite it?", u"Tarnwell",
                    eButtons::yesNo, eIcon::warning, true};
    if (prompter_.MessageBox(box) != baYes) return false;
  }
  c.automatic = automatic;
  c.createExtended = extendedOffered && createExtended;
  c.useAllUnallocated = c.createExtended && useAllUnallocated;
  return true;
}
