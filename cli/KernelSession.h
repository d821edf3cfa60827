// The kernel for one run of the command line, shared by every command: installs the
// disk files (--disk, TARNWELL_DISKS) or the block devices, creates the root with
// events that write to standard error, resolves a DEV argument, prints JSON and maps
// results to the exit status.
#pragma once
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "cli/CliCommand.h"
#include "kernel/core/Events.h"
#include "kernel/interfaces/FrontEnd.h"

// Progress and messages go to standard error (progress only on a terminal); questions
// get the answer of the ask handler, by default the first choice offered (Yes), which
// for the boot-sector question means "trust the primary boot sector". Retry questions
// after read errors are answered Ignore, so a bad sector never hangs a script.
class CliEvents : public NullEvents {
public:
  using AskHandler = std::function<u32(u8 kind, const CKString &question, u32 answers)>;
  void SetAskHandler(AskHandler handler) { ask_ = std::move(handler); }
  // Answers AskOnError in place of the default (which also prints the text).
  void SetErrorHandler(AskHandler handler) { askOnError_ = std::move(handler); }
  void SetDetailHandler(std::function<void(const CKString &)> handler) { detail_ = std::move(handler); }
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // A progress line (per mille and the kernel's time text) on standard error while on,
  // when it is a terminal.
  void SetProgressLine(bool on);
  // Bad-sector runs reported through Message since the session began.
  unsigned long long BadRunCount() const { return badRuns_; }

  void ShowStatus(const CKString &text) override;
  void Message(u8 kind, const CKString &text) override;
  u32 Ask(u8 kind, const CKString &question, u32 answers) override;
  u32 AskOnError(u8 kind, const CKString &text, u32 answers) override;
  void SetDetail(const CKString &text) override;
  void SetProgress(u32 first, u32 second) override;
  void SetTimes(i64 elapsedSeconds, i64 remainingSeconds, const CKString &text) override;

private:
  void DrawProgress();
  AskHandler ask_;
  AskHandler askOnError_;
  std::function<void(const CKString &)> detail_;
  bool progressLine_ = false;
  u32 perMille_ = 0;
  std::string timesText_;
  unsigned long long badRuns_ = 0;
  bool quiet_ = false;
  bool statusShown_ = false;
};

class KernelSession {
public:
  KernelSession() = default;
  KernelSession(const KernelSession &) = delete;
  KernelSession &operator=(const KernelSession &) = delete;
  ~KernelSession();

  // Installs the backend and enumerates. False with the reason when the options cannot
  // be used or the kernel does not start.
  bool Open(const CliGlobals &globals, std::string &error);

  Root &root() { return *root_; }
  Devices &devices() { return *devices_; }
  CliEvents &events() { return events_; }

  // DEV: the number (128), the name (80h), the display name ("Hard Disk 0") or, for
  // disk files, the file's path. Null with the reason when nothing matches.
  std::unique_ptr<Device> ResolveDevice(const std::string &dev, std::string &error);

  // Why devices of the machine are missing from the list (one line each).
  std::vector<std::string> MissingDeviceReasons() const;

private:
  CliEvents events_;
  std::unique_ptr<Root> root_;
  std::unique_ptr<Devices> devices_;
};

// Kernel text as UTF-8.
std::string Utf8(const CKString &text);

// Prints one JSON object on standard output.
void PrintJson(const nlohmann::json &object);
// Prints "tarnwell: TEXT" on standard error and returns kExitFailed; the text is kept for
// the JSON error object (FailureJson).
int Fail(const std::string &text);
// Keeps the text (and the kernel status code, when one was returned) of a failure that
// was already reported in words.
void NoteFailure(const std::string &text, int status = -1);
// A failure of a command that prints an object of its own under --json: "tarnwell: TEXT"
// on standard error, and (when json) the object with the failure's "error" member beside
// its fields; its message is jsonText when given (the words already shown in the log).
// Returns kExitFailed.
int FailWithObject(bool json, nlohmann::json object, const std::string &text, int status,
                   const std::string &jsonText = {});

// Under --json a command that fails prints, when it printed no object of its own,
// {"error": {"code": exit status, "status": kernel status code or null, "message": text}}.
bool JsonPrinted();
nlohmann::json FailureJson(int exitCode);

// A partition-table status code as the exit status: 0 done, 9 (written, the system did
// not re-read the table) 4, anything else 1.
int ExitForTableStatus(u8 status);
