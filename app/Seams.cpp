/*
 * Runs worker procedures on detached threads and reads the local time for the default seams.
 */
#include "app/Seams.h"

#include <ctime>
#include <new>
#include <system_error>
#include <thread>

bool ThreadWorkerRunner::Start(std::function<void()> procedure) {
  // Only a failed thread start is caught here; an exception escaping procedure itself ends the
  // program.
  try {
    std::thread(std::move(procedure)).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

sDateTime SystemClock::LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  sDateTime t;
  t.Set(u16(local.tm_year + 1900), u8(local.tm_mon + 1), u8(local.tm_mday), u8(local.tm_hour), u8(local.tm_min),
        u8(local.tm_sec));
  return t;
}
