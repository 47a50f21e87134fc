#include "GUI.MainView.h"

#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.PartialMatch.h"
#include "Core.Vendor.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"
#include "GUI.NotifyPopup.h"
#include "OSUtil.h"

#include <QAction>
#include <QAudioOutput>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace {

std::uint32_t HostOrder(std::uint32_t NetOrder) { return ntohl(NetOrder); }

const char* const ColumnTitles[] = {"IP address", "MAC address", "Ping time", "Name", "Comment", "Vendor"};

int WidthForPPI(int Proposed, const std::vector<int>& Widths)
{
  if (Proposed >= Widths.back())
    return Proposed;
  int Result = Widths.front();
  for (const int W : Widths)
    if (W <= Proposed)
      Result = W;
  return Result;
}

// The default date-time text: the locale's short date and its time with seconds, no time zone.
QString DefaultDateTimeText(const QDateTime& When)
{
  const QLocale Locale;
  QString TimeFormat = Locale.timeFormat(QLocale::LongFormat);
  TimeFormat.remove(QLatin1Char('t'));
  TimeFormat = TimeFormat.trimmed();
  return Locale.toString(When.date(), QLocale::ShortFormat) + u' ' + Locale.toString(When.time(), TimeFormat);
}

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
// Free helpers

void TFoundDeviceItem::SetDeviceId(const TDeviceId* Source)
{
  if (!Source)
    return;
  DeviceId = std::make_unique<TDeviceId>();
  DeviceId->Assign(*Source);
}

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

std::uint64_t MACHash(const THWAddr& MAC)
{
  return XXH64(MAC.Bytes.data(), MAC.Bytes.size(), 0);
}

// ---------------------------------------------------------------------------------------------
// TfmKZRMain: life

// Probe threads reach the window through this link; cutting it is how they lose their
// termination handler without a race on the handler itself.
struct TfmKZRMain::TWorkerLink
{
  TfmKZRMain* Owner = nullptr;
};

