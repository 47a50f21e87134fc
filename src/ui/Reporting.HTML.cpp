/*
 * Writes HTML reports as indented markup. THTMLWriter keeps a stack of open element names: each
 * begun element pushes its name and is indented by the stack depth, EndElement pops and closes the
 * top one, and the destructor closes whatever remains. THTMLReportWriter maps report calls onto
 * that writer: BeginReport opens html, head and body, each table becomes a table element, rows
 * become tr and cells td, with text escaped by HTMLEscape or HTMLEscapeLines. FTableDepth tells a
 * nested table from a top-level one, and FColumnCount sizes the cell that holds a nested table.
 */
#include "Reporting.HTML.h"

#include <stdexcept>

QString HTMLTitle;

const QString HTMLStyleSheet = QStringLiteral(
    "th { background-color: gold; }\r\n"
    "td { background-color: lightyellow; padding: 10px; }\r\n"
    ".sum {font-weight: bold; }\r\n"
    "table { border-spacing: 2px; }");

// Example: a&"b" becomes a&amp;&quot;b&quot;; single quotes and all other characters pass through
// unchanged.
QString HTMLEscape(const QString& Text)
{
  if (Text.isEmpty())
    return QStringLiteral("&nbsp;");
  QString Result;
  Result.reserve(Text.size());
  for (const QChar C : Text) {
    switch (C.unicode()) {
    case u'"':
      Result += QLatin1String("&quot;");
      break;
    case u'&':
      Result += QLatin1String("&amp;");
      break;
    case u'<':
      Result += QLatin1String("&lt;");
      break;
    case u'>':
      Result += QLatin1String("&gt;");
      break;
    default:
      Result += C;
    }
  }
  return Result;
}

QString HTMLEscapeLines(const QString& Text)
{
  const QString Escaped = HTMLEscape(Text);
  QString Result;
  Result.reserve(Escaped.size());
  // The index loop keeps a CR LF pair together: "a\r\nb" becomes "a<br>\r\nb", one <br> for the
  // pair, while a lone CR or a lone LF each gets its own.
  for (qsizetype I = 0; I < Escaped.size(); ++I) {
    const QChar C = Escaped[I];
    if (C == u'\r' || C == u'\n')
      Result += QLatin1String("<br>");
    Result += C;
    if (C == u'\r' && I + 1 < Escaped.size() && Escaped[I + 1] == u'\n')
      Result += Escaped[++I];
  }
  return Result;
}

THTMLWriter::THTMLWriter(QIODevice* Stream, TTextEncoding Encoding) : TStreamWriter(Stream, Encoding)
{
  WriteLine(QStringLiteral("<!DOCTYPE html>"));
}

THTMLWriter::~THTMLWriter()
{
  // Destruction must not throw; a write that fails here is left to the stream to tell.
  try {
    CloseAll();
  } catch (...) {
  }
}

void THTMLWriter::OpenElement(const QString& Name, const QString& Attributes, bool Void)
{
  // One blank per element already open: a td inside html, body, table and tr starts with four
  // blanks.
  QString Line(qsizetype(FStack.size()), u' ');
  Line += u'<';
  Line += Name;
  if (!Attributes.isEmpty()) {
    Line += u' ';
    Line += Attributes;
  }
  Line += u'>';
  WriteLine(Line);
  if (!Void)
    FStack.push_back(Name);
}

void THTMLWriter::BeginElement(const QString& Name, const QString& Attributes)
{
  OpenElement(Name, Attributes, false);
}

void THTMLWriter::VoidElement(const QString& Name, const QString& Attributes)
{
  OpenElement(Name, Attributes, true);
}

void THTMLWriter::TextElement(const QString& Name, const QString& Text, const QString& Attributes)
{
  MarkupElement(Name, HTMLEscape(Text), Attributes);
}

