#pragma once
// The probe of one address: reachability, MAC, name, web page and recognition, on a thread of
// its own. The reply parsers are pure functions so that they can be tested and fuzzed alone.

#include "NetId.h"
#include "NetUtil.h"
#include "RTL.Thread.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// ---- Names from the network ----

// The resolver's escapes in a domain name in text form ("\195\132" for a byte, "\." for a
// character) turned back into what they stand for, so UTF-8 names read as UTF-8.
std::string DecodeResolverEscapes(std::string_view Name);
// Control characters at either end dropped and each run of them inside turned into one blank, so
// a name never breaks a line or a field. Blanks stay (NetBIOS names keep their padding).
std::string CleanNetworkName(std::string_view Name);

// ---- Clients of the probe: each gives up within a second once Cancel returns true ----

// The title of the host's web page: port 80, after a 403 or 404 there ports 8000 and 8080, all
// within Budget. WebPort is set to the port whose status shows a web server (and kept on failure).
bool FetchHttpTitle(const TIPAddr& IP, std::chrono::milliseconds Budget, const TCancel& Cancel, std::string& Title,
                    std::uint16_t& WebPort);
// The system's reverse look-up with the short name, resolver escapes decoded; left (false) as
// soon as Cancel says so, even while the resolver still waits for a name server.
bool QueryReverseName(const TIPAddr& IP, std::string& Name, const TCancel& Cancel);

// ---- The probe ----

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

// The probe of one address step by step. Each piece is a parameter, so tests can replace it.
struct TProbeSteps
{
  std::function<bool()> Terminated;
  std::function<bool(std::int32_t TimeoutMs, std::uint32_t& RoundTrip)> Ping;
  // ConfirmedSince as for ResolveMAC: the probe's start after an unanswered echo, else default.
  std::function<bool(THWAddr& MAC, std::chrono::steady_clock::time_point ConfirmedSince)> ResolveMAC;
  // The name chain in its order; each gives success and a name.
  std::function<bool(std::string& Name)> NetBIOSName;
  std::function<bool(std::string& Name)> MdnsName;
  std::function<bool(std::string& Name)> SnmpName;
  std::function<bool(std::string& Name)> ReverseName;
  std::function<bool(std::string& Title, std::uint16_t& WebPort)> HttpTitle;
  // Empty when recognition is off.
  std::function<std::unique_ptr<TDeviceId>(const THWAddr& MAC, const std::string& HostName)> Identify;
};

struct TProbeResult
{
  THWAddr MAC{};
  std::string HostName;
  std::uint16_t WebPort = 0;
  std::int32_t PingTime = -1;
  std::unique_ptr<TDeviceId> DeviceId;
  TProbeAnswers Answers;
};

// Two rounds of echo and MAC resolution; for a host that answered, the name chain, the page title
// (after an echo reply only) and recognition. Termination skips every later step, recognition
// included. When a step raises, Result holds what was found before it.
void RunProbe(const TProbeSteps& Steps, TProbeResult& Result);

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

  // The whole page-title query, all ports together.
  static constexpr std::chrono::milliseconds TitleBudget{60000};

protected:
  void Execute() override;

private:
  TProbeSteps Steps();
  bool QueryNetBIOSName(std::string& Name);
  bool QueryMdnsName(std::string& Name);
  bool QuerySnmpName(std::string& Name);
  bool QueryHttpTitle(std::string& Title, std::uint16_t& WebPort);
};
