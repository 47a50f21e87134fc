#pragma once
// Writes MAC addresses with the separator the user chose, so every list shows them alike.

#include "NetUtil.h"

#include <cstdint>
#include <string>

class TFormatter
{
public:
  // 0: none ("AABBCCDDEEFF"), 1: "-", 2: ":". Set from the stored setting by the main window.
  std::uint8_t MACSeparator = 0;

  // The empty text for a separator value other than 0, 1 and 2.
  std::string FormatMAC(const THWAddr& MAC) const;
};

// The process-wide formatter, created on the first call. GUI thread only.
TFormatter& Formatter();
