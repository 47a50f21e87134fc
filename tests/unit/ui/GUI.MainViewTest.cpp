// The main window without a network: settings, the command-line switch, placement, the status bar,
// the timer and its schedule, the end of a scan, a failing start and the end of the session.
#include "Core.DHCP.h"
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "FindChild.h"
#include "GUI.ActionList.h"
#include "GUI.CommonTree.h"
#include "DropCapabilities.h"
#include "FailureRecords.h"
#include "MainWindowFixture.h"
#include "PrivateNetwork.h"
#include "Wait.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>

using TestSupport::Child;

namespace {

THWAddr Mac(const char* Text) { return StrToMAC(Text); }

std::string Stored(const char* Key)
{
  return ConfigToStr(Database().ReadConfig(Key, std::string("<missing>")));
}

class MainViewTest : public TestSupport::MainWindowTest
{
};

} // namespace

TEST_F(MainViewTest, FreshDatabaseGivesTheDefaultsAndSavingStoresEveryKey)
{
  TfmKZRMain& W = Open();
  EXPECT_FALSE(W.DhcpMonitorRunning());
  Database().ExecSQL("DELETE FROM CONFIG");
  W.LoadSettings();
  const TSettings S = W.GetSettings();
  EXPECT_EQ(S.RescanFreq, 30);
  EXPECT_EQ(S.NextRescan, 0);
  EXPECT_EQ(S.AdapterName, "");
  EXPECT_EQ(S.MaxThreads, 128);
  EXPECT_FALSE(S.MinToTray);
  EXPECT_TRUE(W.OnlineUpdate().AutoCheck);
  EXPECT_EQ(W.OnlineUpdate().LastCheck, 0);
  EXPECT_FALSE(S.AutoKnownLaa);
  EXPECT_TRUE(S.DhcpMonitor);
  EXPECT_TRUE(S.OnlineRecog);
  EXPECT_EQ(S.DataRetention, 1);
  EXPECT_TRUE(S.AutoSmtp);
  EXPECT_TRUE(S.EmailOnce);
  EXPECT_FALSE(S.EnableMail);
  EXPECT_EQ(S.MailConnection, 0);
  EXPECT_EQ(Formatter().MACSeparator, 1);
  EXPECT_TRUE(Child<QAction>(W, "acMACDelimDash")->isChecked());
  EXPECT_FALSE(W.IsRescanScheduled());

  W.SaveSettings();
  EXPECT_EQ(Stored("GenRescanFreq"), "30");
  EXPECT_EQ(Stored("AdvDhcpMonitor"), "-1");
  EXPECT_EQ(Stored("Language"), "English");
  for (const TSettingKey& Key : SettingKeys())
    EXPECT_NE(Stored(Key.Key), "<missing>") << Key.Key;
  for (const char* Key : {"WindowLeft", "WindowTop", "WindowWidth", "WindowHeight", "WindowMaximized"})
    EXPECT_NE(Stored(Key), "<missing>") << Key;
}

TEST_F(MainViewTest, SettingsSurviveARestart)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.RescanFreq = 15;
    S.AdapterName = "eth7";
    S.MaxThreads = 192;
    S.AutoKnownLaa = true;
    S.DhcpMonitor = false;
    S.DataRetention = 2;
    S.EnableMail = true;
    S.Recipients = "a@example.org";
    S.MailPassword = "p w";
    S.MailConnection = 2;
    S.SoundAlert = "/tmp/ding.wav";
    S.CustomRange = "10.0.0.250-10.0.1.5";
    S.AutoUpdateChecked = 46000;
    S.MACSeparator = 2;
    S.SortColumn = 3;
    S.SortDesc = 1;
  });
  W.ScheduleNextScan();
  const TDateTime Next = W.GetSettings().NextRescan;
  W.SaveSettings();

  Reopen();
  const TSettings R = Window->GetSettings();
  EXPECT_EQ(R.RescanFreq, 15);
  EXPECT_NEAR(R.NextRescan, Next, 1.0 / SecsPerDay);
  EXPECT_TRUE(Window->IsRescanScheduled());
  EXPECT_EQ(R.AdapterName, "eth7");
  EXPECT_EQ(R.MaxThreads, 192);
  EXPECT_TRUE(R.AutoKnownLaa);
  EXPECT_FALSE(R.DhcpMonitor);
  EXPECT_EQ(R.DataRetention, 2);
  EXPECT_TRUE(R.EnableMail);
  EXPECT_EQ(R.Recipients, "a@example.org");
  EXPECT_EQ(R.MailPassword, "p w");
  EXPECT_EQ(R.MailConnection, 2);
  EXPECT_EQ(R.SoundAlert, "/tmp/ding.wav");
  EXPECT_EQ(R.CustomRange, "10.0.0.250-10.0.1.5");
  EXPECT_EQ(Window->OnlineUpdate().LastCheck, 46000);
  EXPECT_EQ(Formatter().MACSeparator, 2);
  EXPECT_TRUE(Child<QAction>(*Window, "acMACDelimColon")->isChecked());
  EXPECT_EQ(Child<TLazVirtualStringTree>(*Window, "stMainView")->SortColumn(), 3);
  EXPECT_EQ(Child<TLazVirtualStringTree>(*Window, "stMainView")->SortDirection(), Qt::DescendingOrder);
}

