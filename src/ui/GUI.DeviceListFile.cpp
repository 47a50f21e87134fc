#include "GUI.DeviceListFile.h"

#include "GUI.Common.h"
#include "Reporting.CsvGuard.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString CacheName = QStringLiteral("Cache");

[[noreturn]] void ParseError(const QXmlStreamReader& Reader, const QString& FileName)
{
  throw EDeviceFileError(StdStr(QStringLiteral("%1 (line %2, column %3): %4")
                                    .arg(FileName)
                                    .arg(Reader.lineNumber())
                                    .arg(Reader.columnNumber())
                                    .arg(Reader.errorString())));
}

[[noreturn]] void DtdError(const QString& FileName)
{
  throw EDeviceFileError(StdStr(Format(Tr("Document type declarations are not accepted: %s"), {FileName})));
}

// Qualified names are compared as written: the files carry no namespaces, and a prefix the file
// never declares must not make it unreadable.
void SetUp(QXmlStreamReader& Reader)
{
  Reader.setNamespaceProcessing(false);
}

// The number of an element named "Item" followed by a decimal number written the way "Item%d"
// writes it (no sign, no leading zero), or -1.
qint64 ItemNumber(QStringView Name)
{
  if (!Name.startsWith(u"Item") || Name.size() == 4 || Name.size() > 4 + 10)
    return -1;
  const QStringView Digits = Name.mid(4);
  if (Digits.size() > 1 && Digits.front() == u'0')
    return -1;
  qint64 Value = 0;
  for (const QChar C : Digits) {
    if (C < u'0' || C > u'9')
      return -1;
    Value = Value * 10 + (C.unicode() - u'0');
  }
  return Value;
}

int MillisecondsOf(QStringView Fraction)
{
  int Ms = 0;
  for (qsizetype I = 0; I < 3; ++I)
    Ms = Ms * 10 + (I < Fraction.size() ? Fraction[I].unicode() - u'0' : 0);
  return Ms;
}

bool DecodeSafely(TDateTime Value, TDateTimeParts& Parts)
{
  if (!std::isfinite(Value) || Value < MinDateTime || Value > MaxDateTime)
    return false;
  Parts = DecodeDateTime(Value);
  return true;
}

// The locale's short date with a four-digit year (a two-digit year would read back as 19xx), then
// its time with seconds and without the zone.
QString LocaleDateFormat()
{
  QString Format = QLocale().dateFormat(QLocale::ShortFormat);
  if (!Format.contains(QLatin1String("yyyy")))
    Format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return Format;
}

QString LocaleTimeFormat()
{
  QString Format = QLocale().timeFormat(QLocale::LongFormat);
  Format.remove(u't');
  return Format.trimmed();
}

void WriteCache(QXmlStreamWriter& Writer, const std::vector<TDeviceFileItem>& Items, const QString& Indent)
{
  Writer.writeStartElement(CacheName);
  Writer.writeAttribute(QStringLiteral("Count"), QString::number(Items.size()));
  const QString ItemIndent = u'\n' + Indent + QStringLiteral("  ");
  for (std::size_t I = 0; I < Items.size(); ++I) {
    const TDeviceFileItem& Item = Items[I];
    Writer.writeCharacters(ItemIndent);
    Writer.writeEmptyElement(QStringLiteral("Item") + QString::number(I));
    Writer.writeAttribute(QStringLiteral("Known"), Item.Known ? QStringLiteral("True") : QStringLiteral("False"));
    Writer.writeAttribute(QStringLiteral("HWAddr"), QStr(MACToHex(Item.HWAddr)));
    Writer.writeAttribute(QStringLiteral("Comment"), XmlSafeText(Item.Comment));
    Writer.writeAttribute(QStringLiteral("LastSeen"), LastSeenToXml(Item.LastSeen));
  }
  if (!Items.empty())
    Writer.writeCharacters(u'\n' + Indent);
  Writer.writeEndElement();
}

} // namespace

