// Arbitrary bytes as an SNMP GetResponse, checked against request ID 1 and against the ID the
// input itself carries where a well-formed reply would keep it.
#include "NetUtil.NameReplies.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  std::string Name;
  for (const std::int32_t Id : {1, Size > 17 ? std::int32_t(Data[17]) : 0}) {
    if (!ParseSnmpSysNameReply({Data, Size}, Id, Name) && !Name.empty())
      __builtin_trap();
  }
  return 0;
}
