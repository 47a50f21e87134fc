// Byte-exact output of the three report writers for one small table.
#include "GoldenFile.h"
#include "Reporting.CSV.h"
#include "Reporting.CsvGuard.h"
#include "Reporting.HTML.h"
#include "Reporting.TXT.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

// Reads the expected bytes named Name from the golden files kept for this source file.
QByteArray Expected(const char* Name) { return TestSupport::GoldenFile(__FILE__, Name); }

// The producer's calling order, as the tree's export drives it.
QByteArray Produce(const std::function<IReportWriterPtr(QIODevice*)>& Create)
{
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  {
    // The writer lives in this block so it is released before Buffer.data() is read; the HTML
    // writer, for one, writes its closing tags only on release.
    IReportWriterPtr W = Create(&Buffer);
    W->BeginReport();
    // A caption with a non-ASCII dash and umlaut, which pins down the output encoding.
    W->BeginTable(QStringLiteral("Devices – Büro"));
    W->WriteHeader({QStringLiteral("IP address"), QStringLiteral("Name"), QStringLiteral("Comment"),
                    QStringLiteral("Ping")});
    W->BeginRow();
    W->WriteString(QStringLiteral("192.168.1.1"));
    W->WriteString(QString());
    // Quotes, ampersand and angle brackets in one cell, so each format's escaping is compared with
    // its expected file.
    W->WriteString(QStringLiteral("Lab \"main\" & <test>"));
    W->WriteQWord(3);
    W->EndRow();
    W->BeginRow();
    W->WriteString(QStringLiteral("10.0.0.2"));
    W->WriteString(QStringLiteral("Größe"));
    W->WriteString(QStringLiteral("a,b"));
    // The largest unsigned 64-bit value, so any signed conversion would show in the output.
    W->WriteQWord(18446744073709551615ULL);
    W->EndRow();
    W->EndTable();
    W->EndReport();
  }
  return Buffer.data();
}

struct TWriterCase
{
  const char* File;
  std::function<IReportWriterPtr(QIODevice*)> Create;
};

class ReportWriterFiles : public ::testing::TestWithParam<TWriterCase>
{
};

TEST_P(ReportWriterFiles, MatchExpectedBytes)
{
  // CSVSeparator is global; a comma is forced so report.csv does not depend on the locale, and the
  // old value is put back afterwards.
  const QChar OldSeparator = CSVSeparator;
  CSVSeparator = u',';
  const QByteArray Got = Produce(GetParam().Create);
  CSVSeparator = OldSeparator;
  EXPECT_EQ(Got, Expected(GetParam().File)) << Got.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, ReportWriterFiles,
    ::testing::Values(
        TWriterCase{"report.txt", [](QIODevice* S) { return std::make_shared<TTextReportWriter>(S); }},
        TWriterCase{"report.csv", [](QIODevice* S) { return std::make_shared<TCSVReportWriter>(S); }},
        TWriterCase{"report.htm", [](QIODevice* S) { return std::make_shared<THTMLReportWriter>(S); }}),
    [](const ::testing::TestParamInfo<TWriterCase>& Info) { return std::string(Info.param.File).substr(7); });

// Here the default locale picks the separator: comma in the US, semicolon in Germany. A field is
// quoted when it holds the separator, a space or a quote, so "a,b" needs no quotes with a
// semicolon.
TEST(CSVReportWriter, SeparatorFollowsLocaleAndQuotingRules)
{
  struct
  {
    QLocale Locale;
    const char* Line;
  } Cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "\"a,b\",\"c d\",\"x\"\"y\",,e;f\r\n"},
      {QLocale(QLocale::German, QLocale::Germany), "a,b;\"c d\";\"x\"\"y\";;\"e;f\"\r\n"},
  };
  for (const auto& C : Cases) {
    QLocale::setDefault(C.Locale);
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    {
      TCSVReportWriter W(&Buffer);
      W.BeginTable(QString());
      W.WriteHeader({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                     QStringLiteral("5")});
      W.BeginRow();
      for (const char* Cell : {"a,b", "c d", "x\"y", "", "e;f"})
        W.WriteString(QString::fromUtf8(Cell));
      W.EndRow();
    }
    // Four pieces: caption line, header, row, and the empty piece after the last line break.
    const QList<QByteArray> Lines = Buffer.data().split('\n');
    ASSERT_EQ(Lines.size(), 4);
    // An empty caption still gives an (empty) first line after the preamble.
    EXPECT_EQ(Lines[0], QByteArray("\xEF\xBB\xBF\r"));
    // split dropped the '\n', so it is added back for the comparison.
    EXPECT_EQ(Lines[2] + '\n', QByteArray(C.Line)) << C.Locale.name().toStdString();
  }
  QLocale::setDefault(QLocale::c());
}

