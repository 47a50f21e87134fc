/*
 * Watches for new devices in one background thread, in two ways. A UDP socket on the DHCP server
 * port overhears request datagrams. ParseDhcpRequest takes the client MAC and the requested
 * address, MayConfirm keeps only addresses inside the watched or local subnets, and
 * TDhcpConfirmation pings or resolves the address before the device is reported. Between receives,
 * which wait up to a second, PollNeighbours reports each neighbour-table MAC not seen before.
 * TMACMemory holds the MACs already reported, and FDeviceIP and FDeviceMAC carry each device to
 * the callback that runs through Synchronize.
 */
#include "Core.DHCP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t BootpSize = 236;
constexpr std::uint8_t MagicCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr std::uint8_t BootRequest = 1;
constexpr std::uint8_t HTypeEthernet = 1;
constexpr std::uint8_t OptPad = 0;
constexpr std::uint8_t OptEnd = 255;
constexpr std::uint8_t OptRequestedIP = 50;
constexpr std::uint8_t OptMessageType = 53;
constexpr std::uint8_t DhcpRequest = 3;
constexpr int ReceiveWaitMs = 1000;
constexpr std::int32_t PingTimeoutMs = 1000;

} // namespace

bool ParseDhcpRequest(const std::uint8_t* Data, std::size_t Size, TDhcpRequest& Request)
{
  Request = {};
  // The fixed header plus the four cookie bytes must be present before any field is read.
  if (!Data || Size < BootpSize + sizeof MagicCookie)
    return false;
  if (Data[0] != BootRequest || Data[1] != HTypeEthernet)
    return false;
  // The hardware length is capped at the MAC's size; a length of 0 copies nothing and leaves the
  // MAC zero.
  const std::size_t HLen = std::min<std::size_t>(Data[2], Request.MAC.Bytes.size());
  std::memcpy(Request.MAC.Bytes.data(), Data + 28, HLen);
  // Bytes 12 to 15 of the header give the starting address; option 50, when present, overrides it.
  // Request may be partly filled when a later check fails, but the caller ignores it then.
  std::memcpy(&Request.RequestedIP, Data + 12, 4);
  if (std::memcmp(Data + BootpSize, MagicCookie, sizeof MagicCookie) != 0)
    return false;

  std::size_t Pos = BootpSize + sizeof MagicCookie;
  // Pad bytes are skipped and End stops the scan. Options that run to the end of the data without
  // an End still count as valid.
  while (Pos < Size) {
    const std::uint8_t Code = Data[Pos++];
    if (Code == OptPad)
      continue;
    if (Code == OptEnd)
      break;
    if (Pos >= Size)
      return false;
    const std::size_t Len = Data[Pos++];
    // Len is compared against the bytes left, so an option can never read past Size.
    if (Len > Size - Pos)
      return false;
    if (Code == OptRequestedIP) {
      if (Len != 4)
        return false;
      std::memcpy(&Request.RequestedIP, Data + Pos, 4);
    } else if (Code == OptMessageType) {
      // Any message type other than a request rejects the whole datagram. A datagram with no type
      // option is accepted.
      if (Len != 1 || Data[Pos] != DhcpRequest)
        return false;
    }
    Pos += Len;
  }
  return true;
}

bool TDhcpConfirmation::Confirm(const TIPAddr& IP, THWAddr& MAC) const
{
  // A try that finds the thread terminated, or the one-second wait signalled, is used up without
  // probing. Termination therefore runs through the remaining tries quickly and ends in false. A
  // ping that answers keeps the MAC from the request, while a resolution replaces it.
  for (int Try = 0; Try < Tries; ++Try) {
    if (Terminated() || WaitSecond())
      continue;
    if (Ping(IP))
      return true;
    THWAddr Resolved{};
    // A resolution that leaves no MAC found nobody.
    if (ResolveMAC(IP, Resolved) && !IsZeroMAC(Resolved)) {
      MAC = Resolved;
      return true;
    }
  }
  return false;
}

