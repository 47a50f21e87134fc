// ctest-labels: native
// The alert mail end to end through a local SMTP server: who is mailed, the subject, the marks
// that keep a device from being mailed twice, a mail that leaves while nobody clicks a box, and
// the record of every mail that fails.
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.PartialMatch.h"
#include "FailureRecords.h"
#include "FakeScan.h"
#include "FreshStore.h"
#include "GUI.MainView.h"
#include "GUI.Modal.h"
#include "OSUtil.h"
#include "TestProcess.h"
#include "Wait.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

THWAddr Mac(const char* Text) { return StrToMAC(Text); }

// A loopback port that is bound and never listens: a connection to it is refused, and no other
// program can take it while the test runs.
class TRefusingPort
{
public:
  TRefusingPort()
  {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Addr;
    if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) == 0 &&
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Addr), &Size) == 0)
      FPort = ntohs(Addr.sin_port);
  }
  ~TRefusingPort()
  {
    if (FSocket >= 0)
      ::close(FSocket);
  }
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;
  quint16 Port() const { return FPort; }

private:
  int FSocket = -1;
  quint16 FPort = 0;
};

class MainViewMailTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
    Database().WriteConfig("AdvDhcpMonitor", false);
    // An adapter is chosen, so the first tick opens no settings dialog.
    Database().WriteConfig("GenIfName", std::string("eth9"));
    Window = std::make_unique<TfmKZRMain>(QStringList{QStringLiteral("Corvane")}, true);
    Server = std::make_unique<TestSupport::THelperServer>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QString::fromStdString(TestSupport::SourceDir()) + QStringLiteral("/tests/unit/support/SmtpTestServer.py"),
                    QStringLiteral("--mode"), QStringLiteral("plain"), QStringLiteral("--outdir"), Out.path()});
  }
  void TearDown() override
  {
    Window.reset();
    FreeDatabase();
  }

  void AddRow(const char* MAC, const char* IP, const char* Name)
  {
    TFoundDeviceItem Item;
    Item.MAC = Mac(MAC);
    Item.IP = StrToIP(IP);
    Item.HostName = Name;
    // Every device a scan shows is in the device list.
    DeviceList().FindOrAdd(Item.MAC);
    Window->View().AddRow(Item);
  }

  // Serves the event loop until Done or 30 s.
  static bool WaitUntil(const std::function<bool()>& Done) { return TestSupport::WaitUntil(Done, 30000); }

  // Changes the window's settings value the way the settings dialog will.
  void Change(const std::function<void(TSettings&)>& Edit)
  {
    TSettings S = Window->GetSettings();
    Edit(S);
    Window->SetSettings(S);
  }
  void Notify() { Window->Alerts().NotifyUnknownDevices(Window->View().RowsInViewOrder()); }
  // Alert mails, plain SMTP to the test's server.
  void MailToServer(TSettings& S) const
  {
    S.EnableMail = true;
    S.AutoSmtp = false;
    S.MailServer = "127.0.0.1:" + std::to_string(Server->Port());
    S.MailSender = "corvane@example.org";
    S.Recipients = "ops@example.org";
    S.MailConnection = 0;
  }

  std::vector<nlohmann::json> Received() const
  {
    std::vector<nlohmann::json> Result;
    for (int i = 1;; ++i) {
      QFile F(Out.path() + QStringLiteral("/%1.json").arg(i));
      if (!F.open(QIODevice::ReadOnly))
        break;
      Result.push_back(nlohmann::json::parse(F.readAll().toStdString()));
    }
    return Result;
  }

  QTemporaryDir Dir;
  QTemporaryDir Out;
  std::unique_ptr<TfmKZRMain> Window;
  std::unique_ptr<TestSupport::THelperServer> Server;
};

} // namespace

