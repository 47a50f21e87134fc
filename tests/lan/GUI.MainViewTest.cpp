// The real program on the simulated LAN: a scan started by the command-line switch, what it stores
// and shows, the automatic "known" rules, the settings saved when SIGTERM ends it, and every window
// its menus reach under an X server of the test's own.
#include "LanHarness.h"
#include "ProgramRun.h"
#include "TestProcess.h"
#include "XvfbSession.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lan::program;

class MainViewLan : public lan::TLanTest
{
};

// A scan started and caught inside its first probe wave, its threads waiting on silent addresses:
// the silent address gets a neighbour entry once a probe asks for it. Null when it never got there.
std::unique_ptr<QProcess> StartIntoTheProbeWave(TProgramHome& Home)
{
  const auto SilentEntry = [](const char* Verb) {
    return lan::RunCommand({"ip", "-n", lan::Watch.Netns, "neigh", Verb, "to", lan::SilentIP}).Output;
  };
  SilentEntry("flush");
  auto P = Home.Start({QStringLiteral("-scan")});
  const bool Reached =
      P->waitForStarted(10000) && TestSupport::WaitUntil([&] { return !SilentEntry("show").empty(); }, 30000);
  EXPECT_TRUE(Reached) << P->readAll().toStdString();
  if (!Reached)
    P.reset();
  return P;
}

} // namespace

TEST_F(MainViewLan, ScanSwitchStoresShowsAndAlertsThenSigtermSaves)
{
  // The DHCP client joins later: it must not hold a lease of an earlier run now.
  lan::RunCommand({"ip", "-n", lan::DhcpClient.Netns, "addr", "flush", "dev", "eth0"});
  TProgramHome Home;
  Prepare(Home, {});
  if (HasFatalFailure())
    return;

  auto P = Home.Start({QStringLiteral("-SCAN")});
  ASSERT_TRUE(P->waitForStarted(10000));
  ASSERT_TRUE(Home.WaitForRecords(1, 60000)) << P->readAll().toStdString();
  const QJsonObject Scan = Home.Records()[0];
  const auto Rows = RowsByIP(Scan);

  // Every host that answers, and nothing for the silent address.
  EXPECT_EQ(Rows.count(lan::SilentIP), 0u);
  ASSERT_EQ(Rows.count(lan::Watch.IP), 1u);
  EXPECT_EQ(Rows.at(lan::Watch.IP).MAC, Upper(lan::Watch.MAC));
  EXPECT_TRUE(Rows.at(lan::Watch.IP).Known);
  EXPECT_EQ(Rows.at(lan::Watch.IP).Comment, "This computer");
  for (const lan::THost* H : Probed) {
    ASSERT_EQ(Rows.count(H->IP), 1u) << H->Name;
    EXPECT_EQ(Rows.at(H->IP).MAC, Upper(H->MAC)) << H->Name;
  }
  EXPECT_TRUE(Rows.at(lan::Gateway.IP).Known);
  EXPECT_EQ(Rows.at(lan::Gateway.IP).Comment, "Internet gateway");
  EXPECT_FALSE(Rows.at(lan::Web.IP).Known);

  // The alert window lists the unknown rows in view order.
  QJsonArray Expected;
  for (const QJsonValue& V : Scan[QStringLiteral("rows")].toArray())
    if (!V.toObject()[QStringLiteral("known")].toBool())
      Expected.append(V.toObject()[QStringLiteral("ip")]);
  QJsonArray Listed;
  for (const QJsonValue& V : Scan[QStringLiteral("alert")].toArray())
    Listed.append(V.toArray()[0]);
  EXPECT_EQ(Listed, Expected);
  EXPECT_EQ(Scan[QStringLiteral("alertTitle")].toString(),
            QStringLiteral("Corvane has found %1 unrecognised devices!").arg(Expected.size()));

  // A DHCP client joins: a one-address scan of it alone, and an alert for exactly that device.
  const std::string Leased = lan::DhcpLease();
  ASSERT_FALSE(Leased.empty());
  ASSERT_TRUE(Home.WaitForRecords(2, 30000))
      << "leased " << Leased << "; program output: " << P->readAll().toStdString()
      << "; neighbours: " << lan::RunCommand({"ip", "neigh"}, 5000, lan::Watch.Netns).Output;
  const QJsonObject Joined = Home.Records()[1];
  const auto JoinedRows = RowsByIP(Joined);
  ASSERT_EQ(JoinedRows.size(), 1u);
  ASSERT_EQ(JoinedRows.count(Leased), 1u);
  EXPECT_EQ(JoinedRows.at(Leased).MAC, Upper(lan::DhcpClient.MAC));
  const QJsonArray JoinedAlert = Joined[QStringLiteral("alert")].toArray();
  ASSERT_EQ(JoinedAlert.size(), 1);
  EXPECT_EQ(JoinedAlert[0].toArray()[0].toString().toStdString(), Leased);
  EXPECT_EQ(Joined[QStringLiteral("alertTitle")].toString(), QStringLiteral("Corvane has found 1 unrecognised devices!"));

  ASSERT_EQ(Terminate(*P), 0) << P->readAll().toStdString();

  TDb Db(Home.Database());
  const auto Devices = Db.Rows("SELECT HWADDR, KNOWN, INFO FROM DEVICE");
  std::map<std::string, std::pair<std::string, std::string>> ByMac;
  for (const auto& D : Devices)
    ByMac[D[0]] = {D[1], D[2]};
  EXPECT_EQ(ByMac[Upper(lan::Watch.MAC)].second, "This computer");
  EXPECT_EQ(ByMac[Upper(lan::Gateway.MAC)].second, "Internet gateway");
  EXPECT_NE(ByMac[Upper(lan::Gateway.MAC)].first, "0");
  EXPECT_EQ(ByMac[Upper(lan::Web.MAC)].first, "0");
  for (const lan::THost* H : Probed) {
    EXPECT_EQ(ByMac.count(Upper(H->MAC)), 1u) << H->Name;
    const auto Activity = Db.Rows("SELECT IPADDR FROM ACTIVITY WHERE HWADDR = '" + Upper(H->MAC) + "'");
    ASSERT_EQ(Activity.size(), 1u) << H->Name;
    EXPECT_EQ(Activity[0][0], H->IP);
  }
  // Saved at the end of the scan and again by SIGTERM.
  EXPECT_NE(Db.Config("GenNextRescan"), "1899-12-30 00:00:00");
  EXPECT_EQ(Db.Config("GenIfName"), "br0");
  EXPECT_NE(Db.Config("WindowMaximized"), "<missing>");
}