TEST_F(MainViewTest, AFailedSaveCommitsNoKey)
{
  TfmKZRMain& W = Open();
  W.SaveSettings();
  Database().ExecSQL("CREATE TRIGGER FAIL_DARK BEFORE INSERT ON CONFIG WHEN NEW.NAME = 'DarkMode' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Change([](TSettings& S) {
    S.RescanFreq = 5;
    S.AdapterName = "changed";
  });
  EXPECT_ANY_THROW(W.SaveSettings());
  EXPECT_EQ(Stored("GenRescanFreq"), "30");
  EXPECT_EQ(Stored("GenIfName"), "");
  Database().ExecSQL("DROP TRIGGER FAIL_DARK");
}

TEST_F(MainViewTest, ADamagedRangeTextStillStartsAndIsKept)
{
  Open();
  Window.reset();
  Database().WriteConfig("AdvCustRange", std::string("10.0.0.1-10.0.0.9,garbage"));
  FreeDatabase();
  Open();
  EXPECT_EQ(Window->GetSettings().CustomRange, "10.0.0.1-10.0.0.9,garbage");
  // The subnet is scanned meanwhile, and the text is not replaced by the next save.
  Change([](TSettings& S) { S.AdapterName = "eth9"; });
  Window->StartFullScan(true);
  EXPECT_EQ(Probes.Started.size(), 128u);
  Window->SaveSettings();
  EXPECT_EQ(Stored("AdvCustRange"), "10.0.0.1-10.0.0.9,garbage");
}

TEST(MainViewSwitch, ScanSwitch)
{
  struct TCase { QStringList Args; bool Expected; };
  const TCase Cases[] = {
    {{"Corvane", "-scan"}, true},
    {{"Corvane", "/scan"}, true},
    {{"Corvane", "/SCAN"}, true},
    {{"Corvane", "-ScAn"}, true},
    {{"Corvane", "--other", "-scan"}, true},
    {{"Corvane", "scan"}, false},
    {{"Corvane", "--scan"}, false},
    {{"Corvane", "-scanner"}, false},
    {{"-scan"}, false}, // the program's own name is not a switch
    {{"Corvane"}, false},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(HasScanSwitch(C.Args), C.Expected) << C.Args.join(u' ').toStdString();
}

TEST(MainViewHelpers, DeviceIdTextJoinsTheNamedParts)
{
  struct TCase { const char* Type; const char* Brand; const char* Model; const char* Expected; };
  const TCase Cases[] = {
    {"Printer", "", "X1", "Printer \xE2\x86\x92 X1"},
    {"Printer", "Acme", "X1", "Printer \xE2\x86\x92 Acme \xE2\x86\x92 X1"},
    {"", "Acme", "", "Acme"},
    {"", "", "", ""},
  };
  for (const TCase& C : Cases) {
    TDeviceId Id;
    Id.TypeName = C.Type;
    Id.Brand = C.Brand;
    Id.Model = C.Model;
    Id.Kind = "ignored";
    EXPECT_EQ(DeviceIdText(Id), C.Expected);
  }
}

TEST(MainViewHelpers, PictureWidthForTheScreen)
{
  const std::pair<int, int> Devices[] = {{10, 16}, {24, 16}, {31, 16}, {32, 32}, {47, 32}, {48, 48}, {63, 48}, {64, 64}, {100, 100}};
  for (auto [Proposed, Width] : Devices)
    EXPECT_EQ(ilDevicesGetWidthForPPI(Proposed), Width) << Proposed;
  const std::pair<int, int> Toolbar[] = {{16, 24}, {31, 24}, {36, 32}, {48, 48}, {127, 64}, {128, 128}, {200, 200}};
  for (auto [Proposed, Width] : Toolbar)
    EXPECT_EQ(ilToolbarGetWidthForPPI(Proposed), Width) << Proposed;
}

TEST(MainViewHelpers, MacHashIsXXH64OfTheSixBytes)
{
  // Reference values from an independent XXH64 (seed 0).
  EXPECT_EQ(MACHash(StrToMAC("02:CB:4D:77:00:0A")), 0x7cc8650d5656244dULL);
  EXPECT_EQ(MACHash(StrToMAC("AA:BB:CC:01:02:03")), 0xeb64216b5f633b7dULL);
}

TEST_F(MainViewTest, StatusBarTexts)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.RescanFreq = 0;
    S.AdapterName = "";
  });
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(spState), "Idle");
  EXPECT_EQ(W.StatusText(spCount), "0 / 0");
  EXPECT_EQ(W.StatusText(spSchedule), "Not scheduled");
  EXPECT_EQ(W.StatusText(spAdapter), "Selected network adapter is unavailable: ");

  Change([](TSettings& S) {
    S.AdapterName = "no-such-adapter";
    S.RescanFreq = 30;
    S.NextRescan = EncodeDateTime(2030, 5, 6, 14, 35, 0, 0);
  });
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Known = true;
  for (const char* M : {"00:10:00:00:00:01", "00:10:00:00:00:02", "00:10:00:00:00:03"}) {
    TFoundDeviceItem Item;
    Item.MAC = Mac(M);
    W.View().AddRow(Item);
  }
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(spCount), "1 / 2");
  EXPECT_EQ(W.StatusText(spSchedule), "Next scan at " + QLocale().toString(QTime(14, 35), QLocale::ShortFormat));
  EXPECT_EQ(W.StatusText(spAdapter), "Selected network adapter is unavailable: no-such-adapter");
  // Counting read the list without adding to it.
  EXPECT_EQ(DeviceList().Count(), 1u);

  // A present adapter with an IPv4 address shows just its name.
  Change([](TSettings& S) { S.AdapterName = "eth9"; });
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(spAdapter), "eth9");

  Change([](TSettings& S) { S.CustomRange = "192.168.1.10-192.168.1.11"; });
  W.StartFullScan(false);
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(spState), "Scanning network...");
  EXPECT_EQ(W.StatusText(spSchedule), "");
  Child<QAction>(W, "acScanNow")->trigger(); // stop
  EXPECT_EQ(W.StatusText(spState), "Stopping...");
  W.Actions().UpdateActions();
  EXPECT_FALSE(Child<QAction>(W, "acScanNow")->isEnabled());
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  Probes.End("192.168.1.11", "00:10:00:00:00:11");
  EXPECT_EQ(W.StatusText(spState), "Idle");
  W.Actions().UpdateActions();
  EXPECT_TRUE(Child<QAction>(W, "acScanNow")->isEnabled());
  EXPECT_EQ(Child<QAction>(W, "acScanNow")->text(), "Scan Now");
}