TEST_F(MainViewMailTest, MailsTheUnmailedUnknownDevicesOnceAndMarksThem)
{
  TfmKZRMain& W = *Window;
  Change([&](TSettings& S) {
    MailToServer(S);
    S.EmailOnce = true;
    S.MACSeparator = 2;
  });
  AddRow("00:10:00:00:00:01", "192.168.1.11", "printer");
  AddRow("00:10:00:00:00:02", "192.168.1.12", "phone");
  AddRow("00:10:00:00:00:03", "192.168.1.13", "tv");
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:02")).Emailed = true;

  Notify();
  ASSERT_TRUE(WaitUntil([&] { return DeviceList().FindOrAdd(Mac("00:10:00:00:00:03")).Emailed; }));
  ASSERT_EQ(Received().size(), 1u);
  const nlohmann::json Mail = Received()[0];
  EXPECT_EQ(Mail["subject"], "[" + OSUtil().GetComputerName() + "] Corvane has found 2 unrecognised devices!");
  const std::string Body = Mail["body"];
  EXPECT_NE(Body.find("192.168.1.11\t00:10:00:00:00:01\t"), std::string::npos);
  EXPECT_NE(Body.find("\tprinter"), std::string::npos);
  EXPECT_EQ(Body.find("192.168.1.12"), std::string::npos);
  EXPECT_TRUE(DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Emailed);

  // Every unknown device is mailed now: the window still comes, no mail goes out.
  Notify();
  EXPECT_NE(W.Alerts().NotifyPopup(), nullptr);
  // A new device afterwards is mailed alone, in the second mail: a mail of the notice before would
  // have come first.
  AddRow("00:10:00:00:00:04", "192.168.1.14", "camera");
  Notify();
  ASSERT_TRUE(WaitUntil([&] {
    return DeviceList().FindOrAdd(Mac("00:10:00:00:00:04")).Emailed && W.Alerts().MailsUnderWay() == 0;
  }));
  ASSERT_EQ(Received().size(), 2u);
  const std::string Second = Received()[1]["body"];
  EXPECT_NE(Second.find("192.168.1.14"), std::string::npos);
  EXPECT_EQ(Second.find("192.168.1.11"), std::string::npos);
  EXPECT_EQ(Second.find("192.168.1.13"), std::string::npos);
}

TEST_F(MainViewMailTest, ADeviceInAMailUnderWayIsNotMailedAgain)
{
  TfmKZRMain& W = *Window;
  Change([&](TSettings& S) {
    MailToServer(S);
    S.EmailOnce = true;
  });
  AddRow("00:10:00:00:00:01", "192.168.1.11", "printer");
  AddRow("00:10:00:00:00:02", "192.168.1.12", "phone");
  // The next scan ends before the first mail is delivered.
  Notify();
  Notify();
  ASSERT_TRUE(WaitUntil([&] { return W.Alerts().MailsUnderWay() == 0; }));
  EXPECT_TRUE(DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Emailed);
  EXPECT_TRUE(DeviceList().FindOrAdd(Mac("00:10:00:00:00:02")).Emailed);
  // A new device afterwards is mailed alone: a second mail of the first two would have come
  // before it.
  AddRow("00:10:00:00:00:03", "192.168.1.13", "tv");
  Notify();
  ASSERT_TRUE(WaitUntil([&] {
    return DeviceList().FindOrAdd(Mac("00:10:00:00:00:03")).Emailed && W.Alerts().MailsUnderWay() == 0;
  }));
  ASSERT_EQ(Received().size(), 2u);
  const std::string Body = Received()[0]["body"];
  EXPECT_NE(Body.find("192.168.1.11"), std::string::npos);
  EXPECT_NE(Body.find("192.168.1.12"), std::string::npos);
  const std::string Second = Received()[1]["body"];
  EXPECT_NE(Second.find("192.168.1.13"), std::string::npos);
  EXPECT_EQ(Second.find("192.168.1.11"), std::string::npos);
  EXPECT_EQ(Second.find("192.168.1.12"), std::string::npos);
}

