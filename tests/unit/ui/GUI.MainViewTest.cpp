// The main window without a network: settings, the command-line switch, the automatic "known"
// rules, the status bar and the alert mail.
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.PartialMatch.h"
#include "GUI.CommonTree.h"
#include "FreshStore.h"
#include "GUI.MainView.h"
#include "GUI.NotifyPopup.h"

#include <QApplication>
#include <QLocale>
#include <QScreen>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <tuple>
#include <memory>

namespace {

THWAddr Mac(const char* Text) { return StrToMAC(Text); }

// Each test gets a fresh per-user data folder, so the database starts empty.
class MainViewTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
  }
  void TearDown() override
  {
    Window.reset();
    FreeDatabase();
  }

  // The DHCP watcher stays off: these tests must not react to the machine's own network.
  TfmKZRMain& Open()
  {
    Database().WriteConfig("AdvDhcpMonitor", false);
    Window = std::make_unique<TfmKZRMain>(QStringList{QStringLiteral("Corvane")}, true);
    return *Window;
  }
  void Reopen()
  {
    Window.reset();
    FreeDatabase();
    DeviceList().Clear();
    Open();
  }

  // A finished probe as the thread leaves it; never started.
  static std::unique_ptr<TWorkerThread> Probe(const char* IP, const char* MAC, bool Answered = true)
  {
    auto T = std::make_unique<TWorkerThread>(StrToIP(IP), false);
    T->FMAC = Mac(MAC);
    if (Answered)
      T->FAnswers.Include(paArp);
    return T;
  }

  QTemporaryDir Dir;
  std::unique_ptr<TfmKZRMain> Window;
};

std::string Stored(const char* Key)
{
  return ConfigToStr(Database().ReadConfig(Key, std::string("<missing>")));
}

} // namespace

TEST_F(MainViewTest, FreshDatabaseGivesTheDefaultsAndSavingStoresEveryKey)
{
  TfmKZRMain& W = Open();
  EXPECT_EQ(W.DhcpThread, nullptr);
  Database().ExecSQL("DELETE FROM CONFIG");
  W.LoadSettings();
  EXPECT_EQ(W.RescanFreq, 30);
  EXPECT_EQ(W.NextRescan, 0);
  EXPECT_EQ(W.AdapterName, "");
  EXPECT_EQ(W.MaxThreads, 128);
  EXPECT_FALSE(W.MinToTray);
  EXPECT_TRUE(W.OnlineUpdate->AutoCheck);
  EXPECT_EQ(W.OnlineUpdate->LastCheck, 0);
  EXPECT_FALSE(W.AutoKnownLaa);
  EXPECT_TRUE(W.DhcpMonitor);
  EXPECT_TRUE(W.OnlineRecog);
  EXPECT_EQ(W.DataRetention, 1);
  EXPECT_TRUE(W.AutoSmtp);
  EXPECT_TRUE(W.EmailOnce);
  EXPECT_FALSE(W.EnableMail);
  EXPECT_EQ(W.MailConnection, 0);
  EXPECT_EQ(Formatter().MACSeparator, 1);
  EXPECT_TRUE(W.acMACDelimDash->isChecked());
  EXPECT_FALSE(W.IsRescanScheduled());

  W.SaveSettings();
  // Booleans are stored as -1 and 0, date-times as text.
  EXPECT_EQ(Stored("GenRescanFreq"), "30");
  EXPECT_EQ(Stored("AdvDhcpMonitor"), "-1");
  EXPECT_EQ(Stored("AdvEnableMail"), "0");
  EXPECT_EQ(Stored("GenNextRescan"), "1899-12-30 00:00:00");
  EXPECT_EQ(Stored("Language"), "English");
  for (const char* Key : {"GenIfName", "GenMaxThreads", "GenMinToTray", "GenSortColumn", "GenSortDesc",
                          "GenSoundAlert", "GenExecCommand", "AutoUpdateEnabled", "AutoUpdateChecked",
                          "AdvCustRange", "AdvAutoKnownLaa", "AdvOnlineRecog", "AdvDataRetention", "AdvAutoSmtp",
                          "AdvEmailOnce", "AdvMailServer", "AdvMailSender", "AdvRecipients", "AdvMailUserName",
                          "AdvMailPassword", "AdvMailConnection", "ViewMACSeparator", "DarkMode", "WindowLeft",
                          "WindowTop", "WindowWidth", "WindowHeight", "WindowMaximized"})
    EXPECT_NE(Stored(Key), "<missing>") << Key;
}