TEST_F(MainViewTest, FullScanWithoutAnAdapterDoesNothing)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) { S.AdapterName = "no-such-adapter"; });
  W.StartFullScan(true);
  EXPECT_TRUE(Probes.Started.empty());
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_EQ(Child<QAction>(W, "acScanNow")->text(), "Scan Now");
  EXPECT_EQ(W.GetSettings().NextRescan, 0); // the end of a scan did not run
  W.StartFullScan(false);
  EXPECT_EQ(Boxes, QStringList{"Selected network adapter is unavailable: no-such-adapter"});
}

TEST_F(MainViewTest, TimerAndSchedule)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.RescanFreq = 30;
    S.NextRescan = Now() - 1.0 / 24;
    S.CustomRange = "192.168.1.10-192.168.1.10";
  });
  // Before the first tick the timer does nothing.
  ASSERT_FALSE(W.Initialized());
  W.tmMainTimer();
  EXPECT_TRUE(Probes.Started.empty());
  W.FirstTick();
  ASSERT_TRUE(W.Initialized());

  // An unavailable adapter: no scan, and the due time stays.
  Adapters.Adapters[0].Name = "eth8";
  W.Scanner().RefreshAdapters();
  const TDateTime Due = W.GetSettings().NextRescan;
  W.tmMainTimer();
  EXPECT_TRUE(Probes.Started.empty());
  EXPECT_EQ(W.GetSettings().NextRescan, Due);

  // Due and available: a silent scan; due again while it runs: the next scan moves one period on.
  Adapters.Adapters[0].Name = "eth9";
  W.Scanner().RefreshAdapters();
  W.tmMainTimer();
  ASSERT_EQ(Probes.Started.size(), 1u);
  ASSERT_TRUE(W.IsScanning());
  Change([](TSettings& S) { S.NextRescan = Now() - 1.0 / 24; });
  W.tmMainTimer();
  EXPECT_EQ(Probes.Started.size(), 1u);
  const TDateTime Moved = W.GetSettings().NextRescan;
  EXPECT_NEAR(Moved, Now() + 30.0 / MinsPerDay, 1.0 / MinsPerDay);
  int H, M, S, Ms;
  DecodeTime(Moved, H, M, S, Ms);
  EXPECT_EQ(S, 0);

  // The end of the scan schedules from its own end, also at zero seconds, and saves.
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  DecodeTime(W.GetSettings().NextRescan, H, M, S, Ms);
  EXPECT_EQ(S, 0);
  EXPECT_NE(Stored("GenNextRescan"), "1899-12-30 00:00:00");

  // Ticks within a second read the adapters once at most.
  const int Reads = Adapters.Reads;
  for (int i = 0; i < 4; ++i)
    W.tmMainTimer();
  EXPECT_LE(Adapters.Reads, Reads + 1);
}

TEST_F(MainViewTest, AUserScanShowsItsFirstStoringErrorOnceASilentOneNone)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.CustomRange = "192.168.1.10-192.168.1.12";
  });
  Database().ExecSQL("CREATE TRIGGER FAIL_DEVICE BEFORE INSERT ON DEVICE BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  for (const bool Silent : {true, false}) {
    W.StartFullScan(Silent);
    for (const char* A : {"192.168.1.10", "192.168.1.11", "192.168.1.12"})
      Probes.End(A, "00:10:00:00:00:10");
    EXPECT_EQ(Boxes.size(), Silent ? 0 : 1);
  }
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].contains(QStringLiteral("disk full")));

  // Nothing queued: an idle progress bar, not a busy one.
  Change([](TSettings& S) { S.CustomRange = "192.168.1.0-192.168.1.0"; });
  W.StartFullScan(false);
  EXPECT_FALSE(W.IsScanning());
  const QProgressBar* pbMain = Child<QProgressBar>(W, "pbMain");
  EXPECT_LT(pbMain->minimum(), pbMain->maximum());
  EXPECT_EQ(pbMain->value(), 0);
}

