/*
 * Implements the waitable thread base, which signals its event when terminated and ends quietly on
 * any exception, and joins a device's non-empty name parts into one text.
 */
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

std::string DeviceIdText(std::string_view TypeName, std::string_view Brand, std::string_view Model)
{
  std::string Result;
  for (const std::string_view Part : {TypeName, Brand, Model}) {
    if (Part.empty())
      continue;
    if (!Result.empty())
      Result += " \xE2\x86\x92 ";
    Result += Part;
  }
  return Result;
}
