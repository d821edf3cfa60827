// tarnwell check IMAGE.txt: reads an image through and compares its check value.
#include <iostream>

#include "cli/KernelSession.h"

namespace {

std::string imagePath;

int RunCheck(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  CliEvents &events = session.events();
  events.SetProgressLine(true);
  std::vector<std::string> details;
  // Detail lines are collected instead of printed at once, because the output form is chosen only
  // after the check.
  events.SetDetailHandler([&](const CKString &text) { details.push_back(Utf8(text)); });
  std::unique_ptr<Image> image(session.root().GetImage());
  if (!image || image->Open(CKString::FromUtf8(imagePath)) != 0)
    return Fail("cannot open the image " + imagePath);
  sDateTime time;
  u64 first = 0, bytes = 0, bytesPerSector = 512, blockSectors = 1;
  CKString description;
  image->GetInfo(time, first, bytes, bytesPerSector, description, blockSectors);
  const u32 bits = image->Check();
  // Takes the progress line off the terminal before results are printed.
  events.SetProgressLine(false);
  image->Close(false);
  // Each bit is one finding, so several can be set: 20 is 16 + 4, unreadable blocks and a wrong
  // check value.
  const bool incomplete = bits & 1, unreadable = bits & 4, wrongCheck = bits & 16;
  if (globals.json) {
    PrintJson({{"image", imagePath},
               {"bytes", bytes},
               {"bytes_per_sector", bytesPerSector},
               {"result", bits},
               {"incomplete", incomplete},
               {"unreadable", unreadable},
               {"check_value_wrong", wrongCheck},
               {"messages", details}});
  } else {
    // Searching backwards from position 0 can match only at the start, so this keeps the lines
    // that begin with "- "; the JSON object carries every line.
    for (const std::string &line : details)
      if (line.rfind("- ", 0) == 0) std::cout << line << "\n";
    // A comma goes before a finding only when an earlier one was named: 20 gives "unreadable
    // blocks, wrong check value", 17 gives "ends early or was stopped, wrong check value".
    std::cout << "check: " << imagePath << ": "
              << (bits == 0 ? "clean"
                            : std::string(incomplete ? "ends early or was stopped" : "") +
                                  (unreadable ? std::string(incomplete ? ", " : "") + "unreadable blocks" : "") +
                                  (wrongCheck ? std::string(incomplete || unreadable ? ", " : "") + "wrong check value"
                                              : ""))
              << "\n";
  }
  return bits == 0 ? kExitDone : kExitFailed;
}

CliCommandRegistrar registrar(71, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("check", "Read an image through and compare its check value");
  command.sub->add_option("IMAGE", imagePath, "The image's description file")->required();
  command.run = RunCheck;
  return command;
});

}  // namespace
