// ctest-labels: native
#include "NetUtil.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

TEST(PingTest, LoopbackAnswersWithTimeAndTTL)
{
  std::uint32_t Rtt = 12345, TTL = 12345;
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
  EXPECT_EQ(Ok.load(), N);
}

TEST(PingTest, FailuresLeaveTheOutputsAlone)
{
  TIPAddr Untagged{};
  Untagged.AddrType = TAddrType(7);
  // A broadcast without SO_BROADCAST is refused by the system before anything is sent.
  const TIPAddr Cases[] = {Untagged, MakeIPv4(StrToIPv4("255.255.255.255"))};
  for (const TIPAddr& IP : Cases) {
    std::uint32_t Rtt = 777, TTL = 888;
    const auto Start = steady_clock::now();
    EXPECT_FALSE(PingWithTTL(IP, 1000, Rtt, TTL));
    EXPECT_LT(steady_clock::now() - Start, milliseconds(500));
    EXPECT_EQ(Rtt, 777u);
    EXPECT_EQ(TTL, 888u);
  }
}

TEST(ResolveMACTest, AddressOutsideEveryAdapterSubnetFailsAtOnce)
{
  THWAddr MAC{{1, 2, 3, 4, 5, 6}};
  const auto Start = steady_clock::now();
  EXPECT_FALSE(ResolveMAC(MakeIPv4(StrToIPv4("127.0.0.1")), MAC));
  EXPECT_LT(steady_clock::now() - Start, milliseconds(100));
  EXPECT_TRUE(IsZeroMAC(MAC));
}

TEST(TSockInfoTest, LaysOutBothFamilies)
{
  const TSockInfo V4(MakeIPv4(StrToIPv4("192.168.1.10")), 80);
  ASSERT_EQ(V4.AddrLen, 16);
  const std::uint8_t* B = V4.Addr.get();
  EXPECT_EQ(V4.SockAddr()->sa_family, AF_INET);
  EXPECT_EQ(B[2], 0x00);
  EXPECT_EQ(B[3], 0x50);
  EXPECT_EQ(std::memcmp(B + 4, "\xC0\xA8\x01\x0A", 4), 0);

  const TSockInfo V6(MakeIPv6(StrToIPv6("fe80::1")), 443);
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
  EXPECT_EQ(None.AddrLen, 0);
  EXPECT_EQ(None.Addr, nullptr);
}

TEST(THostInfoTest, ResolvesLoopbackBothWays)
{
  const auto Info = THostInfo::CreatePlatform();
  std::string Name = "stale";
  ASSERT_TRUE(Info->ResolveAddress(MakeIPv4(StrToIPv4("127.0.0.1")), Name, true));
  EXPECT_EQ(Name, "localhost");

  TIPAddrList List;
  ASSERT_TRUE(Info->ResolveName("localhost", 0, List));
  EXPECT_TRUE(List.Contains(MakeIPv4(StrToIPv4("127.0.0.1"))));
  for (const TIPAddr& IP : List)
    EXPECT_EQ(IP.AddrType, atIPv4);

}

} // namespace
