// Every host of the simulated LAN is there with its address and MAC, and every daemon answers.
#include "LanHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using lan::RunCommand;
using lan::TLanTest;

namespace {

bool Contains(const std::string& Text, const std::string& Part)
{
  return Text.find(Part) != std::string::npos;
}

// The watcher's namespace is where the code under test sees the LAN, so most checks run from
// there.
lan::TRunResult InWatch(const std::vector<std::string>& Args, int TimeoutMs = 10000)
{
  return RunCommand(Args, TimeoutMs, lan::Watch.Netns);
}

} // namespace

TEST_F(TLanTest, EveryHostHasItsAddressAndMac)
{
  for (const lan::THost& H : lan::Hosts()) {
    SCOPED_TRACE(H.Name);
    // The watcher's address and MAC live on the bridge br0; every other host's live on its eth0.
    std::string If = std::string(H.Netns) == lan::Watch.Netns ? "br0" : "eth0";
    lan::TRunResult Link = RunCommand({"ip", "-n", H.Netns, "-br", "link", "show", If});
    EXPECT_TRUE(Contains(Link.Output, H.MAC)) << Link.Output;
    lan::TRunResult Addr = RunCommand({"ip", "-n", H.Netns, "-4", "-br", "addr", "show", If});
    EXPECT_TRUE(Contains(Addr.Output, std::string(H.IP) + "/24")) << Addr.Output;
  }
  // The DHCP client is not in Hosts() because it has no fixed address, so only its MAC is checked.
  lan::TRunResult Client = RunCommand({"ip", "-n", lan::DhcpClient.Netns, "-br", "link", "show", "eth0"});
  EXPECT_TRUE(Contains(Client.Output, lan::DhcpClient.MAC)) << Client.Output;
}

TEST_F(TLanTest, WatcherSideHasGatewayAndExtraInterfaces)
{
  EXPECT_TRUE(Contains(InWatch({"ip", "route", "show", "default"}).Output, "via 10.213.77.254 dev br0"));
  EXPECT_TRUE(Contains(InWatch({"ip", "-6", "route", "show", "default"}).Output, "via fd13:213:77::fe dev br0"));
  lan::TRunResult Down = InWatch({"ip", "-br", "link", "show", lan::DownIf});
  EXPECT_TRUE(Contains(Down.Output, "DOWN") && Contains(Down.Output, lan::DownIfMAC)) << Down.Output;
  lan::TRunResult Multi = InWatch({"ip", "-4", "-br", "addr", "show", lan::MultiIf});
  // The brief form lists a link's addresses on one line in the order added, so this also checks
  // their order.
  EXPECT_TRUE(Contains(Multi.Output, "10.213.79.1/25 10.213.79.129/26")) << Multi.Output;
}

TEST_F(TLanTest, NetBiosNodeStatusHasUniqueAndGroupNames)
{
  lan::TRunResult R = InWatch({"nmblookup", "-A", lan::NetBios.IP});
  ASSERT_EQ(R.ExitCode, 0) << R.Output;
  // The padded text follows nmblookup's node-status columns: unique name, suffix <00>, B-node,
  // active.
  EXPECT_TRUE(Contains(R.Output, "NBTHOST         <00> -         B <ACTIVE>")) << R.Output;
  EXPECT_TRUE(Contains(R.Output, "CORVANEWG       <00> - <GROUP>")) << R.Output;
}

