// Linux back-end of the network primitives: ICMP echo on ping or raw sockets, ARP and NDP on the
// wire, the kernel's neighbour table over rtnetlink, and the resolver's name functions.

#include "NetUtil.Replies.h"

#include <net/if.h> // before the kernel headers, which defer to it

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

namespace {

using TClock = std::chrono::steady_clock;

// Owns one file descriptor.
class TFd
{
public:
  // Holds -1 when empty; Reset closes only a non-negative descriptor, so destroying an empty or
  // moved-from object closes nothing.
  TFd() = default;
  explicit TFd(int Fd) : FFd(Fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  // Moving leaves the source at -1, so only one object ever closes a given descriptor.
  TFd(TFd&& Other) noexcept : FFd(Other.FFd) { Other.FFd = -1; }
  TFd& operator=(TFd&& Other) noexcept
  {
    // The self-move check keeps Reset from closing the very descriptor that is about to be
    // adopted.
    if (this != &Other) {
      Reset();
      FFd = Other.FFd;
      Other.FFd = -1;
    }
    return *this;
  }
  ~TFd() { Reset(); }
  void Reset()
  {
    if (FFd >= 0)
      ::close(FFd);
    FFd = -1;
  }
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }

private:
  int FFd = -1;
};

// Milliseconds left until Deadline, never negative.
int MsLeft(TClock::time_point Deadline)
{
  // Example: a deadline 1500 ms away gives 1500; a passed one gives a negative count, clamped to 0
  // so poll returns at once rather than waiting without limit, as a negative poll time-out would.
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  return Left > 0 ? int(Left) : 0;
}

// Waits for input; false on time-out. A poll interrupted by a signal is retried.
bool WaitReadable(int Fd, TClock::time_point Deadline, short& Revents)
{
  for (;;) {
    pollfd P{Fd, POLLIN, 0};
    // Each retry recomputes the time left, so signals never stretch the total wait past Deadline.
    const int R = ::poll(&P, 1, MsLeft(Deadline));
    // Any ready event counts, including POLLERR alone, which callers read from Revents; Revents is
    // written only on this path.
    if (R > 0) {
      Revents = P.revents;
      return true;
    }
    // errno is read only after poll failed; a time-out (R == 0) returns false without looking at
    // it.
    if (R == 0 || errno != EINTR)
      return false;
  }
}

constexpr char EchoPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";
constexpr std::size_t EchoPayloadSize = 32;
// The extra byte is the literal's terminator, which EchoRequest does not copy.
static_assert(sizeof(EchoPayload) == EchoPayloadSize + 1);

// Identifiers for raw sockets, which see every echo reply of the host: distinct per call and
// per process, so concurrent pings never take each other's replies.
std::atomic<std::uint32_t> NextEcho{std::uint32_t(::getpid()) * 2654435761u};

std::uint16_t InetChecksum(const std::uint8_t* Data, std::size_t Size)
{
  // Sums the data as big-endian 16-bit words in 32 bits, folds the carries in and complements; an
  // odd last byte is the high half of a zero-padded word. Example: bytes 08 00 00 00 sum to
  // 0x0800, complement 0xF7FF, returned as htons(0xF7FF) so it can be copied into the packet byte
  // for byte.
  std::uint32_t Sum = 0;
  for (std::size_t I = 0; I + 1 < Size; I += 2)
    Sum += std::uint32_t(Data[I] << 8 | Data[I + 1]);
  if (Size & 1)
    Sum += std::uint32_t(Data[Size - 1] << 8);
  // Folding repeats because adding the carry can carry again.
  while (Sum >> 16)
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return htons(std::uint16_t(~Sum));
}

// The echo request: type, code 0, checksum, identifier, sequence, payload.
std::array<std::uint8_t, 8 + EchoPayloadSize> EchoRequest(std::uint8_t Type, TEchoId Echo, bool Checksum)
{
  // Zero-initialised, so the code byte and, when no checksum is computed, the checksum field stay
  // 0.
  std::array<std::uint8_t, 8 + EchoPayloadSize> P{};
  P[0] = Type;
  // Id and Seq are copied unchanged, so they must already be in network order.
  std::memcpy(&P[4], &Echo.Id, 2);
  std::memcpy(&P[6], &Echo.Seq, 2);
  std::memcpy(&P[8], EchoPayload, EchoPayloadSize);
  // The checksum covers the packet while its checksum field is still zero.
  if (Checksum) {
    const std::uint16_t C = InetChecksum(P.data(), P.size());
    std::memcpy(&P[2], &C, 2);
  }
  return P;
}

// Ping sockets (SOCK_DGRAM) when the system allows them to this user, else raw sockets.
bool EchoOnce(const TIPAddr& IP, std::int32_t Timeout, std::uint32_t& RoundTripTime, std::uint32_t& TTL)
{
  const bool V6 = IP.AddrType == atIPv6;
  const int Family = V6 ? AF_INET6 : AF_INET;
  const int Proto = V6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
  // Dgram records which socket kind was obtained; it selects the filters, the checksum and how
  // replies are matched below.
  bool Dgram = true;
  TFd Sock(::socket(Family, SOCK_DGRAM | SOCK_CLOEXEC, Proto));
  if (!Sock) {
    Dgram = false;
    Sock = TFd(::socket(Family, SOCK_RAW | SOCK_CLOEXEC, Proto));
    if (!Sock)
      return false;
  }
  // Ping sockets report ICMP errors through the error queue enabled by the RECVERR options; raw
  // sockets get a type filter instead. Failed options are ignored: they only leave more traffic
  // for the matching below, or errors unseen until the deadline.
  const int On = 1;
  if (V6) {
    if (Dgram) {
      ::setsockopt(Sock.Get(), IPPROTO_IPV6, IPV6_RECVERR, &On, sizeof On);
    } else {
      icmp6_filter Filter;
      ICMP6_FILTER_SETBLOCKALL(&Filter);
      ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &Filter);
      ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &Filter);
      ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &Filter);
      ::setsockopt(Sock.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter);
    }
  } else {
    ::setsockopt(Sock.Get(), IPPROTO_IP, IP_RECVTTL, &On, sizeof On);
    if (Dgram) {
      ::setsockopt(Sock.Get(), IPPROTO_IP, IP_RECVERR, &On, sizeof On);
    } else {
      // The filter's mask names the ICMP types to drop, hence the complement of the bits for the
      // three types kept.
      icmp_filter Filter{~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED))};
      ::setsockopt(Sock.Get(), IPPROTO_RAW, ICMP_FILTER, &Filter, sizeof Filter);
    }
  }

  // Relaxed ordering is enough: only the uniqueness of each fetched value matters.
  const std::uint32_t Counter = NextEcho.fetch_add(1, std::memory_order_relaxed);
  // Example: Counter 0x00030005 gives Id 0x0003 ^ 0x0005 = 0x0006 and Seq 0x0005, both converted
  // to network order for the wire.
  TEchoId Echo{htons(std::uint16_t(Counter >> 16 ^ Counter)), htons(std::uint16_t(Counter))};
  // Port 0: ICMP has no ports; TSockInfo only supplies the destination sockaddr.
  const TSockInfo Dst(IP, 0);
  // The kernel fills in the ICMPv6 checksum, and the identifier and checksum of ping sockets.
  const auto Request = EchoRequest(V6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO, Echo, !V6 && !Dgram);
  const auto Start = TClock::now();
  // A zero or negative Timeout puts the deadline at Start, leaving a single poll that does not
  // wait.
  const auto Deadline = Start + std::chrono::milliseconds(Timeout > 0 ? Timeout : 0);
  // RoundTripTime is measured from Start, taken just before this send.
  if (::sendto(Sock.Get(), Request.data(), Request.size(), 0, Dst.SockAddr(), socklen_t(Dst.AddrLen)) < 0)
    return false;
  // The kernel replaces a ping socket's identifier, so the one to match replies against is read
  // back from the socket after the send.
  if (Dgram) {
    sockaddr_storage Local{};
    socklen_t LocalLen = sizeof Local;
    if (::getsockname(Sock.Get(), reinterpret_cast<sockaddr*>(&Local), &LocalLen) != 0)
      return false;
    // A ping socket's identifier is its local port.
    Echo.Id = V6 ? reinterpret_cast<sockaddr_in6*>(&Local)->sin6_port : reinterpret_cast<sockaddr_in*>(&Local)->sin_port;
  }

  // Buf and Control serve both the error-queue read and the normal read; Control is aligned so the
  // CMSG macros can walk it.
  std::uint8_t Buf[4096];
  alignas(cmsghdr) std::uint8_t Control[256];
  // The loop ends only on a reply, an ICMP error, a socket failure or the deadline; unrelated
  // packets just lead to another wait.
  for (;;) {
    short Revents = 0;
    if (!WaitReadable(Sock.Get(), Deadline, Revents))
      return false;
    // Only an error of ICMP origin ends the ping; any other queued error, or a failed error-queue
    // read, falls through to the normal read, which may find nothing and wait again.
    if (Revents & POLLERR) {
      // Ping sockets queue the ICMP errors about their request (host unreachable and the like).
      msghdr Msg{};
      iovec Iov{Buf, sizeof Buf};
      Msg.msg_iov = &Iov;
      Msg.msg_iovlen = 1;
      Msg.msg_control = Control;
      Msg.msg_controllen = sizeof Control;
      if (::recvmsg(Sock.Get(), &Msg, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
        for (cmsghdr* C = CMSG_FIRSTHDR(&Msg); C; C = CMSG_NXTHDR(&Msg, C)) {
          if ((C->cmsg_level == IPPROTO_IP && C->cmsg_type == IP_RECVERR) ||
              (C->cmsg_level == IPPROTO_IPV6 && C->cmsg_type == IPV6_RECVERR)) {
            sock_extended_err Err;
            // Copied out because CMSG_DATA need not be aligned for sock_extended_err.
            std::memcpy(&Err, CMSG_DATA(C), sizeof Err);
            if (Err.ee_origin == SO_EE_ORIGIN_ICMP || Err.ee_origin == SO_EE_ORIGIN_ICMP6)
              return false;
          }
        }
      }
    }
    sockaddr_storage From{};
    msghdr Msg{};
    iovec Iov{Buf, sizeof Buf};
    Msg.msg_name = &From;
    Msg.msg_namelen = sizeof From;
    Msg.msg_iov = &Iov;
    Msg.msg_iovlen = 1;
    Msg.msg_control = Control;
    Msg.msg_controllen = sizeof Control;
    // MSG_DONTWAIT matters: poll may have reported only the error queue, and a blocking read would
    // then hang past the deadline.
    const ssize_t N = ::recvmsg(Sock.Get(), &Msg, MSG_DONTWAIT);
    if (N < 0) {
      if (errno == EAGAIN || errno == EINTR)
        continue;
      return false;
    }
    const std::span<const std::uint8_t> Got(Buf, std::size_t(N));
    std::uint32_t ReplyTTL = 0;
    TEchoResult R;
    if (V6) {
      // Errors come from routers, replies only from the target.
      const auto* F6 = reinterpret_cast<const sockaddr_in6*>(&From);
      // msg_namelen is checked so a short or absent source address is never compared as if it were
      // the target.
      const bool FromTarget =
          Msg.msg_namelen >= sizeof(sockaddr_in6) && std::memcmp(&F6->sin6_addr, IP.V6.u6_addr8, 16) == 0;
      R = ClassifyIcmp6(Got, IP.V6, Echo);
      // A reply from another address is treated as unrelated, not as success. On ping sockets ICMP
      // errors count only when read from the error queue, so one seen here is ignored instead of
      // ending the wait.
      if ((R == TEchoResult::erReply && !FromTarget) || (Dgram && R == TEchoResult::erError))
        R = TEchoResult::erOther;
    } else if (Dgram) {
      const auto* F4 = reinterpret_cast<const sockaddr_in*>(&From);
      // The ping socket delivers the ICMP message without IP header; it counts only if it comes
      // from the target and IsEchoReply4 accepts it for Echo.
      R = Msg.msg_namelen >= sizeof(sockaddr_in) && F4->sin_addr.s_addr == IP.V4 && IsEchoReply4(Got, Echo)
              ? TEchoResult::erReply
              : TEchoResult::erOther;
      // IP_RECVTTL delivers the reply's TTL as a control message of type IP_TTL holding an int.
      for (cmsghdr* C = CMSG_FIRSTHDR(&Msg); C; C = CMSG_NXTHDR(&Msg, C))
        if (C->cmsg_level == IPPROTO_IP && C->cmsg_type == IP_TTL) {
          int T = 0;
          std::memcpy(&T, CMSG_DATA(C), sizeof T);
          ReplyTTL = std::uint32_t(T);
        }
    } else {
      // On raw IPv4 sockets the data starts with the IP header; ReplyTTL is handed to
      // ClassifyIcmp4 to fill.
      R = ClassifyIcmp4(Got, IP.V4, Echo, ReplyTTL);
    }
    if (R == TEchoResult::erError)
      return false;
    if (R == TEchoResult::erReply) {
      RoundTripTime = std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count());
      // No hop limit is requested for IPv6, so its TTL is reported as 0.
      TTL = V6 ? 0 : ReplyTTL;
      return true;
    }
  }
}