bool IsPeerInSubnets(std::uint32_t IP, const std::vector<TIPv4Subnet>& Subnets)
{
  for (const TIPv4Subnet& S : Subnets) {
    // Skips empty subnets, addresses outside the subnet, and the subnet's own address, which for
    // LocalSubnets is this host's address.
    if (S.Addr == 0 || S.Mask == 0 || (IP & S.Mask) != (S.Addr & S.Mask) || IP == S.Addr)
      continue;
    // /31 and /32 have no network or broadcast address of their own.
    const std::uint32_t Host = ntohl(IP & ~S.Mask);
    const std::uint32_t HostBits = ntohl(~S.Mask);
    // HostBits is the host part's all-ones value. In a /24 it is 255, so .0 and .255 are refused.
    // In a /31 it is 1, below 3, so both addresses are accepted.
    if (HostBits >= 3 && (Host == 0 || Host == HostBits))
      continue;
    return true;
  }
  return false;
}

std::vector<TIPv4Subnet> LocalSubnets()
{
  std::vector<TIPv4Subnet> Subnets;
  const std::unique_ptr<TIfList> Adapters = TIfList::CreatePlatform();
  for (std::size_t I = 0; I < Adapters->Count(); ++I) {
    const TIfItem& Item = (*Adapters)[I];
    // Addresses and masks are paired by index, up to the shorter list.
    for (std::size_t A = 0; A < Item.IPv4Addrs.size() && A < Item.IPv4Masks.size(); ++A)
      if (Item.IPv4Addrs[A] != 0 && Item.IPv4Masks[A] != 0)
        Subnets.push_back({Item.IPv4Addrs[A], Item.IPv4Masks[A]});
  }
  return Subnets;
}

bool TMACMemory::Insert(const THWAddr& MAC)
{
  // With capacity 0 nothing is remembered and every insert returns false, so PollNeighbours then
  // reports nothing. A duplicate also returns false.
  if (FCapacity == 0 || !FSet.insert(MAC).second)
    return false;
  FOrder.push_back(MAC);
  // The oldest MAC is dropped first. A MAC dropped this way counts as new again on its next
  // insert.
  if (FOrder.size() > FCapacity) {
    FSet.erase(FOrder.front());
    FOrder.pop_front();
  }
  return true;
}

TDhcpThread::TDhcpThread(TNewDeviceEvent OnNewDevice, std::vector<TIPv4Subnet> Subnets,
                         std::function<void()> OnWatching)
  : FOnNewDevice(std::move(OnNewDevice)), FOnWatching(std::move(OnWatching)), FPhysMap(TPhysMap::CreatePlatform()),
    FSubnets(std::move(Subnets))
{
  FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Socket errors are kept in FBindError rather than thrown, and the thread still starts.
  if (FSocket < 0)
    FBindError = errno;
  else {
    const int On = 1;
    ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(DhcpServerPort);
    Addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(FSocket, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) != 0) {
      // Nothing is overheard then; the neighbour poll still runs.
      FBindError = errno;
      ::close(FSocket);
      FSocket = -1;
    }
  }
  // Started last, after every member the thread reads has been set.
  Start();
}

TDhcpThread::~TDhcpThread()
{
  // The thread is stopped before the descriptor is closed, so a pending poll or recv never sees a
  // closed or reused descriptor.
  TerminateAndWait();
  if (FSocket >= 0)
    ::close(FSocket);
}

void TDhcpThread::SetSubnets(std::vector<TIPv4Subnet> Subnets)
{
  const std::lock_guard Guard(FSubnetLock);
  FSubnets = std::move(Subnets);
}

bool TDhcpThread::MayConfirm(std::uint32_t IP)
{
  std::vector<TIPv4Subnet> Subnets;
  {
    const std::lock_guard Guard(FSubnetLock);
    // Copied under the lock, so SetSubnets from another thread can run during the check. An empty
    // list means the local interfaces, which are read again on each call.
    Subnets = FSubnets;
  }
  if (Subnets.empty())
    Subnets = LocalSubnets();
  return IsPeerInSubnets(IP, Subnets);
}

void TDhcpThread::TerminatedSet()
{
  TWaitableThread::TerminatedSet();
  // Ends a pending receive at once; the descriptor itself is closed only after the thread ended.
  if (FSocket >= 0)
    ::shutdown(FSocket, SHUT_RDWR);
}

