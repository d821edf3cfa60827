// tarnwell image DEV[:PART] OUT.txt: a raw image of a disk, of one of its partition
// records (or, with --drive, of the drive on it), or of a run of sectors, written as a
// description file and chunk files OUT.txt.001, ... (or one file with --single-file).
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "cli/KernelSession.h"
#include "kernel/interfaces/FrontEnd.h"

namespace {

// Checks the options, resolves the source and has a device, partition record or drive write its
// image, then reports the outcome from the result bits. RunImage refuses bad sizes and targets
// that are in use before it opens the session, and tests the source's own file once the device is
// known. SplitSource decides between a whole device and a record. The answers to questions and
// read errors are installed on the session's events before CreateImage starts, because imaging
// asks through them.
struct Options {
  std::string source;
  std::string target;
  std::string chunk;
  bool singleFile = false;
  bool drive = false;
  unsigned long long start = 0;
  unsigned long long count = 0;
  bool yes = false;
  std::string description;
};
Options options;

// "650M", "2G", "4096", "1.5G" is not taken: whole numbers with an optional K/M/G/T
// (powers of 1024). False when malformed or zero.
bool ParseSize(const std::string &text, unsigned long long &bytes) {
  if (text.empty()) return false;
  size_t used = 0;
  unsigned long long value = 0;
  // stoull throws on text without leading digits and on a number too large for 64 bits; both count
  // as malformed. It stops at the first character that is no digit, so "1.5G" leaves the unit
  // ".5G", which matches nothing below.
  try {
    value = std::stoull(text, &used, 10);
  } catch (...) {
    return false;
  }
  std::string unit = text.substr(used);
  unsigned shift = 0;
  if (unit == "K" || unit == "k" || unit == "KiB") shift = 10;
  else if (unit == "M" || unit == "m" || unit == "MiB") shift = 20;
  else if (unit == "G" || unit == "g" || unit == "GiB") shift = 30;
  else if (unit == "T" || unit == "t" || unit == "TiB") shift = 40;
  else if (!unit.empty()) return false;
  // The limit is the largest value that can be shifted without losing bits. For T it is 2^24 - 1,
  // so 16777215T is taken and 16777216T, exactly 2^64 bytes, is refused instead of wrapping to
  // zero.
  if (value == 0 || value > (~0ull >> shift)) return false;
  bytes = value << shift;
  return true;
}

// "DEV:PART" when the part after the last colon is a record index.
void SplitSource(const std::string &text, std::string &dev, std::string &part) {
  size_t colon = text.rfind(':');
  if (colon != std::string::npos && colon > 0 && colon + 1 < text.size() &&
      text.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    dev = text.substr(0, colon);
    part = text.substr(colon + 1);
  } else {
    dev = text;
  }
}

// Compares device and inode numbers, so a symbolic link, a hard link or another spelling of the
// path is recognised. False when either path cannot be examined, as for a target that does not
// exist yet.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Keeps the image from being written into a device node, pipe or folder. A path that stat cannot
// reach counts as absent and is left for the later write to report.
bool IsRegularOrAbsent(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

std::string Plural(unsigned long long n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

int RunImage(CliGlobals &globals) {
  unsigned long long chunkBytes = 0;
  // An empty --chunk leaves chunkBytes at zero, and ParseSize never yields zero, so zero reliably
  // means that no size was given.
  if (!options.chunk.empty() && !ParseSize(options.chunk, chunkBytes)) {
    std::cerr << "tarnwell: --chunk wants a size such as 650M or 4G, not " << options.chunk << std::endl;
    return kExitUsage;
  }
  if (options.singleFile && !options.chunk.empty()) {
    std::cerr << "tarnwell: --chunk and --single-file exclude each other" << std::endl;
    return kExitUsage;
  }
  if (!IsRegularOrAbsent(options.target)) return Fail(options.target + " is not a regular file");
  // A target that is one of the run's own disks or images would be destroyed while being read, so
  // each is compared by identity before anything is opened.
  for (const std::string &disk : globals.disks)
    if (SameFile(disk, options.target)) return Fail("the image would overwrite a disk of this run: " + options.target);
  for (const std::string &image : globals.images)
    if (SameFile(image, options.target)) return Fail("the image would overwrite an image of this run: " + options.target);

  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::string dev, part;
  SplitSource(options.source, dev, part);
  std::unique_ptr<Device> device = session.ResolveDevice(dev, error);
  if (!device) return Fail(error);
  CKString system;
  device->GetSystemName(system);
  // The source may have been named by number or display name, which the checks above cannot match
  // with a path. Its system name can be compared only now that the device is resolved.
  if (!system.IsEmpty() && SameFile(Utf8(system), options.target)) return Fail("the image would overwrite its own source");

  // Existing files are replaced only with --yes or when the user says so on a terminal.
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  CliEvents &events = session.events();
  // Without --yes and without a terminal the answer is a refusal, so a script never waits for
  // input. A refusal is given as kAnswerIgnoreAll where that is among the offered answers, else as
  // 0; end of input on a terminal leaves line empty and refuses too.
  events.SetAskHandler([&](u8, const CKString &question, u32 answers) -> u32 {
    if (options.yes) return kAnswerYes;
    if (!terminal) {
      std::cerr << Utf8(question) << " [no: give --yes to replace]" << std::endl;
      return kAnswerIgnoreAll & answers ? kAnswerIgnoreAll : 0;
    }
    std::cerr << Utf8(question) << " [y/N] " << std::flush;
    std::string line;
    std::getline(std::cin, line);
    return line == "y" || line == "Y" || line == "yes" ? kAnswerYes : (kAnswerIgnoreAll & answers ? kAnswerIgnoreAll : 0);
  });
  // Unreadable blocks are passed over from the first on, so each bad run is reported
  // once, and the rest of the disk is still imaged.
  events.SetErrorHandler([](u8 kind, const CKString &text, u32 answers) -> u32 {
    // Everything other than a read error aborts when abort is offered; kAnswerOk is left for
    // messages that offer neither choice.
    std::cerr << Utf8(text) << std::endl;
    if (kind == mkReadError && (answers & kAnswerIgnoreAll)) return kAnswerIgnoreAll;
    if (answers & kAnswerAbort) return kAnswerAbort;
    return kAnswerOk;
  });
  events.SetProgressLine(true);

  sImageParams params;
  params.fileName = CKString::FromUtf8(options.target);
  // Zero stands for no explicit limit. It is passed both for --single-file and when --chunk is
  // absent, and kImageSingleFile in the options tells the two apart.
  params.chunkBytes = options.singleFile ? 0 : (chunkBytes ? chunkBytes : 0x7FFFFFFFull);
  if (options.chunk.empty() && !options.singleFile) params.chunkBytes = 0;  // FAT targets get the FAT limit
  params.firstSector = options.start;
  params.sectorCount = options.count;
  params.description = CKString::FromUtf8(options.description);
  params.options = kImageKeep | (options.singleFile ? kImageSingleFile : 0);

  u8 result = 0;
  std::string what;
  // The same parameters serve all three sources; firstSector therefore counts from the start of
  // whichever object is imaged, not always from the start of the disk.
  if (part.empty()) {
    result = device->CreateImage(params);
    what = "device";
  } else {
    // SplitSource lets only digits through, so the text can be converted directly. The unique_ptr
    // takes ownership of the record, and a null one means that the index does not exist.
    std::unique_ptr<Part> record(device->GetPartition(unsigned(std::stoul(part)), pfAll));
    if (!record) return Fail("no partition record " + part + " on " + dev);
    if (options.drive) {
      std::unique_ptr<Drive> drive(record->GetDrive());
      if (!drive) return Fail("partition record " + part + " holds no drive this system reads");
      result = drive->CreateImage(params);
      what = "drive";
    } else {
      result = record->CreateImage(params);
      what = "partition";
    }
  }
  // The progress line is switched off before any result or failure is printed, so the two do not
  // share a line.
  events.SetProgressLine(false);
  const unsigned long long bad = events.BadRunCount();
  // The whole values 3 and 33 have to be tested before the bits, since both have bit 0 set and
  // would otherwise be reported as a stopped image. After them bit 0 means stopped and bit 2
  // unreadable sectors, so 5 is both.
  if (result == 3) return Fail("the run leaves the " + what + " (see --start and --count)");
  if (result == 33) return Fail("image creation was refused");
  if (result == 1 && options.drive) return Fail("the drive has no partition record");
  const bool stopped = (result & 1) != 0;
  if (globals.json) {
    PrintJson({{"image", options.target},
               {"result", result},
               {"stopped", stopped},
               {"unreadable", (result & 4) != 0},
               {"bad_runs", bad}});
  } else {
    std::cout << "image: " << options.target << (stopped ? " (stopped)" : "")
              << ((result & 4) ? ", unreadable sectors stored as zeros" : "")
              << (bad ? " (" + Plural(bad, "bad run") + ")" : std::string()) << "\n";
  }
  // Unreadable sectors alone do not make the command fail; they show up just in the report.
  return stopped ? kExitFailed : kExitDone;
}

CliCommandRegistrar registrar(70, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("image", "Create a raw image of a disk, a partition record or a run of sectors");
  command.sub->add_option("SOURCE", options.source, "DEV, or DEV:PART for partition record PART")->required();
  command.sub->add_option("OUT", options.target, "The description file to write (chunks are OUT.001, ...)")
      ->required();
  command.sub->add_option("--chunk", options.chunk, "Largest chunk file (650M, 4G, ...); default: no limit, "
                                                    "2 GiB less 512 bytes on FAT")
      ->type_name("SIZE");
  command.sub->add_flag("--single-file", options.singleFile, "Write the sectors into OUT itself (no description)");
  command.sub->add_flag("--drive", options.drive, "With DEV:PART: image the drive on the record");
  command.sub->add_option("--start", options.start, "First sector, counted from the start of the source");
  command.sub->add_option("--count", options.count, "Number of sectors (default: to the end)");
  command.sub->add_option("--description", options.description, "Free text stored in the description file");
  command.sub->add_flag("--yes", options.yes, "Replace existing image files without asking");
  command.run = RunImage;
  return command;
});

}  // namespace
