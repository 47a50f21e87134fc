// The device manager's files: the XML layout read and rewritten, its bounds against hostile files,
// the comments cut to their limit, the last-seen texts, and the CSV table byte for byte.
#include "Core.Database.h"
#include "Core.Lang.h"
#include "FileSizeLimit.h"
#include "GoldenFile.h"
#include "GUI.DeviceListFile.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>

namespace {

// Reads the golden file Name that TestSupport::GoldenFile finds from this source file's path; the
// CSV test compares its output with these bytes exactly.
QByteArray Expected(const char* Name) { return TestSupport::GoldenFile(__FILE__, Name); }

// The locale of the golden files, for the test's scope.
struct TLocaleScope
{
  explicit TLocaleScope(const QLocale& Locale) { QLocale::setDefault(Locale); }
  ~TLocaleScope() { QLocale::setDefault(Saved); }
  // Saved is default-constructed before the constructor body runs, so it holds the default locale
  // that was in force before setDefault. The destructor puts that locale back, even when an
  // assertion leaves the test early.
  QLocale Saved;
};

// Returns the message of the EDeviceFileError the parse throws, or an empty string when the parse
// succeeds; any other exception passes through. The name devices.xml is what the expected messages
// begin with, and the default Limits are the usual ones.
std::string ErrorOf(const QByteArray& Data, const TDeviceFileLimits& Limits = {})
{
  try {
    ParseDeviceListXml(Data, 0, QStringLiteral("devices.xml"), Limits);
  } catch (const EDeviceFileError& E) {
    return E.what();
  }
  return {};
}

// Gives the addresses as hex text in item order, so a comparison checks both which devices were
// read and their order.
QStringList Macs(const std::vector<TDeviceFileItem>& Items)
{
  QStringList Result;
  for (const TDeviceFileItem& I : Items)
    Result << QString::fromStdString(MACToHex(I.HWAddr));
  return Result;
}

// The usual limits with another size.
TDeviceFileLimits SizeLimit(qint64 Size)
{
  // Starts from the default limits so that only the XML size cap differs from what an import uses.
  TDeviceFileLimits Limits;
  Limits.Xml.Size = Size;
  return Limits;
}

// HWAddr="A" stands for HWAddr="AAAAAAAAAAAA", and so for every hexadecimal letter; X and Y name no
// device.
QByteArray Expand(QByteArray Xml)
{
  // Only a single quoted letter between double quotes is matched. HWAddr="C" becomes
  // HWAddr="CCCCCCCCCCCC", while HWAddr="X", a full twelve-digit address and a single-quoted value
  // stay as written.
  for (char L = 'A'; L <= 'F'; ++L)
    Xml.replace("HWAddr=\"" + QByteArray(1, L) + '"', "HWAddr=\"" + QByteArray(12, L) + '"');
  return Xml;
}

} // namespace

class DeviceListFile : public ::testing::Test
{
protected:
  // Each test starts in English, the language of the expected messages below.
  void SetUp() override { Lang->SetLanguage("English"); }
};