// ---- Neighbour resolution ----

struct TLocalIf
{
  // Index and MAC describe the interface, Own is its local address that matched the target's
  // subnet; ARP and NDP requests use them as the sender.
  unsigned Index = 0;
  THWAddr MAC{};
  TIPAddr Own{};
};

// True when A and B agree on every bit that Mask sets over Size bytes.
bool PrefixMatch(const std::uint8_t* A, const std::uint8_t* B, const std::uint8_t* Mask, std::size_t Size)
{
  for (std::size_t I = 0; I < Size; ++I)
    if ((A[I] ^ B[I]) & Mask[I])
      return false;
  return true;
}

// The interface (up, not loopback, with a 6-byte MAC) whose subnet holds IP.
bool FindSubnetInterface(const TIPAddr& IP, TLocalIf& If)
{
  ifaddrs* List = nullptr;
  if (::getifaddrs(&List) != 0)
    return false;
  // The guard frees the list on every return, including those inside the second loop.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> Guard(List, ::freeifaddrs);
  const char* Name = nullptr;
  // The first qualifying address whose subnet holds IP wins and selects the interface by name.
  for (ifaddrs* A = List; A; A = A->ifa_next) {
    if (!A->ifa_addr || !A->ifa_netmask || !(A->ifa_flags & IFF_UP) || (A->ifa_flags & IFF_LOOPBACK))
      continue;
    if (IP.AddrType == atIPv4 && A->ifa_addr->sa_family == AF_INET) {
      const auto* Addr = reinterpret_cast<const sockaddr_in*>(A->ifa_addr);
      const auto* Mask = reinterpret_cast<const sockaddr_in*>(A->ifa_netmask);
      if (((Addr->sin_addr.s_addr ^ IP.V4) & Mask->sin_addr.s_addr) == 0) {
        If.Own = MakeIPv4(Addr->sin_addr.s_addr);
        Name = A->ifa_name;
        break;
      }
    } else if (IP.AddrType == atIPv6 && A->ifa_addr->sa_family == AF_INET6) {
      const auto* Addr = reinterpret_cast<const sockaddr_in6*>(A->ifa_addr);
      const auto* Mask = reinterpret_cast<const sockaddr_in6*>(A->ifa_netmask);
      if (PrefixMatch(Addr->sin6_addr.s6_addr, IP.V6.u6_addr8, Mask->sin6_addr.s6_addr, 16)) {
        TIn6_addr Own{};
        std::memcpy(Own.u6_addr8, Addr->sin6_addr.s6_addr, 16);
        If.Own = MakeIPv6(Own);
        Name = A->ifa_name;
        break;
      }
    }
  }
  if (!Name)
    return false;
  // getifaddrs lists an interface's link-layer (AF_PACKET) entry apart from its IP entries, hence
  // this second pass by name.
  for (ifaddrs* A = List; A; A = A->ifa_next) {
    if (A->ifa_addr && A->ifa_addr->sa_family == AF_PACKET && std::strcmp(A->ifa_name, Name) == 0) {
      const auto* Ll = reinterpret_cast<const sockaddr_ll*>(A->ifa_addr);
      // The first AF_PACKET entry of that name decides; links whose hardware address is not 6
      // bytes are not resolved.
      if (Ll->sll_halen != 6)
        return false;
      If.Index = unsigned(Ll->sll_ifindex);
      std::memcpy(If.MAC.Bytes.data(), Ll->sll_addr, 6);
      // A zero MAC counts as not found.
      return !IsZeroMAC(If.MAC);
    }
  }
  return false;
}

