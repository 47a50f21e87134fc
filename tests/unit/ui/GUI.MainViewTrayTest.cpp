// ctest-labels: native
// The real program and its tray icon on a desktop of the test's own (Xvfb with openbox), with
// Debian's wmsystemtray as the tray (it speaks the XEmbed tray protocol) or without any tray:
// starting hidden with the desktop, the click that shows the window, the tray menu, Quit, closing to
// the tray, and a window that never hides where no tray could bring it back. The tray menu's items
// are found by name through the accessibility interface (tray-menu.py). Pictures of each step go to
// screenshots/ in the build tree.
#include "Core.AutoRun.h"
#include "Core.Database.h"
#include "FreshStore.h"
#include "TrayIcon.h"
#include "ProgramHome.h"
#include "XvfbSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using TestSupport::TBackgroundProcess;
using TestSupport::TDesktop;
using TestSupport::TXvfb;
using TestSupport::TXWindow;
using TestSupport::WaitUntil;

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

  std::unique_ptr<TBackgroundProcess> Start(const TDesktop& Desktop) const
  {
    return std::make_unique<TBackgroundProcess>(QDir::current().absoluteFilePath(QStringLiteral("bin/Corvane")),
                                                QStringList{}, Environment(Desktop.Environment()));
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

// Presses an item of the tray menu by its name once the menu shows (tray-menu.py over the
// accessibility bus). Ready: it follows the program's menus, the menu may be opened.
class TTrayMenuDriver
{
public:
  TTrayMenuDriver(const TDesktop& Desktop, const QString& Item, const QString& ShotFile = {})
  {
    QProcessEnvironment Env = Desktop.Environment();
    Env.insert(QStringLiteral("CORVANE_X_HELPER"), TXvfb::Helper());
    QStringList Args{Script(), Item};
    if (!ShotFile.isEmpty())
      Args << ShotFile;
    FDriver = std::make_unique<TBackgroundProcess>(QStringLiteral("/usr/bin/python3"), Args, Env);
  }

  bool WaitReady()
  {
    return WaitUntil(
        [&] {
          FOutput += FDriver->Process().readAll();
          return FOutput.contains("listening\n") || !FDriver->Running();
        },
        60000) &&
           FOutput.contains("listening\n");
  }
  // True once it pressed the item.
  bool WaitPressed()
  {
    const bool Ended = FDriver->WaitForEnd(60000);
    FOutput += FDriver->Process().readAll();
    return Ended && FDriver->ExitCode() == 0;
  }
  std::string Output() const { return FOutput.toStdString(); }

private:
  static QString Script()
  {
    const QString Source = qEnvironmentVariable("CORVANE_SOURCE_DIR");
    return Source.isEmpty() ? QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../support/tray-menu.py"))
                            : Source + QStringLiteral("/tests/unit/support/tray-menu.py");
  }

  std::unique_ptr<TBackgroundProcess> FDriver;
  QByteArray FOutput;
};

class MainWindowTray : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const QString Missing = TDesktop::Missing();
    if (!Missing.isEmpty())
      GTEST_SKIP() << Missing.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("wmsystemtray")).isEmpty())
      GTEST_SKIP() << "wmsystemtray is not installed (scripts/setup --tests installs it)";
    Desktop = std::make_unique<TDesktop>(QStringLiteral("1280x900x24"));
    ASSERT_TRUE(Desktop->Ok()) << "the desktop (Xvfb, session bus, openbox) did not start";
    X = &Desktop->X();
  }

  void StartTray()
  {
    Tray = std::make_unique<TBackgroundProcess>(QStringLiteral("wmsystemtray"),
                                                QStringList{QStringLiteral("--non-wmaker")}, Desktop->Environment());
    ASSERT_TRUE(WaitUntil([&] { return !X->Windows(QStringLiteral("wmsystemtray")).empty() || !Tray->Running(); }, 10000) &&
                Tray->Running())
        << "wmsystemtray did not come up on " << X->Display().toStdString() << ": " << Tray->Output().toStdString();
  }

  std::optional<TXWindow> WaitForIcon()
  {
    std::optional<TXWindow> Icon;
    WaitUntil(
        [&] {
          Icon = TProgramWindows(*X).Icon;
          return Icon.has_value();
        },
        10000);
    return Icon;
  }

  // The main window once shown and given the keyboard by the window manager, as a person finds it.
  std::optional<TXWindow> WaitForActiveMain(int TimeoutMs)
  {
    std::optional<TXWindow> Main;
    WaitUntil(
        [&] {
          Main = TProgramWindows(*X).Main;
          return Main && X->ActiveWindow() == Main->Id;
        },
        TimeoutMs);
    return Main && X->ActiveWindow() == Main->Id ? Main : std::nullopt;
  }

  // Closes the active window through the window manager, as its close shortcut does for a person.
  bool CloseActive() const
  {
    return X->Xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")}) == 0;
  }

  // Right-clicks the icon and presses Item of the tray menu that shows.
  void PressInTrayMenu(const TXWindow& Icon, const char* Item, const QString& ShotFile = {})
  {
    TTrayMenuDriver Driver(*Desktop, QLatin1String(Item), ShotFile);
    ASSERT_TRUE(Driver.WaitReady()) << Driver.Output();
    ASSERT_TRUE(X->Click(Icon.Geometry.center(), 3));
    ASSERT_TRUE(Driver.WaitPressed()) << Driver.Output();
  }

  std::unique_ptr<TDesktop> Desktop;
  const TXvfb* X = nullptr;
  std::unique_ptr<TBackgroundProcess> Tray;
};

} // namespace

