// The probe thread and the network primitives under it, against every host of the simulated LAN.
#include "Core.ProbeClients.h"
#include "Core.ThreadPool.h"
#include "LanHarness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {

TIPAddr IP(const char* Text)
{
  return StrToIP(Text);
}

// The threads of this process, by task id.
std::set<std::string> Tasks()
{
  std::set<std::string> Result;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/task"))
    Result.insert(Entry.path().filename().string());
  return Result;
}

// Where a thread of this process sleeps, from the kernel: a function of poll's while it waits for a socket.
std::string SleepsIn(const std::string& Task)
{
  std::ifstream File("/proc/self/task/" + Task + "/wchan");
  std::string Where;
  std::getline(File, Where);
  return Where;
}

// The resolver of this program reads the LAN's resolv.conf, as `ip netns exec` arranges for a
// program run inside the namespace: a private mount namespace with that file over /etc/resolv.conf.
bool UseLanResolver()
{
  static const bool Ok = [] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    const std::string Conf = std::string("/etc/netns/") + lan::Watch.Netns + "/resolv.conf";
    return ::mount(Conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  }();
  return Ok;
}

struct TProbeResult
{
  TProbeAnswers Answers;
  THWAddr MAC{};
  std::string HostName;
  std::int32_t PingTime = -2;
  std::uint16_t WebPort = 0;
  milliseconds Took{};
};

// Probes all addresses at once from the watcher's side and waits for every probe.
std::map<std::string, TProbeResult> ProbeAll(const std::vector<std::string>& Addresses)
{
  std::map<std::string, TProbeResult> Results;
  lan::TNetnsScope In(lan::Watch.Netns);
  if (!In.Ok())
    return Results;
  std::vector<std::unique_ptr<TWorkerThread>> Threads;
  const auto Start = steady_clock::now();
  for (const std::string& A : Addresses) {
    Threads.push_back(std::make_unique<TWorkerThread>(IP(A.c_str()), false));
    Threads.back()->Start();
  }
  std::vector<bool> Done(Threads.size());
  std::size_t Left = Threads.size();
  while (Left > 0) {
    for (std::size_t I = 0; I < Threads.size(); ++I)
      if (!Done[I] && Threads[I]->Finished()) {
        Done[I] = true;
        --Left;
        Results[Addresses[I]].Took = duration_cast<milliseconds>(steady_clock::now() - Start);
      }
    std::this_thread::sleep_for(milliseconds(5));
  }
  for (std::size_t I = 0; I < Threads.size(); ++I) {
    Threads[I]->WaitFor();
    TProbeResult& R = Results[Addresses[I]];
    const ::TProbeResult& Found = Threads[I]->Result();
    R.Answers = Found.Answers;
    R.MAC = Found.MAC;
    R.HostName = Found.HostName;
    R.PingTime = Found.PingTime;
    R.WebPort = Found.WebPort;
    EXPECT_EQ(Found.DeviceId, nullptr);
  }
  return Results;
}

class TProbeLanTest : public lan::TLanTest
{
protected:
  void SetUp() override
  {
    lan::TLanTest::SetUp();
    if (!IsSkipped() && !HasFailure()) {
      ASSERT_TRUE(UseLanResolver()) << "could not point the resolver at the LAN's DNS server";
    }
  }

  // The probe of one address from the watcher's side, run once per program.
  static const TProbeResult& Probe(const char* Address)
  {
    static std::map<std::string, TProbeResult> Results;
    auto It = Results.find(Address);
    if (It == Results.end()) {
      It = Results.emplace(Address, ProbeAll({Address})[Address]).first;
      const TProbeResult& R = It->second;
      std::printf("probe %-14s %5lld ms  ping %3d  port %4u  name \"%s\"\n", Address,
                  static_cast<long long>(R.Took.count()), R.PingTime, unsigned(R.WebPort), R.HostName.c_str());
    }
    return It->second;
  }

