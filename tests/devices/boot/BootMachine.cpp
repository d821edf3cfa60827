/*
 * Runs qemu-system-i386 as a child process and drives it through one-line JSON commands on a Unix
 * socket. Both ways of starting end in Launch, which spawns the child, connects and completes the
 * monitor's handshake; pid_ and socket_ then tell the other methods what is alive. Screen has the
 * emulator dump its text memory to a file and turns that into lines, and the waiting methods poll
 * it until a condition holds. Stop, also run by the destructor, ends the child and resets both
 * fields.
 */
#include "tests/devices/boot/BootMachine.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/TestSupport.h"

extern char **environ;

namespace tw::test {

namespace {

// In VGA text memory a cell is two bytes, the character first and its colour attribute second.
constexpr unsigned kTextBuffer = 0xB8000;
constexpr int kColumns = 80, kRows = 25;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

BootMachine::~BootMachine() { Stop(); }

bool BootMachine::Start(const std::string &image, Drive drive, const std::string &folder) {
  if (drive == Drive::Floppy) return Launch({"-drive", "file=" + image + ",format=raw,if=floppy", "-boot", "order=a"}, folder);
  return Launch({"-drive", "file=" + image + ",format=raw,if=ide", "-boot", "order=c"}, folder);
}

bool BootMachine::StartWithFloppy(const std::string &hardDisk, const std::string &floppy, const std::string &folder) {
  return Launch({"-drive", "file=" + hardDisk + ",format=raw,if=ide", "-drive", "file=" + floppy + ",format=raw,if=floppy",
                 "-boot", "order=c"},
                folder);
}

bool BootMachine::Launch(const std::vector<std::string> &driveArgs, const std::string &folder) {
  folder_ = folder;
  const std::string socketPath = folder + "/qmp.sock";
  std::vector<std::string> args = {"qemu-system-i386", "-display", "none", "-accel", "tcg",
                                   "-m", "32", "-serial", "none", "-parallel", "none",
                                   "-nic", "none", "-qmp", "unix:" + socketPath + ",server=on,wait=off"};
  args.insert(args.end(), driveArgs.begin(), driveArgs.end());
  std::vector<char *> argv;
  // The pointers lead into the strings of args, so args must not change between here and the
  // spawn.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string log = folder + "/qemu.log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the redirection of descriptor 1, so that error output lands in the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawnp(&pid_, "qemu-system-i386", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, socketPath.c_str());
  // The emulator needs a moment to create its socket: up to 100 tries, 50 ms apart, give it about
  // five seconds.
  for (int i = 0; i < 100 && socket_ < 0; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      socket_ = fd;
      break;
    }
    if (fd >= 0) ::close(fd);
    // The child has ended and is reaped by this call, so pid_ is cleared to keep Stop from waiting
    // for it or signalling it.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    Sleep(50);
  }
  if (socket_ < 0) return false;
  std::string greeting;
  // The greeting must be read first, or it would be taken for the reply to qmp_capabilities, which
  // QMP demands before other commands.
  return Command("", &greeting) && Command(R"({"execute":"qmp_capabilities"})");
}

// Sends one command (none for the greeting) and reads up to its reply line; event lines
// that arrive in between are skipped.
bool BootMachine::Command(const std::string &json, std::string *reply) {
  if (socket_ < 0) return false;
  if (!json.empty()) {
    std::string line = json + "\n";
    if (::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return false;
  }
  for (;;) {
    size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      // Bytes after the newline stay in buffer_ for the next line or the next call.
      buffer_.erase(0, nl + 1);
      if (line.find("\"event\"") != std::string::npos) continue;
      if (reply) *reply = line;
      return line.find("\"error\"") == std::string::npos;
    }
    char chunk[4096];
    ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
  }
}

std::string BootMachine::Screen() {
  const std::string dump = folder_ + "/screen" + std::to_string(dumps_++) + ".bin";
  const std::string cmd = R"({"execute":"pmemsave","arguments":{"val":)" + std::to_string(kTextBuffer) +
                          R"(,"size":)" + std::to_string(kColumns * kRows * 2) + R"(,"filename":")" + dump + "\"}}";
  // The reply comes once the dump is written, so the file can be read straight away.
  if (!Command(cmd)) return "";
  std::vector<uint8_t> cells = ReadFile(dump);
  std::remove(dump.c_str());
  std::string text;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int col = 0; col < kColumns; ++col) {
      // Row 1, column 2 is cell 82, whose character is byte 164.
      size_t at = size_t(row * kColumns + col) * 2;
      char c = at < cells.size() ? char(cells[at]) : ' ';
      line += (c >= 32 && c < 127) ? c : ' ';
    }
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

bool BootMachine::WaitUntil(const std::function<bool(const std::string &)> &done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    const std::string screen = Screen();
    // An empty string means that the dump failed; done never sees it, and polling goes on.
    if (!screen.empty() && done(screen)) return true;
    Sleep(100);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool BootMachine::WaitForScreen(const std::vector<std::string> &texts, double seconds) {
  return WaitUntil(
      [&](const std::string &screen) {
        for (const auto &t : texts)
          if (screen.find(t) == std::string::npos) return false;
        return true;
      },
      seconds);
}

bool BootMachine::PressKey(const std::string &qcode) {
  return Command(R"({"execute":"send-key","arguments":{"keys":[{"type":"qcode","data":")" + qcode + "\"}]}}");
}

void BootMachine::Stop() {
  if (socket_ >= 0) {
    Command(R"({"execute":"quit"})");
    ::close(socket_);
    socket_ = -1;
  }
  if (pid_ > 0) {
    // Forty waits of 50 ms: the child has about one second to quit by itself before SIGKILL, then
    // another to be reaped.
    for (int i = 0; i < 40 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) {
      if (i == 20) kill(pid_, SIGKILL);
      Sleep(50);
    }
    waitpid(pid_, nullptr, WNOHANG);
    pid_ = -1;
  }
}

}  // namespace tw::test
