/*
 * Turns the command line into options and runs one session of the window from them.
 * ParseGuiOptions only collects and checks the arguments; CGuiSession::Start then configures the
 * platform's disks, creates the application over the session's window, prompter, chooser, runner,
 * clock and desktop, and adds the images. The order matters in both directions: the application is
 * created last and goes first, since it works through those other members. The destructor copes
 * with a session that was never started or whose Start failed.
 */
#include "app/qt/GuiSession.h"

#include <QCommandLineParser>
#include <QMessageBox>

#include "app/Application.h"
#include "app/ImageCommands.h"
#include "app/KernelNodes.h"
#include "app/qt/GuiFileChooser.h"
#include "app/qt/GuiPrompter.h"
#include "app/qt/MainWindow.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/platform/Platform.h"

namespace {

// The third value, the value name, is what makes the option take an argument. The option's name
// has to match the string that ParseGuiOptions looks up.
QCommandLineOption DiskOption() {
  return {QStringLiteral("disk"), QStringLiteral("Use this raw image file or block device (a loop device over an "
                                                 "image) as a hard disk (repeatable); no other device is touched."),
          QStringLiteral("FILE")};
}
QCommandLineOption ImageOption() {
  return {QStringLiteral("image"), QStringLiteral("Add this image (its description file) as a device (repeatable)."),
          QStringLiteral("FILE")};
}
QCommandLineOption GeometryOption() {
  return {QStringLiteral("geometry"), QStringLiteral("Heads and sectors per track of --disk files (default 255/63)."),
          QStringLiteral("H/S")};
}
QCommandLineOption SectorSizeOption() {
  return {QStringLiteral("sector-size"), QStringLiteral("Bytes per sector of --disk files (default 512)."),
          QStringLiteral("N")};
}

// Shared by GuiUsage and ParseGuiOptions, so the help text lists just the options that are
// accepted.
void Describe(QCommandLineParser &parser) {
  parser.setApplicationDescription(
      QStringLiteral("Tarnwell: finds lost, deleted or damaged partitions and puts them back into the partition table."));
  parser.addOption(DiskOption());
  parser.addOption(ImageOption());
  parser.addOption(GeometryOption());
  parser.addOption(SectorSizeOption());
  parser.addHelpOption();
  parser.addVersionOption();
}

}  // namespace

QString GuiUsage() {
  QCommandLineParser parser;
  Describe(parser);
  // Read before the application object exists, the help cannot know the program's name.
  return parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("tarnwell-gui"));
}

