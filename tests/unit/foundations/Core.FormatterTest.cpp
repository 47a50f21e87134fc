/*
 * Checks TFormatter::FormatMAC: MACSeparator 0, 1 and 2 give no separator, dashes and colons, and
 * any other value gives empty text. Two calls to Formatter() return one object.
 */
#include "Core.Formatter.h"

#include <gtest/gtest.h>

TEST(Formatter, FormatMACBySeparator)
{
  const THWAddr MAC{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
  TFormatter F;
  EXPECT_EQ(F.FormatMAC(MAC), "001A2B3C4D5E"); // a new formatter writes no separator
  const std::pair<std::uint8_t, const char*> Cases[] = {
    {0, "001A2B3C4D5E"}, {1, "00-1A-2B-3C-4D-5E"}, {2, "00:1A:2B:3C:4D:5E"}, {3, ""}, {255, ""},
  };
  for (const auto& [Separator, Text] : Cases) {
    F.MACSeparator = Separator;
    EXPECT_EQ(F.FormatMAC(MAC), Text) << int(Separator);
  }
  EXPECT_EQ(&Formatter(), &Formatter());
}