  // A host that answered both probes, with its MAC and a plausible LAN ping time.
  static void ExpectAlive(const TProbeResult& R, const char* MAC)
  {
    EXPECT_TRUE(R.Answers.Contains(paPing));
    EXPECT_TRUE(R.Answers.Contains(paArp));
    EXPECT_EQ(MACToStr(R.MAC, ':'), MACToStr(StrToMAC(MAC), ':'));
    EXPECT_GE(R.PingTime, 0);
    EXPECT_LT(R.PingTime, 100);
  }

};

TEST_F(TProbeLanTest, NetBiosNameWithoutItsPadding)
{
  const TProbeResult& R = Probe(lan::NetBios.IP);
  ExpectAlive(R, lan::NetBios.MAC);
  EXPECT_EQ(R.HostName, lan::NetBiosName);
  EXPECT_EQ(R.WebPort, 0);
}

TEST_F(TProbeLanTest, MdnsName)
{
  const TProbeResult& R = Probe(lan::Mdns.IP);
  ExpectAlive(R, lan::Mdns.MAC);
  EXPECT_EQ(R.HostName, lan::MdnsName);
  EXPECT_EQ(R.WebPort, 0);
}

TEST_F(TProbeLanTest, SnmpSystemName)
{
  const TProbeResult& R = Probe(lan::Snmp.IP);
  ExpectAlive(R, lan::Snmp.MAC);
  EXPECT_EQ(R.HostName, lan::SnmpSysName);
  EXPECT_EQ(R.WebPort, 0);
}

TEST_F(TProbeLanTest, EmptySnmpNameGivesWayToThePageTitle)
{
  const TProbeResult& R = Probe(lan::SnmpWeb.IP);
  ExpectAlive(R, lan::SnmpWeb.MAC);
  EXPECT_EQ(R.HostName, lan::SnmpWebTitle);
  EXPECT_EQ(R.WebPort, 80);
}

TEST_F(TProbeLanTest, Port80NotFoundThen8000WithALongTitle)
{
  const TProbeResult& R = Probe(lan::Web.IP);
  ExpectAlive(R, lan::Web.MAC);
  EXPECT_EQ(R.WebPort, 8000);
  EXPECT_EQ(R.HostName, std::string(lan::WebTitle).substr(0, 32));
}

TEST_F(TProbeLanTest, RedirectIsAWebServerWithoutTitle)
{
  const TProbeResult& R = Probe(lan::Redirect.IP);
  ExpectAlive(R, lan::Redirect.MAC);
  EXPECT_EQ(R.WebPort, 80);
  EXPECT_EQ(R.HostName, "");
}

TEST_F(TProbeLanTest, ReverseDnsShortName)
{
  const TProbeResult& R = Probe(lan::Named.IP);
  ExpectAlive(R, lan::Named.MAC);
  // The short form drops the domain only when it is the machine's own.
  EXPECT_TRUE(R.HostName == "printer" || R.HostName == lan::PtrName) << R.HostName;
  EXPECT_EQ(R.WebPort, 0);
}

TEST_F(TProbeLanTest, MacWithoutEchoIsNamedButNotFetched)
{
  const TProbeResult& R = Probe(lan::NoIcmp.IP);
  EXPECT_FALSE(R.Answers.Contains(paPing));
  EXPECT_TRUE(R.Answers.Contains(paArp));
  EXPECT_EQ(MACToStr(R.MAC, ':'), MACToStr(StrToMAC(lan::NoIcmp.MAC), ':'));
  EXPECT_EQ(R.PingTime, -1);
  EXPECT_EQ(R.WebPort, 0);
  EXPECT_EQ(R.HostName, "");
  // Found in the first round: no second echo of 2 s (which would end after 3 s).
  EXPECT_LT(R.Took, milliseconds(2900));
}

TEST_F(TProbeLanTest, SilentAddressCostsAtMostFourSeconds)
{
  const TProbeResult& R = Probe(lan::SilentIP);
  EXPECT_TRUE(R.Answers.Empty());
  EXPECT_TRUE(IsZeroMAC(R.MAC));
  EXPECT_EQ(R.PingTime, -1);
  EXPECT_EQ(R.HostName, "");
  EXPECT_EQ(R.WebPort, 0);
  EXPECT_GE(R.Took, milliseconds(2900));
  // 4 s, and a second for a loaded machine.
  EXPECT_LE(R.Took, milliseconds(5000));
}

