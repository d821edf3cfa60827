/*
 * Admits one command at a time by taking a mutex against the threads of this process, then an
 * flock on a shared file against other instances. Unlock releases them in reverse order. When the
 * file cannot be opened, the mutex alone decides.
 */
#include "app/CommandLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

CCSection::~CCSection() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CCSection::DefaultLockFile() {
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/tarnwell-command.lock";
  return "/tmp/tarnwell-" + std::to_string(::getuid()) + "-command.lock";
}

bool CCSection::Initialise() {
  if (!initialised_) {
    // Set before the open, so a failed open is not tried again.
    initialised_ = true;
    // O_NOFOLLOW: in a shared folder such as /tmp a planted link must not redirect us.
    if (!lockFile_.empty()) fd_ = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  // An instance that cannot open the shared file still excludes its own commands.
  return fd_ >= 0;
}

bool CCSection::LockFile(bool wait, unsigned milliseconds) {
  if (!Initialise()) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int rc = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    if (rc == 0) return true;
    if (errno == EINTR) continue;
    // An error other than a held lock returns true, leaving exclusion to the mutex. With a limit
    // of 25 ms, tries come at about 0, 10, 20 and 30 ms, then it gives up.
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return errno != EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CCSection::Lock() {
  mutex_.lock();
  LockFile(true, 0);
}

bool CCSection::TryLock(unsigned milliseconds) {
  if (!mutex_.try_lock()) return false;
  if (!LockFile(false, milliseconds)) {
    mutex_.unlock();
    return false;
  }
  return true;
}

void CCSection::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  mutex_.unlock();
}