TEST_F(TLanTest, MdnsAnswersUnicastReversePtrQuery)
{
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  // Query 11.77.213.10.in-addr.arpa PTR from an ordinary port to 5353.
  std::vector<std::uint8_t> Q{0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // Each label is written as its length byte and then its characters, the DNS wire form; "in-addr"
  // becomes 7 followed by its seven letters.
  for (const char* Label : {"11", "77", "213", "10", "in-addr", "arpa"}) {
    Q.push_back(static_cast<std::uint8_t>(std::string(Label).size()));
    Q.insert(Q.end(), Label, Label + std::string(Label).size());
  }
  // The zero byte is the root label ending the name, then QTYPE 12 (PTR) and QCLASS 1 (IN) as two
  // big-endian bytes each.
  Q.insert(Q.end(), {0, 0, 12, 0, 1});
  int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(S, 0);
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_port = htons(5353);
  inet_pton(AF_INET, lan::Mdns.IP, &To.sin_addr);
  std::string Reply;
  // Up to three sends with five seconds each to answer, since a UDP query or its reply can be
  // lost.
  for (int Try = 0; Try < 3 && Reply.empty(); ++Try) {
    sendto(S, Q.data(), Q.size(), 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
    pollfd P{S, POLLIN, 0};
    if (poll(&P, 1, 5000) == 1) {
      char Buf[1500];
      ssize_t N = recv(S, Buf, sizeof Buf, 0);
      if (N > 0)
        Reply.assign(Buf, static_cast<std::size_t>(N));
    }
  }
  close(S);
  ASSERT_FALSE(Reply.empty());
  // The reply must echo the query ID 0x1234 from the header's first two bytes.
  EXPECT_EQ(Reply.substr(0, 2), "\x12\x34");
  // The answer name mdnshost.local in wire form, each label led by its length byte.
  EXPECT_TRUE(Contains(Reply, "\x08mdnshost\x05local"));
}

TEST_F(TLanTest, SnmpSysNames)
{
  struct
  {
    const char* IP;
    const char* Expect;
  } Cases[] = {{lan::Snmp.IP, "STRING: \"snmphost.corvane.lan\""}, {lan::SnmpWeb.IP, "= \"\""}};
  for (const auto& C : Cases) {
    // SNMPv1 with community public, a 5-second time-out and two retries; the OID is sysName.0.
    lan::TRunResult R = InWatch({"snmpget", "-v1", "-c", "public", "-t", "5", "-r", "2", C.IP, "1.3.6.1.2.1.1.5.0"});
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    // SnmpWeb has an empty sysName, so its expected text is a pair of empty quotes.
    EXPECT_TRUE(Contains(R.Output, C.Expect)) << R.Output;
  }
}

TEST_F(TLanTest, DnsPtrRecord)
{
  lan::TRunResult R = InWatch({"busybox", "nslookup", lan::Named.IP, lan::DnsServer});
  EXPECT_TRUE(Contains(R.Output, "name = printer.corvane.lan")) << R.Output;
}

TEST_F(TLanTest, WebServers)
{
  struct
  {
    std::string Url;
    const char* Status;
    const char* Body;
  } Cases[] = {
    {"http://10.213.77.20/", "404 Not Found", nullptr},
    {"http://10.213.77.20:8000/", "200 OK", lan::WebTitle},
    {"http://10.213.77.13/", "200 OK", lan::SnmpWebTitle},
    {"http://10.213.77.21/", "301 Moved Permanently", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Url);
    // -S shows every reply's status line, the 301 too before it is followed.
    lan::TRunResult R = InWatch({"busybox", "wget", "-S", "-O", "-", C.Url}, 30000);
    EXPECT_TRUE(Contains(R.Output, C.Status)) << R.Output;
    if (C.Body) {
      EXPECT_TRUE(Contains(R.Output, C.Body)) << R.Output;
    }
  }
  EXPECT_GT(std::string(lan::WebTitle).size(), 32u);
}

TEST_F(TLanTest, IcmpAndArp)
{
  // NoIcmp answers ARP but not echo; SilentIP answers nothing.
  // Answers are awaited long; the silent ones need only show that none comes at once.
  EXPECT_EQ(InWatch({"busybox", "ping", "-c", "1", "-W", "5", lan::Web.IP}).ExitCode, 0);
  EXPECT_NE(InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::NoIcmp.IP}).ExitCode, 0);
  EXPECT_NE(InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::SilentIP}).ExitCode, 0);
  // The failed echo still made the watcher resolve NoIcmp by ARP, so its MAC is in the neighbour
  // table.
  EXPECT_TRUE(Contains(InWatch({"ip", "neigh", "show", lan::NoIcmp.IP}).Output, lan::NoIcmp.MAC));
  // SilentIP never answered ARP, so any row for it carries no link-layer address.
  EXPECT_FALSE(Contains(InWatch({"ip", "neigh", "show", lan::SilentIP}).Output, "lladdr"));
}

TEST_F(TLanTest, DhcpClientGetsLease)
{
  std::string Ip = lan::DhcpLease();
  ASSERT_FALSE(Ip.empty());
  in_addr A{}, First{}, Last{};
  ASSERT_EQ(inet_pton(AF_INET, Ip.c_str(), &A), 1) << Ip;
  inet_pton(AF_INET, lan::DhcpFirst, &First);
  inet_pton(AF_INET, lan::DhcpLast, &Last);
  // Host byte order makes the numeric comparison follow address order, from .100 up to .149.
  EXPECT_GE(ntohl(A.s_addr), ntohl(First.s_addr));
  EXPECT_LE(ntohl(A.s_addr), ntohl(Last.s_addr));
  // The leased address must also answer from the watcher, not only lie in the range.
  EXPECT_EQ(InWatch({"busybox", "ping", "-c", "1", "-W", "5", Ip}).ExitCode, 0);
}