// A reader of standard CSV (RFC 4180): fields of one record, quoted fields may hold anything.
QStringList ReadRecords(const QString& Text, QChar Separator, int& Records)
{
  QStringList Fields;
  QString Field;
  bool InQuotes = false;
  Records = 0;
  for (qsizetype I = 0; I < Text.size(); ++I) {
    const QChar C = Text[I];
    if (InQuotes) {
      if (C == u'"' && I + 1 < Text.size() && Text[I + 1] == u'"')
        Field += Text[++I];
      else if (C == u'"')
        InQuotes = false;
      else
        Field += C;
    } else if (C == u'"') {
      InQuotes = true;
    } else if (C == Separator) {
      Fields += Field;
      Field.clear();
    } else if (C == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') {
      Fields += Field;
      Field.clear();
      ++Records;
      ++I;
    } else {
      Field += C;
    }
  }
  return Fields;
}

TEST(CSVReportWriter, QuotingRuleKeepsEveryCellOneField)
{
  struct
  {
    const char* Cell;
    QChar Separator;
    const char* Field;
  } Cases[] = {
      {"plain", u',', "plain"},
      {"", u',', ""},
      {"a b", u',', "\"a b\""},
      {"x\"y", u',', "\"x\"\"y\""},
      {"\"", u',', "\"\"\"\""},
      {"a,b", u',', "\"a,b\""},
      {"a,b", u';', "a,b"},
      {"a;b", u';', "\"a;b\""},
      {"a;b", u',', "a;b"},
      {"a\tb", u',', "\"a\tb\""},
      {"Router\r\nAdmin", u',', "\"Router\r\nAdmin\""},
      {"a\nb", u';', "\"a\nb\""},
      {"a\rb", u';', "\"a\rb\""},
      {"Wohnzimmer-Größe", u',', "Wohnzimmer-Größe"},
  };
  // Quotes are added for a space, quote, tab, CR, LF or the current separator, but not for the
  // other separator or non-ASCII letters; inner quotes are doubled.
  for (const auto& C : Cases) {
    const QString Cell = QString::fromUtf8(C.Cell);
    EXPECT_EQ(CSVQuoteField(Cell, C.Separator), QString::fromUtf8(C.Field)) << C.Cell;
  }

  // A row of such cells reads back, through a standard reader, as one record of the same cells.
  for (const QChar Separator : {QChar(u','), QChar(u';')}) {
    CSVSeparator = Separator;
    QStringList Cells;
    for (const auto& C : Cases)
      Cells += QString::fromUtf8(C.Cell);
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    {
      TCSVReportWriter W(&Buffer);
      // One header title per cell, so every cell of the row gets its separator.
      W.WriteHeader(QStringList(Cells.size(), QStringLiteral("t")));
      W.BeginRow();
      for (const QString& Cell : Cells)
        W.WriteString(Cell);
      W.EndRow();
    }
    CSVSeparator = QChar(u'\0');
    const QString Text = QString::fromUtf8(Buffer.data().mid(3)); // after the preamble
    // The header titles hold no line break, so the first CRLF ends the header line and the rest is
    // the row.
    const QString Row = Text.mid(Text.indexOf(QStringLiteral("\r\n")) + 2);
    int Records = 0;
    EXPECT_EQ(ReadRecords(Row, Separator, Records), Cells) << Separator.toLatin1();
    // Cells with a CRLF inside still give one record, since their line breaks are inside quotes.
    EXPECT_EQ(Records, 1);
  }
}