TfmKZRMain::TfmKZRMain(const QStringList& Arguments, bool ShownAtStart, QWidget* Parent)
    : QMainWindow(Parent), FShownAtStart(ShownAtStart)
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

  acScanNow = new QAction(this);
  connect(acScanNow, &QAction::triggered, this, [this] {
    acScanNowUpdate();
    if (acScanNow->isEnabled())
      Guarded(this, [this] { acScanNowExecute(); });
  });
  acQuitApp = new QAction(Tr("Quit"), this);
  connect(acQuitApp, &QAction::triggered, this, [this] { Guarded(this, [this] { acQuitAppExecute(); }); });
  acShowApp = new QAction(Format(Tr("Show %s"), {QStringLiteral("Corvane")}), this);
  connect(acShowApp, &QAction::triggered, this, [this] { acShowAppExecute(); });
  acDarkMode = new QAction(Tr("Dark Mode"), this);
  acDarkMode->setCheckable(true);
  acMACDelimNone = new QAction(QStringLiteral("AABBCCDDEEFF"), this);
  acMACDelimDash = new QAction(QStringLiteral("AA-BB-CC-DD-EE-FF"), this);
  acMACDelimColon = new QAction(QStringLiteral("AA:BB:CC:DD:EE:FF"), this);
  for (QAction* A : {acMACDelimNone, acMACDelimDash, acMACDelimColon})
    A->setCheckable(true);

  tbMain = addToolBar(QStringLiteral("tbMain"));
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setMovable(false);
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbMain->addAction(acScanNow);

  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  Layout->setContentsMargins(10, 10, 10, 10);
  Layout->setSpacing(10);
  stMainView = new TLazVirtualStringTree(Central);
  stMainView->setObjectName(QStringLiteral("stMainView"));
  const int Widths[] = {110, 130, 80, 120, 160, 150};
  for (int C = 0; C < 6; ++C)
    stMainView->AddColumn(Tr(ColumnTitles[C]), Widths[C]);
  stMainView->SetImages(DeviceImages());
  stMainView->OnGetText = [this](int Node, int Column) {
    const TFoundDeviceItem* Item = GetFoundItem(Node);
    return Item ? stMainViewGetText(*Item, Column) : QString();
  };
  stMainView->OnGetImageIndex = [this](int Node, int Column) {
    const TFoundDeviceItem* Item = GetFoundItem(Node);
    return Item ? stMainViewGetImageIndex(*Item, Column) : -1;
  };
  stMainView->OnFreeNode = [this](int Node) { stMainViewFreeNode(Node); };
  stMainView->OnNodeDblClick = [this](int Node, int Column) {
    Guarded(this, [&] { stMainViewNodeDblClick(GetFoundItem(Node), Column); });
  };
  stMainView->Setup(0x27);
  acSaveToFile = new QAction(Tr("Save..."), this);
  acSaveToFile->setToolTip(Tr("Save to a file"));
  connect(acSaveToFile, &QAction::triggered, this, [this] {
    stMainView->ActionUpdateNotEmpty(acSaveToFile);
    if (acSaveToFile->isEnabled())
      Guarded(this, [this] { stMainView->SaveToFile(); });
  });
  Layout->addWidget(stMainView, 1);
  pbMain = new QProgressBar(Central);
  pbMain->setObjectName(QStringLiteral("pbMain"));
  pbMain->setTextVisible(false);
  Layout->addWidget(pbMain);
  setCentralWidget(Central);

  const int PanelWidths[] = {200, 70, 200, 300};
  const char* PanelTexts[] = {"Idle", "", "Next scan at %s", "Adapter name"};
  for (int i = 0; i < 4; ++i) {
    FPanels[i] = new QLabel(Tr(PanelTexts[i]), this);
    FPanels[i]->setMinimumWidth(PanelWidths[i]);
    statusBar()->addWidget(FPanels[i], i == 3 ? 1 : 0);
  }
  statusBar()->setObjectName(QStringLiteral("sbMain"));

  tmMain = new QTimer(this);
  tmMain->setInterval(500);
  connect(tmMain, &QTimer::timeout, this, [this] { Guarded(this, [this] { tmMainTimer(); }); });
  // Stands for the actions' update pass while the application is idle.
  auto* UpdateTimer = new QTimer(this);
  UpdateTimer->setInterval(500);
  connect(UpdateTimer, &QTimer::timeout, this, [this] { acScanNowUpdate(); });
  UpdateTimer->start();

  ShowScanButton();
  ApplyImageSizes();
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
  setWindowTitle(QStringLiteral("Corvane"));
  FWorkerLink = std::make_shared<TWorkerLink>();
  FWorkerLink->Owner = this;
  OnlineUpdate = std::make_unique<TOnlineUpdate>(ConfiguredVersionURL(), ConfiguredProductURL());
  Adapters = TIfList::CreatePlatform();
  CreateLayout();

  LoadSettings();
  // The stored language may differ from the one the texts were made in.
  for (int C = 0; C < 6; ++C)
    stMainView->SetColumnText(C, Tr(ColumnTitles[C]));
  ShowScanButton();
  if (HasScanSwitch(Arguments))
    QMetaObject::invokeMethod(this, [this] { Guarded(this, [this] { ScanOnStart(); }); }, Qt::QueuedConnection);
  AutoRunOn = !FShownAtStart;

  std::string CacheFile = Database().FileName();
  if (CacheFile.empty() || CacheFile == ":memory:") {
    CacheFile = ":memory:";
  } else {
    const std::size_t Slash = CacheFile.find_last_of('/');
    const std::size_t Dot = CacheFile.find_last_of('.');
    if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash))
      CacheFile.erase(Dot);
    CacheFile += ".DBM";
  }
  NetIdentifier = std::make_unique<TNetId>(CacheFile);

  ApplySettings();
  QMetaObject::invokeMethod(this, [this] { Guarded(this, [this] { FirstTick(); }); }, Qt::QueuedConnection);
  tmMain->start();

  // The end of the desktop session quits for good instead of hiding.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { AppEndSession(); },
          Qt::DirectConnection);
}

void TfmKZRMain::FormDestroy()
{
  Quitting = true;
  try {
    SaveSettings();
  } catch (const std::exception&) {
    // Nothing is left to show the error in.
  }
  FWorkerLink->Owner = nullptr;
  for (TWorkerThread* Worker : Workers)
    Worker->Terminate();
  Workers.clear();
  // Its destructor stops it and waits; a report it is making meanwhile finds Quitting set.
  DhcpThread.reset();
  ClearRows();
}

bool TfmKZRMain::FormClose()
{
  Quitting = true;
  return true;
}

void TfmKZRMain::closeEvent(QCloseEvent* Event)
{
  if (FormClose())
    Event->accept();
  else
    Event->ignore();
}

void TfmKZRMain::showEvent(QShowEvent* Event)
{
  QMainWindow::showEvent(Event);
  if (!Event->spontaneous())
    Guarded(this, [this] { RestoreWindowPlacement(); });
}

