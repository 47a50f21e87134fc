#pragma once
// Stand-ins for the run-time library's exception classes and its standard integer conversion.

#include <cstdint>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// The general exception class: its message is what the user sees in an error box.
class Exception : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Text that does not hold the expected number or address.
class EConvertError : public Exception
{
public:
  using Exception::Exception;
};

// The message of an exception: what() of a standard one, a fixed text for anything else.
std::string ExceptionMessage(const std::exception_ptr& Error);

// A failure that someone who was not watching must be able to read later (a watcher runs for
// nights on its own): one line on standard error, "Corvane: ", the local time as
// "YYYY-MM-DD HH:MM:SS", a blank and Text. Any thread; never throws.
void RecordFailure(std::string_view Text) noexcept;
// That line for a failure at When, with its line end. Each run of control characters in Text (the
// line breaks of a box's text among them) becomes one blank, so a record is always one line.
std::string FailureRecord(std::string_view Text, std::time_t When);

// The value of one hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char C)
{
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// The standard integer conversion of numbers typed or stored as text: blanks and tabs before the
// number, an optional "+" or "-", then decimal digits, or hexadecimal digits after "$", "x", "X",
// "0x" or "0X", binary digits after "%", octal digits after "&". Decimal values must fit the
// signed type; hexadecimal, binary and octal ones may fill its unsigned range and are taken as
// the two's complement (so $FFFFFFFF is -1 for 32 bits). Anything else, trailing blanks included,
// fails.
bool TryStrToInt(std::string_view S, std::int32_t& Value);
bool TryStrToInt64(std::string_view S, std::int64_t& Value);
// The same for unsigned 64-bit values: no "-", and decimal values may fill the whole range.
bool TryStrToUInt64(std::string_view S, std::uint64_t& Value);
// Raises EConvertError with "\"<text>\" is an invalid integer" when the conversion fails.
std::int32_t StrToInt(std::string_view S);
std::int32_t StrToIntDef(std::string_view S, std::int32_t Default);

// Puts the arguments in place of the "%s" placeholders of Fmt, in order; "%%" is one "%". A
// placeholder without an argument is left as it is, so a translated text can never read past
// the arguments.
std::string Format(std::string_view Fmt, std::initializer_list<std::string_view> Args);
// The same with the arguments in a list; Kinds names the letters that make a placeholder after
// "%" (the interface's texts use "%s", "%d" and "%u", all given as text).
std::string Format(std::string_view Fmt, std::span<const std::string> Args, std::string_view Kinds = "s");