// The kernel's entry for IP on the interface; false when it has none or cannot be asked.
bool ReadNeighbour(const TLocalIf& If, const TIPAddr& IP, TNeighbourEntry& Entry)
{
  TFd Sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!Sock)
    return false;
  const bool V6 = IP.AddrType == atIPv6;
  const std::size_t AddrSize = V6 ? 16 : 4;
  // Laid out as on the wire: header, ndmsg and the NDA_DST attribute follow each other without
  // padding since each size is a multiple of 4. Req{} zeroes everything else, including Addr's
  // unused tail for IPv4.
  struct
  {
    nlmsghdr Hdr;
    ndmsg Ndm;
    rtattr Dst;
    std::uint8_t Addr[16];
  } Req{};
  // Example: IPv4 gives NLMSG_LENGTH(12) + RTA_LENGTH(4) = 28 + 8 = 36 bytes; IPv6 gives 28 + 20 =
  // 48.
  Req.Hdr.nlmsg_len = std::uint32_t(NLMSG_LENGTH(sizeof(ndmsg)) + RTA_LENGTH(AddrSize));
  Req.Hdr.nlmsg_type = RTM_GETNEIGH;
  // Without NLM_F_DUMP the kernel answers for this one address, with an entry or an error message.
  Req.Hdr.nlmsg_flags = NLM_F_REQUEST;
  Req.Hdr.nlmsg_seq = 1;
  Req.Ndm.ndm_family = V6 ? AF_INET6 : AF_INET;
  Req.Ndm.ndm_ifindex = int(If.Index);
  Req.Dst.rta_type = NDA_DST;
  Req.Dst.rta_len = std::uint16_t(RTA_LENGTH(AddrSize));
  std::memcpy(Req.Addr, V6 ? static_cast<const void*>(IP.V6.u6_addr8) : static_cast<const void*>(&IP.V4), AddrSize);
  sockaddr_nl Kernel{};
  Kernel.nl_family = AF_NETLINK;
  if (::sendto(Sock.Get(), &Req, Req.Hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&Kernel), sizeof Kernel) < 0)
    return false;
  short Revents = 0;
  // A single reply is read after at most 200 ms; whether it is an entry or an error is left to
  // ParseNeighbourReply.
  if (!WaitReadable(Sock.Get(), TClock::now() + std::chrono::milliseconds(200), Revents))
    return false;
  alignas(nlmsghdr) std::uint8_t Buf[8192];
  const ssize_t N = ::recv(Sock.Get(), Buf, sizeof Buf, MSG_DONTWAIT);
  if (N <= 0)
    return false;
  // The tick rate does not change while the process runs, so it is read once and reused.
  static const long TicksPerSecond = ::sysconf(_SC_CLK_TCK);
  return ParseNeighbourReply({Buf, std::size_t(N)}, IP, TicksPerSecond, Entry);
}

