/*
 * Tests the DHCP watcher's parts one by one, without a network. Parsing gets raw packets built
 * with the dhcptest helpers, mostly a good request changed through With, and must drop them or
 * yield the requested address and client MAC. The confirmation loop runs against TScript, whose
 * callbacks answer waits, echoes and address resolutions from scripted lists and count the calls.
 * Further tests cover which peers of the watched subnets are confirmed, the bounded memory of
 * known MACs, and whether the listener binds once its capabilities are dropped.
 */
#include "Core.DHCP.h"
#include "DhcpPacket.h"
#include "DropCapabilities.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

using namespace dhcptest;

namespace {

const auto ClientMAC = CHAddr(0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE);

// Bytes is the whole packet; IP and MAC are read only for a case that passes.
struct TParseCase
{
  const char* Name;
  std::vector<std::uint8_t> Bytes;
  bool Passes;
  const char* IP = nullptr;  // expected requested address when it passes
  const char* MAC = nullptr; // expected MAC when it passes
};

// P comes by value, so each case changes its own copy and Good stays the same for all.
TPacket With(TPacket P, void (*Change)(TPacket&))
{
  Change(P);
  return P;
}

std::vector<TParseCase> ParseCases()
{
  const TPacket Good = Request("10.1.2.3", ClientMAC);
  std::vector<std::uint8_t> Truncated = Good.Bytes();
  // One byte short of the 240 bytes of fixed part and cookie, so not even an empty option area
  // exists.
  Truncated.resize(239);
  // Option 12 claims ten bytes of host name but only two follow before the packet ends.
  std::vector<std::uint8_t> PastEnd = With(Good, [](TPacket& P) { P.Options = {53, 1, 3, 12, 10, 'h', 'o'}; }).Bytes();
  // The packet ends right after option 12's code, with no length byte to read.
  std::vector<std::uint8_t> NoLength = With(Good, [](TPacket& P) { P.Options = {53, 1, 3, 12}; }).Bytes();
  std::vector<std::uint8_t> AfterEnd = Good.Bytes();
  AfterEnd.insert(AfterEnd.end(), {50, 9, 1}); // garbage after option 255 is not read
  // Only message type 3 in option 53, or no option 53 at all, read as BOOTP, passes. The address
  // comes from option 50 when present, else from ciaddr. A hardware length over 6 still reads 6
  // bytes; under 6, the rest of the MAC stays zero.
  return {
    {"selecting request, option 50", Good.Bytes(), true, "10.1.2.3", "02:AA:BB:CC:DD:EE"},
    {"renewal at ciaddr", With(Good, [](TPacket& P) { P.CIAddr = "10.9.9.9"; P.Options = Cat({Opt53(3), {255}}); }).Bytes(),
     true, "10.9.9.9", "02:AA:BB:CC:DD:EE"},
    {"option 50 wins over ciaddr", With(Good, [](TPacket& P) { P.CIAddr = "10.9.9.9"; }).Bytes(), true, "10.1.2.3",
     "02:AA:BB:CC:DD:EE"},
    {"BOOTP without option 53", With(Good, [](TPacket& P) { P.CIAddr = "10.4.4.4"; P.Options = {255}; }).Bytes(), true,
     "10.4.4.4", "02:AA:BB:CC:DD:EE"},
    {"no options at all", With(Good, [](TPacket& P) { P.CIAddr = "10.4.4.4"; P.Options = {}; }).Bytes(), true,
     "10.4.4.4", "02:AA:BB:CC:DD:EE"},
    {"pads and unknown options skipped",
     With(Good, [](TPacket& P) { P.Options = Cat({{0, 0, 12, 3, 'a', 'b', 'c', 0}, Opt53(3), {61, 0}, Opt50("10.5.5.5")}); }).Bytes(),
     true, "10.5.5.5", "02:AA:BB:CC:DD:EE"},
    {"hlen over 6 takes 6", With(Good, [](TPacket& P) { P.HLen = 16; P.CHAddr[6] = 0x77; }).Bytes(), true, "10.1.2.3",
     "02:AA:BB:CC:DD:EE"},
    {"hlen 3 leaves the rest zero", With(Good, [](TPacket& P) { P.HLen = 3; }).Bytes(), true, "10.1.2.3",
     "02:AA:BB:00:00:00"},
    {"data after the end option", AfterEnd, true, "10.1.2.3", "02:AA:BB:CC:DD:EE"},
    {"DHCPDISCOVER", With(Good, [](TPacket& P) { P.Options = Cat({Opt53(1), Opt50("10.1.2.3"), {255}}); }).Bytes(), false},
    {"DHCPINFORM", With(Good, [](TPacket& P) { P.Options = Cat({Opt53(8), {255}}); }).Bytes(), false},
    {"BOOTREPLY", With(Good, [](TPacket& P) { P.Op = 2; }).Bytes(), false},
    {"token-ring htype", With(Good, [](TPacket& P) { P.HType = 6; }).Bytes(), false},
    {"wrong magic cookie", With(Good, [](TPacket& P) { P.Cookie = {0x63, 0x82, 0x53, 0x64}; }).Bytes(), false},
    {"option 50 of length 5", With(Good, [](TPacket& P) { P.Options = Cat({Opt53(3), Opt50("10.1.2.3", 5), {255}}); }).Bytes(),
     false},
    {"option 53 of length 2", With(Good, [](TPacket& P) { P.Options = Cat({{53, 2, 3, 0}, {255}}); }).Bytes(), false},
    {"shorter than the BOOTP part and cookie", Truncated, false},
    {"empty", {}, false},
    {"option running past the end", PastEnd, false},
    {"option without its length byte", NoLength, false},
  };
}

} // namespace

