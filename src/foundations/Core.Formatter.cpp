#include "Core.Formatter.h"

std::string TFormatter::FormatMAC(const THWAddr& MAC) const
{
  switch (MACSeparator) {
  case 0:
    return MACToStr(MAC, '\0');
  case 1:
    return MACToStr(MAC, '-');
  case 2:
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
