// The spreadsheet-formula guard of every CSV cell the program writes.
#include "Reporting.CsvGuard.h"

#include <gtest/gtest.h>

// A leading =, +, -, @, tab or CR gets an apostrophe unless the cell is a plain number or only
// dashes; only the first character counts, so " =1" and "a=b" pass, and an empty cell stays empty.
TEST(CsvFormulaGuard, FormulaStartsGetAnApostropheNumbersAndDashLinesDoNot)
{
  struct TCase { const char* Cell; const char* Expected; };
  const TCase Cases[] = {
      {"=1+2", "'=1+2"},
      {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
      {"+49 30 1234", "'+49 30 1234"},
      {"-cmd|' /C calc'!A0", "'-cmd|' /C calc'!A0"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      {"-5a", "'-5a"},
      {"- 5", "'- 5"},
      {"+", "'+"},
      {"-5", "-5"},
      {"+5", "+5"},
      {"-1.5", "-1.5"},
      {"-0,5", "-0,5"},
      {"-.5", "-.5"},
      {"+2e10", "+2e10"},
      {"-2E-3", "-2E-3"},
      {"-", "-"},
      {"----------", "----------"},
      {"a=b", "a=b"},
      {" =1", " =1"},
      {"Lab printer", "Lab printer"},
      {"", ""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(CsvFormulaGuard(QString::fromUtf8(C.Cell)), QString::fromUtf8(C.Expected)) << C.Cell;
}
