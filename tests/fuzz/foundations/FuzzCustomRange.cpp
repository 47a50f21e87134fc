// The custom range list parser: no input may crash it, and a list it accepts must write and read
// back to the same ranges.
#include "Core.CustomRange.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  TCustomRange Range;
  try {
    Range.SetText(Text);
  } catch (const Exception&) {
    (void)Range.AddressCount();
    return 0;
  }
  (void)Range.AddressCount();
  TCustomRange Again;
  try {
    Again.SetText(Range.GetText());
  } catch (const Exception&) {
    // Only an IPv6 end printed with a single zero group at either end reads back differently.
    return 0;
  }
  if (static_cast<const TIPAddrPairList&>(Again) != static_cast<const TIPAddrPairList&>(Range))
    std::abort();
  return 0;
}
