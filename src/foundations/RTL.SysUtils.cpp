/*
 * Converts text to integers, writes one-line failure records to standard error, and fills
 * placeholders in format strings. ParseInteger reads the blanks, sign, base prefix and digits, and
 * gives back a magnitude within a limit chosen by the caller. TryStrToIntT and TryStrToUInt64
 * choose those limits, and TryStrToIntT folds the sign in as two's complement. FailureRecord
 * builds a record's text, and RecordFailure sends it out in a single write. FormatWith serves both
 * overloads of Format.
 */
#include "RTL.SysUtils.h"

#include <cstdio>
#include <limits>
#include <type_traits>

namespace {

// Parses into a magnitude no larger than Limit for decimal text (sign included) or UnsignedMax for
// the other bases. Returns false on any malformed or out-of-range text.
bool ParseInteger(std::string_view S, std::uint64_t PositiveMax, std::uint64_t NegativeMax,
                  std::uint64_t UnsignedMax, std::uint64_t& Magnitude, bool& Negative, unsigned& Base)
{
  // Only leading blanks and tabs are skipped; a trailing blank reaches the digit loop and fails
  // there.
  std::size_t I = 0;
  const std::size_t Len = S.size();
  while (I < Len && (S[I] == ' ' || S[I] == '\t'))
    ++I;
  Negative = false;
  if (I < Len && (S[I] == '-' || S[I] == '+')) {
    Negative = S[I] == '-';
    ++I;
  }
  Base = 10;
  if (I < Len) {
    switch (S[I]) {
    case '$':
    case 'x':
    case 'X':
      Base = 16;
      ++I;
      break;
    case '%':
      Base = 2;
      ++I;
      break;
    case '&':
      Base = 8;
      ++I;
      break;
    // A lone "0" with no "x" after it keeps base 10 and is read as a digit.
    case '0':
      if (I + 1 < Len && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
        Base = 16;
        I += 2;
      }
      break;
    default:
      break;
    }
  }
  if (I >= Len)
    return false; // nothing after the sign or prefix
  // For 32 bits, decimal "-2147483648" is allowed (NegativeMax is 2147483648), and "$FFFFFFFF" is
  // allowed because the unsigned limit is 4294967295.
  const std::uint64_t Max = Base == 10 ? (Negative ? NegativeMax : PositiveMax) : UnsignedMax;
  std::uint64_t Value = 0;
  for (; I < Len; ++I) {
    const char C = S[I];
    // Hex letters pass this test in every base; the check below rejects "A" in decimal or "2" in
    // binary.
    const int DigitValue = HexDigitValue(C);
    if (DigitValue < 0)
      return false;
    const unsigned Digit = unsigned(DigitValue);
    if (Digit >= Base)
      return false;
    // Overflow test done without overflowing: with Max 2147483647 and Value 214748364, digit 8
    // gives (2147483647-8)/10 = 214748363, which is less than Value, so the text fails.
    if (Value > (Max - Digit) / Base)
      return false;
    Value = Value * Base + Digit;
  }
  Magnitude = Value;
  return true;
}

template <typename TInt>
bool TryStrToIntT(std::string_view S, TInt& Result)
{
  using TUnsigned = std::make_unsigned_t<TInt>;
  const std::uint64_t PositiveMax = std::uint64_t(std::numeric_limits<TInt>::max());
  const std::uint64_t UnsignedMax = std::uint64_t(std::numeric_limits<TUnsigned>::max());
  std::uint64_t Magnitude;
  bool Negative;
  unsigned Base;
  if (!ParseInteger(S, PositiveMax, PositiveMax + 1, UnsignedMax, Magnitude, Negative, Base))
    return false;
  // Two's complement wrap, as the conversion does for non-decimal values.
  TUnsigned Bits = TUnsigned(Magnitude);
  // "-1" and "$FFFFFFFF" both end as bits 0xFFFFFFFF, which is -1.
  if (Negative)
    Bits = TUnsigned(TUnsigned(0) - Bits);
  Result = TInt(Bits);
  return true;
}

} // namespace

bool TryStrToInt(std::string_view S, std::int32_t& Value)
{
  return TryStrToIntT(S, Value);
}

bool TryStrToInt64(std::string_view S, std::int64_t& Value)
{
  return TryStrToIntT(S, Value);
}

bool TryStrToUInt64(std::string_view S, std::uint64_t& Value)
{
  constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t Magnitude;
  bool Negative;
  unsigned Base;
  // Any "-" fails, even "-0", once ParseInteger has returned.
  if (!ParseInteger(S, Max, 0, Max, Magnitude, Negative, Base) || Negative)
    return false;
  Value = Magnitude;
  return true;
}

std::string ExceptionMessage(const std::exception_ptr& Error)
{
  try {
    // A null pointer falls through to the fixed text.
    if (Error)
      std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
  }
  return "Unknown error";
}

std::string FailureRecord(std::string_view Text, std::time_t When)
{
  std::tm Local{};
  // Kept as the stamp when localtime_r fails.
  char Stamp[32] = "0000-00-00 00:00:00";
  if (localtime_r(&When, &Local))
    std::strftime(Stamp, sizeof Stamp, "%Y-%m-%d %H:%M:%S", &Local);
  std::string Line = "Corvane: ";
  Line += Stamp;
  Line += ' ';
  // Blank is set after each control character, so "a\r\nb" becomes "a b".
  bool Blank = false;
  for (const char C : Text) {
    const bool Control = static_cast<unsigned char>(C) < 0x20 || C == 0x7f;
    if (Control && !Blank)
      Line += ' ';
    else if (!Control)
      Line += C;
    Blank = Control;
  }
  // Never empties Line, because the prefix ends in ':' before the stamp.
  while (Line.back() == ' ')
    Line.pop_back();
  Line += '\n';
  return Line;
}

void RecordFailure(std::string_view Text) noexcept
{
  try {
    // One write: lines of several threads never interleave.
    const std::string Line = FailureRecord(Text, std::time(nullptr));
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory: nothing is left to write it with.
  }
}

std::int32_t StrToInt(std::string_view S)
{
  std::int32_t Value;
  if (!TryStrToInt(S, Value))
    throw EConvertError("\"" + std::string(S) + "\" is an invalid integer");
  return Value;
}

std::int32_t StrToIntDef(std::string_view S, std::int32_t Default)
{
  std::int32_t Value;
  return TryStrToInt(S, Value) ? Value : Default;
}

namespace {

template <class TArgs>
std::string FormatWith(std::string_view Fmt, const TArgs& Args, std::string_view Kinds)
{
  std::string Result;
  Result.reserve(Fmt.size() + 32);
  auto Arg = Args.begin();
  for (std::size_t I = 0; I < Fmt.size(); ++I) {
    // A '%' at the very end has no next character and is copied as it is.
    if (Fmt[I] == '%' && I + 1 < Fmt.size()) {
      if (Fmt[I + 1] == '%') {
        Result += '%';
        ++I;
        continue;
      }
      // A placeholder with no argument left is copied one character at a time by the lines below.
      if (Kinds.find(Fmt[I + 1]) != std::string_view::npos && Arg != Args.end()) {
        Result += *Arg++;
        ++I;
        continue;
      }
    }
    Result += Fmt[I];
  }
  return Result;
}

} // namespace

std::string Format(std::string_view Fmt, std::initializer_list<std::string_view> Args)
{
  return FormatWith(Fmt, Args, "s");
}

std::string Format(std::string_view Fmt, std::span<const std::string> Args, std::string_view Kinds)
{
  return FormatWith(Fmt, Args, Kinds);
}
