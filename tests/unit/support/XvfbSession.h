#pragma once
// An X server of the test's own (Xvfb) for driving the real program: its windows found by name,
// clicks and keys through xdotool, pictures of the screen through the build's x-helper
// (tools/x-helper, found from the build tree the tests run in). TXvfb alone runs no window
// manager: windows sit where the program puts them. TDesktop adds one, and the buses through which
// a driver reaches the program's accessibility interface.

#include "TestProcess.h"
#include "Wait.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace TestSupport {

// A program that runs for the scope: terminated at the end, and killed when it has not ended 15 s later.
class TBackgroundProcess
{
public:
  // Output: the program's standard output and error together (Output()); else standard output only,
  // its errors dropped.
  TBackgroundProcess(const QString& Program, const QStringList& Args, const QProcessEnvironment& Env = {},
                     bool MergeOutput = true)
  {
    if (!Env.isEmpty())
      FProcess.setProcessEnvironment(Env);
    if (MergeOutput)
      FProcess.setProcessChannelMode(QProcess::MergedChannels);
    else
      FProcess.setStandardErrorFile(QProcess::nullDevice());
    FProcess.start(Program, Args);
    FProcess.waitForStarted(10000);
  }
  ~TBackgroundProcess() { Stop(); }
  TBackgroundProcess(const TBackgroundProcess&) = delete;
  TBackgroundProcess& operator=(const TBackgroundProcess&) = delete;

  bool Running() const { return FProcess.state() == QProcess::Running; }
  // Ends it with SIGTERM; its exit code, or -1 when it had to be killed or crashed.
  int Stop() { return EndProcess(FProcess, 15000); }
  // Waits for it to end by itself; false when it still runs after TimeoutMs.
  bool WaitForEnd(int TimeoutMs) { return FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(TimeoutMs); }
  int ExitCode() const { return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1; }
  QString Output() { return QString::fromLocal8Bit(FProcess.readAll()); }
  QProcess& Process() { return FProcess; }

private:
  QProcess FProcess;
};

struct TXWindow
{
  QString Id;
  QRect Geometry; // on the screen
};

class TXvfb
{
public:
  // What the session needs; empty when every program is there.
  static QString Missing()
  {
    for (const char* Program : {"Xvfb", "xdotool"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(Program)).isEmpty())
        return QString::fromLatin1(Program) + QStringLiteral(" is not installed (scripts/setup --tests installs it)");
    if (!QFile::exists(Helper()))
      return Helper() + QStringLiteral(" is not built");
    return {};
  }

  explicit TXvfb(const QString& Screen = QStringLiteral("1280x900x24"))
      : FServer(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), Screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                {}, false)
  {
    // The server picks a free display and writes its number to its standard output (its complaints
    // about displays taken meanwhile go to its standard error).
    QByteArray Number;
    QElapsedTimer Clock;
    Clock.start();
    while (!Number.contains('\n') && Clock.elapsed() < 10000 && FServer.Running()) {
      FServer.Process().waitForReadyRead(200);
      Number += FServer.Process().readAllStandardOutput();
    }
    if (!Number.contains('\n'))
      return;
    FDisplay = QLatin1Char(':') + QString::fromLatin1(Number.trimmed());
    // Ready once a client gets in.
    if (!WaitUntil([&] { return Run(Helper(), {QStringLiteral("windows"), QStringLiteral("-")}) == 0; }, 10000))
      FDisplay.clear();
  }

  bool Ok() const { return !FDisplay.isEmpty(); }
  const QString& Display() const { return FDisplay; }

  // The environment of a program on this display: X11 through xcb, no StatusNotifier host on a
  // session bus (a tray icon goes to an XEmbed tray or nowhere), no scaling.
  QProcessEnvironment Environment() const
  {
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("DISPLAY"), FDisplay);
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvane-test-bus"));
    Env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    Env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return Env;
  }

  // Runs a program on the display to its end (at most 10 s); its exit code, -1 when it hung.
  int Run(const QString& Program, const QStringList& Args, QByteArray* Output = nullptr) const
  {
    QProcess P;
    P.setProcessEnvironment(Environment());
    P.start(Program, Args);
    if (!P.waitForFinished(10000)) {
      EndProcess(P, 2000);
      return -1;
    }
    if (Output)
      *Output = P.readAllStandardOutput();
    return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
  }
  int Xdotool(const QStringList& Args, QByteArray* Output = nullptr) const
  {
    return Run(QStringLiteral("xdotool"), Args, Output);
  }

  // The viewable windows of a program (WM_CLASS class Class: Qt programs use the application name),
  // embedded ones such as tray icons included, with their place on the screen.
  std::vector<TXWindow> Windows(const QString& Class) const
  {
    std::vector<TXWindow> Result;
    QByteArray Lines;
    if (Run(Helper(), {QStringLiteral("windows"), Class}, &Lines) != 0)
      return Result;
    for (const QByteArray& Line : Lines.split('\n')) {
      const QList<QByteArray> F = Line.simplified().split(' ');
      if (F.size() == 5)
        Result.push_back({QString::fromLatin1(F[0]), QRect(F[1].toInt(), F[2].toInt(), F[3].toInt(), F[4].toInt())});
    }
    return Result;
  }

  bool Click(const QPoint& Point, int Button = 1) const
  {
    // Not "mousemove --sync": it waits for ever when the pointer is there already.
    if (Xdotool({QStringLiteral("mousemove"), QString::number(Point.x()), QString::number(Point.y())}) != 0)
      return false;
    // The click goes where the server has the pointer: wait until it has it there.
    const QByteArray There = "x:" + QByteArray::number(Point.x()) + " y:" + QByteArray::number(Point.y()) + ' ';
    const bool Arrived = TestSupport::WaitUntil(
        [&] {
          QByteArray Where;
          return Xdotool({QStringLiteral("getmouselocation")}, &Where) == 0 && Where.startsWith(There);
        },
        10000);
    return Arrived && Xdotool({QStringLiteral("click"), QString::number(Button)}) == 0;
  }
  // A picture of the screen, or of Part of it.
  bool Grab(const QString& File, const QRect& Part = {}) const
  {
    QDir().mkpath(QFileInfo(File).absolutePath());
    QStringList Args{QStringLiteral("grab"), File};
    if (Part.isValid())
      Args << QString::number(Part.x()) << QString::number(Part.y()) << QString::number(Part.width())
           << QString::number(Part.height());
    return Run(Helper(), Args) == 0;
  }
  // The window that has the keyboard (as the window manager says), empty when none has.
  QString ActiveWindow() const
  {
    QByteArray Id;
    return Xdotool({QStringLiteral("getactivewindow")}, &Id) == 0 ? QString::fromLatin1(Id.trimmed()) : QString();
  }

  static QString Helper() { return QDir::current().absoluteFilePath(QStringLiteral("tools/x-helper")); }

