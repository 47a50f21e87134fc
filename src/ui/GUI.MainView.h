#pragma once
// The main window: its life, placement, settings, timer, status bar and quit (GUI.MainView.cpp),
// and its commands, menus, language menu and tray icon (GUI.MainView.Commands.cpp). The scan engine
// (Core.Scanner), the device view (GUI.DeviceView) and the alerts (GUI.Alerts) do the work behind
// it. Everything here runs on the GUI thread.

#include "Core.DHCP.h"
#include "Core.Scanner.h"
#include "Core.Settings.h"
#include "GUI.Alerts.h"
#include "GUI.DeviceView.h"
#include "GUI.Modal.h"
#include "General.OnlineUpdate.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QJsonObject;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QToolBar;
class TActionList;
class TCustomTrayIcon;
class TDarkMode;
class TFormTranslator;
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
  // ShownAtStart: false when the program starts hidden in the notification area (it started with
  // the desktop). Without a tray then, the window waits TrayWaitAtStart for one and shows itself.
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
  // The end of the desktop session (SIGTERM, SIGINT, the session manager's quit): quits for good.
  void AppEndSession();
  // The session manager asks for the data to be saved: saves the settings; the program runs on.
  void CommitData();

  // The settings in force, with the ones kept elsewhere (sort order, language, MAC format, dark
  // mode, update check, window bounds) filled in: what the settings dialog starts from.
  TSettings GetSettings() const;
  // Puts a settings value in force, the ones kept elsewhere too; neither saves nor applies.
  void SetSettings(const TSettings& Settings);
  // Set once the first tick has finished; the timer does nothing before.
  bool Initialized() const { return FInitialized; }
  // Start with the system is on.
  bool AutoRunOn() const { return FAutoRunOn; }
  // Closing for good: no hiding, no new probe threads.
  bool Quitting() const { return FScanner->Quitting(); }
  bool DhcpMonitorRunning() const { return DhcpThread != nullptr; }

  // ---- Scan (the engine does the work)
  void StartScan(bool Silent, const TIPAddr& Address) { FScanner->StartScan(Silent, Address); }
  void StartFullScan(bool Silent) { FScanner->StartFullScan(Silent); }
  bool IsScanning() const { return FScanner->IsScanning(); }
  void DhcpDeviceSeen(const TIPAddr& IP, const THWAddr& MAC);

  // The address of a device's web page: "http://host:port", an IPv6 host in brackets.
  static QString WebPageURL(const TIPAddr& IP, std::uint16_t Port);

  // ---- Language and tray
  void BuildLanguageMenu();
  // The window's texts and the product-named texts of the actions in the current language.
  void TranslateForm(QWidget* Form);
  TCustomTrayIcon* TrayIcon() const { return FTrayIcon; }
  TDarkMode* DarkModeCtrl() const { return FDarkModeCtrl; }

  // ---- Status bar and alerts
  void UpdateStatusBar();
  QString StatusText(TStatusPanel Panel) const;

  TScanner& Scanner() { return *FScanner; }
  TDeviceView& View() { return *FView; }
  TAlerts& Alerts() { return *FAlerts; }
  TActionList& Actions() { return *FActions; }
  TOnlineUpdate& OnlineUpdate() { return *FOnlineUpdate; }

protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  // ---- Controls; each carries its member's name as its object name.
  QAction* acScanNow = nullptr;
  QAction* acSettings = nullptr;
  QAction* acProperties = nullptr;
  QAction* acHelp = nullptr;
  QAction* acShowApp = nullptr;
  QAction* acQuitApp = nullptr;
  QAction* acSaveToFile = nullptr;
  QAction* acAbout = nullptr;
  QAction* acMACDelimNone = nullptr;
  QAction* acMACDelimDash = nullptr;
  QAction* acMACDelimColon = nullptr;
  QAction* acDeviceManager = nullptr;
  QAction* acActivity = nullptr;
  QAction* acDarkMode = nullptr;
  QAction* acWebPage = nullptr;
  QToolBar* tbMain = nullptr;
  QMenu* mmiFile = nullptr;
  QMenu* mmiView = nullptr;
  QMenu* mmiMACDelim = nullptr;
  QMenu* mmiHelp = nullptr;
  QMenu* mmiLanguage = nullptr;
  QMenu* pmOperations = nullptr;
  QMenu* pmTrayIcon = nullptr;
  TLazVirtualStringTree* stMainView = nullptr;
  QProgressBar* pbMain = nullptr;

  // ---- Handlers and steps only the window itself calls
  void ScanOnStart();
  void MaximizeWindow();
  void SetAutoRunOn(bool On) { FAutoRunOn = On; }
  void ShowStopButton();
  void ShowScanButton();
  void acScanNowExecute();
  void acScanNowUpdate(QAction* Sender);

  // ---- Enabling rules of the action update pass; each sets its Sender's Enabled.
  void ActionEnabledAnyTime(QAction* Sender);
  // No scan runs and no modal dialog is open (the tray menu stays usable during one).
  void ActionEnabledWhenNotScanning(QAction* Sender);
  void ActionEnabledWhenSelected(QAction* Sender);
  void acWebPageUpdate(QAction* Sender);
  void acDarkModeUpdate(QAction* Sender);
  // Whether one of the program's modal dialogs is open.
  static bool ModalDialogOpen();

  // ---- Commands. Once quitting has begun, none of them does anything.
  void acSettingsExecute();
  void acPropertiesExecute();
  void acHelpExecute();
  void acAboutExecute();
  void acDeviceManagerExecute();
  void acActivityExecute();
  void acWebPageExecute();
  void acDarkModeExecute();
  void acMACDelimNoneExecute();
  void acMACDelimDashExecute();
  void acMACDelimColonExecute();
  void acQuitAppExecute();
  // Shows, un-minimises and raises the window; a modal dialog that is open comes to the front.
  void acShowAppExecute();
  // A double click on a row: the web page from the name cell of a device with one, else the
  // properties.
  void stMainViewNodeDblClick(int Node, int Column);
  void LanguageItemClick();
  void CreateTrayIcon();
  void TrayIconClick();
  void NotifyPopupClose();
  void SelectFirstUnknown();

  void FormCreate(const QStringList& Arguments);
  void FormDestroy();
  bool FormClose();
  void CreateLayout();
  void CreateActions();
  void CreateMenus();
  // A command of the action list: nothing once quitting has begun.
  std::function<void()> Command(void (TfmKZRMain::*Execute)());
  // Shows the window when it is hidden and no tray icon can bring it back.
  void ShowUnlessInTray();
  // When the database could not be opened and the program works in memory: says so once, on record
  // and in a box.
  void ReportDatabaseFallback();
  // A probe or the DHCP watcher that lacks its capabilities: Text, then the command that grants
  // them, on standard error and in a box.
  void ReportMissingCapability(const char* Text);
  // The DHCP watcher could not bind its port, for the reason Error (errno).
  void ReportDhcpNotListening(int Error);
  void ConnectScanner();
  void ApplyImageSizes();
  // The end of a scan: alerts, schedule, save, and the first storing error of a scan the user started.
  // A failed save is on record; it is shown in a box at once after a user's scan, and in a box
  // queued behind the end (one at a time) after a scan that started on its own.
  void ScanEnded(const TScanEnd& End);
  // Runs a step of the watcher's own work (the timer, the scan's reports, the DHCP watcher, the
  // steps queued at the start). What it raises is on record, What and the message, and shown in
  // FWatchBox: nobody may be there to answer, and the same step comes back while a box waits.
  template <class F>
  void WatchGuarded(const char* What, F&& Body) noexcept
  {
    try {
      Body();
    } catch (...) {
      ReportWatchFailure(What, std::current_exception());
    }
  }
  // Repeated: the message reported last by the same step; the same message again is left out.
  void ReportWatchFailure(const char* What, const std::exception_ptr& Error,
                          std::string* Repeated = nullptr) noexcept;
  // A save that failed on the way out: on standard error, and in a box when ShowBox.
  void ReportSaveErrorAtQuit(const std::exception_ptr& Error, bool ShowBox) noexcept;
  void DebugDump();
  void DebugDumpWindow(const QWidget* Window);
  static void DebugDumpRecord(const QString& Path, const QJsonObject& Record);

  TSettings FSettings;
  std::unique_ptr<TScanner> FScanner;
  std::unique_ptr<TDeviceView> FView;
  std::unique_ptr<TOnlineUpdate> FOnlineUpdate;
  std::unique_ptr<TDhcpThread> DhcpThread;
  TAlerts* FAlerts = nullptr;
  TActionList* FActions = nullptr;
  TCustomTrayIcon* FTrayIcon = nullptr;
  TDarkMode* FDarkModeCtrl = nullptr;
  TFormTranslator* FTranslator = nullptr;
  QLabel* sbPanels[spPanelCount] = {};
  QTimer* tmMain = nullptr;
  bool FInitialized = false;
  bool FPlaced = false; // RestoreWindowPlacement has run: the window's bounds are worth storing
  bool FAutoRunOn = false;
  bool FShownAtStart = true;
  bool FSessionEnding = false;  // the desktop session ends (SIGTERM, SIGINT, the session manager)
  bool FQuitSaveFailed = false; // the quit command's save failed and was reported
  bool FDhcpListenTold = false;  // the DHCP watcher could not listen, and the user was told
  bool FScanHeldUpRecorded = false; // a due scan waits for the adapter, and that is on record
  // A failure of the watcher's own work, a failed save after a scan that started on its own among
  // them: one box at a time for all of them, never one inside another.
  TOneBoxAtATime FWatchBox;
  std::string FTickFailure; // the message of the timer's last failed tick; empty once a tick runs through
  // Started with the desktop and no tray yet: the start waits a moment for one before showing.
  bool FWaitingForTray = false;
  qint64 FScanStarted = 0;
  QString FDebugDumpPath;
  QString FDebugWindowsPath;
};
