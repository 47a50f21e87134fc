/*
 * Renders a MAC address with the separator held in MACSeparator and keeps the single shared
 * formatter.
 */
#include "Core.Formatter.h"

std::string TFormatter::FormatMAC(const THWAddr& MAC) const
{
  switch (MACSeparator) {
  case msNone:
    return MACToStr(MAC, '\0');
  case msDash:
    return MACToStr(MAC, '-');
  case msColon:
    return MACToStr(MAC, ':');
  default:
    return {};
  }
}

TFormatter& Formatter()
{
  static TFormatter Instance;
  return Instance;
}
