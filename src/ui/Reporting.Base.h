#pragma once
// Report writers turn a table (a caption, column titles, rows of cells) into a file. Every writer
// implements IReportWriter and writes through a TStreamWriter that encodes text onto a stream.
//
// Calling order a producer follows: BeginReport; for each table BeginTable, WriteHeader, then for
// each row BeginRow, one write per title, EndRow; EndTable; after the last table EndReport; then
// the last reference to the writer is released, which destroys it (the HTML writer writes its
// closing tags then). The stream belongs to the caller, who closes it only after that release.

#include "General.DateTime.h"
#include "RTL.SysUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QIODevice;

class IReportWriter
{
public:
  virtual ~IReportWriter() = default;

  virtual void BeginReport() = 0;
  virtual void EndReport() = 0;
  virtual void BeginTable(const QString& Caption) = 0;
  virtual void EndTable() = 0;
  virtual void WriteHeader(const QStringList& Titles) = 0;
  virtual void BeginRow() = 0;
  virtual void EndRow() = 0;
  virtual void WriteString(const QString& Text) = 0;
  // The locale's short date format and long time format.
  virtual void WriteDate(TDateTime Value) = 0;
  virtual void WriteTime(TDateTime Value) = 0;
  virtual void WriteInteger(std::int32_t Value) = 0;
  virtual void WriteInt64(std::int64_t Value) = 0;
  virtual void WriteCardinal(std::uint32_t Value) = 0;
  virtual void WriteQWord(std::uint64_t Value) = 0;
  virtual void BeginSumRow() = 0;
  virtual void EndSumRow() = 0;
};

// Reference-counted: the last copy released destroys the writer.
using IReportWriterPtr = std::shared_ptr<IReportWriter>;

// 0 = the process's default text encoding (UTF-8 here), 1 = UTF-8, 2 = UTF-16 little-endian.
enum class TTextEncoding : std::uint8_t { Default = 0, UTF8 = 1, UTF16LE = 2 };

// A write the stream refused or took only in part; the message is the stream's reason.
class EWriteError : public Exception
{
public:
  using Exception::Exception;
};

// Encodes text onto a stream it does not own. A refused or short write raises EWriteError, so a
// report stops at the first write that failed; what the stream already holds is the caller's to
// keep or drop.
class TStreamWriter
{
public:
  // Writes the encoding's preamble (EF BB BF, or FF FE) when the stream is at position 0.
  TStreamWriter(QIODevice* Stream, TTextEncoding Encoding);
  virtual ~TStreamWriter() = default;
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  void Write(const QString& Text);
  void WriteLine();
  void WriteLine(const QString& Text);
  void WriteBytes(const QByteArray& Bytes);

  QIODevice* Stream() const { return FStream; }
  TTextEncoding Encoding() const { return FEncoding; }

private:
  QIODevice* FStream;
  TTextEncoding FEncoding;
};

// Natural order: runs of digits compare by value, other characters without regard to case by the
// user's locale; returns -1, 0 or 1. host2 sorts before host10, abc equals ABC.
int NaturalCompare(const QString& A, const QString& B);

class QCollator;
// The collator behind NaturalCompare, for callers that sort many texts by sort keys.
const QCollator& NaturalCollator();

// The part every writer shares: dates, times and numbers are written as their text.
class TCustomReportWriter : public IReportWriter
{
public:
  void WriteDate(TDateTime Value) override;
  void WriteTime(TDateTime Value) override;
  void WriteInteger(std::int32_t Value) override;
  void WriteInt64(std::int64_t Value) override;
  void WriteCardinal(std::uint32_t Value) override;
  void WriteQWord(std::uint64_t Value) override;
};
