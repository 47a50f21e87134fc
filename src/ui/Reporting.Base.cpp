/*
 * Provides the shared parts of the report writers: TStreamWriter encodes text to a stream,
 * NaturalCompare sorts by one shared collator, and TCustomReportWriter turns dates, times and
 * numbers into text passed on to WriteString.
 */
#include "Reporting.Base.h"

#include "GUI.Common.h"

#include <QCollator>
#include <QDate>
#include <QIODevice>
#include <QLocale>
#include <QTime>

TStreamWriter::TStreamWriter(QIODevice* Stream, TTextEncoding Encoding)
    : FStream(Stream), FEncoding(Encoding)
{
  // The preamble is written only at the start, so appending to a stream that already holds text
  // adds none mid-file. Default and UTF8 both get the UTF-8 mark.
  if (FStream->pos() == 0) {
    if (FEncoding == TTextEncoding::UTF16LE)
      WriteBytes(QByteArray("\xFF\xFE", 2));
    else
      WriteBytes(QByteArray("\xEF\xBB\xBF", 3));
  }
}

void TStreamWriter::Write(const QString& Text)
{
  if (Text.isEmpty())
    return;
  // Each UTF-16 unit is written low byte first: 'é' (U+00E9) becomes E9 00. A surrogate pair is
  // written as two units.
  if (FEncoding == TTextEncoding::UTF16LE) {
    QByteArray Bytes;
    Bytes.resize(Text.size() * 2);
    char* P = Bytes.data();
    for (const QChar C : Text) {
      *P++ = char(C.unicode() & 0xFF);
      *P++ = char(C.unicode() >> 8);
    }
    WriteBytes(Bytes);
  } else {
    WriteBytes(Text.toUtf8());
  }
}

void TStreamWriter::WriteLine()
{
  Write(QStringLiteral("\r\n"));
}

void TStreamWriter::WriteLine(const QString& Text)
{
  Write(Text + QStringLiteral("\r\n"));
}

void TStreamWriter::WriteBytes(const QByteArray& Bytes)
{
  if (!WriteAll(*FStream, Bytes))
    throw EWriteError(FStream->errorString().toStdString());
}

const QCollator& NaturalCollator()
{
  // Qt's collator ignores the numeric mode for the C locale, so the C locale sorts by the
  // neutral English rules.
  static const QCollator Collator = [] {
    QLocale Locale;
    if (Locale.language() == QLocale::C)
      Locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator C(Locale);
    C.setNumericMode(true);
    C.setCaseSensitivity(Qt::CaseInsensitive);
    return C;
  }();
  return Collator;
}

int NaturalCompare(const QString& A, const QString& B)
{
  const int R = NaturalCollator().compare(A, B);
  // Collators may return any sign-bearing value; this folds it to -1, 0 or 1.
  return R < 0 ? -1 : R > 0 ? 1 : 0;
}

void TCustomReportWriter::WriteDate(TDateTime Value)
{
  int Y, M, D;
  DecodeDate(Value, Y, M, D);
  WriteString(QLocale().toString(QDate(Y, M, D), QLocale::ShortFormat));
}

void TCustomReportWriter::WriteTime(TDateTime Value)
{
  int H, M, S, MS;
  DecodeTime(Value, H, M, S, MS);
  WriteString(QLocale().toString(QTime(H, M, S, MS), QLocale::LongFormat));
}

void TCustomReportWriter::WriteInteger(std::int32_t Value)
{
  WriteString(QString::number(Value));
}

void TCustomReportWriter::WriteInt64(std::int64_t Value)
{
  WriteString(QString::number(qint64(Value)));
}

void TCustomReportWriter::WriteCardinal(std::uint32_t Value)
{
  WriteString(QString::number(Value));
}

void TCustomReportWriter::WriteQWord(std::uint64_t Value)
{
  WriteString(QString::number(quint64(Value)));
}
