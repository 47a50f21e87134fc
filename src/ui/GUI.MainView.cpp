#include "GUI.MainView.h"

#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.PartialMatch.h"
#include "GUI.ActionList.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"
#include "GUI.ScreenFit.h"
#include "GUI.NotifyPopup.h"
#include "GUI.Translate.h"
#include "NetId.h"
#include "RTL.SysUtils.h"
#include "TrayIcon.h"
#include "darkmode/DarkMode.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

namespace {

int WidthForPPI(int Proposed, std::initializer_list<int> Widths)
{
  if (Proposed >= *(Widths.end() - 1))
    return Proposed;
  int Result = *Widths.begin();
  for (const int W : Widths)
    if (W <= Proposed)
      Result = W;
  return Result;
}

// The recognition cache lives beside the database, with the extension ".DBM".
std::string RecognitionCacheFile(std::string File)
{
  if (File.empty() || File == ":memory:")
    return ":memory:";
  const std::size_t Slash = File.find_last_of('/');
  const std::size_t Dot = File.find_last_of('.');
  if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash))
    File.erase(Dot);
  return File + ".DBM";
}

// A status bar panel: its designed width while there is room, else as narrow as its text, so the
// padding of a short text gives way before a long text is cut.
class TStatusLabel : public QLabel
{
public:
  TStatusLabel(const QString& Text, int Width, QWidget* Parent) : QLabel(Text, Parent), FWidth(Width) {}
  QSize sizeHint() const override
  {
    const QSize Text = QLabel::sizeHint();
    return {std::max(Text.width(), FWidth), Text.height()};
  }

private:
  int FWidth;
};

} // namespace

