// The check of datagrams to port 67: no input may crash it, and what it accepts must be a request
// from an Ethernet client with the DHCP magic cookie.
#include "Core.DHCP.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  // An exact-size copy, so reading one byte too far is caught.
  const std::vector<std::uint8_t> Packet(Data, Data + Size);
  TDhcpRequest Request;
  if (!ParseDhcpRequest(Packet.data(), Packet.size(), Request))
    return 0;
  if (Size < 240 || Packet[0] != 1 || Packet[1] != 1 || Packet[236] != 0x63 || Packet[239] != 0x63)
    std::abort();
  for (std::size_t I = std::min<std::size_t>(Packet[2], 6); I < 6; ++I)
    if (Request.MAC.Bytes[I] != 0)
      std::abort();
  return 0;
}
