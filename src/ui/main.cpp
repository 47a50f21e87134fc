// Program entry: the application object, the main window, the message loop, and the shutdown
// that lets no probe thread outlive what it uses.

#include "Core.AutoRun.h"
#include "Core.Install.Linux.h"
#include "Core.Lang.h"
#include "GUI.MainView.h"
#include "GUI.SessionEnd.h"
#include "RTL.SysUtils.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

int main(int argc, char* argv[])
{
  // Standard error whose reader has ended (the pipe of a session that is gone) would end the
  // watcher at its next record: the write fails instead, and the record is lost. Sockets whose
  // peer has gone fail the same way. Programs started later get the default back from QProcess.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  try {
    // A broken translation table stops the start here, with its reason.
    (void)Lang->CurrentName();
  } catch (const std::exception& E) {
    RecordFailure(E.what());
    return 1;
  }

  // Presence marks for the life of the process; other copies and installers look for them.
  InstallMutex();

  // SIGTERM and SIGINT end the session the way Quit does.
  const bool SignalsOk = InstallSessionEndSignals();
  int Result = 0;
  {
    // Started with the desktop: hidden in the tray (the window shows itself when no tray comes).
    const bool ShownAtStart = !AutoRunStatus().GetEnabled();
    auto Main = std::make_unique<TfmKZRMain>(QApplication::arguments(), ShownAtStart);
    std::unique_ptr<QSocketNotifier> Notifier;
    if (SignalsOk) {
      Notifier = std::make_unique<QSocketNotifier>(SessionEndSignalFd(), QSocketNotifier::Read);
      QObject::connect(Notifier.get(), &QSocketNotifier::activated, Main.get(), [&Main] {
        DrainSessionEndSignal();
        Main->AppEndSession();
      });
    }
    Result = App.exec();
    Notifier.reset();
    Main.reset();
  }
  // Mail or update threads still under way use the event loop until they have freed themselves.
  // Probe threads were told to stop when the window went, but one in the middle of an echo or a
  // look-up would hold the end up by a second or more: the process ends without them, and without
  // the static destructors that they might still reach.
  if (!TThread::WaitForSelfFreeing(15000)) {
    std::fflush(nullptr);
    _exit(Result);
  }
  return Result;
}
