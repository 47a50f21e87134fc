// ctest-labels: native
// The dark-theme query against a private D-Bus daemon with a stand-in desktop portal.
#include "OSUtil.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

using namespace std::chrono;

class TFakePortal : public QObject, protected QDBusContext
{
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
  enum class TMode { Current, OldVersion, NotFound, Silent };

  void Set(TMode Mode, const QVariant& Value)
  {
    std::lock_guard lock(FLock);
    FMode = Mode;
    FValue = Value;
  }

public Q_SLOTS:
  QDBusVariant ReadOne(const QString& Namespace, const QString& Key)
  {
    std::lock_guard lock(FLock);
    if (FMode == TMode::OldVersion) {
      sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
      return {};
    }
    return Answer(Namespace, Key, false);
  }

  // Old portals wrap the value in a second variant.
  QDBusVariant Read(const QString& Namespace, const QString& Key)
  {
    std::lock_guard lock(FLock);
    return Answer(Namespace, Key, FMode == TMode::OldVersion);
  }

private:
  QDBusVariant Answer(const QString& Namespace, const QString& Key, bool Wrapped)
  {
    if (FMode == TMode::Silent) {
      setDelayedReply(true);  // and never answer
      return {};
    }
    if (FMode == TMode::NotFound || Namespace != QLatin1String("org.freedesktop.appearance") ||
        Key != QLatin1String("color-scheme")) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    return Wrapped ? QDBusVariant(QVariant::fromValue(QDBusVariant(FValue))) : QDBusVariant(FValue);
  }

  std::mutex FLock;
  TMode FMode = TMode::Current;
  QVariant FValue;
};

namespace {

class TScopedEnv
{
public:
  TScopedEnv(const char* Name, const std::optional<QByteArray>& Value)
      : FName(Name), FOld(qgetenv(Name)), FHadOld(qEnvironmentVariableIsSet(Name))
  {
    if (Value)
      qputenv(Name, *Value);
    else
      qunsetenv(Name);
  }
  ~TScopedEnv()
  {
    if (FHadOld)
      qputenv(FName, FOld);
    else
      qunsetenv(FName);
  }

private:
  const char* FName;
  QByteArray FOld;
  bool FHadOld;
};

// A session bus of our own, listening on <dir>/bus, with nothing to activate. The portal gets far
// more than the program's 1 s to answer: on a busy machine a reply may come seconds late.
class PortalBus : public ::testing::Test
{
protected:
  // For the daemon to start, listen and end: a bound that only a fault reaches.
  static constexpr int DaemonLimitMs = 30000;

  void SetUp() override
  {
    FProgramTimeout = SetPortalTimeout(30s);
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
      GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(FDir.isValid());
    QFile config(FDir.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)").arg(FDir.filePath(QStringLiteral("bus"))).toUtf8());
    config.close();
    FDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                   QStringLiteral("--config-file=") + config.fileName()});
    ASSERT_TRUE(FDaemon.waitForStarted(DaemonLimitMs));
    // The socket file exists before the daemon listens on it; the address is printed once it does.
    const auto until = steady_clock::now() + milliseconds(DaemonLimitMs);
    while (!FDaemon.canReadLine() && FDaemon.state() == QProcess::Running &&
           steady_clock::now() < until)
      FDaemon.waitForReadyRead(100);
    ASSERT_TRUE(FDaemon.canReadLine()) << FDaemon.readAllStandardError().toStdString();
    FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
  }

  void TearDown() override
  {
    SetPortalTimeout(FProgramTimeout);
    if (FPortal) {
      QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
      FPortalThread.quit();
      FPortalThread.wait();
      FPortal.reset();
    }
    if (FDaemon.state() != QProcess::NotRunning) {
      FDaemon.terminate();
      FDaemon.waitForFinished(DaemonLimitMs);
    }
  }

  // The portal answers on its own thread, so the blocking query of the test thread gets a reply.
  void StartPortal(TFakePortal::TMode Mode, const QVariant& Value)
  {
    FPortal = std::make_unique<TFakePortal>();
    FPortal->Set(Mode, Value);
    FPortal->moveToThread(&FPortalThread);
    FPortalThread.start();
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, QStringLiteral("fake-portal"));
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), FPortal.get(),
                                   QDBusConnection::ExportAllSlots));
    // Returns once the bus has answered RequestName: from then on the name routes here.
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }

  bool AskDark()
  {
    TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", FAddress.toUtf8());
    return CreatePlatformOSUtil()->SystemUsesDarkTheme();
  }

  milliseconds FProgramTimeout{};
  QTemporaryDir FDir;
  QString FAddress;
  QProcess FDaemon;
  QThread FPortalThread;
  // Destroyed in TearDown once its thread has stopped.
  std::unique_ptr<TFakePortal> FPortal;
};

} // namespace

TEST_F(PortalBus, PreferDarkIsOne)
{
  StartPortal(TFakePortal::TMode::Current, QVariant::fromValue(1u));
  EXPECT_TRUE(AskDark());
  // Without DBUS_SESSION_BUS_ADDRESS the bus is found in XDG_RUNTIME_DIR.
  TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  TScopedEnv runtime("XDG_RUNTIME_DIR", FDir.path().toUtf8());
  EXPECT_TRUE(CreatePlatformOSUtil()->SystemUsesDarkTheme());
}

TEST_F(PortalBus, OldPortalAnswersThroughRead)
{
  StartPortal(TFakePortal::TMode::OldVersion, QVariant::fromValue(1u));
  EXPECT_TRUE(AskDark());
}

TEST_F(PortalBus, OtherAnswersAreLight)
{
  const std::pair<TFakePortal::TMode, QVariant> cases[] = {
      {TFakePortal::TMode::Current, QVariant::fromValue(0u)},
      {TFakePortal::TMode::Current, QVariant::fromValue(2u)},
      {TFakePortal::TMode::Current, QVariant(QStringLiteral("dark"))},
      {TFakePortal::TMode::NotFound, QVariant::fromValue(1u)},
  };
  StartPortal(TFakePortal::TMode::Current, {});
  for (const auto& [mode, value] : cases) {
    FPortal->Set(mode, value);
    EXPECT_FALSE(AskDark()) << value.toString().toStdString();
  }
}

TEST_F(PortalBus, NoPortalOrNoBusIsLight)
{
  // A bus without a portal.
  EXPECT_FALSE(AskDark());
  // No bus at all.
  TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  TScopedEnv runtime("XDG_RUNTIME_DIR", FDir.filePath(QStringLiteral("none")).toUtf8());
  EXPECT_FALSE(CreatePlatformOSUtil()->SystemUsesDarkTheme());
  TScopedEnv broken("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/bus"));
  EXPECT_FALSE(CreatePlatformOSUtil()->SystemUsesDarkTheme());
}

TEST_F(PortalBus, SilentPortalIsBounded)
{
  // The program's own bound; a query without one would wait for the D-Bus default of 25 s.
  SetPortalTimeout(FProgramTimeout);
  StartPortal(TFakePortal::TMode::Silent, QVariant::fromValue(1u));
  const auto start = steady_clock::now();
  EXPECT_FALSE(AskDark());
  EXPECT_LT(steady_clock::now() - start, 15s);
}

#include "OSUtil.LinuxTest.moc"
