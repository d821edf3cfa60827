// A PC emulated by qemu-system-i386 (TCG, no display) that boots a disk image, and
// what its screen shows: the VGA text buffer, read through the QMP monitor socket.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tw::test {

class BootMachine {
public:
  enum class Drive { HardDisk, Floppy };

  BootMachine() = default;
  ~BootMachine();
  BootMachine(const BootMachine &) = delete;
  BootMachine &operator=(const BootMachine &) = delete;

  // Starts the machine on the image; folder holds the monitor socket and screen dumps.
  bool Start(const std::string &image, Drive drive, const std::string &folder);
  // Starts it with a hard disk and a floppy disk, booting from the hard disk.
  bool StartWithFloppy(const std::string &hardDisk, const std::string &floppy, const std::string &folder);

  // Polls the screen until it contains every text, or the wait (seconds) runs out;
  // true when they all appeared.
  bool WaitForScreen(const std::vector<std::string> &texts, double seconds = 30);
  bool WaitUntil(const std::function<bool(const std::string &screen)> &done, double seconds = 30);
  // The 25 lines of the text screen, trailing blanks removed, joined with newlines.
  std::string Screen();
  // Presses and releases a key (a QEMU key code name such as "ret").
  bool PressKey(const std::string &qcode);

  void Stop();

private:
  bool Launch(const std::vector<std::string> &driveArgs, const std::string &folder);
  bool Command(const std::string &json, std::string *reply = nullptr);
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string folder_;
  std::string buffer_;
  int dumps_ = 0;
};

}  // namespace tw::test
