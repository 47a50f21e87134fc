// ctest-labels: native
#include "DropCapabilities.h"
#include "NetUtil.Replies.h"

#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <optional>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono;

TEST(PingTest, LoopbackAnswersWithTimeAndTTL)
{
  std::uint32_t Rtt = 12345, TTL = 12345;
  // Round trip and TTL are filled only on success, so the 12345 presets show they were written.
  ASSERT_TRUE(PingWithTTL(MakeIPv4(StrToIPv4("127.0.0.1")), 1000, Rtt, TTL));
  EXPECT_LT(Rtt, 100u); // whole milliseconds; 0 for a reply under a millisecond
  EXPECT_EQ(TTL, 64u);

  Rtt = TTL = 12345;
  ASSERT_TRUE(PingWithTTL(MakeIPv6(StrToIPv6("::1")), 1000, Rtt, TTL));
  EXPECT_LT(Rtt, 100u);
  EXPECT_EQ(TTL, 0u); // IPv6 replies report no TTL
}

TEST(PingTest, ManyConcurrentPingsEachGetTheirOwnReply)
{
  constexpr int N = 64;
  std::vector<std::thread> Threads;
  std::atomic<int> Ok{0};
  for (int I = 0; I < N; ++I)
    Threads.emplace_back([&, I] {
      std::uint32_t Rtt = 0;
      const TIPAddr IP = I % 2 ? MakeIPv6(StrToIPv6("::1")) : MakeIPv4(StrToIPv4("127.0.0.1"));
      if (Ping(IP, 2000, Rtt))
        ++Ok;
    });
  for (auto& T : Threads)
    T.join();
  // All 64 must succeed; a reply taken by the wrong waiter shows up as a time-out.
  EXPECT_EQ(Ok.load(), N);
}

TEST(PingTest, FailuresLeaveTheOutputsAlone)
{
  TIPAddr Untagged{};
  // An address type outside the named values.
  Untagged.AddrType = TAddrType(7);
  // A broadcast without SO_BROADCAST is refused by the system before anything is sent.
  const TIPAddr Cases[] = {Untagged, MakeIPv4(StrToIPv4("255.255.255.255"))};
  for (const TIPAddr& IP : Cases) {
    std::uint32_t Rtt = 777, TTL = 888;
    // Refused at once, not after the echo's time-out (kept long so that a loaded machine cannot
    // reach it).
    const auto Start = steady_clock::now();
    EXPECT_FALSE(PingWithTTL(IP, 30000, Rtt, TTL));
    // Well under the 30 s time-out.
    EXPECT_LT(steady_clock::now() - Start, seconds(15));
    // A failure leaves both outputs at their preset values.
    EXPECT_EQ(Rtt, 777u);
    EXPECT_EQ(TTL, 888u);
  }
}

TEST(ProbeAccessTest, EachWayOfSendingCounts)
{
  using TSock = std::tuple<int, int, int>;
  const TSock PingSock{AF_INET, SOCK_DGRAM, IPPROTO_ICMP}, RawSock{AF_INET, SOCK_RAW, IPPROTO_ICMP},
      PacketSock{AF_PACKET, SOCK_DGRAM, 0};
  struct TCase { std::vector<TSock> Open; bool Echo, Resolve; };
  // In these cases echo access comes from a ping or raw ICMP socket, and resolve access from a
  // packet socket.
  const TCase Cases[] = {
      {{}, false, false},
      {{PingSock}, true, false},
      {{RawSock}, true, false},
      {{PacketSock}, false, true},
      {{PingSock, RawSock, PacketSock}, true, true},
  };
  for (const TCase& C : Cases) {
    // ProbeAccess takes the socket-opening function. This one refuses with EPERM every triple not
    // in C.Open.
    const TProbeAccess Access = ProbeAccess([&](int Domain, int Type, int Protocol) {
      // SOCK_CLOEXEC is masked off so that a triple matches whether or not ProbeAccess adds the
      // flag.
      if (std::find(C.Open.begin(), C.Open.end(), TSock{Domain, Type & ~SOCK_CLOEXEC, Protocol}) == C.Open.end()) {
        errno = EPERM;
        return -1;
      }
      // The descriptor returned for an allowed triple is only closed again, so any open socket
      // serves.
      return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); // any descriptor: it is only closed
    });
    EXPECT_EQ(Access.Echo, C.Echo) << C.Open.size();
    EXPECT_EQ(Access.Resolve, C.Resolve) << C.Open.size();
  }
}

