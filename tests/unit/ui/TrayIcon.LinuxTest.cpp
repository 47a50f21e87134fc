// ctest-labels: native
// The tray icon against a real tray host: an X server of its own (Xvfb) and Debian's wmsystemtray,
// which speaks the XEmbed tray protocol. The test program runs itself again as a child on that
// display, since the test process draws offscreen.
#include "TrayIcon.h"
#include "Wait.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace {

constexpr char ChildDisplay[] = "CORVANE_TRAY_TEST_DISPLAY";

// Runs a helper program to its end (at most 10 s); its exit code, -1 when it did not end.
int Run(const QString& Program, const QStringList& Args)
{
  QProcess P;
  P.start(Program, Args);
  if (!P.waitForFinished(10000)) {
    P.kill();
    P.waitForFinished(2000);
    return -1;
  }
  return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
}

// A program that runs for the scope: terminated at the end, and killed when it has not ended 5 s later.
class TDaemon
{
public:
  TDaemon(const QString& Program, const QStringList& Args, const QProcessEnvironment& Env = {})
  {
    if (!Env.isEmpty())
      FProcess.setProcessEnvironment(Env);
    FProcess.start(Program, Args);
    FProcess.waitForStarted(5000);
  }
  ~TDaemon() { Stop(); }
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;

  void Stop()
  {
    if (FProcess.state() == QProcess::NotRunning)
      return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) {
      FProcess.kill();
      FProcess.waitForFinished(5000);
    }
  }
  QProcess& Process() { return FProcess; }

private:
  QProcess FProcess;
};

// The pointer to a screen point, and clicks there, through the X server.
bool MoveTo(const QPoint& Point)
{
  return Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                         QString::number(Point.x()), QString::number(Point.y())}) == 0;
}

bool Click(int Button, int Repeat = 1)
{
  return Run(QStringLiteral("xdotool"),
             {QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(Repeat), QStringLiteral("--delay"),
              QStringLiteral("60"), QString::number(Button)}) == 0;
}

} // namespace

TEST(TrayIconOnXvfb, IconComesWithTheTrayHostAndAnswersClicks)
{
  for (const char* Program : {"Xvfb", "wmsystemtray", "xdotool"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(Program)).isEmpty())
      GTEST_SKIP() << Program << " is not installed (scripts/setup --tests installs it)";

  // The X server picks a free display and writes its number to its standard output.
  TDaemon X(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                      QStringLiteral("tcp")});
  QByteArray Number;
  QElapsedTimer Clock;
  Clock.start();
  while (!Number.contains('\n') && Clock.elapsed() < 10000 && X.Process().state() == QProcess::Running) {
    X.Process().waitForReadyRead(200);
    Number += X.Process().readAllStandardOutput();
  }
  ASSERT_TRUE(Number.contains('\n')) << "Xvfb did not start: " << X.Process().readAllStandardError().toStdString();
  const QString Display = QLatin1Char(':') + QString::fromLatin1(Number.trimmed());

  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert(QStringLiteral("DISPLAY"), Display);
  Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  Env.insert(ChildDisplay, Display);
  // No StatusNotifier host on a bus: the icon goes to the XEmbed tray or nowhere.
  Env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvane-test-bus"));
  Env.remove(QStringLiteral("QT_SCALE_FACTOR"));
  Env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QProcess Child;
  Child.setProcessEnvironment(Env);
  Child.setProcessChannelMode(QProcess::MergedChannels);
  Child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=TrayIconOnDisplay.*")});
  const bool Ended = Child.waitForFinished(90000);
  if (!Ended) {
    Child.kill();
    Child.waitForFinished(5000);
  }
  const std::string Output = Child.readAll().toStdString();
  ASSERT_TRUE(Ended) << "the child hung:\n" << Output;
  EXPECT_EQ(Child.exitCode(), 0) << Output;
  EXPECT_NE(Output.find("[  PASSED  ] 1 test"), std::string::npos) << Output;
}

// The child's part, on the display the test above made.
TEST(TrayIconOnDisplay, IconComesWithTheTrayHostAndAnswersClicks)
{
  const char* Display = std::getenv(ChildDisplay);
  if (!Display)
    GTEST_SKIP() << "runs as the child of TrayIconOnXvfb.IconComesWithTheTrayHostAndAnswersClicks";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

  // No tray host yet: none is reported, and the wait gives up.
  EXPECT_FALSE(TCustomTrayIcon::IsSupported());
  QObject Owner;
  std::optional<bool> Answer;
  WaitForSystemTray(400, &Owner, [&](bool Available) { Answer = Available; });
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Answer.has_value(); }, 5000));
  EXPECT_FALSE(*Answer);

  // The icon is shown before the host starts, as at the start of a desktop session.
  InstallSmallIconSizeProvider();
  QMenu Menu;
  QAction* Show = Menu.addAction(QStringLiteral("Show Corvane"));
  Menu.setDefaultAction(Show);
  Menu.addSeparator();
  Menu.addAction(QStringLiteral("Quit"));
  int Clicks = 0;
  TCustomTrayIcon* Icon = MakeTrayIcon(&Owner, &Menu, true, [&] { ++Clicks; });
  auto* Sys = Icon->findChild<QSystemTrayIcon*>();
  ASSERT_NE(Sys, nullptr);

  TDaemon Host(QStringLiteral("wmsystemtray"), {QStringLiteral("--non-wmaker")});
  Answer.reset();
  WaitForSystemTray(10000, &Owner, [&](bool Available) { Answer = Available; });
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Answer.has_value(); }, 15000));
  ASSERT_TRUE(*Answer) << "wmsystemtray did not come up on " << Display;
  EXPECT_TRUE(TCustomTrayIcon::IsSupported());
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Sys->geometry().width() > 0; }, 10000)) << "the tray did not take the icon";
  const QPoint Centre = Sys->geometry().center();
  EXPECT_EQ(Sys->toolTip(), QGuiApplication::applicationDisplayName());

  // A click on the icon, where the tray placed it, reaches the handler once.
  ASSERT_TRUE(MoveTo(Centre));
  ASSERT_TRUE(Click(1));
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return Clicks == 1; }, 5000));
  // Apart by more than the double-click time, so that the next press starts a new click.
  TestSupport::WaitUntil([] { return false; }, QApplication::doubleClickInterval() + 200);
  // A double click counts once: the menu of the right click after it comes after every event of
  // the double click.
  ASSERT_TRUE(Click(1, 2));
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return Clicks >= 2; }, 5000));

  // The right click opens the tray menu.
  ASSERT_TRUE(Click(3));
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return QApplication::activePopupWidget() == &Menu; }, 5000));
  EXPECT_EQ(Clicks, 2);
  Menu.hide();

  // When the host goes, no tray is reported any more.
  Host.Stop();
  EXPECT_TRUE(TestSupport::WaitUntil([] { return !TCustomTrayIcon::IsSupported(); }, 5000));
}
