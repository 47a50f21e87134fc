/*
 * Converts between the day-count doubles and calendar fields through whole day numbers counted
 * from the Unix epoch, adding or removing UnixDateDelta at the edges. Every decode passes through
 * ToDayAndMSec, which checks the range and rounds to the millisecond. Day and minute arithmetic
 * goes to a linear millisecond count and back through ComposeDateTime, so negative days keep their
 * time as the absolute fraction. Unix times go through the C library's local-time functions.
 */
#include "General.DateTime.h"

#include <cmath>
#include <ctime>
#include <stdexcept>


namespace {

// Days from 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's civil-date algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
  // Counts years from March so the leap day ends the year, and floors the era for negative years.
  // For the Unix epoch, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& Year, int& Month, int& Day)
{
  z += 719468;
  // The inverse: era is floor division by the 146097 days of 400 years, and doy again counts from
  // the first of March.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year after the March-based one.
  Year = static_cast<int>(y + (Month <= 2));
}

void CheckRange(TDateTime Value)
{
  // Half a millisecond of slack, as decoding rounds to milliseconds.
  constexpr double Slack = 0.5 / static_cast<double>(MSecsPerDay);
  // A negative value's day is its truncation, so the first valid day, -693593, stretches down to
  // just above -693594.
  if (!std::isfinite(Value) || Value < MinDateTime - 1 + Slack || Value > MaxDateTime + Slack)
    throw std::out_of_range("Invalid date-time value");
}

// Splits into a day number and milliseconds into the day, rounding to the nearest millisecond.
void ToDayAndMSec(TDateTime Value, std::int64_t& Day, std::int64_t& MSec)
{
  CheckRange(Value);
  double d = Value * static_cast<double>(MSecsPerDay);
  // Rounds half away from zero, then truncates. For example, -1.25 gives total -108000000, Day -1
  // and MSec 21600000 (06:00).
  d = d < 0 ? d - 0.5 : d + 0.5;
  const auto total = static_cast<std::int64_t>(d);  // truncates towards zero
  Day = total / MSecsPerDay;
  MSec = (total < 0 ? -total : total) % MSecsPerDay;
}

// A monotone count of milliseconds on the scale, so sums work across the zero.
std::int64_t ToLinearMSec(TDateTime Value)
{
  std::int64_t day = 0, msec = 0;
  ToDayAndMSec(Value, day, msec);
  // Day 0 with a negative sign (between -1 and 0) is the day before the zero.
  if (Value < 0 && day == 0 && msec != 0)
    day = -1;
  // The count runs forward in real time: -1.25 (day -1, 06:00) gives -86400000+21600000 =
  // -64800000, and so does -0.25 after the adjustment above.
  return day * MSecsPerDay + msec;
}

TDateTime FromLinearMSec(std::int64_t Linear)
{
  // Floor division, so -64800000 gives day -1 and msec 21600000, which compose back to -1.25.
  std::int64_t day = Linear / MSecsPerDay;
  std::int64_t msec = Linear % MSecsPerDay;
  if (msec < 0) {
    msec += MSecsPerDay;
    --day;
  }
  return ComposeDateTime(static_cast<double>(day),
                         static_cast<double>(msec) / static_cast<double>(MSecsPerDay));
}

} // namespace

bool IsLeapYear(int Year)
{
  return (Year % 4 == 0) && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInAMonth(int Year, int Month)
{
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12)
    return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date)
{
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInAMonth(Year, Month))
    return false;
  Date = static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month),
                                           static_cast<unsigned>(Day)) + UnixDateDelta);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time)
{
  if (Hour < 0 || Hour >= 24 || Min < 0 || Min >= 60 || Sec < 0 || Sec >= 60 || MSec < 0 ||
      MSec >= 1000)
    return false;
  const std::int64_t ms = ((Hour * 60LL + Min) * 60 + Sec) * 1000 + MSec;
  Time = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return true;
}

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec,
                       TDateTime& Value)
{
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(Year, Month, Day, date) || !TryEncodeTime(Hour, Min, Sec, MSec, time))
    return false;
  Value = ComposeDateTime(date, time);
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day)
{
  TDateTime result = 0;
  if (!TryEncodeDate(Year, Month, Day, result))
    throw std::invalid_argument("Invalid date");
  return result;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec)
{
  TDateTime result = 0;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, result))
    throw std::invalid_argument("Invalid time");
  return result;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec)
{
  TDateTime result = 0;
  if (!TryEncodeDateTime(Year, Month, Day, Hour, Min, Sec, MSec, result))
    throw std::invalid_argument("Invalid date-time");
  return result;
}