TEST(ProbeAccessTest, WithoutTheRawCapabilityOnlyPingSocketsMayRemain)
{
  // The system lets the groups in this range open ping sockets without privileges.
  long Low = 1, High = 0;
  // If the file cannot be read, Low 1 and High 0 leave the range empty, so no group may ping.
  std::ifstream("/proc/sys/net/ipv4/ping_group_range") >> Low >> High;
  // getgroups with 0 returns the count, and the second call fills the list. A -1 error becomes an
  // empty list.
  std::vector<gid_t> Groups(std::size_t(std::max(::getgroups(0, nullptr), 0)));
  Groups.resize(std::size_t(std::max(::getgroups(int(Groups.size()), Groups.data()), 0)));
  // The effective group is checked as well as the supplementary ones.
  Groups.push_back(::getegid());
  const bool PingAllowed = std::any_of(Groups.begin(), Groups.end(), [&](gid_t G) { return long(G) >= Low && long(G) <= High; });
  // Runs the lambda with CAP_NET_RAW dropped and returns its code.
  const int Result = TestSupport::RunWithoutCapabilities({CAP_NET_RAW}, [&] {
    const TProbeAccess Access = ProbeAccess();
    return (Access.Echo == PingAllowed ? 0 : 1) | (Access.Resolve ? 2 : 0);
  });
  EXPECT_EQ(Result, 0) << "1: echo access not as the ping group range says, 2: a packet socket opened, "
                          "99: the capability could not be dropped";
}

TEST(ResolveMACTest, AddressOutsideEveryAdapterSubnetFailsAtOnce)
{
  // The MAC is preset to non-zero to show that a failure clears it to zero.
  THWAddr MAC{{1, 2, 3, 4, 5, 6}};
  const auto Start = steady_clock::now();
  EXPECT_FALSE(ResolveMAC(MakeIPv4(StrToIPv4("127.0.0.1")), MAC));
  // Asking the network waits 450 ms for an answer; this asks nothing.
  EXPECT_LT(steady_clock::now() - Start, milliseconds(450));
  EXPECT_TRUE(IsZeroMAC(MAC));
}

TEST(TSockInfoTest, LaysOutBothFamilies)
{
  const TSockInfo V4(MakeIPv4(StrToIPv4("192.168.1.10")), 80);
  // sockaddr_in is 16 bytes: the family, the port at bytes 2 and 3, and the address at 4 to 7.
  ASSERT_EQ(V4.AddrLen, 16);
  const std::uint8_t* B = V4.Addr.get();
  EXPECT_EQ(V4.SockAddr()->sa_family, AF_INET);
  EXPECT_EQ(B[2], 0x00);
  // Port 80 in network byte order: high byte 0 first, then 0x50.
  EXPECT_EQ(B[3], 0x50);
  EXPECT_EQ(std::memcmp(B + 4, "\xC0\xA8\x01\x0A", 4), 0);

  const TSockInfo V6(MakeIPv6(StrToIPv6("fe80::1")), 443);
  // sockaddr_in6 is 28 bytes. Scope id and flow info stay 0, even for this link-local address.
  ASSERT_EQ(V6.AddrLen, 28);
  const auto* In6 = reinterpret_cast<const sockaddr_in6*>(V6.Addr.get());
  EXPECT_EQ(In6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(In6->sin6_port), 443);
  EXPECT_EQ(In6->sin6_scope_id, 0u);
  EXPECT_EQ(In6->sin6_flowinfo, 0u);
  EXPECT_EQ(In6->sin6_addr.s6_addr[0], 0xFE);
  EXPECT_EQ(In6->sin6_addr.s6_addr[15], 0x01);

  TIPAddr Untagged{};
  Untagged.AddrType = TAddrType(9);
  const TSockInfo None(Untagged, 1);
  // An unknown address type gives no buffer and a length of 0.
  EXPECT_EQ(None.AddrLen, 0);
  EXPECT_EQ(None.Addr, nullptr);
}