TEST_F(MainWindowTray, StartsHiddenWithTheDesktopThenClickMenuAndQuit)
{
  StartTray();
  TTrayHome Home({{"GenIfName", "lo"}}, true);
  auto P = Home.Start(*Desktop);
  const std::optional<TXWindow> Icon = WaitForIcon();
  ASSERT_TRUE(Icon) << P->Output().toStdString();
  // Started with the desktop and a tray there: hidden, no window shown at all (the window shown by
  // the click below is its first).
  EXPECT_FALSE(TProgramWindows(*X).Main);
  EXPECT_EQ(Home.Shown("TfmKZRMain"), 0);
  X->Grab(Shot("1-hidden"));

  // A click on the icon shows the window, for the first time.
  ASSERT_TRUE(X->Click(Icon->Geometry.center()));
  ASSERT_TRUE(WaitUntil([&] { return TProgramWindows(*X).Main.has_value() && Home.Shown("TfmKZRMain") > 0; }, 20000))
      << P->Output().toStdString();
  EXPECT_EQ(Home.Shown("TfmKZRMain"), 1);

  // The right click opens the tray menu; its Quit quits, and Quit saves.
  EXPECT_EQ(Home.Stored("WindowMaximized"), "<missing>");
  PressInTrayMenu(*Icon, "Quit", Shot("2-menu"));
  ASSERT_TRUE(P->WaitForEnd(15000)) << "Quit did not end the program";
  EXPECT_EQ(P->ExitCode(), 0) << P->Output().toStdString();
  EXPECT_EQ(Home.Stored("WindowMaximized"), "0");
}

TEST_F(MainWindowTray, ClosingHidesToTheTrayAndTheProgramRunsOn)
{
  StartTray();
  TTrayHome Home({{"GenIfName", "lo"}, {"GenMinToTray", "-1"}}, false);
  auto P = Home.Start(*Desktop);
  ASSERT_TRUE(WaitForIcon()) << P->Output().toStdString();
  const std::optional<TXWindow> Main = WaitForActiveMain(20000);
  ASSERT_TRUE(Main) << "the window did not show and get the keyboard: " << P->Output().toStdString();
  X->Grab(Shot("3-shown"));
  ASSERT_TRUE(CloseActive());
  ASSERT_TRUE(WaitUntil([&] { return !TProgramWindows(*X).Main; }, 20000)) << "closing did not hide the window";
  EXPECT_TRUE(P->Running());
  // Saved as it hid.
  EXPECT_TRUE(WaitUntil([&] { return Home.Stored("WindowMaximized") != "<missing>"; }, 20000));

  // The icon brings it back (the program ran on), and the end of the session ends it.
  const std::optional<TXWindow> Icon = WaitForIcon();
  ASSERT_TRUE(Icon);
  ASSERT_TRUE(X->Click(Icon->Geometry.center()));
  EXPECT_TRUE(WaitUntil([&] { return TProgramWindows(*X).Main.has_value(); }, 20000));
  EXPECT_TRUE(P->Running());
  EXPECT_EQ(P->Stop(), 0) << P->Output().toStdString();
}

TEST_F(MainWindowTray, WithoutATrayTheWindowShowsAndClosingQuits)
{
  // Started with the desktop, but no tray comes: after its wait for one the window shows.
  TTrayHome Home({{"GenIfName", "lo"}, {"GenMinToTray", "-1"}}, true);
  QElapsedTimer Clock;
  Clock.start();
  auto P = Home.Start(*Desktop);
  const std::optional<TXWindow> Main = WaitForActiveMain(TrayWaitAtStart + 30000);
  ASSERT_TRUE(Main) << "the window did not show and get the keyboard: " << P->Output().toStdString();
  EXPECT_GE(Clock.elapsed(), TrayWaitAtStart) << "the window did not wait for a tray";
  X->Grab(Shot("4-no-tray"));
  // Hiding is asked for, but nothing could bring the window back: closing quits.
  ASSERT_TRUE(CloseActive());
  ASSERT_TRUE(P->WaitForEnd(20000)) << "closing did not end the program";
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
  auto P = Home.Start(*Desktop);
  const std::optional<TXWindow> Icon = WaitForIcon();
  ASSERT_TRUE(Icon) << P->Output().toStdString();
  PressInTrayMenu(*Icon, "Quit");
  ASSERT_TRUE(P->WaitForEnd(15000)) << "Quit did not end the program";
  EXPECT_EQ(P->ExitCode(), 0) << P->Output().toStdString();
  EXPECT_EQ(Home.Shown("TfmKZRMain"), 0);
  EXPECT_EQ(Home.Stored("WindowLeft"), "50");
  EXPECT_EQ(Home.Stored("WindowTop"), "60");
  EXPECT_EQ(Home.Stored("WindowWidth"), "1000");
  EXPECT_EQ(Home.Stored("WindowHeight"), "600");
  EXPECT_EQ(Home.Stored("WindowMaximized"), "0");
}
