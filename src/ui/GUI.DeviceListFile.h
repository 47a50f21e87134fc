#pragma once
// The device manager's files. XML: an XML configuration whose root element holds the element Cache
// with the attribute Count and, inside it, one element Item0, Item1, ... per device with the
// attributes Known ("True"/"False"), HWAddr (12 upper-case hexadecimal digits), Comment and LastSeen
// (yyyy-mm-ddThh:nn:ss.zzzZ, the local time marked as UTC). CSV: comma-separated, quoted where a
// cell needs it, CR LF line ends, guarded against spreadsheet formulas.
//
// Everything here works on bytes and values; the device manager does the prompts, the device list
// and the database.

#include "GUI.XmlGuard.h"
#include "General.DateTime.h"
#include "NetUtil.h"
#include "RTL.SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// One device as the files hold it.
struct TDeviceFileItem
{
  THWAddr HWAddr{};
  bool Known = false;
  // UTF-8, as the store keeps it: a file of long comments costs its size in memory, not twice that.
  std::string Comment;
  TDateTime LastSeen = 0;
  // Read from a file whose comment was longer than MaxCommentLength: Comment holds its beginning.
  bool CommentCut = false;
};

// The attribute texts of one Item element as the file holds them (empty when missing); the parser
// takes at most MaxCommentLength + 1 characters of a comment, enough to tell that it was longer.
struct TDeviceFileEntry
{
  QString HWAddr, Known, Comment, LastSeen;
};

// What a device list file holds. Its Item elements are the elements inside its Cache element (the
// first Cache inside the root element) named "Item" and a decimal number written the way "Item%d"
// writes it (no sign, no leading zero); each of them is in Items or counted once in another field.
// Only values are kept, never an element's texts, so that the memory a file takes stays in
// proportion to its size, however small its elements.
struct TDeviceListXml
{
  // The values (DeviceFileItem) of the first element of each number below Cache's Count whose
  // HWAddr names a device (TryDeviceFileMAC), in number order: only the elements present, whatever
  // Count claims.
  std::vector<TDeviceFileItem> Items;
  // The first elements of their number, below Count, whose HWAddr names no device.
  int NoMAC = 0;
  // Elements whose number an earlier element has already: a look-up by name finds the first.
  int RepeatedNames = 0;
  // Elements whose number is not below Count.
  int BeyondCount = 0;
};

// Files above this size are neither imported nor written by an export. It bounds what a hostile
// file costs (on 32-bit builds too), and lies far above any list of a real network: 20,000
// devices with comments of MaxCommentLength Chinese characters fit.
inline constexpr qint64 MaxDeviceFileSize = 256 * 1024 * 1024;

// What a device list file may hold; the import refuses a file beyond any of them before it
// stores anything, and the export writes no such file. Far above the list of any real network (a
// /16 has 65,534 addresses), they keep what any file costs to a few seconds and some tens of
// megabytes, on 32-bit builds too.
struct TDeviceFileLimits
{
  TXmlLimits Xml{
      .Size = MaxDeviceFileSize,
      // Five for each device: its element and four attributes.
      .Parts = 2'000'000,
      // Each costs a comparison with every other of its element.
      .Attributes = 256,
      // A device list nests three deep.
      .Depth = 256,
      // A device's element with a comment of MaxCommentLength characters, escaped, takes some
      // 25,000; a longer comment is cut when it is read.
      .Length = 1024 * 1024};
  // Item elements in the Cache: the store handles 200,000 devices well.
  int Devices = 200'000;
};

// A file that cannot be read, parsed or written; the message names the file and the reason.
class EDeviceFileError : public Exception
{
public:
  using Exception::Exception;
};

// The items of the device list file FileName, parsed as it is read (never the whole file in
// memory); Now is the last-seen time of an item whose LastSeen cannot be read. EDeviceFileError
// when it is not a regular file, cannot be read, is larger than Limits.Xml.Size bytes, or fails as
// in ParseDeviceListXml.
TDeviceListXml ReadDeviceListXml(const QString& FileName, TDateTime Now, const TDeviceFileLimits& Limits = {});

// The items of a document in memory. EDeviceFileError when Data is not well-formed XML (the
// parser's message, with line and column), holds a document type declaration (so no entity is
// ever declared or expanded), is in an encoding the system does not know, or goes beyond Limits
// (which, with line and column). FileName only names the file in messages.
TDeviceListXml ParseDeviceListXml(const QByteArray& Data, TDateTime Now, const QString& FileName,
                                  const TDeviceFileLimits& Limits = {});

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
// element CONFIG when Existing is empty. EDeviceFileError when Existing fails as in
// ParseDeviceListXml, or the document would be one that ParseDeviceListXml refuses.
QByteArray BuildDeviceListXml(const QByteArray& Existing, const std::vector<TDeviceFileItem>& Items,
                              const QString& FileName, const TDeviceFileLimits& Limits = {});

// The XML export: the document of BuildDeviceListXml, over the file FileName when one is there
// (an empty file is a new list), written through a temporary file that replaces FileName only
// when complete. A document that the import would refuse under Limits is not written, so that
// every file written imports. On failure FileName stays as it was, and EDeviceFileError says what
// is wrong and what to do: the file there is no device list (not a regular file, unreadable, or
// one that the import refuses), the document would be refused, or the system's reason why writing
// failed.
void ExportDeviceListXml(const QString& FileName, const std::vector<TDeviceFileItem>& Items,
                         const TDeviceFileLimits& Limits = {});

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
// written; EDeviceFileError otherwise (the system's reason and what to do), and the old file stays
// as it was.
void SaveDeviceFile(const QString& FileName, const QByteArray& Data);
