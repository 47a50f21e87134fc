/*
 * Tests for probing one address. The first test covers TProbeAnswers as a set. A scripted
 * TProbeSteps then drives RunProbe: each callback appends its step name to a log, so the tests can
 * check which steps ran, in what order, and what ended up in TProbeResult, including termination
 * and a step that throws. Last, a TNoDescriptorsLeft scope takes every file descriptor while a
 * TWorkerThread probes the loopback address, and the probe is expected to end as a silent address.
 */
#include "Core.ThreadPool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(TProbeAnswersTest, SetOperations)
{
  TProbeAnswers A;
  EXPECT_TRUE(A.Empty());
  A.Include(paArp);
  EXPECT_TRUE(A.Contains(paArp));
  EXPECT_FALSE(A.Contains(paPing));
  EXPECT_FALSE(A.Empty());
}

// ---- The probe's steps ----

// Scripted answers for every step of a probe, with a log of what was asked in which order.
struct TScript
{
  // When true, Ping answers with a round trip of 3, which the result's PingTime must then show.
  bool Echo = true;
  // When true, ResolveMAC answers 02:00:00:00:00:01; otherwise it gives ZeroMAC.
  bool Mac = true;
  // Success and name of NetBIOS, mDNS, SNMP, reverse look-up; unset sources fail.
  std::map<std::string, std::string> Names;
  // HttpTitle reports TitlePort as the port in every case, but gives Title only when this is true.
  bool TitleOk = false;
  std::string Title;
  std::uint16_t TitlePort = 0;
  // When false, Identify is left unset in the steps, which turns recognition off for RunProbe.
  bool Recognition = true;
  // The step during which termination is requested ("" for never).
  std::string TerminateIn;

  // One entry per step called. Ping entries carry their timeout, as in "Ping1000".
  std::vector<std::string> Calls;
  // Set by the step named in TerminateIn, so the probe's next Terminated() check sees the stop
  // right after that step ran.
  bool Terminated = false;
  // The sentinel tells "Identify never called" apart from "called with an empty name".
  std::string IdentifiedWith = "<not asked>";
  // One entry per ResolveMAC call: true when the probe passed a non-default Since, which bounds
  // how old a confirmation may be.
  std::vector<bool> ResolveBoundedBySince;

  // Every callback captures this, so the TScript must outlive the steps it returns and any
  // RunProbe using them.
  TProbeSteps Steps()
  {
    TProbeSteps S;
    // Logging comes before the termination flag, so the step that triggers a stop still shows in
    // Calls.
    auto Step = [this](const std::string& Name) {
      Calls.push_back(Name);
      if (Name == TerminateIn)
        Terminated = true;
    };
    S.Terminated = [this] { return Terminated; };
    S.Ping = [this, Step](std::int32_t Timeout, std::uint32_t& RoundTrip) {
      Step("Ping" + std::to_string(Timeout));
      if (Echo)
        RoundTrip = 3;
      return Echo;
    };
    S.ResolveMAC = [this, Step](THWAddr& MAC, std::chrono::steady_clock::time_point Since) {
      Step("ResolveMAC");
      ResolveBoundedBySince.push_back(Since != std::chrono::steady_clock::time_point{});
      MAC = Mac ? THWAddr{{2, 0, 0, 0, 0, 1}} : ZeroMAC;
      return Mac;
    };
    // Builds one name source per key. A key present in Names is a success even if its name is
    // empty, and an absent key fails with an empty name.
    auto Source = [this, Step](const std::string& Which) {
      return [this, Step, Which](std::string& Name) {
        Step(Which);
        const auto It = Names.find(Which);
        Name = It == Names.end() ? "" : It->second;
        return It != Names.end();
      };
    };
    S.NetBIOSName = Source("NetBIOS");
    S.MdnsName = Source("mDNS");
    S.SnmpName = Source("SNMP");
    S.ReverseName = Source("Reverse");
    S.HttpTitle = [this, Step](std::string& T, std::uint16_t& Port) {
      Step("Title");
      Port = TitlePort;
      T = TitleOk ? Title : "";
      return TitleOk;
    };
    if (Recognition)
      S.Identify = [this, Step](const THWAddr&, const std::string& Name) {
        Step("Identify");
        IdentifiedWith = Name;
        auto Id = std::make_unique<TDeviceId>();
        Id->Kind = "kind";
        return Id;
      };
    return S;
  }
};

// Joins the parts with single spaces; an empty list gives "".
std::string Joined(const std::vector<std::string>& Parts)
{
  std::string Out;
  for (const auto& P : Parts)
    Out += (Out.empty() ? "" : " ") + P;
  return Out;
}