// Nobody may be watching a scan of the timer: whoever comes back reads each failure and its time.
TEST_F(MainViewTest, TheFailuresOfAScanOnItsOwnAreOnRecord)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.CustomRange = "192.168.1.10-192.168.1.10";
  });
  struct TCase
  {
    const char* Name;
    const char* FailingTable; // a store that refuses every new row of this table
    int ThreadsRefused;
    const char* Says;
    const char* Reason;
    int Boxes; // a failed save keeps its box, behind the end of the scan
  };
  const TCase Cases[] = {
      {"devices not stored", "DEVICE", 0, "the devices found by the scan could not all be stored: ", "refused", 0},
      {"settings not saved", "CONFIG", 0, "the settings could not be saved: ", "refused", 1},
      {"probe threads refused", nullptr, 1, "the scan could not probe every address", "refused: 1", 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.FailingTable)
      Database().ExecSQL(std::string("CREATE TRIGGER FAIL BEFORE INSERT ON ") + C.FailingTable +
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Probes.FailStarts = C.ThreadsRefused;
    Boxes.clear();
    const QDateTime From = QDateTime::currentDateTime();
    ::testing::internal::CaptureStderr();
    W.StartFullScan(true);
    if (C.ThreadsRefused == 0)
      Probes.End("192.168.1.10", "00:10:00:00:00:10");
    const bool Served = TestSupport::ServeQueued();
    const std::string Err = ::testing::internal::GetCapturedStderr();
    const QDateTime To = QDateTime::currentDateTime();
    if (C.FailingTable)
      Database().ExecSQL("DROP TRIGGER FAIL");
    ASSERT_TRUE(Served);
    ASSERT_FALSE(W.IsScanning());
    const auto Records = TestSupport::FailureRecords(Err, QString::fromUtf8(C.Says));
    ASSERT_EQ(Records.size(), 1u) << Err;
    EXPECT_TRUE(Records[0].Text.startsWith(QString::fromUtf8(C.Says))) << Err;
    EXPECT_TRUE(Records[0].Text.contains(QString::fromUtf8(C.Reason))) << Err;
    EXPECT_TRUE(TestSupport::RecordedBetween(Records[0].When, From, To)) << Err;
    EXPECT_EQ(Boxes.size(), C.Boxes) << Boxes.join(u'|').toStdString();
  }
}

// A watcher that scans every minute on a full disk over a weekend: each failed save is on record,
// and one box waits for the user instead of one box nested in the other for every scan.
TEST_F(MainViewTest, SilentScansThatCannotSaveWaitWithOneBoxAndRecordEachFailure)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.CustomRange = "192.168.1.10-192.168.1.10";
  });
  Database().ExecSQL("CREATE TRIGGER FAIL_SAVE BEFORE INSERT ON CONFIG BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto Scan = [&](bool Silent) {
    W.StartFullScan(Silent);
    Probes.End("192.168.1.10", "00:10:00:00:00:10");
  };
  // The box that nobody clicks: while it waits, the next scan ends and cannot save either.
  int Depth = 0, Deepest = 0;
  OnBox = [&](const QString&) {
    Deepest = std::max(Deepest, ++Depth);
    if (Boxes.size() == 1) {
      Scan(true);
      TestSupport::ServeQueued();
    }
    --Depth;
  };
  ::testing::internal::CaptureStderr();
  Scan(true);
  const bool Shown = TestSupport::WaitUntil([&] { return !Boxes.isEmpty(); }, 30000);
  const bool Served = TestSupport::ServeQueued();
  const std::string Err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(Shown && Served);
  ASSERT_FALSE(W.IsScanning());
  EXPECT_EQ(Deepest, 1);
  ASSERT_EQ(Boxes.size(), 1) << Boxes.join(u'|').toStdString();
  EXPECT_TRUE(Boxes[0].contains(QStringLiteral("disk full"))) << Boxes[0].toStdString();
  const auto Records = TestSupport::FailureRecords(Err, QStringLiteral("the settings could not be saved: "));
  ASSERT_EQ(Records.size(), 2u) << Err;
  for (const TestSupport::TFailureRecord& R : Records)
    EXPECT_TRUE(R.Text.contains(QStringLiteral("disk full"))) << R.Text.toStdString();

  // Once it is closed, the next failure shows a box again; a scan the user started shows its box
  // before the scan's end returns, as it always did.
  OnBox = nullptr;
  Scan(true);
  EXPECT_TRUE(TestSupport::ServeQueued());
  EXPECT_EQ(Boxes.size(), 2);
  ::testing::internal::CaptureStderr();
  Scan(false);
  const std::string UserErr = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Boxes.size(), 3);
  EXPECT_EQ(TestSupport::FailureRecords(UserErr, QStringLiteral("disk full")).size(), 1u) << UserErr;
  Database().ExecSQL("DROP TRIGGER FAIL_SAVE");
}

