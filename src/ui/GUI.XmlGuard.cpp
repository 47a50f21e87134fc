#include "GUI.XmlGuard.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Read and checked at a time. A token the reader has only begun is parsed again from its start
// once more data comes, so a piece is larger than the longest token a bound lets through.
constexpr qint64 PieceSize = 4 * 1024 * 1024;
// How far into the file an XML declaration may end for its encoding to count.
constexpr qsizetype DeclarationWindow = 4096;

// The encoding the XML declaration at the start of Head names; empty when it names none.
QByteArray DeclaredEncoding(const QByteArray& Head)
{
  const qsizetype End = Head.left(DeclarationWindow).indexOf("?>");
  if (!Head.startsWith("<?xml") || End < 0)
    return {};
  static const QRegularExpression Encoding(
      QStringLiteral(R"(^<\?xml\s(?:.*\s)?encoding\s*=\s*(["'])([A-Za-z][A-Za-z0-9._-]*)\1)"),
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch M = Encoding.match(QString::fromLatin1(Head.left(End)));
  return M.hasMatch() ? M.captured(2).toLatin1() : QByteArray();
}

bool IsUtf8Name(const QByteArray& Name)
{
  return Name.compare("UTF-8", Qt::CaseInsensitive) == 0 || Name.compare("UTF8", Qt::CaseInsensitive) == 0;
}

} // namespace

bool TXmlShapeGuard::Refuse(TRefusal Why)
{
  FRefusal = Why;
  return false;
}

inline bool TXmlShapeGuard::Step(char16_t C)
{
  if (C == u'\n') {
    ++FLine;
    FColumn = 0;
  } else {
    ++FColumn;
  }
  if (++FLength > FLimits.Length)
    return Refuse(TRefusal::Length);
  const char16_t Previous = FPrevious, BeforePrevious = FBeforePrevious;
  FBeforePrevious = Previous;
  FPrevious = C;
  switch (FState) {
  case TState::Text:
    if (C == u'<') {
      FState = TState::Open;
      FLength = 1;
    }
    return true;
  case TState::Open:
    // The characters that open a tag are no part of its end.
    FPrevious = FBeforePrevious = 0;
    if (C == u'/')
      FState = TState::EndTag;
    else if (C == u'!')
      FState = TState::Bang;
    else if (C == u'?')
      return NewPart(TState::Instruction);
    else
      return NewPart(TState::StartTag);
    return true;
  case TState::StartTag:
    if (C == u'"' || C == u'\'') {
      FQuote = C;
      FState = TState::Value;
    } else if (C == u'=') {
      // Every attribute has its one '=' outside the quotes.
      if (++FAttributes > FLimits.Attributes)
        return Refuse(TRefusal::Attributes);
      if (++FParts > FLimits.Parts)
        return Refuse(TRefusal::Parts);
    } else if (C == u'>') {
      EndMarkup();
      if (Previous != u'/' && ++FDepth > FLimits.Depth)
        return Refuse(TRefusal::Depth);
    }
    return true;
  case TState::Value:
    if (C == FQuote)
      FState = TState::StartTag;
    return true;
  case TState::EndTag:
    if (C == u'>') {
      EndMarkup();
      if (FDepth > 0)
        --FDepth;
    }
    return true;
  case TState::Bang:
    FPrevious = 0;
    if (C == u'-' && Previous == u'-')
      return NewPart(TState::Comment);
    if (C == u'[')
      return NewPart(TState::CData);
    if (C == u'-')
      FPrevious = C;
    else if (C == u'D')
      return Refuse(TRefusal::DocumentType);
    else
      // Something no document holds: the reader refuses it at once.
      FState = TState::Other;
    return true;
  case TState::Comment:
    if (C == u'>' && Previous == u'-' && BeforePrevious == u'-')
      EndMarkup();
    return true;
  case TState::CData:
    if (C == u'>' && Previous == u']' && BeforePrevious == u']')
      EndMarkup();
    return true;
  case TState::Instruction:
    if (C == u'>' && Previous == u'?')
      EndMarkup();
    return true;
  case TState::Other:
    if (C == u'>')
      EndMarkup();
    return true;
  }
  return true;
}

inline bool TXmlShapeGuard::NewPart(TState State)
{
  FState = State;
  FAttributes = 0;
  return ++FParts <= FLimits.Parts || Refuse(TRefusal::Parts);
}

inline void TXmlShapeGuard::EndMarkup()
{
  FState = TState::Text;
  FLength = 0;
}

namespace {

// The next place from From on that holds C, or End.
const char* FindUnit(const char* From, const char* End, char16_t C)
{
  const void* At = std::memchr(From, int(C), std::size_t(End - From));
  return At ? static_cast<const char*>(At) : End;
}

const char16_t* FindUnit(const char16_t* From, const char16_t* End, char16_t C)
{
  return std::find(From, End, C);
}

// UTF-16 units of a run of UTF-8: one for each character, two for one above U+FFFF.
qint64 UnitsOf(const char* From, const char* End)
{
  qint64 Units = 0;
  for (; From < End; ++From) {
    const auto B = static_cast<unsigned char>(*From);
    Units += ((B & 0xC0) != 0x80) + (B >= 0xF0);
  }
  return Units;
}

qint64 UnitsOf(const char16_t* From, const char16_t* End)
{
  return End - From;
}

// A unit as the guard looks at it: only markup characters matter, and they are all ASCII.
char16_t Character(char Unit)
{
  return static_cast<unsigned char>(Unit) < 0x80 ? char16_t(Unit) : char16_t(0xFFFD);
}

char16_t Character(char16_t Unit)
{
  return Unit;
}

} // namespace

template <typename TUnit>
inline bool TXmlShapeGuard::StepUnit(TUnit Unit)
{
  const auto U = static_cast<std::make_unsigned_t<TUnit>>(Unit);
  if constexpr (sizeof(TUnit) == 1) {
    // UTF-8: a character counts at its first byte, one UTF-16 unit, or two above U+FFFF.
    if ((U & 0xC0) == 0x80)
      return true;
    if (U >= 0xF0 && !Step(0xFFFD))
      return false;
    return Step(U < 0x80 ? char16_t(U) : char16_t(0xFFFD));
  } else {
    return Step(char16_t(U));
  }
}

template <typename TUnit>
bool TXmlShapeGuard::ScanUnits(const TUnit* Data, qsizetype Size)
{
  if (FRefusal != TRefusal::None)
    return false;
  const TUnit* const End = Data + Size;
  for (const TUnit* P = Data; P < End; ++P) {
    // Text, values, comments and the like end at one character: what lies before it is only
    // counted, a run at a time.
    const char16_t Stop = FState == TState::Text      ? u'<'
                          : FState == TState::Value   ? FQuote
                          : FState == TState::Comment || FState == TState::CData || FState == TState::Instruction
                              ? u'>'
                              : 0;
    if (Stop) {
      const TUnit* const Found = FindUnit(P, End, Stop);
      const qint64 Units = UnitsOf(P, Found);
      if (FLength + Units > FLimits.Length) {
        // The run breaks the limit: step to the character that does.
        for (; P < Found; ++P)
          if (!StepUnit(*P))
            return false;
      } else if (Found - P > 1) {
        FLength += Units;
        FBeforePrevious = Character(Found[-2]);
        FPrevious = Character(Found[-1]);
        const qint64 Lines = std::count(P, Found, TUnit('\n'));
        if (Lines > 0) {
          FLine += Lines;
          const TUnit* LastLine = Found;
          while (LastLine[-1] != TUnit('\n'))
            --LastLine;
          FColumn = UnitsOf(LastLine, Found);
        } else {
          FColumn += Units;
        }
        P = Found;
      }
      if (P == End)
        break;
    }
    if (!StepUnit(*P))
      return false;
  }
  return true;
}

bool TXmlShapeGuard::Scan(const char* Utf8, qsizetype Size)
{
  return ScanUnits(Utf8, Size);
}

bool TXmlShapeGuard::Scan(const char16_t* Text, qsizetype Size)
{
  return ScanUnits(Text, Size);
}

TGuardedXmlReader::TGuardedXmlReader(QIODevice& Source, const TXmlLimits& Limits)
    : FSource(Source), FLimits(Limits), FGuard(Limits)
{
  // Names are compared as written: the files carry no namespaces, and a prefix the file never
  // declares must not make it unreadable.
  FReader.setNamespaceProcessing(false);
}

QXmlStreamReader::TokenType TGuardedXmlReader::ReadNext()
{
  while (FFailure == TFailure::None) {
    const QXmlStreamReader::TokenType Token = FReader.readNext();
    if (Token != QXmlStreamReader::Invalid)
      return Token;
    // The reader waits for more: it gets the next piece once the guard has read it.
    if (FReader.error() == QXmlStreamReader::PrematureEndOfDocumentError && !FEnd) {
      Feed();
      continue;
    }
    FFailure = TFailure::NotWellFormed;
  }
  return QXmlStreamReader::Invalid;
}

bool TGuardedXmlReader::SkipCurrentElement()
{
  for (int Depth = 1; Depth > 0;) {
    switch (ReadNext()) {
    case QXmlStreamReader::StartElement:
      ++Depth;
      break;
    case QXmlStreamReader::EndElement:
      --Depth;
      break;
    case QXmlStreamReader::Invalid:
    case QXmlStreamReader::EndDocument:
      return false;
    default:
      break;
    }
  }
  return true;
}

bool TGuardedXmlReader::Start(const QByteArray& Head)
{
  FStarted = true;
  std::optional<QStringConverter::Encoding> Encoding = QStringConverter::encodingForData(Head, u'<');
  QByteArray Name;
  if (!Encoding) {
    Name = DeclaredEncoding(Head);
    if (Name.isEmpty() || IsUtf8Name(Name))
      Encoding = QStringConverter::Utf8;
  }
  if (Encoding != QStringConverter::Utf8) {
    FDecoder = Encoding ? QStringDecoder(*Encoding) : QStringDecoder(Name.constData());
    if (!FDecoder.isValid()) {
      FEncodingError =
          QCoreApplication::translate("QXmlStream", "Encoding %1 is unsupported").arg(QString::fromLatin1(Name));
      FFailure = TFailure::Encoding;
      return false;
    }
  }
  // Text given as text holds the reader to UTF-8, whatever the document declares: what it reads is
  // what the guard has read.
  FReader.addData(QString());
  return true;
}

void TGuardedXmlReader::Feed()
{
  // No more than the source holds: a small document needs no large piece.
  const qint64 Want =
      FSource.isSequential() ? PieceSize : std::clamp<qint64>(FSource.size() - FSource.pos(), 1, PieceSize);
  FPiece.resize(Want);
  const qint64 Got = FSource.read(FPiece.data(), Want);
  if (Got < 0) {
    FFailure = TFailure::Read;
    return;
  }
  if (Got == 0) {
    FEnd = true;
    return;
  }
  FPiece.truncate(Got);
  FRead += Got;
  // A file that grows while it is read.
  if (FRead > FLimits.Size) {
    FFailure = TFailure::TooLarge;
    return;
  }
  if (!FStarted && !Start(FPiece))
    return;
  if (FDecoder.isValid()) {
    const QString Text = FDecoder.decode(FPiece);
    if (FDecoder.hasError()) {
      FEncodingError = QCoreApplication::translate("QXmlStream", "Encountered incorrectly encoded content.");
      FFailure = TFailure::Encoding;
      return;
    }
    if (!FGuard.Scan(reinterpret_cast<const char16_t*>(Text.constData()), Text.size())) {
      FFailure = TFailure::Shape;
      return;
    }
    FReader.addData(Text);
  } else {
    if (!FGuard.Scan(FPiece.constData(), FPiece.size())) {
      FFailure = TFailure::Shape;
      return;
    }
    FReader.addData(FPiece);
  }
}

QString TGuardedXmlReader::ReasonText() const
{
  return FFailure == TFailure::Encoding ? FEncodingError : FReader.errorString();
}

qint64 TGuardedXmlReader::Line() const
{
  return FFailure == TFailure::Shape ? FGuard.Line() : FReader.lineNumber();
}

qint64 TGuardedXmlReader::Column() const
{
  return FFailure == TFailure::Shape ? FGuard.Column() : FReader.columnNumber();
}