TEST_F(MainViewLan, PartialMatchAndLocallyAdministeredRules)
{
  // Every host of the LAN has a MAC starting 02:CB:4D, locally administered.
  {
    TProgramHome Home;
    Prepare(Home, {});
    if (HasFatalFailure())
      return;
    {
      TDb Db(Home.Database());
      Db.Exec("INSERT INTO PARTIAL (HWADDR, INFO) VALUES ('02:CB:4D', 'Lab kit')");
    }
    auto P = Home.Start({QStringLiteral("/scan")});
    ASSERT_TRUE(P->waitForStarted(10000));
    ASSERT_TRUE(Home.WaitForRecords(1, 60000)) << P->readAll().toStdString();
    const QJsonObject Scan = Home.Records()[0];
    for (const auto& [IP, Row] : RowsByIP(Scan)) {
      EXPECT_TRUE(Row.Known) << IP;
      EXPECT_EQ(Row.Comment, "Lab kit") << IP;
    }
    EXPECT_FALSE(Scan.contains(QStringLiteral("alert")));
    EXPECT_EQ(Terminate(*P), 0);
  }
  {
    TProgramHome Home;
    Prepare(Home, {{"AdvAutoKnownLaa", "-1"}});
    if (HasFatalFailure())
      return;
    auto P = Home.Start({QStringLiteral("-scan")});
    ASSERT_TRUE(P->waitForStarted(10000));
    ASSERT_TRUE(Home.WaitForRecords(1, 60000)) << P->readAll().toStdString();
    const QJsonObject Scan = Home.Records()[0];
    const auto Rows = RowsByIP(Scan);
    EXPECT_GE(Rows.size(), 11u);
    for (const auto& [IP, Row] : Rows) {
      EXPECT_TRUE(Row.Known) << IP;
      EXPECT_EQ(Row.Comment, "Locally administered address") << IP;
    }
    EXPECT_FALSE(Scan.contains(QStringLiteral("alert")));
    EXPECT_EQ(Terminate(*P), 0);
  }
}

