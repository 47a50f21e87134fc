#pragma once
// The main window: its life and settings, the scan engine, the device view with its status bar
// and the unknown-device alerts. Everything here runs on the GUI thread.

#include "Core.Common.h"
#include "Core.DHCP.h"
#include "Core.Email.h"
#include "Core.CustomRange.h"
#include "Core.ThreadPool.h"
#include "General.DateTime.h"
#include "General.OnlineUpdate.h"
#include "NetId.h"
#include "NetUtil.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include "GUI.NotifyPopup.h"
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QProgressBar;
class QTimer;
class QToolBar;
class TLazVirtualStringTree;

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
// One host of the current scan, owned by its row of the device view.

class TFoundDeviceItem
{
public:
  THWAddr MAC{};
  TIPAddr IP{};
  std::int32_t PingTime = -1;
  std::string HostName;
  std::uint16_t WebPort = 0;
  std::unique_ptr<TDeviceId> DeviceId;

  void SetDeviceId(const TDeviceId* Source);
};

// True when an argument is "scan" introduced by "-" or "/", in any case.
bool HasScanSwitch(const QStringList& Arguments);

// The picture widths of the two image lists for a width proposed for the screen's DPI.
int ilDevicesGetWidthForPPI(int Proposed);
int ilToolbarGetWidthForPPI(int Proposed);

// XXH64 of the six MAC bytes, seed 0: the tag of a device's alert mail line.
std::uint64_t MACHash(const THWAddr& MAC);

// ---------------------------------------------------------------------------------------------

class TfmKZRMain : public QMainWindow
{
  Q_OBJECT

public:
  // ShownAtStart: false when the program starts hidden in the notification area.
  TfmKZRMain(const QStringList& Arguments, bool ShownAtStart, QWidget* Parent = nullptr);
  ~TfmKZRMain() override;

  // ---- Life and settings
  void LoadSettings();
  void SaveSettings();
  void ApplySettings();
  void RestoreWindowPlacement();
  void ScheduleNextScan();
  bool IsRescanScheduled() const;
  bool IsAdapterAvailable() const;
  void tmMainTimer();
  void FirstTick();
  void ScanOnStart();
  void MaximizeWindow();
  void AppEndSession();
  void acQuitAppExecute();
  void acShowAppExecute();

  // ---- Scan engine
  void StartScan(bool Silent, const TIPAddr& Address);
  void StartFullScan(bool Silent);
  void StartNextWorker();
  void WorkerTerminated(TThread* Sender);
  void EnqueueAddress(const TIPAddr& Address);
  bool IsScanning() const { return !Workers.empty(); }
  bool FindAdapterIndex(std::size_t& Index) const;
  void ShowStopButton();
  void ShowScanButton();
  void acScanNowExecute();
  void acScanNowUpdate();
  void DhcpDeviceSeen(const TIPAddr& IP, const THWAddr& MAC);

  // ---- Device view and status bar
  QString stMainViewGetText(const TFoundDeviceItem& Item, int Column) const;
  int stMainViewGetImageIndex(const TFoundDeviceItem& Item, int Column) const;
  void stMainViewNodeDblClick(const TFoundDeviceItem* Item, int Column);
  void stMainViewFreeNode(int Node);
  TFoundDeviceItem* GetFoundItem(int Node) const;
  void UpdateStatusBar();
  QString CountKnownUnknown() const;
  QString StatusText(int Panel) const;
  // Rows in the order the view shows them.
  std::vector<TFoundDeviceItem*> RowsInViewOrder() const;
  void AddRow(std::unique_ptr<TFoundDeviceItem> Item);
  void ClearRows();

  // ---- Alerts
  void NotifyUnknownDevices();
  void PlayAlertSound();
  void RunAlertCommand();
  std::vector<TFoundDeviceItem*> AlertList() const;
  static QString AlertTitle(int Count);
  // One line per device of List not mailed before (when EmailOnce), tagged with MACHash.
  TMailLines BuildMailLines(const std::vector<TFoundDeviceItem*>& List) const;
  void MailSent(bool Success, const std::string& ErrorText, const TMailLines& Lines);
  void NotifyPopupClose();
  void SelectFirstUnknown();
  TfmNotifyPopup* NotifyPopup() const { return FNotifyPopup; }

  // ---- State (the settings dialog and the other windows reach these too)
  bool Initialized = false;
  bool DhcpMonitor = true;
  bool OnlineRecog = true;
  bool AutoKnownLaa = false;
  std::int32_t MaxThreads = 128;
  std::int32_t RescanFreq = 30;
  TDateTime NextRescan = 0;
  std::vector<TWorkerThread*> Workers;
  TCustomRange CustomRange;
  TCustomQueue ScanQueue;
  bool MinToTray = false;
  bool AutoRunOn = false;
  bool Stopping = false;
  bool Quitting = false;
  THWAddr AdapterMAC{};
  TIPAddrList Gateways;
  TIPAddrList OwnAddresses;
  std::string AdapterName;
  std::unique_ptr<TIfList> Adapters;
  bool EmailOnce = true;
  std::string SoundAlert;
  std::string ExecCommand;
  bool AutoSmtp = true;
  bool EnableMail = false;
  std::string MailServer, MailSender, Recipients, MailUserName, MailPassword;
  std::uint8_t MailConnection = 0;
  // The relay account behind AutoSmtp; empty until the user names one.
  std::string RelayServer, RelaySender, RelayUserName, RelayPassword;
  std::unique_ptr<TDhcpThread> DhcpThread;
  std::uint8_t DataRetention = 1;
  std::int32_t SortColumn = 0;
  std::int32_t SortDesc = 0;
  std::unique_ptr<TOnlineUpdate> OnlineUpdate;

  QAction* acScanNow = nullptr;
  QAction* acQuitApp = nullptr;
  QAction* acShowApp = nullptr;
  QAction* acDarkMode = nullptr;
  QAction* acMACDelimNone = nullptr;
  QAction* acMACDelimDash = nullptr;
  QAction* acMACDelimColon = nullptr;
  QAction* acSaveToFile = nullptr;
  QProgressBar* pbMain = nullptr;

protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

private:
  struct TWorkerLink;

  void FormCreate(const QStringList& Arguments);
  void FormDestroy();
  bool FormClose();
  void CreateLayout();
  void ApplyImageSizes();
  void DebugDump();

  std::shared_ptr<TWorkerLink> FWorkerLink;
  QToolBar* tbMain = nullptr;
  TLazVirtualStringTree* stMainView = nullptr;
  QLabel* FPanels[4] = {};
  QTimer* tmMain = nullptr;
  QPointer<TfmNotifyPopup> FNotifyPopup;
  QMediaPlayer* FPlayer = nullptr;
  QAudioOutput* FAudioOutput = nullptr;
  bool FShownAtStart = true;
  bool FAlertRaised = false;
  qint64 FScanStarted = 0;
};

