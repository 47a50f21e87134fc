/*
 * Decodes what peers and the kernel send back: ICMP echo replies and errors for IPv4 (with IP
 * header) and IPv6, ARP replies, neighbour advertisements and netlink neighbour dumps, then rules
 * what a neighbour row proves. Every decoder checks lengths before reading fixed offsets and
 * answers erOther or false on any mismatch. Echo identifiers are compared as raw network-order
 * bytes, so no conversions happen here. ParseNeighbourReply fills the TNeighbourEntry that
 * JudgeNeighbour then weighs.
 */
#include "NetUtil.Replies.h"

#include <net/if.h> // before the kernel headers, which defer to it

#include <linux/icmp.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

// Reads a big-endian 16-bit field.
std::uint16_t Get16(const std::uint8_t* P) { return std::uint16_t(P[0] << 8 | P[1]); }

bool EchoMatches(std::span<const std::uint8_t> Icmp, std::uint8_t Type, TEchoId Echo)
{
  // Id and Seq are already in network byte order, so their bytes are compared to offsets 4 and 6
  // as they stand.
  return Icmp.size() >= 8 && Icmp[0] == Type && std::memcmp(&Icmp[4], &Echo.Id, 2) == 0 &&
         std::memcmp(&Icmp[6], &Echo.Seq, 2) == 0;
}

} // namespace

TEchoResult ClassifyIcmp4(std::span<const std::uint8_t> P, std::uint32_t Dst, TEchoId Echo, std::uint32_t& TTL)
{
  if (P.size() < 20 || (P[0] >> 4) != 4)
    return TEchoResult::erOther;
  // The header length is given in 32-bit words: a first byte of 0x45 means 20 bytes.
  const std::size_t Ihl = std::size_t(P[0] & 0x0F) * 4;
  if (Ihl < 20 || P.size() < Ihl + 8)
    return TEchoResult::erOther;
  const auto Icmp = P.subspan(Ihl);
  if (Icmp[0] == ICMP_ECHOREPLY) {
    // A reply counts only when the outer source address, at offset 12, is Dst.
    if (std::memcmp(&P[12], &Dst, 4) != 0 || !EchoMatches(Icmp, ICMP_ECHOREPLY, Echo))
      return TEchoResult::erOther;
    TTL = P[8];
    return TEchoResult::erReply;
  }
  if (Icmp[0] != ICMP_DEST_UNREACH && Icmp[0] != ICMP_TIME_EXCEEDED)
    return TEchoResult::erOther;
  // The error quotes our request: its IP header and the first 8 bytes of the echo.
  const auto Inner = Icmp.subspan(8);
  if (Inner.size() < 20 || (Inner[0] >> 4) != 4)
    return TEchoResult::erOther;
  const std::size_t InnerIhl = std::size_t(Inner[0] & 0x0F) * 4;
  // The quoted header must carry ICMP (protocol at offset 9) and have Dst as its destination at
  // offset 16.
  if (InnerIhl < 20 || Inner.size() < InnerIhl + 8 || Inner[9] != IPPROTO_ICMP || std::memcmp(&Inner[16], &Dst, 4) != 0)
    return TEchoResult::erOther;
  return EchoMatches(Inner.subspan(InnerIhl), ICMP_ECHO, Echo) ? TEchoResult::erError : TEchoResult::erOther;
}

TEchoResult ClassifyIcmp6(std::span<const std::uint8_t> P, const TIn6_addr& Dst, TEchoId Echo)
{
  if (P.size() < 8)
    return TEchoResult::erOther;
  // The sender of a reply is not checked here.
  if (P[0] == ICMP6_ECHO_REPLY)
    return EchoMatches(P, ICMP6_ECHO_REPLY, Echo) ? TEchoResult::erReply : TEchoResult::erOther;
  if (P[0] != ICMP6_DST_UNREACH && P[0] != ICMP6_TIME_EXCEEDED)
    return TEchoResult::erOther;
  // The quoted request: a fixed IPv6 header (next header at 6, destination at 24) and the echo
  // right behind it.
  constexpr std::size_t Inner = 8, InnerHeader = 40;
  // The quote must be at least 56 bytes, and the ICMPv6 echo must follow the fixed header
  // directly, so a quoted request with extension headers counts as erOther.
  if (P.size() < Inner + InnerHeader + 8 || P[Inner + 6] != IPPROTO_ICMPV6 ||
      std::memcmp(&P[Inner + 24], Dst.u6_addr8, 16) != 0)
    return TEchoResult::erOther;
  return EchoMatches(P.subspan(Inner + InnerHeader), ICMP6_ECHO_REQUEST, Echo) ? TEchoResult::erError
                                                                                : TEchoResult::erOther;
}