TEST_F(MainViewLan, SigtermDuringAScanEndsCleanlyAndSaves)
{
  TProgramHome Home;
  Prepare(Home, {});
  if (HasFatalFailure())
    return;
  auto P = StartIntoTheProbeWave(Home);
  ASSERT_TRUE(P);
  EXPECT_TRUE(Home.Records().empty());
  QElapsedTimer Clock;
  Clock.start();
  EXPECT_EQ(Terminate(*P), 0) << P->readAll().toStdString();
  EXPECT_LT(Clock.elapsed(), 15000);
  // Interrupted, so no end of scan; the settings were still written on the way out.
  EXPECT_TRUE(Home.Records().empty());
  TDb Db(Home.Database());
  EXPECT_EQ(Db.Config("GenIfName"), "br0");
  EXPECT_NE(Db.Config("WindowMaximized"), "<missing>");
}

TEST_F(MainViewLan, TheProgramEndsPromptlyOnceItsLastWindowHasClosed)
{
  TProgramHome Home;
  Prepare(Home, {});
  if (HasFatalFailure())
    return;
  // None of the probe threads waiting on silent addresses can be cut short.
  auto P = StartIntoTheProbeWave(Home);
  ASSERT_TRUE(P);
  EXPECT_EQ(Terminate(*P), 0) << P->readAll().toStdString();
  const qint64 Ended = QDateTime::currentMSecsSinceEpoch();
  // Measured from the window's own record of its close: neither the start nor the quit command's
  // save counts, only what the end does after the last window has gone.
  qint64 Closed = 0;
  QFile F(Home.WindowsDump());
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  for (const QByteArray& Line : F.readAll().split('\n')) {
    const QJsonObject R = QJsonDocument::fromJson(Line).object();
    if (R[QStringLiteral("event")] == QStringLiteral("closed"))
      Closed = R[QStringLiteral("time")].toInteger();
  }
  ASSERT_NE(Closed, 0) << "the window recorded no close";
  RecordProperty("EndAfterCloseMs", int(Ended - Closed));
  EXPECT_LT(Ended - Closed, 1000) << "the end waited for something after the last window had closed";
}

