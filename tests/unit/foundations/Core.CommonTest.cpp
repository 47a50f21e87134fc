#include "Core.Common.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono;

namespace {

// Waits on its event with a long time-out until terminated; counts its wake-ups.
class TSleeper final : public TWaitableThread
{
public:
  explicit TSleeper(bool Throw = false) : FThrow(Throw) {}
  ~TSleeper() override { TerminateAndWait(); }
  std::atomic<int> Wakes{0};

protected:
  void DoExecute() override
  {
    if (FThrow)
      throw std::runtime_error("boom");
    while (!Terminated()) {
      FEvent.WaitFor(60'000);
      ++Wakes;
    }
  }

private:
  bool FThrow;
};

void PumpUntil(const std::function<bool()>& Done, milliseconds Limit = 5s)
{
  auto until = steady_clock::now() + Limit;
  while (!Done() && steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(WaitableThread, TerminateEndsLongWaitAtOnce)
{
  TSleeper thread;
  thread.Start();
  std::this_thread::sleep_for(50ms);
  auto start = steady_clock::now();
  thread.Terminate();
  thread.WaitFor();
  EXPECT_LT(steady_clock::now() - start, 1s);
  EXPECT_EQ(thread.Wakes, 1);
}

TEST(WaitableThread, TerminateBeforeFirstWaitReturnsAtOnce)
{
  TSleeper thread;
  thread.Terminate();
  auto start = steady_clock::now();
  thread.Start();
  thread.WaitFor();
  EXPECT_LT(steady_clock::now() - start, 1s);
  EXPECT_LE(thread.Wakes, 1);
}

TEST(WaitableThread, ErrorInBodyEndsQuietlyAndStillRunsOnTerminate)
{
  bool terminated = false;
  {
    TSleeper thread(true);
    thread.OnTerminate = [&](TThread*) { terminated = true; };
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.FatalError().empty()) << "the waitable thread swallows its body's errors";
  }
  EXPECT_TRUE(terminated);
}

TEST(WaitableThread, DestroyingRunningThreadStopsIt)
{
  auto start = steady_clock::now();
  {
    TSleeper thread;
    thread.Start();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(steady_clock::now() - start, 1s);
}

TEST(WaitableThread, EventIsAutoResetAndOneSignalReleasesOneWait)
{
  TEvent event;
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(10), TWaitResult::wrTimeout);
}

namespace {
// Reports to the GUI thread through Synchronize in a loop, like the DHCP watcher.
class TReporter final : public TWaitableThread
{
public:
  ~TReporter() override { TerminateAndWait(); }
  std::atomic<int> Reports{0};
  int Seen = 0; // touched only on the GUI thread

protected:
  void DoExecute() override
  {
    while (!Terminated()) {
      Synchronize([this] { ++Seen; });
      ++Reports;
      FEvent.WaitFor(1);
    }
  }
};
} // namespace

TEST(Thread, DestroyWhileBlockedInSynchronizeDoesNotDeadlock)
{
  auto start = steady_clock::now();
  {
    TReporter thread;
    thread.Start();
    // The GUI thread does not pump: the reporter is stuck in its first Synchronize when the
    // destructor runs, and waiting must serve it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(thread.Seen, 0);
  }
  EXPECT_LT(steady_clock::now() - start, 2s);
}

TEST(Thread, SynchronizeRunsOnGuiThreadAndForwardsErrors)
{
  class TProbe final : public TThread
  {
  public:
    ~TProbe() override { TerminateAndWait(); }
    bool RanOnMain = false;
    std::string Caught;

  protected:
    void Execute() override
    {
      Synchronize([this] { RanOnMain = IsMainThread(); });
      try {
        Synchronize([] { throw std::runtime_error("from gui"); });
      } catch (const std::exception& e) {
        Caught = e.what();
      }
    }
  } thread;
  thread.Start();
  PumpUntil([&] { return thread.Finished(); });
  thread.WaitFor();
  EXPECT_TRUE(thread.RanOnMain);
  EXPECT_EQ(thread.Caught, "from gui");
}

TEST(Thread, FreeOnTerminateDeletesAfterOnTerminateOnGuiThread)
{
  static std::atomic<int> destroyed{0};
  class TOneShot final : public TThread
  {
  public:
    ~TOneShot() override { ++destroyed; }

  protected:
    void Execute() override {}
  };
  bool onMain = false;
  auto* thread = new TOneShot; // frees itself
  thread->FreeOnTerminate = true;
  thread->OnTerminate = [&](TThread*) { onMain = TThread::IsMainThread(); };
  thread->Start();
  EXPECT_TRUE(TThread::WaitForSelfFreeing(5000));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(destroyed, 1);
}

TEST(Thread, TheEndWaitsForSelfFreeingThreadsButNotForThoseThatEndWithTheProcess)
{
  static std::atomic<int> destroyed{0};
  static std::atomic<bool> releaseProbe{false}, releaseMail{false};
  class TBlocked final : public TThread
  {
  public:
    explicit TBlocked(std::atomic<bool>& Release) : FRelease(Release) {}
    ~TBlocked() override { ++destroyed; }

  protected:
    // Like a probe in the middle of an echo: terminating it does not cut the wait short.
    void Execute() override
    {
      while (!FRelease)
        std::this_thread::sleep_for(5ms);
    }

  private:
    std::atomic<bool>& FRelease;
  };
  auto* probe = new TBlocked(releaseProbe);
  probe->FreeOnTerminate = true;
  probe->EndsWithProcess = true;
  ASSERT_TRUE(probe->Start());
  auto* mail = new TBlocked(releaseMail);
  mail->FreeOnTerminate = true;
  ASSERT_TRUE(mail->Start());
  // The mail is released from the GUI thread's event loop that the wait serves.
  QTimer::singleShot(300, [] { releaseMail = true; });
  const auto start = steady_clock::now();
  EXPECT_FALSE(TThread::WaitForSelfFreeing(20000)) << "the probe is still running";
  EXPECT_LT(steady_clock::now() - start, 15s) << "the wait went on for the probe";
  EXPECT_EQ(destroyed, 1) << "the mail was waited for";
  releaseProbe = true;
  PumpUntil([] { return destroyed == 2; }, 20s);
  EXPECT_TRUE(TThread::WaitForSelfFreeing(0)) << "none is left";
}

TEST(Thread, ErrorEscapingExecuteIsKept)
{
  class TFailing final : public TThread
  {
  public:
    ~TFailing() override { TerminateAndWait(); }

  protected:
    void Execute() override { throw std::runtime_error("lost socket"); }
  } thread;
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.FatalError(), "lost socket");
}

TEST(Thread, AThreadTheSystemRefusesSaysSoAndLeavesNothingWaiting)
{
  class TRefused final : public TThread
  {
  public:
    // A stack below the system's minimum: the thread cannot be created.
    TRefused() : TThread(1) {}
    bool Ran = false;

  protected:
    void Execute() override { Ran = true; }
  };
  bool Terminated = false;
  auto Thread = std::make_unique<TRefused>();
  Thread->FreeOnTerminate = true;
  Thread->OnTerminate = [&](TThread*) { Terminated = true; };
  EXPECT_FALSE(Thread->Start());
  EXPECT_FALSE(Thread->Started());
  Thread->WaitFor();
  EXPECT_TRUE(TThread::WaitForSelfFreeing(0));
  Thread.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Terminated);
}
