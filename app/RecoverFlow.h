// The Recover command for a found drive, one flow for both front ends: the questions
// asked before anything is written, the plan of the sectors it will write and the last
// question, the backup of the present partitioning, the optional extended partition
// (container) around the drive, the write itself with its boot-sector check, BOOT.INI
// and every result message. The window fills the choices from its options dialog, the
// command line from its flags; each answers the questions through its own prompter.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/ExtendedContainer.h"
#include "app/RecoverOptions.h"
#include "kernel/core/tVECTOR.h"

class CFoundDriveNode;
class CLogView;
class Device;
class Drive;
class Root;

// Where the flow writes its log entries (the window's log, the command line's standard
// error).
class RecoverLog {
public:
  virtual ~RecoverLog() = default;
  virtual void Information(const Text &text) = 0;
  virtual void Warning(const Text &text) = 0;
  virtual void Error(const Text &text) = 0;
};

struct sRecoverRequest {
  Device *device = nullptr;  // the disk the found drive lies on
  Drive *drive = nullptr;    // the found drive
  sRecoverChoices choices;
  bool quickFormatSuspected = false;
  Root *root = nullptr;      // BOOT.INI is checked and corrected through it; null: not
  std::string stateFolder;   // where a backup name without a folder goes
};

struct sRecoverOutcome {
  enum class eEnd : u8 { declined, failed, written };
  eEnd end = eEnd::declined;
  u8 status = 1;             // the recovery's status code (the container's when that stopped it)
  u8 activeStatus = 0;
  std::optional<sSectorArea> container;  // the container made
  std::string backup;        // the backup file made; empty: none
  std::vector<u64> written;  // every sector written
  bool tableChanged = false; // the tree must be rebuilt (also after a container was made and deleted again)
  std::string message;       // the last result message shown (a failed write's with the system's reason)
};

sRecoverOutcome RunRecover(const sRecoverRequest &request, Prompter &prompter, RecoverLog &log);

// The window's log as the flow's.
std::unique_ptr<RecoverLog> WindowRecoverLog(CLogView &log);

// Pieces the recovery of several found partitions shares with this one.
// A yes/no question and a message of the recovery, captioned as the program.
int AskRecoverQuestion(Prompter &prompter, const Text &text, eIcon icon, eQuestion question,
                       int defaultAnswer = baFailed);
void TellRecover(Prompter &prompter, const Text &text, eIcon icon);
// The user's message for a status code, in a box and in the log; nothing for the codes
// that show none. Code 9 is a warning, the others errors. A failed write's message
// carries the system's reason; the message shown is returned.
std::string ShowRecoverStatus(Prompter &prompter, RecoverLog &log, Device &device, u8 code);
bool DiskInitialised(Device &device);
Text QuickFormattedQuestion();
Text NotInitialisedQuestion(Device &device);
// Empty while the drive's boot sector on the disk still describes it; else the refusal.
Text FoundDriveMismatch(Device &device, Drive &drive, u64 start);
// What the boot-sector check will do with the rebuilt boot area, in words.
std::string PreviewBootSectors(Device &device, u64 start, const tBYTES &proposed, u64 copyAt, bool automatic);
// The backup the choices ask for, holding mayWrite too; false when it failed and the
// user chose not to go on without one. made: the file written.
bool BackupBeforeWrites(Device &device, const sRecoverChoices &choices, const std::string &stateFolder,
                        const std::vector<u64> &mayWrite, Prompter &prompter, RecoverLog &log, std::string &made);

// The window's Recover: the options dialog, then the flow. True when the partition
// table changed, so that the tree must be rebuilt.
bool RecoverFoundDrive(CAppContext &ctx, CFoundDriveNode &node);
