#pragma once
// The manufacturer of a MAC address, by its first three octets (OUI), from the vendor table the
// program carries as the resource ":/OUI" (lines "XX-XX-XX<TAB>name").

#include "NetUtil.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class TVendorDict : public std::unordered_map<std::uint32_t, std::string>
{
public:
  // Loads ":/OUI". Raises EConvertError on a line whose OUI is not six hexadecimal digits, and
  // Exception when the resource is missing.
  TVendorDict();
  // Loads the given table text instead; the same rules.
  explicit TVendorDict(std::string_view Data);

  // The vendor name, or the empty text when the OUI is not in the table. The locally
  // administered and multicast bits take part in the look-up like every other bit.
  const std::string& GetVendor(const THWAddr& MAC) const;

  static std::uint32_t OUIKey(const THWAddr& MAC)
  {
    return std::uint32_t(MAC.Bytes[0]) << 16 | std::uint32_t(MAC.Bytes[1]) << 8 | MAC.Bytes[2];
  }

private:
  void LoadFromData(std::string_view Data);
};

// The process-wide table, loaded on the first call. When the load fails the error reaches the
// caller, nothing is kept, and the next call loads again. GUI thread only.
TVendorDict& VendorDict();