bool IsEchoReply4(std::span<const std::uint8_t> Message, TEchoId Echo)
{
  return EchoMatches(Message, ICMP_ECHOREPLY, Echo);
}

bool ParseArpReply(std::span<const std::uint8_t> P, std::uint32_t Target, THWAddr& MAC)
{
  // Hardware type, protocol, their lengths, operation; then sender MAC, sender IP, target MAC and IP.
  if (P.size() < 28 || Get16(&P[0]) != ARPHRD_ETHER || Get16(&P[2]) != ETHERTYPE_IP || P[4] != 6 || P[5] != 4 ||
      Get16(&P[6]) != ARPOP_REPLY || std::memcmp(&P[14], &Target, 4) != 0)
    return false;
  THWAddr Sender{};
  std::memcpy(Sender.Bytes.data(), &P[8], 6);
  if (IsZeroMAC(Sender) || Sender == BroadcastMAC)
    return false;
  MAC = Sender;
  return true;
}

bool ParseNeighbourAdvert(std::span<const std::uint8_t> P, const TIn6_addr& Target, THWAddr& MAC)
{
  // The target address of the advertisement sits at offset 8; options start at 24.
  if (P.size() < 24 || P[0] != ND_NEIGHBOR_ADVERT || std::memcmp(&P[8], Target.u6_addr8, 16) != 0)
    return false;
  // Options of 8-byte units; the target link-layer address carries the MAC.
  for (std::size_t Off = 24; Off + 2 <= P.size();) {
    const std::size_t OptLen = std::size_t(P[Off + 1]) * 8;
    // A zero length would never move on, and a length past the end would read beyond it, so both
    // reject the message.
    if (OptLen == 0 || OptLen > P.size() - Off)
      return false;
    if (P[Off] == ND_OPT_TARGET_LINKADDR && OptLen >= 8) {
      THWAddr Found{};
      std::memcpy(Found.Bytes.data(), &P[Off + 2], 6);
      // A zero address in the option is passed over and the search goes on.
      if (!IsZeroMAC(Found)) {
        MAC = Found;
        return true;
      }
    }
    Off += OptLen;
  }
  return false;
}

