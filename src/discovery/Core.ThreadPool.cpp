/*
 * Runs the probe of one address as a fixed sequence of replaceable steps, and binds those steps to
 * real network clients for a worker thread. RunProbe looks for any sign of life in up to two
 * rounds. Only for a host that answered does it ask the name sources in turn, then the web page
 * title after an echo reply, and finally recognition, checking Terminated before each step.
 * TWorkerThread builds the steps as closures over its own address and termination flag and runs
 * them into FResult, which others read once Execute has returned.
 */
#include "Core.ThreadPool.h"

#include "Core.ProbeClients.h"
#include "NetUtil.NameReplies.h"

#include <chrono>

// ---------------------------------------------------------------------------------------------
// The probe's steps

void RunProbe(const TProbeSteps& Steps, TProbeResult& Result)
{
  // Only the answer set is reset; the other fields keep what they held.
  Result.Answers = {};
  const auto Start = std::chrono::steady_clock::now();
  // The second round doubles the echo timeout, 1000 then 2000 ms, and runs only when the first got
  // neither an echo nor a MAC.
  for (std::int32_t Attempt = 1; Attempt <= 2; ++Attempt) {
    bool Echoed = false;
    if (!Steps.Terminated()) {
      std::uint32_t RoundTrip = 0;
      if (Steps.Ping(Attempt * 1000, RoundTrip)) {
        Result.PingTime = std::int32_t(RoundTrip);
        Result.Answers.Include(paPing);
        Echoed = true;
      }
    }
    // Without an echo reply, a neighbour entry confirmed before this probe began may belong to
    // a device that has just left: only a newer confirmation, or one asked for now, counts.
    if (!Steps.Terminated() && Steps.ResolveMAC(Result.MAC, Echoed ? std::chrono::steady_clock::time_point{} : Start))
      Result.Answers.Include(paArp);
    if (!Result.Answers.Empty())
      break;
  }
  if (Result.Answers.Empty() || Steps.Terminated())
    return;

  std::string Name;
  bool Found = false;
  // The first source that succeeds ends the chain, so a reverse lookup runs only after NetBIOS,
  // mDNS and SNMP have all failed.
  for (const auto* Query : {&Steps.NetBIOSName, &Steps.MdnsName, &Steps.SnmpName, &Steps.ReverseName}) {
    if (Found || Steps.Terminated())
      break;
    Found = (*Query)(Name);
  }
  if (Found)
    Result.HostName = CleanNetworkName(Name);

  if (!Steps.Terminated() && Result.Answers.Contains(paPing)) {
    // A page title stands in as the host name only when no name source succeeded; the web port is
    // written by the title query itself.
    std::string Title;
    if (Steps.HttpTitle(Title, Result.WebPort) && Result.HostName.empty())
      Result.HostName = CleanNetworkName(Title);
  }

  // A stopped scan waits for nobody, not even the recognition services.
  if (Steps.Identify && !Steps.Terminated())
    Result.DeviceId = Steps.Identify(Result.MAC, Result.HostName);
}

// ---------------------------------------------------------------------------------------------
// TWorkerThread

TWorkerThread::TWorkerThread(const TIPAddr& IP, bool ResolveVendor) : TThread(StackSize), FIP(IP), FResolveVendor(ResolveVendor)
{
}

TWorkerThread::~TWorkerThread()
{
  TerminateAndWait();
}

// Every closure captures this, so the returned steps are usable only while this thread object
// lives. Identify stays empty unless vendor resolution was asked for, and NetIdentifier is checked
// on each call, not when the steps are built.
TProbeSteps TWorkerThread::Steps()
{
  TProbeSteps S;
  S.Terminated = [this] { return Terminated(); };
  S.Ping = [this](std::int32_t Timeout, std::uint32_t& RoundTrip) { return ::Ping(FIP, Timeout, RoundTrip); };
  S.ResolveMAC = [this](THWAddr& MAC, std::chrono::steady_clock::time_point Since) {
    return ::ResolveMAC(FIP, MAC, Since);
  };
  S.NetBIOSName = [this](std::string& Name) { return QueryNetBIOSName(Name); };
  S.MdnsName = [this](std::string& Name) { return QueryMdnsName(Name); };
  S.SnmpName = [this](std::string& Name) { return QuerySnmpName(Name); };
  S.ReverseName = [this](std::string& Name) { return QueryReverseName(FIP, Name, [this] { return Terminated(); }); };
  S.HttpTitle = [this](std::string& Title, std::uint16_t& WebPort) { return QueryHttpTitle(Title, WebPort); };
  if (FResolveVendor)
    S.Identify = [this](const THWAddr& MAC, const std::string& Name) -> std::unique_ptr<TDeviceId> {
      if (!NetIdentifier)
        return nullptr;
      return NetIdentifier->Identify(MAC, Name, [this] { return Terminated(); });
    };
  return S;
}

void TWorkerThread::Execute()
{
  try {
    RunProbe(Steps(), FResult);
  } catch (...) {
    // A probe reports what it found so far and nothing else.
  }
}

// Each query gets the thread's Terminated as its cancel test, so a stopped scan can end a wait on
// the network.
bool TWorkerThread::QueryNetBIOSName(std::string& Name)
{
  return ::QueryNetBIOSName(FIP, Name, [this] { return Terminated(); });
}

bool TWorkerThread::QueryMdnsName(std::string& Name)
{
  return ::QueryMdnsName(FIP, Name, [this] { return Terminated(); });
}

bool TWorkerThread::QuerySnmpName(std::string& Name)
{
  return ::QuerySnmpName(FIP, Name, [this] { return Terminated(); });
}

bool TWorkerThread::QueryHttpTitle(std::string& Title, std::uint16_t& WebPort)
{
  return FetchHttpTitle(FIP, TitleBudget, [this] { return Terminated(); }, Title, WebPort);
}