TEST_F(MainViewLan, GatewayFirstSeenByTheNeighbourPollIsKnownWithoutAnAlert)
{
  TProgramHome Home;
  Prepare(Home, {});
  if (HasFatalFailure())
    return;
  {
    // Nothing stored from the first run, and every other host of the LAN (whose own traffic the
    // neighbour poll also reports) known already: only the gateway can be new.
    TDb Db(Home.Database());
    Db.Exec("DELETE FROM ACTIVITY");
    Db.Exec("DELETE FROM DEVICE");
    for (const lan::THost& H : lan::Hosts())
      if (std::string(H.MAC) != lan::Gateway.MAC)
        Db.Exec("INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES ('" + Upper(H.MAC) +
                "', 1, 'lab', '2024-01-01 00:00:00')");
  }
  for (const char* Family : {"-4", "-6"})
    lan::RunCommand({"ip", "-n", lan::Watch.Netns, Family, "neigh", "flush", "all"});

  // No scan switch: the gateway comes in through the neighbour poll only (under its IPv4 address,
  // or first under its IPv6 one, which has the same MAC).
  auto P = Home.Start({});
  ASSERT_TRUE(P->waitForStarted(10000));
  // The watcher first notes the neighbours already there: only an entry that comes after that is
  // news.
  ASSERT_TRUE(Home.WaitShown("TfmKZRMain", 1, 30000)) << P->readAll().toStdString();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return !Home.Events("neighbours-noted").empty(); }, 30000))
      << "the neighbour watcher did not say it watches: " << P->readAll().toStdString();
  {
    // Any traffic to the gateway puts it into the neighbour table.
    lan::TNetnsScope In(lan::Watch.Netns);
    ASSERT_TRUE(In.Ok());
    const int Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Socket, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(9);
    inet_pton(AF_INET, lan::Gateway.IP, &To.sin_addr);
    EXPECT_EQ(sendto(Socket, "x", 1, 0, reinterpret_cast<const sockaddr*>(&To), sizeof To), 1);
    close(Socket);
  }
  auto GatewayRow = [&]() -> std::optional<TRow> {
    for (const QJsonObject& R : Home.Records())
      for (const auto& [IP, Row] : RowsByIP(R))
        if (Row.MAC == Upper(lan::Gateway.MAC))
          return Row;
    return std::nullopt;
  };
  TestSupport::WaitUntil([&] { return GatewayRow().has_value(); }, 30000);
  std::string Dumped;
  for (const QJsonObject& R : Home.Records())
    Dumped += QJsonDocument(R).toJson(QJsonDocument::Compact).toStdString() + "\n";
  ASSERT_TRUE(GatewayRow()) << Dumped << P->readAll().toStdString();
  EXPECT_TRUE(GatewayRow()->Known) << Dumped;
  EXPECT_EQ(GatewayRow()->Comment, "Internet gateway") << Dumped;
  for (const QJsonObject& R : Home.Records())
    EXPECT_FALSE(R.contains(QStringLiteral("alert"))) << Dumped;
  ASSERT_EQ(Terminate(*P), 0) << P->readAll().toStdString();

  // A full scan afterwards changes nothing about it.
  QFile::remove(Home.Dump());
  P = Home.Start({QStringLiteral("-scan")});
  ASSERT_TRUE(P->waitForStarted(10000));
  ASSERT_TRUE(Home.WaitForRecords(1, 60000)) << P->readAll().toStdString();
  const auto Full = RowsByIP(Home.Records()[0]);
  ASSERT_EQ(Full.count(lan::Gateway.IP), 1u);
  EXPECT_TRUE(Full.at(lan::Gateway.IP).Known);
  EXPECT_EQ(Full.at(lan::Gateway.IP).Comment, "Internet gateway");
  ASSERT_EQ(Terminate(*P), 0) << P->readAll().toStdString();
  TDb Db(Home.Database());
  const auto Gw = Db.Rows("SELECT KNOWN, INFO FROM DEVICE WHERE HWADDR = '" + Upper(lan::Gateway.MAC) + "'");
  ASSERT_EQ(Gw.size(), 1u);
  EXPECT_NE(Gw[0][0], "0");
  EXPECT_EQ(Gw[0][1], "Internet gateway");
}

namespace {

// A second, separate LAN with a /22 subnet inside the harness's range: a watcher bridge and two
// hosts at addresses that end in .0 and .255 but are ordinary hosts of the /22.
class TSlash22Lan
{
public:
  static constexpr const char* Watch = "cvl-w22";
  static constexpr const char* Bridge = "b22";
  static constexpr const char* WatchIP = "10.213.76.1/22";
  struct THost { const char* Netns; const char* Port; const char* IP; const char* MAC; };
  static constexpr THost Hosts[] = {{"cvl-h22a", "p-h22a", "10.213.77.0", "02:cb:4d:76:00:01"},
                                    {"cvl-h22b", "p-h22b", "10.213.76.255", "02:cb:4d:76:00:02"}};