TEST(THostInfoTest, ResolvesLoopbackBothWays)
{
  const auto Info = THostInfo::CreatePlatform();
  std::string Name = "stale";
  ASSERT_TRUE(Info->ResolveAddress(MakeIPv4(StrToIPv4("127.0.0.1")), Name, true));
  // The preset "stale" must be overwritten.
  EXPECT_EQ(Name, "localhost");

  TIPAddrList List;
  ASSERT_TRUE(Info->ResolveName("localhost", 0, List));
  EXPECT_TRUE(List.Contains(MakeIPv4(StrToIPv4("127.0.0.1"))));
  // Every address returned for this call must be IPv4.
  for (const TIPAddr& IP : List)
    EXPECT_EQ(IP.AddrType, atIPv4);

}

// ---- Decoders of what peers and the kernel send back ----

using TBytes = std::vector<std::uint8_t>;

// Identifier and sequence are in network byte order. Theirs differs from Ours only in the
// identifier.
const TEchoId Ours{htons(0x1234), htons(7)};
const TEchoId Theirs{htons(0x4321), htons(7)};

TBytes Addr4(const char* Text)
{
  const std::uint32_t A = StrToIPv4(Text);
  TBytes B(4);
  std::memcpy(B.data(), &A, 4);
  return B;
}

// An ICMP message: type, code, checksum 0, identifier, sequence, then Rest.
TBytes Icmp(std::uint8_t Type, TEchoId Echo, const TBytes& Rest = {})
{
  // The checksum stays 0, so a reply accepted below shows that the decoders do not check it.
  TBytes B{Type, 0, 0, 0, std::uint8_t(Echo.Id), std::uint8_t(Echo.Id >> 8), std::uint8_t(Echo.Seq),
           std::uint8_t(Echo.Seq >> 8)}; // the identifiers as they lie in memory
  for (const std::uint8_t Byte : Rest)
    B.push_back(Byte);
  return B;
}

// An IPv4 datagram of Proto from Src to Dst; Ihl in 32-bit words.
TBytes Ip4(std::uint8_t Proto, const char* Src, const char* Dst, const TBytes& Payload, std::uint8_t TTL = 64,
           std::uint8_t Ihl = 5)
{
  // The header is Ihl × 4 zero bytes. Only version and length, TTL, protocol and the two addresses
  // are set, at offsets 0, 8, 9, 12 and 16. Ihl 6 adds 4 option bytes.
  TBytes B(std::size_t(Ihl) * 4);
  B[0] = std::uint8_t(0x40 | Ihl);
  B[8] = TTL;
  B[9] = Proto;
  const TBytes S = Addr4(Src), D = Addr4(Dst);
  std::copy(S.begin(), S.end(), B.begin() + 12);
  std::copy(D.begin(), D.end(), B.begin() + 16);
  B.insert(B.end(), Payload.begin(), Payload.end());
  return B;
}

// An error message (type 3 or 11) quoting the first 8 bytes of an echo request to Dst.
TBytes Error4(std::uint8_t Type, const char* Dst, TEchoId Quoted)
{
  const TBytes Quote = Ip4(IPPROTO_ICMP, "10.0.0.1", Dst, Icmp(8, Quoted));
  // Type, code 1, a zero checksum and 4 unused bytes, then the quote.
  TBytes B{Type, 1, 0, 0, 0, 0, 0, 0};
  for (const std::uint8_t Byte : Quote)
    B.push_back(Byte);
  return B;
}

