/*
 * Writes reports as CSV. The header fixes the column count, and WriteString quotes a cell only
 * when it needs it and adds a separator after every cell but the row's last. All text first goes
 * through CsvFormulaGuard.
 */
#include "Reporting.CSV.h"
#include "Reporting.CsvGuard.h"

#include <QIODevice>
#include <QLocale>

TTextEncoding CSVEncoding = TTextEncoding::Default;
// A null character means "use the locale's list separator".
QChar CSVSeparator = QChar(u'\0');

QChar LocaleListSeparator()
{
  // A locale with a decimal comma gets ';', so numbers such as 3,5 stay in one cell.
  return QLocale().decimalPoint() == QStringLiteral(",") ? QChar(u';') : QChar(u',');
}

QString CSVQuoteField(const QString& Text, QChar Separator)
{
  for (const QChar C : Text)
    if (C == Separator || C == u'"' || C == u' ' || C == u'\t' || C == u'\r' || C == u'\n')
      return CsvQuoted(Text);
  return Text;
}

TCSVReportWriter::TCSVReportWriter(QIODevice* Stream)
    : FWriter(Stream, CSVEncoding),
      FSeparator(CSVSeparator.isNull() ? LocaleListSeparator() : CSVSeparator)
{
}

void TCSVReportWriter::BeginTable(const QString& Caption)
{
  // Never quoted, but a window caption may hold a device's name.
  if (FWriter.Stream()->pos() > 0 || !Caption.isEmpty())
    FWriter.WriteLine(CsvFormulaGuard(Caption));
}

void TCSVReportWriter::WriteHeader(const QStringList& Titles)
{
  FCellIndex = 0;
  FColumnCount = std::int32_t(Titles.size());
  QString Line;
  for (qsizetype I = 0; I < Titles.size(); ++I) {
    if (I > 0)
      Line += FSeparator;
    // Titles are always quoted; cells are quoted only when CSVQuoteField finds a character needing
    // it.
    Line += CsvQuoted(CsvFormulaGuard(Titles[I]));
  }
  FWriter.WriteLine(Line);
}

void TCSVReportWriter::EndRow()
{
  FWriter.WriteLine();
}

void TCSVReportWriter::WriteString(const QString& Text)
{
  FWriter.Write(CSVQuoteField(CsvFormulaGuard(Text), FSeparator));
  ++FCellIndex;
  WriteSeparator();
}

void TCSVReportWriter::WriteSeparator()
{
  // With 3 columns, cells 1 and 2 are followed by a separator and cell 3 is not.
  if (FCellIndex < FColumnCount)
    FWriter.Write(QString(FSeparator));
}
