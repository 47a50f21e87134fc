// ctest-labels: native
// Windows fit the screen with the window manager's frame: a desktop of the test's own (Xvfb with
// openbox) per screen size, small (640 x 480) and large at 200 % (1400 x 900), on which this test
// program runs again to open the main window, the device manager and the settings dialog through
// their commands. Each window, frame and title bar included, must lie inside the screen's available
// area, and its bottom row must be whole and inside the window. Pictures of each window go to
// screenshots/ in the build tree.
#include "FindChild.h"
#include "GUI.DeviceManager.h"
#include "GUI.Settings.h"
#include "MainWindowFixture.h"
#include "XvfbSession.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using TestSupport::Child;
using TestSupport::TDesktop;
using TestSupport::WaitUntil;

// Set by the desktop test for the run inside a desktop: the language, dark mode and a name for the
// pictures.
constexpr const char* LanguageVariable = "CORVANE_FIT_LANGUAGE";
constexpr const char* DarkVariable = "CORVANE_FIT_DARK";
constexpr const char* ShotVariable = "CORVANE_FIT_SHOTS";

std::string Text(const QRect& R)
{
  return QStringLiteral("%1,%2 %3x%4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height()).toStdString();
}

// Each widget whole: not squeezed below what its contents need.
void ExpectWhole(const QWidget& W, const char* What)
{
  const QSize Needed = W.minimumSizeHint();
  EXPECT_TRUE(W.width() >= Needed.width() && W.height() >= Needed.height())
      << What << " " << W.width() << "x" << W.height() << " needs " << Needed.width() << "x" << Needed.height();
}

QString ShotFile(const QString& Name)
{
  const QString File = QDir::current().absoluteFilePath(
      QStringLiteral("screenshots/screenfit-%1-%2.png").arg(qEnvironmentVariable(ShotVariable), Name));
  QDir().mkpath(QFileInfo(File).absolutePath());
  return File;
}

// Where the X server has a window: its frame from the window manager (the top window above it) and
// the window itself, in the program's pixels; both invalid when it is not framed.
struct TXPlace
{
  QRect Frame, Client;
};

TXPlace XPlace(const QWidget& Window)
{
  auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* Connection = X11 ? X11->connection() : nullptr;
  if (!Connection || !Window.windowHandle())
    return {};
  const auto Free = [](void* Reply) { std::free(Reply); };
  const auto Geometry = [&](xcb_window_t W) {
    return std::unique_ptr<xcb_get_geometry_reply_t, decltype(Free)>(
        xcb_get_geometry_reply(Connection, xcb_get_geometry(Connection, W), nullptr), Free);
  };
  const xcb_window_t Client = xcb_window_t(Window.windowHandle()->winId());
  xcb_window_t Top = Client;
  for (;;) {
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(Free)> Tree(
        xcb_query_tree_reply(Connection, xcb_query_tree(Connection, Top), nullptr), Free);
    if (!Tree)
      return {};
    if (Tree->parent == Tree->root)
      break;
    Top = Tree->parent;
  }
  const auto F = Geometry(Top);
  const auto C = Geometry(Client);
  const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(Free)> At(
      xcb_translate_coordinates_reply(Connection, xcb_translate_coordinates(Connection, Client, F ? F->root : 0, 0, 0),
                                      nullptr),
      Free);
  if (Top == Client || !F || !C || !At)
    return {};
  const qreal Ratio = Window.windowHandle()->devicePixelRatio();
  const auto Logical = [Ratio](int X, int Y, int W, int H) {
    return QRectF(X / Ratio, Y / Ratio, W / Ratio, H / Ratio).toAlignedRect();
  };
  return {Logical(F->x, F->y, F->width + 2 * F->border_width, F->height + 2 * F->border_width),
          Logical(At->dst_x, At->dst_y, C->width, C->height)};
}

class ScreenFitInsideDesktop : public TestSupport::MainWindowTest
{
protected:
  // Waits for the window manager's frame, then for the window to be fitted with it; checks that the
  // window and each of Bottom are whole, Bottom inside the window, and takes a picture.
  void ExpectInside(QWidget& Window, const std::vector<QWidget*>& Bottom, const char* Name)
  {
    SCOPED_TRACE(Name);
    QWindow* Handle = Window.windowHandle();
    ASSERT_NE(Handle, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Handle->isExposed() && XPlace(Window).Frame.isValid(); }, 10000))
        << "not shown in a frame of the window manager";
    // Inside, and the program in step with the X server about where the window is.
    const QRect Area = Window.screen()->availableGeometry();
    const bool Inside = WaitUntil(
        [&] {
          const TXPlace P = XPlace(Window);
          return Area.contains(P.Frame) && P.Client == Window.geometry();
        },
        5000);
    QGuiApplication::primaryScreen()->grabWindow(0).save(ShotFile(QLatin1String(Name)), "PNG");
    EXPECT_TRUE(Inside) << "frame " << Text(XPlace(Window).Frame) << " window " << Text(XPlace(Window).Client) << " ("
                        << Text(Window.geometry()) << ") outside " << Text(Area);
    ExpectWhole(Window, Name);
    for (QWidget* W : Bottom) {
      const QRect Place(W->mapTo(&Window, QPoint(0, 0)), W->size());
      EXPECT_TRUE(W->isVisible()) << W->metaObject()->className();
      EXPECT_TRUE(Window.rect().contains(Place))
          << W->metaObject()->className() << " at " << Text(Place) << " in " << Text(Window.rect());
      ExpectWhole(*W, W->metaObject()->className());
    }
  }
};