TEST_F(TProbeLanTest, GatewayAndOwnAddress)
{
  ExpectAlive(Probe(lan::Gateway.IP), lan::Gateway.MAC);
  // The machine's own address answers the echo; no neighbour answers for it.
  const TProbeResult& Own = Probe(lan::Watch.IP);
  EXPECT_TRUE(Own.Answers.Contains(paPing));
  EXPECT_FALSE(Own.Answers.Contains(paArp));
  EXPECT_TRUE(IsZeroMAC(Own.MAC));
}

TEST_F(TProbeLanTest, TerminationDuringTheEchoSkipsEverythingAfter)
{
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  const std::set<std::string> Before = Tasks();
  TWorkerThread Probe(IP(lan::NoIcmp.IP), true);
  const auto Start = steady_clock::now();
  ASSERT_TRUE(Probe.Start());
  std::string Task;
  for (const std::string& T : Tasks())
    if (!Before.count(T))
      Task = T;
  ASSERT_FALSE(Task.empty());
  // Nothing before the echo polls: the first poll is the wait for its answer, so the request is out.
  // (Seen late, in the resolution or the second echo, the answers below say so.)
  bool InFlight = false;
  for (const auto End = Start + seconds(20); !InFlight && steady_clock::now() < End;
       std::this_thread::sleep_for(milliseconds(1)))
    InFlight = SleepsIn(Task).find("poll") != std::string::npos;
  ASSERT_TRUE(InFlight) << "the probe's thread never waited for the echo; it sleeps in " << SleepsIn(Task);
  Probe.Terminate();
  Probe.WaitFor();
  // The echo runs out its second; the resolution and every later step are skipped (the second
  // echo alone would end after 3 s).
  EXPECT_LT(steady_clock::now() - Start, milliseconds(2500));
  EXPECT_TRUE(Probe.Result().Answers.Empty());
  EXPECT_TRUE(IsZeroMAC(Probe.Result().MAC));
  EXPECT_EQ(Probe.Result().HostName, "");
  EXPECT_EQ(Probe.Result().DeviceId, nullptr);
}

// ---- The primitives ----

class TNetPrimitivesLanTest : public lan::TLanTest
{
};

TEST_F(TNetPrimitivesLanTest, ResolveMacFromTheWireAndFromTheNeighbourTable)
{
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  THWAddr MAC{};
  // noicmp has never been pinged by the kernel: ARP on the wire.
  ASSERT_TRUE(lan::RunCommand({"ip", "neigh", "flush", "to", lan::NoIcmp.IP}, 5000, lan::Watch.Netns).ExitCode == 0);
  ASSERT_TRUE(ResolveMAC(IP(lan::NoIcmp.IP), MAC));
  EXPECT_EQ(MAC, StrToMAC(lan::NoIcmp.MAC));
  // After an echo the kernel holds the entry: no wait for an answer (one would send again after
  // 225 ms).
  std::uint32_t Rtt = 0;
  ASSERT_TRUE(Ping(IP(lan::Snmp.IP), 1000, Rtt));
  auto Start = steady_clock::now();
  ASSERT_TRUE(ResolveMAC(IP(lan::Snmp.IP), MAC));
  EXPECT_LT(steady_clock::now() - Start, milliseconds(225));
  EXPECT_EQ(MAC, StrToMAC(lan::Snmp.MAC));
  // Nobody answers: false with the zero MAC after the bound. An earlier test's probe may have left
  // a failed entry, which counts as an answer at once: the wire is asked only without one.
  ASSERT_EQ(lan::RunCommand({"ip", "neigh", "flush", "to", lan::SilentIP}, 5000, lan::Watch.Netns).ExitCode, 0);
  Start = steady_clock::now();
  MAC = StrToMAC(lan::Snmp.MAC);
  EXPECT_FALSE(ResolveMAC(IP(lan::SilentIP), MAC));
  EXPECT_TRUE(IsZeroMAC(MAC));
  // Its wait is 450 ms; room for a loaded machine.
  EXPECT_GE(steady_clock::now() - Start, milliseconds(440));
  EXPECT_LT(steady_clock::now() - Start, milliseconds(1500));
  // A stale entry of a device that has gone does not count: it is asked on the wire.
  ASSERT_EQ(lan::RunCommand({"ip", "neigh", "replace", lan::SilentIP, "lladdr", "02:cb:4d:77:00:99", "nud", "stale", "dev",
                             "br0"},
                            5000, lan::Watch.Netns)
                .ExitCode,
            0);
  EXPECT_FALSE(ResolveMAC(IP(lan::SilentIP), MAC));
  EXPECT_TRUE(IsZeroMAC(MAC));
  lan::RunCommand({"ip", "neigh", "del", lan::SilentIP, "dev", "br0"}, 5000, lan::Watch.Netns);
  // An answer 300 ms late still comes within the wait.
  ASSERT_EQ(lan::RunCommand({"ip", "neigh", "flush", "to", lan::SlowArp.IP}, 5000, lan::Watch.Netns).ExitCode, 0);
  Start = steady_clock::now();
  ASSERT_TRUE(ResolveMAC(IP(lan::SlowArp.IP), MAC));
  EXPECT_EQ(MAC, StrToMAC(lan::SlowArp.MAC));
  EXPECT_GE(steady_clock::now() - Start, milliseconds(250));
  EXPECT_LT(steady_clock::now() - Start, milliseconds(1500));
}

