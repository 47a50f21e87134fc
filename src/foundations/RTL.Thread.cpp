#include "RTL.Thread.h"

#include "RTL.SysUtils.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <utility>

// ---- TEvent ----

TEvent::TEvent(bool ManualReset, bool InitialState) : FManualReset(ManualReset), FSignaled(InitialState) {}

void TEvent::SetEvent()
{
  {
    std::lock_guard lock(FLock);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent()
{
  std::lock_guard lock(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t Timeout)
{
  std::unique_lock lock(FLock);
  auto signaled = [this] { return FSignaled; };
  if (Timeout == UINT32_MAX)
    FCond.wait(lock, signaled);
  else if (!FCond.wait_for(lock, std::chrono::milliseconds(Timeout), signaled))
    return TWaitResult::wrTimeout;
  if (!FManualReset)
    FSignaled = false;
  return TWaitResult::wrSignaled;
}

// ---- TThread ----

namespace {

// Our threads never run an event loop of their own: they block, and hand work to the GUI thread.
// Qt would still give each thread a dispatcher with a wake-up descriptor, and it ends the process
// when it cannot get one; with this stand-in a thread needs no descriptor at all, so a busy scan
// that runs out of them loses probes, never the program.
class TNoEventDispatcher final : public QAbstractEventDispatcher
{
public:
  bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
  void registerSocketNotifier(QSocketNotifier*) override {}
  void unregisterSocketNotifier(QSocketNotifier*) override {}
  void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
  bool unregisterTimer(int) override { return false; }
  bool unregisterTimers(QObject*) override { return false; }
  QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
  int remainingTime(int) override { return -1; }
  void wakeUp() override {}
  void interrupt() override {}
};

} // namespace

class TThread::TRunner : public QThread
{
public:
  explicit TRunner(TThread* Owner) : FOwner(Owner) {}

protected:
  void run() override { FOwner->Run(); }

private:
  TThread* FOwner;
};

struct TThread::TSyncRequest
{
  std::function<void()> Method;
  bool Done = false;
  std::exception_ptr Error;
};

// Queued calls to the GUI thread reach the thread object through this link, which the destructor
// cuts, so a call still queued after the object is gone does nothing.
struct TThread::TLink
{
  std::mutex Lock;
  TThread* Owner;

  TThread* Get()
  {
    std::lock_guard lock(Lock);
    return Owner;
  }
};

namespace {
std::atomic<int> GSelfFreeing{0};
// Those of them that end with the process.
std::atomic<int> GEndsWithProcess{0};

// Without an application (the process is ending) there is no GUI thread left to run it.
void PostToMainThread(std::function<void()> Fn)
{
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(Fn), Qt::QueuedConnection);
}
} // namespace

TThread::TThread(std::size_t StackSize) : FRunner(std::make_unique<TRunner>(this))
{
  if (StackSize)
    FRunner->setStackSize(static_cast<uint>(StackSize));
  FLink = std::make_shared<TLink>();
  FLink->Owner = this;
}

TThread::~TThread()
{
  TerminateAndWait();
  // A thread that finished deleted its dispatcher; one the system refused never took it over.
  if (!FRunner->isFinished())
    delete FRunner->eventDispatcher();
  // In this order: the end of the process never takes a thread that it must wait for for one
  // that it need not.
  if (FCountedEndsWithProcess)
    --GEndsWithProcess;
  if (FCountedSelfFreeing)
    --GSelfFreeing;
  std::lock_guard lock(FLink->Lock);
  FLink->Owner = nullptr;
}

bool TThread::Start()
{
  if (FStarted)
    return true;
  FStarted = true;
  if (FreeOnTerminate) {
    FCountedSelfFreeing = true;
    ++GSelfFreeing;
    if (EndsWithProcess) {
      FCountedEndsWithProcess = true;
      ++GEndsWithProcess;
    }
  }
  // The thread owns the dispatcher from here and deletes it when it finishes. A second try after
  // the system refused the first keeps the one already set.
  if (!FRunner->eventDispatcher())
    FRunner->setEventDispatcher(new TNoEventDispatcher);
  FRunner->start();
  // A started thread runs or has already finished; neither means the system refused it.
  if (FRunner->isRunning() || FRunner->isFinished())
    return true;
  FStarted = false;
  if (FCountedSelfFreeing) {
    FCountedSelfFreeing = false;
    --GSelfFreeing;
  }
  if (FCountedEndsWithProcess) {
    FCountedEndsWithProcess = false;
    --GEndsWithProcess;
  }
  return false;
}

void TThread::Terminate()
{
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

bool TThread::IsMainThread()
{
  auto* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

bool TThread::WaitForSelfFreeing(int TimeoutMs)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (GSelfFreeing.load() > GEndsWithProcess.load() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return GSelfFreeing.load() == 0;
}

std::string TThread::FatalError() const
{
  std::lock_guard lock(FSyncLock);
  return FFatalError;
}

void TThread::Run()
{
  try {
    Execute();
  } catch (...) {
    std::string Message = ExceptionMessage(std::current_exception());
    std::lock_guard lock(FSyncLock);
    FFatalError = std::move(Message);
  }
  if (OnTerminate) {
    try {
      Synchronize(this, [this] { OnTerminate(this); });
    } catch (...) {
      // Nothing in this thread could report it.
    }
  }
  {
    std::lock_guard lock(FSyncLock);
    FFinished.store(true, std::memory_order_release);
  }
  FSyncCond.notify_all();
  if (FreeOnTerminate) {
    PostToMainThread([link = FLink] { delete link->Get(); });
  }
}

void TThread::ServeSyncRequest()
{
  std::shared_ptr<TSyncRequest> request;
  {
    std::lock_guard lock(FSyncLock);
    request = std::move(FSyncPending);
    FSyncPending.reset();
  }
  if (!request)
    return;
  try {
    request->Method();
  } catch (...) {
    request->Error = std::current_exception();
  }
  {
    std::lock_guard lock(FSyncLock);
    request->Done = true;
  }
  FSyncCond.notify_all();
}

void TThread::Synchronize(TThread* Thread, const std::function<void()>& Method)
{
  if (IsMainThread()) {
    Method();
    return;
  }
  if (!Thread) {
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          try {
            Method();
          } catch (...) {
            error = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (error)
      std::rethrow_exception(error);
    return;
  }

  auto request = std::make_shared<TSyncRequest>();
  request->Method = Method;
  {
    std::lock_guard lock(Thread->FSyncLock);
    Thread->FSyncPending = request;
  }
  Thread->FSyncCond.notify_all();
  PostToMainThread([link = Thread->FLink] {
    if (TThread* owner = link->Get())
      owner->ServeSyncRequest();
  });
  std::unique_lock lock(Thread->FSyncLock);
  Thread->FSyncCond.wait(lock, [&] { return request->Done; });
  if (request->Error)
    std::rethrow_exception(request->Error);
}

void TThread::WaitFor()
{
  if (!FStarted || QThread::currentThread() == FRunner.get())
    return;
  if (IsMainThread()) {
    for (;;) {
      ServeSyncRequest();
      std::unique_lock lock(FSyncLock);
      if (FFinished.load(std::memory_order_acquire))
        break;
      FSyncCond.wait_for(lock, std::chrono::milliseconds(50),
                         [this] { return FFinished.load(std::memory_order_acquire) || FSyncPending; });
    }
  }
  FRunner->wait();
}

void TThread::TerminateAndWait()
{
  if (FStarted && !FRunner->isFinished()) {
    Terminate();
    WaitFor();
  }
}
