#pragma once
// Stand-ins for the scan engine's seams: an adapter list made up by the test, and probe threads
// that never run, which the test ends with the answers it wants.

#include "Core.Scanner.h"
#include "Core.ThreadPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

struct TFakeAdapter
{
  std::string Name = "eth9";
  const char* Address = "192.168.1.5";
  const char* Mask = "255.255.255.0";
  const char* Gateway = "192.168.1.1";
  const char* MAC = "00:11:22:33:44:55";
};

inline std::unique_ptr<TIfList> MakeAdapters(const std::vector<TFakeAdapter>& Adapters)
{
  auto List = std::make_unique<TIfList>();
  for (const TFakeAdapter& A : Adapters) {
    TIfItem& Item = List->FindOrAdd(A.Name);
    Item.PhysAddr = StrToMAC(A.MAC);
    if (*A.Address) {
      Item.IPv4Addrs.push_back(StrToIP(A.Address).V4);
      Item.IPv4Masks.push_back(StrToIP(A.Mask).V4);
    }
    if (*A.Gateway)
      Item.Gateways.Add(StrToIP(A.Gateway));
  }
  return List;
}

// Gives Scanner the adapters and counts how often it reads them.
struct TFakeAdapters
{
  std::vector<TFakeAdapter> Adapters{TFakeAdapter{}};
  int Reads = 0;

  void Install(TScanner& Scanner)
  {
    Scanner.ReadAdapters = [this] {
      ++Reads;
      return MakeAdapters(Adapters);
    };
    Scanner.RefreshAdapters();
  }
};

// A probe thread that never runs: the test gives it the result its thread would have found.
class TEndedProbe : public TWorkerThread
{
public:
  explicit TEndedProbe(const TIPAddr& IP) : TWorkerThread(IP, false) {}

  void Answer(const THWAddr& MAC, bool Answered)
  {
    FResult.MAC = MAC;
    if (Answered)
      FResult.Answers.Include(paArp);
  }
};

class TFakeProbes
{
public:
  void Install(TScanner& Scanner)
  {
    Scanner.ReadProbeAccess = [this] { return Access; };
    Scanner.StartProbe = [this](const TIPAddr& IP, bool, TThread::TNotifyEvent OnTerminate) -> TThread* {
      Started.push_back(IP);
      if (FailStarts > 0) {
        --FailStarts;
        return nullptr;
      }
      auto T = std::make_unique<TEndedProbe>(IP);
      T->OnTerminate = std::move(OnTerminate);
      Running.push_back(std::move(T));
      return Running.back().get();
    };
  }

  // Ends the oldest running probe of IP as its thread would: with MAC as the answer of the
  // neighbour resolution (or no answer), then its termination handler.
  void End(const char* IP, const char* MAC, bool Answered = true)
  {
    for (auto It = Running.begin(); It != Running.end(); ++It)
      if ((*It)->IP() == StrToIP(IP)) {
        std::unique_ptr<TEndedProbe> T = std::move(*It);
        Running.erase(It);
        T->Answer(StrToMAC(MAC), Answered);
        if (T->OnTerminate)
          T->OnTerminate(T.get());
        Ended.push_back(std::move(T));
        return;
      }
    ADD_FAILURE() << "no running probe of " << IP;
  }

  std::vector<TIPAddr> Started;
  std::vector<std::unique_ptr<TEndedProbe>> Running;
  std::vector<std::unique_ptr<TEndedProbe>> Ended;
  int FailStarts = 0;
  // What the engine is told it may send.
  TProbeAccess Access{true, true};
};

} // namespace TestSupport
