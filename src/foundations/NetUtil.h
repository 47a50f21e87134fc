#pragma once
// Network address values: IPv4/IPv6 addresses, MAC addresses, address ranges and their lists,
// with byte-order helpers, parsers, printers and comparisons. All routines are pure and safe to
// call from any thread.

#include "RTL.SysUtils.h"

#include <arpa/inet.h> // htonl, ntohl, htons: the byte swaps of a little-endian machine

#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Address values

enum TAddrType : std::uint8_t { atIPv4 = 0, atIPv6 = 1 };

// An IPv6 address in network byte order (the first group's high byte first), seen as 16 bytes,
// eight 16-bit groups, four 32-bit words or two 64-bit halves (each in network byte order).
union TIn6_addr
{
  std::uint8_t u6_addr8[16];
  std::uint16_t u6_addr16[8];
  std::uint32_t u6_addr32[4];
  std::uint64_t u6_addr64[2];
};

// One IPv4 or IPv6 address, copied by value. Value-initialise ({}) to get the empty address
// 0.0.0.0; every routine here clears a value completely before setting it, so equal addresses
// are equal in all their bytes and may be compared and hashed as whole values.
struct TIPAddr
{
  TAddrType AddrType;
  union
  {
    TIn6_addr V6; // first, so that value-initialisation clears all 16 bytes
    std::uint32_t V4; // network byte order: 192.168.1.10 is the bytes C0 A8 01 0A
  };

  friend bool operator==(const TIPAddr& A, const TIPAddr& B) noexcept
  {
    return A.AddrType == B.AddrType && std::memcmp(A.V6.u6_addr8, B.V6.u6_addr8, 16) == 0;
  }
};

using THWBytes = std::array<std::uint8_t, 6>;

// A MAC address, byte 0 being the first octet of the written form. The all-zero MAC means that
// no MAC is known.
struct THWAddr
{
  THWBytes Bytes;

  friend bool operator==(const THWAddr&, const THWAddr&) = default;
};

// An inclusive address range.
struct TIPAddrPair
{
  TIPAddr First;
  TIPAddr Last;

  friend bool operator==(const TIPAddrPair&, const TIPAddrPair&) = default;
};

// An ordered, growable list of values, searched by content.
template <typename T>
class TValueList : public std::vector<T>
{
public:
  using std::vector<T>::vector;

  std::size_t Count() const noexcept { return this->size(); }
  void Add(const T& Item) { this->push_back(Item); }
  void Insert(std::size_t Index, const T& Item) { this->insert(this->begin() + std::ptrdiff_t(Index), Item); }
  void Delete(std::size_t Index) { this->erase(this->begin() + std::ptrdiff_t(Index)); }
  void Clear() noexcept { this->clear(); }
  // -1 when the value is not in the list.
  std::ptrdiff_t IndexOf(const T& Item) const
  {
    const auto It = std::find(this->begin(), this->end(), Item);
    return It == this->end() ? -1 : It - this->begin();
  }
  bool Contains(const T& Item) const { return IndexOf(Item) >= 0; }
};

using TIPAddrList = TValueList<TIPAddr>;
using TIPAddrPairList = TValueList<TIPAddrPair>;

