// Arbitrary bytes as a NetBIOS node status reply: a name found is at most 15 bytes, zero-free and
// without the blanks that pad it.
#include "NetUtil.NameReplies.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  std::string Name;
  const bool Ok = ParseNetBIOSNodeStatus({Data, Size}, Name);
  if ((!Ok && !Name.empty()) || Name.size() > 15 || Name.find('\0') != std::string::npos ||
      (!Name.empty() && Name.back() == ' '))
    __builtin_trap();
  return 0;
}
