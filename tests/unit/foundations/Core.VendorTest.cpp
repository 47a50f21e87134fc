/*
 * Checks the OUI vendor table that ships as the Qt resource ":/OUI", and TVendorDict, which is
 * built from it or from literal text. The checks cover the resource's line layout, sort order and
 * size, and lookup of a MAC by its first three bytes. They also cover which malformed input makes
 * construction throw EConvertError.
 */
#include "Core.Vendor.h"

#include <QResource>
#include <gtest/gtest.h>

namespace {

std::string ResourceText()
{
  const QResource Resource(QStringLiteral(":/OUI"));
  const QByteArray Data = Resource.uncompressedData();
  return std::string(Data.constData(), std::size_t(Data.size()));
}

// True when OUI opens the text or opens any later line and is followed by a tab. The first line
// has no newline before it, hence the separate compare at offset 0.
bool ResourceHas(const std::string& Text, const char* OUI)
{
  return Text.compare(0, 8, OUI) == 0 || Text.find(std::string("\n") + OUI + "\t") != std::string::npos;
}

THWAddr MAC(const char* Text)
{
  return StrToMAC(Text);
}

} // namespace

TEST(Vendor, ResourceIsInTheTableFormat)
{
  const std::string Text = ResourceText();
  ASSERT_GT(Text.size(), 100000u);
  EXPECT_NE(Text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(Text.back(), '\n');
  EXPECT_EQ(Text.find('\r'), std::string::npos);
  std::string Previous;
  std::size_t Lines = 0;
  // Each pass takes one line up to its newline. The trailing newline checked above makes the last
  // find land on the final character.
  for (std::size_t Pos = 0; Pos < Text.size(); ++Lines) {
    const std::size_t End = Text.find('\n', Pos);
    const std::string Line = Text.substr(Pos, End - Pos);
    Pos = End + 1;
    ASSERT_GE(Line.size(), 11u) << Line;
    ASSERT_EQ(Line[2], '-') << Line;
    ASSERT_EQ(Line[5], '-') << Line;
    ASSERT_EQ(Line[8], '\t') << Line;
    const std::string OUI = Line.substr(0, 8);
    // A strict less-than rejects both disorder and repeats, so every OUI appears once.
    ASSERT_LT(Previous, OUI) << "sorted, each OUI once";
    Previous = OUI;
  }
  EXPECT_GT(Lines, 30000u);
  // One dictionary entry per resource line.
  EXPECT_EQ(VendorDict().size(), Lines);
}

TEST(Vendor, GetVendor)
{
  const std::string Text = ResourceText();
  ASSERT_EQ(Text.compare(0, 9, "00-00-00\t"), 0);
  const std::string FirstName = Text.substr(9, Text.find('\n') - 9);

  const TVendorDict& Dict = VendorDict();
  EXPECT_EQ(&Dict, &VendorDict());
  // A MAC inside the first listed OUI resolves to the text after that line's tab.
  EXPECT_EQ(Dict.GetVendor(MAC("00-00-00-12-34-56")), FirstName);
  EXPECT_FALSE(FirstName.empty());

  // Unassigned, and the same OUI with the locally administered or multicast bit set.
  for (const char* Unassigned : {"FF-FF-FF", "02-00-00", "01-00-00", "03-00-00"}) {
    ASSERT_FALSE(ResourceHas(Text, Unassigned)) << Unassigned;
    // An unlisted prefix, also with the local or multicast bit set, gives an empty name rather
    // than throwing.
    EXPECT_EQ(Dict.GetVendor(MAC((std::string(Unassigned) + "-00-00-01").c_str())), "") << Unassigned;
  }
}

TEST(Vendor, LoadRules)
{
  // Mixes CRLF, CR and LF endings, dash, dot and colon separators, a tab or a space before the
  // name, a repeated OUI and lines with no name.
  const TVendorDict Dict("00-1A-2B\t  Acme Corp \r\n"
                         "00.1a.2c No separators\n"
                         "AA:BB:CC\tOther separators\r"
                         "00-1A-2B\tLater name wins\n"
                         "10-20-30\n"
                         "10-20-31\t\n");
  // Six lines with one OUI twice give five entries, because the repeat overwrites instead of
  // adding.
  EXPECT_EQ(Dict.size(), 5u);
  EXPECT_EQ(Dict.GetVendor(MAC("00-1A-2B-00-00-00")), "Later name wins");
  EXPECT_EQ(Dict.GetVendor(MAC("00-1A-2C-00-00-00")), "No separators");
  EXPECT_EQ(Dict.GetVendor(MAC("AA-BB-CC-00-00-00")), "Other separators");
  EXPECT_EQ(Dict.GetVendor(MAC("10-20-30-00-00-00")), "");
  // contains takes the OUI as a 24-bit integer. A line holding only a tab still creates an entry.
  EXPECT_TRUE(Dict.contains(0x102031));
  EXPECT_EQ(TVendorDict("").size(), 0u);
}

TEST(Vendor, DamagedLineFailsTheLoad)
{
  // Each input breaks one rule: a non-hex digit, an empty line in the middle, a short OUI, a
  // leading sign, a blank inside the OUI.
  for (const char* Data : {"00-00-00\tA\nzz-00-00\tB\n", "00-00-00\tA\n\n00-00-01\tB\n", "00-00\n",
                           "-0-00-00\tSigned\n", "00-00-0 \tBlank\n"})
    EXPECT_THROW(TVendorDict{Data}, EConvertError) << Data;
}