TEST_F(MainViewMailTest, AutomaticSettingsWithoutARelayFailInTheUsualBox)
{
  Change([](TSettings& S) {
    S.EnableMail = true;
    S.AutoSmtp = true;
    S.Recipients = "ops@example.org";
  });
  AddRow("00:10:00:00:00:01", "192.168.1.11", "printer");
  QString BoxText;
  // The failure box is answered in the user's place.
  TModalHooksScope Hooks;
  Hooks->MessageDlg = [&](QWidget*, const QString&, const QString& Text, QMessageBox::Icon,
                          QMessageBox::StandardButtons) {
    BoxText = Text;
    return QMessageBox::Ok;
  };
  ::testing::internal::CaptureStderr();
  Notify();
  const bool Shown = WaitUntil([&] { return !BoxText.isEmpty(); });
  const std::string Err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(Shown);
  EXPECT_TRUE(BoxText.startsWith(QStringLiteral("E-mail sending failed\n\n")));
  EXPECT_TRUE(BoxText.contains(QStringLiteral("relay")));
  // On record as well; no server to name.
  const auto Records = TestSupport::FailureRecords(Err, QStringLiteral("E-mail sending failed"));
  ASSERT_EQ(Records.size(), 1u) << Err;
  EXPECT_EQ(Records[0].Text, QStringLiteral("E-mail sending failed: ") + QString::fromUtf8(SNoMailRelay));
  EXPECT_FALSE(DeviceList().FindOrAdd(Mac("00:10:00:00:00:01")).Emailed);
  EXPECT_TRUE(Received().empty());
}

TEST_F(MainViewMailTest, AlertSettingsThatCannotWorkHoldUpNeitherTheMailNorTheNextScan)
{
  TfmKZRMain& W = *Window;
  TestSupport::TFakeProbes Probes;
  TestSupport::TFakeAdapters Adapters;
  Probes.Install(W.Scanner());
  Adapters.Install(W.Scanner());
  const QString Sound = Dir.filePath(QStringLiteral("gone.wav"));
  const QString Program = Dir.filePath(QStringLiteral("gone-program"));
  Change([&](TSettings& S) {
    MailToServer(S);
    S.SoundAlert = Sound.toStdString();
    S.ExecCommand = Program.toStdString();
    S.CustomRange = "192.168.1.10-192.168.1.10";
    S.RescanFreq = 30;
    S.NextRescan = 0;
  });
  ASSERT_FALSE(W.IsRescanScheduled());

  // Boxes that nobody clicks: each serves events until the test has looked while both are open.
  TModalHooksScope Hooks;
  QStringList Open;
  QStringList OpenWhenLooked;
  bool Looked = false;
  bool Mailed = false;
  bool Scheduled = false;
  bool Saved = false;
  Hooks->MessageDlg = [&](QWidget*, const QString&, const QString& Text, QMessageBox::Icon,
                          QMessageBox::StandardButtons) {
    Open << Text;
    if (Open.size() == 2 && !Looked) {
      OpenWhenLooked = Open;
      Mailed = TestSupport::WaitUntil([&] { return Received().size() == 1; }, 30000);
      Scheduled = W.IsRescanScheduled();
      Saved = TSettings::Load(Database()).NextRescan != 0;
      Looked = true;
    }
    TestSupport::WaitUntil([&] { return Looked; }, 10000);
    Open.removeOne(Text);
    return QMessageBox::Ok;
  };
  ::testing::internal::CaptureStderr();
  W.StartFullScan(true);
  Probes.End("192.168.1.10", "00:10:00:00:00:10", true);
  const bool Closed = WaitUntil([&] { return Looked && Open.isEmpty(); });
  const std::string Err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(Closed) << "both boxes were never open at once";
  ASSERT_EQ(OpenWhenLooked.size(), 2);
  EXPECT_EQ(OpenWhenLooked[0], QStringLiteral("Sound file not found: ") + Sound);
  EXPECT_TRUE(OpenWhenLooked[1].startsWith(Program + QStringLiteral("\n\n"))) << OpenWhenLooked[1].toStdString();
  EXPECT_TRUE(Mailed);
  EXPECT_TRUE(Scheduled);
  EXPECT_TRUE(Saved);
  EXPECT_NE(W.Alerts().NotifyPopup(), nullptr);
  // Told on standard error as well, for a machine nobody watches.
  EXPECT_NE(Err.find("Sound file not found: " + Sound.toStdString()), std::string::npos) << Err;
  EXPECT_NE(Err.find(Program.toStdString()), std::string::npos) << Err;
}

