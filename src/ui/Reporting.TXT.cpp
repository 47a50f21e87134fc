/*
 * Lays out a plain-text table. WriteHeader starts one list per column holding its title,
 * WriteString appends each cell to the column at the current index, and EndTable measures every
 * column, writes the lines right-aligned with a rule of '=' under the title line, and clears the
 * columns for the next table.
 */
#include "Reporting.TXT.h"

#include <QIODevice>

#include <stdexcept>

namespace {

// A surrogate pair counts once: one letter plus one character outside the Basic Multilingual Plane
// has size 3 and gives 2.
qsizetype CodePoints(const QString& Text)
{
  qsizetype N = Text.size();
  for (const QChar C : Text)
    if (C.isLowSurrogate())
      --N;
  return N;
}

} // namespace

TTextReportWriter::TTextReportWriter(QIODevice* Stream) : FWriter(Stream, TTextEncoding::UTF8) {}

void TTextReportWriter::BeginTable(const QString& Caption)
{
  // The caption line is written even when empty, except at the very start of the stream, so every
  // table after the first is set off by a line.
  if (FWriter.Stream()->pos() > 0 || !Caption.isEmpty())
    FWriter.WriteLine(Caption);
}

void TTextReportWriter::WriteHeader(const QStringList& Titles)
{
  for (const QString& Title : Titles)
    FColumns.push_back(QStringList{Title});
}

void TTextReportWriter::WriteString(const QString& Text)
{
  if (FCellIndex < 0 || std::size_t(FCellIndex) >= FColumns.size())
    throw std::out_of_range("List index (" + std::to_string(FCellIndex) + ") out of bounds");
  FColumns[std::size_t(FCellIndex)].append(Text);
  ++FCellIndex;
}

void TTextReportWriter::EndTable()
{
  std::vector<qsizetype> Widths(FColumns.size(), 0);
  qsizetype Lines = 0;
  for (std::size_t C = 0; C < FColumns.size(); ++C) {
    for (const QString& Line : FColumns[C])
      Widths[C] = std::max(Widths[C], CodePoints(Line));
    Lines = std::max(Lines, FColumns[C].size());
  }
  for (qsizetype R = 0; R < Lines; ++R) {
    QString Line;
    for (std::size_t C = 0; C < FColumns.size(); ++C) {
      if (R >= FColumns[C].size())
        throw std::out_of_range("List index (" + std::to_string(R) + ") out of bounds");
      const QString& Cell = FColumns[C][R];
      // Example: widths 5 and 3, cells "ab" and "x": the first gets 3 blanks, the second 3 - 1 + 1
      // = 3, the extra one being the gap between columns.
      const qsizetype Pad = Widths[C] - CodePoints(Cell) + (C > 0 ? 1 : 0);
      if (Pad > 0)
        Line += QString(Pad, u' ');
      Line += Cell;
    }
    if (R == 0) {
      Line += QStringLiteral("\r\n");
      for (std::size_t C = 0; C < FColumns.size(); ++C) {
        if (C > 0)
          Line += u' ';
        Line += QString(Widths[C], u'=');
      }
    }
    FWriter.WriteLine(Line);
  }
  FColumns.clear();
}