// A watcher whose timer fails at every tick while nobody answers (here the adapters cannot be read):
// the failure is on record once while it stays, and its box waits without holding the timer up or
// opening another inside it. After a tick that runs through, a failure is new again.
TEST_F(MainViewTest, TheTimersFailuresAreOnRecordAndWaitInOneBox)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) { S.AdapterName = "eth9"; });
  const char* Failure = nullptr; // while set, reading the adapters fails with it
  int Failed = 0, Read = 0;
  W.Scanner().ReadAdapters = [&]() -> std::unique_ptr<TIfList> {
    if (Failure) {
      ++Failed;
      throw std::runtime_error(Failure);
    }
    ++Read;
    return TestSupport::MakeAdapters(Adapters.Adapters);
  };
  int Depth = 0, Deepest = 0, Answered = 0;
  OnBox = [&](const QString&) {
    Deepest = std::max(Deepest, ++Depth);
    // The box that nobody clicks: the timer goes on, and on failing, meanwhile.
    if (Boxes.size() == 1) {
      const int Before = Failed;
      TestSupport::WaitUntil([&] { return Failed >= Before + 2; }, 10000);
    }
    --Depth;
    ++Answered;
  };
  TestSupport::TStderrCapture Err;
  ASSERT_TRUE(Err.Capturing());
  Failure = "netlink: no answer";
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Answered == 1; }, 30000));
  EXPECT_GE(Failed, 3);
  Failure = nullptr;
  const int ReadBefore = Read;
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Read > ReadBefore; }, 30000));
  Failure = "netlink: refused";
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Answered == 2; }, 30000));
  OnBox = nullptr;

  EXPECT_EQ(Deepest, 1);
  EXPECT_EQ(Boxes, (QStringList{"netlink: no answer", "netlink: refused"}));
  const std::string Said = Err.Text();
  const auto Records = TestSupport::FailureRecords(Said, QStringLiteral("a tick of the timer failed: "));
  ASSERT_EQ(Records.size(), 2u) << Said;
  EXPECT_EQ(Records[0].Text, QStringLiteral("a tick of the timer failed: netlink: no answer"));
  EXPECT_EQ(Records[1].Text, QStringLiteral("a tick of the timer failed: netlink: refused"));
  Adapters.Install(W.Scanner()); // the fake above reads the test's locals
}

TEST_F(MainViewTest, ADueScanHeldUpByTheAdapterIsOnRecordOnceEachTimeItGoes)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.RescanFreq = 30;
    S.NextRescan = Now() - 1.0 / 24;
    S.CustomRange = "192.168.1.10-192.168.1.10";
  });
  W.FirstTick();
  // Ticks of the timer with the adapter there or gone; what they wrote on standard error.
  auto Ticks = [&](bool AdapterThere, int Count) {
    Adapters.Adapters[0].Name = AdapterThere ? "eth9" : "eth8";
    W.Scanner().RefreshAdapters();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < Count; ++i)
      W.tmMainTimer();
    return ::testing::internal::GetCapturedStderr();
  };
  const QString Says = QStringLiteral("a scan is due, but the network adapter is unavailable: eth9");
  std::string Err = Ticks(false, 3);
  EXPECT_EQ(TestSupport::FailureRecords(Err, Says).size(), 1u) << Err;
  EXPECT_TRUE(Probes.Started.empty());
  // Back: the due scan runs.
  Err = Ticks(true, 1);
  EXPECT_TRUE(TestSupport::FailureRecords(Err).empty()) << Err;
  ASSERT_EQ(Probes.Started.size(), 1u);
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  // Gone again when the next scan is due: on record again.
  Change([](TSettings& S) { S.NextRescan = Now() - 1.0 / 24; });
  Err = Ticks(false, 2);
  EXPECT_EQ(TestSupport::FailureRecords(Err, Says).size(), 1u) << Err;
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(MainViewTest, AScanThatCannotProbeSaysSoOnceWithTheCommandThatAllowsIt)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.CustomRange = "192.168.1.10-192.168.1.10";
  });
  Probes.Access = {false, false};
  const QString Command = QStringLiteral("setcap cap_net_raw,cap_net_bind_service+ep ") + QCoreApplication::applicationFilePath();
  for (int Scan = 0; Scan < 2; ++Scan) {
    ::testing::internal::CaptureStderr();
    W.StartFullScan(true); // even a scan of the timer: nobody would learn why it finds nothing
    Probes.End("192.168.1.10", "");
    QApplication::processEvents();
    const std::string Err = ::testing::internal::GetCapturedStderr();
    if (Scan == 0) {
      ASSERT_EQ(Boxes.size(), 1);
      EXPECT_TRUE(Boxes[0].startsWith(QStringLiteral("This program can neither send pings nor ask devices for their MAC "
                                                     "addresses")));
      EXPECT_TRUE(Boxes[0].endsWith(QStringLiteral("\n\n") + Command)) << Boxes[0].toStdString();
      EXPECT_NE(Err.find(Command.toStdString()), std::string::npos) << Err;
    } else {
      EXPECT_EQ(Boxes.size(), 1) << "said once";
      EXPECT_EQ(Err.find("setcap"), std::string::npos) << Err;
    }
  }
}