bool ParseNeighbourReply(std::span<const std::uint8_t> Buffer, const TIPAddr& IP, long TicksPerSecond,
                         TNeighbourEntry& Entry)
{
  const bool V6 = IP.AddrType == atIPv6;
  const std::size_t AddrSize = V6 ? 16 : 4;
  const void* Want = V6 ? static_cast<const void*>(IP.V6.u6_addr8) : static_cast<const void*>(&IP.V4);
  const auto ToMs = [TicksPerSecond](std::uint32_t Ticks) {
    // Kernel ages come in ticks: 250 ticks at 100 per second give 2500 ms. A non-positive rate
    // makes every age zero.
    return std::chrono::milliseconds(TicksPerSecond > 0 ? std::int64_t(Ticks) * 1000 / TicksPerSecond : 0);
  };
  for (std::size_t Off = 0; Buffer.size() - Off >= sizeof(nlmsghdr);) {
    nlmsghdr H;
    std::memcpy(&H, &Buffer[Off], sizeof H);
    // Each message length must cover its header and fit in what is left.
    if (H.nlmsg_len < sizeof(nlmsghdr) || H.nlmsg_len > Buffer.size() - Off)
      return false;
    const auto Msg = Buffer.subspan(Off, H.nlmsg_len);
    // The padded step is capped at what is left, so an unpadded last message ends the walk instead
    // of overrunning.
    Off += std::min<std::size_t>(NLMSG_ALIGN(H.nlmsg_len), Buffer.size() - Off);
    // Other types, such as the done and error messages, are skipped.
    if (H.nlmsg_type != RTM_NEWNEIGH || Msg.size() < NLMSG_LENGTH(sizeof(ndmsg)))
      continue;
    ndmsg Ndm;
    std::memcpy(&Ndm, &Msg[NLMSG_HDRLEN], sizeof Ndm);
    if (Ndm.ndm_family != (V6 ? AF_INET6 : AF_INET))
      continue;
    TNeighbourEntry Row;
    Row.State = Ndm.ndm_state;
    bool SameAddress = false;
    // Attributes: 4-byte header (length, type), payload, padding to 4 bytes.
    for (std::size_t A = NLMSG_LENGTH(sizeof(ndmsg)); Msg.size() - A >= sizeof(rtattr);) {
      rtattr Attr;
      std::memcpy(&Attr, &Msg[A], sizeof Attr);
      // A bad attribute length ends the walk of this message's attributes only; the next message
      // is still read.
      if (Attr.rta_len < sizeof(rtattr) || Attr.rta_len > Msg.size() - A)
        break;
      const auto Payload = Msg.subspan(A + RTA_LENGTH(0), Attr.rta_len - RTA_LENGTH(0));
      if (Attr.rta_type == NDA_DST)
        SameAddress = Payload.size() == AddrSize && std::memcmp(Payload.data(), Want, AddrSize) == 0;
      else if (Attr.rta_type == NDA_LLADDR && Payload.size() == 6)
        std::memcpy(Row.MAC.Bytes.data(), Payload.data(), 6);
      else if (Attr.rta_type == NDA_CACHEINFO && Payload.size() >= sizeof(nda_cacheinfo)) {
        nda_cacheinfo Info;
        std::memcpy(&Info, Payload.data(), sizeof Info);
        Row.HasAges = true;
        Row.ConfirmedAge = ToMs(Info.ndm_confirmed);
        Row.UpdatedAge = ToMs(Info.ndm_updated);
      }
      A += std::min<std::size_t>(RTA_ALIGN(Attr.rta_len), Msg.size() - A);
    }
    // The first row whose destination is IP wins.
    if (SameAddress) {
      Entry = Row;
      return true;
    }
  }
  return false;
}

TNeighbourVerdict JudgeNeighbour(const TNeighbourEntry& Entry, std::optional<std::chrono::milliseconds> MaxConfirmedAge)
{
  const bool HasMAC = !IsZeroMAC(Entry.MAC);
  // Order matters: fixed entries with a MAC are present whatever their ages.
  if ((Entry.State & (NUD_PERMANENT | NUD_NOARP)) && HasMAC)
    return TNeighbourVerdict::nvPresent;
  if ((Entry.State & NUD_REACHABLE) && HasMAC) {
    // With MaxConfirmedAge of 1000 ms, a confirmed age of 400 ms is present, while 1500 ms or
    // missing ages mean asking on the wire.
    if (!MaxConfirmedAge || (Entry.HasAges && Entry.ConfirmedAge < *MaxConfirmedAge))
      return TNeighbourVerdict::nvPresent;
    return TNeighbourVerdict::nvAsk;
  }
  // Without ages the incomplete and failed rules below cannot be applied.
  if (!Entry.HasAges)
    return TNeighbourVerdict::nvAsk;
  if ((Entry.State & NUD_INCOMPLETE) && Entry.UpdatedAge >= IncompleteGiveUp)
    return TNeighbourVerdict::nvAbsent;
  // A failed entry updated 3000 ms ago is absent; at 12000 ms it is asked again.
  if ((Entry.State & NUD_FAILED) && Entry.UpdatedAge < FailedMemory)
    return TNeighbourVerdict::nvAbsent;
  // Stale, delay and probe entries are not proof of presence: the kernel keeps stale entries of a
  // small table indefinitely, long after their device has gone.
  return TNeighbourVerdict::nvAsk;
}
