/*
 * Tests TCustomRange, which reads comma-separated "first-last" address ranges from text, counts
 * the ranges and the addresses they hold, and writes them back as text. Each test uses a fresh
 * range and feeds it text through the fixture's SetTextError helper, then checks Count,
 * AddressCount and GetText. The failure cases show two things: SetText replaces whatever the list
 * held before, and it keeps the items it parsed ahead of a bad one. SetUp sets the global language
 * to English before every test, because the expected messages are English text.
 */
#include "Core.CustomRange.h"

#include "Core.Lang.h"

#include <gtest/gtest.h>

namespace {

class CustomRangeTest : public ::testing::Test
{
protected:
  void SetUp() override { Lang->SetLanguage("English"); }

  // The message SetText raises, or "" when it raises nothing.
  static std::string SetTextError(TCustomRange& Range, std::string_view Text)
  {
    // Only Exception is caught here; any other exception type escapes the helper and fails the
    // test.
    try {
      Range.SetText(Text);
    } catch (const Exception& E) {
      return E.what();
    }
    // An empty string means success, which is why the valid cases assert against "".
    return {};
  }
};

} // namespace

TEST_F(CustomRangeTest, ValidTextsGiveRangesAndCounts)
{
  struct Case
  {
    const char* Text;
    std::size_t Ranges;
    std::uint64_t Count;
    const char* TextBack;
  };
  const Case Cases[] = {
    {"192.168.1.1-192.168.1.254", 1, 254, "192.168.1.1-192.168.1.254"},
    {"10.0.0.1-10.0.0.10,10.0.1.1-10.0.1.10", 2, 20, "10.0.0.1-10.0.0.10,10.0.1.1-10.0.1.10"},
    {"10.0.0.1 - 10.0.0.5, 10.0.1.1-10.0.1.5", 2, 10, "10.0.0.1-10.0.0.5,10.0.1.1-10.0.1.5"},
    {"10.0.0.1-10.0.0.1", 1, 1, "10.0.0.1-10.0.0.1"},
    {"10.0.0.0-10.0.255.255", 1, 65536, "10.0.0.0-10.0.255.255"},
    {"\"10.0.0.1-10.0.0.2\",10.0.0.4-10.0.0.4", 2, 3, "10.0.0.1-10.0.0.2,10.0.0.4-10.0.0.4"},
    {"fe80::1:0:1-fe80::1:0:ff", 1, 255, "fe80::1:0:1-fe80::1:0:ff"},
    {"", 0, 0, ""},
  };
  for (const Case& C : Cases) {
    TCustomRange Range;
    ASSERT_EQ(SetTextError(Range, C.Text), "") << C.Text;
    EXPECT_EQ(Range.Count(), C.Ranges) << C.Text;
    EXPECT_EQ(Range.AddressCount(), C.Count) << C.Text;
    EXPECT_EQ(Range.GetText(), C.TextBack) << C.Text;
  }
}

TEST_F(CustomRangeTest, InvalidItemsRaiseWithTheItem)
{
  struct Case
  {
    const char* Text;
    const char* Message;
    std::size_t RangesKept;
  };
  // A trailing or doubled comma produces an empty item, so the message starts with a space and the
  // one good range before it is kept. "%s-%s" comes back unchanged, which shows the item is
  // inserted into the message as a value.
  const Case Cases[] = {
    {"10.0.0.5-10.0.0.1", "10.0.0.5-10.0.0.1 is not a valid range", 0},
    {"10.0.0.1", "10.0.0.1 is not a valid range", 0},
    {"10.0.0.1-10.0.0.2-10.0.0.3", "10.0.0.1-10.0.0.2-10.0.0.3 is not a valid range", 0},
    {"10.0.0.1-10.0.0", "10.0.0.1-10.0.0 is not a valid range", 0},
    {"10.0.0.1-10.0.0.5,", " is not a valid range", 1},
    {"10.0.0.1-10.0.0.5,,10.0.1.1-10.0.1.5", " is not a valid range", 1},
    {"10.0.0.1-10.0.0.5,host-10.0.0.9,10.0.1.1-10.0.1.5", "host-10.0.0.9 is not a valid range", 1},
    {"::1-10.0.0.1", "::1-10.0.0.1 is not a valid range", 0},
    {"0.0.0.0-10.0.0.1", "0.0.0.0-10.0.0.1 is not a valid range", 0},
    {"%s-%s", "%s-%s is not a valid range", 0},
  };
  for (const Case& C : Cases) {
    TCustomRange Range;
    // A RangesKept of 0 shows this pair is gone even when nothing parses.
    Range.Add(MakeIPAddrPair(StrToIP("1.1.1.1"), StrToIP("1.1.1.2"))); // replaced by SetText
    EXPECT_EQ(SetTextError(Range, C.Text), C.Message) << C.Text;
    EXPECT_EQ(Range.Count(), C.RangesKept) << C.Text;
  }
}

TEST_F(CustomRangeTest, MessageIsTranslated)
{
  Lang->SetLanguage("German");
  TCustomRange Range;
  const std::string Message = SetTextError(Range, "bad");
  // The expected text is built the same way, by filling the translated format with "bad". The next
  // check confirms German really differs from English.
  const std::string Expected = Format(Lang->Translate("%s is not a valid range"), {"bad"});
  EXPECT_EQ(Message, Expected);
  EXPECT_NE(Message, "bad is not a valid range");
}

TEST_F(CustomRangeTest, MixedFamiliesAndNumbers)
{
  // An IPv4 first end with an IPv6 last end is a valid range; the count wraps on the last 32 bits.
  TCustomRange Range;
  Range.SetText("10.0.0.1-::1");
  ASSERT_EQ(Range.Count(), 1u);
  // The last end counts as 1 (the low 32 bits of ::1) and the first as 0x0A000001. So last - first
  // + 1 is 1 - 167772161 + 1, done in 64 bits, and it wraps to 2^64 - 167772159.
  EXPECT_EQ(Range.AddressCount(), std::uint64_t(1) - 0x0A000001u + 1);

  EXPECT_EQ(TCustomRange::AddressToNumber(StrToIP("10.0.0.1")), 0x0A000001u);
  // For an IPv6 address only the final 32 bits count: a0b:c0d gives 0x0A0B0C0D.
  EXPECT_EQ(TCustomRange::AddressToNumber(StrToIP("1:2:3:4:5:6:a0b:c0d")), 0x0A0B0C0Du);
  TIPAddr Bad = StrToIP("10.0.0.1");
  Bad.AddrType = TAddrType(9);
  // An address type outside the known ones maps to 0.
  EXPECT_EQ(TCustomRange::AddressToNumber(Bad), 0u);

  // Invalid ranges put in through the list itself count nothing.
  Range.Clear();
  Range.Add(MakeIPAddrPair(StrToIP("10.0.0.9"), StrToIP("10.0.0.1")));
  Range.Add(MakeIPAddrPair(StrToIP("10.0.0.1"), StrToIP("10.0.0.4")));
  EXPECT_EQ(Range.AddressCount(), 4u);
  EXPECT_EQ(TCustomRange::PairToText(Range[1]), "10.0.0.1-10.0.0.4");
}