// Two rounds of echo (1 s and 2 s) and resolution must fit a silent address into 4 s, with room
// for the work around the waits.
constexpr auto ResolveWait = std::chrono::milliseconds(450);
// Half of ResolveWait: requests go out at about 0 and 225 ms before the 450 ms deadline ends the
// attempt.
constexpr auto ResendAfter = std::chrono::milliseconds(225);

// Sends Request (again every ResendAfter) until Match accepts an answer or ResolveWait has passed.
bool ExchangeForMAC(int Fd, const void* Request, std::size_t Length, const sockaddr* To, socklen_t ToLength,
                    const std::function<bool(std::span<const std::uint8_t>)>& Match)
{
  const auto Deadline = TClock::now() + ResolveWait;
  auto NextSend = TClock::now();
  for (;;) {
    if (TClock::now() >= NextSend) {
      if (::sendto(Fd, Request, Length, 0, To, ToLength) < 0)
        return false;
      // NextSend advances from its previous value, not from now, so a late check does not shift
      // the resend rhythm.
      NextSend = NextSend + ResendAfter;
    }
    short Revents = 0;
    // A time-out here means a resend is due or the whole wait is over; only the latter ends the
    // exchange.
    if (!WaitReadable(Fd, std::min(Deadline, NextSend), Revents)) {
      if (TClock::now() >= Deadline)
        return false;
      continue;
    }
    std::uint8_t Buf[1500];
    const ssize_t N = ::recv(Fd, Buf, sizeof Buf, MSG_DONTWAIT);
    if (N < 0) {
      if (errno == EAGAIN || errno == EINTR)
        continue;
      return false;
    }
    // Packets Match rejects are dropped and the wait goes on until the deadline.
    if (Match({Buf, std::size_t(N)}))
      return true;
    if (TClock::now() >= Deadline)
      return false;
  }
}

} // namespace

