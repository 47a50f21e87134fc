// The DHCP watcher on the simulated LAN: real DHCP traffic, crafted datagrams, the neighbour poll,
// and its end while it is busy.
#include "Core.DHCP.h"
#include "DhcpPacket.h"
#include "LanHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace dhcptest;
using TClock = std::chrono::steady_clock;

namespace {

struct TReport
{
  std::string IP;
  std::string MAC;
};

class DhcpLan : public lan::TLanTest
{
protected:
  void SetUp() override
  {
    lan::TLanTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    In = std::make_unique<lan::TNetnsScope>(lan::Watch.Netns);
    ASSERT_TRUE(In->Ok());
  }

  void TearDown() override
  {
    Watcher.reset();
    In.reset();
  }

  // The watcher's thread starts inside the watcher's namespace, like this thread is now.
  void StartWatcher()
  {
    const std::set<QString> Before = Tasks();
    Watcher = std::make_unique<TDhcpThread>([this](const TIPAddr& IP, const THWAddr& MAC) {
      EXPECT_TRUE(TThread::IsMainThread());
      Reports.push_back({IPToStr(IP), MACToStr(MAC, ':')});
    });
    WatcherTask.clear();
    for (const QString& T : Tasks())
      if (!Before.count(T))
        WatcherTask = T;
  }

  static std::set<QString> Tasks()
  {
    const QStringList L = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {L.begin(), L.end()};
  }

  // Where the watcher's thread sleeps, from the kernel: "poll" while it waits for a datagram (its
  // first poll comes after it took in the neighbour table), "futex" in Synchronize or in a wait of
  // its own.
  std::string WatcherSleepsIn() const
  {
    QFile F(QStringLiteral("/proc/self/task/%1/wchan").arg(WatcherTask));
    return WatcherTask.isEmpty() || !F.open(QIODevice::ReadOnly) ? std::string() : F.readAll().toStdString();
  }

