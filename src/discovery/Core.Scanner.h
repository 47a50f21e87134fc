#pragma once
// The scan engine: turns a request to scan into a queue of IPv4 addresses, keeps up to MaxThreads
// probe threads busy with them, and takes each thread's result when it ends: it drops silent
// addresses, applies the automatic "known" rules, stores the device and its activity, and reports
// to the window through callbacks that carry copies. Everything here runs on the GUI thread; the
// probe threads hand their results back only through OnTerminate.

#include "Core.CustomRange.h"
#include "Core.DHCP.h"
#include "Core.DeviceList.h"
#include "Core.PartialMatch.h"
#include "Core.Settings.h"
#include "NetId.h"
#include "NetUtil.h"
#include "RTL.Thread.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TWorkerThread;
struct TProbeResult;

// ---------------------------------------------------------------------------------------------
// The probe queue

enum class TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

// First in, first out. Seen remembers every address enqueued since the queue last ran empty
// through a removal, so a DHCP report does not queue an address this scan already had.
class TCustomQueue
{
public:
  virtual ~TCustomQueue() = default;

  void Enqueue(const TIPAddr& Item);
  // Precondition: not empty.
  TIPAddr Dequeue();
  // Takes the front item without the removal notification, so Seen stays.
  TIPAddr Extract();
  void Clear();
  std::size_t Count() const { return FItems.size(); }
  bool Empty() const { return FItems.empty(); }
  bool Contains(const TIPAddr& Item) const { return FSeen.Contains(Item); }
  const TIPAddrList& Seen() const { return FSeen; }

protected:
  virtual void Notify(const TIPAddr& Item, TCollectionNotification Action);

private:
  std::deque<TIPAddr> FItems;
  TIPAddrList FSeen;
};

// ---------------------------------------------------------------------------------------------
// One host that answered in the current scan. Copies are deep (the recognition result too): the
// engine and every row of the window hold their own.

class TFoundDeviceItem
{
public:
  THWAddr MAC{};        // for one of this computer's own addresses, the chosen adapter's MAC
  TIPAddr IP{};
  std::int32_t PingTime = -1; // echo round trip in ms; -1 unanswered
  std::string HostName;
  std::uint16_t WebPort = 0;  // 80, 8000 or 8080; 0 none
  std::unique_ptr<TDeviceId> DeviceId;

  TFoundDeviceItem() = default;
  TFoundDeviceItem(const TFoundDeviceItem& Other);
  TFoundDeviceItem& operator=(const TFoundDeviceItem& Other);
  TFoundDeviceItem(TFoundDeviceItem&&) noexcept = default;
  TFoundDeviceItem& operator=(TFoundDeviceItem&&) noexcept = default;

  // A copy of Source; none leaves DeviceId as it is.
  void SetDeviceId(const TDeviceId* Source);
};

// ---------------------------------------------------------------------------------------------
// Pure parts

// The subnet a scan judges addresses by: the chosen adapter's first IPv4 address and mask
// (network byte order); both 0 when unknown.
struct TScanSubnet
{
  std::uint32_t Addr = 0;
  std::uint32_t Mask = 0;
};

// Whether a scan probes Address: inside a known Subnet every address but that subnet's own network
// and broadcast address (on a /22 the hosts x.x.5.0 and x.x.4.255 are probed); outside it, or
// with no subnet known, any address whose last octet is neither 0 nor 255.
bool IsScanTarget(const TIPAddr& Address, const TScanSubnet& Subnet);

// The addresses of a full scan of Adapter, in probe order: with no Ranges its first IPv4 subnet in
// ascending order; with Ranges, each IPv4 pair in list order that is valid and not reversed, an
// address that an earlier pair already holds left out. Nothing when the adapter has no IPv4 address
// or mask. Every address passes IsScanTarget, each once.
std::vector<TIPAddr> ScanTargets(const TIfItem& Adapter, const TCustomRange& Ranges);

// The automatic "known" rules for a device seen by a probe, then its entry: 1 a partial-match rule
// for the MAC's first three octets (known, the rule's comment), 2 with AutoKnownLaa a locally
// administered MAC (known, "Locally administered address"), 3 a MAC the list does not hold yet at
// an address in Gateways (known, "Internet gateway"). Rules 1 and 2 apply at every sighting. The
// entry (created when missing) gets the recognition text as its comment when its own is blank.
TDeviceItem& ApplyKnownRules(TDeviceDict& Devices, const TPartialList& Rules, const TFoundDeviceItem& Item,
                             bool AutoKnownLaa, const TIPAddrList& Gateways);

// ---------------------------------------------------------------------------------------------

// How a scan ended.
struct TScanEnd
{
  bool Silent = false;      // started by the timer or a DHCP report
  std::string FirstError;   // the first failure while storing a result; empty when none
  int ProbesNotStarted = 0; // addresses left unprobed because their thread could not start
};

class TScanner
{
public:
  // Settings: the window's settings value, read at each scan; it must outlive the engine.
  explicit TScanner(const TSettings& Settings);
  // Every running probe thread loses its termination handler and is told to terminate; none is
  // waited for.
  ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // ---- Reports to the window (GUI thread). Each may be empty.
  std::function<void()> OnClear;                          // a scan starts: the view empties
  std::function<void()> OnScanning;                       // the scan runs: "Stop Now"
  std::function<void(int Position, int Maximum)> OnProgress;
  std::function<void(const TFoundDeviceItem& Item)> OnDeviceFound; // a row for the view
  std::function<void()> OnWorkerEnded;                    // a probe ended or the user stopped
  std::function<void(const TScanEnd& End)> OnScanEnded;   // once per scan, after the last probe
  std::function<void(const std::string& Text)> OnError;   // a full scan the user started cannot run
  // At the first full scan, when this process may neither send an echo nor resolve a MAC: such a
  // scan finds only this computer.
  std::function<void()> OnCannotProbe;

