// The adapter list and the neighbour table read from the watcher's side of the simulated LAN.
#include "LanHarness.h"
#include "NetUtil.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The returned pointer points into List and is valid only while List lives.
const TIfItem* Find(const TIfList& List, const std::string& Name)
{
  for (std::size_t I = 0; I < List.Count(); ++I)
    if (List[I].AdapterName == Name)
      return &List[I];
  return nullptr;
}

std::vector<std::string> V4Texts(const std::vector<std::uint32_t>& Addrs)
{
  std::vector<std::string> Out;
  for (std::uint32_t A : Addrs)
    Out.push_back(IPv4ToStr(A));
  return Out;
}

std::vector<std::string> IPTexts(const TIPAddrList& Addrs)
{
  std::vector<std::string> Out;
  for (const TIPAddr& A : Addrs)
    Out.push_back(IPToStr(A));
  return Out;
}

// Rows are matched by the text form of their IP, so IPv4 and IPv6 rows are found the same way.
const TPhysMapItem* FindNeighbour(const TPhysMap& Map, const std::string& IP)
{
  for (std::size_t I = 0; I < Map.Count(); ++I)
    if (IPToStr(Map[I].IP) == IP)
      return &Map[I];
  return nullptr;
}

lan::TRunResult InWatch(const std::vector<std::string>& Args)
{
  return lan::RunCommand(Args, 10000, lan::Watch.Netns);
}

class NetUtilLan : public lan::TLanTest
{
};

} // namespace

TEST_F(NetUtilLan, AdaptersOfTheWatcherSide)
{
  InWatch({"busybox", "ping", "-c", "1", "-W", "1", lan::Web.IP}); // traffic for the counters
  // The adapter list is read after entering the namespace, so it shows the watcher's interfaces
  // rather than the machine's.
  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  std::unique_ptr<TIfList> List = TIfList::CreatePlatform();
  ASSERT_TRUE(List);

  // lo has no hardware address, and adapters without one must not be listed.
  EXPECT_EQ(Find(*List, "lo"), nullptr) << "an adapter without a hardware address is listed";

  const TIfItem* Br = Find(*List, "br0");
  ASSERT_NE(Br, nullptr);
  EXPECT_GT(Br->IfIndex, 0u);
  // MACToStr is expected to give upper-case hex, while lan.sh's MACs are lower-case.
  EXPECT_EQ(MACToStr(Br->PhysAddr, ':'), "02:CB:4D:77:00:01");
  EXPECT_EQ(V4Texts(Br->IPv4Addrs), std::vector<std::string>{"10.213.77.1"});
  EXPECT_EQ(V4Texts(Br->IPv4Masks), std::vector<std::string>{"255.255.255.0"});
  std::vector<std::string> V6;
  for (const TIn6_addr& A : Br->IPv6Addrs)
    V6.push_back(IPv6ToStr(A));
  EXPECT_NE(std::find(V6.begin(), V6.end(), lan::WatchIPv6), V6.end());
  // The EUI-64 link-local address of br0's MAC 02:cb:4d:77:00:01: the universal/local bit turns 02
  // into 00 and ff:fe goes in the middle.
  EXPECT_NE(std::find(V6.begin(), V6.end(), "fe80::cb:4dff:fe77:1"), V6.end());
  // The IPv4 gateway comes first, then the IPv6 one, both from the watcher's default routes.
  EXPECT_EQ(IPTexts(Br->Gateways), (std::vector<std::string>{"10.213.77.254", lan::GatewayIPv6}));
  // Non-zero because of the ping sent over br0 before the list was read.
  EXPECT_GT(Br->InOctets, 0u);
  EXPECT_GT(Br->OutOctets, 0u);
  EXPECT_EQ(Br->Description, "br0");
  EXPECT_EQ(Br->DisplayName(), "br0");

  // Down with an address configured: unavailable, no IPv6, no gateways.
  const TIfItem* Down = Find(*List, lan::DownIf);
  ASSERT_NE(Down, nullptr);
  EXPECT_EQ(MACToStr(Down->PhysAddr, ':'), "02:CB:4D:77:FD:00");
  EXPECT_EQ(V4Texts(Down->IPv4Addrs), std::vector<std::string>{"0.0.0.0"});
  EXPECT_EQ(V4Texts(Down->IPv4Masks), std::vector<std::string>{"0.0.0.0"});
  EXPECT_TRUE(Down->IPv6Addrs.empty());
  EXPECT_TRUE(Down->Gateways.empty());

  const TIfItem* Multi = Find(*List, lan::MultiIf);
  ASSERT_NE(Multi, nullptr);
  EXPECT_EQ(V4Texts(Multi->IPv4Addrs), (std::vector<std::string>{"10.213.79.1", "10.213.79.129"}));
  EXPECT_EQ(V4Texts(Multi->IPv4Masks), (std::vector<std::string>{"255.255.255.128", "255.255.255.192"}));
  EXPECT_TRUE(Multi->Gateways.empty());

  // An up bridge port without any address.
  const TIfItem* Port = Find(*List, "p-web");
  ASSERT_NE(Port, nullptr);
  EXPECT_EQ(V4Texts(Port->IPv4Addrs), std::vector<std::string>{"0.0.0.0"});

  // Listed once each, in interface order.
  for (std::size_t I = 1; I < List->Count(); ++I)
    EXPECT_LT((*List)[I - 1].IfIndex, (*List)[I].IfIndex);
}