TDateTime ComposeDateTime(TDateTime Date, TDateTime Time)
{
  const double day = std::trunc(Date);
  // Only the sign of the day decides the direction; a negative Time counts by its absolute
  // fraction.
  const double time = std::fabs(Time - std::trunc(Time));
  return day < 0 ? day - time : day + time;
}

TDateTimeParts DecodeDateTime(TDateTime Value)
{
  std::int64_t day = 0, msec = 0;
  ToDayAndMSec(Value, day, msec);
  TDateTimeParts p;
  // CivilFromDays counts from the Unix epoch, while this scale counts from its own zero.
  CivilFromDays(day - UnixDateDelta, p.Year, p.Month, p.Day);
  p.MilliSecond = static_cast<int>(msec % 1000);
  msec /= 1000;
  p.Second = static_cast<int>(msec % 60);
  msec /= 60;
  p.Minute = static_cast<int>(msec % 60);
  p.Hour = static_cast<int>(msec / 60);
  return p;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day)
{
  const TDateTimeParts p = DecodeDateTime(Value);
  Year = p.Year;
  Month = p.Month;
  Day = p.Day;
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec)
{
  const TDateTimeParts p = DecodeDateTime(Value);
  Hour = p.Hour;
  Min = p.Minute;
  Sec = p.Second;
  MSec = p.MilliSecond;
}

TDateTime DateOf(TDateTime Value)
{
  return std::trunc(Value);
}

TDateTime TimeOf(TDateTime Value)
{
  return std::fabs(Value - std::trunc(Value));
}

int DayOfWeek(TDateTime Value)
{
  std::int64_t day = 0, msec = 0;
  ToDayAndMSec(Value, day, msec);
  // Day 0 (1899-12-30) was a Saturday.
  const std::int64_t w = (day - 1) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w) + 1;
}

int HourOf(TDateTime Value)
{
  return DecodeDateTime(Value).Hour;
}

TDateTime IncDay(TDateTime Value, int Days)
{
  // MSecsPerDay is 64-bit, so Days * MSecsPerDay is computed in 64 bits.
  return FromLinearMSec(ToLinearMSec(Value) + Days * MSecsPerDay);
}

TDateTime IncMinute(TDateTime Value, std::int64_t Minutes)
{
  return FromLinearMSec(ToLinearMSec(Value) + Minutes * 60000);
}

TDateTime UnixToLocalDateTime(std::int64_t Seconds, long Nanoseconds)
{
  const auto t = static_cast<std::time_t>(Seconds);
  std::tm tm{};
  // The zero date doubles as the failure value, here and when the year falls outside 1 to 9999.
  if (!localtime_r(&t, &tm))
    return 0;
  TDateTime result = 0;
  // A leap second (tm_sec 60) is clamped to 59, which TryEncodeTime accepts; nanoseconds are cut
  // to whole milliseconds.
  if (!TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec > 59 ? 59 : tm.tm_sec,
                         static_cast<int>((Nanoseconds / 1000000) % 1000), result))
    return 0;
  return result;
}

std::int64_t LocalDateTimeToUnix(TDateTime Value)
{
  // Raises std::out_of_range for a value outside the range; the milliseconds are dropped.
  const TDateTimeParts p = DecodeDateTime(Value);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // The value -1 lets mktime decide whether daylight saving applies; mktime's own failure value,
  // -1, is returned as is.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

TDateTime Now()
{
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixToLocalDateTime(ts.tv_sec, ts.tv_nsec);
}

TDateTime Today()
{
  return DateOf(Now());
}
