// CCSection: the process-wide command lock that lets at most one long command run.
// With a lock file it also excludes the commands of other running instances (the
// file stands for a system-wide semaphore); without one it is a plain mutex.
#pragma once
#include <mutex>
#include <string>

class CCSection {
public:
  CCSection() = default;
  explicit CCSection(std::string lockFile) : lockFile_(std::move(lockFile)) {}
  ~CCSection();
  CCSection(const CCSection &) = delete;
  CCSection &operator=(const CCSection &) = delete;

  void Lock();  // waits without time limit
  // Tries without waiting; the time limit only applies to the cross-instance lock,
  // which is polled until it has passed.
  bool TryLock(unsigned milliseconds);
  void Unlock();

  // The default lock file: $XDG_RUNTIME_DIR/tarnwell-command.lock, else
  // /tmp/tarnwell-UID-command.lock (apart from the file that marks a running instance).
  static std::string DefaultLockFile();

private:
  bool Initialise();  // opens the lock file on first use; false when it cannot be opened
  bool LockFile(bool wait, unsigned milliseconds);
  std::mutex mutex_;
  std::string lockFile_;
  int fd_ = -1;
  bool initialised_ = false;
};