// Opens and at once closes test sockets to learn which probes this process may use. Echo is
// checked for IPv4 only, ping sockets before raw ones as EchoOnce tries them; Resolve needs the
// packet socket ArpResolve opens. OpenSocket, when given, replaces socket() and gets Type without
// SOCK_CLOEXEC.
TProbeAccess ProbeAccess(const TOpenSocket& OpenSocket)
{
  const auto CanOpen = [&](int Domain, int Type, int Protocol) {
    // TFd closes the test socket as the lambda returns; a negative result means no access.
    const TFd Sock(OpenSocket ? OpenSocket(Domain, Type, Protocol) : ::socket(Domain, Type | SOCK_CLOEXEC, Protocol));
    return bool(Sock);
  };
  TProbeAccess Access;
  Access.Echo = CanOpen(AF_INET, SOCK_DGRAM, IPPROTO_ICMP) || CanOpen(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  Access.Resolve = CanOpen(AF_PACKET, SOCK_DGRAM, 0);
  return Access;
}

namespace {

// Broadcasts an ARP request from the interface and waits for a reply whose sender is Target; the
// kernel filter and ParseArpReply both screen replies.
bool ArpResolve(const TLocalIf& If, std::uint32_t Target, THWAddr& MAC)
{
  // Protocol 0 receives nothing until the filter is in place and the socket bound to the interface.
  TFd Sock(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!Sock)
    return false;
  // Only ARP replies (Ethernet, IPv4) from the target reach us.
  sock_filter Code[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARPHRD_ETHER, 0, 7),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 2),  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETHERTYPE_IP, 0, 5),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARPOP_REPLY, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 14), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(Target), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  // Every false branch lands on the final return 0, which drops the packet: from instruction 1, 1
  // + 1 + 7 = 9. A SOCK_DGRAM packet socket strips the Ethernet header, so offsets are into the
  // ARP header: hardware type at 0, protocol at 2, opcode at 6, sender IP at 14. Loads yield
  // host-order values, hence ntohl on Target. A failed attach only lets more packets reach
  // ParseArpReply.
  sock_fprog Prog{std::uint16_t(std::size(Code)), Code};
  ::setsockopt(Sock.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &Prog, sizeof Prog);
  sockaddr_ll Ll{};
  Ll.sll_family = AF_PACKET;
  Ll.sll_protocol = htons(ETH_P_ARP);
  Ll.sll_ifindex = int(If.Index);
  if (::bind(Sock.Get(), reinterpret_cast<sockaddr*>(&Ll), sizeof Ll) != 0)
    return false;

  // ARP request: hardware type 1 (Ethernet), protocol 0x0800 (IPv4), address lengths 6 and 4,
  // opcode 1 (request); then sender MAC at 8, sender IP at 14, target MAC at 18 left zero, target
  // IP at 24.
  std::uint8_t Request[28] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
  std::memcpy(Request + 8, If.MAC.Bytes.data(), 6);
  std::memcpy(Request + 14, &If.Own.V4, 4);
  std::memcpy(Request + 24, &Target, 4);
  // To keeps the bound protocol and interface and adds the broadcast address as destination.
  sockaddr_ll To = Ll;
  To.sll_halen = 6;
  std::memset(To.sll_addr, 0xFF, 6);

  return ExchangeForMAC(Sock.Get(), Request, sizeof Request, reinterpret_cast<const sockaddr*>(&To), sizeof To,
                        [&](std::span<const std::uint8_t> Reply) { return ParseArpReply(Reply, Target, MAC); });
}

// Sends a neighbour solicitation by multicast and waits for an advertisement that
// ParseNeighbourAdvert ties to Target.
bool NdpResolve(const TLocalIf& If, const TIn6_addr& Target, THWAddr& MAC)
{
  TFd Sock(::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
  if (!Sock)
    return false;
  icmp6_filter Filter;
  ICMP6_FILTER_SETBLOCKALL(&Filter);
  ICMP6_FILTER_SETPASS(ND_NEIGHBOR_ADVERT, &Filter);
  ::setsockopt(Sock.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter);
  // Neighbour discovery receivers discard messages whose hop limit is not 255, so both send paths
  // are set to it.
  const int Hops = 255;
  ::setsockopt(Sock.Get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &Hops, sizeof Hops);
  ::setsockopt(Sock.Get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &Hops, sizeof Hops);
  // A link-local multicast group exists on every link, so the interface is named both here and in
  // the scope id.
  const unsigned Index = If.Index;
  ::setsockopt(Sock.Get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &Index, sizeof Index);

  // Neighbour solicitation with our link-layer address, to the target's solicited-node group.
  std::uint8_t Request[32] = {ND_NEIGHBOR_SOLICIT};
  // Type at 0; code, checksum and reserved bytes stay zero, the kernel filling in the ICMPv6
  // checksum; target address at 8, then the source link-layer option at 24.
  std::memcpy(Request + 8, Target.u6_addr8, 16);
  Request[24] = ND_OPT_SOURCE_LINKADDR;
  // Option length counts 8-byte units: 1 covers the 2-byte option header plus the 6-byte MAC.
  Request[25] = 1;
  std::memcpy(Request + 26, If.MAC.Bytes.data(), 6);
  sockaddr_in6 To{};
  To.sin6_family = AF_INET6;
  // The group is these 13 bytes followed by the target's last 3, so addresses sharing those low
  // bytes share the group.
  const std::uint8_t Group[13] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF};
  std::memcpy(To.sin6_addr.s6_addr, Group, 13);
  std::memcpy(To.sin6_addr.s6_addr + 13, Target.u6_addr8 + 13, 3);
  To.sin6_scope_id = Index;

  return ExchangeForMAC(Sock.Get(), Request, sizeof Request, reinterpret_cast<const sockaddr*>(&To), sizeof To,
                        [&](std::span<const std::uint8_t> Reply) { return ParseNeighbourAdvert(Reply, Target, MAC); });
}

// Trims blanks and control characters at both ends.
std::string TrimText(const char* S)
{
  // Every byte up to and including space counts as blank, so tabs, newlines and other control
  // bytes go too; an all-blank string yields an empty result.
  std::string_view V(S);
  while (!V.empty() && std::uint8_t(V.front()) <= ' ')
    V.remove_prefix(1);
  while (!V.empty() && std::uint8_t(V.back()) <= ' ')
    V.remove_suffix(1);
  return std::string(V);
}

class TPlatformPing final : public TPing
{
public:
  // Only IPv4 and IPv6 addresses are pinged; any other type fails at once.
  bool Ping(const TIPAddr& IP, std::int32_t Timeout, std::uint32_t& RoundTripTime, std::uint32_t& TTL) override
  {
    if (IP.AddrType != atIPv4 && IP.AddrType != atIPv6)
      return false;
    return EchoOnce(IP, Timeout, RoundTripTime, TTL);
  }