TEST_F(TNetPrimitivesLanTest, IPv6EchoAndNeighbourSolicitation)
{
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  std::uint32_t Rtt = 9999, TTL = 9999;
  ASSERT_TRUE(PingWithTTL(IP(lan::GatewayIPv6), 1000, Rtt, TTL));
  EXPECT_LT(Rtt, 100u);
  EXPECT_EQ(TTL, 0u);
  lan::RunCommand({"ip", "-6", "neigh", "flush", "to", lan::GatewayIPv6}, 5000, lan::Watch.Netns);
  THWAddr MAC{};
  ASSERT_TRUE(ResolveMAC(IP(lan::GatewayIPv6), MAC));
  EXPECT_EQ(MAC, StrToMAC(lan::Gateway.MAC));
}

// Both socket kinds: raw sockets (the namespace's default) and unprivileged ping sockets once
// the namespace allows them to our group.
TEST_F(TNetPrimitivesLanTest, EchoOnPingSocketsAndRawSockets)
{
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  const char* Range = "/proc/sys/net/ipv4/ping_group_range";
  struct TRestore
  {
    const char* Path;
    std::string Saved;
    ~TRestore() { std::ofstream(Path) << Saved; }
  } Restore{Range, {}};
  std::getline(std::ifstream(Range), Restore.Saved);
  for (const char* Setting : {"1 0", "0 2147483647"}) {
    SCOPED_TRACE(Setting);
    std::ofstream(Range) << Setting;
    std::string Now;
    std::getline(std::ifstream(Range), Now);
    std::string Expected = Setting;
    Expected[1] = '\t';
    ASSERT_EQ(Now, Expected);
    std::uint32_t Rtt = 9999, TTL = 9999;
    EXPECT_TRUE(PingWithTTL(IP(lan::NetBios.IP), 1000, Rtt, TTL));
    EXPECT_EQ(TTL, 64u);
    EXPECT_LT(Rtt, 100u);
    TTL = 9999;
    EXPECT_TRUE(PingWithTTL(IP(lan::GatewayIPv6), 1000, Rtt, TTL));
    EXPECT_EQ(TTL, 0u);
    Rtt = TTL = 9999;
    const auto Start = steady_clock::now();
    EXPECT_FALSE(PingWithTTL(IP(lan::NoIcmp.IP), 300, Rtt, TTL));
    // Its time-out, with room for a loaded machine.
    EXPECT_GE(steady_clock::now() - Start, milliseconds(290));
    EXPECT_LT(steady_clock::now() - Start, milliseconds(1500));
    EXPECT_EQ(Rtt, 9999u);
    EXPECT_EQ(TTL, 9999u);
  }
}

// ---- Hosts of one test: web servers, a trickling peer, a host that leaves ----

