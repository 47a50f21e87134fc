#pragma once
// The program's date-time: days since 30 December 1899 00:00 as a double, the whole part the day
// and the fraction the time of day. The databases and settings store this scale, and its zero
// (1899-12-30 00:00:00) means "no date" throughout. Days before the zero are negative; their
// time of day is still the absolute value of the fraction.

#include <cstdint>

using TDateTime = double;

inline constexpr int HoursPerDay = 24;
inline constexpr int MinsPerDay = 24 * 60;
inline constexpr int SecsPerDay = 24 * 60 * 60;
inline constexpr std::int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;
// Day number of 1 January 1970 (the Unix epoch) on this scale.
inline constexpr int UnixDateDelta = 25569;
// Valid range: 0001-01-01 00:00:00.000 to 9999-12-31 23:59:59.999.
inline constexpr TDateTime MinDateTime = -693593.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999999;

// Encoding: the Try... forms return false for a field out of range or an impossible date
// (30 February); the others raise std::invalid_argument.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec,
                       TDateTime& Value);
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);
// A day plus a time of day, also for days before the zero.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);

bool IsLeapYear(int Year);
int DaysInAMonth(int Year, int Month);

// Decoding rounds to the nearest millisecond. A value that is not finite or lies outside the
// valid range raises std::out_of_range.
struct TDateTimeParts
{
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};
TDateTimeParts DecodeDateTime(TDateTime Value);
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);

// The whole-day part (midnight of that day) and the time of day.
TDateTime DateOf(TDateTime Value);
TDateTime TimeOf(TDateTime Value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime Value);
int HourOf(TDateTime Value);

TDateTime IncDay(TDateTime Value, int Days);
TDateTime IncMinute(TDateTime Value, std::int64_t Minutes);

// Local wall-clock time now, with milliseconds; today at midnight.
TDateTime Now();
TDateTime Today();

// Unix time (UTC seconds plus nanoseconds) to local date-time and back, by the system's time zone.
TDateTime UnixToLocalDateTime(std::int64_t Seconds, long Nanoseconds = 0);
std::int64_t LocalDateTimeToUnix(TDateTime Value);
