// ctest-labels: native
// The real program and its tray icon on an X server of the test's own (Xvfb), with Debian's
// wmsystemtray as the tray (it speaks the XEmbed tray protocol) or without any tray: starting
// hidden with the desktop, the click that shows the window, the tray menu, Quit, closing to the
// tray, and a window that never hides where no tray could bring it back. Pictures of each step go
// to screenshots/ in the build tree.
#include "Core.AutoRun.h"
#include "Core.Database.h"
#include "FreshStore.h"
#include "TrayIcon.h"
#include "ProgramHome.h"
#include "XvfbSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using TestSupport::TBackgroundProcess;
using TestSupport::TXvfb;
using TestSupport::TXWindow;
using TestSupport::WaitFor;

QString Shot(const char* Name)
{
  return QDir::current().absoluteFilePath(QStringLiteral("screenshots/tray-%1.png").arg(QLatin1String(Name)));
}

// A home of the program's own, its store prepared before it starts.
class TTrayHome : public TestSupport::TProgramHome
{
public:
  explicit TTrayHome(const std::map<std::string, std::string>& Settings, bool AutoStart)
  {
    TestSupport::UseFreshStore(Dir);
    // No DHCP watcher and no recognition: the test must not touch the machine's network.
    Database().WriteConfig("AdvDhcpMonitor", false);
    Database().WriteConfig("AdvOnlineRecog", false);
    for (const auto& [Key, Value] : Settings)
      Database().WriteConfig(Key, Value);
    FreeDatabase();
    if (AutoStart) {
      const std::filesystem::path Entry = TAutoRunStatus::EntryPath();
      std::filesystem::create_directories(Entry.parent_path());
      QFile File(QString::fromStdString(Entry.string()));
      EXPECT_TRUE(File.open(QIODevice::WriteOnly));
      File.write("[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"/usr/bin/false\"\n");
    }
  }

  std::unique_ptr<TBackgroundProcess> Start(const TXvfb& X) const
  {
    return std::make_unique<TBackgroundProcess>(QDir::current().absoluteFilePath(QStringLiteral("bin/Corvane")),
                                                QStringList{}, Environment(X.Environment()));
  }

  std::string Stored(const char* Key) const
  {
    TestSupport::UseFreshStore(Dir);
    const std::string Value = ConfigToStr(Database().ReadConfig(Key, std::string("<missing>")));
    FreeDatabase();
    return Value;
  }

};

// The program's windows on screen: the main window, the tray icon (small, inside the tray) and
// anything else it shows (menus, tool tips).
struct TProgramWindows
{
  explicit TProgramWindows(const TXvfb& X)
  {
    for (const TXWindow& W : X.Windows(QStringLiteral("Corvane"))) {
      if (W.Geometry.width() >= 400 && W.Geometry.height() >= 300)
        Main = W;
      else if (W.Geometry.width() <= 64 && W.Geometry.height() <= 64)
        Icon = W;
      else
        Others.push_back(W);
    }
  }
  std::optional<TXWindow> Main, Icon;
  std::vector<TXWindow> Others;
};

class MainWindowTray : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const QString Missing = TXvfb::Missing();
    if (!Missing.isEmpty())
      GTEST_SKIP() << Missing.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("wmsystemtray")).isEmpty())
      GTEST_SKIP() << "wmsystemtray is not installed (scripts/setup --tests installs it)";
    X = std::make_unique<TXvfb>();
    ASSERT_TRUE(X->Ok()) << "Xvfb did not start";
  }

  void StartTray()
  {
    Tray = std::make_unique<TBackgroundProcess>(QStringLiteral("wmsystemtray"),
                                                QStringList{QStringLiteral("--non-wmaker")}, X->Environment());
    ASSERT_TRUE(WaitFor([&] { return !X->Windows(QStringLiteral("wmsystemtray")).empty() || !Tray->Running(); }, 10000) &&
                Tray->Running())
        << "wmsystemtray did not come up on " << X->Display().toStdString() << ": " << Tray->Output().toStdString();
  }

  std::optional<TXWindow> WaitForIcon()
  {
    std::optional<TXWindow> Icon;
    WaitFor(
        [&] {
          Icon = TProgramWindows(*X).Icon;
          return Icon.has_value();
        },
        10000);
    return Icon;
  }

  // Asks the window to close until Done. Without a window manager a close request that comes in the
  // first moments of a window is now and then not delivered as a close event; a person's click never
  // comes that early. A loaded machine may take seconds to close it: the request is repeated only
  // while the window is still there, and the wait is bounded by a generous limit.
  bool CloseUntil(const QString& Window, const std::function<bool()>& Done)
  {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < 30000) {
      // A window on its way out may be gone before a repeated request reaches it.
      if (!X->Close(Window))
        return WaitFor(Done, 10000);
      if (WaitFor(Done, 2000))
        return true;
    }
    return false;
  }

  std::unique_ptr<TXvfb> X;
  std::unique_ptr<TBackgroundProcess> Tray;
};

} // namespace

