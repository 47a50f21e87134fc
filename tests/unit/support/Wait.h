#pragma once
// The one bounded wait of the tests: polls a condition while serving this thread's Qt events, so that
// results that threads hand over through the event loop (Synchronize, OnTerminate, queued signals,
// QProcess output) arrive meanwhile.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>

namespace TestSupport {

// True as soon as Done is; false when it is still false after TimeoutMs. Choose a limit that only a
// real fault reaches: on a loaded machine an event may come seconds late.
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs)
{
  QElapsedTimer Clock;
  Clock.start();
  for (;;) {
    if (Done())
      return true;
    if (Clock.elapsed() >= TimeoutMs)
      return Done();
    const bool Serve = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (Serve)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is queued: no busy loop beside the work awaited.
    QThread::msleep(Serve ? 2 : 10);
  }
}

// Serves the events queued on this thread so far: a box queued behind the end of a scan has been
// shown by then. False when they were not done within TimeoutMs.
inline bool ServeQueued(int TimeoutMs = 30000)
{
  const auto Served = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(QCoreApplication::instance(), [Served] { *Served = true; }, Qt::QueuedConnection);
  return WaitUntil([&] { return *Served; }, TimeoutMs);
}

} // namespace TestSupport
