// Arbitrary bytes as a web page: a title is at most 32 bytes and trimmed at both ends.
#include "NetUtil.NameReplies.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  std::string Title;
  const bool Ok = ExtractHtmlTitle({reinterpret_cast<const char*>(Data), Size}, Title);
  if ((!Ok && !Title.empty()) || Title.size() > 32)
    __builtin_trap();
  if (!Title.empty() && (std::uint8_t(Title.front()) <= ' ' || std::uint8_t(Title.back()) <= ' '))
    __builtin_trap();
  return 0;
}
