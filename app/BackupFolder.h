// Where partitioning backups go when the user names no other place: one folder for
// both front ends, $XDG_STATE_HOME/tarnwell/backups, else ~/.local/state/tarnwell/backups.
// A backup holds a disk's layout and boot sectors, so the folders made for it are the
// user's alone (0700). And the text that tells the user where a backup went.
#pragma once
#include <string>

#include "app/AppText.h"

class Device;

// The folder, without making it; empty when neither XDG_STATE_HOME nor HOME is an
// absolute path.
std::string BackupFolderPath();
// Makes folder and every missing folder above it with mode 0700; folders that exist are
// left as they are. False, with the system's reason, when it is not a folder afterwards.
bool MakeBackupFolder(const std::string &folder, std::string &reason);
// BackupFolderPath(), made when missing. Empty when no folder can be told. A folder that
// could not be made is still returned: the backup written into it then fails and says
// where it tried, rather than landing somewhere the user does not look.
std::string DefaultBackupFolder();
// Where the commands' backups go: DefaultBackupFolder(), else the current folder.
std::string BackupFolder();
// A new PARTINFOn.BKP in BackupFolder(), the backup a writing command makes when the
// user names none.
std::string ProposedBackupFile();

// "<folder>/<model> Part Info Backup<n>.BKP" with the smallest n from 1 whose file does
// not exist (the search stops at 99). The model text comes from the disk: characters
// that could leave the folder are replaced.
std::string NumberedBackupPath(const std::string &folder, const Text &model);
// The disk's model text as a file-name part (the display name when it has none).
Text BackupModelText(Device &device);

// What a front end shows once a backup file is written: where it is and how the
// partitioning comes back from it.
Text BackupSavedText(const std::string &path);
