#include "Core.Common.h"

TWaitableThread::TWaitableThread() : TThread(StackSize) {}

TWaitableThread::~TWaitableThread()
{
  TerminateAndWait();
}

void TWaitableThread::TerminatedSet()
{
  FEvent.SetEvent();
}

void TWaitableThread::Execute()
{
  try {
    DoExecute();
  } catch (...) {
    // A background thread has nobody to report to; it just ends.
  }
}