TEST_F(DeviceListFile, ItemsAreTheFirstElementOfEachNumberBelowCountAndTheOthersAreCounted)
{
  // NoMAC, Repeated and Beyond are the parser's three counters for elements that give no item.
  // They cover elements with no usable address, elements whose number was already taken, and
  // elements whose number is not below Count.
  struct TCase { const char* Name; const char* Xml; QStringList Macs; int NoMAC, Repeated, Beyond; };
  // Traces: with Count="1", Item0 is read and Item1 and Item7 both count as beyond. In "also when
  // it names no device", Item0 with HWAddr="X" still takes number 0, so the later Item0 with A is
  // a repeat and gives no item. Item1 has no address, so NoMAC is 2. With no Count or a negative
  // one, every element counts as beyond, repeats included. "$2" reads as 2.
  const TCase Cases[] = {
      {"huge count reads only what is there",
       R"(<CONFIG><Cache Count="2147483647"><Item0 HWAddr="A"/><Item1 HWAddr="B"/></Cache></CONFIG>)",
       {"AAAAAAAAAAAA", "BBBBBBBBBBBB"}, 0, 0, 0},
      {"count below the elements present",
       R"(<CONFIG><Cache Count="1"><Item0 HWAddr="A"/><Item1 HWAddr="B"/><Item7 HWAddr="C"/></Cache></CONFIG>)",
       {"AAAAAAAAAAAA"}, 0, 0, 2},
      {"number order, gaps skipped",
       R"(<CONFIG><Cache Count="9"><Item5 HWAddr="F"/><Item0 HWAddr="A"/></Cache></CONFIG>)",
       {"AAAAAAAAAAAA", "FFFFFFFFFFFF"}, 0, 0, 0},
      {"first element of a number wins",
       R"(<CONFIG><Cache Count="2"><Item0 HWAddr="A"/><Item1 HWAddr="B"/><Item0 HWAddr="C"/><Item0 HWAddr="X"/>)"
       R"(</Cache></CONFIG>)",
       {"AAAAAAAAAAAA", "BBBBBBBBBBBB"}, 0, 2, 0},
      {"also when it names no device",
       R"(<CONFIG><Cache Count="2"><Item0 HWAddr="X"/><Item1/><Item0 HWAddr="A"/></Cache></CONFIG>)", {}, 2, 1, 0},
      {"names Item%d never writes are no items",
       R"(<CONFIG><Cache Count="20"><Item01 HWAddr="E"/><Item HWAddr="E"/><item2 HWAddr="E"/><Item-1 HWAddr="E"/>)"
       R"(<Item3 HWAddr="D"/></Cache></CONFIG>)",
       {"DDDDDDDDDDDD"}, 0, 0, 0},
      {"only the first Cache of the root",
       R"(<CONFIG><Other><Cache Count="1"><Item0 HWAddr="E"/></Cache></Other><Cache Count="1"><Item0 HWAddr="A"/>)"
       R"(<Deep><Item0 HWAddr="E"/></Deep></Cache><Cache Count="1"><Item0 HWAddr="E"/><Item0 HWAddr="E"/></Cache>)"
       R"(</CONFIG>)",
       {"AAAAAAAAAAAA"}, 0, 0, 0},
      {"negative count", R"(<CONFIG><Cache Count="-3"><Item0 HWAddr="A"/></Cache></CONFIG>)", {}, 0, 0, 1},
      {"no count", R"(<CONFIG><Cache><Item0 HWAddr="A"/><Item0 HWAddr="A"/></Cache></CONFIG>)", {}, 0, 0, 2},
      {"count in hexadecimal", R"(<CONFIG><Cache Count="$2"><Item1 HWAddr="B"/></Cache></CONFIG>)",
       {"BBBBBBBBBBBB"}, 0, 0, 0},
      {"any root name, prefixes as written",
       R"(<x:Settings><Cache Count="1"><Item0 HWAddr="A"/></Cache></x:Settings>)", {"AAAAAAAAAAAA"}, 0, 0, 0},
      {"no Cache", R"(<CONFIG/>)", {}, 0, 0, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Expand is applied first, so the single letters in the cases become the twelve-digit
    // addresses listed in Macs.
    const TDeviceListXml File = ParseDeviceListXml(Expand(C.Xml), 0, QStringLiteral("devices.xml"));
    EXPECT_EQ(Macs(File.Items), C.Macs);
    EXPECT_EQ(File.NoMAC, C.NoMAC);
    EXPECT_EQ(File.RepeatedNames, C.Repeated);
    // All four checks run for every case, so a count that is wrong while the items are right still
    // fails.
    EXPECT_EQ(File.BeyondCount, C.Beyond);
  }
}

TEST_F(DeviceListFile, HostileDocumentsFailWithAClearError)
{
  // Each entity holds ten of the one before: a is 10 characters, b 100, c 1,000, d 10,000 and e
  // 100,000. The nine references in Comment would make 900,000 characters. The expected error
  // shows that the document type is refused before anything is expanded.
  const QByteArray Laughs = R"(<?xml version="1.0"?>
<!DOCTYPE CONFIG [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">]>
<CONFIG><Cache Count="1"><Item0 Comment="&e;&e;&e;&e;&e;&e;&e;&e;&e;"/></Cache></CONFIG>)";
  struct TCase { const char* Name; QByteArray Xml; const char* Error; };
  const TCase Cases[] = {
      {"entity expansion", Laughs, "Document type declarations are not accepted: devices.xml"},
      {"external entity",
       R"(<!DOCTYPE CONFIG SYSTEM "file:///etc/passwd"><CONFIG><Cache Count="1"><Item0/></Cache></CONFIG>)",
       "Document type declarations are not accepted: devices.xml"},
      {"undeclared entity", R"(<CONFIG><Cache Count="1"><Item0 Comment="&x;"/></Cache></CONFIG>)",
       "devices.xml (line 1, column"},
      {"not XML", "Known,MAC\r\nTrue,AABBCCDDEEFF\r\n", "devices.xml (line 1, column"},
      {"truncated", R"(<CONFIG><Cache Count="2"><Item0 HWAddr="AABBCCDDEEFF"/><Item1 HW)", "devices.xml (line 1, column"},
      {"empty", "", "devices.xml (line 1, column"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // Error. The streamed second call prints the whole message when it does not.
    EXPECT_EQ(ErrorOf(C.Xml).rfind(C.Error, 0), 0u) << ErrorOf(C.Xml);
  }
}

// Small limits stand for the real ones: a file beyond any of them is refused, with where and which,
// in whatever encoding it comes; one at every limit is read.
TEST_F(DeviceListFile, FilesBeyondALimitAreRefusedSayingWhereAndWhich)
{
  // Each limit is set small so that a few bytes of XML can reach it. The cases test one step past
  // each limit, and AtEveryLimit tests what is allowed.
  TDeviceFileLimits Limits;
  Limits.Xml.Parts = 12;
  Limits.Xml.Attributes = 3;
  Limits.Xml.Depth = 4;
  Limits.Xml.Length = 60;
  Limits.Devices = 2;
  // Re-encodes the UTF-8 text in the named encoding with a byte order mark. The parser must then
  // find the encoding from the mark, and limits must count decoded characters, not bytes.
  const auto In = [](const char* Encoding, const QByteArray& Xml) {
    QStringEncoder Encoder(Encoding, QStringConverter::Flag::WriteBom);
    return QByteArray(Encoder.encode(QString::fromUtf8(Xml)));
  };
  // Item0 holds exactly three attributes, CONFIG, Cache, a and b nest exactly four deep, and two
  // devices are listed. Each is at its limit, not over it.
  const QByteArray AtEveryLimit =
      Expand(R"(<CONFIG><Cache Count="2"><Item0 HWAddr="A" Known="True" Comment="x"/>)"
             R"(<Item1 HWAddr="B"/><a><b/></a></Cache></CONFIG>)");
  const QByteArray FourAttributes = R"(<CONFIG a="1" b="2" c="3" d="4"/>)";
  struct TCase { const char* Name; QByteArray Xml; const char* Error; };
  // In "devices", the expanded text puts the end of the third item element at column 93. The limit
  // counts that element even though Item1 has no address and Item5 is not below Count. In "parts",
  // CONFIG plus twelve comments makes thirteen. In the U+FFFF case, 31 characters of two UTF-16
  // units each make 62, over 60.
  const TCase Cases[] = {
      {"at every limit", AtEveryLimit, nullptr},
      {"at every limit, in UTF-16", In("UTF-16BE", AtEveryLimit), nullptr},
      {"at every limit, in UTF-32", In("UTF-32LE", AtEveryLimit), nullptr},
      {"devices", Expand(R"(<CONFIG><Cache Count="3"><Item0 HWAddr="A"/><Item1/><Item5 HWAddr="C"/></Cache></CONFIG>)"),
       "(line 1, column 93): The file lists more than 2 devices."},
      {"parts", "<CONFIG>" + QByteArray("<!---->").repeated(12) + "</CONFIG>",
       "(line 1, column 89): The file has more than 12 elements, attributes, comments and processing instructions."},
      {"attributes of one element", FourAttributes, "(line 1, column 28): An element has more than 3 attributes."},
      {"depth", "<a>\n<b>\n<c>\n<d>\n<e></e></d></c></b></a>", "(line 5, column 3): Elements are nested more than 4 deep."},
      {"text", "<a>" + QByteArray(61, 't') + "</a>", "(line 1, column 64): A tag, text or comment is longer than 60 characters."},
      {"value", "<a b=\"" + QByteArray(60, 'v') + "\"/>", "(line 1, column 61): A tag, text or comment is longer than"},
      {"comment", "<a><!--" + QByteArray(60, '-') + "--></a>", "(line 1, column 64): A tag, text or comment is longer than"},
      {"characters above U+FFFF count twice", "<a>" + QByteArray("\xF0\x9F\x98\x80").repeated(31) + "</a>",
       "(line 1, column 64): A tag, text or comment is longer than"},
      {"in UTF-16", In("UTF-16LE", FourAttributes), "(line 1, column 28): An element has more than 3 attributes."},
      {"in a declared encoding",
       "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><CONFIG a=\"\xe9\" b=\"2\" c=\"3\" d=\"4\"/>",
       "An element has more than 3 attributes."},
      // Its markup is all in letters and digits: only its decoded characters show it.
      {"in UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + QStringEncoder("UTF-7").encode(QString::fromUtf8(FourAttributes)),
       "An element has more than 3 attributes."},
      {"an encoding the system does not know", "<?xml version='1.0' encoding='x-nowhere'?><a/>",
       "Encoding x-nowhere is unsupported"},
      {"a document type", "<!DOCTYPE a><a/>", "Document type declarations are not accepted: devices.xml"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Error = ErrorOf(C.Xml, Limits);
    // A null Error means the file must be read. It is parsed again with an empty file name so that
    // its items can be checked.
    if (!C.Error) {
      EXPECT_EQ(Error, "");
      EXPECT_EQ(Macs(ParseDeviceListXml(C.Xml, 0, {}, Limits).Items),
                (QStringList{QStringLiteral("AAAAAAAAAAAA"), QStringLiteral("BBBBBBBBBBBB")}));
    } else {
      // Here the expected text may sit anywhere in the message, because the file name and the
      // encoding decide what comes before it.
      EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
    }
  }
  // A declared encoding is read as such.
  const TDeviceListXml Koi8 = ParseDeviceListXml(
      Expand("<?xml version='1.0' encoding='KOI8-R'?><CONFIG><Cache Count='1'><Item0 HWAddr=\"A\" Comment='\xe9'/></Cache></CONFIG>"),
      0, {});
  ASSERT_EQ(Koi8.Items.size(), 1u);
  // The byte \xe9 must come back as the character the KOI8-R declaration makes of it, not as
  // Latin-1.
  EXPECT_EQ(Koi8.Items[0].Comment, "И");
}

// The export writes no file that the import would refuse; the file there stays as it was. An empty
// file is a new list.
TEST_F(DeviceListFile, TheExportRefusesWhatTheImportRefuses)
{
  QTemporaryDir Dir;
  const QString File = Dir.filePath(QStringLiteral("devices.xml"));
  TDeviceFileLimits Limits;
  // The length limit of 200 sits between the 150-character texts, which pass, and the
  // 201-character text, which is refused.
  Limits.Xml.Length = 200;
  Limits.Devices = 2;
  // Fields in order: address, Known, comment, last seen. A and B differ in every field except the
  // last one.
  const TDeviceFileItem A{StrToMAC("0A0000000001"), true, "a", 0}, B{StrToMAC("0A0000000002"), false, "b", 0};
  TDeviceFileItem Long = A;
  Long.Comment = std::string(150, 'x');
  // The two endings tell which advice the export gives. Forget follows when the new list itself is
  // too large. NotAList follows when the file already there is in the way.
  const char* Forget = "\nForget the devices you no longer need, or shorten long comments, and export again.";
  const char* NotAList =
      "\nThat file is not a device list that an export can update. Choose another name, or remove that file first.";
  struct TCase { const char* Name; QByteArray Existing; std::vector<TDeviceFileItem> Items; std::string Error; };
  // In "a text that grows in its copy", each '>' is escaped in the rewritten file as more than one
  // character. The 150 characters pass on reading, but their copy is longer than 200. In the last
  // case, column 209 is 8 for "<CONFIG>" plus 201.
  const TCase Cases[] = {
      {"an empty file", "", {A, B}, ""},
      {"a file with a long text", "<CONFIG>" + QByteArray(150, 't') + "</CONFIG>", {A, B}, ""},
      {"more devices", "", {A, B, A},
       "The device list makes a file that an import refuses: The file lists more than 2 devices. Nothing was written." +
           std::string(Forget)},
      {"a long comment", "", {Long},
       "The device list makes a file that an import refuses: A tag, text or comment is longer than 200 characters. "
       "Nothing was written." + std::string(Forget)},
      // The writer escapes what the file there held as it stood.
      {"a text that grows in its copy", "<CONFIG>" + QByteArray(150, '>') + "</CONFIG>", {A},
       "The device list makes a file that an import refuses: A tag, text or comment is longer than 200 characters. "
       "Nothing was written." + std::string(NotAList)},
      {"a file that the import refuses", "<CONFIG>" + QByteArray(201, 't') + "</CONFIG>", {A},
       (File + QStringLiteral(" (line 1, column 209): A tag, text or comment is longer than 200 characters.")).toStdString() +
           NotAList},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case writes its own Existing content first, so no case sees the file an earlier export
    // left.
    QFile F(File);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write(C.Existing);
    F.close();
    std::string Error;
    try {
      ExportDeviceListXml(File, C.Items, Limits);
    } catch (const EDeviceFileError& E) {
      Error = E.what();
    }
    EXPECT_EQ(Error, C.Error);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray Written = F.readAll();
    F.close();
    // A success must write a file that reads back with every item at the same limits. A failure
    // must leave the bytes that were there before, empty ones included.
    if (C.Error.empty())
      EXPECT_EQ(ReadDeviceListXml(File, 0, Limits).Items.size(), C.Items.size());
    else
      EXPECT_EQ(Written, C.Existing);
  }
}

TEST_F(DeviceListFile, FilesAboveTheCapAndOtherThanFilesAreNotRead)
{
  QTemporaryDir Dir;
  QFile Big(Dir.filePath(QStringLiteral("big.xml")));
  ASSERT_TRUE(Big.open(QIODevice::WriteOnly));
  // One byte over MaxDeviceFileSize is enough to test the size check, which must refuse the file
  // without reading its contents.
  ASSERT_TRUE(Big.resize(MaxDeviceFileSize + 1)); // sparse: no disk is used
  Big.close();
  QFile Fits(Dir.filePath(QStringLiteral("fits.xml")));
  ASSERT_TRUE(Fits.open(QIODevice::WriteOnly));
  Fits.write(R"(<CONFIG><Cache Count="1"><Item0 HWAddr="AAAAAAAAAAAA"/></Cache></CONFIG>)");
  Fits.close();

  auto Error = [](const QString& Name) -> std::string {
    try {
      ReadDeviceListXml(Name, 0);
    } catch (const EDeviceFileError& E) {
      return E.what();
    }
    return {};
  };
  EXPECT_EQ(Error(Big.fileName()), "File is too large: " + Big.fileName().toStdString());
  // A directory and /dev/zero both fail as files that cannot be opened. /dev/zero would never end
  // if it were read.
  EXPECT_EQ(Error(Dir.path()), "Cannot open file: " + Dir.path().toStdString());
  EXPECT_EQ(Error(QStringLiteral("/dev/zero")), "Cannot open file: /dev/zero");
  EXPECT_EQ(Macs(ReadDeviceListXml(Fits.fileName(), 0).Items), QStringList{QStringLiteral("AAAAAAAAAAAA")});
}

TEST_F(DeviceListFile, EntryValuesAndTheirDefaults)
{
  const TDateTime Now = EncodeDateTime(2024, 5, 20, 8, 0, 0, 0);
  // The four texts are address, Known, comment and last seen. The lowercase dashed address,
  // lowercase "true" and a UTC ISO time are all accepted.
  const TDeviceFileItem Full = DeviceFileItem(
      {QStringLiteral("aa-bb-cc-dd-ee-0f"), QStringLiteral("true"), QStringLiteral("Büro"),
       QStringLiteral("2024-03-31T02:30:15.250Z")},
      Now);
  EXPECT_EQ(MACToHex(Full.HWAddr), "AABBCCDDEE0F");
  EXPECT_TRUE(Full.Known);
  EXPECT_EQ(Full.Comment, "Büro");
  EXPECT_EQ(Full.LastSeen, EncodeDateTime(2024, 3, 31, 2, 30, 15, 250));

  // An empty list gives a zero address, Known false and Now as last seen.
  const TDeviceFileItem Empty = DeviceFileItem({}, Now);
  EXPECT_TRUE(IsZeroMAC(Empty.HWAddr));
  EXPECT_FALSE(Empty.Known);
  EXPECT_EQ(Empty.LastSeen, Now);
  // Eleven hex digits give a zero address rather than a padded or partly read one. "Yes" is not
  // taken as true.
  EXPECT_TRUE(IsZeroMAC(DeviceFileItem({QStringLiteral("AABBCCDDEEF"), {}, {}, {}}, Now).HWAddr));
  EXPECT_FALSE(DeviceFileItem({{}, QStringLiteral("Yes"), {}, {}}, Now).Known);

  // Not ISO: the locale's date-time text, as the CSV export writes it.
  const TLocaleScope Locale(QLocale(QLocale::German, QLocale::Germany));
  const TDateTime When = EncodeDateTime(2023, 12, 24, 18, 5, 9, 0);
  EXPECT_EQ(LocaleDateTimeText(When), QStringLiteral("24.12.2023 18:05:09"));
  // The German text written by LocaleDateTimeText reads back to the same time, so a last-seen
  // value taken from the CSV form is kept.
  EXPECT_EQ(DeviceFileItem({{}, {}, {}, LocaleDateTimeText(When)}, Now).LastSeen, When);
}

TEST_F(DeviceListFile, LongCommentsAreCutToTheLimit)
{
  const QString Emoji = QStringLiteral("\U0001F600");
  // Limit is exactly MaxCommentLength UTF-16 units, the longest comment that is kept whole.
  const QString Limit(MaxCommentLength, u'c');
  struct TCase { const char* Name; QString Comment; QString Expected; bool Cut; };
  // The cut counts UTF-16 units and never splits a surrogate pair. With MaxCommentLength - 1
  // letters and an emoji, the pair would end one unit past the limit, so the whole pair goes. With
  // MaxCommentLength - 2 letters, the pair ends exactly at the limit and stays, and only the 'd'
  // is cut.
  const TCase Cases[] = {
      {"at the limit", Limit, Limit, false},
      {"one above", Limit + u'd', Limit, true},
      {"a million characters", QString(1'000'000, u'c'), Limit, true},
      {"a pair across the limit stays whole or goes", Limit.left(MaxCommentLength - 1) + Emoji,
       Limit.left(MaxCommentLength - 1), true},
      {"a pair ending at the limit", Limit.left(MaxCommentLength - 2) + Emoji + u'd',
       Limit.left(MaxCommentLength - 2) + Emoji, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Only the comment varies. The address is valid so that the item is otherwise a normal one,
    // and 0 is given as Now.
    const TDeviceFileItem Item = DeviceFileItem({QStringLiteral("AABBCCDDEE0F"), {}, C.Comment, {}}, 0);
    EXPECT_EQ(QString::fromStdString(Item.Comment), C.Expected);
    // CommentCut is true only when something was removed. A comment at the limit leaves it false.
    EXPECT_EQ(Item.CommentCut, C.Cut);
  }
}

TEST_F(DeviceListFile, LastSeenTexts)
{
  EXPECT_EQ(LastSeenToXml(EncodeDateTime(2024, 3, 31, 2, 30, 15, 250)), QStringLiteral("2024-03-31T02:30:15.250Z"));
  // Time 0 is written as 1899-12-30 at midnight UTC.
  EXPECT_EQ(LastSeenToXml(0), QStringLiteral("1899-12-30T00:00:00.000Z"));
  struct TCase { const char* Text; bool Ok; TDateTime Value; };
  // A shorter form is accepted, with missing parts taken as zero. Digits past milliseconds are
  // dropped: .2506789 gives 250. Offsets are subtracted to get UTC: 23:30 at -01:30 is 01:00 the
  // next day. Impossible dates and hours, offsets over 24 hours, year 0, the dotted locale form
  // and empty text are refused.
  const TCase Cases[] = {
      {"2024-03-31T02:30:15.250Z", true, EncodeDateTime(2024, 3, 31, 2, 30, 15, 250)},
      {"2024-03-31T02:30:15Z", true, EncodeDateTime(2024, 3, 31, 2, 30, 15, 0)},
      {"2024-03-31T02:30:15", true, EncodeDateTime(2024, 3, 31, 2, 30, 15, 0)},
      {"2024-03-31T02:30", true, EncodeDateTime(2024, 3, 31, 2, 30, 0, 0)},
      {"2024-03-31", true, EncodeDate(2024, 3, 31)},
      {"2024-03-31T02:30:15.2506789Z", true, EncodeDateTime(2024, 3, 31, 2, 30, 15, 250)},
      {"2024-03-31T02:30:15+02:00", true, EncodeDateTime(2024, 3, 31, 0, 30, 15, 0)},
      {"2024-03-31T23:30:00-0130", true, EncodeDateTime(2024, 4, 1, 1, 0, 0, 0)},
      {"2024-02-30T00:00:00Z", false, 0},
      {"2024-03-31T24:00:00Z", false, 0},
      {"2024-03-31T02:30:15+25:00", false, 0},
      {"0000-01-01T00:00:00Z", false, 0},
      {"31.03.2024 02:30:15", false, 0},
      {"", false, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Value starts at -1 and is checked only when parsing succeeds. What a failed parse leaves in
    // it is not tested.
    TDateTime Value = -1;
    EXPECT_EQ(TryXmlToLastSeen(QString::fromLatin1(C.Text), Value), C.Ok);
    if (C.Ok) {
      // A tenth of a millisecond, in days, allows for floating-point error in the day fraction but
      // not for a whole millisecond's difference.
      EXPECT_NEAR(Value, C.Value, 0.1 / MSecsPerDay);
    }
  }
}

TEST_F(DeviceListFile, ExportKeepsOtherValuesAndReplacesTheWholeCache)
{
  // The second Cache with DEADBEEF0003 tests that every Cache of the old file goes, not only the
  // first. The comment, General and Window lines test that everything else is kept.
  const QByteArray Old = R"(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG Version="3">
  <General Language="German" Size="3"/>
  <Cache Count="3">
    <Item0 Known="True" HWAddr="AABBCC000001" Comment="old" LastSeen="2020-01-01T00:00:00.000Z"/>
    <Item1 Known="False" HWAddr="DEADBEEF0001" Comment="forgotten secret" LastSeen="2020-01-01T00:00:00.000Z"/>
    <Item2 Known="False" HWAddr="DEADBEEF0002" Comment="forgotten too" LastSeen="2020-01-01T00:00:00.000Z"/>
  </Cache>
  <!-- kept comment -->
  <Window><Left>10</Left></Window>
  <Cache Count="1"><Item0 HWAddr="DEADBEEF0003"/></Cache>
</CONFIG>
)";
  // The colon form of the address is accepted. The quote, ampersand, angle brackets and tab must
  // be escaped on writing and come back unchanged.
  TDeviceFileItem Item{StrToMAC("AA:BB:CC:00:00:01"), false, "new \"one\" & <more>\tTab",
                       EncodeDateTime(2024, 1, 2, 3, 4, 5, 6)};
  const QByteArray New = BuildDeviceListXml(Old, {Item}, QStringLiteral("devices.xml"));
  const QString Text = QString::fromUtf8(New);
  for (const char* Kept : {"<CONFIG Version=\"3\">", "<General Language=\"German\" Size=\"3\"/>", "<!-- kept comment -->",
                           "<Window><Left>10</Left></Window>", "<Cache Count=\"1\">"})
    EXPECT_TRUE(Text.contains(QLatin1String(Kept))) << Kept << "\n" << Text.toStdString();
  for (const char* Gone : {"DEADBEEF", "forgotten", "Item1", "Item2", "old"})
    EXPECT_FALSE(Text.contains(QLatin1String(Gone))) << Gone << "\n" << Text.toStdString();
  // The only Cache left is the new one. Its Count="1" is the one the Kept list found.
  EXPECT_EQ(Text.count(QLatin1String("<Cache")), 1);

  const std::vector<TDeviceFileItem> Back = ParseDeviceListXml(New, 0, QStringLiteral("devices.xml")).Items;
  ASSERT_EQ(Back.size(), 1u);
  EXPECT_EQ(Back[0].HWAddr, Item.HWAddr);
  EXPECT_FALSE(Back[0].Known);
  EXPECT_EQ(Back[0].Comment, Item.Comment);
  // Six milliseconds are written with three digits as .006.
  EXPECT_EQ(LastSeenToXml(Back[0].LastSeen), QStringLiteral("2024-01-02T03:04:05.006Z"));

  // A root without a Cache gets one at its end; a new file gets the root CONFIG.
  EXPECT_EQ(Macs(ParseDeviceListXml(BuildDeviceListXml("<Settings a=\"1\"/>", {Item}, {}), 0, {}).Items),
            QStringList{QStringLiteral("AABBCC000001")});
  // The same item twice becomes two numbered elements, Item0 and Item1, so both read back and
  // neither counts as a repeat.
  const QByteArray Fresh = BuildDeviceListXml({}, {Item, Item}, {});
  EXPECT_TRUE(Fresh.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG>\n  <Cache Count=\"2\">\n    <Item0 Known=\"False\" HWAddr=\"AABBCC000001\" "))
      << Fresh.toStdString();
  EXPECT_EQ(ParseDeviceListXml(Fresh, 0, {}).Items.size(), 2u);
}

TEST_F(DeviceListFile, ExportOverSomethingElseFails)
{
  // The cases are CSV text, XML cut short and a document type declaration. Each is refused rather
  // than overwritten.
  for (const QByteArray& Existing : {QByteArray("Known,MAC\r\n"), QByteArray("<CONFIG><Cache>"),
                                     QByteArray("<!DOCTYPE CONFIG><CONFIG/>")}) {
    SCOPED_TRACE(Existing.toStdString());
    EXPECT_THROW(BuildDeviceListXml(Existing, {}, QStringLiteral("devices.xml")), EDeviceFileError);
  }
}

// The export refuses a document above the import's limit, so every file it writes imports; the old
// file stays as it was, and nothing is left beside it.
TEST_F(DeviceListFile, ExportWritesOnlyWhatTheImportReads)
{
  QTemporaryDir Dir;
  const QString File = Dir.filePath(QStringLiteral("devices.xml"));
  const QByteArray Old = BuildDeviceListXml({}, {{StrToMAC("0A0000000001"), true, "old", 0}}, {});
  std::vector<TDeviceFileItem> Items;
  // Each comment is 200 Chinese characters followed by characters that must be escaped, a newline
  // and the index. The size therefore depends on both UTF-8 bytes and escaping.
  for (int I = 0; I < 20; ++I)
    Items.push_back({StrToMAC(QString::asprintf("0A00000001%02d", I).toStdString()), I % 2 == 0,
                     (QString(200, QChar(0x4E2D)) + QStringLiteral("\"&<\n") + QString::number(I)).toStdString(),
                     EncodeDateTime(2024, 5, 1, 10, 0, I, 0)});
  // Built with the same existing file and items that the export will use, so Size is the exact
  // byte count of the file that export writes.
  const qint64 Size = BuildDeviceListXml(Old, Items, File).size();

  struct TCase { const char* Name; qint64 Limit; const char* Error; };
  // The last case sets the limit one byte below the existing file. The export then fails while
  // reading that file, before any new document is built.
  const TCase Cases[] = {
      {"exactly at the limit", Size, nullptr},
      {"one byte above", Size - 1, "The device list makes a file larger than "},
      {"far above", 4096, "The device list makes a file larger than "},
      {"the file there is above the limit", Old.size() - 1, "File is too large: "},
  };
  const qint64 Unlimited = std::numeric_limits<qint64>::max();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    QFile F(File);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write(Old);
    F.close();
    std::string Error;
    try {
      ExportDeviceListXml(File, Items, SizeLimit(C.Limit));
    } catch (const EDeviceFileError& E) {
      Error = E.what();
    }
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray Written = F.readAll();
    F.close();
    // Only devices.xml may be in the folder afterwards, hidden files included. No temporary copy
    // may be left beside it after success or failure.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("devices.xml")});
    if (!C.Error) {
      EXPECT_EQ(Error, "");
      EXPECT_EQ(Written.size(), Size);
      const TDeviceListXml Back = ReadDeviceListXml(File, 0, SizeLimit(C.Limit));
      ASSERT_EQ(Back.Items.size(), Items.size());
      for (std::size_t I = 0; I < Items.size(); ++I)
        EXPECT_EQ(Back.Items[I].Comment, Items[I].Comment);
      continue;
    }
    EXPECT_EQ(Written, Old);
    EXPECT_EQ(Error.rfind(C.Error, 0), 0u) << Error;
    // Exactly one newline separates the reason from the advice.
    EXPECT_EQ(std::count(Error.begin(), Error.end(), '\n'), 1) << Error << ": the reason, then what to do";
    // What is refused here is no file the import refuses at the same limit.
    EXPECT_NO_THROW(ExportDeviceListXml(File, Items, SizeLimit(Unlimited)));
    EXPECT_THROW(ReadDeviceListXml(File, 0, SizeLimit(C.Limit)), EDeviceFileError);
  }
}

// On a full disk the XML export and the CSV file fail with the system's reason and what to do, and
// the file there stays as it was: a small file fails only at its last write, a large one on the way.
TEST_F(DeviceListFile, AListThatCannotBeWrittenWholeLeavesTheOldFile)
{
  QTemporaryDir Dir;
  // The existing file is a valid empty list. Readers of the folder must find these bytes again
  // after each failed write.
  const QByteArray Old = "<CONFIG><Cache Count=\"0\"/></CONFIG>\n";
  const auto Items = [](int Count) {
    std::vector<TDeviceFileItem> Result;
    for (int I = 0; I < Count; ++I)
      Result.push_back({StrToMAC(QString::asprintf("0A00000%05X", I + 1).toStdString()), true, "a printer", 45000.5});
    return Result;
  };
  struct TCase { const char* Name; std::function<void(const QString&)> Write; };
  // Two devices fail at the last write, while 5,000 fail partway through. Both the XML export and
  // SaveDeviceFile for CSV must leave the existing file in place.
  const TCase Cases[] = {
      {"XML, a few devices", [&](const QString& File) { ExportDeviceListXml(File, Items(2)); }},
      {"XML, many devices", [&](const QString& File) { ExportDeviceListXml(File, Items(5000)); }},
      {"CSV, a few devices", [&](const QString& File) { SaveDeviceFile(File, BuildDeviceListCsv({}, Items(2))); }},
      {"CSV, many devices", [&](const QString& File) { SaveDeviceFile(File, BuildDeviceListCsv({}, Items(5000))); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QString File = Dir.filePath(QStringLiteral("devices.xml"));
    QFile F(File);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(F.write(Old), Old.size());
    F.close();
    std::string Error;
    {
      // Full stands for the full disk: while it is in scope, writes past Old.size() + 8 bytes
      // fail. The inner block ends it before the checks read the file back.
      TestSupport::TFileSizeLimit Full(Old.size() + 8);
      try {
        C.Write(File);
      } catch (const EDeviceFileError& E) {
        Error = E.what();
      }
    }
    // The reason is the system's text for a file over the size limit, followed on a second line by
    // the advice.
    EXPECT_EQ(Error, "File too large\nChoose another folder or name, and export again.");
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    EXPECT_EQ(F.readAll(), Old);
    F.close();
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("devices.xml")});
  }
}

// 6,000 devices with comments of 4,096 Chinese characters make some 74 MB.
TEST_F(DeviceListFile, ALargeListWithLongChineseCommentsExportsAndImports)
{
  QTemporaryDir Dir;
  const QString File = Dir.filePath(QStringLiteral("devices.xml"));
  // Each comment is MaxCommentLength CJK characters, the longest comment kept whole. Each
  // character takes three bytes in UTF-8.
  const std::string Comment = QString(MaxCommentLength, QChar(0x4E2D)).toStdString();
  std::vector<TDeviceFileItem> Items;
  for (int I = 0; I < 6000; ++I)
    Items.push_back({StrToMAC(QString::asprintf("0A00000%05X", I).toStdString()), true, Comment, 45000.5});
  ExportDeviceListXml(File, Items);
  // Over 64 MiB, so the default size limit used by the read below must allow a file this large.
  EXPECT_GT(QFileInfo(File).size(), 64 * 1024 * 1024);
  const TDeviceListXml Back = ReadDeviceListXml(File, 0);
  ASSERT_EQ(Back.Items.size(), Items.size());
  EXPECT_EQ(MACToHex(Back.Items.back().HWAddr), "0A000000176F");
  EXPECT_EQ(Back.Items.back().Comment, Comment);
}

TEST_F(DeviceListFile, CharactersXmlCannotHoldAreReplacedSoTheFileReadsBack)
{
  // Tab, LF and CR are allowed in XML and must be kept. 0x01 and 0x1F are not allowed.
  QString Comment = QStringLiteral("a\x01" "b\x1f" "c\td\ne\rf");
  Comment += QChar(0xFFFE);
  Comment += QChar(0xD800); // a lone surrogate
  Comment += QStringLiteral("中");
  Comment += QString::fromUcs4(U"\U0001F600");
  const QString Safe = XmlSafeText(Comment);
  // Each disallowed character becomes one U+FFFD: 0x01, 0x1F, U+FFFE and the lone surrogate. The
  // CJK character and the valid surrogate pair for U+1F600 are kept.
  EXPECT_EQ(Safe, QStringLiteral("a\uFFFDb\uFFFDc\td\ne\rf\uFFFD\uFFFD中") + QString::fromUcs4(U"\U0001F600"));

  // A stored comment is UTF-8, which holds no lone surrogate.
  const std::string Stored = Comment.toStdString();
  const QByteArray Xml = BuildDeviceListXml({}, {{StrToMAC("AABBCCDDEEFF"), true, Stored, 0}}, {});
  const std::vector<TDeviceFileItem> Back = ParseDeviceListXml(Xml, 0, {}).Items;
  ASSERT_EQ(Back.size(), 1u);
  // The expected value comes from the stored UTF-8 text, not the original QString. Whatever that
  // conversion did with the lone surrogate, the round trip must give the same text XmlSafeText
  // makes of it.
  EXPECT_EQ(QString::fromStdString(Back[0].Comment), XmlSafeText(QString::fromStdString(Stored)));
}

TEST_F(DeviceListFile, GoldenCsvWithTheFormulaGuard)
{
  // US English fixes the date-time text of the golden file, whatever the machine's locale.
  const TLocaleScope Locale(QLocale(QLocale::English, QLocale::UnitedStates));
  const TDateTime When = EncodeDateTime(2024, 3, 31, 14, 30, 15, 250);
  std::vector<TDeviceFileItem> Items;
  // The comments start with =, +, - and @, and also include a tab, a comma, spaces at both ends,
  // CRLF, non-ASCII text and an empty comment. Each must come out as the golden file shows.
  for (const QString& Comment :
       {QStringLiteral("Lab printer"), QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("+49 30 1234"),
        QStringLiteral("-5"), QStringLiteral("+1.5"), QStringLiteral("---"), QStringLiteral("@SUM(A1:A9)"),
        QStringLiteral("\tcmd"), QStringLiteral("a, b"), QStringLiteral(" padded "), QStringLiteral("two\r\nlines"),
        QStringLiteral("Grüße 中"), QString()})
    Items.push_back({StrToMAC("0A:1B:2C:3D:4E:5F"), Items.size() % 2 == 0, Comment.toStdString(), When});
  const QByteArray Csv =
      BuildDeviceListCsv({QStringLiteral("Known Device"), QStringLiteral("MAC address"), QStringLiteral("Comment"),
                          QStringLiteral("Last Seen")},
                         Items);
  // The whole byte string is compared with the golden file. On a difference, the message prints
  // the actual CSV.
  EXPECT_EQ(Csv, Expected("devices.csv")) << Csv.toStdString();
}
