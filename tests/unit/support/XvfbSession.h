#pragma once
// An X server of the test's own (Xvfb) for driving the real program: its windows found by name,
// clicks and keys through xdotool, pictures of the screen and window closing through the build's
// x-helper (tools/x-helper, found from the build tree the tests run in). No window manager runs:
// windows sit where the program puts them.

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
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace TestSupport {

// A program that runs for the scope: terminated, then killed after 5 s, at the end.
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
  int Stop()
  {
    if (FProcess.state() == QProcess::NotRunning)
      return ExitCode();
    FProcess.terminate();
    if (!FProcess.waitForFinished(15000)) {
      FProcess.kill();
      FProcess.waitForFinished(5000);
      return -1;
    }
    return ExitCode();
  }
  // Waits for it to end by itself; false when it still runs after TimeoutMs.
  bool WaitForEnd(int TimeoutMs) { return FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(TimeoutMs); }
  int ExitCode() const { return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1; }
  QString Output() { return QString::fromLocal8Bit(FProcess.readAll()); }
  QProcess& Process() { return FProcess; }

private:
  QProcess FProcess;
};

// Polls Done every 50 ms until it is true or TimeoutMs have passed.
inline bool WaitFor(const std::function<bool()>& Done, int TimeoutMs)
{
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() >= TimeoutMs)
      return false;
    QThread::msleep(50);
  }
  return true;
}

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
        return QString::fromLatin1(Program) + QStringLiteral(" is not installed (scripts/setup installs it)");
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
    if (!WaitFor([&] { return Run(Helper(), {QStringLiteral("windows"), QStringLiteral("-")}) == 0; }, 10000))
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
      P.kill();
      P.waitForFinished(2000);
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
    QThread::msleep(150);
    return Xdotool({QStringLiteral("click"), QString::number(Button)}) == 0;
  }
  // Keys by xdotool's names ("Escape", "ctrl+p", "Down"), 120 ms apart.
  bool Keys(const QStringList& Keys) const
  {
    return Xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")} + Keys) == 0;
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
  // The part of the screen that the windows of Class cover, with a margin.
  QRect Covered(const QString& Class, int Margin = 12) const
  {
    QRect All;
    for (const TXWindow& W : Windows(Class))
      All |= W.Geometry;
    return All.isValid() ? All.adjusted(-Margin, -Margin, Margin, Margin).intersected(QRect(0, 0, 1 << 15, 1 << 15))
                         : QRect();
  }
  // Asks the window to close, as a window manager's close button does.
  bool Close(const QString& WindowId) const { return Run(Helper(), {QStringLiteral("close"), WindowId}) == 0; }

  static QString Helper() { return QDir::current().absoluteFilePath(QStringLiteral("tools/x-helper")); }

private:
  TBackgroundProcess FServer;
  QString FDisplay;
};

} // namespace TestSupport
