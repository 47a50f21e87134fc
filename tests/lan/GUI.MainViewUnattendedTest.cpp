// The real program left to itself on the simulated LAN: the end of a session while its database
// cannot be written, a device whose probe outlasts the neighbour poll's report of it, overlapping
// ranges, and two copies of the program scanning into one file at once.
#include "FailureRecords.h"
#include "LanHarness.h"
#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lan::program;

class UnattendedLan : public lan::TLanTest
{
};

// A folder nobody can create a file in for the scope: immutable for root (who ignores the mode
// bits), read-only by its mode otherwise.
class TReadOnlyFolder
{
public:
  explicit TReadOnlyFolder(const QString& Path) : FPath(Path.toStdString())
  {
    if (geteuid() != 0) {
      Ok = chmod(FPath.c_str(), 0500) == 0;
      return;
    }
    FFd = open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0 || ioctl(FFd, FS_IOC_GETFLAGS, &FFlags) != 0)
      return;
    int Flags = FFlags | FS_IMMUTABLE_FL;
    Ok = ioctl(FFd, FS_IOC_SETFLAGS, &Flags) == 0;
  }
  ~TReadOnlyFolder()
  {
    if (FFd >= 0) {
      if (Ok)
        ioctl(FFd, FS_IOC_SETFLAGS, &FFlags);
      close(FFd);
    } else if (Ok) {
      chmod(FPath.c_str(), 0700);
    }
  }
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

  bool Ok = false;

private:
  std::string FPath;
  int FFd = -1;
  int FFlags = 0;
};

// Takes the NetBIOS, mDNS and SNMP datagrams and answers none, so every name query times out.
constexpr const char* SilentNamesScript = "import select, socket\n"
                                          "socks = []\n"
                                          "for port in (137, 161, 5353):\n"
                                          "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                          "    s.bind(('0.0.0.0', port))\n"
                                          "    socks.append(s)\n"
                                          "while True:\n"
                                          "    for s in select.select(socks, [], [])[0]:\n"
                                          "        s.recv(4096)\n";

// A host whose probe runs for seconds after it answered the echo: its name queries time out.
bool MakeNamesTimeOut(lan::TTempHost& Host)
{
  if (!Host.Ok() || !Host.Spawn({"/usr/bin/python3", "-c", SilentNamesScript}))
    return false;
  QElapsedTimer Clock;
  Clock.start();
  while (Clock.elapsed() < 10000) {
    if (Host.Run({"ss", "-Hlun", "sport", "=", ":5353"}).Output.find("5353") != std::string::npos)
      return true;
    QThread::msleep(100);
  }
  return false;
}

// The addresses of a dump record's rows, or of its alert lines, in order (duplicates kept).
std::vector<std::string> RowIPs(const QJsonObject& Record)
{
  std::vector<std::string> IPs;
  for (const QJsonValue& V : Record[QStringLiteral("rows")].toArray())
    IPs.push_back(V.toObject()[QStringLiteral("ip")].toString().toStdString());
  return IPs;
}

std::vector<std::string> AlertIPs(const QJsonObject& Record)
{
  std::vector<std::string> IPs;
  for (const QJsonValue& V : Record[QStringLiteral("alert")].toArray())
    IPs.push_back(V.toArray()[0].toString().toStdString());
  return IPs;
}

std::map<std::string, int> Counted(const std::vector<std::string>& List)
{
  std::map<std::string, int> Counts;
  for (const std::string& S : List)
    ++Counts[S];
  return Counts;
}

// The items that List holds more than once.
std::vector<std::string> Repeated(const std::vector<std::string>& List)
{
  std::vector<std::string> Result;
  for (const auto& [Item, Count] : Counted(List))
    if (Count > 1)
      Result.push_back(Item);
  return Result;
}

} // namespace

