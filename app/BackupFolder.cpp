/*
 * Finds and makes the folder for partitioning backups, and builds the file names and the message
 * that go with it. BackupFolder falls back to the current folder when DefaultBackupFolder has none
 * to give. NumberedBackupPath expects a model text that BackupModelText has already made fit for a
 * file name.
 */
#include "app/BackupFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/RecoverOptions.h"
#include "kernel/core/Interfaces.h"

namespace {

bool IsFolder(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string BackupFolderPath() {
  const std::string state = UserStateFolder();
  return state.empty() ? std::string() : (std::filesystem::path(state) / "backups").string();
}

bool MakeBackupFolder(const std::string &folder, std::string &reason) {
  if (folder.empty()) {
    reason = "no folder for backups can be told (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  std::filesystem::path at;
  // Walks down from the top: for /a/b it tries /, /a and /a/b in turn, since mkdir makes one level
  // at a time.
  for (const std::filesystem::path &part : std::filesystem::path(folder)) {
    at /= part;
    const std::string path = at.string();
    if (::mkdir(path.c_str(), 0700) == 0) {
      // The mode is meant exactly, whatever the umask took away.
      ::chmod(path.c_str(), 0700);
      continue;
    }
    if (errno == EEXIST && IsFolder(path)) continue;
    reason = "cannot make the folder " + path + ": " +
             (errno == EEXIST ? std::string("a file of that name is in the way") : std::string(std::strerror(errno)));
    return false;
  }
  return true;
}

std::string DefaultBackupFolder() {
  const std::string folder = BackupFolderPath();
  std::string reason;
  if (!folder.empty()) (void)MakeBackupFolder(folder, reason);
  return folder;
}

std::string BackupFolder() {
  std::string folder = DefaultBackupFolder();
  return folder.empty() ? std::string(".") : folder;
}

std::string ProposedBackupFile() {
  const std::string folder = BackupFolder();
  return ResolveBackupPath(ProposedBackupName(folder), folder);
}

std::string NumberedBackupPath(const std::string &folder, const Text &model) {
  std::string path;
  // If numbers 1 and 2 exist, the result ends in Backup3.BKP. With all 99 taken, path still holds
  // number 99, so a returned path is no proof that the file is new.
  for (int n = 1; n <= 99; ++n) {
    path = (std::filesystem::path(folder) / ToUtf8(Format(u"%s Part Info Backup%d.BKP", {model, Dec(n)}))).string();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) break;
  }
  return path;
}

Text BackupModelText(Device &device) {
  CKString s;
  device.GetModel(s);
  if (s.IsEmpty()) device.GetDisplayName(s);
  Text model = FromK(s);
  // Separators and control characters go first, then leading dots and spaces: "../x" becomes
  // ".._x" and then "_x". The name can thus neither climb out of the folder nor be a hidden file.
  for (char16_t &c : model)
    if (c < 32 || c == u'/' || c == u'\\' || c == u':' || c == 0x7F) c = u'_';
  while (!model.empty() && (model.front() == u'.' || model.front() == u' ')) model.erase(model.begin());
  if (model.empty()) model = u"Disk";
  return model;
}

Text BackupSavedText(const std::string &path) {
  return u"The present partitioning (MBR, partition table and volume boot sectors) has been saved to the file:\n\n" +
         T(path) +
         u"\n\nRestore Partitioning Info in the Tools menu, or \"tarnwell restore DEV FILE\", writes it back.";
}
