/*
 * Turns SIGTERM and SIGINT into a raised flag plus one byte on a non-blocking pipe, which the
 * event loop watches and drains while long jobs poll the flag. The pipe is made once and kept;
 * only the first installation saves the earlier handlers, which uninstallation restores before
 * emptying the pipe and clearing the flag.
 */
#include "GUI.SessionEnd.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};
std::atomic<bool> EndRequested{false};
// The handlers before installation; valid while Installed.
struct sigaction OldTerm = {}, OldInt = {};
bool Installed = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Only an atomic store and a write run here. On a full pipe the non-blocking write fails, which
// does no harm because bytes are already waiting.
void OnSignal(int)
{
  EndRequested.store(true);
  const char Byte = 1;
  [[maybe_unused]] const ssize_t Written = write(SignalPipe[1], &Byte, 1);
}

} // namespace

bool InstallSessionEndSignals()
{
  if (SignalPipe[0] < 0 && pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  struct sigaction Action = {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  // Installed twice, the first one's old handlers are the ones to put back.
  struct sigaction Term = {}, Int = {};
  if (sigaction(SIGTERM, &Action, &Term) != 0)
    return false;
  if (sigaction(SIGINT, &Action, &Int) != 0) {
    sigaction(SIGTERM, &Term, nullptr);
    return false;
  }
  if (!Installed) {
    OldTerm = Term;
    OldInt = Int;
    Installed = true;
  }
  return true;
}

void UninstallSessionEndSignals()
{
  if (Installed) {
    sigaction(SIGTERM, &OldTerm, nullptr);
    sigaction(SIGINT, &OldInt, nullptr);
    Installed = false;
  }
  DrainSessionEndSignal();
  EndRequested.store(false);
}

int SessionEndSignalFd()
{
  return SignalPipe[0];
}

void DrainSessionEndSignal()
{
  char Buffer[16];
  while (SignalPipe[0] >= 0 && read(SignalPipe[0], Buffer, sizeof Buffer) > 0) {
  }
}

bool SessionEndRequested()
{
  return EndRequested.load();
}