TEST_F(UnattendedLan, SigtermWithItsDatabaseUnwritableQuitsWithin3sSayingWhatItCouldNotSave)
{
  for (const bool DeleteFile : {false, true}) {
    SCOPED_TRACE(DeleteFile ? "the file deleted" : "the folder read-only");
    TProgramHome Home;
    Prepare(Home, {{"AdvDhcpMonitor", "0"}});
    if (HasFatalFailure())
      return;
    const QString File = Home.Database();
    auto P = Home.Start({});
    ASSERT_TRUE(P->waitForStarted(10000));
    // Started: the window is up and has read its settings.
    ASSERT_TRUE(Home.WaitShown("TfmKZRMain", 1, 30000)) << P->readAll().toStdString();
    std::unique_ptr<TReadOnlyFolder> ReadOnly;
    if (DeleteFile) {
      ASSERT_TRUE(QFile::remove(File));
    } else {
      ReadOnly = std::make_unique<TReadOnlyFolder>(QFileInfo(File).absolutePath());
      ASSERT_TRUE(ReadOnly->Ok) << "the folder cannot be made read-only here";
    }
    QElapsedTimer Clock;
    Clock.start();
    P->terminate();
    const bool Ended = P->waitForFinished(3000);
    const qint64 Took = Clock.elapsed();
    if (!Ended) {
      P->kill();
      P->waitForFinished(5000);
    }
    const std::string Output = P->readAll().toStdString();
    ASSERT_TRUE(Ended) << Output;
    EXPECT_LT(Took, 3000);
    EXPECT_EQ(P->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(P->exitCode(), 0) << Output;
    // Said once, with its time and the database's own reason.
    const QString Said = QStringLiteral("the settings could not be saved: ");
    const auto Records = TestSupport::FailureRecords(Output, Said);
    ASSERT_EQ(Records.size(), 1u) << Output;
    EXPECT_TRUE(Records[0].Text.startsWith(Said)) << Output;
    EXPECT_GT(Records[0].Text.size(), Said.size()) << Output;
  }
}

TEST_F(UnattendedLan, ADeviceIsListedAndAlertedOncePerScan)
{
  lan::TTempHost Slow("slownames", 79);
  ASSERT_TRUE(MakeNamesTimeOut(Slow));
  TProgramHome Home;
  // Overlapping ranges, and more threads than addresses but a few: the queue runs empty early, as
  // the slow host's probe starts last, while the probes and the DHCP watcher's neighbour poll go on.
  Prepare(Home, {{"AdvCustRange", "10.213.77.10-10.213.77.32,10.213.77.20-10.213.77.79,10.213.77.79-10.213.77.79"},
                 {"GenMaxThreads", "64"},
                 {"AdvDhcpMonitor", "-1"}});
  if (HasFatalFailure())
    return;
  // Every host is news to the neighbour poll.
  for (const char* Family : {"-4", "-6"})
    lan::RunCommand({"ip", "-n", lan::Watch.Netns, Family, "neigh", "flush", "all"});

  auto P = Home.Start({QStringLiteral("-scan")});
  ASSERT_TRUE(P->waitForStarted(10000));
  ASSERT_TRUE(Home.WaitForRecords(1, 60000)) << P->readAll().toStdString();
  const QJsonObject Scan = Home.Records()[0];
  const std::string Dumped = QJsonDocument(Scan).toJson(QJsonDocument::Compact).toStdString();

  EXPECT_EQ(Repeated(RowIPs(Scan)), std::vector<std::string>{}) << Dumped;
  const auto Rows = Counted(RowIPs(Scan));
  for (const std::string& IP : {Slow.IP(), std::string(lan::Web.IP), std::string(lan::Redirect.IP),
                                std::string(lan::NoIcmp.IP), std::string(lan::NetBios.IP)})
    EXPECT_EQ(Rows.count(IP), 1u) << IP;

  // One alert line for each unknown row, and the title counts them.
  int Unknown = 0;
  for (const QJsonValue& V : Scan[QStringLiteral("rows")].toArray())
    Unknown += V.toObject()[QStringLiteral("known")].toBool() ? 0 : 1;
  EXPECT_EQ(Repeated(AlertIPs(Scan)), std::vector<std::string>{});
  EXPECT_EQ(Counted(AlertIPs(Scan)).count(Slow.IP()), 1u);
  EXPECT_EQ(int(AlertIPs(Scan).size()), Unknown);
  EXPECT_EQ(Scan[QStringLiteral("alertTitle")].toString(),
            QStringLiteral("Corvane has found %1 unrecognised devices!").arg(Unknown));
  EXPECT_EQ(Terminate(*P), 0);
}

TEST_F(UnattendedLan, TwoCopiesScanningIntoOneFileAtOnce)
{
  TProgramHome Home;
  Prepare(Home, {{"AdvDhcpMonitor", "0"}});
  if (HasFatalFailure())
    return;
  {
    TDb Db(Home.Database());
    Db.Exec("DELETE FROM ACTIVITY");
    Db.Exec("DELETE FROM DEVICE");
  }
  const QString Dumps[] = {Home.Dir.path() + QStringLiteral("/dump1.jsonl"),
                           Home.Dir.path() + QStringLiteral("/dump2.jsonl")};
  std::unique_ptr<QProcess> Copies[2];
  for (int i = 0; i < 2; ++i) {
    Copies[i] = Home.Start({QStringLiteral("-scan")}, lan::Watch.Netns, Dumps[i]);
    ASSERT_TRUE(Copies[i]->waitForStarted(10000));
  }
  // Both end their scans, and each lists its own computer.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Home.WaitForRecords(1, 90000, Dumps[i])) << "copy " << i << ": " << Copies[i]->readAll().toStdString();
    const auto Rows = RowsByIP(Home.Records(Dumps[i])[0]);
    ASSERT_EQ(Rows.count(lan::Watch.IP), 1u) << "copy " << i;
    EXPECT_EQ(Rows.at(lan::Watch.IP).MAC, Upper(lan::Watch.MAC)) << "copy " << i;
    EXPECT_EQ(Rows.at(lan::Watch.IP).Comment, "This computer") << "copy " << i;
    for (const lan::THost* H : Probed)
      EXPECT_EQ(Rows.count(H->IP), 1u) << "copy " << i << " " << H->Name;
  }
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Terminate(*Copies[i]), 0) << "copy " << i << ": " << Copies[i]->readAll().toStdString();

  // Every device of the LAN is in the file, with its activity.
  TDb Db(Home.Database());
  const auto Devices = Db.Rows("SELECT HWADDR, INFO FROM DEVICE");
  std::map<std::string, std::string> ByMac;
  for (const auto& D : Devices)
    ByMac[D[0]] = D[1];
  EXPECT_EQ(ByMac[Upper(lan::Watch.MAC)], "This computer");
  for (const lan::THost* H : Probed) {
    EXPECT_EQ(ByMac.count(Upper(H->MAC)), 1u) << H->Name;
    EXPECT_EQ(Db.Rows("SELECT 1 FROM ACTIVITY WHERE HWADDR = '" + Upper(H->MAC) + "'").size(), 1u) << H->Name;
  }
}
