#pragma once
// A network namespace of the calling thread's own for the scope: a well-known port bound there
// clashes with nothing on the machine, and its ports are privileged as the kernel's default has it.
// Threads started meanwhile are in it too. Creating one needs root.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace TestSupport {

class TPrivateNetwork
{
public:
  TPrivateNetwork() : FOld(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
  {
    FOk = FOld >= 0 && ::unshare(CLONE_NEWNET) == 0;
  }
  ~TPrivateNetwork()
  {
    if (FOk)
      ::setns(FOld, CLONE_NEWNET);
    if (FOld >= 0)
      ::close(FOld);
  }
  TPrivateNetwork(const TPrivateNetwork&) = delete;
  TPrivateNetwork& operator=(const TPrivateNetwork&) = delete;

  bool Ok() const { return FOk; }

private:
  int FOld;
  bool FOk = false;
};

} // namespace TestSupport
