/*
 * Builds or reuses the simulated LAN for gtest programs and runs commands inside its network
 * namespaces. EnsureUp runs once per program: it checks for root and namespace support, takes a
 * machine-wide file lock, then reuses a LAN that lan.sh status reports up or brings one up. It
 * records in the shared TState whether this program owns that LAN. TState is a function-local
 * static, so at program exit its destructor takes down only an owned LAN and then drops the lock.
 * RunCommand forks a child in its own process group and drains its output until end of file or a
 * deadline; TTempHost builds on it.
 */
#include "LanHarness.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CORVANE_LAN_SCRIPT
#error "CORVANE_LAN_SCRIPT must name lan.sh"
#endif

namespace lan {

namespace {

// Shared by EnsureUp, Skipped and program exit. Reason stays empty on success, and Skipped marks a
// reason that should skip the test rather than fail it.
struct TState
{
  std::string Reason;
  bool Skipped = false;
  bool Owned = false;
  int LockFd = -1;

  ~TState()
  {
    // Only a LAN this program built; one built by ctest's fixture stays for the next program.
    if (Owned)
      RunCommand({CORVANE_LAN_SCRIPT, "down"}, 30000);
    // Closing the descriptor releases the flock, so the lock is held until lan.sh down has
    // finished.
    if (LockFd >= 0)
      close(LockFd);
  }
};

// The LAN is one per machine: test programs of other runs wait for their turn, bounded.
bool TakeLock(TState& S)
{
  // Errors are ignored here; if the directory cannot exist, the open below fails and TakeLock
  // returns false.
  mkdir("/run/lock", 0755);
  S.LockFd = open("/run/lock/corvane-lan.lock", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (S.LockFd < 0)
    return false;
  // 2400 tries spaced 100 ms apart bound the wait at 240 seconds, the four minutes quoted in
  // EnsureUp's reason.
  for (int I = 0; I < 2400; ++I) {
    if (flock(S.LockFd, LOCK_EX | LOCK_NB) == 0) {
      // Set in this process's environment, so every child started afterwards, lan.sh included,
      // inherits it.
      setenv("CORVANE_LAN_LOCKED", "1", 1);
      return true;
    }
    usleep(100 * 1000);
  }
  return false;
}

TState& State()
{
  // Built on first use and destroyed at program exit, which is when the LAN is taken down.
  static TState S;
  return S;
}

} // namespace

const std::vector<THost>& Hosts()
{
  static const std::vector<THost> All{Watch, Dns, NetBios, Mdns, Snmp, SnmpWeb, Web, Redirect, Named, NoIcmp, SlowArp, Gateway};
  return All;
}

const std::string& EnsureUp()
{
  static std::once_flag Once;
  // call_once runs the set-up a single time however many tests call EnsureUp; later calls only
  // return the stored reason.
  std::call_once(Once, [] {
    TState& S = State();
    if (geteuid() != 0) {
      S.Reason = "LAN tests need root to build network namespaces: skipped";
      S.Skipped = true;
      return;
    }
    struct stat St{};
    if (stat("/proc/self/ns/net", &St) != 0) {
      S.Reason = "no network namespaces on this system: skipped";
      S.Skipped = true;
      return;
    }
    // Skipped stays false on a lock time-out, so LAN_REQUIRE fails the test instead of skipping
    // it.
    if (!TakeLock(S)) {
      S.Reason = "another run kept /run/lock/corvane-lan.lock for four minutes";
      return;
    }
    // A LAN already up is reused with Owned left false, so this program never takes it down.
    if (RunCommand({CORVANE_LAN_SCRIPT, "status"}, 10000).ExitCode == 0)
      return;
    TRunResult Up = RunCommand({CORVANE_LAN_SCRIPT, "up"}, 120000);
    if (Up.ExitCode != 0) {
      S.Reason = "lan.sh up failed:\n" + Up.Output;
      return;
    }
    S.Owned = true;
  });
  return State().Reason;
}

bool Skipped()
{
  return State().Skipped;
}

TRunResult RunCommand(const std::vector<std::string>& Args, int TimeoutMs, const std::string& Netns)
{
  TRunResult Result;
  std::vector<std::string> Full;
  if (!Netns.empty())
    Full = {"ip", "netns", "exec", Netns};
  Full.insert(Full.end(), Args.begin(), Args.end());
  if (Full.empty())
    return Result;

  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0)
    return Result;
  std::vector<char*> Argv;
  for (std::string& A : Full)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);

  pid_t Pid = fork();
  if (Pid < 0) {
    close(Pipe[0]);
    close(Pipe[1]);
    return Result;
  }
  if (Pid == 0) {
    // Its own process group, so a time-out ends everything it started.
    setpgid(0, 0);
    // stdout and stderr share the pipe, so Output holds both interleaved in the order written.
    dup2(Pipe[1], 1);
    dup2(Pipe[1], 2);
    int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0)
      dup2(Null, 0);
    execvp(Argv[0], Argv.data());
    // Reached only when execvp fails; 127 is the shell's code for a command not found.
    _exit(127);
  }
  // The parent must drop its write end, or read would never see end of file once the child exits.
  close(Pipe[1]);

  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  bool TimedOut = false;
  char Buf[4096];
  for (;;) {
    // Recomputed on each pass, so the total wait is bounded: with TimeoutMs 10000 and 3000 ms
    // spent, poll waits at most 7000 ms.
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      TimedOut = true;
      break;
    }
    pollfd P{Pipe[0], POLLIN, 0};
    int N = poll(&P, 1, static_cast<int>(Left.count()));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      continue;
    ssize_t Got = read(Pipe[0], Buf, sizeof Buf);
    if (Got < 0 && errno == EINTR)
      continue;
    if (Got <= 0)
      break;
    Result.Output.append(Buf, static_cast<std::size_t>(Got));
  }
  close(Pipe[0]);
  if (TimedOut)
    kill(-Pid, SIGKILL);
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  if (!TimedOut && WIFEXITED(Status))
    Result.ExitCode = WEXITSTATUS(Status);
  else if (TimedOut)
    Result.Output += "\n(timed out)";
  return Result;
}