QByteArray ReadDeviceFile(const QString& FileName)
{
  QFile File(FileName);
  // Only a regular file: a pipe or a device could block or never end.
  if (!QFileInfo(FileName).isFile() || !File.open(QIODevice::ReadOnly))
    throw EDeviceFileError(StdStr(Format(Tr("Cannot open file: %s"), {FileName})));
  if (File.size() > MaxDeviceFileSize)
    throw EDeviceFileError(StdStr(Format(Tr("File is too large: %s"), {FileName})));
  QByteArray Data = File.read(MaxDeviceFileSize + 1);
  if (Data.size() > MaxDeviceFileSize)
    throw EDeviceFileError(StdStr(Format(Tr("File is too large: %s"), {FileName})));
  if (File.error() != QFileDevice::NoError)
    throw EDeviceFileError(StdStr(Format(Tr("Cannot open file: %s"), {FileName})));
  return Data;
}

std::vector<TDeviceFileEntry> ParseDeviceListXml(const QByteArray& Data, const QString& FileName)
{
  QXmlStreamReader Reader(Data);
  SetUp(Reader);
  std::vector<std::pair<qint64, TDeviceFileEntry>> Found;
  qint64 Count = 0;
  int Depth = 0;
  bool CacheSeen = false, InCache = false;
  while (!Reader.atEnd()) {
    switch (Reader.readNext()) {
    case QXmlStreamReader::DTD:
      DtdError(FileName);
    case QXmlStreamReader::StartElement: {
      ++Depth;
      const QStringView Name = Reader.qualifiedName();
      const QXmlStreamAttributes Attributes = Reader.attributes();
      if (Depth == 2 && !CacheSeen && Name == CacheName) {
        CacheSeen = InCache = true;
        std::int32_t Value = 0;
        if (TryStrToInt(StdStr(Attributes.value(QStringLiteral("Count")).toString()), Value))
          Count = Value;
        // Every item takes some 40 bytes of the file at least: a larger count is not believed.
        Found.reserve(std::size_t(std::clamp<qint64>(Count, 0, Data.size() / 40)));
      } else if (Depth == 3 && InCache) {
        const qint64 Number = ItemNumber(Name);
        if (Number >= 0 && Number < Count)
          Found.emplace_back(Number, TDeviceFileEntry{Attributes.value(QStringLiteral("HWAddr")).toString(),
                                                      Attributes.value(QStringLiteral("Known")).toString(),
                                                      Attributes.value(QStringLiteral("Comment")).toString(),
                                                      Attributes.value(QStringLiteral("LastSeen")).toString()});
      }
      break;
    }
    case QXmlStreamReader::EndElement:
      if (Depth == 2)
        InCache = false;
      --Depth;
      break;
    default:
      break;
    }
  }
  if (Reader.hasError())
    ParseError(Reader, FileName);

  // The first element of each number counts, as a look-up by name finds it. An exported file is in
  // order already and needs neither step.
  const auto ByNumber = [](const auto& A, const auto& B) { return A.first < B.first; };
  if (!std::is_sorted(Found.begin(), Found.end(), ByNumber))
    std::stable_sort(Found.begin(), Found.end(), ByNumber);
  Found.erase(std::unique(Found.begin(), Found.end(), [](const auto& A, const auto& B) { return A.first == B.first; }),
              Found.end());
  std::vector<TDeviceFileEntry> Result;
  Result.reserve(Found.size());
  for (auto& F : Found)
    Result.push_back(std::move(F.second));
  return Result;
}

TDeviceFileItem DeviceFileItem(const TDeviceFileEntry& Entry, TDateTime Now)
{
  TDeviceFileItem Item;
  Item.HWAddr = StrToMAC(StdStr(Entry.HWAddr));
  Item.Known = Entry.Known.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
  Item.Comment = BoundedComment(Entry.Comment);
  Item.CommentCut = Item.Comment.size() < Entry.Comment.size();
  if (!TryXmlToLastSeen(Entry.LastSeen, Item.LastSeen) && !TryLocaleTextToDateTime(Entry.LastSeen, Item.LastSeen))
    Item.LastSeen = Now;
  return Item;
}

