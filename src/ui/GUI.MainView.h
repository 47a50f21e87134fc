#pragma once
// The main window: its life, placement, settings, actions, timer, status bar and quit. The scan
// engine (Core.Scanner), the device view (GUI.DeviceView) and the alerts (GUI.Alerts) do the work
// behind it. Everything here runs on the GUI thread.

#include "Core.DHCP.h"
#include "Core.Scanner.h"
#include "Core.Settings.h"
#include "GUI.Alerts.h"
#include "GUI.DeviceView.h"
#include "General.OnlineUpdate.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

class QAction;
class QLabel;
class QProgressBar;
class QTimer;
class QToolBar;
class TActionList;
class TLazVirtualStringTree;

// True when an argument is "scan" introduced by "-" or "/", in any case.
bool HasScanSwitch(const QStringList& Arguments);

// The picture widths of the two image lists for a width proposed for the screen's DPI.
int ilDevicesGetWidthForPPI(int Proposed);
int ilToolbarGetWidthForPPI(int Proposed);

// The status bar's panels, in their order.
enum TStatusPanel : int { spState, spCount, spSchedule, spAdapter, spPanelCount };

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
  // The end of the desktop session (SIGTERM, SIGINT, the session manager's quit): quits for good.
  void AppEndSession();
  // The session manager asks for the data to be saved: saves the settings; the program runs on.
  void CommitData();
  void acQuitAppExecute();
  void acShowAppExecute();

  // The settings in force, with the ones kept elsewhere (sort order, language, MAC format, dark
  // mode, update check, window bounds) filled in: what the settings dialog starts from.
  TSettings GetSettings() const;
  // Puts a settings value in force, the ones kept elsewhere too; neither saves nor applies.
  void SetSettings(const TSettings& Settings);
  // Set once the first tick has finished; the timer does nothing before.
  bool Initialized() const { return FInitialized; }
  // Start with the system is on.
  bool AutoRunOn() const { return FAutoRunOn; }
  void SetAutoRunOn(bool On) { FAutoRunOn = On; }
  // Closing for good: no hiding, no new probe threads.
  bool Quitting() const { return FScanner->Quitting(); }
  bool DhcpMonitorRunning() const { return DhcpThread != nullptr; }

  // ---- Scan (the engine does the work)
  void StartScan(bool Silent, const TIPAddr& Address) { FScanner->StartScan(Silent, Address); }
  void StartFullScan(bool Silent) { FScanner->StartFullScan(Silent); }
  bool IsScanning() const { return FScanner->IsScanning(); }
  void ShowStopButton();
  void ShowScanButton();
  void acScanNowExecute();
  void acScanNowUpdate(QAction* Sender);
  void DhcpDeviceSeen(const TIPAddr& IP, const THWAddr& MAC);

  // ---- Enabling rules of the action update pass; each sets its Sender's Enabled.
  void ActionEnabledAnyTime(QAction* Sender);
  void ActionEnabledWhenNotScanning(QAction* Sender);
  void ActionEnabledWhenSelected(QAction* Sender);

  // ---- Status bar and alerts
  void UpdateStatusBar();
  QString StatusText(TStatusPanel Panel) const;
  void NotifyPopupClose();
  void SelectFirstUnknown();

  TScanner& Scanner() { return *FScanner; }
  TDeviceView& View() { return *FView; }
  TAlerts& Alerts() { return *FAlerts; }
  TActionList& Actions() { return *FActions; }
  TOnlineUpdate& OnlineUpdate() { return *FOnlineUpdate; }

  QAction* acScanNow = nullptr;
  QAction* acQuitApp = nullptr;
  QAction* acShowApp = nullptr;
  QAction* acDarkMode = nullptr;
  QAction* acMACDelimNone = nullptr;
  QAction* acMACDelimDash = nullptr;
  QAction* acMACDelimColon = nullptr;
  QAction* acSaveToFile = nullptr;
  QToolBar* tbMain = nullptr;
  TLazVirtualStringTree* stMainView = nullptr;
  QProgressBar* pbMain = nullptr;

protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void FormCreate(const QStringList& Arguments);
  void FormDestroy();
  bool FormClose();
  void CreateLayout();
  void ConnectScanner();
  void ApplyImageSizes();
  // The end of a scan: alerts, schedule, save, and the first storing error of a scan the user started.
  void ScanEnded(const TScanEnd& End);
  // A save that failed on the way out: on standard error, and in a box when ShowBox.
  void ReportSaveErrorAtQuit(const std::exception_ptr& Error, bool ShowBox) noexcept;
  void DebugDump();

  TSettings FSettings;
  std::unique_ptr<TScanner> FScanner;
  std::unique_ptr<TDeviceView> FView;
  std::unique_ptr<TOnlineUpdate> FOnlineUpdate;
  std::unique_ptr<TDhcpThread> DhcpThread;
  TAlerts* FAlerts = nullptr;
  TActionList* FActions = nullptr;
  QLabel* sbPanels[spPanelCount] = {};
  QTimer* tmMain = nullptr;
  bool FInitialized = false;
  bool FAutoRunOn = false;
  bool FShownAtStart = true;
  bool FSessionEnding = false;  // the desktop session ends (SIGTERM, SIGINT, the session manager)
  bool FQuitSaveFailed = false; // the quit command's save failed and was reported
  qint64 FScanStarted = 0;
};