  // The kernel's neighbour table is consulted first; an ARP or NDP exchange runs only when the
  // table cannot settle the answer or cannot be read.
  bool ResolveMAC(const TIPAddr& IP, THWAddr& MAC, TClock::time_point ConfirmedSince) override
  {
    // Cleared first, so early returns leave no stale address behind.
    MAC = ZeroMAC;
    if (IP.AddrType != atIPv4 && IP.AddrType != atIPv6)
      return false;
    TLocalIf If;
    // The kernel never answers its own solicitation: our own address has no neighbour entry.
    if (!FindSubnetInterface(IP, If) || IP == If.Own)
      return false;
    TNeighbourEntry Entry;
    // A failed netlink query is no verdict: it falls through to asking on the wire.
    if (ReadNeighbour(If, IP, Entry)) {
      std::optional<std::chrono::milliseconds> MaxAge;
      // A default-constructed ConfirmedSince means no age limit. Otherwise MaxAge is the time
      // since it: confirmed 3 s ago gives 3000 ms, against which JudgeNeighbour weighs the entry.
      if (ConfirmedSince != TClock::time_point{})
        MaxAge = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - ConfirmedSince);
      switch (JudgeNeighbour(Entry, MaxAge)) {
      case TNeighbourVerdict::nvPresent:
        MAC = Entry.MAC;
        return true;
      case TNeighbourVerdict::nvAbsent:
        return false;
      case TNeighbourVerdict::nvAsk:
        break;
      }
    }
    return IP.AddrType == atIPv4 ? ArpResolve(If, IP.V4, MAC) : NdpResolve(If, IP.V6, MAC);
  }
};

class TPlatformHostInfo final : public THostInfo
{
public:
  // HostName is cleared first so it is empty on every failure.
  bool ResolveAddress(const TIPAddr& IP, std::string& HostName, bool ShortName) override
  {
    HostName.clear();
    const TSockInfo Sock(IP, 0);
    if (Sock.AddrLen == 0)
      return false;
    char Host[1026] = {};
    // NI_NAMEREQD makes the lookup fail when no name exists instead of returning the numeric
    // address; NI_NOFQDN keeps only the host part of local names.
    const int Flags = ShortName ? NI_NAMEREQD | NI_NOFQDN : NI_NAMEREQD;
    if (::getnameinfo(Sock.SockAddr(), socklen_t(Sock.AddrLen), Host, sizeof Host, nullptr, 0, Flags) != 0)
      return false;
    HostName = TrimText(Host);
    return true;
  }

  bool ResolveName(const std::string& HostName, std::uint8_t Family, TIPAddrList& List) override
  {
    List.Clear();
    addrinfo Hints{};
    // Family 0 selects IPv4, 1 IPv6, any other value both.
    Hints.ai_family = Family == 0 ? AF_INET : Family == 1 ? AF_INET6 : AF_UNSPEC;
    addrinfo* Result = nullptr;
    // A successful call with a null list counts as failure too.
    if (::getaddrinfo(HostName.c_str(), nullptr, &Hints, &Result) != 0 || !Result)
      return false;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> Guard(Result, ::freeaddrinfo);
    // Addresses are added in resolver order; each length is checked before the cast, so a short
    // entry is skipped.
    for (const addrinfo* A = Result; A; A = A->ai_next) {
      if (A->ai_family == AF_INET && A->ai_addrlen >= sizeof(sockaddr_in)) {
        List.Add(MakeIPv4(reinterpret_cast<const sockaddr_in*>(A->ai_addr)->sin_addr.s_addr));
      } else if (A->ai_family == AF_INET6 && A->ai_addrlen >= sizeof(sockaddr_in6)) {
        TIn6_addr V6{};
        std::memcpy(V6.u6_addr8, reinterpret_cast<const sockaddr_in6*>(A->ai_addr)->sin6_addr.s6_addr, 16);
        List.Add(MakeIPv6(V6));
      }
    }
    // Success needs at least one usable address, not merely a successful lookup.
    return !List.empty();
  }
};

} // namespace

// Builds a zero-filled sockaddr_in or sockaddr_in6 for IP and Port in a heap buffer; for any other
// address type AddrLen stays 0 and no buffer is allocated, which callers test first.
TSockInfo::TSockInfo(const TIPAddr& IP, std::uint16_t Port)
{
  AddrLen = IP.AddrType == atIPv4 ? std::int32_t(sizeof(sockaddr_in))
            : IP.AddrType == atIPv6 ? std::int32_t(sizeof(sockaddr_in6))
                                    : 0;
  if (AddrLen == 0)
    return;
  Addr = std::make_unique<std::uint8_t[]>(std::size_t(AddrLen)); // zero-filled
  if (IP.AddrType == atIPv4) {
    auto* In = reinterpret_cast<sockaddr_in*>(Addr.get());
    In->sin_family = AF_INET;
    In->sin_port = htons(Port);
    In->sin_addr.s_addr = IP.V4;
  } else {
    auto* In6 = reinterpret_cast<sockaddr_in6*>(Addr.get());
    In6->sin6_family = AF_INET6;
    In6->sin6_port = htons(Port);
    std::memcpy(In6->sin6_addr.s6_addr, IP.V6.u6_addr8, 16);
  }
}

std::unique_ptr<THostInfo> THostInfo::CreatePlatform()
{
  return std::make_unique<TPlatformHostInfo>();
}

// Each call builds its own TPlatformPing; across calls only the echo counter is shared.
bool PingWithTTL(const TIPAddr& IP, std::int32_t Timeout, std::uint32_t& RoundTripTime, std::uint32_t& TTL)
{
  TPlatformPing P;
  return P.Ping(IP, Timeout, RoundTripTime, TTL);
}

// The TTL is read and discarded.
bool Ping(const TIPAddr& IP, std::int32_t Timeout, std::uint32_t& RoundTripTime)
{
  std::uint32_t TTL = 0;
  return PingWithTTL(IP, Timeout, RoundTripTime, TTL);
}

bool ResolveMAC(const TIPAddr& IP, THWAddr& MAC, std::chrono::steady_clock::time_point ConfirmedSince)
{
  TPlatformPing P;
  return P.ResolveMAC(IP, MAC, ConfirmedSince);
}

// ---------------------------------------------------------------------------------------------
// Adapters, routes and the neighbour table, read through libnl-route-3.

