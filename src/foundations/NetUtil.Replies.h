#pragma once
// Decoders for the Linux back-end of the network primitives: what peers and the kernel send back
// (ICMP replies and errors, ARP replies, neighbour advertisements, netlink neighbour rows) and the
// rule that decides what a neighbour entry proves. They read only the bytes received, so they are
// tested with crafted datagrams and fuzzed.

#include "NetUtil.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

// Identifier and sequence number of one echo request, both in network byte order.
struct TEchoId
{
  std::uint16_t Id;
  std::uint16_t Seq;
};

enum class TEchoResult { erReply, erError, erOther };

// One datagram of an IPv4 raw ICMP socket (IP header, then ICMP). erReply: the echo reply to our
// request from Dst (TTL is then the reply's); erError: an unreachable or time-exceeded message,
// from anyone, quoting our request to Dst; erOther: anything else.
TEchoResult ClassifyIcmp4(std::span<const std::uint8_t> Datagram, std::uint32_t Dst, TEchoId Echo, std::uint32_t& TTL);
// One ICMPv6 message (raw or ping socket: no IP header). A reply matches by identifier and
// sequence (the caller checks its sender); an error must quote our request to Dst.
TEchoResult ClassifyIcmp6(std::span<const std::uint8_t> Message, const TIn6_addr& Dst, TEchoId Echo);
// One message of an IPv4 ping socket (no IP header): the echo reply to our request.
bool IsEchoReply4(std::span<const std::uint8_t> Message, TEchoId Echo);

// An ARP reply (Ethernet, IPv4; the payload a packet socket delivers) from Target; MAC is its
// sender's hardware address, never zero or broadcast.
bool ParseArpReply(std::span<const std::uint8_t> Packet, std::uint32_t Target, THWAddr& MAC);
// A neighbour advertisement for Target with a non-zero target link-layer address option.
bool ParseNeighbourAdvert(std::span<const std::uint8_t> Message, const TIn6_addr& Target, THWAddr& MAC);

// One row of the kernel's neighbour table as a netlink reply reports it.
struct TNeighbourEntry
{
  std::uint16_t State = 0; // NUD_* bits
  THWAddr MAC{};           // zero when the row holds none
  bool HasAges = false;    // the cache information was there
  std::chrono::milliseconds ConfirmedAge{0}; // since the neighbour last proved its MAC
  std::chrono::milliseconds UpdatedAge{0};   // since the state last changed
};

// The row for IP in a netlink reply to RTM_GETNEIGH (Buffer holds what one receive gave). False
// when the reply holds none (an error reply, another address, truncated or malformed messages).
// TicksPerSecond is the unit of the kernel's ages (USER_HZ).
bool ParseNeighbourReply(std::span<const std::uint8_t> Buffer, const TIPAddr& IP, long TicksPerSecond,
                         TNeighbourEntry& Entry);

// What a neighbour entry proves about its address.
enum class TNeighbourVerdict
{
  nvPresent, // the entry's MAC is the answer
  nvAbsent,  // the kernel has asked on the wire long enough without an answer
  nvAsk      // nothing either way: ask on the wire
};

// Resolution running this long without an answer means nobody is there: the kernel's own
// requests go out once a second, and its first was sent with the echo before us.
inline constexpr std::chrono::milliseconds IncompleteGiveUp{950};
// A failed resolution counts only this long; after that the device may be back.
inline constexpr std::chrono::milliseconds FailedMemory{10000};

// Fixed and confirmed entries with a MAC are present; with MaxConfirmedAge set, a confirmed entry
// counts only when it was confirmed within that time (after an unanswered echo, an older
// confirmation may belong to a device that has just left). Incomplete for IncompleteGiveUp or
// failed within FailedMemory is absent. Everything else is asked on the wire.
TNeighbourVerdict JudgeNeighbour(const TNeighbourEntry& Entry, std::optional<std::chrono::milliseconds> MaxConfirmedAge);
