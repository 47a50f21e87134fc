// Arbitrary bytes as the reply to a PTR query; the first two bytes choose the expected ID, so
// both the ID check and the record walk get exercised.
#include "NetUtil.NameReplies.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::uint16_t Id = Size >= 2 ? std::uint16_t(Data[0] << 8 | Data[1]) : 0;
  std::string Name;
  if (!ParseDnsPtrReply({Data, Size}, Id, Name) && !Name.empty())
    __builtin_trap();
  return 0;
}