TEST_F(MainWindowTray, StartsHiddenWithTheDesktopThenClickMenuAndQuit)
{
  StartTray();
  TTrayHome Home({{"GenIfName", "lo"}}, true);
  auto P = Home.Start(*X);
  const std::optional<TXWindow> Icon = WaitForIcon();
  ASSERT_TRUE(Icon) << P->Output().toStdString();
  // Started with the desktop and a tray there: hidden, no window shown at all (the window shown by
  // the click below is its first).
  EXPECT_FALSE(TProgramWindows(*X).Main);
  EXPECT_EQ(Home.Shown("TfmKZRMain"), 0);
  X->Grab(Shot("1-hidden"));

  // A click on the icon shows the window, for the first time.
  ASSERT_TRUE(X->Click(Icon->Geometry.center()));
  ASSERT_TRUE(WaitFor([&] { return TProgramWindows(*X).Main.has_value() && Home.Shown("TfmKZRMain") > 0; }, 20000))
      << P->Output().toStdString();
  EXPECT_EQ(Home.Shown("TfmKZRMain"), 1);

  // The right click opens the tray menu; its last item quits, and Quit saves.
  ASSERT_TRUE(X->Click(Icon->Geometry.center(), 3));
  std::optional<TXWindow> Menu;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const TXWindow& W : TProgramWindows(*X).Others)
          if (W.Geometry.height() > 60)
            Menu = W;
        return Menu.has_value();
      },
      5000));
  QThread::msleep(300);
  X->Grab(Shot("2-menu"));
  EXPECT_EQ(Home.Stored("WindowMaximized"), "<missing>");
  ASSERT_TRUE(X->Click(QPoint(Menu->Geometry.left() + 30, Menu->Geometry.bottom() - 10)));
  ASSERT_TRUE(P->WaitForEnd(15000)) << "Quit did not end the program";
  EXPECT_EQ(P->ExitCode(), 0) << P->Output().toStdString();
  EXPECT_EQ(Home.Stored("WindowMaximized"), "0");
}

TEST_F(MainWindowTray, ClosingHidesToTheTrayAndTheProgramRunsOn)
{
  StartTray();
  TTrayHome Home({{"GenIfName", "lo"}, {"GenMinToTray", "-1"}}, false);
  auto P = Home.Start(*X);
  ASSERT_TRUE(WaitForIcon()) << P->Output().toStdString();
  std::optional<TXWindow> Main;
  ASSERT_TRUE(WaitFor(
      [&] {
        Main = TProgramWindows(*X).Main;
        return Main.has_value();
      },
      10000));
  X->Grab(Shot("3-shown"));
  ASSERT_TRUE(CloseUntil(Main->Id, [&] { return !TProgramWindows(*X).Main; })) << "closing did not hide the window";
  EXPECT_TRUE(P->Running());
  // Saved as it hid.
  EXPECT_TRUE(WaitFor([&] { return Home.Stored("WindowMaximized") != "<missing>"; }, 20000));

  // The icon brings it back (the program ran on), and the end of the session ends it.
  const std::optional<TXWindow> Icon = WaitForIcon();
  ASSERT_TRUE(Icon);
  ASSERT_TRUE(X->Click(Icon->Geometry.center()));
  EXPECT_TRUE(WaitFor([&] { return TProgramWindows(*X).Main.has_value(); }, 20000));
  EXPECT_TRUE(P->Running());
  EXPECT_EQ(P->Stop(), 0) << P->Output().toStdString();
}

TEST_F(MainWindowTray, WithoutATrayTheWindowShowsAndClosingQuits)
{
  // Started with the desktop, but no tray comes: after its wait for one the window shows.
  TTrayHome Home({{"GenIfName", "lo"}, {"GenMinToTray", "-1"}}, true);
  QElapsedTimer Clock;
  Clock.start();
  auto P = Home.Start(*X);
  std::optional<TXWindow> Main;
  ASSERT_TRUE(WaitFor(
      [&] {
        Main = TProgramWindows(*X).Main;
        return Main.has_value();
      },
      TrayWaitAtStart + 30000))
      << P->Output().toStdString();
  EXPECT_GE(Clock.elapsed(), TrayWaitAtStart) << "the window did not wait for a tray";
  X->Grab(Shot("4-no-tray"));
  // Hiding is asked for, but nothing could bring the window back: closing quits.
  ASSERT_TRUE(CloseUntil(Main->Id, [&] { return !TProgramWindows(*X).Main; })) << "the window did not close";
  ASSERT_TRUE(P->WaitForEnd(15000)) << "closing did not end the program";
  EXPECT_EQ(P->ExitCode(), 0) << P->Output().toStdString();
}

// A session that stays in the tray until it quits never placed its window: the placement stored
// before it stays as it was, for the next start.
TEST_F(MainWindowTray, QuittingFromTheTrayWithoutShowingKeepsTheStoredPlacement)
{
  StartTray();
  TTrayHome Home({{"GenIfName", "lo"},
                  {"WindowLeft", "50"},
                  {"WindowTop", "60"},
                  {"WindowWidth", "1000"},
                  {"WindowHeight", "600"}},
                 true);
  auto P = Home.Start(*X);
  const std::optional<TXWindow> Icon = WaitForIcon();
  ASSERT_TRUE(Icon) << P->Output().toStdString();
  ASSERT_TRUE(X->Click(Icon->Geometry.center(), 3));
  std::optional<TXWindow> Menu;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const TXWindow& W : TProgramWindows(*X).Others)
          if (W.Geometry.height() > 60)
            Menu = W;
        return Menu.has_value();
      },
      5000));
  ASSERT_TRUE(X->Click(QPoint(Menu->Geometry.left() + 30, Menu->Geometry.bottom() - 10)));
  ASSERT_TRUE(P->WaitForEnd(15000)) << "Quit did not end the program";
  EXPECT_EQ(P->ExitCode(), 0) << P->Output().toStdString();
  EXPECT_EQ(Home.Shown("TfmKZRMain"), 0);
  EXPECT_EQ(Home.Stored("WindowLeft"), "50");
  EXPECT_EQ(Home.Stored("WindowTop"), "60");
  EXPECT_EQ(Home.Stored("WindowWidth"), "1000");
  EXPECT_EQ(Home.Stored("WindowHeight"), "600");
  EXPECT_EQ(Home.Stored("WindowMaximized"), "0");
}
