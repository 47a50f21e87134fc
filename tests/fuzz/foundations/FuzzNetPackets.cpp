// What peers and the kernel send back to the network primitives: ICMP replies and errors, ARP
// replies, neighbour advertisements and netlink neighbour rows. No input may crash a decoder, and
// a MAC it hands back is never the zero MAC.
#include "NetUtil.Replies.h"

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::span<const std::uint8_t> Bytes(Data, Size);
  // The first bytes may name the expected identifier, so replies to "our" request are reached.
  TEchoId Echo{0x3412, 0x0700};
  if (Size >= 4) {
    Echo.Id = std::uint16_t(Data[0] | Data[1] << 8);
    Echo.Seq = std::uint16_t(Data[2] | Data[3] << 8);
  }
  const std::uint32_t Target = 0x0900000A; // 10.0.0.9
  const TIn6_addr Target6 = StrToIPv6("fd00::9");

  std::uint32_t TTL = 0;
  (void)ClassifyIcmp4(Bytes, Target, Echo, TTL);
  (void)ClassifyIcmp6(Bytes, Target6, Echo);
  (void)IsEchoReply4(Bytes, Echo);

  THWAddr MAC{};
  if (ParseArpReply(Bytes, Target, MAC) && IsZeroMAC(MAC))
    std::abort();
  MAC = {};
  if (ParseNeighbourAdvert(Bytes, Target6, MAC) && IsZeroMAC(MAC))
    std::abort();

  TNeighbourEntry Entry;
  for (const TIPAddr& IP : {MakeIPv4(Target), MakeIPv6(Target6)})
    if (ParseNeighbourReply(Bytes, IP, 100, Entry))
      (void)JudgeNeighbour(Entry, std::chrono::milliseconds(1000));
  return 0;
}
