#include "GUI.SessionEnd.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};
std::atomic<bool> EndRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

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
  return sigaction(SIGTERM, &Action, nullptr) == 0 && sigaction(SIGINT, &Action, nullptr) == 0;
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
