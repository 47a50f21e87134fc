#pragma once
// Small helpers for tests that run outside programs: a temporary folder, a command run to its end,
// and a helper server that prints "PORT <n>" when it listens and stops when its stdin closes.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace TestSupport {

inline std::string SourceDir()
{
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  return dir ? dir : ".";
}

// Runs a program to its end (at most 60 s); throws with its output when it fails.
inline void RunOrThrow(const QString& Program, const QStringList& Args, const QString& WorkDir = {})
{
  QProcess p;
  if (!WorkDir.isEmpty())
    p.setWorkingDirectory(WorkDir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(Program, Args);
  if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    throw std::runtime_error((Program + " " + Args.join(' ') + ": " + QString::fromUtf8(p.readAll())).toStdString());
}

// Ends a child process with SIGTERM, and kills it when it has not ended after TermWaitMs; its exit
// code, or -1 when it had to be killed or crashed.
inline int EndProcess(QProcess& P, int TermWaitMs)
{
  if (P.state() != QProcess::NotRunning) {
    P.terminate();
    if (!P.waitForFinished(TermWaitMs)) {
      P.kill();
      P.waitForFinished(5'000);
      return -1;
    }
  }
  return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
}

class THelperServer
{
public:
  THelperServer(const QString& Program, const QStringList& Args)
  {
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(Program, Args);
    if (!FProcess.waitForStarted(10'000))
      throw std::runtime_error("cannot start " + Program.toStdString());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QByteArray out;
    while (!out.contains('\n') && std::chrono::steady_clock::now() < until) {
      FProcess.waitForReadyRead(200);
      out += FProcess.readAllStandardOutput();
      if (FProcess.state() == QProcess::NotRunning)
        break;
    }
    if (!out.startsWith("PORT "))
      throw std::runtime_error("helper server did not start: " + out.toStdString());
    FPort = static_cast<quint16>(out.mid(5).trimmed().toUInt());
  }
  ~THelperServer()
  {
    // It stops when its input closes.
    FProcess.closeWriteChannel();
    if (!FProcess.waitForFinished(5'000))
      EndProcess(FProcess, 5'000);
  }
  THelperServer(const THelperServer&) = delete;
  THelperServer& operator=(const THelperServer&) = delete;

  quint16 Port() const { return FPort; }

private:
  QProcess FProcess;
  quint16 FPort = 0;
};

} // namespace TestSupport
