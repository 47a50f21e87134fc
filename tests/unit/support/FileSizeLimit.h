#pragma once
// A full disk for the files of this process, without root: while a TFileSizeLimit lives, no file
// grows past its limit.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

namespace TestSupport {

// No file of the process grows past Limit bytes in the scope: a write beyond it fails with EFBIG,
// as one fails on a full disk (the signal that would end the process is ignored meanwhile).
class TFileSizeLimit
{
public:
  explicit TFileSizeLimit(rlim_t Limit)
  {
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit Low = FOld;
    Low.rlim_cur = std::min(Limit, FOld.rlim_max);
    setrlimit(RLIMIT_FSIZE, &Low);
  }
  ~TFileSizeLimit()
  {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = SIG_DFL;
};

} // namespace TestSupport