  // Waits, without serving events, until the watcher's thread sleeps in Where.
  bool WaitForWatcherIn(const char* Where)
  {
    for (const auto End = TClock::now() + std::chrono::seconds(20); TClock::now() < End;) {
      if (WatcherSleepsIn().find(Where) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  lan::TRunResult InWatch(const std::vector<std::string>& Args)
  {
    return lan::RunCommand(Args, 10000, lan::Watch.Netns);
  }

  // Serves the watcher's reports until Done or the time is up.
  bool PumpUntil(const std::function<bool()>& Done, int Ms)
  {
    const auto End = TClock::now() + std::chrono::milliseconds(Ms);
    while (TClock::now() < End) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      if (Done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Done();
  }

  void Pump(int Ms)
  {
    PumpUntil([] { return false; }, Ms);
  }

  bool Reported(const std::string& IP, const std::string& MAC) const
  {
    for (const TReport& R : Reports)
      if (R.IP == IP && R.MAC == MAC)
        return true;
    return false;
  }

  int CountMAC(const std::string& MAC) const
  {
    int N = 0;
    for (const TReport& R : Reports)
      N += R.MAC == MAC;
    return N;
  }

  // Sends datagrams to port 67 of this namespace, as a client on the LAN would.
  static void SendTo67(const std::vector<std::vector<std::uint8_t>>& Datagrams)
  {
    int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(S, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(67);
    inet_pton(AF_INET, lan::Watch.IP, &To.sin_addr);
    for (const auto& D : Datagrams)
      EXPECT_EQ(sendto(S, D.data(), D.size(), 0, reinterpret_cast<sockaddr*>(&To), sizeof To), ssize_t(D.size()));
    close(S);
  }

  static std::string MacText(std::uint8_t Last) { return MACToStr(THWAddr{{2, 0, 0, 0x67, 0, Last}}, ':'); }
  static std::array<std::uint8_t, 16> Mac(std::uint8_t Last) { return CHAddr(2, 0, 0, 0x67, 0, Last); }

  std::unique_ptr<lan::TNetnsScope> In;
  std::unique_ptr<TDhcpThread> Watcher;
  QString WatcherTask;
  std::vector<TReport> Reports;
};

double CpuSeconds()
{
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

} // namespace

TEST_F(DhcpLan, LeaseFromDnsmasqIsReportedWithClientMac)
{
  StartWatcher();
  ASSERT_TRUE(Watcher->Listening());
  const std::string Lease = lan::DhcpLease();
  ASSERT_FALSE(Lease.empty()) << "udhcpc got no lease";
  const std::string ClientMAC = MACToStr(StrToMAC(lan::DhcpClient.MAC), ':');
  EXPECT_TRUE(PumpUntil([&] { return Reported(Lease, ClientMAC); }, 15000))
    << "no report of " << Lease << " " << ClientMAC;
}

TEST_F(DhcpLan, CraftedDatagramsAreDroppedAndTheWatcherGoesOn)
{
  StartWatcher();
  ASSERT_TRUE(Watcher->Listening());
  // Each bad one asks for an address that answers, so it would be reported if it got through.
  auto Bad = [](std::uint8_t N, void (*Change)(TPacket&)) {
    TPacket P = Request(lan::Web.IP, Mac(N));
    Change(P);
    return P.Bytes();
  };
  std::vector<std::vector<std::uint8_t>> Datagrams{
    Bad(1, [](TPacket& P) { P.Options = Cat({Opt53(1), Opt50(lan::Web.IP), {255}}); }), // DHCPDISCOVER
    Bad(2, [](TPacket& P) { P.Op = 2; }),                                                 // BOOTREPLY
    Bad(3, [](TPacket& P) { P.HType = 6; }),                                              // token ring
    Bad(4, [](TPacket& P) { P.Cookie[3] = 0; }),                                          // magic cookie
    Bad(5, [](TPacket& P) { P.Options = Cat({Opt53(3), Opt50(lan::Web.IP, 5), {255}}); }),
    Bad(6, [](TPacket& P) { P.Options = Cat({Opt53(3), Opt50(lan::Web.IP), {12, 40, 'x'}}); }), // past the end
  };
  std::vector<std::uint8_t> Truncated = Request(lan::Web.IP, Mac(7)).Bytes();
  Truncated.resize(200);
  Datagrams.push_back(Truncated);
  Datagrams.push_back({});
  Datagrams.push_back(Request(lan::NetBios.IP, Mac(0x99)).Bytes()); // then a good one
  SendTo67(Datagrams);

  EXPECT_TRUE(PumpUntil([&] { return Reported(lan::NetBios.IP, MacText(0x99)); }, 15000));
  for (std::uint8_t N = 1; N <= 7; ++N)
    EXPECT_EQ(CountMAC(MacText(N)), 0) << "bad datagram " << int(N) << " was reported";

  // A renewal of a device already reported is reported again: the receiver decides.
  SendTo67({Request(lan::NetBios.IP, Mac(0x99)).Bytes()});
  EXPECT_TRUE(PumpUntil([&] { return CountMAC(MacText(0x99)) == 2; }, 15000));
}

TEST_F(DhcpLan, SilentAddressIsForgottenAfterFourTries)
{
  StartWatcher();
  ASSERT_TRUE(Watcher->Listening());
  const auto Start = TClock::now();
  SendTo67({Request(lan::SilentIP, Mac(0xA1)).Bytes(), Request(lan::NetBios.IP, Mac(0xA2)).Bytes()});
  ASSERT_TRUE(PumpUntil([&] { return Reported(lan::NetBios.IP, MacText(0xA2)); }, 40000));
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
  // The silent one held the loop for four tries of a second's wait and a second's echo each.
  EXPECT_GE(Took, 8000);
  EXPECT_EQ(CountMAC(MacText(0xA1)), 0);
}

TEST_F(DhcpLan, NeighbourPollReportsNewMacsOnce)
{
  InWatch({"ip", "neigh", "flush", "dev", "br0"});
  InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::Web.IP}); // known before the start
  StartWatcher();
  ASSERT_TRUE(WaitForWatcherIn("poll")) << WatcherSleepsIn();
  InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::Snmp.IP});
  const std::string SnmpMAC = MACToStr(StrToMAC(lan::Snmp.MAC), ':');
  EXPECT_TRUE(PumpUntil([&] { return Reported(lan::Snmp.IP, SnmpMAC); }, 15000));
  InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::Snmp.IP});
  // One MAC in two rows: reported once.
  for (const char* IP : {"10.213.77.60", "10.213.77.61"})
    InWatch({"ip", "neigh", "replace", IP, "lladdr", "02:cb:4d:77:00:3c", "nud", "stale", "dev", "br0"});
  EXPECT_TRUE(PumpUntil([&] { return CountMAC("02:CB:4D:77:00:3C") > 0; }, 15000));
  // A MAC that comes later is reported by a later poll, which would have found a second report too.
  InWatch({"ip", "neigh", "replace", "10.213.77.62", "lladdr", "02:cb:4d:77:00:3d", "nud", "stale", "dev", "br0"});
  EXPECT_TRUE(PumpUntil([&] { return CountMAC("02:CB:4D:77:00:3D") > 0; }, 15000));
  EXPECT_EQ(CountMAC(SnmpMAC), 1);
  EXPECT_EQ(CountMAC("02:CB:4D:77:00:3C"), 1);
  for (const char* IP : {"10.213.77.60", "10.213.77.61", "10.213.77.62"})
    InWatch({"ip", "neigh", "del", IP, "dev", "br0"});
  EXPECT_EQ(CountMAC(MACToStr(StrToMAC(lan::Web.MAC), ':')), 0) << "a MAC known at the start was reported";
}

