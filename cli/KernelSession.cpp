/*
 * Starts the kernel for one command, finds the device a user named, and carries messages, JSON
 * output and failures back to the terminal. Open has to succeed before a device is resolved,
 * because it is what fills the device list. The kernel reports through CliEvents, which the
 * session owns and hands to the root. Failure text and status sit in variables of this file: Fail
 * and NoteFailure set them, ExitForTableStatus may add a status, and FailureJson later builds the
 * error object from them.
 */
#include "cli/KernelSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/ImageCommands.h"

std::string Utf8(const CKString &text) { return text.ToUtf8(); }

namespace {
bool jsonPrinted = false;
std::string failureText;
int failureStatus = -1;
}  // namespace

void PrintJson(const nlohmann::json &object) {
  std::cout << object.dump(2) << std::endl;
  jsonPrinted = true;
}

// Replaces both values, so a call without a status also wipes an earlier one back to -1, which
// FailureJson prints as null.
void NoteFailure(const std::string &text, int status) {
  failureText = text;
  failureStatus = status;
}

int Fail(const std::string &text) {
  std::cerr << "tarnwell: " << text << std::endl;
  NoteFailure(text);
  return kExitFailed;
}

bool JsonPrinted() { return jsonPrinted; }

int FailWithObject(bool json, nlohmann::json object, const std::string &text, int status,
                   const std::string &jsonText) {
  const int rc = Fail(text);
  // Fail has just stored the text without a status, so this second call must follow it to put the
  // status and the JSON wording in place.
  NoteFailure(jsonText.empty() ? text : jsonText, status);
  if (json) {
    object["error"] = FailureJson(rc)["error"];
    PrintJson(object);
  }
  return rc;
}

nlohmann::json FailureJson(int exitCode) {
  std::string message = failureText;
  if (message.empty()) {
    switch (exitCode) {
      case kExitUsage: message = "usage error: see tarnwell --help"; break;
      case kExitDeclined: message = "declined or cancelled: nothing was written"; break;
      case kExitNotReread: message = "written, but the system could not re-read the partition table"; break;
      default: message = "failed"; break;
    }
  }
  nlohmann::json status = failureStatus >= 0 ? nlohmann::json(failureStatus) : nlohmann::json(nullptr);
  return {{"error", {{"code", exitCode}, {"status", status}, {"message", message}}}};
}

int ExitForTableStatus(u8 status) {
  // A status noted earlier is kept; only an empty slot (-1) is filled.
  if (status != 0 && failureStatus < 0) failureStatus = status;
  if (status == 0) return kExitDone;
  if (status == 9) return kExitNotReread;
  return kExitFailed;
}

void CliEvents::ShowStatus(const CKString &text) {
  if (quiet_ || !isatty(STDERR_FILENO)) return;
  std::cerr << "\r\033[K" << Utf8(text) << std::flush;
  statusShown_ = !text.IsEmpty();
  if (!statusShown_) std::cerr << "\r" << std::flush;
}

void CliEvents::Message(u8 kind, const CKString &text) {
  // Counted before the quiet check, so BadRunCount stays right when nothing is printed.
  if (kind == mkUnreadable) ++badRuns_;
  if (quiet_) return;
  if (progressLine_ && isatty(STDERR_FILENO)) std::cerr << "\r\033[K";
  std::cerr << Utf8(text) << std::endl;
}

u32 CliEvents::Ask(u8 kind, const CKString &question, u32 answers) {
  if (ask_) return ask_(kind, question, answers);
  // For answers 6 (binary 110) this gives 2; with no answer offered it gives 0.
  u32 first = answers & (~answers + 1);  // the lowest offered answer bit: Yes
  if (!quiet_) std::cerr << Utf8(question) << " [" << (first == kAnswerYes ? "yes" : "first choice") << "]" << std::endl;
  return first;
}

u32 CliEvents::AskOnError(u8 kind, const CKString &text, u32 answers) {
  if (progressLine_ && isatty(STDERR_FILENO)) std::cerr << "\r\033[K";
  if (askOnError_) return askOnError_(kind, text, answers);
  if (!quiet_) std::cerr << Utf8(text) << std::endl;
  if (answers & kAnswerIgnore) return kAnswerIgnore;
  if (answers & kAnswerAbort) return kAnswerAbort;
  return kAnswerOk;
}

void CliEvents::SetDetail(const CKString &text) {
  if (detail_) detail_(text);
}

void CliEvents::SetProgressLine(bool on) {
  // Erases only a line that was on; turning it on or off also resets the figures, so the next
  // operation does not start with old ones.
  if (!on && progressLine_ && !quiet_ && isatty(STDERR_FILENO)) std::cerr << "\r\033[K" << std::flush;
  progressLine_ = on;
  perMille_ = 0;
  timesText_.clear();
}