TEST_F(MainViewMailTest, EveryFailedSendIsOnRecordWhileOneBoxWaits)
{
  TfmKZRMain& W = *Window;
  TestSupport::TFakeProbes Probes;
  TestSupport::TFakeAdapters Adapters;
  Probes.Install(W.Scanner());
  Adapters.Install(W.Scanner());
  const TRefusingPort Down;
  ASSERT_NE(Down.Port(), 0);
  const TestSupport::THelperServer Refusing(
      QStringLiteral("/usr/bin/python3"),
      {QString::fromStdString(TestSupport::SourceDir()) + QStringLiteral("/tests/unit/support/SmtpTestServer.py"),
       QStringLiteral("--mode"), QStringLiteral("plain"), QStringLiteral("--outdir"), Out.path(),
       QStringLiteral("--reject-data"), QStringLiteral("554 5.7.1 Delivery not authorized")});
  struct TCase
  {
    const char* Name;
    quint16 Port;
    QString Reason; // in the reason, whatever the mail layer's wording around it
  };
  const TCase Cases[] = {
      {"nothing listens", Down.Port(), QStringLiteral("connect")},
      {"the server answers 554", Refusing.Port(), QStringLiteral("554 5.7.1 Delivery not authorized")},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Server = "127.0.0.1:" + std::to_string(C.Port);
    Change([&](TSettings& S) {
      MailToServer(S);
      S.MailServer = Server;
      S.MailUserName = "night-watch";
      S.MailPassword = "secret-password";
      S.CustomRange = "192.168.1.10-192.168.1.10";
    });
    auto Scan = [&] {
      W.StartFullScan(true);
      Probes.End("192.168.1.10", "00:10:00:00:00:10");
    };
    // The box that nobody clicks: while it waits, the next scan ends and its mail fails too.
    TModalHooksScope Hooks;
    QStringList Boxes;
    bool SecondEnded = false;
    Hooks->MessageDlg = [&](QWidget*, const QString&, const QString& Text, QMessageBox::Icon,
                            QMessageBox::StandardButtons) {
      Boxes << Text;
      if (Boxes.size() == 1) {
        Scan();
        SecondEnded = WaitUntil([&] { return W.Alerts().MailsUnderWay() == 0; });
      }
      return QMessageBox::Ok;
    };
    const QDateTime From = QDateTime::currentDateTime();
    ::testing::internal::CaptureStderr();
    Scan();
    const bool Ended = WaitUntil([&] { return !Boxes.isEmpty() && W.Alerts().MailsUnderWay() == 0; });
    // A second box would have been queued before this: it would come first.
    bool Later = false;
    QMetaObject::invokeMethod(&W, [&] { Later = true; }, Qt::QueuedConnection);
    WaitUntil([&] { return Later; });
    const std::string Err = ::testing::internal::GetCapturedStderr();
    const QDateTime To = QDateTime::currentDateTime();
    ASSERT_TRUE(Ended && SecondEnded) << Err;

    ASSERT_EQ(Boxes.size(), 1) << Boxes.join(u'|').toStdString();
    EXPECT_TRUE(Boxes[0].startsWith(QStringLiteral("E-mail sending failed\n\n"))) << Boxes[0].toStdString();
    const auto Records = TestSupport::FailureRecords(Err, QStringLiteral("E-mail sending failed"));
    ASSERT_EQ(Records.size(), 2u) << Err;
    for (const TestSupport::TFailureRecord& R : Records) {
      EXPECT_TRUE(TestSupport::RecordedBetween(R.When, From, To)) << R.When.toString().toStdString();
      const QString Prefix = QStringLiteral("E-mail sending failed: ") + QString::fromStdString(Server) + u':';
      EXPECT_TRUE(R.Text.startsWith(Prefix)) << R.Text.toStdString();
      EXPECT_TRUE(R.Text.mid(Prefix.size()).contains(C.Reason, Qt::CaseInsensitive)) << R.Text.toStdString();
      EXPECT_FALSE(R.Text.contains(QStringLiteral("secret-password"))) << R.Text.toStdString();
    }
    EXPECT_FALSE(DeviceList().FindOrAdd(Mac("00:10:00:00:00:10")).Emailed);
  }
  EXPECT_TRUE(Received().empty());
}
