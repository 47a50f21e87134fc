// Date texts come back from database files, which anyone may have edited.
#include "General.SQLiteDB.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const TDateTime value = TSQLiteDB::SQLToDateTime(text);
  if (value == 0)
    return 0;
  // A parsed value prints back in the same form, at least for its digits.
  const std::string back = TSQLiteDB::DateTimeToSQL(value, text.size() == 19);
  if (back.size() != text.size() || TSQLiteDB::SQLToDateTime(back) != value)
    std::abort();
  return 0;
}