TEST_F(MainViewTest, SettingsSurviveARestart)
{
  TfmKZRMain& W = Open();
  W.RescanFreq = 15;
  W.ScheduleNextScan();
  const TDateTime Next = W.NextRescan;
  W.AdapterName = "eth7";
  W.MaxThreads = 192;
  W.AutoKnownLaa = true;
  W.DhcpMonitor = false;
  W.DataRetention = 2;
  W.EnableMail = true;
  W.Recipients = "a@example.org";
  W.MailPassword = "p w";
  W.MailConnection = 2;
  W.SoundAlert = "/tmp/ding.wav";
  W.CustomRange.SetText("10.0.0.250-10.0.1.5");
  W.OnlineUpdate->LastCheck = 46000;
  Formatter().MACSeparator = 2;
  W.SaveSettings();

  Reopen();
  TfmKZRMain& R = *Window;
  EXPECT_EQ(R.RescanFreq, 15);
  EXPECT_NEAR(R.NextRescan, Next, 1.0 / SecsPerDay);
  EXPECT_TRUE(R.IsRescanScheduled());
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
  EXPECT_EQ(R.CustomRange.Text(), "10.0.0.250-10.0.1.5");
  EXPECT_EQ(R.OnlineUpdate->LastCheck, 46000);
  EXPECT_EQ(Formatter().MACSeparator, 2);
  EXPECT_TRUE(R.acMACDelimColon->isChecked());
}

