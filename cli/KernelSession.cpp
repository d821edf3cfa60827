#include "cli/KernelSession.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "kernel/devices/CKDevice.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/platform/Platform.h"

std::string Utf8(const CKString &text) { return text.ToUtf8(); }

void PrintJson(const nlohmann::json &object) { std::cout << object.dump(2) << std::endl; }

int Fail(const std::string &text) {
  std::cerr << "tarnwell: " << text << std::endl;
  return kExitFailed;
}

int ExitForTableStatus(u8 status) {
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
  if (kind == mkUnreadable) ++badRuns_;
  if (quiet_) return;
  if (progressLine_ && isatty(STDERR_FILENO)) std::cerr << "\r\033[K";
  std::cerr << Utf8(text) << std::endl;
}

u32 CliEvents::Ask(u8 kind, const CKString &question, u32 answers) {
  if (ask_) return ask_(kind, question, answers);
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
  std::cerr << "\r\033[K" << perMille_ / 10 << "." << perMille_ % 10 << "%  " << timesText_ << std::flush;
}

KernelSession::~KernelSession() {
  devices_.reset();
  root_.reset();
}

namespace {

// A description file begins with its [PARAMS] section (after a byte-order mark; UTF-16
// files have every other byte zero).
bool IsImageDescription(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  char head[64] = {};
  in.read(head, sizeof head);
  std::string text;
  for (std::streamsize i = 0; i < in.gcount(); ++i)
    if (head[i] != 0) text += head[i];
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) text.erase(0, 2);
  for (char &c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text.rfind("[PARAMS]", 0) == 0;
}

}  // namespace

bool KernelSession::Open(const CliGlobals &globals, std::string &error) {
  sDiskFileOptions options;
  // An image's description file given as a disk opens as the image.
  std::vector<std::string> images = globals.images;
  for (const std::string &disk : globals.disks) (IsImageDescription(disk) ? images : options.files).push_back(disk);
  const bool onlyImages = !globals.disks.empty() && options.files.empty();
  options.bytesPerSector = globals.sectorSize;
  if (!globals.geometry.empty() && !ParseGeometry(globals.geometry, options.heads, options.sectorsPerTrack)) {
    error = "--geometry wants HEADS/SECTORS with 1-255 heads and 1-63 sectors per track, not " + globals.geometry;
    return false;
  }
  if (!ConfigurePlatform(options, error)) return false;
  auto root = std::make_unique<CIRoot>();
  // Disks given as image descriptions only: no block device is touched either.
  if (!root->Create(&events_, onlyImages, onlyImages, onlyImages)) {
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

std::vector<std::string> KernelSession::MissingDeviceReasons() const { return CKPlatform::Get().MissingDeviceReasons(); }

namespace {

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

std::string Lower(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::unique_ptr<Device> KernelSession::ResolveDevice(const std::string &dev, std::string &error) {
  char *end = nullptr;
  long number = dev.empty() ? -1 : std::strtol(dev.c_str(), &end, 10);
  bool isNumber = end && *end == 0 && number >= 0;
  for (u32 i = 0; i < devices_->GetCount(); ++i) {
    std::unique_ptr<Device> d(devices_->GetDevice(i));
    if (!d) continue;
    CKString name, display, system;
    d->GetName(name);
    d->GetDisplayName(display);
    d->GetSystemName(system);
    auto *kernel = dynamic_cast<CIDevice *>(d.get());
    long own = kernel ? long(kernel->Kernel()->Number()) : -1;
    if ((isNumber && number == own) || Lower(dev) == Lower(Utf8(name)) || dev == Utf8(display) ||
        dev == Utf8(system) || (!system.IsEmpty() && SameFile(dev, Utf8(system))))
      return d;
  }
  error = "no device " + dev + " (see: tarnwell devices)";
  return nullptr;
}