  TSlash22Lan()
  {
    Down();
    Ok = Run({"ip", "netns", "add", Watch}) && Run({"ip", "-n", Watch, "link", "set", "lo", "up"}) &&
         Run({"ip", "-n", Watch, "link", "add", Bridge, "type", "bridge"}) &&
         Run({"ip", "-n", Watch, "link", "set", Bridge, "address", "02:cb:4d:76:00:fe"}) &&
         Run({"ip", "-n", Watch, "addr", "add", WatchIP, "dev", Bridge}) &&
         Run({"ip", "-n", Watch, "link", "set", Bridge, "up"});
    for (const THost& H : Hosts)
      Ok = Ok && Run({"ip", "netns", "add", H.Netns}) &&
           Run({"ip", "link", "add", H.Port, "netns", Watch, "type", "veth", "peer", "name", "eth0", "netns", H.Netns}) &&
           Run({"ip", "-n", Watch, "link", "set", H.Port, "master", Bridge, "up"}) &&
           Run({"ip", "-n", H.Netns, "link", "set", "eth0", "address", H.MAC}) &&
           Run({"ip", "-n", H.Netns, "addr", "add", std::string(H.IP) + "/22", "dev", "eth0"}) &&
           Run({"ip", "-n", H.Netns, "link", "set", "eth0", "up"}) &&
           Run({"ip", "-n", H.Netns, "link", "set", "lo", "up"});
  }
  ~TSlash22Lan() { Down(); }

  bool Ok = false;

private:
  static bool Run(const std::vector<std::string>& Args) { return lan::RunCommand(Args).ExitCode == 0; }
  static void Down()
  {
    for (const THost& H : Hosts)
      lan::RunCommand({"ip", "netns", "del", H.Netns});
    lan::RunCommand({"ip", "netns", "del", Watch});
  }
};

} // namespace

TEST_F(MainViewLan, HostsAtDotZeroAndDot255InsideASlash22AreScanned)
{
  TSlash22Lan Lan;
  ASSERT_TRUE(Lan.Ok);
  TProgramHome Home;
  Prepare(Home, {{"GenIfName", TSlash22Lan::Bridge}, {"GenMaxThreads", "256"}, {"AdvDhcpMonitor", "0"}});
  if (HasFatalFailure())
    return;
  auto P = Home.Start({QStringLiteral("-scan")}, TSlash22Lan::Watch);
  ASSERT_TRUE(P->waitForStarted(10000));
  ASSERT_TRUE(Home.WaitForRecords(1, 120000)) << P->readAll().toStdString();
  const auto Rows = RowsByIP(Home.Records()[0]);
  for (const TSlash22Lan::THost& H : TSlash22Lan::Hosts) {
    ASSERT_EQ(Rows.count(H.IP), 1u) << H.IP;
    EXPECT_EQ(Rows.at(H.IP).MAC, Upper(H.MAC)) << H.IP;
  }
  EXPECT_EQ(Terminate(*P), 0);
}

TEST_F(MainViewLan, AHostThatLeftRightAfterAScanIsNotListedByTheNext)
{
  lan::TTempHost Gone("gone", 77);
  ASSERT_TRUE(Gone.Ok());
  const std::string GoneMAC = Upper(Gone.MAC());
  TProgramHome Home;
  // The host that leaves, the one that drops echo and the one whose ARP answers come late.
  Prepare(Home, {{"AdvCustRange", std::string(lan::NoIcmp.IP) + "-" + lan::SlowArp.IP + "," + Gone.IP() + "-" + Gone.IP()},
                 {"AdvDhcpMonitor", "0"}});
  if (HasFatalFailure())
    return;
  auto Scan = [&](std::size_t Record) {
    auto P = Home.Start({QStringLiteral("-scan")});
    EXPECT_TRUE(P->waitForStarted(10000));
    EXPECT_TRUE(Home.WaitForRecords(Record, 60000)) << P->readAll().toStdString();
    EXPECT_EQ(Terminate(*P), 0);
    return Home.Records().size() >= Record ? RowsByIP(Home.Records()[Record - 1]) : std::map<std::string, TRow>{};
  };
  auto First = Scan(1);
  ASSERT_EQ(First.count(Gone.IP()), 1u);
  EXPECT_EQ(First.count(lan::NoIcmp.IP), 1u);
  EXPECT_EQ(First.count(lan::SlowArp.IP), 1u);

  std::string LastSeen;
  {
    TDb Db(Home.Database());
    const auto Rows = Db.Rows("SELECT LAST_SEEN FROM DEVICE WHERE HWADDR = '" + GoneMAC + "'");
    ASSERT_EQ(Rows.size(), 1u);
    LastSeen = Rows[0][0];
    Db.Exec("DELETE FROM ACTIVITY");
  }
  // The kernel has just confirmed the host; then it leaves.
  lan::RunCommand({"busybox", "ping", "-c", "1", "-W", "1", Gone.IP().c_str()}, 5000, lan::Watch.Netns);
  ASSERT_TRUE(Gone.Leave());
  QElapsedTimer SinceLeft;
  SinceLeft.start();
  const std::string Entry = lan::RunCommand({"ip", "neigh", "show", Gone.IP(), "dev", "br0"}, 5000, lan::Watch.Netns).Output;
  ASSERT_NE(Entry.find("REACHABLE"), std::string::npos) << Entry;
  // A new second, so a fresh last-seen time would show.
  const qint64 Now = QDateTime::currentSecsSinceEpoch();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return QDateTime::currentSecsSinceEpoch() > Now; }, 5000));

  auto Second = Scan(2);
  EXPECT_LT(SinceLeft.elapsed(), 30000);
  EXPECT_EQ(Second.count(Gone.IP()), 0u);
  EXPECT_EQ(Second.count(lan::NoIcmp.IP), 1u);
  EXPECT_EQ(Second.count(lan::SlowArp.IP), 1u);
  TDb Db(Home.Database());
  EXPECT_TRUE(Db.Rows("SELECT * FROM ACTIVITY WHERE HWADDR = '" + GoneMAC + "'").empty());
  EXPECT_EQ(Db.Rows("SELECT LAST_SEEN FROM DEVICE WHERE HWADDR = '" + GoneMAC + "'")[0][0], LastSeen);
  EXPECT_EQ(Db.Rows("SELECT count(*) FROM ACTIVITY WHERE HWADDR = '" + Upper(lan::NoIcmp.MAC) + "'")[0][0], "1");
}

