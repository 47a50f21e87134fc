#pragma once
// HTML report writer: a complete document with a fixed style sheet, one table per report table.

#include "Reporting.Base.h"

#include <memory>
#include <vector>

// Document title used by the next BeginReport.
extern QString HTMLTitle;
// The fixed style sheet: four lines joined by CR LF.
extern const QString HTMLStyleSheet;

// An empty text gives "&nbsp;"; otherwise only " & < > become entities.
QString HTMLEscape(const QString& Text);
// HTMLEscape with "<br>" put before each line break (CR LF, CR or LF), so that a browser shows the
// lines as lines. Not for the title or the style sheet, where "<br>" would be part of the text.
QString HTMLEscapeLines(const QString& Text);

// A stream writer that keeps a stack of open elements, indents every line by its depth, and
// closes whatever is still open when it is destroyed.
class THTMLWriter : public TStreamWriter
{
public:
  // Writes the preamble (at position 0) and the "<!DOCTYPE html>" line.
  THTMLWriter(QIODevice* Stream, TTextEncoding Encoding);
  ~THTMLWriter() override;

  void OpenElement(const QString& Name, const QString& Attributes, bool Void);
  void BeginElement(const QString& Name, const QString& Attributes = {});
  void VoidElement(const QString& Name, const QString& Attributes = {});
  void TextElement(const QString& Name, const QString& Text, const QString& Attributes = {});
  // TextElement for a text that is HTML already.
  void MarkupElement(const QString& Name, const QString& Markup, const QString& Attributes = {});
  // std::out_of_range when no element is open.
  void EndElement();
  void CloseAll();
  void WriteHead(const QString& Title, const QString& Style);

  std::size_t Depth() const { return FStack.size(); }

private:
  std::vector<QString> FStack;
};

class THTMLReportWriter : public TCustomReportWriter
{
public:
  explicit THTMLReportWriter(QIODevice* Stream);

  void BeginReport() override;
  // Leaves body and html open: they are closed when the writer is destroyed.
  void EndReport() override {}
  // A table begun inside another sits in a row and a cell spanning every header cell so far.
  void BeginTable(const QString& Caption) override;
  void EndTable() override;
  void WriteHeader(const QStringList& Titles) override;
  void BeginRow() override;
  void EndRow() override;
  void WriteString(const QString& Text) override;
  void BeginSumRow() override;
  void EndSumRow() override;

private:
  void BeginNestedCell();

  std::int32_t FColumnCount = 0;
  std::int32_t FTableDepth = 0;
  THTMLWriter FWriter;
};