inline constexpr THWAddr ZeroMAC{{0, 0, 0, 0, 0, 0}};
inline constexpr THWAddr BroadcastMAC{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// An unsigned 128-bit number as two 64-bit halves, ordered high half first.
struct TUInt128
{
  std::uint64_t Hi;
  std::uint64_t Lo;

  friend auto operator<=>(const TUInt128&, const TUInt128&) = default;
};

// ---------------------------------------------------------------------------------------------
// Construction and byte order

TIPAddr MakeIPv4(std::uint32_t Addr);
TIPAddr MakeIPv6(const TIn6_addr& Addr);
TIPAddrPair MakeIPAddrPair(const TIPAddr& First, const TIPAddr& Last);
// The address read as one big-endian 128-bit number, so numeric order is address order.
TUInt128 IPv6ToHostOrder(const TIn6_addr& Addr);

// ---------------------------------------------------------------------------------------------
// Text to address

// The delimited-text split of a string list. Lenient (the address parsers): blanks and control
// characters around parts are skipped and also end a part. Strict: only the delimiter ends a part
// and blanks stay in it. Both: a part starting with '"' runs to the next lone '"' ("" inside is
// one '"'); one delimiter after a part is consumed, so adjacent delimiters, a leading and a
// trailing one give empty parts. Empty (lenient: or blank) text gives no part.
std::vector<std::string> SplitDelimitedText(std::string_view S, char Delimiter, bool StrictDelimiter = false);

// Dotted text; the four parts may be written in any form of the standard integer conversion
// ("0x0A", "$0A"), blanks around the parts are skipped and parts after the fourth ignored.
// Addr is only meaningful when the result is true.
bool TryStrToIPv4(std::string_view S, std::uint32_t& Addr);
std::uint32_t StrToIPv4(std::string_view S);
// Colon text; the groups before the first "::" fill from the front, the ones after the last "::"
// from the back. No embedded IPv4 tail, no zone.
bool TryStrToIPv6(std::string_view S, TIn6_addr& Addr);
TIn6_addr StrToIPv6(std::string_view S);
// IPv6 when the text has a ":", else IPv4 when it has a ".", else EConvertError. Malformed text
// with a dot or colon gives the empty address of that family without raising.
TIPAddr StrToIP(std::string_view S);

// ---------------------------------------------------------------------------------------------
// Address to text

std::string IPv4ToStr(std::uint32_t Addr);
// Lower case, the leftmost longest run of zero groups (even a single one) written as "::".
std::string IPv6ToStr(const TIn6_addr& Addr);
std::string IPToStr(const TIPAddr& Addr);
// As IPToStr, with IPv6 in square brackets for the host part of a URL.
std::string IPToHostStr(const TIPAddr& Addr);

// ---------------------------------------------------------------------------------------------
// Tests and comparisons

bool IsEmptyIP(const TIPAddr& Addr);
bool IPEqual(const TIPAddr& A, const TIPAddr& B);
// Numeric order within a family; every IPv4 address sorts before every IPv6 address.
bool IPLess(const TIPAddr& A, const TIPAddr& B);
bool IPInRange(const TIPAddr& Addr, const TIPAddr& Low, const TIPAddr& High);
// By the address alone, with no subnet mask: IPv4 x.x.x.255, IPv6 ff02:...:xx01.
bool IsBroadcastIP(const TIPAddr& Addr);
// By the address alone: IPv4 x.x.x.0, IPv6 with the last 64 bits zero.
bool IsNetworkIP(const TIPAddr& Addr);
bool IsPrivateIP(const TIPAddr& Addr);
bool IsValidIPAddrPair(const TIPAddrPair& Pair);

// First and last address (network and broadcast included) of the subnet of Addr; all values in
// network byte order. False, outputs untouched, when Addr or Mask is 0.
bool SubnetRange(std::uint32_t Addr, std::uint32_t Mask, std::uint32_t& First, std::uint32_t& Last);

// ---------------------------------------------------------------------------------------------
// MAC addresses

// Upper-case hexadecimal octets, Separator between them unless it is '\0'.
std::string MACToStr(const THWAddr& MAC, char Separator);
std::string MACToHex(const THWAddr& MAC);
// Drops every "-", "." and ":"; exactly 12 characters must remain, else the zero MAC. A pair that
// is not two hexadecimal digits gives 0 for its byte.
THWAddr StrToMAC(std::string_view S);
// The same text rules, but every pair must be two hexadecimal digits: nothing when the text is not
// a MAC address. The zero MAC is a MAC here; callers that take it for "no device" check for it.
std::optional<THWAddr> ParseMAC(std::string_view S);
bool TryStrToMAC(std::string_view S, THWAddr& MAC);
bool IsMAC(std::string_view S);
// The 48-bit number, byte 0 most significant.
std::uint64_t MACToUInt64(const THWAddr& MAC);
bool IsZeroMAC(const THWAddr& MAC);
bool MACEqual(const THWAddr& A, const THWAddr& B);
bool MACGreater(const THWAddr& A, const THWAddr& B);
bool MACLess(const THWAddr& A, const THWAddr& B);
// 1, -1 or 0: the sort order of MAC columns.
int CompareMAC(const THWAddr& A, const THWAddr& B);
// Indexes outside 0..5 read 0 and write nothing.
std::uint8_t GetMACByte(const THWAddr& MAC, int Index);
void SetMACByte(THWAddr& MAC, int Index, std::uint8_t Value);

// ---------------------------------------------------------------------------------------------
// Hashing as whole values, for unordered containers keyed by address.

template <>
struct std::hash<TIPAddr>
{
  std::size_t operator()(const TIPAddr& A) const noexcept
  {
    std::uint64_t H = A.AddrType;
    for (const std::uint64_t Half : A.V6.u6_addr64)
      H = (H ^ Half) * 0x100000001B3ULL + (H >> 29);
    return std::size_t(H ^ (H >> 32));
  }
};

template <>
struct std::hash<THWAddr>
{
  std::size_t operator()(const THWAddr& M) const noexcept
  {
    return std::hash<std::uint64_t>{}(MACToUInt64(M) * 0x9E3779B97F4A7C15ULL >> 16);
  }
};

// ---------------------------------------------------------------------------------------------
// Ping, MAC resolution and host names. Every call works on sockets of its own, so any number of
// threads may ping and resolve at once.

// A socket address built from an address and a port: a sockaddr_in (16 bytes) for IPv4, a
// sockaddr_in6 (28 bytes, flow information and scope 0) for IPv6, nothing for any other tag.
class TSockInfo
{
public:
  TSockInfo(const TIPAddr& IP, std::uint16_t Port);

  const struct sockaddr* SockAddr() const noexcept { return reinterpret_cast<const struct sockaddr*>(Addr.get()); }

  std::unique_ptr<std::uint8_t[]> Addr;
  std::int32_t AddrLen = 0;
};

class TPing
{
public:
  virtual ~TPing() = default;
  // ICMP echo with the 32-byte payload; false after Timeout ms without a reply. RoundTripTime
  // (whole milliseconds) and TTL (of an IPv4 reply; 0 for IPv6) are written only on a reply.
  virtual bool Ping(const TIPAddr& IP, std::int32_t Timeout, std::uint32_t& RoundTripTime, std::uint32_t& TTL) = 0;
  // MAC is zeroed first. True only with the MAC of a neighbour that answered just now or whose
  // neighbour entry was confirmed lately, and, when ConfirmedSince is set, not before then (an
  // older confirmation may belong to a device that has just left). False at once when the
  // kernel's own resolution has gone a second without an answer or has just failed. Otherwise
  // asks on the wire and waits at most half a second.
  // A default ConfirmedSince takes any confirmation.
  virtual bool ResolveMAC(const TIPAddr& IP, THWAddr& MAC, std::chrono::steady_clock::time_point ConfirmedSince) = 0;
};

class THostInfo
{
public:
  virtual ~THostInfo() = default;
  static std::unique_ptr<THostInfo> CreatePlatform();

  // Reverse look-up; never yields the numeric text. HostName is empty on failure.
  virtual bool ResolveAddress(const TIPAddr& IP, std::string& HostName, bool ShortName) = 0;
  // Forward look-up; Family 0 IPv4, 1 IPv6, anything else both. True when List is not empty.
  virtual bool ResolveName(const std::string& HostName, std::uint8_t Family, TIPAddrList& List) = 0;
};

bool PingWithTTL(const TIPAddr& IP, std::int32_t Timeout, std::uint32_t& RoundTripTime, std::uint32_t& TTL);
bool Ping(const TIPAddr& IP, std::int32_t Timeout, std::uint32_t& RoundTripTime);
bool ResolveMAC(const TIPAddr& IP, THWAddr& MAC, std::chrono::steady_clock::time_point ConfirmedSince = {});

// Which probes this process may send: an IPv4 echo (through a ping socket, which the system may
// allow without privileges, or a raw socket) and an ARP request (a packet socket). Both need
// CAP_NET_RAW unless the system allows ping sockets to the user's group.
struct TProbeAccess
{
  bool Echo = false;
  bool Resolve = false;
};
// OpenSocket stands in for socket(2) in tests; each socket it opens is closed again at once.
using TOpenSocket = std::function<int(int Domain, int Type, int Protocol)>;
TProbeAccess ProbeAccess(const TOpenSocket& OpenSocket = {});
// Adapters and neighbour table: snapshots of the system's network state, re-read on demand.
// Each list is used by one thread at a time and takes no locks.

// One network adapter.
class TIfItem
{
public:
  std::string AdapterName;   // the system name (the interface name), the key of the list
  std::string Description;   // what the user recognises; may be empty
  std::uint32_t IfIndex = 0;
  THWAddr PhysAddr{};        // first min(length, 6) bytes, the rest zero
  std::uint32_t InOctets = 0;  // octet counters at the last refresh (low 32 bits); 0 when unknown
  std::uint32_t OutOctets = 0;
  std::vector<std::uint32_t> IPv4Addrs; // network byte order, in the order reported
  std::vector<std::uint32_t> IPv4Masks; // the mask of the address at the same index
  std::vector<TIn6_addr> IPv6Addrs;
  TIPAddrList Gateways;      // default gateways, IPv4 first, then IPv6

  // Description when set, else AdapterName: the name under which the user picks an adapter.
  std::string DisplayName() const;
};

// The computer's adapters. Every refresh builds new items: a reference taken before a refresh
// must not be used after it.
class TIfList
{
public:
  TIfList() = default;
  virtual ~TIfList() = default;
  TIfList(const TIfList&) = delete;
  TIfList& operator=(const TIfList&) = delete;

  // The system's adapters, already read.
  static std::unique_ptr<TIfList> CreatePlatform();

  void Refresh() { DoRefresh(); }
  // The first item with exactly this name (case matters), else a new empty one appended.
  TIfItem& FindOrAdd(const std::string& AdapterName);

  std::size_t Count() const noexcept { return FItems.size(); }
  TIfItem& operator[](std::size_t Index) { return *FItems[Index]; }
  const TIfItem& operator[](std::size_t Index) const { return *FItems[Index]; }

protected:
  // The base version only empties the list.
  virtual void DoRefresh() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TIfItem>> FItems;
};

// One neighbour-table row.
struct TPhysMapItem
{
  TIPAddr IP{};       // never empty
  THWAddr PhysAddr{}; // never the zero MAC
  std::uint32_t IfIndex = 0;
};

// The system's IP-to-MAC cache, empty until the first Refresh.
class TPhysMap
{
public:
  virtual ~TPhysMap() = default;
  TPhysMap(const TPhysMap&) = delete;
  TPhysMap& operator=(const TPhysMap&) = delete;

  static std::unique_ptr<TPhysMap> CreatePlatform();

  // Which neighbours to read: 0 IPv4, 1 IPv6, 2 both.
  std::uint8_t Family = 0;

  void Refresh()
  {
    FItems.clear();
    DoRefresh();
  }
  // Nothing is added for an empty address or the zero MAC.
  void AddItem(const TIPAddr& IP, const THWAddr& PhysAddr, std::uint32_t IfIndex);

  std::size_t Count() const noexcept { return FItems.size(); }
  const TPhysMapItem& operator[](std::size_t Index) const { return *FItems[Index]; }

protected:
  TPhysMap() = default;
  virtual void DoRefresh() = 0;

private:
  std::vector<std::unique_ptr<TPhysMapItem>> FItems;
};
