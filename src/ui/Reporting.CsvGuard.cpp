/*
 * Keeps a spreadsheet from reading a text cell as a formula, and quotes text for CSV.
 * CsvFormulaGuard checks the first character, lets numbers and all-dash cells through, and
 * prefixes the rest with an apostrophe.
 */
#include "Reporting.CsvGuard.h"

#include <QRegularExpression>

namespace {

bool IsNumber(const QString& Cell)
{
  // Matches "-5", "+1,5", "-.5" and "-2e3"; a lone sign does not match, but OnlyDashes lets "-"
  // through.
  static const QRegularExpression Number(QStringLiteral(R"(^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)([eE][+-]?[0-9]+)?$)"));
  return Number.match(Cell).hasMatch();
}

bool OnlyDashes(const QString& Cell)
{
  for (const QChar C : Cell)
    if (C != u'-')
      return false;
  return true;
}

} // namespace

QString CsvFormulaGuard(const QString& Cell)
{
  if (Cell.isEmpty())
    return Cell;
  const char16_t First = Cell.front().unicode();
  if (First != u'=' && First != u'+' && First != u'-' && First != u'@' && First != u'\t' && First != u'\r')
    return Cell;
  if (IsNumber(Cell) || OnlyDashes(Cell))
    return Cell;
  return u'\'' + Cell;
}

QString CsvQuoted(const QString& Text)
{
  QString Result;
  Result.reserve(Text.size() + 2);
  Result += u'"';
  for (const QChar C : Text) {
    if (C == u'"')
      Result += u'"';
    Result += C;
  }
  Result += u'"';
  return Result;
}