TEST_F(MainViewTest, ADhcpWatcherThatCannotListenNamesTheCauseOncePerSession)
{
  struct TCase
  {
    const char* Name;
    bool TakePort;         // another program holds UDP port 67
    bool WithoutTheRight;  // the program runs without the right to bind it
    const char* Says;
    bool Setcap;
  };
  const TCase Cases[] = {
      {"no right to the port", false, true, "Instant detection of new devices cannot listen for DHCP requests on "
                                            "port 67. To allow it, run as root:", true},
      {"port held by another program", true, false, "Instant detection of new devices cannot listen for DHCP "
                                                    "requests, because another program holds UDP port 67.", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Reopen();
    TfmKZRMain& W = *Window;
    Boxes.clear();
    ::testing::internal::CaptureStderr();
    {
      TestSupport::TPrivateNetwork Net;
      if (!Net.Ok()) {
        ::testing::internal::GetCapturedStderr();
        GTEST_SKIP() << "a network namespace of its own needs root";
      }
      const int Holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(Holder, 0);
      sockaddr_in Addr{};
      Addr.sin_family = AF_INET;
      Addr.sin_port = htons(TDhcpThread::DhcpServerPort);
      if (C.TakePort) {
        ASSERT_EQ(::bind(Holder, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr), 0);
      }
      std::optional<TestSupport::TCapabilityOff> Off;
      if (C.WithoutTheRight) {
        Off.emplace(CAP_NET_BIND_SERVICE);
        ASSERT_TRUE(Off->Ok());
      }
      // Turned on twice in the session: told once.
      for (const bool On : {true, false, true}) {
        Change([&](TSettings& S) { S.DhcpMonitor = On; });
        W.ApplySettings();
        EXPECT_EQ(W.DhcpMonitorRunning(), On);
      }
      // Inside the start of the watcher no box runs its own event loop.
      EXPECT_TRUE(Boxes.isEmpty());
      Change([&](TSettings& S) { S.DhcpMonitor = false; });
      W.ApplySettings();
      ::close(Holder);
    }
    const std::string Err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !Boxes.isEmpty(); }, 10000));
    QApplication::processEvents();
    ASSERT_EQ(Boxes.size(), 1) << Boxes.join(u'|').toStdString();
    EXPECT_TRUE(Boxes[0].startsWith(QString::fromUtf8(C.Says))) << Boxes[0].toStdString();
    EXPECT_EQ(Boxes[0].contains(QStringLiteral("setcap")), C.Setcap) << Boxes[0].toStdString();
    EXPECT_NE(Err.find(C.Says), std::string::npos) << Err;
    EXPECT_EQ(Err.find("setcap") != std::string::npos, C.Setcap) << Err;
  }
}

TEST_F(MainViewTest, AScanThatCanProbeOneWaySaysNothing)
{
  for (const TProbeAccess Access : {TProbeAccess{true, false}, TProbeAccess{false, true}}) {
    Reopen(); // the check runs at a window's first full scan
    Change([](TSettings& S) {
      S.AdapterName = "eth9";
      S.CustomRange = "192.168.1.10-192.168.1.10";
    });
    Probes.Access = Access;
    Window->StartFullScan(false);
    Probes.End("192.168.1.10", "");
    QApplication::processEvents();
    EXPECT_TRUE(Boxes.isEmpty()) << Access.Echo << Access.Resolve << Boxes.join(',').toStdString();
  }
}

TEST_F(MainViewTest, StartUpWithAFailingDatabaseShowsTheErrorAndGoesOn)
{
  // A device table that cannot be read: the error is shown once, the window still opens.
  const std::string Path = RoamingDatabasePath();
  ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + Path + "')\"").c_str()), 0);
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Db,
                         "CREATE TABLE X (A); CREATE VIEW DEVICE AS SELECT * FROM X; DROP TABLE X; "
                         "PRAGMA user_version = 2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(Db);
  FreeDatabase();
  TfmKZRMain& W = Open();
  // Each step that needs the table reports it; the start goes on after each.
  ASSERT_GE(Boxes.size(), 1) << Boxes.join(u'|').toStdString();
  EXPECT_TRUE(Boxes[0].contains(QStringLiteral("no such table"))) << Boxes[0].toStdString();
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(W.GetSettings().RescanFreq, 30);
}

TEST_F(MainViewTest, ASaveRequestSavesAndRunsOnTheSessionsEndQuits)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) { S.AdapterName = "saved-on-request"; });
  W.CommitData();
  EXPECT_EQ(Stored("GenIfName"), "saved-on-request");
  EXPECT_FALSE(W.Quitting());
  EXPECT_TRUE(W.isVisible());

  // The session manager's end arrives as the application's quit event.
  Change([](TSettings& S) { S.AdapterName = "saved-at-the-end"; });
  QEvent Quit(QEvent::Quit);
  QCoreApplication::sendEvent(qApp, &Quit);
  EXPECT_TRUE(W.Quitting());
  EXPECT_FALSE(W.isVisible());
  EXPECT_EQ(Stored("GenIfName"), "saved-at-the-end");
}