void CliEvents::SetProgress(u32 first, u32) {
  perMille_ = first;
  DrawProgress();
}

void CliEvents::SetTimes(i64 elapsed, i64 remaining, const CKString &text) {
  timesText_ = Utf8(text);
  if (elapsed > 0 || remaining > 0)
    timesText_ += "  " + std::to_string(elapsed) + " s, about " + std::to_string(remaining) + " s left";
  DrawProgress();
}

void CliEvents::DrawProgress() {
  if (!progressLine_ || quiet_ || !isatty(STDERR_FILENO)) return;
  // Per mille to one decimal: 456 prints as 45.6%, 7 as 0.7%.
  std::cerr << "\r\033[K" << perMille_ / 10 << "." << perMille_ % 10 << "%  " << timesText_ << std::flush;
}

KernelSession::~KernelSession() {
  // The device list goes before the root that made it; events_, declared first, is destroyed last
  // and so outlives the root that was given its address.
  devices_.reset();
  root_.reset();
}

bool KernelSession::Open(const CliGlobals &globals, std::string &error) {
  sDiskFileOptions options;
  // An image's description file given as a disk opens as the image.
  std::vector<std::string> images = globals.images;
  SplitDisksAndImages(globals.disks, options.files, images);
  // Judged by what the user gave, not by options.files: a run whose disks all turned out to be
  // images still asks for disk files only.
  options.diskFilesOnly = !globals.disks.empty();
  options.bytesPerSector = globals.sectorSize;
  if (!globals.geometry.empty() && !ParseGeometry(globals.geometry, options.heads, options.sectorsPerTrack)) {
    error = "--geometry wants HEADS/SECTORS with 1-255 heads and 1-63 sectors per track, not " + globals.geometry;
    return false;
  }
  if (!ConfigurePlatform(options, error)) return false;
  std::unique_ptr<Root> root(NewKernelRoot());
  if (!root->Create(&events_, false, false, false)) {
    error = "the kernel could not start on this system";
    return false;
  }
  root_ = std::move(root);
  for (const std::string &path : images) {
    std::unique_ptr<Image> image(root_->GetImage());
    if (!image || image->Open(CKString::FromUtf8(path)) != 0) {
      error = "cannot open the image " + path;
      return false;
    }
    image->Close(true);
  }
  devices_.reset(root_->GetDevices());
  return true;
}

// The leading :: picks the free function; without it this method would call itself.
std::vector<std::string> KernelSession::MissingDeviceReasons() const { return ::MissingDeviceReasons(); }

namespace {

// Whether a path the user gave names the device's node: a block device by its device
// number (so /dev/disk/by-id links and any other node of the same disk match), a disk
// file by its file identity (so a link or a relative path to it matches).
bool NamesSameNode(const struct stat &given, const CKString &system) {
  struct stat own {};
  if (system.IsEmpty() || stat(Utf8(system).c_str(), &own) != 0) return false;
  if (S_ISBLK(given.st_mode) && S_ISBLK(own.st_mode)) return given.st_rdev == own.st_rdev;
  if (S_ISREG(given.st_mode) && S_ISREG(own.st_mode))
    return given.st_dev == own.st_dev && given.st_ino == own.st_ino;
  return false;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, and bytes of non-ASCII UTF-8 may be
  // negative as plain char.
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::unique_ptr<Device> KernelSession::ResolveDevice(const std::string &dev, std::string &error) {
  char *end = nullptr;
  long number = dev.empty() ? -1 : std::strtol(dev.c_str(), &end, 10);
  // The whole text must read as a number: "128" does, while "80h" stops at the h and is left to
  // the name comparison. For empty text end stays null, so it is no number.
  bool isNumber = end && *end == 0 && number >= 0;
  struct stat given {};
  const bool isPath = !dev.empty() && stat(dev.c_str(), &given) == 0;
  for (u32 i = 0; i < devices_->GetCount(); ++i) {
    std::unique_ptr<Device> d(devices_->GetDevice(i));
    if (!d) continue;
    CKString name, display, system;
    d->GetName(name);
    d->GetDisplayName(display);
    d->GetSystemName(system);
    const long own = long(d->GetNumber());
    // The first device that matches in any way wins. Case is ignored for the name alone; display
    // and system names must match exactly.
    if ((isNumber && number == own) || Lower(dev) == Lower(Utf8(name)) || dev == Utf8(display) ||
        dev == Utf8(system) || (isPath && NamesSameNode(given, system)))
      return d;
  }
  error = "no device " + dev + " (see: tarnwell devices)";
  return nullptr;
}