  // ---- Seams: the probe and the adapter list (tests replace them).
  // Starts the probe of one address with OnTerminate set; the running thread, or nullptr when it
  // could not start. The default starts a self-freeing TWorkerThread.
  std::function<TThread*(const TIPAddr& IP, bool OnlineRecog, TThread::TNotifyEvent OnTerminate)> StartProbe;
  // Reads the computer's adapters; the default asks the system.
  std::function<std::unique_ptr<TIfList>()> ReadAdapters;
  // Which probes this process may send; the default asks the system.
  std::function<TProbeAccess()> ReadProbeAccess;

  // ---- Scanning
  // An empty address asks for a full scan, any other for a one-address scan. Silent: no error box.
  // A full scan while the chosen adapter is unavailable (missing, down, no carrier, no IPv4
  // address) does not run: it waits for the adapter (see StartWaitingScan). Nothing once quitting.
  void StartScan(bool Silent, const TIPAddr& Address);
  void StartFullScan(bool Silent);
  // Starts one probe thread for the next queued address, or ends the scan.
  void StartNextWorker();
  // The OnTerminate handler of every probe thread.
  void WorkerTerminated(TThread* Sender);
  void EnqueueAddress(const TIPAddr& Address);
  // The user's stop: no new thread starts, the running ones are told to terminate.
  void StopScan();
  // A device that the DHCP watcher saw; may queue or scan its address. During a scan an address
  // that is queued or whose probe still runs is not queued again.
  void DhcpDeviceSeen(const TIPAddr& IP, const THWAddr& MAC);
  // From now on no scan and no probe thread starts and the end of a scan does not run.
  void Quit() { FQuitting = true; }
  // A full scan asked for while the adapter was unavailable, not run yet.
  bool ScanWaiting() const { return FScanWaiting; }
  // Starts the waiting full scan once the adapter is available and no scan runs (the timer asks).
  void StartWaitingScan();

  bool IsScanning() const { return !FWorkers.empty(); }
  bool Stopping() const { return FStopping; }
  bool Quitting() const { return FQuitting; }
  const std::vector<TThread*>& Workers() const { return FWorkers; }
  const TCustomQueue& ScanQueue() const { return FScanQueue; }
  // The devices of the current scan in the order their probes ended.
  const std::vector<TFoundDeviceItem>& Found() const { return FFound; }
  const THWAddr& AdapterMAC() const { return FAdapterMAC; }
  const TIPAddrList& Gateways() const { return FGateways; }
  const TIPAddrList& OwnAddresses() const { return FOwnAddresses; }

  // ---- Adapters: one list, read at each scan start and by RefreshAdaptersIfOlder. A list handed
  // out stays valid for its holder after later refreshes.
  std::shared_ptr<const TIfList> Adapters() const { return FAdapters; }
  void RefreshAdapters();
  void RefreshAdaptersIfOlder(std::chrono::milliseconds Age);
  // The first adapter whose display name is the chosen one (exact, case-sensitive).
  bool FindAdapterIndex(std::size_t& Index) const;
  // The IPv4 subnets of the chosen adapter, for the DHCP watcher's confirmations; empty when the
  // adapter is not in the list.
  std::vector<TIPv4Subnet> WatchedSubnets() const;
  // That adapter exists in the list and its first IPv4 address is not 0.0.0.0.
  bool IsAdapterAvailable() const;

private:
  struct TWorkerLink;

  // A device or activity row that could not be stored; tried once more at the end of the scan.
  struct TFailedStore
  {
    THWAddr MAC{};
    TIPAddr IP{};
    bool Activity = false;
  };

  void ProbeEnded(const TIPAddr& IP, const TProbeResult& Result);
  void Store(const TDeviceItem& Entry, const TIPAddr* ActivityIP);
  void RetryFailedStores();
  bool IsProbing(const TIPAddr& Address) const;
  void EndScan();
  void ReportProgress();
  // Own addresses, gateways, and the chosen adapter's MAC and subnet from the adapter list.
  void TakeAdapterState(bool FullScan);

  const TSettings& FSettings;
  std::shared_ptr<TWorkerLink> FLink;
  std::vector<TThread*> FWorkers;
  std::vector<TIPAddr> FWorkerIPs; // the address of each running worker, in the same order
  TCustomQueue FScanQueue;
  std::vector<TFoundDeviceItem> FFound;
  bool FStopping = false;
  bool FQuitting = false;
  bool FSilent = false;
  bool FScanActive = false;
  bool FScanWaiting = false;
  bool FProbeAccessChecked = false;
  bool FWaitingSilent = false;
  std::uint64_t FScanId = 0;
  std::string FFirstError;
  int FProbesNotStarted = 0;
  std::vector<TFailedStore> FFailedStores;
  int FProgressPosition = 0;
  int FProgressMaximum = 0;
  THWAddr FAdapterMAC{};
  TIPAddrList FGateways;
  TIPAddrList FOwnAddresses;
  TScanSubnet FSubnet;
  std::shared_ptr<const TIfList> FAdapters;
  std::chrono::steady_clock::time_point FAdaptersRead{};
};
