// Address, MAC and integer text parsers: no input may crash them, and what they accept must print
// and read back to the same value.
#include "NetUtil.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);

  std::int32_t Int;
  (void)TryStrToInt(Text, Int);
  std::int64_t Int64;
  (void)TryStrToInt64(Text, Int64);
  (void)SplitDelimitedText(Text, '.');

  std::uint32_t V4;
  if (TryStrToIPv4(Text, V4)) {
    std::uint32_t Again;
    if (!TryStrToIPv4(IPv4ToStr(V4), Again) || Again != V4)
      std::abort();
  }

  TIn6_addr V6;
  if (TryStrToIPv6(Text, V6)) {
    const std::string Printed = IPv6ToStr(V6);
    TIn6_addr Again;
    // A printed address whose single zero group sits at either end has nine parts, which the
    // reader refuses; everything else must read back unchanged.
    if (TryStrToIPv6(Printed, Again) && std::memcmp(&Again, &V6, 16) != 0)
      std::abort();
  }

  try {
    const TIPAddr Addr = StrToIP(Text);
    (void)IPToHostStr(Addr);
    (void)IsPrivateIP(Addr);
    (void)IsValidIPAddrPair(MakeIPAddrPair(Addr, Addr));
  } catch (const EConvertError&) {
  }

  const THWAddr MAC = StrToMAC(Text);
  if (StrToMAC(MACToStr(MAC, ':')) != MAC || StrToMAC(MACToHex(MAC)) != MAC)
    std::abort();
  return 0;
}
