#pragma once

#include "RTL.Thread.h"

// Base of the long-running background threads: it waits on its own event instead of sleeping,
// so Terminate wakes it at once, and nothing its body raises can end the process.
class TWaitableThread : public TThread
{
public:
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  // The thread runs from Start, which the creator (or a final subclass's constructor) calls once
  // the object is complete: starting earlier would run DoExecute on a half-built object.
  TWaitableThread();
  // Stops and waits for a running thread before FEvent goes.
  ~TWaitableThread() override;

protected:
  void TerminatedSet() override;
  void Execute() final;
  virtual void DoExecute() = 0;

  TEvent FEvent{false, false};
};