// The cases show the probe's rules. Names are tried in the order NetBIOS, mDNS, SNMP, Reverse,
// stopping at the first success, even an empty one. The page title is fetched whenever the echo
// answered, but it becomes the host name only if no name was found, with line breaks turned into a
// space. A silent address gets a second round at 2000 ms. A stop ends the probe right after the
// step that set it, keeping whatever name was found so far.
TEST(ProbeStepsTest, NameChainTitleRecognitionAndTermination)
{
  const std::map<std::string, std::string> All{{"NetBIOS", "NB"}, {"mDNS", "md.local"}, {"SNMP", "sn"}, {"Reverse", "rev"}};
  // Each helper returns a setup function that a case applies to its own fresh TScript.
  const auto Names = [](std::map<std::string, std::string> N) { return [N](TScript& S) { S.Names = N; }; };
  const auto Title = [](std::map<std::string, std::string> N, std::string T, std::uint16_t Port) {
    return [N, T, Port](TScript& S) {
      S.Names = N;
      S.TitleOk = true;
      S.Title = T;
      S.TitlePort = Port;
    };
  };
  const auto StopIn = [&](std::map<std::string, std::string> N, std::string Step) {
    return [N, Step](TScript& S) {
      S.Names = N;
      S.TerminateIn = Step;
    };
  };
  struct
  {
    const char* What;
    std::function<void(TScript&)> Setup;
    std::string Calls;
    std::string HostName;
    std::string IdentifiedWith;
  } Cases[] = {
      {"NetBIOS first of all", Names(All), "Ping1000 ResolveMAC NetBIOS Title Identify", "NB", "NB"},
      {"mDNS after a failed NetBIOS", Names({{"mDNS", "md.local"}, {"SNMP", "sn"}}),
       "Ping1000 ResolveMAC NetBIOS mDNS Title Identify", "md.local", "md.local"},
      {"SNMP third", Names({{"SNMP", "sn"}, {"Reverse", "rev"}}), "Ping1000 ResolveMAC NetBIOS mDNS SNMP Title Identify",
       "sn", "sn"},
      {"the reverse look-up last", Names({{"Reverse", "rev"}}),
       "Ping1000 ResolveMAC NetBIOS mDNS SNMP Reverse Title Identify", "rev", "rev"},
      {"an empty name ends the chain and the title takes its place", Title({{"SNMP", ""}, {"Reverse", "rev"}}, "Web UI", 80),
       "Ping1000 ResolveMAC NetBIOS mDNS SNMP Title Identify", "Web UI", "Web UI"},
      {"a name found keeps the title out", Title(All, "Web UI", 80), "Ping1000 ResolveMAC NetBIOS Title Identify", "NB",
       "NB"},
      {"a title with a line break is one line", Title({}, "Router\r\nStatus", 8000),
       "Ping1000 ResolveMAC NetBIOS mDNS SNMP Reverse Title Identify", "Router Status", "Router Status"},
      {"found by its MAC alone: no page, still recognised",
       [&](TScript& S) {
         S.Names = All;
         S.Echo = false;
       },
       "Ping1000 ResolveMAC NetBIOS Identify", "NB", "NB"},
      {"silent: two rounds, nothing more",
       [&](TScript& S) {
         S.Names = All;
         S.Echo = S.Mac = false;
       },
       "Ping1000 ResolveMAC Ping2000 ResolveMAC", "", "<not asked>"},
      {"recognition off",
       [&](TScript& S) {
         S.Names = All;
         S.Recognition = false;
       },
       "Ping1000 ResolveMAC NetBIOS Title", "NB", "<not asked>"},
      {"stopped during the echo", StopIn(All, "Ping1000"), "Ping1000", "", "<not asked>"},
      {"stopped during the resolution", StopIn(All, "ResolveMAC"), "Ping1000 ResolveMAC", "", "<not asked>"},
      {"stopped during NetBIOS", StopIn({{"mDNS", "md"}}, "NetBIOS"), "Ping1000 ResolveMAC NetBIOS", "", "<not asked>"},
      {"stopped during the reverse look-up", StopIn({{"Reverse", "rev"}}, "Reverse"),
       "Ping1000 ResolveMAC NetBIOS mDNS SNMP Reverse", "rev", "<not asked>"},
      {"stopped during the page", StopIn(All, "Title"), "Ping1000 ResolveMAC NetBIOS Title", "NB", "<not asked>"},
  };
  // A fresh script per case keeps the logs and flags of one case out of the next.
  for (auto& C : Cases) {
    TScript Script;
    C.Setup(Script);
    TProbeResult Result;
    RunProbe(Script.Steps(), Result);
    EXPECT_EQ(Joined(Script.Calls), C.Calls) << C.What;
    EXPECT_EQ(Result.HostName, C.HostName) << C.What;
    EXPECT_EQ(Script.IdentifiedWith, C.IdentifiedWith) << C.What;
    EXPECT_EQ(Result.DeviceId != nullptr, C.IdentifiedWith != "<not asked>") << C.What;
    // PingTime is the scripted round trip of 3 when the echo answered, and -1 otherwise.
    EXPECT_EQ(Result.PingTime, Script.Echo ? 3 : -1) << C.What;
    // WebPort is the title's port only when the title step ran, and 0 otherwise.
    EXPECT_EQ(Result.WebPort, C.Calls.find("Title") != std::string::npos ? Script.TitlePort : 0) << C.What;
  }
}

