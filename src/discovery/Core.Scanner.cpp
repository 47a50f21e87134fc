#include "Core.Scanner.h"

#include "Core.Common.h"
#include "Core.Database.h"
#include "Core.Lang.h"
#include "Core.ThreadPool.h"
#include "RTL.SysUtils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

namespace {

std::uint32_t HostOrder(std::uint32_t NetOrder) { return ntohl(NetOrder); }
TIPAddr FromHostOrder(std::uint64_t Addr) { return MakeIPv4(htonl(std::uint32_t(Addr))); }

// Blank in the run-time library's sense: nothing but characters up to the space.
bool IsBlank(const std::string& Text)
{
  return std::all_of(Text.begin(), Text.end(), [](char C) { return static_cast<unsigned char>(C) <= ' '; });
}

// The stores tried again at the end of a scan may wait this long (ms) for another program's lock:
// the moment a second copy of the program holds the file is short, but longer than one store waits.
constexpr int RetryBusyTimeout = 1000;

// A longer wait for locks for the scope, then the usual one again.
class TBusyWait
{
public:
  TBusyWait(TDatabase& Db, int Milliseconds) : FDb(Db) { FDb.SetBusyTimeout(Milliseconds); }
  ~TBusyWait() { FDb.SetBusyTimeout(TDatabase::BusyTimeout); }
  TBusyWait(const TBusyWait&) = delete;
  TBusyWait& operator=(const TBusyWait&) = delete;

private:
  TDatabase& FDb;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TCustomQueue

void TCustomQueue::Enqueue(const TIPAddr& Item)
{
  FItems.push_back(Item);
  Notify(Item, TCollectionNotification::cnAdded);
}

TIPAddr TCustomQueue::Dequeue()
{
  const TIPAddr Item = FItems.front();
  FItems.pop_front();
  Notify(Item, TCollectionNotification::cnRemoved);
  return Item;
}

TIPAddr TCustomQueue::Extract()
{
  const TIPAddr Item = FItems.front();
  FItems.pop_front();
  Notify(Item, TCollectionNotification::cnExtracted);
  return Item;
}

void TCustomQueue::Clear()
{
  while (!FItems.empty())
    Dequeue();
}

void TCustomQueue::Notify(const TIPAddr& Item, TCollectionNotification Action)
{
  if (Action == TCollectionNotification::cnAdded)
    FSeen.Add(Item);
  else if (Action == TCollectionNotification::cnRemoved && FItems.empty())
    FSeen.Clear();
}

// ---------------------------------------------------------------------------------------------
// TFoundDeviceItem

TFoundDeviceItem::TFoundDeviceItem(const TFoundDeviceItem& Other)
    : MAC(Other.MAC), IP(Other.IP), PingTime(Other.PingTime), HostName(Other.HostName), WebPort(Other.WebPort)
{
  SetDeviceId(Other.DeviceId.get());
}

TFoundDeviceItem& TFoundDeviceItem::operator=(const TFoundDeviceItem& Other)
{
  if (this != &Other) {
    TFoundDeviceItem Copy(Other);
    *this = std::move(Copy);
  }
  return *this;
}

void TFoundDeviceItem::SetDeviceId(const TDeviceId* Source)
{
  if (!Source)
    return;
  DeviceId = std::make_unique<TDeviceId>();
  DeviceId->Assign(*Source);
}

// ---------------------------------------------------------------------------------------------
// Pure parts

bool IsScanTarget(const TIPAddr& Address, const TScanSubnet& Subnet)
{
  std::uint32_t First = 0, Last = 0;
  if (Address.AddrType == atIPv4 && SubnetRange(Subnet.Addr, Subnet.Mask, First, Last) &&
      IPInRange(Address, MakeIPv4(First), MakeIPv4(Last))) {
    // A /31 or /32 has no network or broadcast address: every address is a host.
    if (HostOrder(Last) - HostOrder(First) <= 1)
      return true;
    return Address.V4 != First && Address.V4 != Last;
  }
  return !IsNetworkIP(Address) && !IsBroadcastIP(Address);
}

std::vector<TIPAddr> ScanTargets(const TIfItem& Adapter, const TCustomRange& Ranges)
{
  std::vector<TIPAddr> Targets;
  if (Adapter.IPv4Addrs.empty() || Adapter.IPv4Masks.empty())
    return Targets;
  const TScanSubnet Subnet{Adapter.IPv4Addrs[0], Adapter.IPv4Masks[0]};
  auto Add = [&](std::uint64_t First, std::uint64_t Last) {
    for (std::uint64_t A = First; A <= Last; ++A) {
      const TIPAddr Address = FromHostOrder(A);
      if (IsScanTarget(Address, Subnet))
        Targets.push_back(Address);
    }
  };
  if (Ranges.empty()) {
    std::uint32_t First = 0, Last = 0;
    if (SubnetRange(Subnet.Addr, Subnet.Mask, First, Last))
      Add(HostOrder(First), HostOrder(Last));
    return Targets;
  }
  // Overlapping ranges probe each address once, where it first comes in list order. Covered holds
  // the ranges taken so far, sorted by their first address; they may overlap each other.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Covered;
  for (const TIPAddrPair& Pair : Ranges) {
    if (Pair.First.AddrType != atIPv4 || Pair.Last.AddrType != atIPv4 || !IsValidIPAddrPair(Pair))
      continue;
    const std::uint64_t First = HostOrder(Pair.First.V4), Last = HostOrder(Pair.Last.V4);
    std::uint64_t Next = First; // the lowest address of this range not yet covered
    for (const auto& [CoveredFirst, CoveredLast] : Covered) {
      if (CoveredFirst > Last || Next > Last)
        break;
      if (CoveredLast < Next)
        continue;
      if (CoveredFirst > Next)
        Add(Next, CoveredFirst - 1);
      Next = std::max(Next, CoveredLast + 1);
    }
    if (Next <= Last)
      Add(Next, Last);
    const std::pair<std::uint64_t, std::uint64_t> Range{First, Last};
    Covered.insert(std::upper_bound(Covered.begin(), Covered.end(), Range), Range);
  }
  return Targets;
}

TDeviceItem& ApplyKnownRules(TDeviceDict& Devices, const TPartialList& Rules, const TFoundDeviceItem& Item,
                             bool AutoKnownLaa, const TIPAddrList& Gateways)
{
  std::string RuleInfo;
  if (Rules.FindPrefix(Item.MAC, RuleInfo)) {
    TDeviceItem& Entry = Devices.FindOrAdd(Item.MAC);
    Entry.Known = true;
    Entry.Info = RuleInfo;
  }
  if (AutoKnownLaa && (Item.MAC.Bytes[0] & 0x02) != 0) {
    TDeviceItem& Entry = Devices.FindOrAdd(Item.MAC);
    Entry.Known = true;
    Entry.Info = Lang->Translate("Locally administered address");
  }
  if (!Devices.ContainsKey(Item.MAC) && Gateways.Contains(Item.IP)) {
    TDeviceItem& Entry = Devices.FindOrAdd(Item.MAC);
    Entry.Known = true;
    Entry.Info = Lang->Translate("Internet gateway");
  }
  TDeviceItem& Entry = Devices.FindOrAdd(Item.MAC);
  if (Item.DeviceId && IsBlank(Entry.Info))
    Entry.Info = DeviceIdText(*Item.DeviceId);
  return Entry;
}

// ---------------------------------------------------------------------------------------------
// TScanner

// Probe threads reach the engine through this link; cutting it is how they lose their termination
// handler without a race on the handler itself.
struct TScanner::TWorkerLink
{
  TScanner* Owner = nullptr;
};

TScanner::TScanner(const TSettings& Settings) : FSettings(Settings), FLink(std::make_shared<TWorkerLink>())
{
  FLink->Owner = this;
  StartProbe = [](const TIPAddr& IP, bool OnlineRecog, TThread::TNotifyEvent OnTerminate) -> TThread* {
    auto Worker = std::make_unique<TWorkerThread>(IP, OnlineRecog);
    Worker->OnTerminate = std::move(OnTerminate);
    Worker->FreeOnTerminate = true;
    // A probe that runs on at the end has nothing left to report to.
    Worker->EndsWithProcess = true;
    if (!Worker->Start())
      return nullptr;
    return Worker.release(); // frees itself after OnTerminate
  };
  ReadAdapters = [] { return TIfList::CreatePlatform(); };
  ReadProbeAccess = [] { return ProbeAccess(); };
}

TScanner::~TScanner()
{
  FQuitting = true;
  FLink->Owner = nullptr;
  for (TThread* Worker : FWorkers)
    if (Worker)
      Worker->Terminate();
  FWorkers.clear();
  FWorkerIPs.clear();
}

void TScanner::RefreshAdapters()
{
  FAdapters = ReadAdapters ? std::shared_ptr<const TIfList>(ReadAdapters()) : nullptr;
  FAdaptersRead = std::chrono::steady_clock::now();
}

void TScanner::RefreshAdaptersIfOlder(std::chrono::milliseconds Age)
{
  if (!FAdapters || std::chrono::steady_clock::now() - FAdaptersRead >= Age)
    RefreshAdapters();
}

bool TScanner::FindAdapterIndex(std::size_t& Index) const
{
  if (!FAdapters)
    return false;
  for (std::size_t i = 0; i < FAdapters->Count(); ++i)
    if ((*FAdapters)[i].DisplayName() == FSettings.AdapterName) {
      Index = i;
      return true;
    }
  return false;
}

std::vector<TIPv4Subnet> TScanner::WatchedSubnets() const
{
  std::vector<TIPv4Subnet> Subnets;
  std::size_t Index = 0;
  if (!FindAdapterIndex(Index))
    return Subnets;
  const TIfItem& Item = (*FAdapters)[Index];
  for (std::size_t A = 0; A < Item.IPv4Addrs.size() && A < Item.IPv4Masks.size(); ++A)
    if (Item.IPv4Addrs[A] != 0 && Item.IPv4Masks[A] != 0)
      Subnets.push_back({Item.IPv4Addrs[A], Item.IPv4Masks[A]});
  return Subnets;
}

bool TScanner::IsAdapterAvailable() const
{
  std::size_t Index = 0;
  if (!FindAdapterIndex(Index))
    return false;
  const TIfItem& Item = (*FAdapters)[Index];
  return !Item.IPv4Addrs.empty() && Item.IPv4Addrs[0] != 0;
}

void TScanner::ReportProgress()
{
  if (OnProgress)
    OnProgress(FProgressPosition, FProgressMaximum);
}

void TScanner::StartFullScan(bool Silent)
{
  StartScan(Silent, MakeIPv4(0));
}

void TScanner::EnqueueAddress(const TIPAddr& Address)
{
  if (IsScanTarget(Address, FSubnet))
    FScanQueue.Enqueue(Address);
}

void TScanner::TakeAdapterState(bool FullScan)
{
  // Every scan, one-address scans too, judges gateways and own addresses by the adapters as they
  // are now: a DHCP report before the first full scan must still find the gateway.
  FOwnAddresses.Clear();
  FGateways.Clear();
  for (std::size_t i = 0; FAdapters && i < FAdapters->Count(); ++i) {
    const TIfItem& Item = (*FAdapters)[i];
    for (const TIPAddr& G : Item.Gateways)
      FGateways.Add(G);
    for (const std::uint32_t A : Item.IPv4Addrs)
      FOwnAddresses.Add(MakeIPv4(A));
    for (const TIn6_addr& A : Item.IPv6Addrs)
      FOwnAddresses.Add(MakeIPv6(A));
  }
  std::size_t Index = 0;
  if (!FindAdapterIndex(Index))
    return;
  const TIfItem& Adapter = (*FAdapters)[Index];
  FAdapterMAC = Adapter.PhysAddr;
  FSubnet = {};
  if (!Adapter.IPv4Addrs.empty() && !Adapter.IPv4Masks.empty())
    FSubnet = {Adapter.IPv4Addrs[0], Adapter.IPv4Masks[0]};
  if (FullScan && !DeviceList().ContainsKey(FAdapterMAC)) {
    TDeviceItem& Entry = DeviceList().FindOrAdd(FAdapterMAC);
    Entry.Known = true;
    Entry.Info = Lang->Translate("This computer");
    Store(Entry, nullptr);
  }
}

void TScanner::StartScan(bool Silent, const TIPAddr& Address)
{
  // A scan started now would never end: no thread starts while quitting.
  if (FQuitting)
    return;
  const std::uint64_t Id = ++FScanId;
  RefreshAdapters();
  FFound.clear();
  if (OnClear)
    OnClear();
  FScanQueue.Clear();
  FSilent = Silent;
  FFirstError.clear();
  FProbesNotStarted = 0;
  FFailedStores.clear();

  if (!IsEmptyIP(Address)) {
    TakeAdapterState(false);
    EnqueueAddress(Address);
    FScanActive = true;
    if (OnScanning)
      OnScanning();
    StartNextWorker();
    return;
  }

  std::size_t Index = 0;
  const bool Present = FindAdapterIndex(Index);
  if (!Present || !IsAdapterAvailable()) {
    if (!Present && !Silent && OnError)
      OnError(FSettings.AdapterName.empty()
                  ? Lang->Translate("No network adapter is chosen")
                  : Format(Lang->Translate("Selected network adapter is unavailable: %s"), {FSettings.AdapterName}));
    // A scan of an adapter without carrier or address would find nothing and put the next one a
    // whole period off: it runs when the adapter is back, as a scheduled one does.
    FScanWaiting = !FSettings.AdapterName.empty();
    FWaitingSilent = Silent;
    return;
  }
  FScanWaiting = false;
  TakeAdapterState(true);
  if (!FProbeAccessChecked && ReadProbeAccess) {
    FProbeAccessChecked = true;
    const TProbeAccess Access = ReadProbeAccess();
    if (!Access.Echo && !Access.Resolve && OnCannotProbe)
      OnCannotProbe();
  }

  TCustomRange Ranges;
  try {
    Ranges.SetText(FSettings.CustomRange);
  } catch (const std::exception&) {
    // A damaged stored text (kept for the user to mend) means no ranges: the subnet is scanned.
    Ranges.Clear();
  }
  for (const TIPAddr& Target : ScanTargets((*FAdapters)[Index], Ranges))
    FScanQueue.Enqueue(Target);

  FProgressMaximum = int(std::min<std::size_t>(FScanQueue.Count(), INT_MAX));
  FProgressPosition = 0;
  ReportProgress();
  FScanActive = true;
  if (OnScanning)
    OnScanning();
  // A value below 1 would start nothing and never end the scan.
  const std::int32_t Threads = std::max(FSettings.MaxThreads, 1);
  for (std::int32_t i = 0; i < Threads && Id == FScanId; ++i) {
    if (i > 0 && FScanQueue.Empty())
      break;
    StartNextWorker();
  }
}

void TScanner::StartWaitingScan()
{
  if (FScanWaiting && !FQuitting && !IsScanning() && IsAdapterAvailable())
    StartFullScan(FWaitingSilent);
}

void TScanner::StartNextWorker()
{
  for (;;) {
    if (FStopping || FQuitting || FScanQueue.Empty()) {
      if (!FWorkers.empty() || FQuitting)
        return;
      EndScan();
      return;
    }
    const TIPAddr Address = FScanQueue.Dequeue();
    TThread* Worker = StartProbe(Address, FSettings.OnlineRecog, [Link = FLink](TThread* Sender) {
      if (TScanner* Owner = Link->Owner)
        Owner->WorkerTerminated(Sender);
    });
    if (Worker) {
      FWorkers.push_back(Worker);
      FWorkerIPs.push_back(Address);
      return;
    }
    // A thread that cannot start counts as finished: the next address gets its turn.
    ++FProbesNotStarted;
    ++FProgressPosition;
    ReportProgress();
  }
}

void TScanner::EndScan()
{
  // Once per scan, however many paths lead here.
  if (!FScanActive)
    return;
  FScanActive = false;
  FStopping = false;
  FProgressPosition = 0;
  ReportProgress();
  FScanQueue.Clear();
  RetryFailedStores();
  const TScanEnd End{FSilent, std::exchange(FFirstError, {}), std::exchange(FProbesNotStarted, 0)};
  if (OnScanEnded)
    OnScanEnded(End);
}

void TScanner::WorkerTerminated(TThread* Sender)
{
  ++FProgressPosition;
  ReportProgress();
  try {
    const auto& Worker = *static_cast<TWorkerThread*>(Sender);
    ProbeEnded(Worker.IP(), Worker.Result());
  } catch (...) {
    // One report per scan, after its end: not one box per probe thread.
    if (FFirstError.empty())
      FFirstError = ExceptionMessage(std::current_exception());
  }
  if (const auto It = std::find(FWorkers.begin(), FWorkers.end(), Sender); It != FWorkers.end()) {
    FWorkerIPs.erase(FWorkerIPs.begin() + (It - FWorkers.begin()));
    FWorkers.erase(It);
  }
  if (OnWorkerEnded)
    OnWorkerEnded();
  StartNextWorker();
}

void TScanner::ProbeEnded(const TIPAddr& IP, const TProbeResult& Result)
{
  const bool Own = FOwnAddresses.Contains(IP);
  const bool NoMAC = IsZeroMAC(Result.MAC) || Result.MAC == BroadcastMAC;
  if (!Own && (Result.Answers.Empty() || NoMAC))
    return;
  TFoundDeviceItem Item;
  Item.IP = IP;
  Item.HostName = Result.HostName;
  Item.PingTime = Result.PingTime;
  Item.WebPort = Result.WebPort;
  Item.SetDeviceId(Result.DeviceId.get());
  Item.MAC = Own ? FAdapterMAC : Result.MAC;

  TDeviceItem& Entry = ApplyKnownRules(DeviceList(), PartialList(), Item, FSettings.AutoKnownLaa, FGateways);
  Entry.LastSeen = Now();
  FFound.push_back(Item);
  if (OnDeviceFound)
    OnDeviceFound(Item);
  Store(Entry, &Item.IP);
}

void TScanner::Store(const TDeviceItem& Entry, const TIPAddr* ActivityIP)
{
  try {
    Database().SaveDevice(Entry);
    if (ActivityIP)
      Database().AddActivity(Entry.HWAddr, *ActivityIP);
  } catch (...) {
    // Another copy of the program may hold the file for a moment: tried again at the end.
    FFailedStores.push_back({Entry.HWAddr, ActivityIP ? *ActivityIP : TIPAddr{}, ActivityIP != nullptr});
  }
}

void TScanner::RetryFailedStores()
{
  if (FFailedStores.empty())
    return;
  const std::vector<TFailedStore> Failed = std::exchange(FFailedStores, {});
  try {
    TDatabase& Db = Database();
    TBusyWait Wait(Db, RetryBusyTimeout);
    TSQLiteTransaction Transaction(Db);
    for (const TFailedStore& F : Failed) {
      // The entry as it is now (a later sighting may have changed it); gone means deleted meanwhile.
      const TDeviceItem* Entry = DeviceList().Find(F.MAC);
      if (!Entry)
        continue;
      Db.SaveDevice(*Entry);
      if (F.Activity)
        Db.AddActivity(F.MAC, F.IP);
    }
    Transaction.Commit();
  } catch (...) {
    // One report per scan, after its end: not one box per probe thread.
    if (FFirstError.empty())
      FFirstError = ExceptionMessage(std::current_exception());
  }
}

bool TScanner::IsProbing(const TIPAddr& Address) const
{
  return std::find(FWorkerIPs.begin(), FWorkerIPs.end(), Address) != FWorkerIPs.end();
}

void TScanner::StopScan()
{
  if (!IsScanning())
    return;
  FStopping = true;
  for (TThread* Worker : FWorkers)
    if (Worker)
      Worker->Terminate();
  if (OnWorkerEnded)
    OnWorkerEnded();
}

void TScanner::DhcpDeviceSeen(const TIPAddr& IP, const THWAddr& MAC)
{
  if (FQuitting)
    return;
  if (!IsPrivateIP(IP) || IsZeroMAC(MAC) || MAC == BroadcastMAC)
    return;
  // A look-up that adds nothing: an entry made here would switch off the gateway rule.
  if (const TDeviceItem* Entry = DeviceList().Find(MAC); Entry && Entry->Known)
    return;
  for (const TFoundDeviceItem& Row : FFound)
    if (Row.IP == IP && Row.MAC == MAC)
      return;
  if (IsScanning()) {
    // The queue forgets what it saw once it runs empty, while the last probes still run: a device
    // whose probe is under way is not probed, listed and alerted a second time.
    if (!FScanQueue.Contains(IP) && !IsProbing(IP))
      EnqueueAddress(IP);
    return;
  }
  StartScan(true, IP);
}
