#pragma once
// Runs a body in a child process that has given up some capabilities, as a program started
// without them (built by hand, or setcap refused) would run; or the calling thread alone for a scope.
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>

namespace TestSupport {

// The body's exit code; -1 when the child did not end normally or within a minute, 99 when the
// capabilities could not be dropped.
inline int RunWithoutCapabilities(std::initializer_list<int> Capabilities, const std::function<int()>& Body)
{
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[2]{};
    if (::syscall(SYS_capget, &Header, Data) != 0)
      ::_exit(99);
    for (const int Cap : Capabilities) {
      Data[Cap / 32].effective &= ~(1u << (Cap % 32));
      Data[Cap / 32].permitted &= ~(1u << (Cap % 32));
      Data[Cap / 32].inheritable &= ~(1u << (Cap % 32));
    }
    if (::syscall(SYS_capset, &Header, Data) != 0)
      ::_exit(99);
    ::_exit(Body());
  }
  if (Pid < 0)
    return -1;
  int Status = 0;
  for (int Waited = 0; ::waitpid(Pid, &Status, WNOHANG) == 0; Waited += 10) {
    if (Waited >= 60000) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &Status, 0);
      return -1;
    }
    ::usleep(10000);
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The calling thread alone works without one capability for the scope, as a program started
// without it would; the thread has it back afterwards.
class TCapabilityOff
{
public:
  explicit TCapabilityOff(int Capability)
  {
    __user_cap_data_struct Off[2]{};
    if (::syscall(SYS_capget, &FHeader, FSaved) != 0)
      return;
    Off[0] = FSaved[0];
    Off[1] = FSaved[1];
    Off[Capability / 32].effective &= ~(1u << (Capability % 32));
    FOk = ::syscall(SYS_capset, &FHeader, Off) == 0;
  }
  ~TCapabilityOff()
  {
    if (FOk)
      ::syscall(SYS_capset, &FHeader, FSaved);
  }
  TCapabilityOff(const TCapabilityOff&) = delete;
  TCapabilityOff& operator=(const TCapabilityOff&) = delete;

  bool Ok() const { return FOk; }

private:
  __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FSaved[2]{};
  bool FOk = false;
};

} // namespace TestSupport