TEST_F(MainViewTest, AFailedSaveCommitsNoKey)
{
  TfmKZRMain& W = Open();
  W.SaveSettings();
  Database().ExecSQL("CREATE TRIGGER FAIL_DARK BEFORE INSERT ON CONFIG WHEN NEW.NAME = 'DarkMode' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  W.RescanFreq = 5;
  W.AdapterName = "changed";
  EXPECT_ANY_THROW(W.SaveSettings());
  EXPECT_EQ(Stored("GenRescanFreq"), "30");
  EXPECT_EQ(Stored("GenIfName"), "");
  Database().ExecSQL("DROP TRIGGER FAIL_DARK");
}

TEST_F(MainViewTest, ADamagedRangeTextStillStarts)
{
  Open();
  Database().WriteConfig("AdvCustRange", std::string("10.0.0.1-10.0.0.9,garbage"));
  Reopen();
  EXPECT_TRUE(Window->CustomRange.empty());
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

TEST(MainViewHelpers, QueueForgetsWhatItSawOnlyWhenItRunsEmpty)
{
  TCustomQueue Q;
  const TIPAddr A = StrToIP("10.0.0.1"), B = StrToIP("10.0.0.2");
  Q.Enqueue(A);
  Q.Enqueue(B);
  EXPECT_EQ(Q.Dequeue(), A);
  EXPECT_TRUE(Q.Contains(A));
  EXPECT_EQ(Q.Dequeue(), B);
  EXPECT_FALSE(Q.Contains(A));
  EXPECT_FALSE(Q.Contains(B));
  Q.Enqueue(A);
  Q.Clear();
  EXPECT_TRUE(Q.Seen().empty());
}

TEST(MainViewHelpers, MacHashIsXXH64OfTheSixBytes)
{
  // Reference values from an independent XXH64 (seed 0).
  EXPECT_EQ(MACHash(StrToMAC("02:CB:4D:77:00:0A")), 0x7cc8650d5656244dULL);
  EXPECT_EQ(MACHash(StrToMAC("AA:BB:CC:01:02:03")), 0xeb64216b5f633b7dULL);
}

TEST_F(MainViewTest, AutomaticKnownRules)
{
  TfmKZRMain& W = Open();
  W.AdapterMAC = Mac("00:11:22:33:44:55");
  W.OwnAddresses = {StrToIP("192.168.1.5")};
  W.Gateways = {StrToIP("192.168.1.1"), StrToIP("192.168.1.2")};
  auto Rule = std::make_unique<TPartialItem>();
  Rule->SetHWAddrText("A8:BB:CC");
  Rule->Info = "Lab printer";
  PartialList().AddItem(Rule);
  // A stored, unknown device at the second gateway address: the gateway rule leaves it alone.
  DeviceList().FindOrAdd(Mac("00:00:5E:00:01:02"));

  auto Run = [&](std::unique_ptr<TWorkerThread> T) { W.WorkerTerminated(T.get()); };
  Run(Probe("192.168.1.1", "00:00:5E:00:01:01"));
  Run(Probe("192.168.1.2", "00:00:5E:00:01:02"));
  Run(Probe("192.168.1.20", "A8:BB:CC:01:02:03"));
  Run(Probe("192.168.1.21", "02:00:00:00:00:21"));
  Run(Probe("192.168.1.5", "00:00:00:00:00:00", false)); // this computer, no answer
  Run(Probe("192.168.1.30", "00:00:00:00:00:00"));       // no MAC: dropped
  Run(Probe("192.168.1.31", "FF:FF:FF:FF:FF:FF"));       // broadcast MAC: dropped
  Run(Probe("192.168.1.32", "00:99:88:77:66:55", false)); // no answer: dropped

  EXPECT_EQ(W.RowsInViewOrder().size(), 5u);
  struct TExpect { const char* MAC; bool Known; const char* Info; };
  const TExpect Expected[] = {
    {"00:00:5E:00:01:01", true, "Internet gateway"},
    {"00:00:5E:00:01:02", false, ""},
    {"A8:BB:CC:01:02:03", true, "Lab printer"},
    {"02:00:00:00:00:21", false, ""}, // the setting is off
  };
  for (const TExpect& E : Expected) {
    const TDeviceItem* D = DeviceList().Find(Mac(E.MAC));
    ASSERT_NE(D, nullptr) << E.MAC;
    EXPECT_EQ(D->Known, E.Known) << E.MAC;
    EXPECT_EQ(D->Info, E.Info) << E.MAC;
    EXPECT_GT(D->LastSeen, 0) << E.MAC;
  }
  bool OwnRow = false;
  for (const TFoundDeviceItem* Row : W.RowsInViewOrder())
    OwnRow |= Row->IP == StrToIP("192.168.1.5") && Row->MAC == W.AdapterMAC;
  EXPECT_TRUE(OwnRow);

  // The rule and the LAA setting apply at every sighting, over the user's own choice.
  W.AutoKnownLaa = true;
  DeviceList().FindOrAdd(Mac("A8:BB:CC:01:02:03")).Known = false;
  DeviceList().FindOrAdd(Mac("A8:BB:CC:01:02:03")).Info = "mine";
  Run(Probe("192.168.1.20", "A8:BB:CC:01:02:03"));
  Run(Probe("192.168.1.21", "02:00:00:00:00:21"));
  EXPECT_TRUE(DeviceList().Find(Mac("A8:BB:CC:01:02:03"))->Known);
  EXPECT_EQ(DeviceList().Find(Mac("A8:BB:CC:01:02:03"))->Info, "Lab printer");
  EXPECT_TRUE(DeviceList().Find(Mac("02:00:00:00:00:21"))->Known);
  EXPECT_EQ(DeviceList().Find(Mac("02:00:00:00:00:21"))->Info, "Locally administered address");

  // Stored with an activity row.
  Reopen();
  ASSERT_NE(DeviceList().Find(Mac("A8:BB:CC:01:02:03")), nullptr);
  EXPECT_EQ(DeviceList().Find(Mac("A8:BB:CC:01:02:03"))->Info, "Lab printer");
  Database().GetTable("SELECT COUNT(*) FROM ACTIVITY WHERE HWADDR = 'A8:BB:CC:01:02:03'");
  EXPECT_EQ(Database().GetTableCell(1), "1");
}

TEST_F(MainViewTest, RecognitionFillsOnlyAnEmptyComment)
{
  TfmKZRMain& W = Open();
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:02")).Info = "  kitchen  ";
  for (const char* M : {"00:10:00:00:00:01", "00:10:00:00:00:02"}) {
    auto T = Probe("192.168.1.40", M);
    T->FDeviceId = std::make_unique<TDeviceId>();
    T->FDeviceId->TypeName = "Printer";
    T->FDeviceId->Model = "X1";
    W.WorkerTerminated(T.get());
  }
  EXPECT_EQ(DeviceList().Find(Mac("00:10:00:00:00:01"))->Info, "Printer \xE2\x86\x92 X1");
  EXPECT_EQ(DeviceList().Find(Mac("00:10:00:00:00:02"))->Info, "  kitchen  ");
}

TEST_F(MainViewTest, StatusBarTexts)
{
  TfmKZRMain& W = Open();
  W.RescanFreq = 0;
  W.AdapterName = "";
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(0), "Idle");
  EXPECT_EQ(W.StatusText(1), "0 / 0");
  EXPECT_EQ(W.StatusText(2), "Not scheduled");
  EXPECT_EQ(W.StatusText(3), "Selected network adapter is unavailable: ");

  W.AdapterName = "no-such-adapter";
  W.RescanFreq = 30;
  W.NextRescan = EncodeDateTime(2030, 5, 6, 14, 35, 0, 0);
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Known = true;
  for (const char* M : {"00:10:00:00:00:01", "00:10:00:00:00:02", "00:10:00:00:00:03"}) {
    auto Item = std::make_unique<TFoundDeviceItem>();
    Item->MAC = Mac(M);
    W.AddRow(std::move(Item));
  }
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(1), "1 / 2");
  EXPECT_EQ(W.StatusText(2), "Next scan at " + QLocale().toString(QTime(14, 35), QLocale::ShortFormat));
  EXPECT_EQ(W.StatusText(3), "Selected network adapter is unavailable: no-such-adapter");

  // Any present adapter with an IPv4 address shows just its name.
  const std::unique_ptr<TIfList> Adapters = TIfList::CreatePlatform();
  for (std::size_t i = 0; i < Adapters->Count(); ++i)
    if (!(*Adapters)[i].IPv4Addrs.empty() && (*Adapters)[i].IPv4Addrs[0] != 0) {
      W.AdapterName = (*Adapters)[i].DisplayName();
      W.UpdateStatusBar();
      EXPECT_EQ(W.StatusText(3).toStdString(), W.AdapterName);
      break;
    }

  W.Workers.push_back(nullptr); // a running scan, as far as the panels care
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(0), "Scanning network...");
  EXPECT_EQ(W.StatusText(2), "");
  W.Stopping = true;
  W.UpdateStatusBar();
  EXPECT_EQ(W.StatusText(0), "Stopping...");
  W.Workers.clear();
  W.Stopping = false;
}