namespace {

// ---------------------------------------------------------------------------------------------
// libnl handles

struct TNlSockFree
{
  void operator()(nl_sock* S) const { nl_socket_free(S); }
};
struct TNlCacheFree
{
  void operator()(nl_cache* C) const { nl_cache_free(C); }
};
using TNlSock = std::unique_ptr<nl_sock, TNlSockFree>;
using TNlCache = std::unique_ptr<nl_cache, TNlCacheFree>;

// Returns null when allocation or connecting fails; refreshes then leave their lists as they are.
TNlSock ConnectRoute()
{
  TNlSock Sock(nl_socket_alloc());
  if (!Sock || nl_connect(Sock.get(), NETLINK_ROUTE) < 0)
    return nullptr;
  return Sock;
}

// A failed Alloc may still have produced a cache, which is freed here so failure always yields
// null.
template <typename TAlloc>
TNlCache AllocCache(TAlloc Alloc)
{
  nl_cache* Cache = nullptr;
  if (Alloc(&Cache) < 0) {
    if (Cache)
      nl_cache_free(Cache);
    return nullptr;
  }
  return TNlCache(Cache);
}

// Calls Fn for every object of the cache, in the order the kernel reported them.
template <typename T, typename TFn>
void ForEach(nl_cache* Cache, TFn Fn)
{
  // A null cache, as from a failed AllocCache, behaves as empty, so callers need not test it.
  if (!Cache)
    return;
  for (nl_object* Obj = nl_cache_get_first(Cache); Obj; Obj = nl_cache_get_next(Obj))
    Fn(reinterpret_cast<T*>(Obj));
}

// Copies at most THWAddr's size; a shorter address leaves the rest zero, a null one gives all
// zeros.
THWAddr HWAddrOf(nl_addr* Addr)
{
  THWAddr MAC{};
  if (!Addr)
    return MAC;
  const auto* Bytes = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(Addr));
  const std::size_t Len = std::min<std::size_t>(nl_addr_get_len(Addr), MAC.Bytes.size());
  for (std::size_t I = 0; I < Len; ++I)
    MAC.Bytes[I] = Bytes[I];
  return MAC;
}

// Family and length are both checked, so an address of another kind is rejected rather than
// over-read.
bool IPv4Of(nl_addr* Addr, std::uint32_t& Out)
{
  if (!Addr || nl_addr_get_family(Addr) != AF_INET || nl_addr_get_len(Addr) != 4)
    return false;
  std::memcpy(&Out, nl_addr_get_binary_addr(Addr), 4);
  return true;
}

bool IPv6Of(nl_addr* Addr, TIn6_addr& Out)
{
  if (!Addr || nl_addr_get_family(Addr) != AF_INET6 || nl_addr_get_len(Addr) != 16)
    return false;
  std::memcpy(Out.u6_addr8, nl_addr_get_binary_addr(Addr), 16);
  return true;
}

// Returns the mask in network order. Example: 24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00, stored as
// 255.255.255.0. The bounds keep the shift within 1..31, as shifting a 32-bit value by 32 is
// undefined.
std::uint32_t PrefixToMask(int Prefix)
{
  if (Prefix <= 0)
    return 0;
  if (Prefix >= 32)
    return 0xFFFFFFFFu;
  return htonl(0xFFFFFFFFu << (32 - Prefix));
}

// Links whose "hardware address" is no MAC: loopback (all zero) and IP tunnels (an IP address).
bool HasHardwareAddress(rtnl_link* Link)
{
  switch (rtnl_link_get_arptype(Link)) {
  case ARPHRD_LOOPBACK:
  case ARPHRD_NONE:
  case ARPHRD_VOID:
  case ARPHRD_TUNNEL:
  case ARPHRD_TUNNEL6:
  case ARPHRD_SIT:
  case ARPHRD_IPGRE:
  case 823: // ARPHRD_IP6GRE, missing from glibc's list
    return false;
  default:
    break;
  }
  // Other link types still need a non-empty, non-zero address.
  nl_addr* Addr = rtnl_link_get_addr(Link);
  return Addr && nl_addr_get_len(Addr) > 0 && !IsZeroMAC(HWAddrOf(Addr));
}

// Up means administratively up with a carrier (what the user sees as connected).
bool LinkIsUp(rtnl_link* Link)
{
  const unsigned Flags = rtnl_link_get_flags(Link);
  return (Flags & IFF_UP) && (Flags & IFF_RUNNING);
}

