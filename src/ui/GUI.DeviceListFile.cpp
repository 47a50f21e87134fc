#include "GUI.DeviceListFile.h"

#include "Core.Database.h"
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
#include <string>
#include <utility>

namespace {

const QString CacheName = QStringLiteral("Cache");

[[noreturn]] void PlaceError(const QString& FileName, qint64 Line, qint64 Column, const QString& Text)
{
  throw EDeviceFileError(
      StdStr(QStringLiteral("%1 (line %2, column %3): %4").arg(FileName).arg(Line).arg(Column).arg(Text)));
}

[[noreturn]] void DtdError(const QString& FileName)
{
  throw EDeviceFileError(StdStr(Format(Tr("Document type declarations are not accepted: %s"), {FileName})));
}

[[noreturn]] void TooLargeError(const QString& FileName)
{
  throw EDeviceFileError(StdStr(Format(Tr("File is too large: %s"), {FileName})));
}

std::string OpenErrorText(const QFile& File)
{
  QString Message = Format(Tr("Cannot open file: %s"), {File.fileName()});
  if (File.error() != QFileDevice::NoError)
    Message += QStringLiteral(" (") + File.errorString() + u')';
  return StdStr(Message);
}

[[noreturn]] void OpenError(const QFile& File)
{
  throw EDeviceFileError(OpenErrorText(File));
}

QString ShapeText(TXmlShapeGuard::TRefusal Refusal, const TXmlLimits& Limits)
{
  const QLocale Locale;
  switch (Refusal) {
  case TXmlShapeGuard::TRefusal::None:
  case TXmlShapeGuard::TRefusal::DocumentType:
    break;
  case TXmlShapeGuard::TRefusal::Parts:
    return Format(Tr("The file has more than %s elements, attributes, comments and processing instructions."),
                  {Locale.toString(Limits.Parts)});
  case TXmlShapeGuard::TRefusal::Attributes:
    return Format(Tr("An element has more than %s attributes."), {Locale.toString(Limits.Attributes)});
  case TXmlShapeGuard::TRefusal::Depth:
    return Format(Tr("Elements are nested more than %s deep."), {Locale.toString(Limits.Depth)});
  case TXmlShapeGuard::TRefusal::Length:
    return Format(Tr("A tag, text or comment is longer than %s characters."), {Locale.toString(Limits.Length)});
  }
  return {};
}

QString DevicesText(const TDeviceFileLimits& Limits)
{
  return Format(Tr("The file lists more than %s devices."), {QLocale().toString(Limits.Devices)});
}

// Why Xml failed, as its exception. A source that could not be read names only the file: the
// caller that holds it adds the system's reason.
[[noreturn]] void XmlError(const TGuardedXmlReader& Xml, const TXmlLimits& Limits, const QString& FileName)
{
  switch (Xml.Failure()) {
  case TGuardedXmlReader::TFailure::TooLarge:
    TooLargeError(FileName);
  case TGuardedXmlReader::TFailure::Shape:
    if (Xml.Guard().Refusal() == TXmlShapeGuard::TRefusal::DocumentType)
      DtdError(FileName);
    PlaceError(FileName, Xml.Line(), Xml.Column(), ShapeText(Xml.Guard().Refusal(), Limits));
  case TGuardedXmlReader::TFailure::Encoding:
  case TGuardedXmlReader::TFailure::NotWellFormed:
    PlaceError(FileName, Xml.Line(), Xml.Column(), Xml.ReasonText());
  case TGuardedXmlReader::TFailure::None:
  case TGuardedXmlReader::TFailure::Read:
    break;
  }
  throw EDeviceFileError(StdStr(Format(Tr("Cannot open file: %s"), {FileName})));
}

// The system's reason, and what to do. What was written to a QSaveFile is dropped: the old file stays.
[[noreturn]] void WriteError(const QString& Reason)
{
  throw EDeviceFileError(StdStr(Reason + u'\n' + Tr("Choose another folder or name, and export again.")));
}

[[noreturn]] void WriteError(QSaveFile& File)
{
  WriteError(SaveFileFailure(File));
}

void Commit(QSaveFile& File)
{
  QString Reason;
  if (!CommitSaveFile(File, Reason))
    WriteError(Reason);
}

// Opens a file to read: a regular file, of at most Limit bytes.
void OpenDeviceFile(QFile& File, qint64 Limit)
{
  // Only a regular file: a pipe or a device could block or never end.
  if (!QFileInfo(File.fileName()).isFile() || !File.open(QIODevice::ReadOnly))
    OpenError(File);
  if (File.size() > Limit)
    TooLargeError(File.fileName());
}

// Passes what is written on to Target in large pieces, and refuses every write that would take the
// total past the size limit or that the import's guard refuses: nothing beyond reaches Target.
class TBoundedWriter : public QIODevice
{
public:
  TBoundedWriter(QIODevice& Target, const TXmlLimits& Limits) : FTarget(Target), FLimit(Limits.Size), FGuard(Limits)
  {
    open(QIODevice::WriteOnly);
  }
  ~TBoundedWriter() override { close(); }
  bool isSequential() const override { return true; }
  bool Exceeded() const { return FExceeded; }
  // The guard's refusal; None while it reads everything.
  TXmlShapeGuard::TRefusal Refusal() const { return FGuard.Refusal(); }
  bool Stopped() const { return FExceeded || Refusal() != TXmlShapeGuard::TRefusal::None; }
  char LastByte() const { return FLast; }
  // False when Target refused a write.
  bool Flush()
  {
    if (!WriteAll(FTarget, FPending))
      FFailed = true;
    FPending.clear();
    return !FFailed;
  }

protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* Data, qint64 Size) override
  {
    if (FFailed || Stopped())
      return -1;
    if (Size > FLimit - FWritten) {
      FExceeded = true;
      return -1;
    }
    if (!FGuard.Scan(Data, qsizetype(Size)))
      return -1;
    FWritten += Size;
    FPending.append(Data, qsizetype(Size));
    if (Size > 0)
      FLast = Data[Size - 1];
    if (FPending.size() >= 1 << 16 && !Flush())
      return -1;
    return Size;
  }

private:
  QIODevice& FTarget;
  const qint64 FLimit;
  TXmlShapeGuard FGuard;
  qint64 FWritten = 0;
  QByteArray FPending;
  char FLast = 0;
  bool FExceeded = false, FFailed = false;
};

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
    Writer.writeAttribute(QStringLiteral("Comment"), XmlSafeText(QStr(Item.Comment)));
    Writer.writeAttribute(QStringLiteral("LastSeen"), LastSeenToXml(Item.LastSeen));
    // Past a refused write nothing more is taken: no need to make the rest.
    if (Writer.hasError())
      break;
  }
  if (!Items.empty())
    Writer.writeCharacters(u'\n' + Indent);
  Writer.writeEndElement();
}

