// Feeds arbitrary bytes to the reply parser of both recognition services. Whatever parses must
// survive the trip through the cache's JSON text unchanged.
#include "NetId.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool SameFields(const TDeviceId& A, const TDeviceId& B)
{
  return A.Kind == B.Kind && A.Brand == B.Brand && A.Model == B.Model && A.OsName == B.OsName &&
         A.TypeName == B.TypeName;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::string Body(reinterpret_cast<const char*>(Data), Size);
  for (TDataSource Source : {dsDemo, dsLive}) {
    auto Id = TNetId::DeviceIdFromReply(Body, Source);
    if (!Id)
      continue;
    if (Id->DataSource != Source)
      __builtin_trap();
    auto Back = TNetId::DeviceIdFromReply(TNetId::DeviceIdToText(*Id), dsDisk);
    if (!Back || !SameFields(*Id, *Back))
      __builtin_trap();
    (void)Id->ToString();
  }
  return 0;
}
