#pragma once
// The probe of one address: reachability, MAC, name, web page and recognition, on a thread of
// its own. Its network clients are in Core.ProbeClients, the messages they exchange in
// NetUtil.NameReplies.

#include "NetId.h"
#include "NetUtil.h"
#include "RTL.Thread.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

  const TIPAddr& IP() const { return FIP; }
  // What the probe found: read by others after Execute has returned (in OnTerminate).
  const TProbeResult& Result() const { return FResult; }

  // The whole page-title query, all ports together.
  static constexpr std::chrono::milliseconds TitleBudget{60000};

protected:
  void Execute() override;

  // Written by the thread only (and by test doubles that stand in for it).
  TProbeResult FResult;

private:
  TIPAddr FIP{};
  bool FResolveVendor = false;

  TProbeSteps Steps();
  bool QueryNetBIOSName(std::string& Name);
  bool QueryMdnsName(std::string& Name);
  bool QuerySnmpName(std::string& Name);
  bool QueryHttpTitle(std::string& Title, std::uint16_t& WebPort);
};
