/*
 * Checks the TDateTime functions, where a moment is a double counting days from 1899-12-30 with
 * the time of day as the fraction. The checks cover encoding and decoding of dates, rejection of
 * impossible fields, and negative values before the zero day. They also cover millisecond
 * rounding, day and minute increments, and conversion to and from Unix seconds in local time.
 */
#include "General.DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

TEST(DateTime, EncodesOnTheDaysSince1899Scale)
{
  struct Case { int Y, M, D; double Expected; };
  // Zero is 1899-12-30, so 1900-01-01 is 2 and 1970-01-01 is 25569. The range runs from year 1
  // (-693593) to year 9999 (2958465).
  const Case cases[] = {
      {1899, 12, 30, 0}, {1899, 12, 29, -1}, {1900, 1, 1, 2}, {1970, 1, 1, 25569},
      {2000, 1, 1, 36526}, {2024, 2, 29, 45351}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.Y, c.M, c.D), c.Expected) << c.Y << "-" << c.M << "-" << c.D;
    int y = 0, m = 0, d = 0;
    DecodeDate(c.Expected, y, m, d);
    // The parts are compared as one yyyymmdd number so that a failure prints the whole date.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.Y * 10000 + c.M * 100 + c.D);
  }
}

TEST(DateTime, RejectsImpossibleFields)
{
  // v is preset so the checks below show that every failed Try call leaves its output untouched.
  TDateTime v = 123;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
  EXPECT_EQ(v, 123);
  EXPECT_THROW(EncodeDate(2023, 2, 30), std::invalid_argument);
  // NaN and 1e9 days lie outside years 1 to 9999, so decoding throws out_of_range, while
  // impossible encode fields throw invalid_argument.
  EXPECT_THROW(DecodeDateTime(NAN), std::out_of_range);
  EXPECT_THROW(DecodeDateTime(1e9), std::out_of_range);
}

TEST(DateTime, TimeOfDayAndDaysBeforeTheZero)
{
  // Before the zero the day is the whole part and the time the absolute fraction.
  const TDateTime v = EncodeDateTime(1899, 12, 29, 18, 0, 0, 0);
  // The whole part is day -1 and 0.75 is added away from zero, so 18:00 on that day is -1.75, not
  // -0.25.
  EXPECT_DOUBLE_EQ(v, -1.75);
  const TDateTimeParts p = DecodeDateTime(v);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 18);
  EXPECT_DOUBLE_EQ(DateOf(v), -1);
  EXPECT_DOUBLE_EQ(TimeOf(v), 0.75);

  // Decoding rounds to the millisecond, carrying into the next day.
  const TDateTimeParts q = DecodeDateTime(EncodeDate(2024, 12, 31) + 0.99999999999);
  EXPECT_EQ(q.Year, 2025);
  EXPECT_EQ(q.Hour + q.Minute + q.Second + q.MilliSecond, 0);

  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  // Sunday is 1, as 2024-03-03 was a Sunday.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);
  EXPECT_EQ(HourOf(EncodeDateTime(2024, 3, 3, 13, 59, 59, 999)), 13);
}

TEST(DateTime, IncrementsCrossMidnightAndTheZero)
{
  EXPECT_EQ(DecodeDateTime(IncMinute(EncodeDateTime(2024, 12, 31, 23, 50, 0, 0), 30)).Year, 2025);
  // Taking 60 minutes off 00:30 on the zero day crosses into negative values and must decode as
  // 23:30 on the day before.
  const TDateTime before = IncMinute(EncodeDateTime(1899, 12, 30, 0, 30, 0, 0), -60);
  const TDateTimeParts p = DecodeDateTime(before);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.Minute, 30);
  EXPECT_DOUBLE_EQ(IncDay(EncodeDate(2024, 2, 28), 2), EncodeDate(2024, 3, 1));
}

TEST(DateTime, LocalTimeRoundTripsThroughUnixTime)
{
  const std::int64_t t = 1718000000;  // June 2024, inside daylight saving where there is any
  // The second argument is nanoseconds: 250'000'000 decodes to 250 ms.
  const TDateTime local = UnixToLocalDateTime(t, 250'000'000);
  EXPECT_EQ(LocalDateTimeToUnix(local), t);
  EXPECT_EQ(DecodeDateTime(local).MilliSecond, 250);

  // Past 2038 and before 1901: outside a 32-bit time_t.
  const struct { std::int64_t Seconds; int Year; } far[] = {
    {2500000000, 2049}, {4118000000, 2100}, {-2500000000, 1890}};
  for (const auto& f : far) {
    const TDateTime value = UnixToLocalDateTime(f.Seconds);
    EXPECT_EQ(LocalDateTimeToUnix(value), f.Seconds) << f.Seconds;
    EXPECT_EQ(DecodeDateTime(value).Year, f.Year) << f.Seconds;
  }

  const std::time_t now = std::time(nullptr);
  // Allows two seconds between the two clock reads.
  EXPECT_NEAR(static_cast<double>(LocalDateTimeToUnix(Now())), static_cast<double>(now), 2.0);
  EXPECT_DOUBLE_EQ(Today(), DateOf(Now()));
}