bool TryDeviceFileMAC(const QString& Text, THWAddr& MAC)
{
  const std::optional<THWAddr> Parsed = ParseMAC(StdStr(Text));
  if (!Parsed || IsZeroMAC(*Parsed))
    return false;
  MAC = *Parsed;
  return true;
}

QString LastSeenToXml(TDateTime Value)
{
  TDateTimeParts P;
  if (!DecodeSafely(Value, P))
    P = DecodeDateTime(0);
  return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", P.Year, P.Month, P.Day, P.Hour, P.Minute,
                           P.Second, P.MilliSecond);
}

bool TryXmlToLastSeen(const QString& Text, TDateTime& Value)
{
  static const QRegularExpression Iso(QStringLiteral(
      R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:T([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]{1,9}))?)?)?)"
      R"((Z|([+-])([0-9]{2}):?([0-9]{2})?)?$)"));
  const QRegularExpressionMatch M = Iso.match(Text);
  if (!M.hasMatch())
    return false;
  auto Int = [&](int Group) { return M.capturedView(Group).isEmpty() ? 0 : M.capturedView(Group).toInt(); };
  TDateTime Result;
  if (!TryEncodeDateTime(Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), MillisecondsOf(M.capturedView(7)), Result))
    return false;
  if (!M.capturedView(9).isEmpty()) {
    const int Hours = Int(10), Minutes = Int(11);
    if (Hours > 23 || Minutes > 59)
      return false;
    const double Offset = (Hours * 60.0 + Minutes) / MinsPerDay;
    Result += M.capturedView(9) == u"+" ? -Offset : Offset;
    if (Result < MinDateTime || Result > MaxDateTime)
      return false;
  }
  Value = Result;
  return true;
}

QString XmlSafeText(const QString& Text)
{
  QString Result = Text;
  const qsizetype Size = Result.size();
  for (qsizetype I = 0; I < Size; ++I) {
    const char16_t C = Result[I].unicode();
    bool Bad = (C < 0x20 && C != u'\t' && C != u'\n' && C != u'\r') || C == 0xFFFE || C == 0xFFFF;
    if (QChar::isHighSurrogate(C)) {
      if (I + 1 < Size && QChar::isLowSurrogate(Result[I + 1].unicode())) {
        ++I;
        continue;
      }
      Bad = true;
    } else if (QChar::isLowSurrogate(C)) {
      Bad = true;
    }
    if (Bad)
      Result[I] = QChar(QChar::ReplacementCharacter);
  }
  return Result;
}

QByteArray BuildDeviceListXml(const QByteArray& Existing, const std::vector<TDeviceFileItem>& Items,
                              const QString& FileName)
{
  QByteArray Out;
  QBuffer Buffer(&Out);
  Buffer.open(QIODevice::WriteOnly);
  QXmlStreamWriter Writer(&Buffer);
  if (Existing.isEmpty()) {
    Writer.writeStartDocument();
    Writer.writeCharacters(QStringLiteral("\n"));
    Writer.writeStartElement(QStringLiteral("CONFIG"));
    Writer.writeCharacters(QStringLiteral("\n  "));
    WriteCache(Writer, Items, QStringLiteral("  "));
    Writer.writeCharacters(QStringLiteral("\n"));
    Writer.writeEndElement();
    Writer.writeEndDocument();
  } else {
    // Copy the document token by token; the first Cache inside the root element is replaced in
    // place, any further one dropped, and without one the new Cache ends the root element.
    QXmlStreamReader Reader(Existing);
    SetUp(Reader);
    int Depth = 0;
    bool Written = false;
    while (!Reader.atEnd()) {
      const QXmlStreamReader::TokenType Token = Reader.readNext();
      if (Reader.hasError())
        break;
      switch (Token) {
      case QXmlStreamReader::DTD:
        DtdError(FileName);
      case QXmlStreamReader::StartDocument:
        Writer.writeStartDocument();
        continue;
      case QXmlStreamReader::StartElement:
        if (Depth == 1 && Reader.qualifiedName() == CacheName) {
          Reader.skipCurrentElement();
          if (!Written)
            WriteCache(Writer, Items, QStringLiteral("  "));
          Written = true;
          continue;
        }
        ++Depth;
        break;
      case QXmlStreamReader::EndElement:
        if (Depth == 1 && !Written) {
          Writer.writeCharacters(QStringLiteral("  "));
          WriteCache(Writer, Items, QStringLiteral("  "));
          Writer.writeCharacters(QStringLiteral("\n"));
          Written = true;
        }
        --Depth;
        break;
      default:
        break;
      }
      Writer.writeCurrentToken(Reader);
    }
    if (Reader.hasError())
      ParseError(Reader, FileName);
  }
  if (Writer.hasError())
    throw EDeviceFileError(StdStr(Format(Tr("Cannot open file: %s"), {FileName})));
  if (!Out.endsWith('\n'))
    Out.append('\n');
  return Out;
}