void TfmKZRMain::LoadSettings()
{
  TDatabase& Db = Database();
  auto Int = [&](const char* Key, std::int64_t Default) { return ConfigToInt(Db.ReadConfig(Key, Default)); };
  auto Bool = [&](const char* Key, bool Default) { return ConfigToBool(Db.ReadConfig(Key, Default)); };
  auto Str = [&](const char* Key, const std::string& Default = {}) { return ConfigToStr(Db.ReadConfig(Key, Default)); };
  auto Date = [&](const char* Key) { return ConfigToDateTime(Db.ReadConfig(Key, TConfigDateTime{0})); };

  RescanFreq = Int("GenRescanFreq", 30);
  NextRescan = Date("GenNextRescan");
  AdapterName = Str("GenIfName");
  MaxThreads = Int("GenMaxThreads", 128);
  MinToTray = Bool("GenMinToTray", false);
  SortColumn = Int("GenSortColumn", 0);
  SortDesc = Int("GenSortDesc", 0);
  stMainView->Sort(SortColumn, SortDesc == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
  SoundAlert = Str("GenSoundAlert");
  ExecCommand = Str("GenExecCommand");
  Lang->SetLanguage(Str("Language", Lang->CurrentName()));
  OnlineUpdate->AutoCheck = Bool("AutoUpdateEnabled", true);
  OnlineUpdate->LastCheck = std::int32_t(std::trunc(Date("AutoUpdateChecked")));
  try {
    CustomRange.SetText(Str("AdvCustRange"));
  } catch (const std::exception&) {
    // A damaged stored text means no ranges: the adapter's subnet is scanned.
    CustomRange.Clear();
  }
  AutoKnownLaa = Bool("AdvAutoKnownLaa", false);
  DhcpMonitor = Bool("AdvDhcpMonitor", true);
  OnlineRecog = Bool("AdvOnlineRecog", true);
  DataRetention = std::uint8_t(Int("AdvDataRetention", 1));
  AutoSmtp = Bool("AdvAutoSmtp", true);
  EmailOnce = Bool("AdvEmailOnce", true);
  EnableMail = Bool("AdvEnableMail", false);
  MailServer = Str("AdvMailServer");
  MailSender = Str("AdvMailSender");
  Recipients = Str("AdvRecipients");
  MailUserName = Str("AdvMailUserName");
  MailPassword = Str("AdvMailPassword");
  MailConnection = std::uint8_t(Int("AdvMailConnection", 0));
  RelayServer = Str("AdvRelayServer");
  RelaySender = Str("AdvRelaySender");
  RelayUserName = Str("AdvRelayUserName");
  RelayPassword = Str("AdvRelayPassword");
  const std::int32_t Separator = Int("ViewMACSeparator", 1);
  Formatter().MACSeparator = std::uint8_t(Separator);
  acMACDelimNone->setChecked(Separator == 0);
  acMACDelimDash->setChecked(Separator == 1);
  acMACDelimColon->setChecked(Separator == 2);
  acDarkMode->setChecked(Bool("DarkMode", OSUtil().SystemUsesDarkTheme()));

  DeviceList().LoadFromDatabase();
  PartialList().LoadFromDatabase();
}

void TfmKZRMain::SaveSettings()
{
  TDatabase& Db = Database();
  Db.BeginTransaction();
  try {
    auto Int = [&](const char* Key, std::int64_t Value) { Db.WriteConfig(Key, Value); };
    auto Bool = [&](const char* Key, bool Value) { Db.WriteConfig(Key, Value); };
    auto Str = [&](const char* Key, const std::string& Value) { Db.WriteConfig(Key, Value); };
    auto Date = [&](const char* Key, TDateTime Value) { Db.WriteConfig(Key, TConfigDateTime{Value}); };

    SortColumn = stMainView->SortColumn();
    SortDesc = stMainView->SortDirection() == Qt::DescendingOrder ? 1 : 0;
    Int("GenRescanFreq", RescanFreq);
    Date("GenNextRescan", NextRescan);
    Str("GenIfName", AdapterName);
    Int("GenMaxThreads", MaxThreads);
    Bool("GenMinToTray", MinToTray);
    Int("GenSortColumn", SortColumn);
    Int("GenSortDesc", SortDesc);
    Str("GenSoundAlert", SoundAlert);
    Str("GenExecCommand", ExecCommand);
    Str("Language", Lang->CurrentName());
    Bool("AutoUpdateEnabled", OnlineUpdate->AutoCheck);
    Date("AutoUpdateChecked", TDateTime(OnlineUpdate->LastCheck));
    Str("AdvCustRange", CustomRange.Text());
    Bool("AdvAutoKnownLaa", AutoKnownLaa);
    Bool("AdvDhcpMonitor", DhcpMonitor);
    Bool("AdvOnlineRecog", OnlineRecog);
    Int("AdvDataRetention", DataRetention);
    Bool("AdvAutoSmtp", AutoSmtp);
    Bool("AdvEmailOnce", EmailOnce);
    Bool("AdvEnableMail", EnableMail);
    Str("AdvMailServer", MailServer);
    Str("AdvMailSender", MailSender);
    Str("AdvRecipients", Recipients);
    Str("AdvMailUserName", MailUserName);
    Str("AdvMailPassword", MailPassword);
    Int("AdvMailConnection", MailConnection);
    Str("AdvRelayServer", RelayServer);
    Str("AdvRelaySender", RelaySender);
    Str("AdvRelayUserName", RelayUserName);
    Str("AdvRelayPassword", RelayPassword);
    Int("ViewMACSeparator", Formatter().MACSeparator);
    Bool("DarkMode", acDarkMode->isChecked());
    if (!isMaximized()) {
      const QRect R = geometry();
      Int("WindowLeft", R.left());
      Int("WindowTop", R.top());
      Int("WindowWidth", R.width());
      Int("WindowHeight", R.height());
    }
    Bool("WindowMaximized", isMaximized());
    Db.Commit();
  } catch (...) {
    try {
      Db.Rollback();
    } catch (...) {
      // The first error is the one worth reporting.
    }
    throw;
  }
}

void TfmKZRMain::ApplySettings()
{
  Database().PurgeHistory(DataRetention);
  if (DhcpMonitor && !DhcpThread)
    DhcpThread = std::make_unique<TDhcpThread>([this](const TIPAddr& IP, const THWAddr& MAC) {
      Guarded(this, [&] { DhcpDeviceSeen(IP, MAC); });
    });
  else if (!DhcpMonitor && DhcpThread)
    DhcpThread.reset();
  if (!isVisible())
    acShowAppExecute();
}

void TfmKZRMain::RestoreWindowPlacement()
{
  TDatabase& Db = Database();
  auto Int = [&](const char* Key) { return ConfigToInt(Db.ReadConfig(Key, std::int64_t{0})); };
  int Top = Int("WindowTop");
  int Left = Int("WindowLeft");
  int Height = Int("WindowHeight");
  int Width = Int("WindowWidth");
  const bool Maximized = ConfigToBool(Db.ReadConfig("WindowMaximized", false));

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
  if (Maximized)
    QMetaObject::invokeMethod(this, &TfmKZRMain::MaximizeWindow, Qt::QueuedConnection);
}

void TfmKZRMain::MaximizeWindow() { setWindowState(windowState() | Qt::WindowMaximized); }

void TfmKZRMain::ScheduleNextScan()
{
  TDateTime Next = IncMinute(Now(), RescanFreq);
  int H, M, S, Ms;
  DecodeTime(Next, H, M, S, Ms);
  NextRescan = Next - S / double(SecsPerDay);
}

bool TfmKZRMain::IsRescanScheduled() const
{
  return std::trunc(NextRescan) != 0 && RescanFreq > 0;
}

bool TfmKZRMain::IsAdapterAvailable() const
{
  const std::unique_ptr<TIfList> List = TIfList::CreatePlatform();
  for (std::size_t i = 0; i < List->Count(); ++i) {
    const TIfItem& Item = (*List)[i];
    if (Item.DisplayName() == AdapterName && !Item.IPv4Addrs.empty())
      return Item.IPv4Addrs[0] != 0;
  }
  return false;
}

void TfmKZRMain::tmMainTimer()
{
  if (!Initialized)
    return;
  UpdateStatusBar();
  if (IsRescanScheduled() && Now() > NextRescan && IsAdapterAvailable()) {
    if (IsScanning())
      ScheduleNextScan();
    else
      StartFullScan(true);
  }
}

void TfmKZRMain::FirstTick()
{
  OnlineUpdate->CheckIfDue();
  Initialized = true;
}

void TfmKZRMain::ScanOnStart()
{
  if (IsRescanScheduled() && Now() > NextRescan)
    return;
  if (!IsScanning())
    StartFullScan(false);
}

void TfmKZRMain::AppEndSession()
{
  acQuitApp->trigger();
}

void TfmKZRMain::acQuitAppExecute()
{
  Quitting = true;
  SaveSettings();
  close();
  QCoreApplication::quit();
}

void TfmKZRMain::acShowAppExecute()
{
  if (!isVisible()) {
    show();
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  }
  raise();
  activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Scan engine

void TfmKZRMain::StartFullScan(bool Silent)
{
  StartScan(Silent, MakeIPv4(0));
}

void TfmKZRMain::EnqueueAddress(const TIPAddr& Address)
{
  if (IsNetworkIP(Address) || IsBroadcastIP(Address))
    return;
  ScanQueue.Enqueue(Address);
}

bool TfmKZRMain::FindAdapterIndex(std::size_t& Index) const
{
  for (std::size_t i = 0; i < Adapters->Count(); ++i)
    if ((*Adapters)[i].DisplayName() == AdapterName) {
      Index = i;
      return true;
    }
  return false;
}

void TfmKZRMain::StartScan(bool Silent, const TIPAddr& Address)
{
  FScanStarted = QDateTime::currentMSecsSinceEpoch();
  Adapters->Refresh();
  ClearRows();
  ScanQueue.Clear();

  if (!IsEmptyIP(Address)) {
    EnqueueAddress(Address);
    ShowStopButton();
    StartNextWorker();
    return;
  }

  std::size_t Index = 0;
  if (!FindAdapterIndex(Index)) {
    if (!Silent) {
      const QString Text = AdapterName.empty()
                               ? Tr("No network adapter is chosen")
                               : Format(Tr("Selected network adapter is unavailable: %s"), {QStr(AdapterName)});
      MessageDlg(this, Text, QMessageBox::Critical);
    }
    return;
  }
  const TIfItem& Adapter = (*Adapters)[Index];
  AdapterMAC = Adapter.PhysAddr;
  if (!DeviceList().ContainsKey(AdapterMAC)) {
    TDeviceItem& Entry = DeviceList().FindOrAdd(AdapterMAC);
    Entry.Known = true;
    Entry.Info = Lang->Translate("This computer");
    Database().SaveDevice(Entry);
  }

  OwnAddresses.Clear();
  Gateways.Clear();
  for (std::size_t i = 0; i < Adapters->Count(); ++i) {
    const TIfItem& Item = (*Adapters)[i];
    for (const TIPAddr& G : Item.Gateways)
      Gateways.Add(G);
    for (const std::uint32_t A : Item.IPv4Addrs)
      OwnAddresses.Add(MakeIPv4(A));
    for (const TIn6_addr& A : Item.IPv6Addrs)
      OwnAddresses.Add(MakeIPv6(A));
  }

  if (!Adapter.IPv4Addrs.empty() && !Adapter.IPv4Masks.empty()) {
    if (CustomRange.empty()) {
      std::uint32_t First = 0, Last = 0;
      if (SubnetRange(Adapter.IPv4Addrs[0], Adapter.IPv4Masks[0], First, Last))
        for (std::uint64_t A = HostOrder(First); A <= HostOrder(Last); ++A)
          EnqueueAddress(MakeIPv4(htonl(std::uint32_t(A))));
    } else {
      for (const TIPAddrPair& Pair : CustomRange) {
        if (Pair.First.AddrType != atIPv4 || Pair.Last.AddrType != atIPv4 || !IsValidIPAddrPair(Pair))
          continue;
        const std::uint64_t First = HostOrder(Pair.First.V4), Last = HostOrder(Pair.Last.V4);
        for (std::uint64_t A = First; A <= Last; ++A)
          EnqueueAddress(MakeIPv4(htonl(std::uint32_t(A))));
      }
    }
  }

  pbMain->setRange(0, int(std::min<std::size_t>(ScanQueue.Count(), INT32_MAX)));
  pbMain->setValue(0);
  ShowStopButton();
  // A stored value below 1 would start nothing and never end the scan.
  const std::int32_t Threads = std::max(MaxThreads, 1);
  for (std::int32_t i = 0; i < Threads; ++i) {
    if (i > 0 && ScanQueue.Empty())
      break;
    StartNextWorker();
  }
}

void TfmKZRMain::StartNextWorker()
{
  if (Stopping || Quitting || ScanQueue.Empty()) {
    if (!Workers.empty() || Quitting)
      return;
    Stopping = false;
    pbMain->setValue(0);
    ShowScanButton();
    NotifyUnknownDevices();
    ScheduleNextScan();
    SaveSettings();
    DebugDump();
    return;
  }
  const TIPAddr Address = ScanQueue.Dequeue();
  auto Worker = std::make_unique<TWorkerThread>(Address, OnlineRecog);
  Worker->OnTerminate = [Link = FWorkerLink](TThread* Sender) {
    if (TfmKZRMain* Owner = Link->Owner)
      Guarded(Owner, [&] { Owner->WorkerTerminated(Sender); });
  };
  Worker->FreeOnTerminate = true;
  Workers.push_back(Worker.get());
  Worker.release()->Start();
}

void TfmKZRMain::WorkerTerminated(TThread* Sender)
{
  auto* Worker = static_cast<TWorkerThread*>(Sender);
  pbMain->setValue(pbMain->value() + 1);

  std::exception_ptr Error;
  try {
    const bool Own = OwnAddresses.Contains(Worker->FIP);
    const bool NoMAC = IsZeroMAC(Worker->FMAC) || Worker->FMAC == BroadcastMAC;
    if (Own || !(Worker->FAnswers.Empty() || NoMAC)) {
      auto Item = std::make_unique<TFoundDeviceItem>();
      Item->IP = Worker->FIP;
      Item->HostName = Worker->FHostName;
      Item->PingTime = Worker->FPingTime;
      Item->WebPort = Worker->FWebPort;
      Item->SetDeviceId(Worker->FDeviceId.get());
      Item->MAC = Own ? AdapterMAC : Worker->FMAC;

      TDeviceDict& Devices = DeviceList();
      std::string RuleInfo;
      if (PartialList().FindPrefix(Item->MAC, RuleInfo)) {
        TDeviceItem& Entry = Devices.FindOrAdd(Item->MAC);
        Entry.Known = true;
        Entry.Info = RuleInfo;
      }
      if (AutoKnownLaa && (Item->MAC.Bytes[0] & 0x02) != 0) {
        TDeviceItem& Entry = Devices.FindOrAdd(Item->MAC);
        Entry.Known = true;
        Entry.Info = Lang->Translate("Locally administered address");
      }
      if (!Devices.ContainsKey(Item->MAC) && Gateways.Contains(Item->IP)) {
        TDeviceItem& Entry = Devices.FindOrAdd(Item->MAC);
        Entry.Known = true;
        Entry.Info = Lang->Translate("Internet gateway");
      }
      TDeviceItem& Entry = Devices.FindOrAdd(Item->MAC);
      if (Item->DeviceId && QString::fromStdString(Entry.Info).trimmed().isEmpty())
        Entry.Info = DeviceIdText(*Item->DeviceId);
      Entry.LastSeen = Now();

      const THWAddr MAC = Item->MAC;
      const TIPAddr IP = Item->IP;
      AddRow(std::move(Item));
      Database().SaveDevice(Entry);
      Database().AddActivity(MAC, IP);
    }
  } catch (...) {
    Error = std::current_exception();
  }

  std::erase(Workers, Worker);
  UpdateStatusBar();
  StartNextWorker();
  if (Error)
    std::rethrow_exception(Error);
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
  ScanQueue.Clear();
}

void TfmKZRMain::acScanNowExecute()
{
  if (!IsScanning()) {
    StartFullScan(false);
    return;
  }
  Stopping = true;
  for (TWorkerThread* Worker : Workers)
    Worker->Terminate();
  UpdateStatusBar();
}

void TfmKZRMain::acScanNowUpdate()
{
  acScanNow->setEnabled(!Stopping && IsAdapterAvailable());
}

void TfmKZRMain::DhcpDeviceSeen(const TIPAddr& IP, const THWAddr& MAC)
{
  if (Quitting)
    return;
  if (!IsPrivateIP(IP) || IsZeroMAC(MAC) || MAC == BroadcastMAC)
    return;
  if (DeviceList().FindOrAdd(MAC).Known)
    return;
  for (const TFoundDeviceItem* Row : RowsInViewOrder())
    if (Row->IP == IP && Row->MAC == MAC)
      return;
  if (IsScanning()) {
    if (!ScanQueue.Contains(IP))
      EnqueueAddress(IP);
    return;
  }
  StartScan(true, IP);
}

// ---------------------------------------------------------------------------------------------
// Device view and status bar

QString TfmKZRMain::stMainViewGetText(const TFoundDeviceItem& Item, int Column) const
{
  switch (Column) {
  case 0:
    return QStr(IPToStr(Item.IP));
  case 1:
    return QStr(Formatter().FormatMAC(Item.MAC));
  case 2:
    if (Item.PingTime >= 0)
      return QString::number(Item.PingTime) + u' ' + Tr("ms");
    return QStringLiteral("---");
  case 3:
    return QStr(Item.HostName);
  case 4:
    return QStr(DeviceList().FindOrAdd(Item.MAC).Info);
  case 5:
    try {
      return QStr(VendorDict().GetVendor(Item.MAC));
    } catch (const std::exception&) {
      return {};
    }
  default:
    return {};
  }
}

int TfmKZRMain::stMainViewGetImageIndex(const TFoundDeviceItem& Item, int Column) const
{
  if (Column == 0)
    return DeviceList().FindOrAdd(Item.MAC).Known ? 2 : 1;
  if (Column == 3 && Item.WebPort != 0)
    return 3;
  return -1;
}

void TfmKZRMain::stMainViewNodeDblClick(const TFoundDeviceItem* Item, int Column)
{
  if (!Item)
    return;
  if (Column == 3 && Item->WebPort != 0) {
    const QString Url = QStringLiteral("http://%1:%2").arg(QStr(IPToHostStr(Item->IP))).arg(Item->WebPort);
    OpenURL(QUrl(Url));
  }
}

TFoundDeviceItem* TfmKZRMain::GetFoundItem(int Node) const
{
  return stMainView->GetNodeObjectAs<TFoundDeviceItem>(Node);
}

void TfmKZRMain::stMainViewFreeNode(int Node)
{
  // The row owns its item.
  std::unique_ptr<TFoundDeviceItem> Item(GetFoundItem(Node));
  stMainView->SetNodeObject(Node, nullptr);
}

std::vector<TFoundDeviceItem*> TfmKZRMain::RowsInViewOrder() const
{
  std::vector<TFoundDeviceItem*> Rows;
  for (const int Node : stMainView->AllNodes())
    if (TFoundDeviceItem* Item = GetFoundItem(Node))
      Rows.push_back(Item);
  return Rows;
}

void TfmKZRMain::AddRow(std::unique_ptr<TFoundDeviceItem> Item)
{
  stMainView->AddChild(Item.get());
  Item.release();
}

void TfmKZRMain::ClearRows()
{
  if (stMainView)
    stMainView->Clear();
}

QString TfmKZRMain::CountKnownUnknown() const
{
  int Known = 0, Unknown = 0;
  for (const TFoundDeviceItem* Row : RowsInViewOrder())
    (DeviceList().FindOrAdd(Row->MAC).Known ? Known : Unknown)++;
  return Format(QStringLiteral("%d / %d"), {QString::number(Known), QString::number(Unknown)});
}

QString TfmKZRMain::StatusText(int Panel) const
{
  return Panel >= 0 && Panel < 4 ? FPanels[Panel]->text() : QString();
}

void TfmKZRMain::UpdateStatusBar()
{
  if (IsScanning()) {
    FPanels[0]->setText(Stopping ? Tr("Stopping...") : Tr("Scanning network..."));
    FPanels[2]->clear();
  } else {
    FPanels[0]->setText(Tr("Idle"));
    if (IsRescanScheduled()) {
      const std::int64_t Unix = LocalDateTimeToUnix(NextRescan);
      const QString Time = QLocale().toString(QDateTime::fromSecsSinceEpoch(Unix).time(), QLocale::ShortFormat);
      FPanels[2]->setText(Format(Tr("Next scan at %s"), {Time}));
    } else {
      FPanels[2]->setText(Tr("Not scheduled"));
    }
  }
  FPanels[1]->setText(CountKnownUnknown());
  if (IsAdapterAvailable())
    FPanels[3]->setText(QStr(AdapterName));
  else
    FPanels[3]->setText(Format(Tr("Selected network adapter is unavailable: %s"), {QStr(AdapterName)}));
}

// ---------------------------------------------------------------------------------------------
// Alerts

std::vector<TFoundDeviceItem*> TfmKZRMain::AlertList() const
{
  std::vector<TFoundDeviceItem*> List;
  for (TFoundDeviceItem* Row : RowsInViewOrder())
    if (!DeviceList().FindOrAdd(Row->MAC).Known)
      List.push_back(Row);
  return List;
}

QString TfmKZRMain::AlertTitle(int Count)
{
  return Format(Tr("%s has found %d unrecognised devices!"), {QStringLiteral("Corvane"), QString::number(Count)});
}

TMailLines TfmKZRMain::BuildMailLines(const std::vector<TFoundDeviceItem*>& List) const
{
  TMailLines Lines;
  const QString When = DefaultDateTimeText(QDateTime::currentDateTime());
  for (const TFoundDeviceItem* Device : List) {
    if (EmailOnce && DeviceList().FindOrAdd(Device->MAC).Emailed)
      continue;
    const QString Line = QStr(IPToStr(Device->IP)) + u'\t' + QStr(Formatter().FormatMAC(Device->MAC)) + u'\t' + When +
                         u'\t' + QStr(Device->HostName);
    Lines.push_back({Line.toStdString(), MACHash(Device->MAC)});
  }
  return Lines;
}

void TfmKZRMain::PlayAlertSound()
{
  const QString File = QStr(SoundAlert);
  if (File.isEmpty() || !QFileInfo(File).isFile())
    return;
  if (!FPlayer) {
    FPlayer = new QMediaPlayer(this);
    FAudioOutput = new QAudioOutput(this);
    FPlayer->setAudioOutput(FAudioOutput);
  }
  FPlayer->stop();
  FPlayer->setSource(QUrl::fromLocalFile(File));
  FPlayer->play();
}

void TfmKZRMain::RunAlertCommand()
{
  const QString Program = QStr(ExecCommand);
  if (Program.isEmpty() || !QFileInfo(Program).isFile())
    return;
  QProcess Process;
  Process.setProgram(Program);
  Process.setArguments({});
  if (!Process.startDetached()) {
    QString Error = Process.errorString();
    if (Error.isEmpty())
      Error = QStringLiteral("The program could not be started");
    MessageDlg(this, Program + QStringLiteral("\n\n") + Error, QMessageBox::Critical);
  }
}

void TfmKZRMain::NotifyUnknownDevices()
{
  FAlertRaised = false;
  const std::vector<TFoundDeviceItem*> List = AlertList();
  if (List.empty())
    return;
  PlayAlertSound();
  RunAlertCommand();

  for (TfmNotifyPopup* Old : findChildren<TfmNotifyPopup*>()) {
    Old->OnClose = nullptr;
    delete Old;
  }
  auto* Popup = new TfmNotifyPopup(this);
  Popup->OnClose = [this] { NotifyPopupClose(); };
  FNotifyPopup = Popup;
  const bool CentreOnOwner = isVisible() && !isMinimized();
  Popup->SetTitle(AlertTitle(int(List.size())));
  for (const TFoundDeviceItem* Device : List)
    Popup->AddDevice(QStr(IPToStr(Device->IP)), QStr(Formatter().FormatMAC(Device->MAC)));
  Popup->ShowCentred(CentreOnOwner);
  FAlertRaised = true;

  if (!EnableMail || Recipients.empty() || !(AutoSmtp || !MailServer.empty()))
    return;
  try {
    const TMailLines Lines = BuildMailLines(List);
    if (Lines.empty())
      return;
    const QString Subject = Format(QStringLiteral("[%s] %s"),
                                       {QStr(OSUtil().GetComputerName()), AlertTitle(int(Lines.size()))});
    auto Done = [Self = QPointer<TfmKZRMain>(this)](bool Success, const std::string& ErrorText, const TMailLines& Sent) {
      if (Self)
        Self->MailSent(Success, ErrorText, Sent);
    };
    if (AutoSmtp) {
      if (RelayServer.empty()) {
        // Reported like a failed send, once the end of the scan has run.
        QMetaObject::invokeMethod(
            this, [Done, Lines] { Done(false, "No mail relay account is configured for the automatic mail settings", Lines); },
            Qt::QueuedConnection);
        return;
      }
      SendMailAsync(Lines, Subject.toStdString(), Recipients, RelayServer, RelaySender, RelayUserName, RelayPassword,
                    mcStartTls, Done);
    } else {
      SendMailAsync(Lines, Subject.toStdString(), Recipients, MailServer, MailSender, MailUserName, MailPassword,
                    MailConnection, Done);
    }
  } catch (const std::exception&) {
    // The other alerts have run; a mail that cannot even be prepared is given up silently.
  }
}

void TfmKZRMain::MailSent(bool Success, const std::string& ErrorText, const TMailLines& Lines)
{
  if (!Success) {
    MessageDlg(this, Tr("E-mail sending failed") + QStringLiteral("\n\n") + QStr(ErrorText), QMessageBox::Critical);
    return;
  }
  if (!EmailOnce)
    return;
  for (const TMailLine& Line : Lines)
    for (const auto& [MAC, Device] : DeviceList())
      if (!Device->Known && !Device->Emailed && MACHash(MAC) == Line.Object) {
        Device->Emailed = true;
        Database().SaveDevice(*Device);
      }
}

void TfmKZRMain::NotifyPopupClose()
{
  if (isMinimized())
    setWindowState(windowState() & ~Qt::WindowMinimized);
  acShowAppExecute();
  QMetaObject::invokeMethod(this, &TfmKZRMain::SelectFirstUnknown, Qt::QueuedConnection);
}

void TfmKZRMain::SelectFirstUnknown()
{
  for (const int Node : stMainView->AllNodes()) {
    const TFoundDeviceItem* Item = GetFoundItem(Node);
    if (Item && !DeviceList().FindOrAdd(Item->MAC).Known) {
      stMainView->ScrollIntoView(Node, false);
      stMainView->SelectNode(Node);
      return;
    }
  }
}

// A record of the view and the alert window at the end of each scan, for tests that run the
// program: one JSON object per line, appended to the file that CORVANE_DEBUG_DUMP names.
void TfmKZRMain::DebugDump()
{
  const QString Path = qEnvironmentVariable("CORVANE_DEBUG_DUMP");
  if (Path.isEmpty())
    return;
  QJsonArray Rows;
  for (const TFoundDeviceItem* Row : RowsInViewOrder()) {
    const TDeviceItem& Entry = DeviceList().FindOrAdd(Row->MAC);
    QJsonObject R;
    R[QStringLiteral("ip")] = QStr(IPToStr(Row->IP));
    R[QStringLiteral("mac")] = QStr(MACToStr(Row->MAC, ':'));
    R[QStringLiteral("name")] = QStr(Row->HostName);
    R[QStringLiteral("ping")] = Row->PingTime;
    R[QStringLiteral("web")] = Row->WebPort;
    R[QStringLiteral("known")] = Entry.Known;
    R[QStringLiteral("comment")] = QStr(Entry.Info);
    Rows.append(R);
  }
  QJsonObject Dump;
  Dump[QStringLiteral("event")] = QStringLiteral("scan-end");
  Dump[QStringLiteral("time")] = QDateTime::currentMSecsSinceEpoch();
  Dump[QStringLiteral("durationMs")] = QDateTime::currentMSecsSinceEpoch() - FScanStarted;
  Dump[QStringLiteral("rows")] = Rows;
  if (FAlertRaised && FNotifyPopup) {
    Dump[QStringLiteral("alertTitle")] = FNotifyPopup->Title();
    QJsonArray Alert;
    for (const auto& [Mac, Ip] : FNotifyPopup->Devices())
      Alert.append(QJsonArray{Ip, Mac});
    Dump[QStringLiteral("alert")] = Alert;
  }
  QFile File(Path);
  if (File.open(QIODevice::Append | QIODevice::Text))
    File.write(QJsonDocument(Dump).toJson(QJsonDocument::Compact) + '\n');
}
