// Probes every address of the simulated LAN's /24 with 128 probe threads at once (or as many as
// the first argument says), as a scan does, and prints the wall time, the slowest silent address,
// the slowest live host and the peak resident memory. Needs root: it brings the LAN of tests/lan
// up (or uses the one that is up).
#include "Core.ThreadPool.h"
#include "LanHarness.h"

#include <QCoreApplication>

#include <sched.h>
#include <sys/resource.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <string>

using namespace std::chrono;

namespace {

int ThreadLimit = 128;

struct TRun
{
  std::deque<TIPAddr> Queue;
  int Running = 0;
  int Live = 0;
  int Silent = 0;
  milliseconds SlowestSilent{0};
  milliseconds SlowestLive{0};
  std::string SlowestLiveIP;
  std::string SlowestSilentIP;
};

void StartNext(TRun& Run);

void StartProbe(TRun& Run, const TIPAddr& IP)
{
  auto* Probe = new TWorkerThread(IP, false);
  const auto Start = steady_clock::now();
  Probe->FreeOnTerminate = true;
  Probe->OnTerminate = [&Run, Start](TThread* Sender) {
    const auto* P = static_cast<TWorkerThread*>(Sender);
    const auto Took = duration_cast<milliseconds>(steady_clock::now() - Start);
    if (P->Result().Answers.Empty()) {
      ++Run.Silent;
      if (Took > Run.SlowestSilent) {
        Run.SlowestSilent = Took;
        Run.SlowestSilentIP = IPToStr(P->IP());
      }
    } else {
      ++Run.Live;
      if (Took > Run.SlowestLive) {
        Run.SlowestLive = Took;
        Run.SlowestLiveIP = IPToStr(P->IP());
      }
    }
    --Run.Running;
    StartNext(Run);
  };
  ++Run.Running;
  Probe->Start();
}

void StartNext(TRun& Run)
{
  while (Run.Running < ThreadLimit && !Run.Queue.empty()) {
    const TIPAddr IP = Run.Queue.front();
    Run.Queue.pop_front();
    StartProbe(Run, IP);
  }
  if (Run.Running == 0 && Run.Queue.empty())
    QCoreApplication::quit();
}

// The LAN's resolver for the reverse look-ups, as `ip netns exec` would give a program inside it.
bool UseLanResolver()
{
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  const std::string Conf = std::string("/etc/netns/") + lan::Watch.Netns + "/resolv.conf";
  return ::mount(Conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// The process's peak resident set, in KiB.
long PeakResidentKiB()
{
  rusage Usage{};
  return getrusage(RUSAGE_SELF, &Usage) == 0 ? Usage.ru_maxrss : -1;
}

} // namespace

int main(int argc, char** argv)
{
  QCoreApplication App(argc, argv);
  if (argc > 1)
    ThreadLimit = std::max(1, std::atoi(argv[1]));
  const std::string& Reason = lan::EnsureUp();
  if (!Reason.empty()) {
    std::fprintf(stderr, "ProbeBench: the LAN is not available: %s\n", Reason.c_str());
    return 1;
  }
  if (!UseLanResolver())
    std::fprintf(stderr, "ProbeBench: reverse look-ups use the machine's resolver\n");
  lan::TNetnsScope In(lan::Watch.Netns);
  if (!In.Ok()) {
    std::fprintf(stderr, "ProbeBench: cannot enter %s\n", lan::Watch.Netns);
    return 1;
  }

  TRun Run;
  std::uint32_t First = 0, Last = 0;
  SubnetRange(StrToIPv4(lan::Watch.IP), StrToIPv4("255.255.255.0"), First, Last);
  for (std::uint32_t A = ntohl(First) + 1; A < ntohl(Last); ++A)
    Run.Queue.push_back(MakeIPv4(htonl(A)));
  const std::size_t Count = Run.Queue.size();

  const auto Start = steady_clock::now();
  StartNext(Run);
  App.exec();
  const auto Wall = duration_cast<milliseconds>(steady_clock::now() - Start);

  std::printf("ProbeBench: %zu addresses, %d probe threads at once\n", Count, ThreadLimit);
  std::printf("  wall time                 %6lld ms\n", static_cast<long long>(Wall.count()));
  std::printf("  slowest silent address    %6lld ms  (%s; %d silent)\n", static_cast<long long>(Run.SlowestSilent.count()),
              Run.SlowestSilentIP.c_str(), Run.Silent);
  std::printf("  slowest live host         %6lld ms  (%s; %d live)\n", static_cast<long long>(Run.SlowestLive.count()),
              Run.SlowestLiveIP.c_str(), Run.Live);
  std::printf("  peak resident memory      %6ld KiB\n", PeakResidentKiB());
  return 0;
}