TEST(IcmpDecoderTest, IPv4RawDatagrams)
{
  const std::uint32_t Target = StrToIPv4("10.0.0.9");
  // Dropping the last byte cuts the quoted echo header short.
  TBytes Truncated = Ip4(IPPROTO_ICMP, "10.0.0.254", "10.0.0.1", Error4(3, "10.0.0.9", Ours));
  Truncated.resize(Truncated.size() - 1);
  // The mangled first bytes give lengths the decoder must refuse: 0x44 declares a 16-byte header,
  // 0x4F a 60-byte one longer than the datagram, and 0x65 claims version 6.
  struct
  {
    const char* Name;
    TBytes Datagram;
    TEchoResult Expected;
  } Cases[] = {
      {"reply", Ip4(IPPROTO_ICMP, "10.0.0.9", "10.0.0.1", Icmp(0, Ours), 61), TEchoResult::erReply},
      {"reply with IP options", Ip4(IPPROTO_ICMP, "10.0.0.9", "10.0.0.1", Icmp(0, Ours), 61, 6), TEchoResult::erReply},
      {"reply to another request", Ip4(IPPROTO_ICMP, "10.0.0.9", "10.0.0.1", Icmp(0, Theirs)), TEchoResult::erOther},
      {"reply from another host", Ip4(IPPROTO_ICMP, "10.0.0.8", "10.0.0.1", Icmp(0, Ours)), TEchoResult::erOther},
      {"our own request", Ip4(IPPROTO_ICMP, "10.0.0.1", "10.0.0.9", Icmp(8, Ours)), TEchoResult::erOther},
      {"unreachable from the gateway quoting ours", Ip4(IPPROTO_ICMP, "10.0.0.254", "10.0.0.1", Error4(3, "10.0.0.9", Ours)),
       TEchoResult::erError},
      {"time exceeded quoting ours", Ip4(IPPROTO_ICMP, "10.0.0.254", "10.0.0.1", Error4(11, "10.0.0.9", Ours)),
       TEchoResult::erError},
      {"unreachable quoting another's", Ip4(IPPROTO_ICMP, "10.0.0.254", "10.0.0.1", Error4(3, "10.0.0.9", Theirs)),
       TEchoResult::erOther},
      {"unreachable quoting ours to another address", Ip4(IPPROTO_ICMP, "10.0.0.254", "10.0.0.1", Error4(3, "10.0.0.7", Ours)),
       TEchoResult::erOther},
      {"unreachable cut inside the quote", Truncated, TEchoResult::erOther},
      {"header length below 20", [] { TBytes B = Ip4(IPPROTO_ICMP, "10.0.0.9", "10.0.0.1", Icmp(0, Ours)); B[0] = 0x44; return B; }(),
       TEchoResult::erOther},
      {"header length beyond the datagram", [] { TBytes B = Ip4(IPPROTO_ICMP, "10.0.0.9", "10.0.0.1", Icmp(0, Ours)); B[0] = 0x4F; return B; }(),
       TEchoResult::erOther},
      {"IPv6 version", [] { TBytes B = Ip4(IPPROTO_ICMP, "10.0.0.9", "10.0.0.1", Icmp(0, Ours)); B[0] = 0x65; return B; }(),
       TEchoResult::erOther},
      {"echo header cut", TBytes(Ip4(IPPROTO_ICMP, "10.0.0.9", "10.0.0.1", {0, 0, 0, 0})), TEchoResult::erOther},
      {"empty", {}, TEchoResult::erOther},
  };
  // TTL is written only for a reply. 61 comes from the reply's header, and every other result
  // leaves 999.
  for (const auto& C : Cases) {
    std::uint32_t TTL = 999;
    EXPECT_EQ(ClassifyIcmp4(C.Datagram, Target, Ours, TTL), C.Expected) << C.Name;
    EXPECT_EQ(TTL, C.Expected == TEchoResult::erReply ? 61u : 999u) << C.Name;
  }
  // A ping socket delivers the ICMP message alone.
  EXPECT_TRUE(IsEchoReply4(Icmp(0, Ours), Ours));
  EXPECT_FALSE(IsEchoReply4(Icmp(0, Theirs), Ours));
  EXPECT_FALSE(IsEchoReply4(Icmp(3, Ours), Ours));
  EXPECT_FALSE(IsEchoReply4(TBytes{0, 0, 0}, Ours));
}

