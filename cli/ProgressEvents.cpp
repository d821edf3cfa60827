/*
 * Turns Ctrl-C into a flag that running work can poll, then puts the former handler back.
 */
#include "cli/ProgressEvents.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> gStopRequested{false};

extern "C" void OnInterrupt(int) { gStopRequested = true; }

}  // namespace

StopOnInterrupt::StopOnInterrupt() {
  // Clears a Ctrl-C left from an earlier operation.
  gStopRequested = false;
  previous_ = std::signal(SIGINT, OnInterrupt);
}

StopOnInterrupt::~StopOnInterrupt() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }

bool StopOnInterrupt::Requested() { return gStopRequested; }