bool HasScanSwitch(const QStringList& Arguments)
{
  for (qsizetype i = 1; i < Arguments.size(); ++i) {
    const QString& A = Arguments[i];
    if ((A.startsWith(u'-') || A.startsWith(u'/')) && A.mid(1).compare(QLatin1String("scan"), Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

int ilDevicesGetWidthForPPI(int Proposed) { return WidthForPPI(Proposed, {16, 32, 48, 64}); }
int ilToolbarGetWidthForPPI(int Proposed) { return WidthForPPI(Proposed, {24, 32, 48, 64, 128}); }

// ---------------------------------------------------------------------------------------------
// Life

TfmKZRMain::TfmKZRMain(const QStringList& Arguments, bool ShownAtStart, QWidget* Parent)
    : QMainWindow(Parent), FSettings(TSettings::Defaults()), FShownAtStart(ShownAtStart)
{
  FormCreate(Arguments);
}

TfmKZRMain::~TfmKZRMain()
{
  FormDestroy();
}

void TfmKZRMain::CreateLayout()
{
  resize(800, 500);
  setToolTipDuration(-1);
  CreateActions();
  CreateMenus();

  tbMain = addToolBar(QStringLiteral("tbMain"));
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setMovable(false);
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (QAction* A : {acScanNow, acSettings, acProperties, acHelp, acDeviceManager}) {
    tbMain->addAction(A);
    if (QWidget* Button = tbMain->widgetForAction(A))
      Button->setMinimumSize(60, 60);
  }

  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  Layout->setContentsMargins(10, 10, 10, 10);
  Layout->setSpacing(10);
  stMainView = new TLazVirtualStringTree(Central);
  stMainView->setObjectName(QStringLiteral("stMainView"));
  FView = std::make_unique<TDeviceView>(stMainView);
  stMainView->OnNodeDblClick = [this](int Node, int Column) {
    Guarded(this, [&] { stMainViewNodeDblClick(Node, Column); });
  };
  stMainView->SetPopupMenu(pmOperations);
  stMainView->Setup(ctoHeaderSort | ctoCopyMenu | ctoSaveMenu | ctoHeader);
  FActions->Add(acSaveToFile, [this](QAction* A) { stMainView->ActionUpdateNotEmpty(A); },
                [this] { stMainView->SaveToFile(); });
  Layout->addWidget(stMainView, 1);
  pbMain = new QProgressBar(Central);
  pbMain->setObjectName(QStringLiteral("pbMain"));
  pbMain->setTextVisible(false);
  pbMain->setRange(0, 1);
  pbMain->setValue(0);
  Layout->addWidget(pbMain);
  setCentralWidget(Central);

  const int PanelWidths[spPanelCount] = {200, 70, 200, 300};
  const char* PanelTexts[spPanelCount] = {"Idle", "", "Next scan at %s", "Adapter name"};
  for (int i = 0; i < spPanelCount; ++i) {
    sbPanels[i] = new TStatusLabel(Tr(PanelTexts[i]), PanelWidths[i], this);
    // Filled with data at every refresh, translated there.
    KeepText(sbPanels[i]);
    statusBar()->addWidget(sbPanels[i], i == spAdapter ? 1 : 0);
  }
  statusBar()->setObjectName(QStringLiteral("sbMain"));

  tmMain = new QTimer(this);
  tmMain->setInterval(500);
  connect(tmMain, &QTimer::timeout, this, [this] {
    try {
      tmMainTimer();
      FTickFailure.clear();
    } catch (...) {
      // A cause that stays fails every tick: on record once, not twice a second for a night.
      ReportWatchFailure("a tick of the timer failed", std::current_exception(), &FTickFailure);
    }
  });

  ShowScanButton();
  ApplyImageSizes();
}

void TfmKZRMain::ConnectScanner()
{
  // Every report runs guarded: they arrive from the probe threads' termination handlers and from
  // scans of the timer and the DHCP watcher, and a failure must not stop the engine halfway.
  static constexpr const char* Following = "the window could not follow the scan";
  TScanner& S = *FScanner;
  S.OnClear = [this] {
    WatchGuarded(Following, [this] {
      FScanStarted = QDateTime::currentMSecsSinceEpoch();
      FView->ClearRows();
    });
  };
  S.OnScanning = [this] { WatchGuarded(Following, [this] { ShowStopButton(); }); };
  S.OnProgress = [this](int Position, int Maximum) {
    WatchGuarded(Following, [&] {
      // Nothing queued is an idle bar, not a busy one.
      pbMain->setRange(0, std::max(Maximum, 1));
      pbMain->setValue(std::min(Position, pbMain->maximum()));
    });
  };
  S.OnDeviceFound = [this](const TFoundDeviceItem& Item) { WatchGuarded(Following, [&] { FView->AddRow(Item); }); };
  S.OnWorkerEnded = [this] { WatchGuarded(Following, [this] { UpdateStatusBar(); }); };
  S.OnScanEnded = [this](const TScanEnd& End) {
    WatchGuarded("the end of the scan failed", [&] { ScanEnded(End); });
  };
  S.OnError = [this](const std::string& Text) { MessageDlg(this, QStr(Text), QMessageBox::Critical); };
  S.OnCannotProbe = [this] {
    ReportMissingCapability("This program can neither send pings nor ask devices for their MAC addresses, so a scan "
                            "finds only this computer. To allow both, run as root:");
  };
}

void TfmKZRMain::ReportMissingCapability(const char* Text)
{
  const QString Command = QStringLiteral("setcap cap_net_raw,cap_net_bind_service+ep ") +
                          QCoreApplication::applicationFilePath();
  // After the scan or the watcher has started: the box's own event loop must not run inside them.
  ReportInQueuedBox(this, Tr(Text) + QStringLiteral("\n\n") + Command, QMessageBox::Warning);
}

void TfmKZRMain::ReportDhcpNotListening(int Error)
{
  if (Error == EACCES || Error == EPERM)
    ReportMissingCapability("Instant detection of new devices cannot listen for DHCP requests on port 67. To "
                            "allow it, run as root:");
  else if (Error == EADDRINUSE)
    // A DHCP server on this computer: no right that the user could grant would help.
    ReportInQueuedBox(this,
                      Tr("Instant detection of new devices cannot listen for DHCP requests, because another "
                         "program holds UDP port 67. New devices are found only through this computer's "
                         "neighbour table and by the scans."),
                      QMessageBox::Warning);
  else
    ReportInQueuedBox(this,
                      Format(Tr("Instant detection of new devices cannot listen for DHCP requests on port 67: %s"),
                             {QString::fromLocal8Bit(std::strerror(Error))}),
                      QMessageBox::Warning);
}

void TfmKZRMain::ApplyImageSizes()
{
  const QScreen* S = screen() ? screen() : QGuiApplication::primaryScreen();
  const double Dpi = S ? S->logicalDotsPerInch() : 96.0;
  const int Devices = ilDevicesGetWidthForPPI(int(std::lround(16 * Dpi / 96)));
  const int Toolbar = ilToolbarGetWidthForPPI(int(std::lround(24 * Dpi / 96)));
  stMainView->setIconSize(QSize(Devices, Devices));
  tbMain->setIconSize(QSize(Toolbar, Toolbar));
}

void TfmKZRMain::FormCreate(const QStringList& Arguments)
{
  FDebugDumpPath = qEnvironmentVariable("CORVANE_DEBUG_DUMP");
  FDebugWindowsPath = qEnvironmentVariable("CORVANE_DEBUG_WINDOWS");
  setWindowTitle(ApplicationTitle());
  FAutoRunOn = !FShownAtStart;
  FScanner = std::make_unique<TScanner>(FSettings);
  FOnlineUpdate = std::make_unique<TOnlineUpdate>(ConfiguredVersionURL(), ConfiguredProductURL());
  CreateLayout();
  qApp->installEventFilter(this);
  FAlerts = new TAlerts(this, FSettings);
  FAlerts->OnPopupClosed = [this] { Guarded(this, [this] { NotifyPopupClose(); }); };
  ConnectScanner();
  // A database that fails here (for example one that is locked) is reported; the start goes on
  // with the defaults.
  Guarded(this, [this] { FScanner->RefreshAdapters(); });
  Guarded(this, [this] { LoadSettings(); });
  ReportDatabaseFallback();
  BuildLanguageMenu();
  ShowScanButton();
  if (HasScanSwitch(Arguments))
    QMetaObject::invokeMethod(
        this, [this] { WatchGuarded("the scan asked for at the start failed", [this] { ScanOnStart(); }); },
        Qt::QueuedConnection);
  Guarded(this, [this] { CreateTrayIcon(); });
  Guarded(this, [] { NetIdentifier = std::make_unique<TNetId>(RecognitionCacheFile(Database().FileName())); });
  FDarkModeCtrl = StartDarkMode(this, acDarkMode->isChecked());
  TranslateForm(this);
  if (!FShownAtStart && !TCustomTrayIcon::IsSupported()) {
    // Started with the desktop, whose tray may still be on its way: a moment's wait for it, then
    // the window shows rather than stay out of reach.
    FWaitingForTray = true;
    WaitForSystemTray(TrayWaitAtStart, this, [this](bool) {
      FWaitingForTray = false;
      ShowUnlessInTray();
    });
  }
  Guarded(this, [this] { ApplySettings(); });
  if (FShownAtStart && !isVisible())
    acShowAppExecute();
  // The layout's placeholders are not shown while a first dialog opens over the window.
  Guarded(this, [this] { UpdateStatusBar(); });
  QMetaObject::invokeMethod(
      this, [this] { WatchGuarded("the first tick failed", [this] { FirstTick(); }); }, Qt::QueuedConnection);
  tmMain->start();

  // A save request of the session manager only saves; the session's real end arrives as the
  // application's quit event.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { CommitData(); },
          Qt::DirectConnection);
}

void TfmKZRMain::ReportDatabaseFallback()
{
  bool Fallback = false;
  std::string Reason;
  Guarded(this, [&] {
    Fallback = Database().FellBackToMemory();
    Reason = Database().FallbackReason();
  });
  if (!Fallback)
    return;
  // Started with the desktop, nobody may read the box before the night's scans are lost.
  ReportInQueuedBox(this, QStr(Reason) + QStringLiteral("\n\n") + Tr("Changes made in this session will not be kept"),
                    QMessageBox::Critical);
}

void TfmKZRMain::FormDestroy()
{
  qApp->removeEventFilter(this);
  FScanner->Quit();
  try {
    SaveSettings();
  } catch (...) {
    // No window is left to show it in; the quit command has reported its own failed save.
    if (!FQuitSaveFailed)
      ReportSaveErrorAtQuit(std::current_exception(), false);
  }
  // Its destructor stops it and waits; a report it is making meanwhile finds the engine quitting.
  DhcpThread.reset();
  // Probe threads lose their termination handler and are told to stop; none is waited for.
  FScanner.reset();
  FView.reset();
}

bool TfmKZRMain::FormClose()
{
  // Hidden only while a tray shows the icon that brings the window back.
  if ((FSettings.MinToTray || FAutoRunOn) && !Quitting() && FTrayIcon && FTrayIcon->Visible() &&
      TCustomTrayIcon::IsSupported()) {
    Guarded(this, [this] { SaveSettings(); });
    return false;
  }
  FScanner->Quit();
  return true;
}

void TfmKZRMain::closeEvent(QCloseEvent* Event)
{
  if (FormClose()) {
    Event->accept();
    // For the tests: how long the end takes once the last window has gone.
    if (!FDebugWindowsPath.isEmpty())
      DebugDumpRecord(FDebugWindowsPath, {{QStringLiteral("event"), QStringLiteral("closed")},
                                          {QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch()}});
    // The tray and hidden windows keep the application running: it ends once this close is done.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  } else {
    Event->ignore();
    hide();
  }
}

void TfmKZRMain::showEvent(QShowEvent* Event)
{
  QMainWindow::showEvent(Event);
  if (!Event->spontaneous())
    Guarded(this, [this] { RestoreWindowPlacement(); });
}

bool TfmKZRMain::eventFilter(QObject* Watched, QEvent* Event)
{
  if (Event->type() == QEvent::Show && !FDebugWindowsPath.isEmpty() && Watched->isWidgetType())
    DebugDumpWindow(static_cast<QWidget*>(Watched));
  // The session manager ends the session through the application's quit event.
  if (Watched == qApp && Event->type() == QEvent::Quit && !Quitting())
    Guarded(this, [this] { AppEndSession(); });
  return QMainWindow::eventFilter(Watched, Event);
}

TSettings TfmKZRMain::GetSettings() const
{
  TSettings S = FSettings;
  S.SortColumn = stMainView->SortColumn();
  S.SortDesc = stMainView->SortDirection() == Qt::DescendingOrder ? 1 : 0;
  S.Language = Lang->CurrentName();
  S.AutoUpdateEnabled = FOnlineUpdate->AutoCheck;
  S.AutoUpdateChecked = FOnlineUpdate->LastCheck;
  S.MACSeparator = Formatter().MACSeparator;
  S.DarkMode = acDarkMode->isChecked();
  // A window that was never placed (a session hidden in the tray) keeps the placement it loaded.
  if (!FPlaced)
    return S;
  S.WindowMaximized = isMaximized();
  if (!S.WindowMaximized) {
    const QRect R = geometry();
    S.WindowLeft = R.left();
    S.WindowTop = R.top();
    S.WindowWidth = R.width();
    S.WindowHeight = R.height();
  }
  return S;
}

void TfmKZRMain::SetSettings(const TSettings& Settings)
{
  FSettings = Settings;
  stMainView->Sort(FSettings.SortColumn, FSettings.SortDesc == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
  if (FSettings.Language != Lang->CurrentName())
    Lang->SetLanguage(FSettings.Language);
  FOnlineUpdate->AutoCheck = FSettings.AutoUpdateEnabled;
  FOnlineUpdate->LastCheck = std::int32_t(std::trunc(FSettings.AutoUpdateChecked));
  Formatter().MACSeparator = FSettings.MACSeparator;
  acMACDelimNone->setChecked(FSettings.MACSeparator == msNone);
  acMACDelimDash->setChecked(FSettings.MACSeparator == msDash);
  acMACDelimColon->setChecked(FSettings.MACSeparator == msColon);
  acDarkMode->setChecked(FSettings.DarkMode);
  FView->Invalidate();
}

void TfmKZRMain::LoadSettings()
{
  TSettings Loaded = TSettings::Load(Database());
  Loaded.LoadWindowPlacement(Database());
  SetSettings(Loaded);
  DeviceList().LoadFromDatabase();
  PartialList().LoadFromDatabase();
}

void TfmKZRMain::SaveSettings()
{
  FSettings = GetSettings();
  FSettings.Save(Database());
}

void TfmKZRMain::ApplySettings()
{
  // A purge that fails is reported after the other steps, so the window still shows.
  std::exception_ptr PurgeError;
  try {
    Database().PurgeHistory(FSettings.DataRetention);
  } catch (...) {
    PurgeError = std::current_exception();
  }
  if (FTrayIcon)
    FTrayIcon->SetVisible(FSettings.MinToTray || FAutoRunOn);
  if (FSettings.DhcpMonitor && !DhcpThread) {
    // Only for the tests' record: otherwise the watcher need not wait for this thread at its start.
    std::function<void()> OnWatching;
    if (!FDebugDumpPath.isEmpty())
      OnWatching = [Path = FDebugDumpPath] {
        DebugDumpRecord(Path, QJsonObject{{QStringLiteral("event"), QStringLiteral("neighbours-noted")}});
      };
    DhcpThread = std::make_unique<TDhcpThread>(
        [this](const TIPAddr& IP, const THWAddr& MAC) {
          WatchGuarded("a device that the DHCP watcher saw could not be handled", [&] { DhcpDeviceSeen(IP, MAC); });
        },
        FScanner->WatchedSubnets(), std::move(OnWatching));
    if (!DhcpThread->Listening() && !std::exchange(FDhcpListenTold, true))
      ReportDhcpNotListening(DhcpThread->BindError());
  } else if (!FSettings.DhcpMonitor && DhcpThread)
    DhcpThread.reset();
  ShowUnlessInTray();
  if (PurgeError)
    std::rethrow_exception(PurgeError);
}

void TfmKZRMain::ShowUnlessInTray()
{
  // The icon brings the window back only while a tray shows it (or one is awaited at the start).
  const bool TrayShowsIcon =
      FTrayIcon && FTrayIcon->Visible() && (FWaitingForTray || TCustomTrayIcon::IsSupported());
  if (!isVisible() && !TrayShowsIcon && !Quitting())
    acShowAppExecute();
}

void TfmKZRMain::RestoreWindowPlacement()
{
  TSettings Stored;
  Stored.LoadWindowPlacement(Database());
  int Left = Stored.WindowLeft, Top = Stored.WindowTop, Width = Stored.WindowWidth, Height = Stored.WindowHeight;
  const QScreen* S = screen() ? screen() : QGuiApplication::primaryScreen();
  if (Width == 0 && Height == 0) {
    const double Scale = S ? S->logicalDotsPerInch() / 96.0 : 1.0;
    Width = int(std::lround(640 * Scale));
    Height = int(std::lround(480 * Scale));
  }
  const QRect Desktop = S ? S->virtualGeometry() : QRect();
  if ((Left == 0 && Top == 0) || !Desktop.contains(Left, Top)) {
    const QRect WorkArea = S ? S->availableGeometry() : QRect(0, 0, 640, 480);
    Left = WorkArea.width() / 2 - Width / 2;
    Top = WorkArea.height() / 2 - Height / 2;
  }
  setGeometry(Left, Top, Width, Height);
  FitOnScreen(*this);
  FPlaced = true;
  if (Stored.WindowMaximized)
    QMetaObject::invokeMethod(this, &TfmKZRMain::MaximizeWindow, Qt::QueuedConnection);
}

void TfmKZRMain::MaximizeWindow() { setWindowState(windowState() | Qt::WindowMaximized); }

void TfmKZRMain::ScheduleNextScan()
{
  const TDateTime Next = IncMinute(Now(), FSettings.RescanFreq);
  int H, M, S, Ms;
  DecodeTime(Next, H, M, S, Ms);
  FSettings.NextRescan = Next - S / double(SecsPerDay);
}

bool TfmKZRMain::IsRescanScheduled() const
{
  return std::trunc(FSettings.NextRescan) != 0 && FSettings.RescanFreq > 0;
}

bool TfmKZRMain::IsAdapterAvailable() const
{
  return FScanner->IsAdapterAvailable();
}

void TfmKZRMain::tmMainTimer()
{
  if (!FInitialized || Quitting())
    return;
  // A tray that went away can no longer bring a hidden window back.
  if (!isVisible())
    ShowUnlessInTray();
  // One adapter list for every look-up, read again at most once a second.
  FScanner->RefreshAdaptersIfOlder(std::chrono::seconds(1));
  // Only addresses of the watched subnets are confirmed; they follow the adapter's addresses.
  if (DhcpThread)
    DhcpThread->SetSubnets(FScanner->WatchedSubnets());
  UpdateStatusBar();
  const bool Due = IsRescanScheduled() && Now() > FSettings.NextRescan;
  const bool Available = IsAdapterAvailable();
  if (Due && Available) {
    if (IsScanning())
      ScheduleNextScan();
    else
      StartFullScan(true);
  } else {
    FScanner->StartWaitingScan();
  }
  // Scans that a missing adapter holds up leave no other trace: once on record for each time the
  // adapter goes.
  if (Available || !(Due || FScanner->ScanWaiting()))
    FScanHeldUpRecorded = false;
  else if (!std::exchange(FScanHeldUpRecorded, true))
    RecordFailure(FSettings.AdapterName.empty()
                      ? std::string("a scan is due, but no network adapter is chosen")
                      : "a scan is due, but the network adapter is unavailable: " + FSettings.AdapterName);
}

void TfmKZRMain::FirstTick()
{
  // No adapter chosen yet: the settings dialog, but not when started with the desktop.
  if (FSettings.AdapterName.empty() && !FAutoRunOn)
    FActions->Execute(acSettings);
  FOnlineUpdate->CheckIfDue();
  FInitialized = true;
}

void TfmKZRMain::ScanOnStart()
{
  if (IsRescanScheduled() && Now() > FSettings.NextRescan)
    return;
  if (!IsScanning())
    StartFullScan(false);
}

void TfmKZRMain::AppEndSession()
{
  FSessionEnding = true;
  FActions->Execute(acQuitApp);
}

void TfmKZRMain::CommitData()
{
  try {
    SaveSettings();
  } catch (const std::exception&) {
    // The session manager is waiting; the settings are saved again at the end.
  }
}

void TfmKZRMain::ReportSaveErrorAtQuit(const std::exception_ptr& Error, bool ShowBox) noexcept
{
  // Standard error always: at the end of a session, or with the window hidden, nobody sees a box,
  // and a box would hold up the end of the session.
  RecordFailure("the settings could not be saved: " + ExceptionMessage(Error));
  if (ShowBox)
    ShowException(this, Error);
}

// ---------------------------------------------------------------------------------------------
// Scan

void TfmKZRMain::ScanEnded(const TScanEnd& End)
{
  ShowScanButton();
  // On record for whoever comes back to a watcher that scanned on its own; a silent scan shows no
  // box for them.
  if (!End.FirstError.empty())
    RecordFailure("the devices found by the scan could not all be stored: " + End.FirstError);
  if (End.ProbesNotStarted > 0)
    RecordFailure("the scan could not probe every address; probe threads the system refused: " +
                  std::to_string(End.ProbesNotStarted));
  FAlerts->NotifyUnknownDevices(FView->RowsInViewOrder());
  ScheduleNextScan();
  std::exception_ptr SaveError;
  try {
    SaveSettings();
  } catch (...) {
    SaveError = std::current_exception();
    // The next scan's time among them: it is kept in memory, so the scans go on.
    RecordFailure("the settings could not be saved: " + ExceptionMessage(SaveError));
  }
  DebugDump();
  if (!End.Silent && !End.FirstError.empty())
    MessageDlg(this, QStr(End.FirstError), QMessageBox::Critical);
  if (!SaveError)
    return;
  // A scan of the timer or the DHCP watcher fails again at every scan while nobody answers: one box
  // at a time, after the scan's end, never one inside the last.
  if (End.Silent)
    FWatchBox.Show(this, QStr(ExceptionMessage(SaveError)), QMessageBox::Critical);
  else
    ShowException(this, SaveError);
}

void TfmKZRMain::ReportWatchFailure(const char* What, const std::exception_ptr& Error, std::string* Repeated) noexcept
{
  try {
    const std::string Message = ExceptionMessage(Error);
    if (Repeated && std::exchange(*Repeated, Message) == Message)
      return;
    RecordFailure(std::string(What) + ": " + Message);
    FWatchBox.Show(this, QStr(Message), QMessageBox::Critical);
  } catch (...) {
    // Out of memory: nothing is left to report it with.
  }
}

void TfmKZRMain::ShowStopButton()
{
  acScanNow->setText(Tr("Stop Now"));
  acScanNow->setToolTip(Tr("Stop scanning network"));
  acScanNow->setIcon(ToolbarImage(tiStop));
}

void TfmKZRMain::ShowScanButton()
{
  acScanNow->setText(Tr("Scan Now"));
  acScanNow->setToolTip(Tr("Scan network (refresh display)"));
  acScanNow->setIcon(ToolbarImage(tiScan));
}

void TfmKZRMain::acScanNowExecute()
{
  if (!IsScanning())
    StartFullScan(false);
  else
    FScanner->StopScan();
}

void TfmKZRMain::acScanNowUpdate(QAction* Sender)
{
  Sender->setEnabled(!FScanner->Stopping() && IsAdapterAvailable());
}

void TfmKZRMain::DhcpDeviceSeen(const TIPAddr& IP, const THWAddr& MAC)
{
  FScanner->DhcpDeviceSeen(IP, MAC);
}

// ---------------------------------------------------------------------------------------------
// Status bar and alerts

QString TfmKZRMain::StatusText(TStatusPanel Panel) const
{
  return Panel >= 0 && Panel < spPanelCount ? sbPanels[Panel]->text() : QString();
}

void TfmKZRMain::UpdateStatusBar()
{
  if (IsScanning()) {
    sbPanels[spState]->setText(FScanner->Stopping() ? Tr("Stopping...") : Tr("Scanning network..."));
    sbPanels[spSchedule]->clear();
  } else {
    sbPanels[spState]->setText(Tr("Idle"));
    if (IsRescanScheduled()) {
      const std::int64_t Unix = LocalDateTimeToUnix(FSettings.NextRescan);
      const QString Time = QLocale().toString(QDateTime::fromSecsSinceEpoch(Unix).time(), QLocale::ShortFormat);
      sbPanels[spSchedule]->setText(Format(Tr("Next scan at %s"), {Time}));
    } else {
      sbPanels[spSchedule]->setText(Tr("Not scheduled"));
    }
  }
  sbPanels[spCount]->setText(FView->CountKnownUnknown());
  if (IsAdapterAvailable())
    sbPanels[spAdapter]->setText(QStr(FSettings.AdapterName));
  else
    sbPanels[spAdapter]->setText(Format(Tr("Selected network adapter is unavailable: %s"), {QStr(FSettings.AdapterName)}));
}

void TfmKZRMain::NotifyPopupClose()
{
  if (isMinimized())
    setWindowState(windowState() & ~Qt::WindowMinimized);
  acShowAppExecute();
  QMetaObject::invokeMethod(this, [this] { Guarded(this, [this] { SelectFirstUnknown(); }); }, Qt::QueuedConnection);
}

void TfmKZRMain::SelectFirstUnknown()
{
  FView->SelectFirstUnknown();
}

// Records for tests that run the program, one JSON object per line: at the end of each scan, the
// view and the alert window, and once the neighbour watcher has noted the neighbours already there,
// appended to the file that CORVANE_DEBUG_DUMP names; each time one of the program's windows is
// shown, its class and title, to the file that CORVANE_DEBUG_WINDOWS names.
void TfmKZRMain::DebugDumpRecord(const QString& Path, const QJsonObject& Record)
{
  QFile File(Path);
  if (File.open(QIODevice::Append | QIODevice::Text))
    File.write(QJsonDocument(Record).toJson(QJsonDocument::Compact) + '\n');
}

void TfmKZRMain::DebugDumpWindow(const QWidget* Window)
{
  const bool Own = TFormTranslator::IsOwnWindow(Window) || qobject_cast<const QMessageBox*>(Window);
  if (!Window->isWindow() || !Own)
    return;
  QJsonObject Record;
  Record[QStringLiteral("event")] = QStringLiteral("window");
  Record[QStringLiteral("class")] = QString::fromLatin1(Window->metaObject()->className());
  Record[QStringLiteral("title")] = Window->windowTitle();
  if (const auto* Box = qobject_cast<const QMessageBox*>(Window))
    Record[QStringLiteral("text")] = Box->text();
  DebugDumpRecord(FDebugWindowsPath, Record);
}

void TfmKZRMain::DebugDump()
{
  if (FDebugDumpPath.isEmpty())
    return;
  QJsonArray Rows;
  for (const TFoundDeviceItem& Row : FView->RowsInViewOrder()) {
    const TDeviceItem* Entry = DeviceList().Find(Row.MAC);
    QJsonObject R;
    R[QStringLiteral("ip")] = QStr(IPToStr(Row.IP));
    R[QStringLiteral("mac")] = QStr(MACToStr(Row.MAC, ':'));
    R[QStringLiteral("name")] = QStr(Row.HostName);
    R[QStringLiteral("ping")] = Row.PingTime;
    R[QStringLiteral("web")] = Row.WebPort;
    R[QStringLiteral("known")] = Entry && Entry->Known;
    R[QStringLiteral("comment")] = Entry ? QStr(Entry->Info) : QString();
    Rows.append(R);
  }
  QJsonObject Dump;
  Dump[QStringLiteral("event")] = QStringLiteral("scan-end");
  Dump[QStringLiteral("time")] = QDateTime::currentMSecsSinceEpoch();
  Dump[QStringLiteral("durationMs")] = QDateTime::currentMSecsSinceEpoch() - FScanStarted;
  Dump[QStringLiteral("rows")] = Rows;
  if (FAlerts->AlertRaised() && FAlerts->NotifyPopup()) {
    Dump[QStringLiteral("alertTitle")] = FAlerts->NotifyPopup()->Title();
    QJsonArray Alert;
    for (const auto& [Mac, Ip] : FAlerts->NotifyPopup()->Devices())
      Alert.append(QJsonArray{Ip, Mac});
    Dump[QStringLiteral("alert")] = Alert;
  }
  DebugDumpRecord(FDebugDumpPath, Dump);
}
