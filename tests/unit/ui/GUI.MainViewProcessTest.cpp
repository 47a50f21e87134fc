// ctest-labels: native
// The real program started with the desktop on a store file that is not a database, as a watcher
// is left for the night: what it leaves on standard error, and that standard error whose reader has
// ended does not end it. Its settings are lost with the store, so its DHCP watcher is on: the
// program runs in a network namespace of its own, where it hears nothing of this machine's network.
#include "Core.AutoRun.h"
#include "Core.Database.h"
#include "FailureRecords.h"
#include "FreshStore.h"
#include "PrivateNetwork.h"
#include "ProgramHome.h"
#include "TestProcess.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using TestSupport::WaitUntil;

const QString Unkept = QStringLiteral("Changes made in this session will not be kept");

class MainViewProcessTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(QFile::exists(Program())) << Program().toStdString() << " is not built";
    TestSupport::UseFreshStore(Home.Dir);
    const std::filesystem::path Store = RoamingDatabasePath();
    std::filesystem::create_directories(Store.parent_path());
    std::ofstream(Store, std::ios::binary) << std::string(4096, 'x');
    // Started with the desktop: no settings dialog waits for an adapter.
    const std::filesystem::path Entry = TAutoRunStatus::EntryPath();
    std::filesystem::create_directories(Entry.parent_path());
    std::ofstream(Entry) << "[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"/usr/bin/false\"\n";
    Run.setProcessEnvironment(Home.Environment(QProcessEnvironment::systemEnvironment()));
  }
  void TearDown() override
  {
    TestSupport::EndProcess(Run, 15000);
    FreeDatabase();
  }

  static QString Program() { return QDir::current().absoluteFilePath(QStringLiteral("bin/Corvane")); }

  // Starts the program in a network namespace of its own; false when none could be made (Isolated
  // stays false) or the program did not start.
  bool Start()
  {
    TestSupport::TPrivateNetwork Net;
    Isolated = Net.Ok();
    if (!Isolated)
      return false;
    Run.start(Program(), {});
    return Run.waitForStarted(10000);
  }

  // The text of the first message box the program showed; empty while none.
  QString FirstBoxText() const
  {
    QFile F(Home.WindowsDump());
    if (F.open(QIODevice::ReadOnly))
      for (const QByteArray& Line : F.readAll().split('\n')) {
        const QJsonObject R = QJsonDocument::fromJson(Line).object();
        if (R[QStringLiteral("class")] == QStringLiteral("QMessageBox"))
          return R[QStringLiteral("text")].toString();
      }
    return {};
  }

  TestSupport::TProgramHome Home;
  QProcess Run;
  bool Isolated = false;
};

} // namespace

// Nobody may read the box before the night's scans are lost: the reason is on record at the start,
// with the same words as the box.
TEST_F(MainViewProcessTest, AStoreThatCannotBeUsedIsOnRecordAtTheStart)
{
  const bool Started = Start();
  if (!Isolated)
    GTEST_SKIP() << "a network namespace of its own needs root";
  ASSERT_TRUE(Started);
  std::string Err;
  const bool Shown = WaitUntil(
      [&] {
        Err += Run.readAllStandardError().toStdString();
        return !FirstBoxText().isEmpty() || Run.state() == QProcess::NotRunning;
      },
      30000);
  ASSERT_TRUE(Shown && Run.state() == QProcess::Running) << Err;
  EXPECT_EQ(TestSupport::EndProcess(Run, 15000), 0);
  Err += Run.readAllStandardError().toStdString();
  const QString Box = FirstBoxText();
  EXPECT_TRUE(Box.startsWith(QString::fromStdString(RoamingDatabasePath()) + QStringLiteral(": "))) << Box.toStdString();
  EXPECT_TRUE(Box.endsWith(QStringLiteral("\n\n") + Unkept)) << Box.toStdString();
  const auto Records = TestSupport::FailureRecords(Err, Unkept);
  ASSERT_EQ(Records.size(), 1u) << Err;
  EXPECT_EQ(Records[0].Text, QString(Box).replace(QStringLiteral("\n\n"), QStringLiteral(" "))) << Err;
}

// The session that started the watcher is gone, and with it the reader of its standard error: the
// record of the store is lost, and the watcher runs on and still ends when asked.
TEST_F(MainViewProcessTest, StandardErrorThatNobodyReadsDoesNotEndTheWatcher)
{
  int Pipe[2];
  ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
  ::close(Pipe[0]);
  Run.setStandardErrorFile(QProcess::nullDevice());
  Run.setChildProcessModifier([Writer = Pipe[1]] { ::dup2(Writer, STDERR_FILENO); });
  const bool Started = Start();
  ::close(Pipe[1]);
  if (!Isolated)
    GTEST_SKIP() << "a network namespace of its own needs root";
  ASSERT_TRUE(Started);
  // The box follows the record: once it shows, the record has been written into the closed pipe.
  const bool Shown =
      WaitUntil([&] { return !FirstBoxText().isEmpty() || Run.state() == QProcess::NotRunning; }, 30000);
  ASSERT_EQ(Run.state(), QProcess::Running)
      << "ended: " << (Run.exitStatus() == QProcess::CrashExit ? "by a signal" : "exit code ") << Run.exitCode();
  EXPECT_TRUE(Shown);
  EXPECT_TRUE(FirstBoxText().endsWith(Unkept)) << FirstBoxText().toStdString();
  EXPECT_EQ(TestSupport::EndProcess(Run, 15000), 0);
}
