#pragma once
// The probe of one address: reachability, MAC, name, web page and recognition, on a thread of
// its own. The reply parsers are pure functions so that they can be tested and fuzzed alone.

#include "NetId.h"
#include "NetUtil.h"
#include "RTL.Thread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Reply parsers and request builders ----

// NetBIOS node status request (NBSTAT) for the wildcard name "*".
std::array<std::uint8_t, 50> NetBIOSNodeStatusRequest();
// The first unique name with suffix 00 of a node status reply, with its trailing spaces.
bool ParseNetBIOSNodeStatus(std::span<const std::uint8_t> Reply, std::string& Name);

// "4.3.2.1.in-addr.arpa" or the reversed nibbles under "ip6.arpa"; empty for an untagged value.
std::string ReverseLookupName(const TIPAddr& IP);
// A standard DNS query for the PTR record of Name; false when the name cannot be encoded.
bool BuildPtrQuery(const std::string& Name, std::vector<std::uint8_t>& Query);
// The first PTR answer of a reply to the query with the given transaction ID.
bool ParseDnsPtrReply(std::span<const std::uint8_t> Reply, std::uint16_t Id, std::string& Name);

// SNMP v1 GetRequest for sysName.0 with the given community.
std::vector<std::uint8_t> BuildSnmpSysNameRequest(std::int32_t RequestId, std::string_view Community);
// A GetResponse to RequestId with error status 0 and at least one variable; Name is the value of
// sysName.0 as text, empty when the reply does not hold it.
bool ParseSnmpSysNameReply(std::span<const std::uint8_t> Reply, std::int32_t RequestId, std::string& Name);

// Status codes that show a web server at the port: 200, 301, 302, 303, 307, 401.
bool IsWebServerStatus(long Status);
// The text between the first "<TITLE>" and the first "</TITLE>" (any case), at most 32 bytes of
// it, trimmed; false when either tag is missing.
bool ExtractHtmlTitle(std::string_view Body, std::string& Title);

// ---- The probe thread ----

enum TProbeAnswer : std::uint8_t { paPing, paArp };

class TProbeAnswers
{
public:
  constexpr void Include(TProbeAnswer A) { FBits |= Bit(A); }
  constexpr bool Contains(TProbeAnswer A) const { return (FBits & Bit(A)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TProbeAnswers&) const = default;

private:
  static constexpr std::uint8_t Bit(TProbeAnswer A) { return std::uint8_t(1u << A); }
  std::uint8_t FBits = 0;
};

class TWorkerThread : public TThread
{
public:
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  // Created suspended: the creator sets OnTerminate and FreeOnTerminate, then calls Start.
  TWorkerThread(const TIPAddr& IP, bool ResolveVendor);
  ~TWorkerThread() override;

  // Written by the thread only; read by others after Execute has returned.
  TIPAddr FIP{};
  THWAddr FMAC{};
  std::string FHostName;
  std::uint16_t FWebPort = 0;
  std::int32_t FPingTime = -1;
  std::unique_ptr<TDeviceId> FDeviceId;
  bool FResolveVendor = false;
  TProbeAnswers FAnswers;

protected:
  void Execute() override;

private:
  bool QueryNetBIOSName(std::string& Name);
  bool QueryMdnsName(std::string& Name);
  bool QuerySnmpName(std::string& Name);
  bool QueryHttpTitle(std::string& Title);
};
