#pragma once
// CSV report writer: a caption line, a header line of quoted titles, one line per row.

#include "Reporting.Base.h"

#include <QChar>

// Encoding of the CSV files (0 = the process's default, UTF-8); no part of the program changes it.
extern TTextEncoding CSVEncoding;
// Field separator; NUL means the locale's list separator.
extern QChar CSVSeparator;

// The locale's list separator: ';' where the decimal separator is a comma, else ','.
QChar LocaleListSeparator();

// The standard CSV field: between double quotes, inner quotes doubled, when the text holds the
// separator, a double quote, a blank, a tab or a line break; otherwise as it is.
QString CSVQuoteField(const QString& Text, QChar Separator);

// Every CSV file the program writes passes its cells through CsvFormulaGuard (Reporting.CsvGuard.h)
// before quoting.

class TCSVReportWriter : public TCustomReportWriter
{
public:
  explicit TCSVReportWriter(QIODevice* Stream);

  void BeginReport() override {}
  void EndReport() override {}
  void BeginTable(const QString& Caption) override;
  void EndTable() override {}
  void WriteHeader(const QStringList& Titles) override;
  void BeginRow() override { FCellIndex = 0; }
  void EndRow() override;
  // Guarded against formulas, then quoted as CSVQuoteField says; a separator after every field but
  // the last of the header's count.
  void WriteString(const QString& Text) override;
  void BeginSumRow() override { FCellIndex = 0; }
  void EndSumRow() override { EndRow(); }

private:
  void WriteSeparator();

  std::int32_t FColumnCount = 0;
  std::int32_t FCellIndex = 0;
  TStreamWriter FWriter;
  QChar FSeparator;
};