TEST(DhcpParse, RequestsAndDrops)
{
  // SCOPED_TRACE names the case in any failure; the ASSERT ends the loop at the first wrong
  // verdict, before that case's fields are read.
  for (const TParseCase& C : ParseCases()) {
    SCOPED_TRACE(C.Name);
    TDhcpRequest R;
    ASSERT_EQ(ParseDhcpRequest(C.Bytes.data(), C.Bytes.size(), R), C.Passes);
    if (!C.Passes)
      continue;
    EXPECT_EQ(IPv4ToStr(R.RequestedIP), C.IP);
    EXPECT_EQ(MACToStr(R.MAC, ':'), C.MAC);
  }
}

TEST(DhcpParse, EveryPrefixOfARequestIsSafe)
{
  const std::vector<std::uint8_t> Full =
    With(Request("10.1.2.3", ClientMAC), [](TPacket& P) { P.Options = Cat({Opt53(3), {12, 4, 'h', 'o', 's', 't'}, Opt50("10.1.2.3"), {255}}); })
      .Bytes();
  // Options start at byte 240: the type option ends at 243, the host name at 249, option 50 at
  // 255, and the end byte completes the packet. Only cuts at those points, or no cut, may pass;
  // any other length ends inside an option and must be dropped without reading past the buffer.
  for (std::size_t Len = 0; Len <= Full.size(); ++Len) {
    std::vector<std::uint8_t> Part(Full.begin(), Full.begin() + std::ptrdiff_t(Len)); // exact size for ASan
    TDhcpRequest R;
    const bool Ok = ParseDhcpRequest(Part.data(), Part.size(), R);
    // Cut inside an option: dropped. Cut exactly between options: a shorter valid request.
    const bool Boundary = Len == 240 || Len == 243 || Len == 249 || Len == 255 || Len == Full.size();
    EXPECT_EQ(Ok, Boundary) << "length " << Len;
  }
}