QString LocaleDateTimeText(TDateTime Value)
{
  TDateTimeParts P;
  if (!DecodeSafely(Value, P))
    P = DecodeDateTime(0);
  const QLocale Locale;
  return Locale.toString(QDate(P.Year, P.Month, P.Day), LocaleDateFormat()) + u' ' +
         Locale.toString(QTime(P.Hour, P.Minute, P.Second, P.MilliSecond), LocaleTimeFormat());
}

bool TryLocaleTextToDateTime(const QString& Text, TDateTime& Value)
{
  // Date and time are read apart, at each blank in turn, so that no local clock change can move
  // or drop the time of day.
  if (Text.size() > 100) // no date-time text is that long; a longer one would cost a parse per blank
    return false;
  const QLocale Locale;
  const QString DateFormat = LocaleDateFormat(), TimeFormat = LocaleTimeFormat();
  for (qsizetype Blank = Text.indexOf(u' '); Blank >= 0; Blank = Text.indexOf(u' ', Blank + 1)) {
    const QDate D = Locale.toDate(Text.left(Blank), DateFormat);
    const QTime T = D.isValid() ? Locale.toTime(Text.mid(Blank + 1), TimeFormat) : QTime();
    if (T.isValid())
      return TryEncodeDateTime(D.year(), D.month(), D.day(), T.hour(), T.minute(), T.second(), T.msec(), Value);
  }
  return false;
}

QString CsvLine(const QStringList& Cells)
{
  QString Line;
  for (qsizetype I = 0; I < Cells.size(); ++I) {
    if (I > 0)
      Line += u',';
    const QString Cell = CsvFormulaGuard(Cells[I]);
    const bool Quote = Cell.contains(u',') || Cell.contains(u'"') || Cell.contains(u'\r') || Cell.contains(u'\n') ||
                       (!Cell.isEmpty() && (Cell.front().isSpace() || Cell.back().isSpace()));
    Line += Quote ? CsvQuoted(Cell) : Cell;
  }
  Line += QLatin1String("\r\n");
  return Line;
}

QByteArray BuildDeviceListCsv(const QStringList& Header, const std::vector<TDeviceFileItem>& Items)
{
  QString Text = CsvLine(Header);
  for (const TDeviceFileItem& Item : Items)
    Text += CsvLine({Item.Known ? QStringLiteral("True") : QStringLiteral("False"), QStr(MACToHex(Item.HWAddr)),
                     Item.Comment, LocaleDateTimeText(Item.LastSeen)});
  return Text.toUtf8();
}

void SaveDeviceFile(const QString& FileName, const QByteArray& Data)
{
  QSaveFile File(FileName);
  if (!File.open(QIODevice::WriteOnly) || File.write(Data) != Data.size()) {
    File.cancelWriting();
    throw EDeviceFileError(StdStr(File.errorString()));
  }
  if (!File.commit())
    throw EDeviceFileError(StdStr(File.errorString()));
}