// The items of the document Source holds; reading past Limits.Xml.Size bytes (a file that grows
// while it is read) is refused.
TDeviceListXml ParseItems(QIODevice& Source, const TDeviceFileLimits& Limits, TDateTime Now, const QString& FileName)
{
  TGuardedXmlReader Xml(Source, Limits.Xml);
  const QXmlStreamReader& Reader = Xml.Reader();
  TDeviceListXml Result;
  // Per Item element below Count: its number, and its place in Valid, or -1 when it names no
  // device. Eight bytes for an element of eight bytes at least.
  std::vector<std::pair<std::int32_t, std::int32_t>> Found;
  std::vector<TDeviceFileItem> Valid;
  std::int32_t Count = 0;
  int Depth = 0, Devices = 0;
  bool CacheSeen = false, InCache = false;
  for (bool End = false; !End;) {
    switch (Xml.ReadNext()) {
    case QXmlStreamReader::Invalid:
      XmlError(Xml, Limits.Xml, FileName);
    case QXmlStreamReader::EndDocument:
      End = true;
      break;
    case QXmlStreamReader::DTD:
      DtdError(FileName);
    case QXmlStreamReader::StartElement: {
      ++Depth;
      const QStringView Name = Reader.qualifiedName();
      if (Depth == 2 && !CacheSeen && Name == CacheName) {
        CacheSeen = InCache = true;
        if (!TryStrToInt(StdStr(Reader.attributes().value(QStringLiteral("Count")).toString()), Count))
          Count = 0;
        // Every item takes some 40 bytes of the file at least: a larger count is not believed.
        const auto Expected =
            std::size_t(std::clamp<qint64>(Count, 0, std::min<qint64>(Source.size() / 40, Limits.Devices)));
        Found.reserve(Expected);
        Valid.reserve(Expected);
      } else if (Depth == 3 && InCache) {
        const qint64 Number = ItemNumber(Name);
        if (Number >= 0 && ++Devices > Limits.Devices)
          PlaceError(FileName, Reader.lineNumber(), Reader.columnNumber(), DevicesText(Limits));
        if (Number >= Count) {
          ++Result.BeyondCount;
        } else if (Number >= 0) {
          const QXmlStreamAttributes Attributes = Reader.attributes();
          const QStringView Comment = Attributes.value(QStringLiteral("Comment"));
          const TDeviceFileEntry Entry{Attributes.value(QStringLiteral("HWAddr")).toString(),
                                       Attributes.value(QStringLiteral("Known")).toString(),
                                       Comment.left(MaxCommentLength + 1).toString(),
                                       Attributes.value(QStringLiteral("LastSeen")).toString()};
          THWAddr MAC;
          if (!TryDeviceFileMAC(Entry.HWAddr, MAC)) {
            Found.emplace_back(std::int32_t(Number), -1);
          } else {
            Found.emplace_back(std::int32_t(Number), std::int32_t(Valid.size()));
            Valid.push_back(DeviceFileItem(Entry, Now));
          }
        }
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

  // The first element of each number counts, as a look-up by name finds it. An exported file is in
  // order already and needs neither step.
  const auto ByNumber = [](const auto& A, const auto& B) { return A.first < B.first; };
  if (!std::is_sorted(Found.begin(), Found.end(), ByNumber))
    std::stable_sort(Found.begin(), Found.end(), ByNumber);
  const auto SameNumber = [](const auto& A, const auto& B) { return A.first == B.first; };
  const auto Unique = std::unique(Found.begin(), Found.end(), SameNumber);
  Result.RepeatedNames = int(Found.end() - Unique);
  Found.erase(Unique, Found.end());
  // Every element kept, each naming a device, in the order they came: the items are there already.
  std::size_t Next = 0;
  if (Found.size() == Valid.size() &&
      std::all_of(Found.begin(), Found.end(), [&](const auto& F) { return std::size_t(F.second) == Next++; })) {
    Result.Items = std::move(Valid);
    return Result;
  }
  Result.Items.reserve(Found.size());
  for (const auto& [Number, Place] : Found) {
    if (Place < 0)
      ++Result.NoMAC;
    else
      Result.Items.push_back(std::move(Valid[std::size_t(Place)]));
  }
  return Result;
}

} // namespace

TDeviceListXml ReadDeviceListXml(const QString& FileName, TDateTime Now, const TDeviceFileLimits& Limits)
{
  QFile File(FileName);
  OpenDeviceFile(File, Limits.Xml.Size);
  try {
    TDeviceListXml Result = ParseItems(File, Limits, Now, FileName);
    if (File.error() != QFileDevice::NoError)
      OpenError(File);
    return Result;
  } catch (const EDeviceFileError&) {
    // A file that could not be read to its end is no parse error.
    if (File.error() != QFileDevice::NoError)
      OpenError(File);
    throw;
  }
}

TDeviceListXml ParseDeviceListXml(const QByteArray& Data, TDateTime Now, const QString& FileName,
                                  const TDeviceFileLimits& Limits)
{
  QBuffer Buffer;
  Buffer.setData(Data);
  Buffer.open(QIODevice::ReadOnly);
  return ParseItems(Buffer, Limits, Now, FileName);
}

TDeviceFileItem DeviceFileItem(const TDeviceFileEntry& Entry, TDateTime Now)
{
  TDeviceFileItem Item;
  Item.HWAddr = StrToMAC(StdStr(Entry.HWAddr));
  Item.Known = Entry.Known.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
  const QString Comment = BoundedComment(Entry.Comment);
  Item.Comment = StdStr(Comment);
  Item.CommentCut = Comment.size() < Entry.Comment.size();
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

namespace {

// Where the writing of a document stopped, when Target refused it.
enum class TStop { None, Items, Existing };

// Writes the document to Target: Existing's with its Cache replaced, or a new one when Existing is
// null. Existing is read within the import's limits; EDeviceFileError when it fails there.
TStop WriteDocument(TBoundedWriter& Target, QIODevice* Existing, const TXmlLimits& Limits,
                    const std::vector<TDeviceFileItem>& Items, const QString& FileName)
{
  QXmlStreamWriter Writer(&Target);
  bool InItems = false;
  const auto WriteItems = [&] {
    InItems = !Target.Stopped();
    WriteCache(Writer, Items, QStringLiteral("  "));
    InItems = InItems && Target.Stopped();
  };
  if (!Existing) {
    Writer.writeStartDocument();
    Writer.writeCharacters(QStringLiteral("\n"));
    Writer.writeStartElement(QStringLiteral("CONFIG"));
    Writer.writeCharacters(QStringLiteral("\n  "));
    WriteItems();
    Writer.writeCharacters(QStringLiteral("\n"));
    Writer.writeEndElement();
    Writer.writeEndDocument();
  } else {
    // Copy the document token by token; the first Cache inside the root element is replaced in
    // place, any further one dropped, and without one the new Cache ends the root element.
    TGuardedXmlReader Xml(*Existing, Limits);
    const QXmlStreamReader& Reader = Xml.Reader();
    int Depth = 0;
    bool Written = false;
    for (bool End = false; !End && !Target.Stopped();) {
      switch (Xml.ReadNext()) {
      case QXmlStreamReader::Invalid:
        XmlError(Xml, Limits, FileName);
      case QXmlStreamReader::DTD:
        DtdError(FileName);
      case QXmlStreamReader::StartDocument:
        Writer.writeStartDocument();
        continue;
      case QXmlStreamReader::EndDocument:
        End = true;
        break;
      case QXmlStreamReader::StartElement:
        if (Depth == 1 && Reader.qualifiedName() == CacheName) {
          if (!Xml.SkipCurrentElement())
            XmlError(Xml, Limits, FileName);
          if (!Written)
            WriteItems();
          Written = true;
          continue;
        }
        ++Depth;
        break;
      case QXmlStreamReader::EndElement:
        if (Depth == 1 && !Written) {
          Writer.writeCharacters(QStringLiteral("  "));
          WriteItems();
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
  }
  if (Target.LastByte() != '\n')
    Target.write("\n", 1);
  return !Target.Stopped() ? TStop::None : InItems ? TStop::Items : TStop::Existing;
}

QString RefusedText(const QString& Reason)
{
  return Format(Tr("The device list makes a file that an import refuses: %s Nothing was written."), {Reason});
}

// At most what the Cache element of Items takes in the file: every item's fixed text, and its
// comment's UTF-8 (escaping only adds to it).
qint64 CacheSizeAtLeast(const std::vector<TDeviceFileItem>& Items)
{
  qint64 Size = 0;
  for (const TDeviceFileItem& Item : Items)
    Size += 90 + Item.Comment.size();
  return Size;
}

} // namespace

QByteArray BuildDeviceListXml(const QByteArray& Existing, const std::vector<TDeviceFileItem>& Items,
                              const QString& FileName, const TDeviceFileLimits& Limits)
{
  QByteArray Out;
  QBuffer OutBuffer(&Out);
  OutBuffer.open(QIODevice::WriteOnly);
  TBoundedWriter Target(OutBuffer, Limits.Xml);
  QBuffer In;
  In.setData(Existing);
  In.open(QIODevice::ReadOnly);
  if (Items.size() > std::size_t(Limits.Devices))
    throw EDeviceFileError(StdStr(RefusedText(DevicesText(Limits))));
  if (WriteDocument(Target, Existing.isEmpty() ? nullptr : &In, Limits.Xml, Items, FileName) != TStop::None)
    throw EDeviceFileError(StdStr(RefusedText(Target.Exceeded() ? Format(Tr("File is too large: %s"), {FileName})
                                                                : ShapeText(Target.Refusal(), Limits.Xml))));
  if (!Target.Flush())
    throw EDeviceFileError(StdStr(Format(Tr("Cannot open file: %s"), {FileName})));
  return Out;
}

void ExportDeviceListXml(const QString& FileName, const std::vector<TDeviceFileItem>& Items,
                         const TDeviceFileLimits& Limits)
{
  const qint64 Limit = Limits.Xml.Size;
  const QString Shorten = Tr("Forget the devices you no longer need, or shorten long comments, and export again.");
  const auto NotADeviceList = [](const std::string& Reason) {
    return EDeviceFileError(Reason + StdStr(u'\n' + Tr("That file is not a device list that an export can update. "
                                                       "Choose another name, or remove that file first.")));
  };
  const auto TooLarge = [&] {
    return EDeviceFileError(StdStr(
        Format(Tr("The device list makes a file larger than %s, the most that an import reads. Nothing was written."),
               {QLocale().formattedDataSize(Limit, 0)}) +
        u'\n' + Shorten));
  };
  const auto Refused = [&](const QString& Reason) {
    return EDeviceFileError(StdStr(RefusedText(Reason) + u'\n' + Shorten));
  };

  // A file there keeps its other values, so it must be one that can be read back. An empty one is
  // a new list: the user has just said that it may be replaced.
  const QFileInfo Info(FileName);
  QFile Existing(FileName);
  const bool HasExisting = Info.exists() && !Info.isDir() && !(Info.isFile() && Info.size() == 0);
  if (HasExisting) {
    try {
      OpenDeviceFile(Existing, Limit);
    } catch (const EDeviceFileError& E) {
      throw NotADeviceList(E.what());
    }
  }
  if (CacheSizeAtLeast(Items) > Limit)
    throw TooLarge();
  if (Items.size() > std::size_t(Limits.Devices))
    throw Refused(DevicesText(Limits));

  QSaveFile Out(FileName);
  if (!Out.open(QIODevice::WriteOnly))
    WriteError(Out);
  TBoundedWriter Target(Out, Limits.Xml);
  TStop Stop = TStop::None;
  try {
    Stop = WriteDocument(Target, HasExisting ? &Existing : nullptr, Limits.Xml, Items, FileName);
  } catch (const EDeviceFileError& E) {
    Out.cancelWriting();
    // A file that could not be read to its end is no parse error.
    throw NotADeviceList(Existing.error() != QFileDevice::NoError ? OpenErrorText(Existing) : std::string(E.what()));
  }
  if (Stop != TStop::None) {
    Out.cancelWriting();
    if (Target.Exceeded())
      throw TooLarge();
    const QString Reason = ShapeText(Target.Refusal(), Limits.Xml);
    // Only what the file there holds beside its devices can make its copy one that is refused.
    if (Stop == TStop::Existing)
      throw NotADeviceList(StdStr(RefusedText(Reason)));
    throw Refused(Reason);
  }
  if (!Target.Flush())
    WriteError(Out);
  Commit(Out);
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
                     QStr(Item.Comment), LocaleDateTimeText(Item.LastSeen)});
  return Text.toUtf8();
}

void SaveDeviceFile(const QString& FileName, const QByteArray& Data)
{
  QSaveFile File(FileName);
  if (!File.open(QIODevice::WriteOnly) || !WriteAll(File, Data))
    WriteError(File);
  Commit(File);
}
