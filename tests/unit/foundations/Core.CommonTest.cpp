#include "Core.Common.h"
#include "Wait.h"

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
  std::atomic<bool> Running{false}; // set just before its first wait

protected:
  void DoExecute() override
  {
    if (FThrow)
      throw std::runtime_error("boom");
    Running = true;
    while (!Terminated()) {
      FEvent.WaitFor(60'000);
      ++Wakes;
    }
  }

private:
  bool FThrow;
};

} // namespace

TEST(WaitableThread, TerminateEndsLongWaitAtOnce)
{
  TSleeper thread;
  thread.Start();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return thread.Running.load(); }, 20000));
  auto start = steady_clock::now();
  thread.Terminate();
  thread.WaitFor();
  // Its wait runs 60 s: anything far below that is at once, on a loaded machine too.
  EXPECT_LT(steady_clock::now() - start, 15s);
  EXPECT_EQ(thread.Wakes, 1);
}

TEST(WaitableThread, TerminateBeforeFirstWaitReturnsAtOnce)
{
  TSleeper thread;
  thread.Terminate();
  auto start = steady_clock::now();
  thread.Start();
  thread.WaitFor();
  EXPECT_LT(steady_clock::now() - start, 15s);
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
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return thread.Running.load(); }, 20000));
  }
  EXPECT_LT(steady_clock::now() - start, 15s);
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
  std::atomic<bool> Asking{false}; // set just before its first Synchronize
  int Seen = 0; // touched only on the GUI thread

protected:
  void DoExecute() override
  {
    while (!Terminated()) {
      Asking = true;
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
    for (auto until = steady_clock::now() + 20s; !thread.Asking && steady_clock::now() < until;)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(thread.Asking);
    EXPECT_EQ(thread.Seen, 0);
  }
  // A deadlock never ends; serving the report takes no time.
  EXPECT_LT(steady_clock::now() - start, 15s);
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
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return thread.Finished(); }, 20000));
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
  EXPECT_TRUE(TestSupport::WaitUntil([] { return destroyed == 2; }, 20000));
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