// "-2+3" is guarded because it is not a single number, while the smallest 64-bit integer is a
// number and passes.
TEST(CSVReportWriter, FormulaGuard)
{
  struct
  {
    const char* Cell;
    const char* Written;
  } Cases[] = {
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+2", "'+1+2"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      {"-x", "'-x"},
      {"+49 171 5550100", "'+49 171 5550100"},
      // Numbers and rules of dashes stay as they are.
      {"-5", "-5"},
      {"+7", "+7"},
      {"-1.5", "-1.5"},
      {"-1,5", "-1,5"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-", "-"},
      {"----", "----"},
      // Only the first character counts.
      {"", ""},
      {"a=b", "a=b"},
      {" =1", " =1"},
      {"192.168.1.1", "192.168.1.1"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(CsvFormulaGuard(QString::fromUtf8(C.Cell)), QString::fromUtf8(C.Written)) << C.Cell;
}

// The guard runs before quoting: "'@Title" is quoted with its apostrophe inside the quotes, the
// caption line is guarded but not quoted, header titles are quoted even when plain, and the
// integer -5 is written as a number.
TEST(CSVReportWriter, FormulaGuardCoversCaptionTitlesAndCellsBeforeQuoting)
{
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  CSVSeparator = u',';
  {
    TCSVReportWriter W(&Buffer);
    W.BeginTable(QStringLiteral("=Caption"));
    W.WriteHeader({QStringLiteral("@Title"), QStringLiteral("Ping"), QStringLiteral("Name")});
    W.BeginRow();
    W.WriteString(QStringLiteral("=1+1"));
    W.WriteInteger(-5);
    W.WriteString(QStringLiteral("=HYPERLINK(\"http://x\",\"a b\")"));
    W.EndRow();
  }
  CSVSeparator = QChar(u'\0');
  EXPECT_EQ(Buffer.data(), QByteArray("\xEF\xBB\xBF'=Caption\r\n\"'@Title\",\"Ping\",\"Name\"\r\n"
                                      "'=1+1,-5,\"'=HYPERLINK(\"\"http://x\"\",\"\"a b\"\")\"\r\n"));
}

// The header has one column, so the row's second field follows -5 with no separator between them.
TEST(CSVReportWriter, FieldsBeyondTheHeaderGetNoSeparator)
{
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  CSVSeparator = u';';
  {
    TCSVReportWriter W(&Buffer);
    W.BeginTable(QStringLiteral("C"));
    W.WriteHeader({QStringLiteral("One")});
    W.BeginRow();
    W.WriteInteger(-5);
    W.WriteString(QStringLiteral("x"));
    W.EndRow();
  }
  CSVSeparator = QChar(u'\0');
  EXPECT_EQ(Buffer.data(), QByteArray("\xEF\xBB\xBF" "C\r\n\"One\"\r\n-5x\r\n"));
}

TEST(StreamWriter, PreambleOnlyAtStartAndUtf16)
{
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  { TStreamWriter W(&Buffer, TTextEncoding::UTF16LE); W.WriteLine(QStringLiteral("é")); }
  EXPECT_EQ(Buffer.data(), QByteArray("\xFF\xFE\xE9\x00\r\x00\n\x00", 8));
  { TStreamWriter W(&Buffer, TTextEncoding::UTF8); W.Write(QStringLiteral("x")); }
  EXPECT_EQ(Buffer.data().size(), 9);
}

// A stream with room for Room bytes that then refuses every write, as a full disk does.
class TFullStream : public QIODevice
{
public:
  // Opens itself for writing; Room is the number of bytes it will take in all.
  explicit TFullStream(qint64 Room) : FRoom(Room) { open(QIODevice::WriteOnly); }
  QByteArray Taken;

protected:
  qint64 readData(char*, qint64) override { return -1; }
  // A request larger than the room left is cut to what fits and reported as a short write; once no
  // room is left every write fails with a reason.
  qint64 writeData(const char* Data, qint64 Size) override
  {
    if (FRoom == 0) {
      setErrorString(QStringLiteral("No space left on device"));
      return -1;
    }
    const qint64 N = std::min(Size, FRoom);
    Taken.append(Data, qsizetype(N));
    FRoom -= N;
    return N;
  }

private:
  qint64 FRoom;
};

TEST(StreamWriter, ARefusedOrShortWriteStopsWithTheStreamsReason)
{
  // The preamble is 3 bytes, each line 6.
  struct
  {
    qint64 Room;
    int Lines;          // lines written before the failure
    const char* Reason; // nullptr: a short write, for which the stream has no reason of its own
  } Cases[] = {
      {0, 0, "No space left on device"}, {2, 0, nullptr}, {15, 2, "No space left on device"}, {17, 2, nullptr}};
  // Room 0 refuses the 3-byte preamble; 2 takes part of it as a short write; 15 is 3 + 2 × 6, so
  // the third line is refused; 17 takes 2 bytes of the third line as a short write.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Room);
    TFullStream Stream(C.Room);
    int Lines = 0;
    try {
      TStreamWriter W(&Stream, TTextEncoding::UTF8);
      for (; Lines < 5; ++Lines)
        W.WriteLine(QStringLiteral("line"));
      ADD_FAILURE() << "no error";
    } catch (const EWriteError& E) {
      // Without a reason of its own, the message is compared with whatever errorString the stream
      // gives.
      EXPECT_EQ(QString::fromUtf8(E.what()), C.Reason ? QString::fromUtf8(C.Reason) : Stream.errorString());
    }
    EXPECT_EQ(Lines, C.Lines);
    // Every case fills the room exactly before the writer stops.
    EXPECT_EQ(Stream.Taken.size(), C.Room);
  }
}

// Widths count code points: the two emoji count as 2, so "T" is padded to " T" and underlined with
// two '='.
TEST(TextReportWriter, EdgeCases)
{
  // A table without columns writes only its caption line; a second table writes its empty caption.
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  {
    TTextReportWriter W(&Buffer);
    W.BeginTable(QStringLiteral("Only"));
    W.EndTable();
    W.BeginTable(QString());
    W.WriteHeader({QStringLiteral("T")});
    W.BeginRow();
    EXPECT_NO_THROW(W.WriteString(QStringLiteral("😀😀")));  // two code points, four UTF-16 units
    // The row has one column, so a second cell throws.
    EXPECT_THROW(W.WriteString(QStringLiteral("extra")), std::out_of_range);
    W.EndTable();
  }
  EXPECT_EQ(Buffer.data(), QByteArray("\xEF\xBB\xBFOnly\r\n\r\n T\r\n==\r\n") + QStringLiteral("😀😀\r\n").toUtf8());
}

// The nested table sits in one cell spanning the three header columns, and the apostrophe of it's
// is written as is.
TEST(HTMLReportWriter, NestedTableSumRowAndClosingOnRelease)
{
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  {
    auto W = std::make_shared<THTMLReportWriter>(&Buffer);
    W->BeginReport();
    W->BeginTable(QString());
    W->WriteHeader({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    W->BeginTable(QString());
    W->BeginSumRow();
    W->WriteString(QStringLiteral("it's"));
    W->EndSumRow();
    W->EndTable();
    W->EndReport();
    // EndReport has run, but the document is not closed yet.
    const QByteArray BeforeRelease = Buffer.data();
    EXPECT_TRUE(BeforeRelease.contains("   <tr>\r\n    <td colspan=3>\r\n     <table>\r\n      <tr class=\"sum\">\r\n"
                                       "       <td>\r\n        it's\r\n       </td>\r\n      </tr>\r\n     </table>\r\n"
                                       "    </td>\r\n   </tr>\r\n"))
        << BeforeRelease.toStdString();
    EXPECT_FALSE(BeforeRelease.contains("</body>"));
  }
  // Releasing the writer closes the outer row, table, body and html.
  EXPECT_TRUE(Buffer.data().endsWith("   </tr>\r\n  </table>\r\n </body>\r\n</html>\r\n")) << Buffer.data().toStdString();
}

// Every CR, LF or CRLF in a cell gets a <br> in front of it and is kept, and angle brackets are
// escaped; the title is escaped too but its line break gets no <br>, and the style sheet goes out
// unchanged.
TEST(HTMLReportWriter, LineBreaksOfACellShowAsLineBreaksTitleAndStyleStayText)
{
  struct
  {
    const char* Cell;
    const char* Line;
  } Cases[] = {
      {"line1\r\nline2", "line1<br>\r\nline2"},
      {"a\nb", "a<br>\nb"},
      {"a\rb", "a<br>\rb"},
      {"<x>\n\r\r\n", "&lt;x&gt;<br>\n<br>\r<br>\r\n"},
      {"one line", "one line"},
  };
  // HTMLTitle is global, so it is cleared again after the report.
  HTMLTitle = QStringLiteral("Devices\r\nB<r>");
  QBuffer Buffer;
  Buffer.open(QIODevice::WriteOnly);
  {
    THTMLReportWriter W(&Buffer);
    W.BeginReport();
    W.BeginTable(QString());
    W.BeginRow();
    for (const auto& C : Cases)
      W.WriteString(QString::fromUtf8(C.Cell));
    W.EndRow();
    W.EndTable();
  }
  HTMLTitle.clear();
  const QByteArray Html = Buffer.data();
  for (const auto& C : Cases)
    EXPECT_TRUE(Html.contains(QByteArray("    <td>\r\n     ") + C.Line + "\r\n    </td>\r\n")) << C.Cell;
  EXPECT_TRUE(Html.contains("  <title>\r\n   Devices\r\nB&lt;r&gt;\r\n  </title>\r\n"));
  EXPECT_TRUE(Html.contains("  <style>\r\n   " + HTMLStyleSheet.toUtf8() + "\r\n  </style>\r\n"));
}

TEST(NaturalCompare, DigitRunsByValueLettersWithoutCase)
{
  // Returns -1, 0 or 1; digit runs compare by value, so 2 comes before 10, and letters ignore
  // case, so a10 comes before A11.
  EXPECT_EQ(NaturalCompare(QStringLiteral("a2"), QStringLiteral("a10")), -1);
  EXPECT_EQ(NaturalCompare(QStringLiteral("a10"), QStringLiteral("A11")), -1);
  EXPECT_EQ(NaturalCompare(QStringLiteral("A11"), QStringLiteral("a2")), 1);
  EXPECT_EQ(NaturalCompare(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
  EXPECT_EQ(NaturalCompare(QStringLiteral("host2"), QStringLiteral("host10")), -1);
  // Each number of an IP address compares by value: 9 before 10.
  EXPECT_EQ(NaturalCompare(QStringLiteral("192.168.1.9"), QStringLiteral("192.168.1.10")), -1);
}

} // namespace