TEST_F(MainViewLan, SigtermEndsTheProgramWithinThreeSecondsWhileAPageTrickles)
{
  // A web host that sends its page one byte every half second, on every port the probe tries.
  lan::TTempHost Slow("slowweb", 78);
  ASSERT_TRUE(Slow.Ok());
  ASSERT_TRUE(Slow.Spawn({"/usr/bin/python3", "-c", lan::TrickleScript, "80", "8000", "8080"}));
  TProgramHome Home;
  Prepare(Home, {{"AdvCustRange", Slow.IP() + "-" + Slow.IP()}, {"AdvDhcpMonitor", "0"}});
  if (HasFatalFailure())
    return;
  TDb(Home.Database()).Exec("DELETE FROM CONFIG WHERE NAME = 'WindowMaximized'"); // written again on the way out
  // The server is up once it listens on its ports.
  auto Connections = [&](const char* State) {
    return Slow.Run({"ss", "-Htn", "state", State, "( sport = :80 or sport = :8000 or sport = :8080 )"}).Output;
  };
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Connections("listening").find(":8080") != std::string::npos; }, 10000));
  auto P = Home.Start({QStringLiteral("-scan")});
  ASSERT_TRUE(P->waitForStarted(10000));
  // After the echo and the names, the probe waits on the page: the server holds its connection.
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return !Connections("established").empty(); }, 30000))
      << P->readAll().toStdString();
  EXPECT_TRUE(Home.Records().empty()) << "the scan ended although the page still trickles";
  QElapsedTimer Clock;
  Clock.start();
  EXPECT_EQ(Terminate(*P), 0) << P->readAll().toStdString();
  EXPECT_LT(Clock.elapsed(), 3000);
  TDb Db(Home.Database());
  EXPECT_EQ(Db.Config("GenIfName"), "br0");
  EXPECT_NE(Db.Config("WindowMaximized"), "<missing>");
}