TEST(IcmpDecoderTest, IPv6Messages)
{
  const TIn6_addr Target = StrToIPv6("fd00::9");
  // An ICMPv6 error: the 8-byte header, a 40-byte IPv6 header with Next at offset 6 and the
  // destination at 24, then the quoted echo request, type 128.
  const auto Error6 = [](std::uint8_t Type, const char* Dst, TEchoId Quoted, std::uint8_t Next = IPPROTO_ICMPV6) {
    TBytes B{Type, 3, 0, 0, 0, 0, 0, 0};
    TBytes Header(40);
    Header[0] = 0x60;
    Header[6] = Next;
    const TIn6_addr D = StrToIPv6(Dst);
    std::memcpy(&Header[24], D.u6_addr8, 16);
    B.insert(B.end(), Header.begin(), Header.end());
    const TBytes Echo = Icmp(128, Quoted);
    B.insert(B.end(), Echo.begin(), Echo.end());
    return B;
  };
  TBytes Cut = Error6(1, "fd00::9", Ours);
  // Two bytes short cuts the quoted sequence number.
  Cut.resize(Cut.size() - 2);
  struct
  {
    const char* Name;
    TBytes Message;
    TEchoResult Expected;
  } Cases[] = {
      {"reply", Icmp(129, Ours), TEchoResult::erReply},
      {"reply to another request", Icmp(129, Theirs), TEchoResult::erOther},
      {"unreachable quoting ours", Error6(1, "fd00::9", Ours), TEchoResult::erError},
      {"time exceeded quoting ours", Error6(3, "fd00::9", Ours), TEchoResult::erError},
      {"unreachable quoting another's", Error6(1, "fd00::9", Theirs), TEchoResult::erOther},
      {"unreachable quoting ours to another address", Error6(1, "fd00::7", Ours), TEchoResult::erOther},
      {"quote of something else than ICMPv6", Error6(1, "fd00::9", Ours, IPPROTO_UDP), TEchoResult::erOther},
      {"quote cut", Cut, TEchoResult::erOther},
      {"short", TBytes{129, 0, 0}, TEchoResult::erOther},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(ClassifyIcmp6(C.Message, Target, Ours), C.Expected) << C.Name;
}

TEST(NeighbourDecoderTest, ArpReplies)
{
  const std::uint32_t Target = StrToIPv4("10.0.0.9");
  const auto Arp = [](std::uint16_t Op, const THWAddr& Sender, const char* SenderIP) {
    // Hardware type 1, the protocol, hardware and protocol lengths 6 and 4, then the 16-bit opcode
    // high byte first.
    TBytes B{0x00, 0x01, 0x08, 0x00, 6, 4, std::uint8_t(Op >> 8), std::uint8_t(Op)};
    B.insert(B.end(), Sender.Bytes.begin(), Sender.Bytes.end());
    const TBytes S = Addr4(SenderIP);
    B.insert(B.end(), S.begin(), S.end());
    // The target hardware and protocol fields complete the 28-byte packet.
    const TBytes Rest = {2, 0, 0, 0, 0, 1, 10, 0, 0, 1};
    B.insert(B.end(), Rest.begin(), Rest.end());
    return B;
  };
  const THWAddr Mac{{2, 0xAA, 0, 0, 0, 9}};
  struct
  {
    const char* Name;
    TBytes Packet;
    bool Expected;
  } Cases[] = {
      {"reply", Arp(2, Mac, "10.0.0.9"), true},
      {"request", Arp(1, Mac, "10.0.0.9"), false},
      {"reply from another address", Arp(2, Mac, "10.0.0.8"), false},
      {"zero sender MAC", Arp(2, ZeroMAC, "10.0.0.9"), false},
      {"broadcast sender MAC", Arp(2, BroadcastMAC, "10.0.0.9"), false},
      {"hardware length 8", [&] { TBytes B = Arp(2, Mac, "10.0.0.9"); B[4] = 8; return B; }(), false},
      {"truncated", [&] { TBytes B = Arp(2, Mac, "10.0.0.9"); B.resize(27); return B; }(), false},
  };
  for (const auto& C : Cases) {
    // Got is reset for each case and must stay zero unless the reply is accepted.
    THWAddr Got = ZeroMAC;
    EXPECT_EQ(ParseArpReply(C.Packet, Target, Got), C.Expected) << C.Name;
    EXPECT_EQ(Got, C.Expected ? Mac : ZeroMAC) << C.Name;
  }
}

TEST(NeighbourDecoderTest, NeighbourAdvertisementOptions)
{
  const TIn6_addr Target = StrToIPv6("fd00::9");
  const THWAddr Mac{{2, 0xAA, 0, 0, 0, 9}};
  // Type 136, flags, the target, then options of 8-byte units.
  const auto Advert = [&](const char* For, const std::vector<TBytes>& Options) {
    // Type 136, code 0, a zero checksum, the flag bytes, then the 16-byte target.
    TBytes B{136, 0, 0, 0, 0x60, 0, 0, 0};
    const TIn6_addr T = StrToIPv6(For);
    B.insert(B.end(), T.u6_addr8, T.u6_addr8 + 16);
    for (const TBytes& O : Options)
      B.insert(B.end(), O.begin(), O.end());
    return B;
  };
  // An option of Type with length 1 (one 8-byte unit) and the six MAC bytes.
  const auto LinkOpt = [](std::uint8_t Type, const THWAddr& M) {
    TBytes O{Type, 1};
    O.insert(O.end(), M.Bytes.begin(), M.Bytes.end());
    return O;
  };
  // A one-unit option of another type that the parser must step over.
  const TBytes Nonce{14, 1, 1, 2, 3, 4, 5, 6};
  struct
  {
    const char* Name;
    TBytes Message;
    bool Expected;
  } Cases[] = {
      {"target address option", Advert("fd00::9", {LinkOpt(2, Mac)}), true},
      {"after another option", Advert("fd00::9", {Nonce, LinkOpt(2, Mac)}), true},
      {"source address option only", Advert("fd00::9", {LinkOpt(1, Mac)}), false},
      {"zero MAC first, then the real one", Advert("fd00::9", {LinkOpt(2, ZeroMAC), LinkOpt(2, Mac)}), true},
      {"option of length 0", Advert("fd00::9", {TBytes{14, 0, 0, 0, 0, 0, 0, 0}, LinkOpt(2, Mac)}), false},
      {"option longer than the message", Advert("fd00::9", {TBytes{2, 2, 2, 0xAA, 0, 0, 0, 9}}), false},
      {"another target", Advert("fd00::8", {LinkOpt(2, Mac)}), false},
      {"a solicitation", [&] { TBytes B = Advert("fd00::9", {LinkOpt(2, Mac)}); B[0] = 135; return B; }(), false},
      {"no options", Advert("fd00::9", {}), false},
      {"cut in the header", TBytes{136, 0, 0, 0}, false},
  };
  // A zero MAC in the first target option is passed over for the next one. A zero length stops the
  // parse, since it cannot advance, and so does an option that claims more bytes than remain.
  for (const auto& C : Cases) {
    THWAddr Got = ZeroMAC;
    EXPECT_EQ(ParseNeighbourAdvert(C.Message, Target, Got), C.Expected) << C.Name;
    EXPECT_EQ(Got, C.Expected ? Mac : ZeroMAC) << C.Name;
  }
}

// A netlink message with a neighbour row: state, then attributes destination, MAC and ages.
TBytes NeighbourMessage(std::uint16_t Type, std::uint16_t State, const char* Dst, const THWAddr* Mac,
                        std::uint32_t ConfirmedTicks, std::uint32_t UpdatedTicks)
{
  // The buffer starts as the netlink header plus ndmsg. Each attribute is appended and padded by
  // RTA_SPACE.
  TBytes B(NLMSG_LENGTH(sizeof(ndmsg)));
  ndmsg Ndm{};
  Ndm.ndm_family = AF_INET;
  Ndm.ndm_state = State;
  std::memcpy(&B[NLMSG_HDRLEN], &Ndm, sizeof Ndm);
  const auto Attr = [&](std::uint16_t AttrType, const void* Data, std::size_t Size) {
    rtattr A{std::uint16_t(RTA_LENGTH(Size)), AttrType};
    const std::size_t At = B.size();
    B.resize(At + RTA_SPACE(Size));
    std::memcpy(&B[At], &A, sizeof A);
    std::memcpy(&B[At + RTA_LENGTH(0)], Data, Size);
  };
  const std::uint32_t A = StrToIPv4(Dst);
  Attr(NDA_DST, &A, 4);
  if (Mac)
    Attr(NDA_LLADDR, Mac->Bytes.data(), 6);
  // The fields are confirmed, used, updated and the reference count, with ages given in ticks.
  nda_cacheinfo Info{ConfirmedTicks, 0, UpdatedTicks, 1};
  Attr(NDA_CACHEINFO, &Info, sizeof Info);
  // The header is written last, once the total length is known.
  nlmsghdr H{std::uint32_t(B.size()), Type, 0, 1, 0};
  std::memcpy(B.data(), &H, sizeof H);
  return B;
}

TEST(NeighbourDecoderTest, NetlinkNeighbourRows)
{
  const TIPAddr IP = MakeIPv4(StrToIPv4("10.0.0.9"));
  const THWAddr Mac{{2, 0xAA, 0, 0, 0, 9}};
  TNeighbourEntry Entry;
  // 100 is the tick rate per second: 150 ticks give 1500 ms and 30 give 300 ms.
  ASSERT_TRUE(ParseNeighbourReply(NeighbourMessage(RTM_NEWNEIGH, NUD_REACHABLE, "10.0.0.9", &Mac, 150, 30), IP, 100, Entry));
  EXPECT_EQ(Entry.State, NUD_REACHABLE);
  EXPECT_EQ(Entry.MAC, Mac);
  EXPECT_TRUE(Entry.HasAges);
  EXPECT_EQ(Entry.ConfirmedAge, milliseconds(1500));
  EXPECT_EQ(Entry.UpdatedAge, milliseconds(300));

  // An incomplete row has no MAC; a row follows another message in the same buffer.
  TBytes Two = NeighbourMessage(RTM_NEWNEIGH, NUD_REACHABLE, "10.0.0.8", &Mac, 1, 1);
  const TBytes Second = NeighbourMessage(RTM_NEWNEIGH, NUD_INCOMPLETE, "10.0.0.9", nullptr, 0, 120);
  Two.insert(Two.end(), Second.begin(), Second.end());
  // The first message is for another address, so the parser must step on to the second.
  ASSERT_TRUE(ParseNeighbourReply(Two, IP, 100, Entry));
  EXPECT_EQ(Entry.State, NUD_INCOMPLETE);
  EXPECT_TRUE(IsZeroMAC(Entry.MAC));
  // 120 ticks at 100 per second give 1200 ms.
  EXPECT_EQ(Entry.UpdatedAge, milliseconds(1200));

  TBytes Overlong = NeighbourMessage(RTM_NEWNEIGH, NUD_REACHABLE, "10.0.0.9", &Mac, 1, 1);
  // Shortening the buffer leaves the header claiming more bytes than exist.
  Overlong.resize(Overlong.size() - 4);
  TBytes BadAttr = NeighbourMessage(RTM_NEWNEIGH, NUD_REACHABLE, "10.0.0.9", &Mac, 1, 1);
  BadAttr[NLMSG_LENGTH(sizeof(ndmsg))] = 0xFF; // the destination's length runs past the message
  struct
  {
    const char* Name;
    TBytes Buffer;
  } Refused[] = {
      {"another address", NeighbourMessage(RTM_NEWNEIGH, NUD_REACHABLE, "10.0.0.8", &Mac, 1, 1)},
      {"not a neighbour message", NeighbourMessage(RTM_NEWROUTE, NUD_REACHABLE, "10.0.0.9", &Mac, 1, 1)},
      {"message longer than the buffer", Overlong},
      {"attribute longer than its message", BadAttr},
      {"header only", TBytes(sizeof(nlmsghdr) - 1)},
      {"empty", {}},
  };
  for (const auto& C : Refused)
    EXPECT_FALSE(ParseNeighbourReply(C.Buffer, IP, 100, Entry)) << C.Name;
}

TEST(NeighbourDecoderTest, WhatAnEntryProves)
{
  using V = TNeighbourVerdict;
  const THWAddr Mac{{2, 0xAA, 0, 0, 0, 9}};
  // Builds an entry with the ages in milliseconds and, unless WithMac is false, the test MAC.
  const auto Row = [&](std::uint16_t State, int ConfirmedMs, int UpdatedMs, bool WithMac = true) {
    TNeighbourEntry E;
    E.State = State;
    E.MAC = WithMac ? Mac : ZeroMAC;
    E.HasAges = true;
    E.ConfirmedAge = milliseconds(ConfirmedMs);
    E.UpdatedAge = milliseconds(UpdatedMs);
    return E;
  };
  TNeighbourEntry NoAges = Row(NUD_INCOMPLETE, 0, 5000, false);
  NoAges.HasAges = false;
  const std::optional<milliseconds> Any;
  // With no limit a confirmation of any age counts, and 1000 ms accepts only a newer one: 300
  // passes, 20000 does not.
  const std::optional<milliseconds> SinceProbe = milliseconds(1000);
  struct
  {
    const char* Name;
    TNeighbourEntry Entry;
    std::optional<milliseconds> MaxConfirmedAge;
    V Expected;
  } Cases[] = {
      {"fixed", Row(NUD_PERMANENT, 99000, 99000), SinceProbe, V::nvPresent},
      {"no ARP", Row(NUD_NOARP, 99000, 99000), SinceProbe, V::nvPresent},
      {"confirmed, any age", Row(NUD_REACHABLE, 20000, 20000), Any, V::nvPresent},
      {"confirmed during this probe", Row(NUD_REACHABLE, 300, 300), SinceProbe, V::nvPresent},
      {"confirmed before this probe: a device that has left", Row(NUD_REACHABLE, 20000, 20000), SinceProbe, V::nvAsk},
      {"confirmed without a MAC", Row(NUD_REACHABLE, 0, 0, false), Any, V::nvAsk},
      {"resolution under way a moment", Row(NUD_INCOMPLETE, 0, 400, false), Any, V::nvAsk},
      {"resolution under way a second", Row(NUD_INCOMPLETE, 0, 1000, false), Any, V::nvAbsent},
      {"failed just now", Row(NUD_FAILED, 0, 3000, false), Any, V::nvAbsent},
      {"failed long ago", Row(NUD_FAILED, 0, 60000, false), Any, V::nvAsk},
      {"stale", Row(NUD_STALE, 5000, 5000), Any, V::nvAsk},
      {"being checked again", Row(NUD_DELAY, 5000, 100), Any, V::nvAsk},
      {"probed", Row(NUD_PROBE, 5000, 100), Any, V::nvAsk},
      {"no ages", NoAges, Any, V::nvAsk},
  };
  // In these cases permanent and no-ARP rows are present at any age, and a reachable row is
  // present only with a MAC and a young enough confirmation. An incomplete row is absent after
  // 1000 ms but not at 400. A failed row is absent at 3 s but not at 60 s. Stale, delay, probe and
  // rows without ages are left to be asked again.
  for (const auto& C : Cases)
    EXPECT_EQ(JudgeNeighbour(C.Entry, C.MaxConfirmedAge), C.Expected) << C.Name;
}

} // namespace
