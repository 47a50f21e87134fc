// Cell texts come from the network (host names, web page titles): every writer and the number
// test of the export must take any text.
#include "GUI.CommonTree.h"
#include "Reporting.CSV.h"
#include "Reporting.HTML.h"
#include "Reporting.TXT.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
  const QString Text = QString::fromUtf8(reinterpret_cast<const char*>(Data), qsizetype(Size));
  const QStringList Cells = Text.split(u'\n');
  std::uint64_t Number;
  // A cell written as a number must read back as the text it was.
  for (const QString& Cell : Cells)
    if (TryReportNumber(Cell, Number) && QString::number(Number) != Cell)
      std::abort();
  if (Cells.size() >= 2)
    (void)CompareCellText(Cells[0], Cells[1]);

  for (int Kind = 0; Kind < 3; ++Kind) {
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    IReportWriterPtr W;
    if (Kind == 0)
      W = std::make_shared<TTextReportWriter>(&Buffer);
    else if (Kind == 1)
      W = std::make_shared<TCSVReportWriter>(&Buffer);
    else
      W = std::make_shared<THTMLReportWriter>(&Buffer);
    W->BeginReport();
    W->BeginTable(Cells.value(0));
    W->WriteHeader(Cells);
    W->BeginRow();
    for (const QString& Cell : Cells)
      W->WriteString(Cell);
    W->EndRow();
    W->EndTable();
    W->EndReport();
  }
  return 0;
}
