#pragma once
// The device manager's files. XML: an XML configuration whose root element holds the element Cache
// with the attribute Count and, inside it, one element Item0, Item1, ... per device with the
// attributes Known ("True"/"False"), HWAddr (12 upper-case hexadecimal digits), Comment and LastSeen
// (yyyy-mm-ddThh:nn:ss.zzzZ, the local time marked as UTC). CSV: comma-separated, quoted where a
// cell needs it, CR LF line ends, guarded against spreadsheet formulas.
//
// Everything here works on bytes and values; the device manager does the prompts, the device list
// and the database.

#include "General.DateTime.h"
#include "NetUtil.h"
#include "RTL.SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// One device as the files hold it.
struct TDeviceFileItem
{
  THWAddr HWAddr{};
  bool Known = false;
  QString Comment;
  TDateTime LastSeen = 0;
  // Read from a file whose comment was longer than MaxCommentLength: Comment holds its beginning.
  bool CommentCut = false;
};

// The attribute texts of one Item element as the file holds them (empty when missing).
struct TDeviceFileEntry
{
  QString HWAddr, Known, Comment, LastSeen;
};

// Files above this size are neither imported nor rewritten by an export.
inline constexpr qint64 MaxDeviceFileSize = 64 * 1024 * 1024;

// A file that cannot be read, parsed or rewritten; the message names the file and the reason.
class EDeviceFileError : public Exception
{
public:
  using Exception::Exception;
};

// The whole file, at most MaxDeviceFileSize bytes; EDeviceFileError when it cannot be read or is
// larger.
QByteArray ReadDeviceFile(const QString& FileName);

// The Item elements of the document's Cache element (the first Cache inside the root element) whose
// number is below Cache's Count, each number once (its first element), in number order. Only the
// elements present are returned, whatever Count claims. EDeviceFileError when Data is not
// well-formed XML (the parser's message, with line and column) or holds a document type
// declaration (so no entity is ever declared or expanded). FileName only names the file in messages.
std::vector<TDeviceFileEntry> ParseDeviceListXml(const QByteArray& Data, const QString& FileName);

// An entry's values: HWAddr parsed as a MAC (the zero MAC when it is not one), Known true only for
// "True" in any case, Comment cut to MaxCommentLength, LastSeen from the ISO 8601 text without conversion to local time, else from
// the locale's date-time text, else Now.
TDeviceFileItem DeviceFileItem(const TDeviceFileEntry& Entry, TDateTime Now);

// An HWAddr attribute that names a device: once "-", "." and ":" are dropped, exactly 12
// hexadecimal digits, not all zero.
bool TryDeviceFileMAC(const QString& Text, THWAddr& MAC);

// The LastSeen attribute text, and its reading (also without milliseconds or zone; an offset is
// taken back to UTC as written).
QString LastSeenToXml(TDateTime Value);
bool TryXmlToLastSeen(const QString& Text, TDateTime& Value);

// Text with every character that XML 1.0 cannot hold (control characters but TAB, LF and CR,
// U+FFFE, U+FFFF, unpaired surrogates) replaced by U+FFFD.
QString XmlSafeText(const QString& Text);

// The document to write: Existing's content with its Cache element replaced by one holding Items
// (every other element, attribute, comment and instruction kept); a new document with the root
// element CONFIG when Existing is empty. EDeviceFileError when Existing is not well-formed XML or
// holds a document type declaration.
QByteArray BuildDeviceListXml(const QByteArray& Existing, const std::vector<TDeviceFileItem>& Items,
                              const QString& FileName);

// The locale's date-time text (short date, time with seconds, no zone) and its reading.
QString LocaleDateTimeText(TDateTime Value);
bool TryLocaleTextToDateTime(const QString& Text, TDateTime& Value);

// One CSV line with its CR LF: cells joined by commas, each through the formula guard, quoted
// (quotes doubled) when it holds a comma, a quote, CR or LF, or begins or ends with a blank or TAB.
QString CsvLine(const QStringList& Cells);
// The CSV table: Header, then per item "True"/"False", the MAC as 12 hexadecimal digits, the
// comment and LocaleDateTimeText of LastSeen; UTF-8.
QByteArray BuildDeviceListCsv(const QStringList& Header, const std::vector<TDeviceFileItem>& Items);

// Writes Data to FileName through a temporary file that replaces it only when everything was
// written; EDeviceFileError otherwise, and the old file stays as it was.
void SaveDeviceFile(const QString& FileName, const QByteArray& Data);