namespace {

// Serves "port:status[:title]" for each argument: a page with that title for 200, else a short body.
constexpr const char* WebScript = R"(
import http.server, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("<html><head><title>%s</title></head></html>" % self.server.title).encode() if self.server.status == 200 else b"no"
        self.send_response(self.server.status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
for arg in sys.argv[1:]:
    port, status, *title = arg.split(":")
    s = http.server.ThreadingHTTPServer(("0.0.0.0", int(port)), H)
    s.status, s.title = int(status), (title[0] if title else "")
    threading.Thread(target=s.serve_forever, daemon=True).start()
threading.Event().wait()
)";


// Whether a TCP connection to IP:Port opens within Ms, from the watcher's side.
bool WaitForPort(const std::string& Address, std::uint16_t Port, int Ms)
{
  lan::TNetnsScope In(lan::Watch.Netns);
  const auto End = steady_clock::now() + milliseconds(Ms);
  while (steady_clock::now() < End) {
    const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const TSockInfo To(IP(Address.c_str()), Port);
    const bool Ok = S >= 0 && connect(S, To.SockAddr(), socklen_t(To.AddrLen)) == 0;
    if (S >= 0)
      close(S);
    if (Ok)
      return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return false;
}

std::string NeighbourState(const std::string& Address)
{
  return lan::RunCommand({"ip", "neigh", "show", Address, "dev", "br0"}, 5000, lan::Watch.Netns).Output;
}

} // namespace

TEST_F(TProbeLanTest, PortFallbackOfTheWebPage)
{
  struct
  {
    const char* Name;
    int Octet;
    std::vector<std::string> Ports;
    std::uint16_t WebPort;
    std::string HostName;
  } Cases[] = {
      {"nf80", 71, {"80:404"}, 0, ""},
      {"err80", 72, {"80:500", "8000:200:Hidden"}, 0, ""},
      {"at8080", 73, {"80:404", "8000:404", "8080:200:On port 8080"}, 8080, "On port 8080"},
  };
  std::vector<std::unique_ptr<lan::TTempHost>> Hosts;
  std::vector<std::string> Addresses;
  for (const auto& C : Cases) {
    Hosts.push_back(std::make_unique<lan::TTempHost>(C.Name, C.Octet));
    ASSERT_TRUE(Hosts.back()->Ok()) << C.Name;
    std::vector<std::string> Args{"/usr/bin/python3", "-c", WebScript};
    Args.insert(Args.end(), C.Ports.begin(), C.Ports.end());
    ASSERT_TRUE(Hosts.back()->Spawn(Args));
    ASSERT_TRUE(WaitForPort(Hosts.back()->IP(), 80, 10000)) << C.Name;
    Addresses.push_back(Hosts.back()->IP());
  }
  const auto Results = ProbeAll(Addresses);
  for (std::size_t I = 0; I < std::size(Cases); ++I) {
    const TProbeResult& R = Results.at(Addresses[I]);
    EXPECT_TRUE(R.Answers.Contains(paPing)) << Cases[I].Name;
    EXPECT_EQ(R.WebPort, Cases[I].WebPort) << Cases[I].Name;
    EXPECT_EQ(R.HostName, Cases[I].HostName) << Cases[I].Name;
  }
}

TEST_F(TProbeLanTest, TheFirstOfTwoNameSourcesWins)
{
  // The NetBIOS host also has a PTR record: the reverse look-up alone names it by that.
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  std::string Reverse;
  ASSERT_TRUE(QueryReverseName(IP(lan::NetBios.IP), Reverse, {}));
  EXPECT_TRUE(Reverse == "nbtptr" || Reverse == lan::NetBiosPtrName) << Reverse;
  // The probe asks NetBIOS first and keeps its name.
  EXPECT_EQ(Probe(lan::NetBios.IP).HostName.substr(0, std::strlen(lan::NetBiosName)), lan::NetBiosName);
}

TEST_F(TProbeLanTest, ATricklingWebHostHoldsNobody)
{
  lan::TTempHost Host("trickle", 74);
  ASSERT_TRUE(Host.Ok());
  ASSERT_TRUE(Host.Spawn({"/usr/bin/python3", "-c", lan::TrickleScript, "80", "8000", "8080"}));
  ASSERT_TRUE(WaitForPort(Host.IP(), 80, 10000));
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());