TEST_F(MainViewTest, ViewCells)
{
  TfmKZRMain& W = Open();
  TFoundDeviceItem Item;
  Item.IP = StrToIP("192.168.1.9");
  Item.MAC = Mac("00:10:00:00:00:09");
  Item.HostName = "printer";
  Item.WebPort = 8080;
  Item.PingTime = 3;
  DeviceList().FindOrAdd(Item.MAC).Info = "hall";
  Formatter().MACSeparator = 1;
  EXPECT_EQ(W.stMainViewGetText(Item, 0), "192.168.1.9");
  EXPECT_EQ(W.stMainViewGetText(Item, 1), "00-10-00-00-00-09");
  EXPECT_EQ(W.stMainViewGetText(Item, 2), "3 ms");
  EXPECT_EQ(W.stMainViewGetText(Item, 3), "printer");
  EXPECT_EQ(W.stMainViewGetText(Item, 4), "hall");
  EXPECT_EQ(W.stMainViewGetText(Item, 6), "");
  EXPECT_EQ(W.stMainViewGetText(Item, -1), "");
  EXPECT_EQ(W.stMainViewGetImageIndex(Item, 0), 1);
  EXPECT_EQ(W.stMainViewGetImageIndex(Item, 3), 3);
  EXPECT_EQ(W.stMainViewGetImageIndex(Item, 1), -1);
  DeviceList().FindOrAdd(Item.MAC).Known = true;
  EXPECT_EQ(W.stMainViewGetImageIndex(Item, 0), 2);
  Item.PingTime = -1;
  Item.WebPort = 0;
  EXPECT_EQ(W.stMainViewGetText(Item, 2), "---");
  EXPECT_EQ(W.stMainViewGetImageIndex(Item, 3), -1);
}