// After an answered echo, the one resolution is not bounded. After an unanswered one, both
// resolutions of the two rounds carry a Since bound.
TEST(ProbeStepsTest, AfterAnUnansweredEchoOnlyAFreshConfirmationCounts)
{
  TScript Answered;
  TProbeResult Result;
  RunProbe(Answered.Steps(), Result);
  EXPECT_EQ(Answered.ResolveBoundedBySince, std::vector<bool>{false});

  TScript Unanswered;
  Unanswered.Echo = Unanswered.Mac = false;
  RunProbe(Unanswered.Steps(), Result);
  EXPECT_EQ(Unanswered.ResolveBoundedBySince, (std::vector<bool>{true, true}));
}

TEST(ProbeStepsTest, AStepThatRaisesKeepsWhatWasFound)
{
  TScript Script;
  Script.Names = {{"NetBIOS", "NB"}};
  TProbeSteps Steps = Script.Steps();
  // Only the title step is replaced by one that throws. The exception leaves RunProbe, but fields
  // set by the earlier steps stay in Result.
  Steps.HttpTitle = [](std::string&, std::uint16_t&) -> bool { throw std::runtime_error("broken"); };
  TProbeResult Result;
  EXPECT_THROW(RunProbe(Steps, Result), std::runtime_error);
  EXPECT_TRUE(Result.Answers.Contains(paPing));
  EXPECT_EQ(Result.HostName, "NB");
  EXPECT_EQ(Result.DeviceId, nullptr);
}

// ---- A probe without descriptors ----

// Every descriptor of the process in use, for one scope.
class TNoDescriptorsLeft
{
public:
  // The soft limit is lowered to at most 256 first, so exhausting it takes a bounded number of
  // opens. Then /dev/null is opened until open fails. O_CLOEXEC keeps these descriptors out of any
  // child process.
  TNoDescriptorsLeft()
  {
    getrlimit(RLIMIT_NOFILE, &FOld);
    rlimit Low = FOld;
    Low.rlim_cur = std::min<rlim_t>(FOld.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &Low);
    for (;;) {
      const int Fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (Fd < 0)
        break;
      FFds.push_back(Fd);
    }
  }
  // All held descriptors are closed before the old limit is restored.
  ~TNoDescriptorsLeft()
  {
    for (const int Fd : FFds)
      close(Fd);
    setrlimit(RLIMIT_NOFILE, &FOld);
  }

private:
  rlimit FOld{};
  std::vector<int> FFds;
};

// The sanitizers' own checks open descriptors; with none left they report errors of their own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
// Used only to skip the test below, because with no descriptors left the sanitizers would report
// errors of their own.
constexpr bool Sanitized = __has_feature(address_sanitizer);
#else
constexpr bool Sanitized = false;
#endif

// The probe runs inside the scope, so it starts with no descriptor available. The closing brace
// frees them again before the expectations run, so gtest's own output is not affected.
TEST(ProbeWithoutDescriptors, EndsAsASilentAddressAndTheProcessGoesOn)
{
  if (Sanitized)
    GTEST_SKIP() << "the sanitizers need descriptors for their own checks";
  TWorkerThread Probe(MakeIPv4(StrToIPv4("127.0.0.1")), false);
  {
    TNoDescriptorsLeft Exhausted;
    Probe.Start();
    Probe.WaitFor();
  }
  EXPECT_TRUE(Probe.Result().Answers.Empty());
  EXPECT_TRUE(IsZeroMAC(Probe.Result().MAC));
  EXPECT_EQ(Probe.Result().PingTime, -1);
}

} // namespace