TEST_F(ScreenFitInsideDesktop, MainWindowDeviceManagerAndSettings)
{
  const QString Language = qEnvironmentVariable(LanguageVariable);
  if (Language.isEmpty())
    GTEST_SKIP() << "runs on the desktops of ScreenFitDesktop";
  Database().WriteConfig("Language", Language.toStdString());
  if (qEnvironmentVariableIsSet(DarkVariable))
    Database().WriteConfig("DarkMode", true);
  TfmKZRMain& Main = Open();
  // An adapter chosen: no settings dialog at the first tick.
  Change([&](TSettings& S) { S.AdapterName = "eth9"; });
  Main.show();
  ExpectInside(Main, {Main.statusBar()}, "main");

  OnModal = [&](QDialog& Dialog) {
    Dialog.show();
    if (auto* Manager = qobject_cast<TfmDeviceManager*>(&Dialog))
      ExpectInside(Dialog,
                   {Manager->btActivity, Manager->btEdit, Manager->btDelete, Manager->btExport, Manager->btImport,
                    Manager->edFind},
                   "devices");
    else if (auto* Settings = qobject_cast<TfmSettings*>(&Dialog)) {
      ExpectInside(Dialog, {Child<QPushButton>(*Settings, "btOK")}, "settings");
      // Every page whole too, scrolled where the dialog is lower than the page.
      const QWidget* Pages[] = {Child<QWidget>(*Settings, "tsBasic"), Child<QWidget>(*Settings, "tsAdvanced"),
                                Child<QWidget>(*Settings, "tsWhitelisting"), Child<QWidget>(*Settings, "tsEmail")};
      for (int I = 0; I < int(std::size(Pages)); ++I) {
        Child<QTabWidget>(*Settings, "pcSettings")->setCurrentIndex(I);
        ExpectWhole(*Pages[I], "page");
        // What does not show of it can be scrolled to.
        const QAbstractScrollArea* Scroller = nullptr;
        for (QWidget* W = Pages[I]->parentWidget(); W && !Scroller; W = W->parentWidget())
          Scroller = qobject_cast<const QAbstractScrollArea*>(W);
        EXPECT_TRUE(WaitUntil(
            [&] {
              return Pages[I]->visibleRegion().boundingRect().height() >= Pages[I]->height() ||
                     (Scroller && Scroller->verticalScrollBar()->isVisible());
            },
            5000))
            << "page " << I << " cut";
        Dialog.grab().save(ShotFile(QStringLiteral("settings-page%1").arg(I + 1)), "PNG");
      }
    }
    Dialog.hide();
    return int(QDialog::Rejected);
  };
  Child<QAction>(Main, "acDeviceManager")->trigger();
  Child<QAction>(Main, "acSettings")->trigger();
  EXPECT_EQ(Dialogs, (QStringList{QStringLiteral("TfmDeviceManager"), QStringLiteral("TfmSettings")}));
}

TEST(ScreenFitDesktop, WindowsLieInsideTheScreenWithTheirFrames)
{
  const QString Missing = TDesktop::Missing();
  if (!Missing.isEmpty())
    GTEST_SKIP() << Missing.toStdString();
  const struct
  {
    const char* Screen;
    const char* Scale;
  } Desktops[] = {{"640x480x24", "1"}, {"1400x900x24", "2"}};
  // German has the longest texts.
  const struct
  {
    const char* Language;
    bool Dark;
  } Looks[] = {{"English", false}, {"German", true}};
  for (const auto& D : Desktops) {
    SCOPED_TRACE(D.Screen);
    const TDesktop Desktop{QString::fromLatin1(D.Screen)};
    ASSERT_TRUE(Desktop.Ok()) << "the desktop (Xvfb, session bus, openbox) did not start";
    for (const auto& L : Looks) {
      SCOPED_TRACE(L.Language);
      QProcessEnvironment Env = Desktop.Environment();
      Env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(D.Scale));
      Env.insert(QString::fromLatin1(LanguageVariable), QString::fromLatin1(L.Language));
      if (L.Dark)
        Env.insert(QString::fromLatin1(DarkVariable), QStringLiteral("1"));
      Env.insert(QString::fromLatin1(ShotVariable),
                 QStringLiteral("%1-%2-%3")
                     .arg(QString::fromLatin1(D.Screen).section(QLatin1Char('x'), 0, 1), QString::fromLatin1(L.Language),
                          L.Dark ? QStringLiteral("dark") : QStringLiteral("light")));
      QProcess Run;
      Run.setProcessEnvironment(Env);
      Run.setProcessChannelMode(QProcess::MergedChannels);
      Run.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ScreenFitInsideDesktop.*")});
      const bool Ended = Run.waitForFinished(120000);
      if (!Ended)
        TestSupport::EndProcess(Run, 2000);
      const std::string Output = Run.readAll().toStdString();
      EXPECT_TRUE(Ended && Run.exitStatus() == QProcess::NormalExit && Run.exitCode() == 0) << Output;
    }
  }
}

} // namespace
