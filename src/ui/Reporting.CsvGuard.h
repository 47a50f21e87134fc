#pragma once
// Names, page titles and comments come from devices on the network: a spreadsheet that opens a CSV
// file of ours must not take such a cell for a formula.

#include <QString>

// Cell with a leading apostrophe when it begins with '=', '+', '-', '@', a TAB or a CR and is
// neither a number ("-5", "+1.5", "-2e3") nor made only of dashes ("---"); any other cell as it is.
QString CsvFormulaGuard(const QString& Cell);

// Text in double quotes, its own quotes doubled.
QString CsvQuoted(const QString& Text);