TEST_F(MainViewTest, AlertListsTheUnknownAndMailsOnlyTheUnmailed)
{
  TfmKZRMain& W = Open();
  W.EmailOnce = true;
  Formatter().MACSeparator = 2;
  const char* Macs[] = {"00:10:00:00:00:01", "00:10:00:00:00:02", "00:10:00:00:00:03", "00:10:00:00:00:04",
                        "00:10:00:00:00:05"};
  DeviceList().FindOrAdd(Mac(Macs[1])).Known = true;
  DeviceList().FindOrAdd(Mac(Macs[3])).Known = true;
  DeviceList().FindOrAdd(Mac(Macs[2])).Emailed = true;
  for (int i = 0; i < 5; ++i) {
    auto Item = std::make_unique<TFoundDeviceItem>();
    Item->MAC = Mac(Macs[i]);
    Item->IP = StrToIP(("192.168.1." + std::to_string(10 + i)).c_str());
    Item->HostName = "host" + std::to_string(i);
    W.AddRow(std::move(Item));
  }

  W.NotifyUnknownDevices();
  ASSERT_NE(W.NotifyPopup(), nullptr);
  EXPECT_EQ(W.NotifyPopup()->Title(), "Corvane has found 3 unrecognised devices!");
  const auto& Listed = W.NotifyPopup()->Devices();
  ASSERT_EQ(Listed.size(), 3u);
  EXPECT_EQ(Listed[0], std::make_pair(QStringLiteral("00:10:00:00:00:01"), QStringLiteral("192.168.1.10")));
  EXPECT_EQ(Listed[2].second, "192.168.1.14");

  // A second alert replaces the first window.
  QPointer<TfmNotifyPopup> First = W.NotifyPopup();
  W.NotifyUnknownDevices();
  EXPECT_TRUE(First.isNull());
  EXPECT_EQ(W.findChildren<TfmNotifyPopup*>().size(), 1);

  const TMailLines Lines = W.BuildMailLines(W.AlertList());
  ASSERT_EQ(Lines.size(), 2u);
  const QStringList Fields = QString::fromStdString(Lines[0].Text).split(u'\t');
  ASSERT_EQ(Fields.size(), 4);
  EXPECT_EQ(Fields[0], "192.168.1.10");
  EXPECT_EQ(Fields[1], "00:10:00:00:00:01");
  EXPECT_FALSE(Fields[2].isEmpty());
  EXPECT_EQ(Fields[3], "host0");
  EXPECT_EQ(Lines[0].Object, MACHash(Mac(Macs[0])));
  EXPECT_EQ(QString::fromStdString(Lines[1].Text).split(u'\t')[0], "192.168.1.14");
  EXPECT_EQ(W.AlertTitle(int(Lines.size())), "Corvane has found 2 unrecognised devices!");

  // Only unknown, unmailed devices are marked; a device that became known meanwhile is not.
  DeviceList().FindOrAdd(Mac(Macs[4])).Known = true;
  W.MailSent(true, "", Lines);
  EXPECT_TRUE(DeviceList().Find(Mac(Macs[0]))->Emailed);
  EXPECT_FALSE(DeviceList().Find(Mac(Macs[4]))->Emailed);
  Reopen();
  EXPECT_TRUE(DeviceList().Find(Mac(Macs[0]))->Emailed);
}

