#pragma once
// The DHCP watcher: overhears the requests that clients broadcast to UDP port 67, confirms that the
// requested address answers, and polls the IPv4 neighbour table for MACs not seen before. Every
// device found is reported on the GUI thread.

#include "Core.Common.h"
#include "NetUtil.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

// Runs on the GUI thread while the watcher waits.
using TNewDeviceEvent = std::function<void(const TIPAddr& IP, const THWAddr& MAC)>;

// What a datagram to port 67 asks for.
struct TDhcpRequest
{
  std::uint32_t RequestedIP = 0; // network byte order: option 50, else ciaddr
  THWAddr MAC{};                 // the first min(hlen, 6) bytes of chaddr
};

// True for a BOOTREQUEST from an Ethernet client with the DHCP magic cookie, well-formed options,
// option 50 (if any) of length 4 and option 53 (if any) DHCPREQUEST. Anything else is dropped.
// The request may still hold address 0 or the zero MAC.
bool ParseDhcpRequest(const std::uint8_t* Data, std::size_t Size, TDhcpRequest& Request);

// The confirmation of a request: up to four tries, each first waiting a second (a wait that ends
// early means termination), then an echo of a second, else a MAC resolution. A resolved MAC
// replaces the one of the request. The pieces are parameters so the tries can be tested alone.
struct TDhcpConfirmation
{
  std::function<bool()> Terminated;
  std::function<bool()> WaitSecond;                          // true when woken (terminate)
  std::function<bool(const TIPAddr&)> Ping;                  // one echo, 1000 ms
  std::function<bool(const TIPAddr&, THWAddr&)> ResolveMAC;

  static constexpr int Tries = 4;
  // True when the address answered; MAC is then the MAC to report.
  bool Confirm(const TIPAddr& IP, THWAddr& MAC) const;
};

// One IPv4 address of an adapter with its mask, both in network byte order.
struct TIPv4Subnet
{
  std::uint32_t Addr = 0;
  std::uint32_t Mask = 0;
};

// True when IP is another host of one of the subnets: inside it, and neither the subnet's network
// or broadcast address (for masks up to /30) nor the adapter's own address.
bool IsPeerInSubnets(std::uint32_t IP, const std::vector<TIPv4Subnet>& Subnets);

// The IPv4 subnets of every adapter that is up.
std::vector<TIPv4Subnet> LocalSubnets();

// The MACs seen so far, at most Capacity of them: a new one beyond that pushes out the oldest, so
// forged traffic cannot grow it at will.
class TMACMemory
{
public:
  explicit TMACMemory(std::size_t Capacity) : FCapacity(Capacity) {}
  // True when MAC was not remembered yet.
  bool Insert(const THWAddr& MAC);
  bool Contains(const THWAddr& MAC) const { return FSet.count(MAC) != 0; }
  std::size_t Size() const { return FSet.size(); }

private:
  std::size_t FCapacity;
  std::deque<THWAddr> FOrder;
  std::unordered_set<THWAddr> FSet;
};

class TDhcpThread final : public TWaitableThread
{
public:
  static constexpr std::uint16_t DhcpServerPort = 67;
  static constexpr std::size_t MaxKnownMACs = 4096;

  // Starts at once. Without the right to bind port 67 it only polls the neighbour table. Subnets:
  // as for SetSubnets. OnWatching, when set, runs on the GUI thread once the neighbours already
  // there are noted (only a device that comes after it is news); it costs the watcher a wait for
  // the GUI thread.
  explicit TDhcpThread(TNewDeviceEvent OnNewDevice, std::vector<TIPv4Subnet> Subnets = {},
                       std::function<void()> OnWatching = {});
  ~TDhcpThread() override;

  // The watched adapter's IPv4 subnets: only an address inside them is confirmed, so a peer cannot
  // make this computer send echoes elsewhere. Until it is told any (or told none), the subnets of
  // every adapter that is up count. Safe to call from any thread.
  void SetSubnets(std::vector<TIPv4Subnet> Subnets);

  // False when port 67 could not be bound; BindError then says why (errno: EACCES without the
  // privilege, EADDRINUSE when another program holds the port), else it is 0.
  bool Listening() const { return FSocket >= 0; }
  int BindError() const { return FBindError; }

protected:
  void TerminatedSet() override;
  void DoExecute() override;

private:
  void NotifyNewDevice();
  void HandleDatagram(const std::uint8_t* Data, std::size_t Size);
  void PollNeighbours();
  // Whether a requested address may be confirmed.
  bool MayConfirm(std::uint32_t IP);
  // Waits for a datagram at most a second; the number of bytes, or -1 when none came.
  long Receive(std::uint8_t* Buffer, std::size_t Size);

  THWAddr FDeviceMAC{};
  TIPAddr FDeviceIP{};
  int FSocket = -1;
  int FBindError = 0;
  TNewDeviceEvent FOnNewDevice;
  std::function<void()> FOnWatching;
  TMACMemory FKnownMACs{MaxKnownMACs};
  std::unique_ptr<TPhysMap> FPhysMap;
  std::mutex FSubnetLock;
  std::vector<TIPv4Subnet> FSubnets;
};