// On failure the options may already be partly filled, as with a bad sector size after the disks
// were stored. The geometry is kept as text here and checked in Start.
bool ParseGuiOptions(const QStringList &arguments, sGuiOptions &options, QString &error) {
  QCommandLineParser parser;
  Describe(parser);
  // parse() reports an error by returning false, where process() would end the program itself.
  if (!parser.parse(arguments)) {
    error = parser.errorText();
    return false;
  }
  if (!parser.positionalArguments().isEmpty()) {
    error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
    return false;
  }
  options.help = parser.isSet(QStringLiteral("help"));
  options.version = parser.isSet(QStringLiteral("version"));
  for (const QString &disk : parser.values(QStringLiteral("disk"))) options.disks.push_back(disk.toStdString());
  for (const QString &image : parser.values(QStringLiteral("image"))) options.images.push_back(image.toStdString());
  if (options.disks.empty()) {
    // Empty parts are dropped: "/a.img::/b.img" gives two disks. As the colon separates, a path
    // containing one cannot be given this way, only with --disk.
    for (const QString &disk : qEnvironmentVariable("TARNWELL_DISKS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
      options.disks.push_back(disk.toStdString());
  }
  options.geometry = parser.value(QStringLiteral("geometry")).toStdString();
  // Looked at only when given, so that the default of 512 stands otherwise. "abc", "-1" and "0"
  // are refused, "4096" is taken.
  if (parser.isSet(QStringLiteral("sector-size"))) {
    bool ok = false;
    uint size = parser.value(QStringLiteral("sector-size")).toUInt(&ok);
    if (!ok || size == 0) {
      error = QStringLiteral("--sector-size wants a number of bytes, not %1").arg(parser.value(QStringLiteral("sector-size")));
      return false;
    }
    options.sectorSize = size;
  }
  return true;
}

CGuiSession::CGuiSession() : window_(std::make_unique<CMainWindow>()) {
  // The prompter and the chooser are given the window, so it has to exist before them.
  prompter_ = std::make_unique<CGuiPrompter>(window_.get(), desktop_);
  chooser_ = std::make_unique<CGuiFileChooser>(window_.get());
}

CGuiSession::~CGuiSession() {
  if (app_) {
    COperations &ops = app_->Operations();
    // Nothing new starts; what runs is asked to stop and awaited, the window still
    // serving the calls it makes.
    ops.BeginClosing();
    ops.RequestStop();
    // A plain wait would deadlock: a worker may itself be waiting for this thread to carry out a
    // tree change or a dialog.
    window_->ProcessEventsUntil([&ops] { return ops.IsIdle(); });
    app_->Shutdown();
    // Events still to come must find no application rather than a destroyed one, so the window
    // lets go of it first.
    window_->Attach(nullptr);
    app_.reset();
  }
  // As the first member the window would be destroyed last; it is dropped here while the prompter,
  // chooser and desktop still exist.
  window_.reset();
}

bool CGuiSession::Start(const sGuiOptions &options, QString &error, const std::string &lockFile) {
  sDiskFileOptions disks;
  std::vector<std::string> images = options.images;
  SplitDisksAndImages(options.disks, disks.files, images);
  // Judged by what the user gave, not by the split result: the machine's own disks stay out even
  // if disks.files ends up empty.
  disks.diskFilesOnly = !options.disks.empty();
  disks.bytesPerSector = options.sectorSize;
  if (!options.geometry.empty() && !ParseGeometry(options.geometry, disks.heads, disks.sectorsPerTrack)) {
    error = QStringLiteral("--geometry wants HEADS/SECTORS with 1-255 heads and 1-63 sectors per track, not %1")
                .arg(QString::fromStdString(options.geometry));
    return false;
  }
  std::string reason;
  // Has to come before the application starts, because its kernel enumerates the devices
  // configured here.
  if (!ConfigurePlatform(disks, reason)) {
    error = QString::fromStdString(reason);
    return false;
  }
  sAppSeams seams{*window_, *prompter_, *chooser_, runner_, clock_, desktop_,
                  []() -> Root * { return new CIRoot(); }, lockFile};
  app_ = std::make_unique<CApplication>(seams);
  // Attached before Start, since a refresh that finds no application returns without showing
  // anything.
  window_->Attach(app_.get());
  app_->Start();
  if (!images.empty()) {
    CRootNode *root = app_->Tree().RootNode();
    for (const std::string &image : images) {
      // The first image that fails ends the start; images added before it stay in the tree until
      // the session is destroyed.
      if (!root || !root->KernelRoot() || !AddImageDevice(*root->KernelRoot(), image)) {
        error = QStringLiteral("cannot open the image %1").arg(QString::fromStdString(image));
        return false;
      }
    }
    // root cannot be null here: the list is not empty, so the loop has tested it at least once.
    root->Populate();
  }

  // Also reached when only --image was given. With one device in the tree and two reasons
  // reported, the text says "Some disks" and lists both lines.
  if (options.disks.empty()) {
    // Without privileges the machine's disks cannot be opened: say which and why.
    std::vector<std::string> missing = CKPlatform::Get().MissingDeviceReasons();
    for (const std::string &line : missing) app_->Log().LogWarning(T(line));
    CRootNode *root = app_->Tree().RootNode();
    bool none = !root || root->ChildCount() == 0;
    if (none || !missing.empty()) {
      QString text = none ? QStringLiteral("No disk of this machine could be opened.")
                          : QStringLiteral("Some disks of this machine could not be opened.");
      for (const std::string &line : missing) text += QStringLiteral("\n  ") + QString::fromStdString(line);
      text += QStringLiteral("\n\nReading whole disks needs administrator rights: start Tarnwell as root "
                             "(for example with \"sudo tarnwell-gui\"), or open an image of the disk "
                             "with \"tarnwell-gui --disk FILE\".");
      QMessageBox::warning(window_.get(), QStringLiteral("Tarnwell"), text);
    }
  }
  // Disks that could not be opened are no failure: the window is still of use for images.
  return true;
}