TEST_F(MainViewTest, EveryDeviceKnownMeansNoAlert)
{
  TfmKZRMain& W = Open();
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Known = true;
  auto Item = std::make_unique<TFoundDeviceItem>();
  Item->MAC = Mac("00:10:00:00:00:01");
  W.AddRow(std::move(Item));
  W.NotifyUnknownDevices();
  EXPECT_EQ(W.NotifyPopup(), nullptr);
}

TEST_F(MainViewTest, DhcpReportsThatNeedNoProbe)
{
  TfmKZRMain& W = Open();
  const THWAddr New = Mac("00:10:00:00:00:21");
  auto Shown = std::make_unique<TFoundDeviceItem>();
  Shown->IP = StrToIP("192.168.1.20");
  Shown->MAC = New;
  W.AddRow(std::move(Shown));
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:22")).Known = true;

  // None of these may start a scan: no probe thread appears.
  W.DhcpDeviceSeen(StrToIP("8.8.8.8"), New);                          // not a private address
  W.DhcpDeviceSeen(StrToIP("192.168.1.21"), Mac("00:00:00:00:00:00")); // no MAC
  W.DhcpDeviceSeen(StrToIP("192.168.1.21"), Mac("FF:FF:FF:FF:FF:FF"));
  W.DhcpDeviceSeen(StrToIP("192.168.1.22"), Mac("00:10:00:00:00:22")); // known
  W.DhcpDeviceSeen(StrToIP("192.168.1.20"), New);                      // already shown so
  EXPECT_TRUE(W.Workers.empty());
  EXPECT_EQ(W.RowsInViewOrder().size(), 1u);

  // During a scan a newcomer joins the queue once, until the queue has run empty.
  W.Workers.push_back(nullptr);
  W.ScanQueue.Enqueue(StrToIP("192.168.1.50"));
  W.DhcpDeviceSeen(StrToIP("192.168.1.60"), Mac("00:10:00:00:00:60"));
  W.DhcpDeviceSeen(StrToIP("192.168.1.60"), Mac("00:10:00:00:00:60"));
  W.DhcpDeviceSeen(StrToIP("192.168.1.50"), Mac("00:10:00:00:00:50"));
  EXPECT_EQ(W.ScanQueue.Count(), 2u);
  W.ScanQueue.Dequeue();
  W.ScanQueue.Dequeue();
  W.DhcpDeviceSeen(StrToIP("192.168.1.60"), Mac("00:10:00:00:00:60"));
  EXPECT_EQ(W.ScanQueue.Count(), 1u);
  W.ScanQueue.Clear();
  W.Workers.clear();
}

TEST_F(MainViewTest, ClosingTheAlertShowsTheWindowWithTheFirstUnknownSelected)
{
  TfmKZRMain& W = Open();
  for (const char* M : {"00:10:00:00:00:01", "00:10:00:00:00:02"}) {
    auto Item = std::make_unique<TFoundDeviceItem>();
    Item->MAC = Mac(M);
    Item->IP = StrToIP(M[16] == '1' ? "192.168.1.1" : "192.168.1.2");
    W.AddRow(std::move(Item));
  }
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Known = true;
  W.NotifyUnknownDevices();
  ASSERT_NE(W.NotifyPopup(), nullptr);
  W.hide();
  W.NotifyPopup()->accept();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(W.NotifyPopup(), nullptr);
  auto* Tree = W.findChild<TLazVirtualStringTree*>(QStringLiteral("stMainView"));
  ASSERT_NE(Tree, nullptr);
  const std::vector<int> Selected = Tree->SelectedNodes();
  ASSERT_EQ(Selected.size(), 1u);
  EXPECT_EQ(Tree->GetNodeObjectAs<TFoundDeviceItem>(Selected[0])->MAC, Mac("00:10:00:00:00:02"));
}

TEST_F(MainViewTest, FullScanWithoutAnAdapterDoesNothing)
{
  TfmKZRMain& W = Open();
  W.AdapterName = "no-such-adapter";
  W.StartFullScan(true);
  EXPECT_TRUE(W.Workers.empty());
  EXPECT_EQ(W.acScanNow->text(), "Scan Now");
  EXPECT_EQ(W.NextRescan, 0); // the end of a scan did not run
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