namespace {

// One scripted confirmation: what each echo and resolution answers, try by try.
struct TScript
{
  // The echo answer of each try in turn; tries past the end get no answer.
  std::vector<bool> PingAnswers;
  std::vector<THWAddr> Resolved; // zero MAC: resolution fails
  int WakeOnTry = -1;            // the wait of this try is ended by termination
  int Pings = 0, Resolves = 0, Waits = 0;
  bool TerminatedFlag = false;

  // The callbacks report the termination flag, run a wait that termination may end, answer an echo
  // and resolve an address. Each captures this, so the script must stay in place while the
  // confirmation runs.
  TDhcpConfirmation Make()
  {
    return {
      [this] { return TerminatedFlag; },
      [this] {
        // Waits counts from 0, so WakeOnTry 0 ends the first wait and the default -1 ends none;
        // the flag set here is what the first callback then reports.
        if (Waits++ == WakeOnTry) {
          TerminatedFlag = true;
          return true;
        }
        return false;
      },
      [this](const TIPAddr&) {
        const bool Answer = Pings < int(PingAnswers.size()) && PingAnswers[std::size_t(Pings)];
        ++Pings;
        return Answer;
      },
      [this](const TIPAddr&, THWAddr& M) {
        // Past the scripted entries resolution gives the zero MAC, and only a nonzero MAC is
        // success.
        M = Resolves < int(Resolved.size()) ? Resolved[std::size_t(Resolves)] : ZeroMAC;
        ++Resolves;
        return !IsZeroMAC(M);
      },
    };
  }
};

} // namespace

// Traced from the counts: each try waits, echoes, and resolves only after an unanswered echo. A
// first echo answer costs one echo and no resolution; a successful resolution replaces the MAC
// with Answered; with no answer there are four tries. WakeOnTry 2 ends the third wait after two
// full tries, hence 2 and 2.
TEST(DhcpConfirmation, Tries)
{
  const THWAddr Requested = StrToMAC("02:00:00:00:00:01");
  const THWAddr Answered = StrToMAC("02:00:00:00:00:02");
  const TIPAddr IP = StrToIP("10.0.0.5");
  struct
  {
    const char* Name;
    TScript Script;
    bool Confirmed;
    THWAddr MAC;
    int Pings, Resolves;
  } Cases[] = {
    {"first echo answers", {{true}, {}}, true, Requested, 1, 0},
    {"second echo answers, MAC of the request", {{false, true}, {ZeroMAC}}, true, Requested, 2, 1},
    {"resolution answers, its MAC", {{false}, {Answered}}, true, Answered, 1, 1},
    {"never answers: four tries", {{}, {}}, false, Requested, 4, 4},
    {"termination during the first wait", {{true}, {}, 0}, false, Requested, 0, 0},
    {"termination during the third wait", {{false, false, true}, {}, 2}, false, Requested, 2, 2},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The MAC goes in as the requested one; only a successful resolution writes another into it.
    THWAddr MAC = Requested;
    // The script is reached by reference, so the counters its callbacks raise are the ones checked
    // below.
    const TDhcpConfirmation Confirmation = C.Script.Make();
    EXPECT_EQ(Confirmation.Confirm(IP, MAC), C.Confirmed);
    EXPECT_EQ(MAC, C.MAC);
    EXPECT_EQ(C.Script.Pings, C.Pings);
    EXPECT_EQ(C.Script.Resolves, C.Resolves);
  }
}

