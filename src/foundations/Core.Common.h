#pragma once

#include "RTL.Thread.h"

#include <string>
#include <string_view>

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

// The text shown as a device's comment when online recognition named it: the type name, brand and
// model that are not empty, in this order, joined by " → "; empty when all three are.
std::string DeviceIdText(std::string_view TypeName, std::string_view Brand, std::string_view Model);
// For a recognition result (TDeviceId), which lives above this library.
template <class TId>
std::string DeviceIdText(const TId& Id)
{
  return DeviceIdText(Id.TypeName, Id.Brand, Id.Model);
}
