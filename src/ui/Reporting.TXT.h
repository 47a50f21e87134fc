#pragma once
// Plain-text report writer: every column right-aligned to its widest line (counted in code
// points), columns one blank apart, a rule of '=' under the titles.

#include "Reporting.Base.h"

#include <vector>

class TTextReportWriter : public TCustomReportWriter
{
public:
  explicit TTextReportWriter(QIODevice* Stream);

  void BeginReport() override {}
  void EndReport() override {}
  void BeginTable(const QString& Caption) override;
  // Lays the collected table out and writes it, then starts empty. Every column must hold as many
  // lines as the longest one (std::out_of_range otherwise).
  void EndTable() override;
  void WriteHeader(const QStringList& Titles) override;
  void BeginRow() override { FCellIndex = 0; }
  void EndRow() override {}
  // Appends to the column of the current cell index; std::out_of_range beyond the last column.
  void WriteString(const QString& Text) override;
  void BeginSumRow() override { FCellIndex = 0; }
  void EndSumRow() override {}

private:
  std::int32_t FCellIndex = 0;
  TStreamWriter FWriter;
  std::vector<QStringList> FColumns;
};
