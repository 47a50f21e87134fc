#pragma once
// What the benchmarks that measure a whole session share: each step runs in a child process of its
// own, so the peak memory it prints is that step's alone.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace BenchSupport {

// Peak resident memory of this process so far, in MB.
inline double PeakRssMb()
{
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0)
      return std::atof(Line.c_str() + 6) / 1024.0;
  return 0;
}

// Runs Step in a child process; false when it failed.
template <typename TStep>
bool InChild(TStep&& Step)
{
  std::fflush(stdout);
  const pid_t Child = ::fork();
  if (Child < 0)
    return false;
  if (Child == 0) {
    Step();
    std::fflush(stdout);
    ::_exit(0);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

} // namespace BenchSupport