private:
  TBackgroundProcess FServer;
  QString FDisplay;
};

// A desktop on its own X server for driving the program through its accessibility interface: a
// session bus (the accessibility bus comes up on it through at-spi2-core) and a small window manager
// (openbox), so that focus, dialogs and closing of windows behave as they do for a person.
class TDesktop
{
public:
  // What the desktop needs; empty when every program is there.
  static QString Missing()
  {
    const QString X = TXvfb::Missing();
    if (!X.isEmpty())
      return X;
    for (const char* Program : {"dbus-daemon", "dbus-send", "openbox"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(Program)).isEmpty())
        return QString::fromLatin1(Program) + QStringLiteral(" is not installed (scripts/setup --tests installs it)");
    if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
      return QStringLiteral("at-spi2-core is not installed (scripts/setup --tests installs it)");
    if (!QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/pyatspi")))
      return QStringLiteral("python3-pyatspi is not installed (scripts/setup --tests installs it)");
    return {};
  }

  explicit TDesktop(const QString& Screen) : FX(Screen)
  {
    if (!FX.Ok() || !FDir.isValid())
      return;
    // A socket file, not an abstract one: the program runs in another network namespace.
    const QString Address = QStringLiteral("unix:path=") + FDir.path() + QStringLiteral("/bus");
    // The accessibility bus puts its socket into the runtime folder, named after the display only:
    // a folder of this desktop's own, so that desktops of other tests running at the same time, or
    // one ending on a display number now used again, cannot take or remove it.
    QProcessEnvironment BusEnv = QProcessEnvironment::systemEnvironment();
    BusEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), FDir.path());
    FBus = std::make_unique<TBackgroundProcess>(
        QStringLiteral("dbus-daemon"),
        QStringList{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + Address,
                    QStringLiteral("--print-address=1")},
        BusEnv, false);
    QByteArray Printed;
    if (!WaitUntil(
            [&] {
              FBus->Process().waitForReadyRead(100);
              Printed += FBus->Process().readAllStandardOutput();
              return Printed.contains('\n') || !FBus->Running();
            },
            10000) ||
        !FBus->Running())
      return;
    FAddress = QString::fromLatin1(Printed.trimmed());
    // The accessibility bus, started through the session bus; ready once it gives its address.
    QProcess Ask;
    Ask.setProcessEnvironment(Environment());
    Ask.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                            QStringLiteral("--reply-timeout=20000"), QStringLiteral("--dest=org.a11y.Bus"),
                                            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
    if (!Ask.waitForFinished(25000) || Ask.exitCode() != 0) {
      FAddress.clear();
      return;
    }
    // The window manager runs its start-up command once it manages the screen.
    const QString Ready = FDir.path() + QStringLiteral("/wm-ready");
    FWm = std::make_unique<TBackgroundProcess>(
        QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                               QStringLiteral("touch ") + Ready},
        Environment());
    if (!WaitUntil([&] { return QFile::exists(Ready) || !FWm->Running(); }, 15000) || !FWm->Running())
      FAddress.clear();
  }

  bool Ok() const { return !FAddress.isEmpty(); }
  const TXvfb& X() const { return FX; }

  // The environment of a program on this desktop, its accessibility interface on.
  QProcessEnvironment Environment() const
  {
    QProcessEnvironment Env = FX.Environment();
    Env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FAddress);
    Env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    Env.remove(QStringLiteral("NO_AT_BRIDGE"));
    return Env;
  }

private:
  TXvfb FX;
  QTemporaryDir FDir;
  QString FAddress;
  std::unique_ptr<TBackgroundProcess> FBus;
  std::unique_ptr<TBackgroundProcess> FWm;
};

} // namespace TestSupport