void THTMLWriter::MarkupElement(const QString& Name, const QString& Markup, const QString& Attributes)
{
  BeginElement(Name, Attributes);
  // If writing the content throws, the element is still closed so the stack stays in step with
  // what was written, and the exception then goes on.
  try {
    // The content is indented one level deeper than its tag because the element is already on the
    // stack.
    WriteLine(QString(qsizetype(FStack.size()), u' ') + Markup);
  } catch (...) {
    EndElement();
    throw;
  }
  EndElement();
}

void THTMLWriter::EndElement()
{
  if (FStack.empty())
    throw std::out_of_range("List index (-1) out of bounds");
  // The closing tag lines up with its opening tag: the depth before the pop, less one.
  QString Line(qsizetype(FStack.size() - 1), u' ');
  Line += QLatin1String("</");
  Line += FStack.back();
  Line += u'>';
  FStack.pop_back();
  WriteLine(Line);
}

void THTMLWriter::CloseAll()
{
  while (!FStack.empty())
    EndElement();
}

void THTMLWriter::WriteHead(const QString& Title, const QString& Style)
{
  BeginElement(QStringLiteral("head"));
  try {
    VoidElement(QStringLiteral("meta"), QStringLiteral("charset=\"UTF-8\""));
    TextElement(QStringLiteral("title"), Title);
    TextElement(QStringLiteral("style"), Style);
  } catch (...) {
    EndElement();
    throw;
  }
  EndElement();
}

// Always UTF-8, matching the charset meta that WriteHead writes.
THTMLReportWriter::THTMLReportWriter(QIODevice* Stream) : FWriter(Stream, TTextEncoding::UTF8) {}

void THTMLReportWriter::BeginReport()
{
  FWriter.BeginElement(QStringLiteral("html"));
  // The title is HTMLTitle as it stands at this call.
  FWriter.WriteHead(HTMLTitle, HTMLStyleSheet);
  FWriter.BeginElement(QStringLiteral("body"));
}

void THTMLReportWriter::BeginNestedCell()
{
  FWriter.BeginElement(QStringLiteral("tr"));
  // FColumnCount is added to by every WriteHeader so far and never set back, so the span counts
  // header cells of all tables written before.
  FWriter.BeginElement(QStringLiteral("td"), QStringLiteral("colspan=") + QString::number(FColumnCount));
}

void THTMLReportWriter::BeginTable(const QString& Caption)
{
  // FTableDepth counts open tables; only a table begun inside another is wrapped in a tr and a td.
  if (FTableDepth > 0)
    BeginNestedCell();
  FWriter.BeginElement(QStringLiteral("table"));
  if (!Caption.isEmpty())
    FWriter.TextElement(QStringLiteral("caption"), Caption);
  ++FTableDepth;
}

void THTMLReportWriter::EndTable()
{
  // A nested table's three pops run in stack order: table, then the td and tr from
  // BeginNestedCell.
  if (FTableDepth > 1) {
    FWriter.EndElement();
    FWriter.EndElement();
  }
  FWriter.EndElement();
  --FTableDepth;
}

void THTMLReportWriter::WriteHeader(const QStringList& Titles)
{
  FWriter.BeginElement(QStringLiteral("tr"));
  try {
    for (const QString& Title : Titles) {
      FWriter.TextElement(QStringLiteral("th"), Title);
      ++FColumnCount;
    }
  } catch (...) {
    FWriter.EndElement();
    throw;
  }
  FWriter.EndElement();
}

void THTMLReportWriter::BeginRow()
{
  FWriter.BeginElement(QStringLiteral("tr"));
}

void THTMLReportWriter::EndRow()
{
  FWriter.EndElement();
}

void THTMLReportWriter::WriteString(const QString& Text)
{
  // A comment can hold several lines.
  FWriter.MarkupElement(QStringLiteral("td"), HTMLEscapeLines(Text));
}

void THTMLReportWriter::BeginSumRow()
{
  // The "sum" class picks up the bold rule of HTMLStyleSheet.
  FWriter.BeginElement(QStringLiteral("tr"), QStringLiteral("class=\"sum\""));
}

void THTMLReportWriter::EndSumRow()
{
  FWriter.EndElement();
}