TEST_F(MainViewTest, QuittingEndsTheProgramEvenWhenTheSaveFails)
{
  for (const bool SessionEnds : {false, true}) {
    TfmKZRMain& W = Open();
    Change([](TSettings& S) {
      S.AdapterName = "eth9";
      S.RescanFreq = 30;
      S.NextRescan = Now() - 1.0 / 24;
      S.CustomRange = "192.168.1.10-192.168.1.10";
    });
    W.FirstTick();
    Database().ExecSQL("CREATE TRIGGER FAIL_SAVE BEFORE INSERT ON CONFIG BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    Boxes.clear();
    testing::internal::CaptureStderr();
    if (SessionEnds)
      W.AppEndSession();
    else
      Child<QAction>(W, "acQuitApp")->trigger();
    const std::string Said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(W.Quitting());
    EXPECT_FALSE(W.isVisible());
    const auto Records = TestSupport::FailureRecords(Said, QStringLiteral("the settings could not be saved: "));
    ASSERT_EQ(Records.size(), 1u) << Said;
    EXPECT_TRUE(Records[0].Text.contains(QStringLiteral("read-only"))) << Said;
    // Only the user's own Quit, from the window on the screen, also shows it in a box.
    ASSERT_EQ(Boxes.size(), SessionEnds ? 0 : 1);
    if (!SessionEnds) {
      EXPECT_TRUE(Boxes[0].contains(QStringLiteral("read-only")));
    }

    // A scheduled scan that is due, or a scan asked for, starts nothing now.
    W.tmMainTimer();
    W.StartFullScan(false);
    EXPECT_TRUE(Probes.Started.empty());
    EXPECT_EQ(Child<QAction>(W, "acScanNow")->text(), "Scan Now");
    Database().ExecSQL("DROP TRIGGER FAIL_SAVE");
    Reopen();
  }
}

TEST_F(MainViewTest, TheScanSwitchWaitsForAnAdapterWithoutCarrier)
{
  // Down or without carrier, an adapter is listed with the address 0.0.0.0.
  Adapters.Adapters[0].Address = "";
  Database().WriteConfig("GenIfName", std::string("eth9"));
  Database().WriteConfig("AdvCustRange", std::string("192.168.1.10-192.168.1.10"));
  TfmKZRMain& W = Open({QStringLiteral("Corvane"), QStringLiteral("-scan")});
  QApplication::processEvents();
  ASSERT_TRUE(W.Initialized());
  W.tmMainTimer();
  EXPECT_TRUE(Probes.Started.empty());
  EXPECT_EQ(W.GetSettings().NextRescan, 0); // no empty scan that puts the next one a period off
  EXPECT_TRUE(Boxes.isEmpty());

  // The carrier comes back: the next tick starts the scan.
  Adapters.Adapters[0].Address = "192.168.1.5";
  W.Scanner().RefreshAdapters();
  W.tmMainTimer();
  ASSERT_EQ(Probes.Started.size(), 1u);
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  EXPECT_NE(W.GetSettings().NextRescan, 0);
  W.tmMainTimer();
  EXPECT_EQ(Probes.Started.size(), 1u);
}

TEST_F(MainViewTest, WindowPlacement)
{
  TfmKZRMain& W = Open();
  const QScreen* S = W.screen();
  ASSERT_NE(S, nullptr);
  const double Scale = S->logicalDotsPerInch() / 96.0;
  const QRect Fresh = W.geometry();
  EXPECT_EQ(Fresh.width(), int(std::lround(640 * Scale)));
  EXPECT_EQ(Fresh.height(), int(std::lround(480 * Scale)));
  const QRect Work = S->availableGeometry();
  EXPECT_EQ(Fresh.left(), Work.width() / 2 - Fresh.width() / 2);
  EXPECT_EQ(Fresh.top(), Work.height() / 2 - Fresh.height() / 2);

  // Stored bounds come back; a top-left point on no monitor is centred instead.
  for (const auto& [Left, Top, Centred] : {std::tuple{40, 30, false}, std::tuple{-5000, 30, true}}) {
    Database().WriteConfig("WindowLeft", std::int64_t{Left});
    Database().WriteConfig("WindowTop", std::int64_t{Top});
    Database().WriteConfig("WindowWidth", std::int64_t{500});
    Database().WriteConfig("WindowHeight", std::int64_t{300});
    W.RestoreWindowPlacement();
    EXPECT_EQ(W.geometry().size(), QSize(500, 300));
    if (Centred)
      EXPECT_EQ(W.geometry().topLeft(), QPoint(Work.width() / 2 - 250, Work.height() / 2 - 150));
    else
      EXPECT_EQ(W.geometry().topLeft(), QPoint(Left, Top));
  }

  // Maximised later by a queued call, over the stored normal bounds; only the flag is stored then.
  Database().WriteConfig("WindowMaximized", true);
  W.RestoreWindowPlacement();
  EXPECT_FALSE(W.isMaximized());
  QApplication::processEvents();
  EXPECT_TRUE(W.isMaximized());
  Database().WriteConfig("WindowLeft", std::int64_t{1});
  W.SaveSettings();
  EXPECT_EQ(ConfigToInt(Database().ReadConfig("WindowLeft", std::int64_t{0})), 1);
  EXPECT_TRUE(ConfigToBool(Database().ReadConfig("WindowMaximized", false)));
}

// A session that never showed its window (started hidden with the desktop) stores what it loaded,
// not the bounds of a window that was never placed.
TEST_F(MainViewTest, AWindowNeverShownKeepsTheStoredPlacement)
{
  for (const bool Maximized : {false, true}) {
    Database().WriteConfig("AdvDhcpMonitor", false);
    for (const auto& [Key, Value] : {std::pair{"WindowLeft", 50}, {"WindowTop", 60}, {"WindowWidth", 1000},
                                     {"WindowHeight", 600}})
      Database().WriteConfig(Key, std::int64_t{Value});
    Database().WriteConfig("WindowMaximized", Maximized);
    Window = std::make_unique<TfmKZRMain>(QStringList{QStringLiteral("Corvane")}, false);
    ASSERT_FALSE(Window->isVisible());
    Window->SaveSettings(); // as closing to the tray or a scan's end does
    Window.reset();         // the quit's save
    EXPECT_EQ(Stored("WindowLeft"), "50") << Maximized;
    EXPECT_EQ(Stored("WindowTop"), "60") << Maximized;
    EXPECT_EQ(Stored("WindowWidth"), "1000") << Maximized;
    EXPECT_EQ(Stored("WindowHeight"), "600") << Maximized;
    EXPECT_EQ(Stored("WindowMaximized"), Maximized ? "-1" : "0");
  }
  // Once shown, the window's own bounds are stored again.
  TfmKZRMain& W = Open();
  W.setGeometry(70, 80, 500, 300);
  W.SaveSettings();
  EXPECT_EQ(Stored("WindowLeft"), "70");
  EXPECT_EQ(Stored("WindowWidth"), "500");
}

// A stored window larger than the screen (as at 200 % on a small screen) comes up inside the
// screen's available area, with room left for the status bar.
TEST_F(MainViewTest, AStoredWindowLargerThanTheScreenFitsIt)
{
  TfmKZRMain& W = Open();
  const QRect Area = W.screen()->availableGeometry();
  for (const auto& [Left, Top] : {std::pair{50, 60}, std::pair{0, 0}}) {
    Database().WriteConfig("WindowLeft", std::int64_t{Left});
    Database().WriteConfig("WindowTop", std::int64_t{Top});
    Database().WriteConfig("WindowWidth", std::int64_t{Area.width() + 200});
    Database().WriteConfig("WindowHeight", std::int64_t{Area.height() + 300});
    W.RestoreWindowPlacement();
    EXPECT_TRUE(Area.contains(W.frameGeometry())) << Left;
    EXPECT_EQ(W.frameGeometry().size(), Area.size()) << Left;
    EXPECT_TRUE(W.rect().contains(W.statusBar()->geometry())) << Left;
  }
}

// The first window, 640 x 480: the address columns and the ping column show their whole texts
// and titles, the free-text columns gave way, and the status texts are not cut.
TEST_F(MainViewTest, TheFirstWindowShowsAddressesAndStatusWhole)
{
  TfmKZRMain& W = Open();
  ASSERT_EQ(W.size(), QSize(640, 480)); // the offscreen screen's 96 dpi
  Change([](TSettings& S) { S.AdapterName = "no-such-adapter"; });
  for (const auto& [IP, MAC, Ping] : {std::tuple{"255.255.255.255", "DD:DD:DD:DD:DD:DD", 9999},
                                      std::tuple{"10.231.199.188", "00:10:00:00:00:02", -1}}) {
    TFoundDeviceItem Item;
    Item.IP = StrToIP(IP);
    Item.MAC = Mac(MAC);
    Item.PingTime = Ping;
    Item.HostName = "a-rather-long-host-name.example.org";
    W.View().AddRow(Item);
  }
  W.UpdateStatusBar();
  QApplication::processEvents();
  TLazVirtualStringTree& Tree = *Child<TLazVirtualStringTree>(W, "stMainView");
  const QFontMetrics Font(Tree.font());
  int Columns = 0;
  for (int C = 0; C < Tree.ColumnCount(); ++C)
    Columns += Tree.columnWidth(C);
  EXPECT_LE(Columns, Tree.viewport()->width()); // nothing hidden to the right
  for (const int C : {int(dcIPAddress), int(dcMACAddress), int(dcPingTime)}) {
    EXPECT_GE(Tree.columnWidth(C), Tree.header()->sectionSizeHint(C)) << C; // the title with its sort mark
    for (int Row = 0; Row < Tree.model()->rowCount(); ++Row) {
      const QModelIndex Index = Tree.model()->index(Row, C);
      const int Picture = C == dcIPAddress ? Tree.iconSize().width() : 0;
      EXPECT_GE(Tree.visualRect(Index).width(), Font.horizontalAdvance(Index.data().toString()) + Picture)
          << C << " " << Index.data().toString().toStdString();
    }
  }
  // The free-text columns gave way, all alike (the rounding of each resize aside).
  const int Lost = 160 - Tree.columnWidth(dcComment);
  EXPECT_GT(Lost, 0);
  EXPECT_NEAR(120 - Tree.columnWidth(dcName), Lost, 4);
  EXPECT_NEAR(150 - Tree.columnWidth(dcVendor), Lost, 4);
  for (QLabel* Panel : W.statusBar()->findChildren<QLabel*>()) {
    if (!Panel->text().isEmpty()) {
      EXPECT_GE(Panel->contentsRect().width(), Panel->fontMetrics().horizontalAdvance(Panel->text()))
          << Panel->text().toStdString();
    }
  }
  EXPECT_EQ(W.StatusText(spAdapter), "Selected network adapter is unavailable: no-such-adapter");
}