TEST(DhcpSubnets, OnlyOtherHostsOfTheWatchedSubnetsAreConfirmed)
{
  const auto A = [](const char* Text) { return StrToIPv4(Text); };
  const std::vector<TIPv4Subnet> Watched{{A("192.168.1.10"), A("255.255.255.0")}, {A("10.1.4.1"), A("255.255.252.0")},
                                         {A("172.16.0.1"), A("255.255.255.254")}};
  struct
  {
    const char* IP;
    bool Expected;
  } Cases[] = {
      {"192.168.1.20", true},  {"192.168.1.254", true}, {"192.168.1.10", false}, // our own address
      {"192.168.1.0", false},  {"192.168.1.255", false},                        // network and broadcast
      {"10.1.5.0", true},      {"10.1.4.255", true},    {"10.1.4.0", false},    {"10.1.7.255", false},
      {"172.16.0.0", true},    {"172.16.0.2", false},                           // a /31 has no broadcast
      {"192.168.2.20", false}, {"8.8.8.8", false},      {"0.0.0.0", false},     {"255.255.255.255", false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(IsPeerInSubnets(A(C.IP), Watched), C.Expected) << C.IP;
  EXPECT_FALSE(IsPeerInSubnets(A("192.168.1.20"), {}));
  EXPECT_FALSE(IsPeerInSubnets(A("192.168.1.20"), {{0, 0}}));
}

// Capacity 3 traced: 1 and 2 go in; 1 again is refused as known; 3 fills the memory; 4 pushes out
// 1. That 1 goes and 2 stays shows a refused duplicate does not count as newer.
TEST(DhcpKnownMacs, TheOldestMakesRoomForANewOne)
{
  const auto Mac = [](std::uint8_t Last) { return THWAddr{{2, 0, 0, 0, 0, Last}}; };
  TMACMemory Known(3);
  EXPECT_TRUE(Known.Insert(Mac(1)));
  EXPECT_TRUE(Known.Insert(Mac(2)));
  EXPECT_FALSE(Known.Insert(Mac(1)));
  EXPECT_TRUE(Known.Insert(Mac(3)));
  EXPECT_TRUE(Known.Insert(Mac(4)));
  EXPECT_EQ(Known.Size(), 3u);
  EXPECT_FALSE(Known.Contains(Mac(1)));
  EXPECT_TRUE(Known.Contains(Mac(2)));
  EXPECT_TRUE(Known.Contains(Mac(4)));
  // Forged traffic of many MACs never grows it beyond its capacity.
  TMACMemory Bounded(TDhcpThread::MaxKnownMACs);
  // Three times the capacity of inserts must still leave exactly the capacity.
  for (std::uint32_t I = 0; I < 3 * TDhcpThread::MaxKnownMACs; ++I)
    Bounded.Insert(THWAddr{{2, 0, std::uint8_t(I >> 16), std::uint8_t(I >> 8), std::uint8_t(I), 1}});
  EXPECT_EQ(Bounded.Size(), TDhcpThread::MaxKnownMACs);
}

TEST(DhcpWatcher, WithoutTheCapabilitiesItListensOnlyWhereThePortIsNotPrivileged)
{
  // Containers often make every port unprivileged; the kernel's default starts at 1024.
  int UnprivilegedFrom = 1024;
  // When the file is missing the stream fails and the kernel default stays.
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> UnprivilegedFrom;
  // The port is privileged only when it lies below the first unprivileged port.
  const bool Privileged = UnprivilegedFrom > TDhcpThread::DhcpServerPort;
  // The body runs with both capabilities dropped and answers with a code: 0 listening cleanly, 3
  // listening with an error recorded, 1 refused with EACCES, 2 refused otherwise.
  const int Result = TestSupport::RunWithoutCapabilities({CAP_NET_BIND_SERVICE, CAP_NET_RAW}, [] {
    TDhcpThread Watcher([](const TIPAddr&, const THWAddr&) {}, {});
    if (Watcher.Listening())
      return Watcher.BindError() == 0 ? 0 : 3;
    return Watcher.BindError() == EACCES ? 1 : 2;
  });
  ASSERT_NE(Result, 99) << "the capabilities could not be dropped";
  if (Privileged)
    EXPECT_EQ(Result, 1) << "0: listening without the capability, 2: another error than EACCES";
  else // listening, or another program holds the port
    EXPECT_TRUE(Result == 0 || Result == 2) << Result << ": refused for lack of a right the port does not need";
}