void TDhcpThread::NotifyNewDevice()
{
  Synchronize([this] { FOnNewDevice(FDeviceIP, FDeviceMAC); });
}

long TDhcpThread::Receive(std::uint8_t* Buffer, std::size_t Size)
{
  const auto Start = std::chrono::steady_clock::now();
  if (FSocket >= 0) {
    pollfd P{FSocket, POLLIN, 0};
    const int R = ::poll(&P, 1, ReceiveWaitMs);
    // A timeout returns at once, with no further wait.
    if (R == 0)
      return -1;
    if (R > 0 && (P.revents & POLLIN)) {
      const ssize_t N = ::recv(FSocket, Buffer, Size, MSG_DONTWAIT);
      if (N >= 0)
        return static_cast<long>(N);
    }
  }
  // No socket, or it failed at once: wait out the second so the loop never spins.
  const auto Spent =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
  // Only the rest of the second is waited, on FEvent, so a failing socket still takes one second
  // per turn.
  if (Spent < ReceiveWaitMs)
    FEvent.WaitFor(static_cast<std::uint32_t>(ReceiveWaitMs - Spent));
  return -1;
}

void TDhcpThread::HandleDatagram(const std::uint8_t* Data, std::size_t Size)
{
  TDhcpRequest Request;
  if (!ParseDhcpRequest(Data, Size, Request))
    return;
  // Without a requested address or a MAC there is nothing to confirm.
  if (Request.RequestedIP == 0 || MACToUInt64(Request.MAC) == 0)
    return;
  // Any peer can name any address; only the watched network's own are worth an echo.
  if (!MayConfirm(Request.RequestedIP))
    return;

  const TIPAddr IP = MakeIPv4(Request.RequestedIP);
  THWAddr MAC = Request.MAC;
  const TDhcpConfirmation Confirmation{
    [this] { return Terminated(); },
    [this] { return FEvent.WaitFor(1000) == TWaitResult::wrSignaled; },
    [](const TIPAddr& A) {
      std::uint32_t RoundTrip = 0;
      return ::Ping(A, PingTimeoutMs, RoundTrip);
    },
    [](const TIPAddr& A, THWAddr& M) { return ::ResolveMAC(A, M); },
  };
  // Terminated is checked again so that nothing is reported after a stop that came during the
  // confirmation.
  if (!Confirmation.Confirm(IP, MAC) || Terminated())
    return;
  FDeviceIP = IP;
  FDeviceMAC = MAC;
  // Remembered so that the neighbour poll does not report the same MAC a second time. The device
  // is reported even when the MAC was already known.
  FKnownMACs.Insert(MAC);
  NotifyNewDevice();
}

void TDhcpThread::PollNeighbours()
{
  FPhysMap->Refresh();
  for (std::size_t I = 0; I < FPhysMap->Count() && !Terminated(); ++I) {
    const TPhysMapItem& Row = (*FPhysMap)[I];
    // Only MACs the memory had not yet held are reported.
    if (!FKnownMACs.Insert(Row.PhysAddr))
      continue;
    FDeviceIP = Row.IP;
    FDeviceMAC = Row.PhysAddr;
    NotifyNewDevice();
  }
}

void TDhcpThread::DoExecute()
{
  // Devices already in the neighbour table are not news.
  FPhysMap->Refresh();
  // Known MACs are filled before the watching callback runs, so devices present at the start are
  // never reported.
  for (std::size_t I = 0; I < FPhysMap->Count(); ++I)
    FKnownMACs.Insert((*FPhysMap)[I].PhysAddr);
  if (FOnWatching)
    Synchronize(FOnWatching);

  // 64 KiB holds the largest UDP datagram, so no request is cut short.
  std::vector<std::uint8_t> Buffer(65536);
  while (!Terminated()) {
    const long N = Receive(Buffer.data(), Buffer.size());
    // A zero-length receive still reaches HandleDatagram, where ParseDhcpRequest rejects it.
    if (N >= 0 && !Terminated()) {
      try {
        HandleDatagram(Buffer.data(), static_cast<std::size_t>(N));
      } catch (...) {
        // Only this packet is lost (a callback that raised during its report included).
      }
    }
    // An error here (a callback raising during the poll) ends the watcher.
    PollNeighbours();
  }
}