TEST_F(NetUtilLan, AliasIsTheDescription)
{
  // ip link alias sets the interface's ifalias, which the list is expected to report as both
  // Description and DisplayName.
  ASSERT_EQ(InWatch({"ip", "link", "set", "dev", lan::MultiIf, "alias", "Office LAN"}).ExitCode, 0);
  std::string Description, Display;
  {
    lan::TNetnsScope In(lan::Watch.Netns);
    std::unique_ptr<TIfList> List = TIfList::CreatePlatform();
    // If multi0 is not found, both strings stay empty and the checks below fail.
    if (const TIfItem* Multi = Find(*List, lan::MultiIf)) {
      Description = Multi->Description;
      Display = Multi->DisplayName();
    }
  }
  // The alias is cleared before the checks, so a failing EXPECT does not leave it on multi0 for
  // later tests.
  InWatch({"ip", "link", "set", "dev", lan::MultiIf, "alias", ""});
  EXPECT_EQ(Description, "Office LAN");
  EXPECT_EQ(Display, "Office LAN");
}

TEST_F(NetUtilLan, NeighbourTableKeepsOnlyLiveRows)
{
  // These pings fill the neighbour table: Web answers, NoIcmp answers ARP only, and SilentIP gets
  // no answer at all.
  for (const char* IP : {lan::Web.IP, lan::NoIcmp.IP, lan::SilentIP})
    InWatch({"busybox", "ping", "-c", "1", "-W", "1", IP});
  // Two ping forms for IPv6, with their results ignored; either one is enough to learn the
  // gateway's MAC.
  InWatch({"ping", "-6", "-c", "1", "-W", "1", lan::GatewayIPv6});
  InWatch({"busybox", "ping6", "-c", "1", "-W", "1", lan::GatewayIPv6});
  // A permanent row and a reachable row with the all-zero MAC, both of which the map must leave
  // out.
  ASSERT_EQ(InWatch({"ip", "neigh", "replace", "10.213.77.50", "lladdr", "02:cb:4d:77:00:32", "nud", "permanent",
                     "dev", "br0"}).ExitCode, 0);
  ASSERT_EQ(InWatch({"ip", "neigh", "replace", "10.213.77.51", "lladdr", "00:00:00:00:00:00", "nud", "reachable",
                     "dev", "br0"}).ExitCode, 0);

  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  std::unique_ptr<TIfList> List = TIfList::CreatePlatform();
  const TIfItem* Br = Find(*List, "br0");
  ASSERT_NE(Br, nullptr);

  std::unique_ptr<TPhysMap> Map = TPhysMap::CreatePlatform();
  // A new map starts with Family 0 and holds no rows until Refresh.
  EXPECT_EQ(Map->Family, 0);
  EXPECT_EQ(Map->Count(), 0u);
  Map->Refresh();

  const TPhysMapItem* Web = FindNeighbour(*Map, lan::Web.IP);
  ASSERT_NE(Web, nullptr) << "a neighbour that answered is missing";
  EXPECT_EQ(MACToStr(Web->PhysAddr, ':'), "02:CB:4D:77:00:14");
  EXPECT_EQ(Web->IfIndex, Br->IfIndex);
  const TPhysMapItem* NoIcmp = FindNeighbour(*Map, lan::NoIcmp.IP);
  ASSERT_NE(NoIcmp, nullptr) << "a neighbour that answered ARP only is missing";
  EXPECT_EQ(MACToStr(NoIcmp->PhysAddr, ':'), "02:CB:4D:77:00:1F");
  EXPECT_EQ(FindNeighbour(*Map, lan::SilentIP), nullptr) << "a neighbour that never answered is listed";
  EXPECT_EQ(FindNeighbour(*Map, "10.213.77.50"), nullptr) << "a permanent row is listed";
  EXPECT_EQ(FindNeighbour(*Map, "10.213.77.51"), nullptr) << "a row with the zero MAC is listed";
  EXPECT_EQ(FindNeighbour(*Map, lan::GatewayIPv6), nullptr) << "IPv6 rows in the IPv4 table";

  // Family 1 gives only IPv6 rows: the gateway appears and Web does not.
  Map->Family = 1;
  Map->Refresh();
  const TPhysMapItem* Gw6 = FindNeighbour(*Map, lan::GatewayIPv6);
  ASSERT_NE(Gw6, nullptr);
  EXPECT_EQ(MACToStr(Gw6->PhysAddr, ':'), "02:CB:4D:77:00:FE");
  EXPECT_EQ(FindNeighbour(*Map, lan::Web.IP), nullptr);

  // Family 2 lists rows of both families.
  Map->Family = 2;
  Map->Refresh();
  EXPECT_NE(FindNeighbour(*Map, lan::GatewayIPv6), nullptr);
  EXPECT_NE(FindNeighbour(*Map, lan::Web.IP), nullptr);

  // The two static rows added above are removed so they do not outlast the test.
  lan::RunCommand({"ip", "neigh", "del", "10.213.77.50", "dev", "br0"}, 5000, lan::Watch.Netns);
  lan::RunCommand({"ip", "neigh", "del", "10.213.77.51", "dev", "br0"}, 5000, lan::Watch.Netns);
}