TEST_F(DhcpLan, WithoutPort67ItStillPollsAndDoesNotSpin)
{
  // Port 67 taken without address reuse: the watcher cannot bind it.
  int Blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(Blocker, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(67);
  ASSERT_EQ(bind(Blocker, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);

  InWatch({"ip", "neigh", "flush", "dev", "br0"});
  StartWatcher();
  EXPECT_FALSE(Watcher->Listening());
  const double Cpu0 = CpuSeconds();
  Pump(3000);
  const double Cpu = CpuSeconds() - Cpu0;
  EXPECT_LT(Cpu, 1.0) << "the watcher spins without its socket";
  InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::Mdns.IP});
  EXPECT_TRUE(PumpUntil([&] { return Reported(lan::Mdns.IP, MACToStr(StrToMAC(lan::Mdns.MAC), ':')); }, 15000));
  // Within its second's wait, and room for a loaded machine.
  const auto T0 = TClock::now();
  Watcher.reset();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - T0).count(), 3000);
  close(Blocker);
}

TEST_F(DhcpLan, DestroyedWhileReportingOrConfirming)
{
  // Inside a report: the watcher waits in its synchronised call while this thread does not
  // serve events; destroying it here must serve that call and end.
  InWatch({"ip", "neigh", "flush", "dev", "br0"});
  StartWatcher();
  ASSERT_TRUE(WaitForWatcherIn("poll")) << WatcherSleepsIn();
  InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::Redirect.IP});
  // The next poll finds the neighbour and asks this thread to take the report.
  ASSERT_TRUE(WaitForWatcherIn("futex")) << WatcherSleepsIn();
  auto T0 = TClock::now();
  Watcher.reset();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - T0).count(), 5000);
  EXPECT_TRUE(Reported(lan::Redirect.IP, MACToStr(StrToMAC(lan::Redirect.MAC), ':')));

  // Inside a confirmation's wait: it ends at once and nothing is reported.
  Reports.clear();
  StartWatcher();
  ASSERT_TRUE(WaitForWatcherIn("poll")) << WatcherSleepsIn();
  SendTo67({Request(lan::Web.IP, Mac(0xB1)).Bytes()});
  // Its second's wait before the echo.
  ASSERT_TRUE(WaitForWatcherIn("futex")) << WatcherSleepsIn();
  T0 = TClock::now();
  Watcher.reset();
  // The report it would make after the wait and the echo is the proof; the time is a loose bound.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - T0).count(), 3000);
  QCoreApplication::processEvents();
  EXPECT_EQ(CountMAC(MacText(0xB1)), 0);
}

