/*
 * Tests for the string and error helpers: integer parsing in several bases, messages from any
 * stored exception, %s formatting, and the one-line failure record stamped in local time. Each
 * check reports its input on failure, so one loop covers every row of a table.
 */
#include "RTL.SysUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <string>

TEST(SysUtils, IntegerConversionTakesEveryPrefix)
{
  struct Case
  {
    const char* Text;
    bool Ok;
    std::int32_t Value;
  };
  // $, x, X, 0x and 0X mean hexadecimal, % binary and & octal, after leading white space and an
  // optional sign. Hexadecimal takes any 32-bit pattern, so $FFFFFFFF reads as -1, while decimal
  // 2147483648 overflows and fails. Trailing space or a digit outside the base also fails.
  const Case Cases[] = {
    {"0", true, 0},           {"255", true, 255},     {"+7", true, 7},
    {"-1", true, -1},         {"$0A", true, 10},      {"x1f", true, 31},
    {"X1F", true, 31},        {"0x0A", true, 10},     {"0X10", true, 16},
    {"%101", true, 5},        {"&17", true, 15},      {"-$10", true, -16},
    {"  12", true, 12},       {"\t12", true, 12},     {"007", true, 7},
    {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
    {"$FFFFFFFF", true, -1},  {"2147483648", false, 0}, {"$100000000", false, 0},
    {"", false, 0},           {"-", false, 0},        {"$", false, 0},
    {"0x", false, 0},         {"12 ", false, 0},      {"1a", false, 0},
    {"%102", false, 0},       {"&8", false, 0},       {"a", false, 0},
    {"--1", false, 0},        {"0b1", false, 0},
  };
  for (const Case& C : Cases) {
    // Value is compared only when parsing succeeds; what a failed call leaves in it is not
    // checked.
    std::int32_t Value = 12345;
    EXPECT_EQ(TryStrToInt(C.Text, Value), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(Value, C.Value) << C.Text;
    }
  }
  EXPECT_THROW(StrToInt("abc"), EConvertError);
  EXPECT_EQ(StrToIntDef("abc", -5), -5);
  std::int64_t Big;
  ASSERT_TRUE(TryStrToInt64("9223372036854775807", Big));
  EXPECT_EQ(Big, INT64_MAX);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", Big));
}

TEST(SysUtils, ExceptionMessageOfEveryKind)
{
  EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(EConvertError("bad number"))), "bad number");
  EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(std::bad_alloc())), std::bad_alloc().what());
  // A thrown int carries no message and a null pointer holds no exception, so both give the same
  // fixed text.
  EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(42)), "Unknown error");
  EXPECT_EQ(ExceptionMessage(nullptr), "Unknown error");
}

TEST(SysUtils, FormatFillsPlaceholdersInOrder)
{
  EXPECT_EQ(Format("%s is not a valid range", {"x"}), "x is not a valid range");
  EXPECT_EQ(Format("%s-%s", {"a", "b"}), "a-b");
  EXPECT_EQ(Format("100%% %s", {"done"}), "100% done");
  EXPECT_EQ(Format("%s and %s", {"one"}), "one and %s"); // never reads past the arguments
  // Only %s and %% are placeholders: %d and a lone trailing % are copied as they stand.
  EXPECT_EQ(Format("%d %", {"x"}), "%d %");
  EXPECT_EQ(Format("%s", {"%s"}), "%s"); // arguments are not expanded again
}

TEST(SysUtils, AFailureRecordIsOneLineWithTheLocalTime)
{
  // A zone of its own, an hour east of UTC: the stamp is local time, not UTC.
  const char* Saved = std::getenv("TZ");
  // The old TZ is copied before setenv replaces it, then restored below with tzset so later tests
  // see the original zone.
  const std::string Zone = Saved ? Saved : "";
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  const std::time_t When = 1700000000; // 2023-11-14 22:13:20 UTC
  // A box's paragraphs and a server's CR LF must not break the record into lines of their own.
  EXPECT_EQ(FailureRecord("E-mail sending failed\n\nhost:25: 554 no\r\n", When),
            "Corvane: 2023-11-14 23:13:20 E-mail sending failed host:25: 554 no\n");
  // Tab and DEL become spaces too; the literal is split so that c is not read as part of the \x7f
  // escape.
  EXPECT_EQ(FailureRecord("a\tb\x7f" "c", When), "Corvane: 2023-11-14 23:13:20 a b c\n");
  if (Saved)
    ::setenv("TZ", Zone.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