namespace {

// Runs the menu tour (menu-tour.py) over the program on the desktop: every window its menus and
// shortcuts reach, pictured into screenshots/lan-PASS-*.png. Its exit code, and what it said.
std::pair<int, std::string> Tour(const TestSupport::TDesktop& Desktop, const char* Language, const char* Pass,
                                 const QStringList& Options)
{
  QProcess Driver;
  QProcessEnvironment Env = Desktop.Environment();
  Env.insert(QStringLiteral("CORVANE_LANGDATA"), QStringLiteral(CORVANE_LANGDATA));
  Env.insert(QStringLiteral("CORVANE_X_HELPER"), TestSupport::TXvfb::Helper());
  Driver.setProcessEnvironment(Env);
  Driver.setProcessChannelMode(QProcess::MergedChannels);
  Driver.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(CORVANE_MENU_TOUR), QLatin1String(Language),
                           QDir::current().absoluteFilePath(QStringLiteral("screenshots/lan-%1").arg(QLatin1String(Pass)))} +
                   Options);
  // Each of its waits has its own bound; this one only keeps a hung driver from holding the test.
  if (!Driver.waitForFinished(240000)) {
    TestSupport::EndProcess(Driver, 5000);
    return {-1, "the menu tour hung: " + Driver.readAll().toStdString()};
  }
  return {Driver.exitStatus() == QProcess::NormalExit ? Driver.exitCode() : -1, Driver.readAll().toStdString()};
}

} // namespace

TEST_F(MainViewLan, MenuCommandsReachEveryWindow)
{
  const QString Missing = TestSupport::TDesktop::Missing();
  if (!Missing.isEmpty())
    GTEST_SKIP() << Missing.toStdString();
  TProgramHome Home;
  Prepare(Home, {{"AdvDhcpMonitor", "0"}, {"DarkMode", "0"}, {"Language", "English"}});
  if (HasFatalFailure())
    return;
  // Every host known: no alert window over the menus.
  TDb(Home.Database()).Exec("INSERT INTO PARTIAL (HWADDR, INFO) VALUES ('02:CB:4D', 'Lab kit')");
  TestSupport::TDesktop Desktop(QStringLiteral("2400x1600x24"));
  ASSERT_TRUE(Desktop.Ok()) << "the desktop (Xvfb, session bus, accessibility bus, openbox) did not start";
  const QProcessEnvironment Env = Desktop.Environment();
  for (const char* Key : {"DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"})
    Home.Display.insert(QLatin1String(Key), Env.value(QLatin1String(Key)));

  struct TPass
  {
    const char* Name;
    const char* Language; // the language the program starts in
    int Scale;
    bool Tour;   // every window; else the main window and the settings only
    bool Switch; // then dark mode on and German
  };
  const TPass Passes[] = {{"english-light", "English", 1, true, true},
                          {"german-dark", "German", 1, true, false},
                          {"german-dark-200", "German", 2, false, false}};
  for (const TPass& Pass : Passes) {
    SCOPED_TRACE(Pass.Name);
    QFile::remove(Home.Dump());
    QFile::remove(Home.WindowsDump());
    if (Pass.Scale != 1)
      Home.Display.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(Pass.Scale));
    auto P = Home.Start({QStringLiteral("-scan")});
    ASSERT_TRUE(P->waitForStarted(10000));
    ASSERT_TRUE(Home.WaitForRecords(1, 60000)) << P->readAll().toStdString();

    QStringList Options;
    if (!Pass.Tour)
      Options << QStringLiteral("--settings-only");
    if (Pass.Switch)
      Options << QStringLiteral("--switch");
    const auto [Code, Said] = Tour(Desktop, Pass.Language, Pass.Name, Options);
    EXPECT_EQ(Code, 0) << Said;
    // The program's own record of the windows it showed.
    std::vector<const char*> Reached{"TfmSettings"};
    if (Pass.Tour)
      Reached.insert(Reached.end(), {"TfmDeviceManager", "TfmAbout", "TfmProperties", "TfmActivity"});
    if (Pass.Switch)
      Reached.push_back("QMessageBox");
    for (const char* Class : Reached)
      EXPECT_EQ(Home.Shown(Class), 1) << Class;
    EXPECT_EQ(Terminate(*P), 0) << P->readAll().toStdString();
    if (HasFailure())
      return;
    if (Pass.Switch) {
      TDb Db(Home.Database());
      EXPECT_EQ(Db.Config("DarkMode"), "-1");
      EXPECT_EQ(Db.Config("Language"), "German");
    }
  }
}
