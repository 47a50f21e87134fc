// ctest-labels: native
// The dark title bar request on X11: a private Xvfb server, and this test program run again on it
// (the program's own application object runs offscreen).
#include "darkmode/DarkMode.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

// The parent test sets this variable in the child's environment. Both tests read it to decide
// which of the two runs they belong to.
const char ChildVariable[] = "CORVANE_X11_CHILD";

#if QT_CONFIG(xcb)
// Deleter for xcb replies, which the caller must release with free.
struct TFree
{
  void operator()(void* P) const { std::free(P); }
};

xcb_atom_t Atom(xcb_connection_t* C, const char* Name)
{
  // The 0 means the atom is created if missing. This blocks for a round trip; a failed request
  // yields no reply and XCB_ATOM_NONE.
  std::unique_ptr<xcb_intern_atom_reply_t, TFree> Reply(
      xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr));
  return Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's _GTK_THEME_VARIANT as UTF-8 text; "<none>" when it has none.
std::string ThemeVariant(QWidget& Window)
{
  // Gives pending events a chance to run before the property is read.
  QApplication::processEvents();
  // This is only valid on the xcb platform, which OnTheXServer asserts before calling here.
  auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* C = X11->connection();
  const xcb_atom_t Variant = Atom(C, "_GTK_THEME_VARIANT");
  std::unique_ptr<xcb_get_property_reply_t, TFree> Reply(xcb_get_property_reply(
      C, xcb_get_property(C, 0, static_cast<xcb_window_t>(Window.winId()), Variant, XCB_ATOM_ANY, 0, 16), nullptr));
  if (!Reply || Reply->type == XCB_ATOM_NONE)
    return "<none>";
  // Any other type or format gives "<wrong type>", so a wrongly typed value can never equal
  // "dark".
  if (Reply->type != Atom(C, "UTF8_STRING") || Reply->format != 8)
    return "<wrong type>";
  return std::string(static_cast<const char*>(xcb_get_property_value(Reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(Reply.get())));
}
#endif

} // namespace

TEST(DarkTitleBarX11, WindowsGetTheDarkVariantUnderXvfb)
{
  // In the child run, this test is skipped so the program does not start itself again.
  if (qEnvironmentVariableIsSet(ChildVariable))
    GTEST_SKIP() << "this is the run on the X server";
  const QString Xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (Xvfb.isEmpty())
    GTEST_SKIP() << "Xvfb is not installed";

  QProcess Server;
  // With -displayfd 1, Xvfb picks a free display and writes its number and a newline on standard
  // output. -nolisten tcp keeps it off the network.
  Server.start(Xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24")});
  ASSERT_TRUE(Server.waitForStarted(10'000));
  QByteArray Display;
  QElapsedTimer Clock;
  Clock.start();
  // Reads until a newline arrives, 10 seconds pass, or the server exits, whichever comes first.
  while (!Display.contains('\n') && Clock.elapsed() < 10'000 && Server.state() == QProcess::Running) {
    Server.waitForReadyRead(200);
    Display += Server.readAllStandardOutput();
  }
  ASSERT_TRUE(Display.contains('\n')) << "Xvfb gave no display number";

  QProcess Child;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  // For example, output "99\n" becomes DISPLAY ":99".
  Env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(Display.trimmed()));
  Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  Env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
  Child.setProcessEnvironment(Env);
  Child.setProcessChannelMode(QProcess::MergedChannels);
  // Runs this same test program, filtered to the child test. Merged channels put the child's whole
  // report into Output.
  Child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DarkTitleBarX11.OnTheXServer")});
  const bool Finished = Child.waitForFinished(60'000);
  if (!Finished)
    Child.kill();
  const QByteArray Output = Child.readAll();
  // The server is stopped before any assertion, because a failing ASSERT returns early and would
  // leave it running.
  Server.terminate();
  if (!Server.waitForFinished(5'000))
    Server.kill();
  ASSERT_TRUE(Finished) << Output.toStdString();
  EXPECT_EQ(Child.exitCode(), 0) << Output.toStdString();
  // A skipped child also exits with 0, so the summary must show that the one test passed.
  EXPECT_TRUE(Output.contains("[  PASSED  ] 1 test")) << Output.toStdString();
}

TEST(DarkTitleBarX11, OnTheXServer)
{
  if (!qEnvironmentVariableIsSet(ChildVariable))
    GTEST_SKIP() << "runs on the X server that WindowsGetTheDarkVariantUnderXvfb starts";
#if QT_CONFIG(xcb)
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  // A window already shown gets the property when dark mode comes.
  QWidget Early;
  Early.show();
  // Before dark mode, a shown window has no variant. After enabling, the same window gets "dark"
  // without being shown again.
  EXPECT_EQ(ThemeVariant(Early), "<none>");
  TDarkMode Controller(nullptr);
  Controller.EnableDarkMode();
  ASSERT_TRUE(Controller.Applied());
  EXPECT_EQ(ThemeVariant(Early), "dark");

  QWidget Window;
  Window.show();
  EXPECT_EQ(ThemeVariant(Window), "dark");
  QDialog Dialog;
  Dialog.show();
  EXPECT_EQ(ThemeVariant(Dialog), "dark");
  QWidget Frameless(nullptr, Qt::FramelessWindowHint);
  Frameless.show();
  // Frameless windows and popups must stay without the property.
  EXPECT_EQ(ThemeVariant(Frameless), "<none>");
  QMenu Popup;
  Popup.addAction(QStringLiteral("x"));
  Popup.popup(QPoint(10, 10));
  EXPECT_EQ(ThemeVariant(Popup), "<none>");
  Popup.hide();
#else
  GTEST_SKIP() << "Qt without X11 support";
#endif
}