std::string DhcpLease()
{
  TRunResult R = RunCommand({CORVANE_LAN_SCRIPT, "dhcp"}, 30000);
  if (R.ExitCode != 0)
    return {};
  // Only the first line of the output is taken; with no newline, find gives npos and the whole
  // output is kept.
  std::string Ip = R.Output.substr(0, R.Output.find('\n'));
  return Ip;
}

TNetnsScope::TNetnsScope(const std::string& Netns)
{
  // thread-self, not self, because setns switches only the calling thread.
  FOld = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int New = open(("/run/netns/" + Netns).c_str(), O_RDONLY | O_CLOEXEC);
  // Both opens must succeed; otherwise FOk stays false and the destructor does not switch back.
  if (FOld >= 0 && New >= 0)
    FOk = setns(New, CLONE_NEWNET) == 0;
  if (New >= 0)
    close(New);
}

TNetnsScope::~TNetnsScope()
{
  if (FOld >= 0) {
    if (FOk)
      setns(FOld, CLONE_NEWNET);
    close(FOld);
  }
}

TTempHost::TTempHost(const std::string& Name, int Octet)
  : FName(Name), FNetns("cvl-t" + Name), FPort("pt" + Name), FIP("10.213.77." + std::to_string(Octet))
{
  char Mac[18];
  // Octet & 0xFF keeps the last byte to two hex digits, so 17 characters and the terminator fit in
  // Mac; Octet 76 gives 02:cb:4d:77:02:4c.
  std::snprintf(Mac, sizeof Mac, "02:cb:4d:77:02:%02x", Octet & 0xFF);
  FMAC = Mac;
  // Removes a namespace of the same name left by an earlier run; its result is ignored.
  RunCommand({"ip", "netns", "del", FNetns});
  const std::vector<std::vector<std::string>> Steps{
      {"ip", "netns", "add", FNetns},
      {"ip", "-n", FNetns, "link", "set", "lo", "up"},
      {"ip", "link", "add", FPort, "netns", Watch.Netns, "type", "veth", "peer", "name", "eth0", "netns", FNetns},
      {"ip", "-n", Watch.Netns, "link", "set", FPort, "master", "br0", "up"},
      {"ip", "-n", FNetns, "link", "set", "eth0", "address", FMAC},
      {"ip", "-n", FNetns, "addr", "add", FIP + "/24", "dev", "eth0"},
      {"ip", "-n", FNetns, "link", "set", "eth0", "up"},
  };
  // Steps run in order and stop at the first failure, leaving FOk false; the destructor removes
  // whatever was made.
  for (const auto& Step : Steps)
    if (RunCommand(Step).ExitCode != 0)
      return;
  FOk = true;
}

TTempHost::~TTempHost()
{
  for (const int Pid : FPids) {
    // Each spawned program leads its own process group, so the group is killed and the leader
    // reaped.
    kill(-Pid, SIGKILL);
    int Status = 0;
    waitpid(Pid, &Status, 0);
  }
  // The namespace's end takes its veth pair, and with it the bridge port.
  RunCommand({"ip", "netns", "del", FNetns});
  RunCommand({"ip", "-n", Watch.Netns, "link", "del", FPort});
}

bool TTempHost::Spawn(const std::vector<std::string>& Args)
{
  std::vector<std::string> Full{"ip", "netns", "exec", FNetns};
  Full.insert(Full.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (std::string& A : Full)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const pid_t Pid = fork();
  if (Pid < 0)
    return false;
  if (Pid == 0) {
    setpgid(0, 0);
    // stdin and stdout go to /dev/null; stderr stays the test program's own.
    const int Null = open("/dev/null", O_RDWR);
    if (Null >= 0) {
      dup2(Null, 0);
      dup2(Null, 1);
    }
    execvp(Argv[0], Argv.data());
    _exit(127);
  }
  FPids.push_back(Pid);
  return true;
}

TRunResult TTempHost::Run(const std::vector<std::string>& Args, int TimeoutMs) const
{
  return RunCommand(Args, TimeoutMs, FNetns);
}

bool TTempHost::Leave()
{
  // Only eth0 goes down; the namespace and its bridge port stay until the destructor.
  return RunCommand({"ip", "-n", FNetns, "link", "set", "eth0", "down"}).ExitCode == 0;
}

void TLanTest::SetUp()
{
  // Each test brings the LAN up or reuses it before its body, then skips or fails with EnsureUp's
  // reason.
  LAN_REQUIRE();
}

} // namespace lan
