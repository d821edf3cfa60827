// The Recover command for a found drive, one flow for both front ends: the questions
// asked before anything is written, the plan of the sectors it will write and the last
// question, the backup of the present partitioning, the optional extended partition
// (container) around the drive, the write itself with its boot-sector check, BOOT.INI
// and every result message. The window fills the choices from its options dialog, the
// command line from its flags; each answers the questions through its own prompter.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/ExtendedContainer.h"
#include "app/RecoverOptions.h"

class CFoundDriveNode;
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
  u64 entrySectors = 0;      // the entry's length planned (the volume's, or the original partition's)
  u64 volumeSectors = 0;     // the found volume's own length
  bool tableChanged = false; // the tree must be rebuilt (also after a container was made and deleted again)
};

sRecoverOutcome RunRecover(const sRecoverRequest &request, Prompter &prompter, RecoverLog &log);

// The window's Recover: the options dialog, then the flow. True when the partition
// table changed, so that the tree must be rebuilt.
bool RecoverFoundDrive(CAppContext &ctx, CFoundDriveNode &node);