  // One budget for all ports together.
  std::string Title;
  std::uint16_t Port = 0;
  auto Start = steady_clock::now();
  EXPECT_FALSE(FetchHttpTitle(IP(Host.IP().c_str()), milliseconds(3000), {}, Title, Port));
  EXPECT_GE(steady_clock::now() - Start, milliseconds(2900));
  // 3 s with room for a loaded machine; a budget per port would take 6 s by the second port.
  EXPECT_LT(steady_clock::now() - Start, milliseconds(5000));

  // A probe that is told to stop while the page trickles in ends well before its budget is out.
  TWorkerThread Probe(IP(Host.IP().c_str()), true);
  Probe.Start();
  const auto Trickling = [&] {
    return !lan::RunCommand({"ss", "-Htn", "state", "established", "dst", Host.IP()}, 5000, lan::Watch.Netns)
                .Output.empty();
  };
  for (const auto Until = steady_clock::now() + seconds(20); !Trickling() && steady_clock::now() < Until;)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(Trickling()) << "the probe did not reach the web page";
  EXPECT_FALSE(Probe.Finished());
  Start = steady_clock::now();
  Probe.Terminate();
  Probe.WaitFor();
  EXPECT_LT(steady_clock::now() - Start, milliseconds(2000));
  EXPECT_TRUE(Probe.Result().Answers.Contains(paPing));
  EXPECT_EQ(Probe.Result().DeviceId, nullptr);
}

TEST_F(TProbeLanTest, AHostThatHasJustLeftIsNotFound)
{
  lan::TTempHost Host("leave", 75);
  ASSERT_TRUE(Host.Ok());
  const std::string Address = Host.IP();
  ASSERT_TRUE(ProbeAll({Address})[Address].Answers.Contains(paPing));
  ASSERT_TRUE(Host.Leave());
  // The kernel still holds the confirmed entry, as it does for up to 45 s.
  ASSERT_NE(NeighbourState(Address).find("REACHABLE"), std::string::npos) << NeighbourState(Address);
  const TProbeResult R = ProbeAll({Address})[Address];
  EXPECT_TRUE(R.Answers.Empty());
  EXPECT_TRUE(IsZeroMAC(R.MAC));
  // A silent address's 4 s, and room for a loaded machine.
  EXPECT_LT(R.Took, milliseconds(5000));
}

TEST_F(TProbeLanTest, HostsThatDropEchoOrAnswerArpLateAreFound)
{
  // noicmp again, now that the kernel's entry for it was confirmed before this probe began: asked
  // on the wire, it answers.
  ProbeAll({lan::NoIcmp.IP});
  ASSERT_NE(NeighbourState(lan::NoIcmp.IP).find("REACHABLE"), std::string::npos) << NeighbourState(lan::NoIcmp.IP);
  // The next probe must begin later than that confirmation, in the kernel's coarse clock too.
  std::this_thread::sleep_for(milliseconds(100));
  const TProbeResult Again = ProbeAll({lan::NoIcmp.IP})[lan::NoIcmp.IP];
  EXPECT_FALSE(Again.Answers.Contains(paPing));
  EXPECT_TRUE(Again.Answers.Contains(paArp));
  EXPECT_EQ(Again.MAC, StrToMAC(lan::NoIcmp.MAC));
  EXPECT_LT(Again.Took, milliseconds(2900)); // no second echo round

  // The late ARP answer comes within the kernel's first second, so the echo finds the host.
  lan::RunCommand({"ip", "neigh", "flush", "to", lan::SlowArp.IP}, 5000, lan::Watch.Netns);
  const TProbeResult Slow = ProbeAll({lan::SlowArp.IP})[lan::SlowArp.IP];
  EXPECT_TRUE(Slow.Answers.Contains(paPing));
  EXPECT_TRUE(Slow.Answers.Contains(paArp));
  EXPECT_EQ(Slow.MAC, StrToMAC(lan::SlowArp.MAC));
}

} // namespace