// A default route of the main table: its gateways on the link with this index.
template <typename TFn>
void ForEachDefaultGateway(nl_cache* Routes, int Family, int IfIndex, TFn Fn)
{
  // Only unicast routes of the main table in the requested family count.
  ForEach<rtnl_route>(Routes, [&](rtnl_route* Route) {
    if (rtnl_route_get_family(Route) != Family || rtnl_route_get_table(Route) != RT_TABLE_MAIN ||
        rtnl_route_get_type(Route) != RTN_UNICAST)
      return;
    // A default route has no destination or one with a zero-length prefix.
    nl_addr* Dst = rtnl_route_get_dst(Route);
    if (Dst && nl_addr_get_prefixlen(Dst) != 0)
      return;
    // Multipath routes carry several next hops; each one on the link is reported, and Fn may
    // receive a null gateway, which IPv4Of and IPv6Of reject.
    const int N = rtnl_route_get_nnexthops(Route);
    for (int I = 0; I < N; ++I) {
      rtnl_nexthop* Hop = rtnl_route_nexthop_n(Route, I);
      if (Hop && rtnl_route_nh_get_ifindex(Hop) == IfIndex)
        Fn(rtnl_route_nh_get_gateway(Hop));
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Adapters

class TPlatformIfList final : public TIfList
{
public:
  // The list is filled on construction, so a new object needs no separate refresh.
  TPlatformIfList() { DoRefresh(); }

protected:
  void DoRefresh() override;
};

void TPlatformIfList::DoRefresh()
{
  // The base refresh runs first; each link found is then merged into the item of its name through
  // FindOrAdd.
  TIfList::DoRefresh();
  TNlSock Sock = ConnectRoute();
  if (!Sock)
    return;
  // Without the link cache nothing is listed; the address and route caches are optional.
  TNlCache Links = AllocCache([&](nl_cache** C) { return rtnl_link_alloc_cache(Sock.get(), AF_UNSPEC, C); });
  if (!Links)
    return;
  // Without addresses or routes the adapters are still listed, with what is known.
  TNlCache Addrs = AllocCache([&](nl_cache** C) { return rtnl_addr_alloc_cache(Sock.get(), C); });
  TNlCache Routes = AllocCache([&](nl_cache** C) { return rtnl_route_alloc_cache(Sock.get(), AF_UNSPEC, 0, C); });

  ForEach<rtnl_link>(Links.get(), [&](rtnl_link* Link) {
    const char* Name = rtnl_link_get_name(Link);
    if (!Name || !HasHardwareAddress(Link))
      return;
    const int Index = rtnl_link_get_ifindex(Link);
    const bool Up = LinkIsUp(Link);

    TIfItem& Item = FindOrAdd(Name);
    const char* Alias = rtnl_link_get_ifalias(Link);
    // A non-empty alias is shown, otherwise the name.
    Item.Description = Alias && *Alias ? Alias : Name;
    Item.IfIndex = static_cast<std::uint32_t>(Index);
    Item.PhysAddr = HWAddrOf(rtnl_link_get_addr(Link));
    // The interface's 32-bit octet counters wrap like these.
    Item.InOctets = static_cast<std::uint32_t>(rtnl_link_get_stat(Link, RTNL_LINK_RX_BYTES));
    Item.OutOctets = static_cast<std::uint32_t>(rtnl_link_get_stat(Link, RTNL_LINK_TX_BYTES));

    // A link that is down or without carrier holds no usable address: 0.0.0.0 tells callers
    // that the adapter is unavailable, as for one without any address.
    if (Up) {
      // Addresses are matched to the link by index; a cache that failed to load contributes none.
      ForEach<rtnl_addr>(Addrs.get(), [&](rtnl_addr* Addr) {
        if (rtnl_addr_get_ifindex(Addr) != Index)
          return;
        std::uint32_t V4 = 0;
        TIn6_addr V6{};
        if (IPv4Of(rtnl_addr_get_local(Addr), V4)) {
          Item.IPv4Addrs.push_back(V4);
          // IPv4Masks stays parallel to IPv4Addrs, one mask per address.
          Item.IPv4Masks.push_back(PrefixToMask(rtnl_addr_get_prefixlen(Addr)));
        } else if (IPv6Of(rtnl_addr_get_local(Addr), V6)) {
          Item.IPv6Addrs.push_back(V6);
        }
      });
    }
    if (Item.IPv4Addrs.empty()) {
      Item.IPv4Addrs.push_back(0);
      Item.IPv4Masks.push_back(0);
    }

    // The kernel keeps the routes of a link without carrier (marked "linkdown"); a gateway there
    // is not reachable, and a stranger at its address on another network is not that gateway.
    if (Up) {
      // Zero gateways, as on on-link default routes, are skipped.
      ForEachDefaultGateway(Routes.get(), AF_INET, Index, [&](nl_addr* Gw) {
        std::uint32_t V4 = 0;
        if (IPv4Of(Gw, V4) && V4 != 0)
          Item.Gateways.Add(MakeIPv4(V4));
      });
      ForEachDefaultGateway(Routes.get(), AF_INET6, Index, [&](nl_addr* Gw) {
        TIn6_addr V6{};
        if (IPv6Of(Gw, V6) && !IsEmptyIP(MakeIPv6(V6)))
          Item.Gateways.Add(MakeIPv6(V6));
      });
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Neighbour table

class TPlatformPhysMap final : public TPhysMap
{
protected:
  void DoRefresh() override;
};

// Adds each live IPv4 and/or IPv6 neighbour of the kernel table through AddItem; a failed
// connection or cache adds nothing.
void TPlatformPhysMap::DoRefresh()
{
  TNlSock Sock = ConnectRoute();
  if (!Sock)
    return;
  TNlCache Neighs = AllocCache([&](nl_cache** C) { return rtnl_neigh_alloc_cache(Sock.get(), C); });
  // Family 0 keeps only IPv4, 1 only IPv6, any other value both.
  const bool WantV4 = Family != 1;
  const bool WantV6 = Family != 0;
  ForEach<rtnl_neigh>(Neighs.get(), [&](rtnl_neigh* Neigh) {
    // Incomplete, failed (unreachable), permanent and no-ARP rows are not live neighbours.
    const int State = rtnl_neigh_get_state(Neigh);
    // NUD states are bit flags, so a row passes when any of the four live states is set.
    if (!(State & (NUD_PROBE | NUD_DELAY | NUD_STALE | NUD_REACHABLE)))
      return;
    TIPAddr IP{};
    std::uint32_t V4 = 0;
    TIn6_addr V6{};
    nl_addr* Dst = rtnl_neigh_get_dst(Neigh);
    // Unwanted families and addresses of unexpected length are skipped.
    if (WantV4 && IPv4Of(Dst, V4))
      IP = MakeIPv4(V4);
    else if (WantV6 && IPv6Of(Dst, V6))
      IP = MakeIPv6(V6);
    else
      return;
    // The MAC is all zero when the row carries no link-layer address.
    AddItem(IP, HWAddrOf(rtnl_neigh_get_lladdr(Neigh)), static_cast<std::uint32_t>(rtnl_neigh_get_ifindex(Neigh)));
  });
}

} // namespace

std::unique_ptr<TIfList> TIfList::CreatePlatform()
{
  return std::make_unique<TPlatformIfList>();
}

std::unique_ptr<TPhysMap> TPhysMap::CreatePlatform()
{
  return std::make_unique<TPlatformPhysMap>();
}
