#pragma once
// Writes MAC addresses with the separator the user chose, so every list shows them alike.

#include "NetUtil.h"

#include <cstdint>
#include <string>

// Values of TFormatter::MACSeparator and of the setting ViewMACSeparator.
enum : std::uint8_t
{
  msNone = 0,  // "AABBCCDDEEFF"
  msDash = 1,  // "AA-BB-CC-DD-EE-FF"
  msColon = 2  // "AA:BB:CC:DD:EE:FF"
};

class TFormatter
{
public:
  // Set from the stored setting by the main window.
  std::uint8_t MACSeparator = msNone;

  // The empty text for a separator value other than msNone, msDash and msColon.
  std::string FormatMAC(const THWAddr& MAC) const;
};

// The process-wide formatter, created on the first call. GUI thread only.
TFormatter& Formatter();
