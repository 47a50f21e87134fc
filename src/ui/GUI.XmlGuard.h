#pragma once
// Bounds on what an XML document from outside can make its reader do. QXmlStreamReader holds a
// whole tag, text or comment in memory, keeps every open element, compares each attribute with
// the others of its element, and spends time on every part: a file within any size limit can
// still take minutes or gigabytes. The guard reads the document's characters before the reader
// sees them and stops at the first that breaks a bound, so the reader never parses anything
// larger than the bounds allow.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cstdint>

class QIODevice;

struct TXmlLimits
{
  // Bytes of the file.
  qint64 Size = 0;
  // Elements, attributes, comments, processing instructions and CDATA sections, together.
  qint64 Parts = 0;
  // Attributes of one element.
  int Attributes = 0;
  // Elements open at once.
  int Depth = 0;
  // Characters (UTF-16 units) of one tag, text, comment, instruction or CDATA section.
  qint64 Length = 0;
};

// Reads the characters of a document in pieces, as they come, and keeps its place in the
// document's markup: whatever breaks a bound is refused at its first character beyond the bound.
// Knows only the markup, nothing of names or values; what is not well-formed is the reader's to
// refuse. A document type declaration is refused at its start: the reader would read all of it,
// however long, before its caller could refuse it.
class TXmlShapeGuard
{
public:
  enum class TRefusal : std::uint8_t { None, Parts, Attributes, Depth, Length, DocumentType };

  explicit TXmlShapeGuard(const TXmlLimits& Limits) : FLimits(Limits) {}

  // False from the first character that breaks a bound on; Refusal() says which.
  bool Scan(const char* Utf8, qsizetype Size);
  bool Scan(const char16_t* Text, qsizetype Size);

  TRefusal Refusal() const { return FRefusal; }
  // Where the refused character stands, counting from 1 (columns in UTF-16 units).
  qint64 Line() const { return FLine; }
  qint64 Column() const { return FColumn; }

private:
  enum class TState : std::uint8_t { Text, Open, StartTag, Value, EndTag, Bang, Comment, CData, Instruction, Other };

  template <typename TUnit>
  bool ScanUnits(const TUnit* Data, qsizetype Size);
  template <typename TUnit>
  bool StepUnit(TUnit Unit);
  // One character of markup or text; false when it breaks a bound.
  bool Step(char16_t C);
  bool NewPart(TState State);
  void EndMarkup();
  bool Refuse(TRefusal Why);

  TXmlLimits FLimits;
  TState FState = TState::Text;
  TRefusal FRefusal = TRefusal::None;
  char16_t FQuote = 0;
  // The character before this one inside the current markup, and the one before that.
  char16_t FPrevious = 0, FBeforePrevious = 0;
  qint64 FLength = 0, FParts = 0;
  int FAttributes = 0, FDepth = 0;
  qint64 FLine = 1, FColumn = 0;
};

// Reads a document through QXmlStreamReader, its characters checked by a TXmlShapeGuard before
// the reader gets them. The encoding is told as the reader would tell it (byte order mark,
// the first character '<' in UTF-16 or UTF-32, else the XML declaration, else UTF-8), and the
// guard reads the characters in it; the reader is held to that encoding.
class TGuardedXmlReader
{
public:
  enum class TFailure : std::uint8_t {
    None,
    Read,       // the source could not be read
    TooLarge,   // more than Limits.Size bytes
    Shape,      // the guard refused it: Refusal()
    Encoding,   // an encoding the system does not know, or bytes that are not in it: ReasonText()
    NotWellFormed // the reader's error: ReasonText()
  };

  TGuardedXmlReader(QIODevice& Source, const TXmlLimits& Limits);
  TGuardedXmlReader(const TGuardedXmlReader&) = delete;
  TGuardedXmlReader& operator=(const TGuardedXmlReader&) = delete;

  // The reader, for what the current token holds.
  const QXmlStreamReader& Reader() const { return FReader; }
  QXmlStreamReader& Reader() { return FReader; }

  // The next token; Invalid when the document fails, then Failure() says why. EndDocument at its end.
  QXmlStreamReader::TokenType ReadNext();
  // Reads on to the end of the element whose start is the current token; false when it fails.
  bool SkipCurrentElement();

  TFailure Failure() const { return FFailure; }
  const TXmlShapeGuard& Guard() const { return FGuard; }
  // The reason of an Encoding or NotWellFormed failure, in the reader's words.
  QString ReasonText() const;
  // Where the failure stands (the guard's place, or the reader's).
  qint64 Line() const;
  qint64 Column() const;

private:
  // Reads the next piece of the source and gives it to the reader once the guard has passed it;
  // at the end of the source FEnd is set, and a failure sets FFailure.
  void Feed();
  bool Start(const QByteArray& Head);

  QIODevice& FSource;
  TXmlLimits FLimits;
  TXmlShapeGuard FGuard;
  QXmlStreamReader FReader;
  // Set when the document is not UTF-8: the text is decoded here and given to the reader as text.
  QStringDecoder FDecoder;
  QByteArray FPiece;
  QString FEncodingError;
  qint64 FRead = 0;
  bool FStarted = false, FEnd = false;
  TFailure FFailure = TFailure::None;
};