TEST_F(DhcpLan, RequestsForAddressesOutsideTheWatchedSubnetGetNoEcho)
{
  // Every packet on the LAN side, outgoing ones included (only ETH_P_ALL taps see those).
  const int Capture = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
  ASSERT_GE(Capture, 0);
  sockaddr_ll Ll{};
  Ll.sll_family = AF_PACKET;
  Ll.sll_protocol = htons(ETH_P_ALL);
  Ll.sll_ifindex = int(if_nametoindex("br0"));
  ASSERT_EQ(bind(Capture, reinterpret_cast<sockaddr*>(&Ll), sizeof Ll), 0);

  Watcher = std::make_unique<TDhcpThread>(
      [this](const TIPAddr& IP, const THWAddr& MAC) { Reports.push_back({IPToStr(IP), MACToStr(MAC, ':')}); },
      std::vector<TIPv4Subnet>{{StrToIPv4(lan::Watch.IP), StrToIPv4("255.255.255.0")}});
  ASSERT_TRUE(Watcher->Listening());
  const char* Outside[] = {"198.51.100.7", "10.213.81.5", "10.213.77.255", "10.213.77.0", lan::Watch.IP};
  std::vector<std::vector<std::uint8_t>> Datagrams;
  for (std::size_t I = 0; I < std::size(Outside); ++I)
    Datagrams.push_back(Request(Outside[I], Mac(std::uint8_t(0xC0 + I))).Bytes());
  Datagrams.push_back(Request(lan::Snmp.IP, Mac(0xCF)).Bytes()); // then one inside
  SendTo67(Datagrams);
  EXPECT_TRUE(PumpUntil([&] { return Reported(lan::Snmp.IP, MacText(0xCF)); }, 15000));

  std::vector<std::string> EchoedTo;
  std::uint8_t Buf[2048];
  for (;;) {
    sockaddr_ll From{};
    socklen_t FromLen = sizeof From;
    const ssize_t N = recvfrom(Capture, Buf, sizeof Buf, 0, reinterpret_cast<sockaddr*>(&From), &FromLen);
    if (N <= 0)
      break;
    if (From.sll_protocol == htons(ETH_P_IP) && From.sll_pkttype == PACKET_OUTGOING && N >= 28 && (Buf[0] >> 4) == 4 &&
        Buf[9] == IPPROTO_ICMP && Buf[(Buf[0] & 0x0F) * 4] == 8) {
      std::uint32_t Dst;
      std::memcpy(&Dst, Buf + 16, 4);
      EchoedTo.push_back(IPv4ToStr(Dst));
    }
  }
  close(Capture);
  for (const char* A : Outside)
    EXPECT_EQ(std::count(EchoedTo.begin(), EchoedTo.end(), A), 0) << A << " got an echo";
  EXPECT_EQ(std::count(EchoedTo.begin(), EchoedTo.end(), lan::Snmp.IP), 1);
  // Only the request from inside is reported. The echo may also bring the SNMP host's own entry into
  // the neighbour table, which the watcher's poll reports in its own right, later or not at all.
  for (std::size_t I = 0; I < std::size(Outside); ++I) {
    EXPECT_EQ(CountMAC(MacText(std::uint8_t(0xC0 + I))), 0) << Outside[I] << " was reported";
    EXPECT_EQ(std::count_if(Reports.begin(), Reports.end(), [&](const TReport& R) { return R.IP == Outside[I]; }), 0)
        << Outside[I] << " was reported";
  }
  EXPECT_EQ(CountMAC(MacText(0xCF)), 1);
}