TEST_F(NetUtilLan, AnAdapterWithoutCarrierHasNoGateway)
{
  // Up, with an address and a default route, but its peer is down: the kernel keeps the route,
  // marked "linkdown".
  InWatch({"ip", "link", "del", "nocar0"});
  // The peer nocar0p is never brought up, so nocar0 has no carrier even once it is up.
  ASSERT_EQ(InWatch({"ip", "link", "add", "nocar0", "address", "02:cb:4d:77:fc:00", "type", "veth", "peer", "name",
                     "nocar0p"}).ExitCode, 0);
  InWatch({"ip", "addr", "add", "10.213.80.1/24", "dev", "nocar0"});
  InWatch({"ip", "link", "set", "nocar0", "up"});
  const lan::TRunResult Route =
      InWatch({"ip", "route", "add", "default", "via", "10.213.80.254", "dev", "nocar0", "metric", "500"});
  std::vector<std::string> Gateways, Addresses;
  bool Listed = false;
  {
    lan::TNetnsScope In(lan::Watch.Netns);
    std::unique_ptr<TIfList> List = TIfList::CreatePlatform();
    if (const TIfItem* Item = Find(*List, "nocar0")) {
      Listed = true;
      Gateways = IPTexts(Item->Gateways);
      Addresses = V4Texts(Item->IPv4Addrs);
    }
  }
  // Read before the link is deleted, since deleting nocar0 takes its routes with it.
  const std::string Routes = InWatch({"ip", "route", "show", "dev", "nocar0"}).Output;
  InWatch({"ip", "link", "del", "nocar0"});
  // The asserts come after the link is deleted, so a failure still leaves no nocar0 behind.
  ASSERT_EQ(Route.ExitCode, 0) << Route.Output;
  EXPECT_NE(Routes.find("linkdown"), std::string::npos) << Routes;
  ASSERT_TRUE(Listed);
  EXPECT_EQ(Addresses, std::vector<std::string>{"0.0.0.0"});
  EXPECT_TRUE(Gateways.empty()) << Gateways.front();
}

TEST_F(NetUtilLan, AnErrorFromTheGatewayEndsTheEchoAtOnce)
{
  // A router of one test answers for a network it cannot reach with "host unreachable".
  lan::TTempHost Router("router", 76);
  ASSERT_TRUE(Router.Ok());
  ASSERT_EQ(Router.Run({"sysctl", "-qw", "net.ipv4.ip_forward=1"}).ExitCode, 0);
  ASSERT_EQ(Router.Run({"ip", "route", "add", "unreachable", "10.213.81.0/24"}).ExitCode, 0);
  ASSERT_EQ(InWatch({"ip", "route", "replace", "10.213.81.0/24", "via", Router.IP()}).ExitCode, 0);
  // The destructor of this local removes the watcher's route on every way out of the test, ASSERT
  // returns included.
  struct TRemoveRoute
  {
    ~TRemoveRoute() { InWatch({"ip", "route", "del", "10.213.81.0/24"}); }
  } RemoveRoute;

  lan::TNetnsScope In(lan::Watch.Netns);
  ASSERT_TRUE(In.Ok());
  // Both kinds of socket: raw (the namespace's default) and ping sockets once they are allowed.
  const char* Range = "/proc/sys/net/ipv4/ping_group_range";
  std::string Saved;
  std::getline(std::ifstream(Range), Saved);
  // "1 0" is an empty group range, so no one may open ping sockets and a raw socket is used; "0
  // 2147483647" admits every group.
  for (const char* Setting : {"1 0", "0 2147483647"}) {
    SCOPED_TRACE(Setting);
    std::ofstream(Range) << Setting;
    // 9999 is a marker: the checks below show that a failed ping leaves both outputs untouched.
    std::uint32_t Rtt = 9999, TTL = 9999;
    // At once, not at the echo's time-out (long, so that a loaded machine does not reach it).
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PingWithTTL(MakeIPv4(StrToIPv4("10.213.81.5")), 20000, Rtt, TTL));
    // Ten seconds is well under the 20000 passed as time-out, so only the unreachable answer can
    // end the call this soon.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    EXPECT_EQ(Rtt, 9999u);
    EXPECT_EQ(TTL, 9999u);
  }
  // Writes back the range read before the loop.
  std::ofstream(Range) << Saved;
}
