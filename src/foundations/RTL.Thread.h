#pragma once
// Stand-ins for the run-time library's thread and event classes, on QThread and the C++ standard
// library. A thread hands results back to the GUI thread (the thread of the QCoreApplication) only
// through OnTerminate and Synchronize.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>


enum class TWaitResult { wrSignaled, wrTimeout };

// Polled by a blocking wait to learn that its caller gives up (a thread's Terminated, for one).
using TCancel = std::function<bool()>;

// Auto-reset or manual-reset event. Signalling is safe from any thread.
class TEvent
{
public:
  explicit TEvent(bool ManualReset = false, bool InitialState = false);
  void SetEvent();
  void ResetEvent();
  // Waits at most Timeout milliseconds (UINT32_MAX waits without end). An auto-reset event is
  // consumed by the wait that sees it.
  TWaitResult WaitFor(std::uint32_t Timeout);

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignaled;
};

class TThread
{
public:
  using TNotifyEvent = std::function<void(TThread*)>;

  // The thread does not run until Start is called: the most-derived constructor (or the creator)
  // calls Start once the object is complete.
  explicit TThread(std::size_t StackSize = 0);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // A running thread is terminated and waited for. Subclasses whose Execute uses their own
  // members must call TerminateAndWait in their own destructor, before those members go.
  virtual ~TThread();

  // False when the system refused the thread: nothing runs, OnTerminate never comes, and a
  // FreeOnTerminate object stays the creator's to delete.
  bool Start();
  // Sets Terminated, then calls TerminatedSet on the calling thread.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until Execute and OnTerminate are done. On the GUI thread it keeps serving this
  // thread's synchronised calls, so a thread blocked in Synchronize can finish.
  void WaitFor();
  void TerminateAndWait();
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }

  // Runs on the GUI thread after Execute has returned, while the thread still exists.
  TNotifyEvent OnTerminate;
  // The object deletes itself on the GUI thread after OnTerminate. Set before Start.
  bool FreeOnTerminate = false;
  // A self-freeing thread whose work is worth nothing once the program ends (a probe): the end of
  // the process does not wait for it. Set before Start.
  bool EndsWithProcess = false;
  // Text of an error that escaped Execute, if any.
  std::string FatalError() const;

  // Runs Method on the GUI thread and returns when it has run; an error it raises is raised
  // again in the calling thread. Called on the GUI thread it runs Method directly.
  static void Synchronize(TThread* Thread, const std::function<void()>& Method);
  void Synchronize(const std::function<void()>& Method) { Synchronize(this, Method); }

  static bool IsMainThread();

  // Serves the GUI thread's events until every started FreeOnTerminate thread but those that end
  // with the process has freed itself, at most TimeoutMs; true when none at all is left. For the
  // end of the process: when one is left, the process must end without running its static
  // destructors (_exit), so no such thread outlives what it uses.
  static bool WaitForSelfFreeing(int TimeoutMs);

protected:
  virtual void Execute() = 0;
  virtual void TerminatedSet() {}

private:
  class TRunner;
  struct TSyncRequest;
  struct TLink;
  friend class TRunner;

  void Run();
  void ServeSyncRequest();
  void ScheduleFree();

  std::unique_ptr<TRunner> FRunner;
  std::shared_ptr<TLink> FLink;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  bool FStarted = false;
  bool FCountedSelfFreeing = false;
  bool FCountedEndsWithProcess = false;

  mutable std::mutex FSyncLock;
  std::condition_variable FSyncCond;
  std::shared_ptr<TSyncRequest> FSyncPending;
  std::string FFatalError;
};
