// The device manager on a fresh store: the relative last-seen text, the actions and their rules,
// marking, forgetting, the stored sort, and export and import through the file prompts.
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Vendor.h"
#include "FreshStore.h"
#include "GUI.ActionList.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.DeviceListFile.h"
#include "GUI.DeviceManager.h"
#include "GUI.Modal.h"
#include "GUI.Activity.h"
#include "GUI.Properties.h"
#include "GUI.SessionEnd.h"
#include "StandardDialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

namespace {

// Turns MAC text into an address. The tests pass it both the colon form, as in
// "02:00:00:00:00:01", and plain twelve-digit hex, as in "020000000001", and compare the results
// with the addresses the window and the list hold.
THWAddr Mac(const char* Text) { return StrToMAC(Text); }

// Seams of the two windows the dialog opens.
class TTestDeviceManager : public TfmDeviceManager
{
public:
  using TfmDeviceManager::TfmDeviceManager;
  // Stands in for the properties dialog. The test sets Known and Comment through the references
  // and returns whether the edit was accepted. When it is unset, EditDevice returns false, which
  // the tests treat as a cancelled edit.
  std::function<bool(bool& Known, QString& Comment)> OnEdit;
  // Called after the window's own progress handling with the same Done and Total.
  // SessionEndDuringJob uses it to raise SIGTERM between two steps of a job.
  std::function<void(std::size_t Done, std::size_t Total)> OnJobProgress;
  // EditRows holds the three texts the last edit got (MAC, vendor, last seen). ActivityRows holds
  // the two the last activity request got. Each stays empty while its window was never asked for,
  // which is how a test checks that a double click opened nothing.
  QStringList EditRows, ActivityRows;

protected:
  // The base runs first, so the window's progress bar is updated before the test hook. A signal
  // raised in the hook therefore arrives after this step's progress and before the job's next
  // step.
  void JobProgress(std::size_t Done, std::size_t Total) override
  {
    TfmDeviceManager::JobProgress(Done, Total);
    if (OnJobProgress)
      OnJobProgress(Done, Total);
  }
  // Records the row texts instead of showing the properties dialog, then lets OnEdit decide. A
  // false result leaves Known and Comment unused by the tests' expectations, and the store
  // unchanged.
  bool EditDevice(const THWAddr&, const QString& MacText, const QString& VendorText, const QString& LastSeenText,
                  bool& Known, QString& Comment) override
  {
    EditRows = {MacText, VendorText, LastSeenText};
    return OnEdit && OnEdit(Known, Comment);
  }
  // Records what the activity window would have been opened with; no window is created.
  void ShowActivity(const THWAddr&, const QString& MacText, const QString& VendorText) override
  {
    ActivityRows = {MacText, VendorText};
  }
};

// Gives each test its own temporary folder with a fresh store and the English texts. Every message
// box is captured into Titles and Boxes and answered with Answer, so no test ever blocks on a
// prompt.
class DeviceManagerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The store lives in this folder, so a failed folder ends the test before anything is written
    // elsewhere.
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
    // All expected strings in the tests are English; tests that switch the language switch back
    // before they end.
    Lang->SetLanguage("English");
    // The tests compare displayed MAC texts such as "00-00-0C-00-00-02", so the formatter's
    // separator setting is pinned for every test.
    Formatter().MACSeparator = 1;
    // Each call appends the title and text and returns the current Answer. Tests set Answer to
    // Cancel to decline a question such as the forget prompt, and read earlier boxes by index.
    Hooks->MessageDlg = [this](QWidget*, const QString& Title, const QString& Text, QMessageBox::Icon,
                               QMessageBox::StandardButtons) {
      Titles << Title;
      Boxes << Text;
      return Answer;
    };
  }
  // The dialog goes first: its destruction writes the sort and filter settings, which needs the
  // database still open. The in-memory list is cleared last so the next test starts with no
  // devices.
  void TearDown() override
  {
    Dialog.reset();
    FreeDatabase();
    DeviceList().Clear();
  }

  // Writes the device both to the in-memory list and to the DEVICE table, so the two agree before
  // the window opens. FindOrAdd makes a repeated MAC update the same item rather than add a second
  // one.
  static TDeviceItem& Store(const char* MAC, bool Known, const std::string& Info, TDateTime LastSeen)
  {
    TDeviceItem& Item = DeviceList().FindOrAdd(Mac(MAC));
    Item.Known = Known;
    Item.Info = Info;
    Item.LastSeen = LastSeen;
    Database().SaveDevice(Item);
    return Item;
  }
  // The new window is built before the old one in Dialog is destroyed. Tests that need the old
  // window's stored settings read first therefore reset Dialog before calling this.
  TTestDeviceManager& Open()
  {
    Dialog = std::make_unique<TTestDeviceManager>(nullptr);
    return *Dialog;
  }
  // The node showing MAC, -1 when none.
  int NodeOf(const char* MAC) const
  {
    // A linear walk over the shown nodes comparing addresses. A row hidden by a filter or by the
    // find box is still counted when ShownCount includes it, but it is not when it doesn't.
    for (int N = 0; N < Dialog->ShownCount(); ++N)
      if (Dialog->GetDeviceItem(N)->HWAddr == Mac(MAC))
        return N;
    return -1;
  }
  // Column 0 of the shown rows, top to bottom.
  QStringList ShownMacs() const
  {
    // VisibleNodes comes in display order, so the result reflects the current sort, filter and
    // find text; MACToHex gives the twelve-digit form such as "020000000001".
    QStringList Result;
    for (const int N : Dialog->stDevices->VisibleNodes())
      Result << QStr(MACToHex(Dialog->GetDeviceItem(N)->HWAddr));
    return Result;
  }
  static QStringList Rows(const std::string& SQL)
  {
    // Each result row becomes one string with its columns joined by '|', e.g.
    // "02:00:00:00:00:01|0|x|2024-03-01 10:00:00|0" for a DEVICE row.
    QStringList Result;
    TDatabase& Db = Database();
    TSQLiteStatement Stmt(Db, SQL);
    while (Db.Step()) {
      QStringList Cells;
      for (int I = 0; I < int(Db.Columns().size()); ++I)
        Cells << QStr(Db.ColumnText(I));
      Result << Cells.join(u'|');
    }
    // The statement is finalized before returning, so a later write to the same database is not
    // held up by an open read.
    Stmt.Finalize();
    return Result;
  }
  static QStringList DeviceRows()
  {
    // Ordered by HWADDR so it lines up element by element with ListRows, which sorts the same
    // colon-form text.
    return Rows("SELECT HWADDR, KNOWN, INFO, LAST_SEEN, EMAILED FROM DEVICE ORDER BY HWADDR");
  }
  // The device list in the same form as DeviceRows.
  static QStringList ListRows()
  {
    // Known and Emailed become 0 or 1 and LastSeen uses the same SQL text form as the table. Equal
    // lists therefore mean every field of every device agrees between memory and store.
    QStringList Result;
    for (const auto& [MAC, Item] : DeviceList())
      Result << QStr(MACToStr(MAC, ':')) + u'|' + QString::number(Item->Known) + u'|' + QStr(Item->Info) + u'|' +
                    QStr(TSQLiteDB::DateTimeToSQL(Item->LastSeen, true)) + u'|' + QString::number(Item->Emailed);
    Result.sort();
    return Result;
  }
  // Places every file a test writes inside the temporary folder, so nothing outlives the test.
  QString Path(const char* Name) const { return Dir.filePath(QString::fromLatin1(Name)); }
  // Types Text into the find box and waits until the list applied it.
  void Find(const QString& Text)
  {
    // The find box is applied asynchronously. The loop pumps events in slices of at most 100 ms
    // for up to 10 seconds; the assertion fails the test when the text was never applied.
    Dialog->edFind->setText(Text);
    QElapsedTimer Clock;
    Clock.start();
    while (Dialog->FindPending() && Clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    ASSERT_FALSE(Dialog->FindPending());
  }
  // The file prompt answers FileName with the filter Filter.
  void AnswerFile(const QString& FileName, int Filter = 0)
  {
    // Captures FileName and Filter by value, so the hook keeps its answer after this call returns.
    // It sets the chosen filter only when the caller asked for it, and never shows a real prompt.
    Hooks->FileDialog = [=](QWidget*, const TFileDialogOptions& Options) {
      if (Options.ChosenFilter)
        *Options.ChosenFilter = Filter;
      return FileName;
    };
  }

  // Declared first, so it is destroyed last, after every other member that may refer to files
  // inside it.
  QTemporaryDir Dir;
  // The scope through which this fixture sets the message-box, file-prompt and modal hooks.
  TModalHooksScope Hooks;
  QStringList Titles, Boxes;
  // Ok by default, so questions are accepted unless a test declines them.
  QMessageBox::StandardButton Answer = QMessageBox::Ok;
  std::unique_ptr<TTestDeviceManager> Dialog;
};

// The process's time zone for the scope.
struct TTimeZoneScope
{
  // Keeps the old TZ so the destructor can put it back. When TZ was unset, or set to an empty
  // value, Saved stays empty and the destructor unsets it.
  explicit TTimeZoneScope(const char* Zone)
  {
    if (const char* Old = std::getenv("TZ"))
      Saved = Old;
    setenv("TZ", Zone, 1);
    // Without tzset the C library would keep converting times in the zone it read before.
    tzset();
  }
  // Restores the zone even when an assertion ends the test early, since destructors run on the way
  // out.
  ~TTimeZoneScope()
  {
    if (Saved.empty())
      unsetenv("TZ");
    else
      setenv("TZ", Saved.c_str(), 1);
    tzset();
  }
  std::string Saved;
};

} // namespace

// Now is fixed at 08:00, so the boundaries are exact. The day before yesterday at 23:00 is 33
// hours back and must read "1 day ago", while yesterday at 00:00, 32 hours back, reads
// "Yesterday". Up to 30 days count in days. From 31 days on, months are required: 31 and 45 days
// give 1, 61 give 2, 366 give 12. Future times read "Today", and zero gives empty text.
TEST(FormatLastSeen, RelativeTextsAgainstAGivenNow)
{
  Lang->SetLanguage("English");
  // A given Now keeps the expected texts independent of the clock the test runs at.
  const TDateTime Now = EncodeDateTime(2024, 5, 20, 8, 0, 0, 0);
  struct TCase { const char* Name; TDateTime LastSeen; const char* Expected; };
  const TCase Cases[] = {
      {"earlier today", EncodeDateTime(2024, 5, 20, 0, 0, 1, 0), "Today"},
      {"yesterday, late", EncodeDateTime(2024, 5, 19, 23, 59, 0, 0), "Yesterday"},
      {"yesterday, early", EncodeDateTime(2024, 5, 19, 0, 0, 0, 0), "Yesterday"},
      {"day before yesterday at 23:00, now 08:00", EncodeDateTime(2024, 5, 18, 23, 0, 0, 0), "1 day ago"},
      {"two days", Now - 2, "2 days ago"},
      {"29 days", Now - 29, "29 days ago"},
      {"30 days", Now - 30, "30 days ago"},
      {"31 days", Now - 31, "1 month ago"},
      {"45 days", Now - 45, "1 month ago"},
      {"two months", Now - 61, "2 months ago"},
      {"a year", Now - 366, "12 months ago"},
      {"an hour ahead", Now + 1.0 / 24, "Today"},
      {"days ahead", Now + 3, "Today"},
      {"zero", 0, ""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(FormatLastSeen(C.LastSeen, Now), QString::fromUtf8(C.Expected)) << C.Name;
}

// 1.5 days before 08:00 is the 18th at 20:00, two calendar days back, so the text is the counted
// form with one, which must take the singular. Being a plain test, it has no fixture TearDown, so
// it restores English itself for the tests that follow.
TEST(FormatLastSeen, OneTakesTheSingularInGerman)
{
  Lang->SetLanguage("German");
  const TDateTime Now = EncodeDateTime(2024, 5, 20, 8, 0, 0, 0);
  const std::pair<TDateTime, const char*> Cases[] = {
      {Now - 1.5, "Vor 1 Tag"}, {Now - 2, "Vor 2 Tagen"}, {Now - 31, "Vor 1 Monat"}, {Now - 61, "Vor 2 Monaten"}};
  for (const auto& [LastSeen, Expected] : Cases)
    EXPECT_EQ(FormatLastSeen(LastSeen, Now), QString::fromUtf8(Expected)) << Expected;
  Lang->SetLanguage("English");
}

// A fresh store has no devices: every action that needs a row or a selection must be off, and
// import, which brings rows in, must stay on.
TEST_F(DeviceManagerTest, EmptyListShowsTheMessageAndOnlyImportIsEnabled)
{
  TTestDeviceManager& Form = Open();
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("All devices ever seen on the network"));
  EXPECT_EQ(Form.stDevices->EmptyListMessage(),
            QStringLiteral("No devices have been detected yet.\r\nPlease scan your network first."));
  // The tree's option flags are pinned as a whole value.
  EXPECT_EQ(Form.stDevices->TreeOptions(), 0x37);
  // Enabled states are worked out when the action list updates, so this call is needed before the
  // states are read.
  Form.acMain->UpdateActions();
  for (QAction* A : {Form.acForget, Form.acEdit, Form.acMarkAsKnown, Form.acMarkAsUnknown, Form.acExport, Form.acCopy,
                     Form.acActivity})
    EXPECT_FALSE(A->isEnabled()) << A->text().toStdString();
  EXPECT_TRUE(Form.acImport->isEnabled());
  EXPECT_FALSE(Form.btExport->isEnabled());
  EXPECT_TRUE(Form.btImport->isEnabled());
  EXPECT_EQ(Form.btDelete->text(), QStringLiteral("Forget"));
  EXPECT_EQ(Form.btExport->text(), QStringLiteral("Export..."));

  // Separators are written as "-" so the menu's layout, not only its entries, is compared.
  QStringList Menu;
  for (const QAction* A : Form.stDevices->GetPopupMenu()->actions())
    Menu << (A->isSeparator() ? QStringLiteral("-") : A->text());
  EXPECT_EQ(Menu, (QStringList{QStringLiteral("Activity"), QStringLiteral("Edit"), QStringLiteral("Forget"),
                               QStringLiteral("-"), QStringLiteral("Mark as Known"), QStringLiteral("Mark as Unknown"),
                               QStringLiteral("-"), QStringLiteral("Copy..."), QStringLiteral("Copy All"),
                               QStringLiteral("Save to File")}));
}

TEST_F(DeviceManagerTest, EveryTextComesFromTheTranslationTable)
{
  // One device lets the forget, export and last-seen texts appear, which an empty list would not
  // produce.
  Store("02:00:00:00:00:01", false, "x", ::Now());
  // Each text of the window, once in English and once in German: every one must change.
  auto Texts = [this] {
    // Each call builds the window again, so its texts are made in the language set at that moment.
    Dialog.reset();
    TTestDeviceManager& Form = Open();
    QStringList Result{Form.windowTitle(), Form.edFind->placeholderText(), Form.stDevices->EmptyListMessage(),
                       Form.stDevicesGetText(0, TfmDeviceManager::colLastSeen),
                       FormatLastSeen(::Now() - 1, ::Now()), FormatLastSeen(::Now() - 3, ::Now()),
                       FormatLastSeen(::Now() - 100, ::Now())};
    for (int I = 0; I < Form.cmbDevFilter->count(); ++I)
      Result << Form.cmbDevFilter->itemText(I);
    for (int C = 0; C < Form.stDevices->ColumnCount(); ++C)
      Result << Form.stDevices->ColumnText(C);
    for (const QAction* A : {Form.acForget, Form.acEdit, Form.acMarkAsKnown, Form.acMarkAsUnknown, Form.acExport,
                             Form.acImport, Form.acCopy, Form.acActivity})
      Result << A->text();
    // With Answer Cancel and an empty file answer, forget and export only produce their boxes,
    // which end up in Boxes for the comparison.
    Form.stDevices->SelectNode(0);
    Form.acMain->Execute(Form.acForget);
    Form.acMain->Execute(Form.acExport);
    // Only the first line of the CSV is read: the header, whose column names come from the table.
    Form.ExportToCsv(Path("header.csv"));
    QFile Csv(Path("header.csv"));
    EXPECT_TRUE(Csv.open(QIODevice::ReadOnly));
    Result << QString::fromUtf8(Csv.readLine());
    // Dir.filePath returns an absolute name unchanged, so the first read is of /dev/null, an empty
    // file, and the second of "big", one byte over the size limit. Each gives an error whose text
    // is collected.
    for (const QByteArray& Name : {QByteArray("/dev/null"), QByteArray("big")})
      try {
        ReadDeviceListXml(Dir.filePath(QString::fromLatin1(Name)), 0);
      } catch (const EDeviceFileError& E) {
        Result << QString::fromUtf8(E.what());
      }
    // The export's reasons and what to do: not a device list, too large, a folder that is not there.
    for (const auto& [Name, Limit] : {std::pair{"header.csv", MaxDeviceFileSize}, std::pair{"small.xml", qint64{10}},
                                      std::pair{"missing/devices.xml", MaxDeviceFileSize}})
      try {
        TDeviceFileLimits Limits;
        Limits.Xml.Size = Limit;
        ExportDeviceListXml(Path(Name), {{Mac("02:00:00:00:00:01"), false, {}, 0}}, Limits);
      } catch (const EDeviceFileError& E) {
        // The reason of the first and the last comes from the parser or the system.
        const QStringList Lines = QString::fromUtf8(E.what()).split(u'\n');
        // The size-limit case keeps every line. For the other two the first line is dropped,
        // because it carries the parser's or the system's wording, which the table does not
        // translate.
        Result << (Limit < MaxDeviceFileSize ? Lines : Lines.mid(1));
      }
    // The import's result, one line of each kind.
    QFile Counts(Path("counts.xml"));
    EXPECT_TRUE(Counts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Count is 3. Item0 is good, Item1 has no valid MAC, and a second Item0 repeats an element
    // name. Item2 is Item0's MAC in another form, so Item0 is skipped as coming again later, and
    // Item2's comment is one character too long and is cut. Item3 is not below the count. Each
    // kind of result line therefore appears once.
    Counts.write(R"(<CONFIG><Cache Count="3"><Item0 HWAddr="02:00:00:00:00:01"/><Item1 HWAddr="x"/>)"
                 R"(<Item0/><Item2 HWAddr="020000000001" Comment=")" + QByteArray(MaxCommentLength + 1, 'c') +
                 R"("/><Item3/></Cache></CONFIG>)");
    Counts.close();
    AnswerFile(Path("counts.xml"));
    Form.acMain->Execute(Form.acImport);
    // The result box is split so each of its lines is compared on its own with the other language.
    if (!Boxes.isEmpty())
      Result << Boxes.takeLast().split(u'\n');
    AnswerFile({});
    return Result;
  };
  // Declines the forget question, so the device is still there for the second language's run.
  Answer = QMessageBox::Cancel;
  AnswerFile({});
  // Made once and read in both runs; resize fills the file without writing its bytes one by one.
  QFile Big(Path("big"));
  ASSERT_TRUE(Big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(Big.resize(MaxDeviceFileSize + 1));
  Big.close();
  const QStringList English = Texts() + Boxes;
  Boxes.clear();
  Lang->SetLanguage("German");
  const QStringList German = Texts() + Boxes;
  Lang->SetLanguage("English");
  // Equal sizes are needed for the element-by-element comparison; a text missing in one language
  // would shift the rest.
  ASSERT_EQ(English.size(), German.size());
  for (qsizetype I = 0; I < English.size(); ++I)
    EXPECT_NE(English[I], German[I]) << English[I].toStdString();
}

TEST_F(DeviceManagerTest, RulesFollowTheSelectionAndEditWritesOnlyOnOK)
{
  const TDateTime Now = ::Now();
  Store("00:00:0C:00:00:01", false, "router", Now);
  Store("00:00:0C:00:00:02", false, "nas", Now - 3);
  TTestDeviceManager& Form = Open();
  // Both devices must be root nodes; the tree has no grouping here.
  EXPECT_EQ(Form.stDevices->RootNodeCount(), 2);
  Form.acMain->UpdateActions();
  // With rows present, export is possible even with nothing selected, while edit still needs
  // exactly one row.
  EXPECT_TRUE(Form.acExport->isEnabled());
  EXPECT_FALSE(Form.acEdit->isEnabled());

  // Two rows: many-row commands only; a double click opens nothing.
  Form.stDevices->SelectNode(NodeOf("00:00:0C:00:00:01"));
  // The false second argument adds to the selection rather than replacing it, giving two selected
  // rows.
  Form.stDevices->SelectNode(NodeOf("00:00:0C:00:00:02"), false);
  EXPECT_TRUE(Form.acForget->isEnabled());
  EXPECT_TRUE(Form.acMarkAsKnown->isEnabled());
  EXPECT_FALSE(Form.acEdit->isEnabled());
  EXPECT_FALSE(Form.btActivity->isEnabled());
  Form.stDevicesDblClick();
  EXPECT_TRUE(Form.EditRows.isEmpty());

  // One row: the dialog gets the row's texts; Cancel changes nothing, OK stores.
  Form.stDevices->SelectNode(NodeOf("00:00:0C:00:00:02"));
  EXPECT_TRUE(Form.acEdit->isEnabled());
  EXPECT_TRUE(Form.btActivity->isEnabled());
  // Changes both values and then reports a cancel. The row and the table staying as they were
  // shows that a cancelled edit's values are dropped.
  Form.OnEdit = [](bool& Known, QString& Comment) {
    Known = true;
    Comment = QStringLiteral("changed");
    return false;
  };
  Form.stDevicesDblClick();
  // The edit receives the displayed texts: the dashed MAC, the vendor from the vendor dictionary,
  // and "3 days ago" for a LastSeen three days back.
  EXPECT_EQ(Form.EditRows, (QStringList{QStringLiteral("00-00-0C-00-00-02"), QStr(VendorDict().GetVendor(Mac("00000C000002"))),
                                        QStringLiteral("3 days ago")}));
  EXPECT_FALSE(DeviceList().Find(Mac("00000C000002"))->Known);
  // Index 1 is the second MAC in HWADDR order; every field, including Emailed, must still hold its
  // stored value.
  EXPECT_EQ(DeviceRows()[1], QStringLiteral("00:00:0C:00:00:02|0|nas|") +
                                 QStr(TSQLiteDB::DateTimeToSQL(Now - 3, true)) + QStringLiteral("|0"));

  Form.OnEdit = [](bool& Known, QString& Comment) {
    Known = true;
    // Non-ASCII letters and double quotes check that the comment is stored and shown as written.
    Comment = QStringLiteral("Büro \"NAS\"");
    return true;
  };
  Form.acMain->Execute(Form.acEdit);
  EXPECT_TRUE(DeviceList().Find(Mac("00000C000002"))->Known);
  EXPECT_TRUE(DeviceRows()[1].startsWith(QStringLiteral("00:00:0C:00:00:02|1|Büro \"NAS\"|")));
  EXPECT_EQ(Form.stDevicesGetText(NodeOf("00:00:0C:00:00:02"), TfmDeviceManager::colComment),
            QStringLiteral("Büro \"NAS\""));
  // Only the MAC column carries the known or unknown icon; -1 means the vendor column has none.
  EXPECT_EQ(Form.stDevicesGetImageIndex(NodeOf("00:00:0C:00:00:02"), TfmDeviceManager::colMAC), diKnown);
  EXPECT_EQ(Form.stDevicesGetImageIndex(NodeOf("00:00:0C:00:00:01"), TfmDeviceManager::colMAC), diUnknown);
  EXPECT_EQ(Form.stDevicesGetImageIndex(NodeOf("00:00:0C:00:00:01"), TfmDeviceManager::colVendor), -1);

  // With one row selected, the activity action hands the row's texts to the activity window.
  Form.acMain->Execute(Form.acActivity);
  EXPECT_EQ(Form.ActivityRows.value(0), QStringLiteral("00-00-0C-00-00-02"));
}

TEST_F(DeviceManagerTest, MarkingUnderAFilterKeepsTheRowUntilTheListIsRebuilt)
{
  Store("02:00:00:00:00:01", true, "one", ::Now());
  Store("02:00:00:00:00:02", true, "two", ::Now());
  Store("02:00:00:00:00:03", false, "three", ::Now());
  TTestDeviceManager& Form = Open();
  // Only the two known devices pass this filter.
  Form.cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfKnownDevices);
  EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000001"), QStringLiteral("020000000002")}));

  Form.stDevices->SelectNode(NodeOf("02:00:00:00:00:01"));
  // The row no longer matches the filter but stays shown, while the list and the table already
  // hold the new value.
  Form.acMain->Execute(Form.acMarkAsUnknown);
  EXPECT_EQ(ShownMacs().size(), 2);
  EXPECT_FALSE(DeviceList().Find(Mac("020000000001"))->Known);
  EXPECT_TRUE(DeviceRows()[0].startsWith(QStringLiteral("02:00:00:00:00:01|0|")));

  // Choosing a filter again rebuilds the list from the devices, and only then does the marked row
  // move to where it now belongs.
  Form.cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfAllDevices);
  EXPECT_EQ(ShownMacs().size(), 3);
  Form.cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfKnownDevices);
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000002")});
  Form.cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfUnknownDevices);
  EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000001"), QStringLiteral("020000000003")}));

  // The find box hides rows by any cell, and stays applied when the list is rebuilt.
  Find(QStringLiteral("THR"));
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000003")});
  // The rebuilt list still applies the typed find text, so only the one matching row shows under
  // every filter.
  Form.cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfAllDevices);
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000003")});
}

// The find texts and the sort's values are made once and kept: an edit and a forget after the
// first find and sort must show in the next ones.
TEST_F(DeviceManagerTest, FindAndSortFollowEditsAndForgets)
{
  Store("02:00:00:00:00:01", false, "alpha", ::Now());
  Store("02:00:00:00:00:02", false, "beta", ::Now());
  Store("02:00:00:00:00:03", false, "gamma", ::Now() - 1);
  TTestDeviceManager& Form = Open();
  // The last-seen texts are found before any row was painted.
  Find(QStringLiteral("yesterday"));
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000003")});
  Find(QString());
  // The first sort and find make the kept values, which the edit below has to update.
  Form.stDevices->sortByColumn(TfmDeviceManager::colComment, Qt::AscendingOrder);
  Find(QStringLiteral("alpha"));
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000001")});
  Find(QString());

  Form.stDevices->SelectNode(NodeOf("02:00:00:00:00:03"));
  // Device 3's comment becomes "Alpha two". The descending sort then puts beta first, then "Alpha
  // two", then "alpha", the shorter of two equal starts being the smaller.
  Form.OnEdit = [](bool&, QString& Comment) {
    Comment = QStringLiteral("Alpha two");
    return true;
  };
  Form.acMain->Execute(Form.acEdit);
  Form.stDevices->sortByColumn(TfmDeviceManager::colComment, Qt::DescendingOrder);
  EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000002"), QStringLiteral("020000000003"),
                                      QStringLiteral("020000000001")}));
  // "ALPHA" must now also find device 3, so the kept find text has followed the edit.
  Find(QStringLiteral("ALPHA"));
  EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000003"), QStringLiteral("020000000001")}));

  // The forget rebuilds the list under the find text that stays typed.
  Form.stDevices->SelectNode(NodeOf("02:00:00:00:00:01"));
  // Answer is Ok, so the forget goes through and the list is rebuilt.
  Form.acMain->Execute(Form.acForget);
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000003")});
  Find(QStringLiteral("BETA"));
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000002")});
  Find(QString());
  Form.stDevices->sortByColumn(TfmDeviceManager::colComment, Qt::AscendingOrder);
  // Ascending after the forget: "Alpha two" before "beta"; the forgotten row has left the kept
  // sort values too.
  EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000003"), QStringLiteral("020000000002")}));
}

TEST_F(DeviceManagerTest, ForgettingTwoDevicesRemovesTheirRowsItemsAndActivity)
{
  for (const char* M : {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"}) {
    Store(M, false, "x", ::Now());
    // Every device gets one activity row, so the test can check that only the forgotten devices'
    // rows go.
    Database().AddActivity(Mac(M), StrToIP("192.168.1.10"));
  }
  TTestDeviceManager& Form = Open();
  Form.stDevices->SelectNode(NodeOf("02:00:00:00:00:01"));
  Form.stDevices->SelectNode(NodeOf("02:00:00:00:00:03"), false);

  // A declined question must leave all three devices in the table.
  Answer = QMessageBox::Cancel;
  Form.acMain->Execute(Form.acForget);
  EXPECT_EQ(DeviceRows().size(), 3);

  Answer = QMessageBox::Ok;
  Form.acMain->Execute(Form.acForget);
  // Index 1 is the second question; the first was the one declined. value() gives an empty text
  // rather than failing when fewer boxes came.
  EXPECT_EQ(Boxes.value(1), QStringLiteral("Forget 2 selected device(s)?"));
  EXPECT_EQ(Titles.value(1), Form.windowTitle());
  EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000002")});
  EXPECT_EQ(DeviceList().Count(), 1u);
  // Both the DEVICE row and the ACTIVITY rows of each forgotten device are gone, and only the
  // unselected device remains.
  EXPECT_EQ(Rows("SELECT HWADDR FROM DEVICE"), QStringList{QStringLiteral("02:00:00:00:00:02")});
  EXPECT_EQ(Rows("SELECT HWADDR FROM ACTIVITY"), QStringList{QStringLiteral("02:00:00:00:00:02")});
}

// Qt's own texts of the real prompts follow the language; where the table has a button's text,
// that one shows. Norwegian has no Qt translation: Qt's texts stay English, the table's do not.
TEST_F(DeviceManagerTest, ImportPromptAndForgetQuestionSpeakTheChosenLanguage)
{
  Store("02:00:00:00:00:01", false, "x", ::Now());
  // With the hook cleared the real prompts run. Shown collects one list of texts for each prompt
  // shown while it lives.
  Hooks->MessageDlg = nullptr;
  TTestDeviceManager& Form = Open();
  Form.stDevices->SelectNode(0);
  struct TCase
  {
    const char* Language;
    QStringList Import; // look in, file name, file type, open, cancel
    QStringList Forget; // OK, Cancel
  };
  const TCase Cases[] = {
      {"German",
       {"Suchen in:", "Datei&name:", "Dateien des Typs:", "&\u00D6ffnen", "Abbrechen"},
       {"OK", "Abbrechen"}},
      {"Norwegian", {"Look in:", "File &name:", "Files of type:", "&Open", "Avbryt"}, {"OK", "Avbryt"}},
      {"English", {"Look in:", "File &name:", "Files of type:", "&Open", "Cancel"}, {"OK", "Cancel"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Language);
    Lang->SetLanguage(C.Language);
    TestSupport::TStandardDialogs Shown;
    Form.acMain->Execute(Form.acImport);
    Form.acMain->Execute(Form.acForget);
    // Exactly two prompts per language: the import's file prompt and the forget question.
    ASSERT_EQ(Shown.Texts.size(), 2);
    EXPECT_EQ(Shown.Texts[0].join(u'|').toStdString(), C.Import.join(u'|').toStdString());
    EXPECT_EQ(Shown.Texts[1].join(u'|').toStdString(), C.Forget.join(u'|').toStdString());
  }
  // Cancelled: nothing imported, nothing forgotten.
  EXPECT_EQ(DeviceRows().size(), 1);
}

TEST_F(DeviceManagerTest, AFailingDeleteLosesNothing)
{
  Store("02:00:00:00:00:01", false, "a", ::Now());
  Store("02:00:00:00:00:02", false, "b", ::Now());
  // The trigger aborts only the delete of the second device, so a forget of both fails part way.
  Database().ExecSQL("CREATE TRIGGER KEEP BEFORE DELETE ON DEVICE WHEN OLD.HWADDR = '02:00:00:00:00:02' "
                     "BEGIN SELECT RAISE(ABORT, 'device is kept'); END");
  TTestDeviceManager& Form = Open();
  Form.stDevices->SelectNode(NodeOf("02:00:00:00:00:01"));
  Form.stDevices->SelectNode(NodeOf("02:00:00:00:00:02"), false);
  Form.acMain->Execute(Form.acForget);
  // Two boxes: the forget question, then the failure, which must carry the database's own message.
  ASSERT_EQ(Boxes.size(), 2);
  EXPECT_TRUE(Boxes[1].contains(QStringLiteral("device is kept"))) << Boxes[1].toStdString();
  // Whichever went first, the list, the tree and the table agree.
  EXPECT_EQ(ListRows(), DeviceRows());
  EXPECT_TRUE(DeviceRows().join(u' ').contains(QStringLiteral("02:00:00:00:00:02")));
  // The tree, the list and the table must all hold the same number of devices.
  EXPECT_EQ(Form.stDevices->RootNodeCount(), int(DeviceList().Count()));
  // One transaction: the device deleted before the failure is back, and still listed.
  EXPECT_EQ(DeviceRows().size(), 2);
  EXPECT_EQ(Form.stDevices->VisibleNodes().size(), 2u);
}

TEST_F(DeviceManagerTest, SortIsStoredAndComesBack)
{
  Store("02:00:00:00:00:01", false, "b", EncodeDateTime(2024, 1, 1, 0, 0, 0, 0));
  Store("02:00:00:00:00:02", false, "a", EncodeDateTime(2024, 3, 1, 0, 0, 0, 0));
  Store("02:00:00:00:00:03", false, "c", EncodeDateTime(2024, 2, 1, 0, 0, 0, 0));
  Open();
  // With no stored sort, rows come in MAC order.
  EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000001"), QStringLiteral("020000000002"),
                                      QStringLiteral("020000000003")}));
  // By LastSeen descending: March (02), February (03), January (01).
  Dialog->stDevices->sortByColumn(TfmDeviceManager::colLastSeen, Qt::DescendingOrder); // a header click
  const QStringList Newest{QStringLiteral("020000000002"), QStringLiteral("020000000003"), QStringLiteral("020000000001")};
  EXPECT_EQ(ShownMacs(), Newest);
  Dialog->cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfUnknownDevices);
  // Destroying the window stores its sort and filter.
  Dialog.reset();
  // The column is stored as 2, the index the reopened window reads back as colLastSeen; the filter
  // is likewise stored as 2, read back as dfUnknownDevices.
  EXPECT_EQ(ConfigToInt(Database().ReadConfig("DevManSortColumn", std::int64_t{-1})), 2);
  EXPECT_EQ(ConfigToInt(Database().ReadConfig("DevManSortDesc", std::int64_t{-1})), 1);
  EXPECT_EQ(ConfigToInt(Database().ReadConfig("DeviceFilter", std::int64_t{-1})), 2);

  Open();
  EXPECT_EQ(Dialog->stDevices->SortColumn(), TfmDeviceManager::colLastSeen);
  EXPECT_EQ(Dialog->stDevices->header()->sortIndicatorSection(), TfmDeviceManager::colLastSeen);
  EXPECT_EQ(Dialog->stDevices->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(Dialog->cmbDevFilter->currentIndex(), TfmDeviceManager::dfUnknownDevices);
  EXPECT_EQ(ShownMacs(), Newest);
  // By comment ascending: "a" (02), "b" (01), "c" (03).
  Dialog->stDevices->sortByColumn(TfmDeviceManager::colComment, Qt::AscendingOrder);
  EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000002"), QStringLiteral("020000000001"),
                                      QStringLiteral("020000000003")}));

  // Stored values out of range select the defaults.
  Dialog.reset();
  // Column 9 and filter 7 are outside the window's ranges; the window must fall back to MAC order
  // and all devices.
  Database().WriteConfig("DevManSortColumn", std::int64_t{9});
  Database().WriteConfig("DeviceFilter", std::int64_t{7});
  Open();
  EXPECT_EQ(Dialog->stDevices->SortColumn(), TfmDeviceManager::colMAC);
  EXPECT_EQ(Dialog->cmbDevFilter->currentIndex(), TfmDeviceManager::dfAllDevices);
}

TEST_F(DeviceManagerTest, CommentsSortIgnoringTheCaseOfAsciiLettersShorterFirst)
{
  // Stored in another order than the sorted one; several begin alike past their first 8 bytes.
  const char* Comments[] = {"Printer 10th Floor B", "printer 1", "AB c", "", "Printer 10th floor", "ab", "Zeta",
                            "printer 1"};
  for (std::size_t I = 0; I < std::size(Comments); ++I) {
    // The index is a single digit, so the eight devices get MACs ending in 00 to 07.
    const std::string M = "02:00:00:00:00:0" + std::to_string(I);
    Store(M.c_str(), false, Comments[I], ::Now());
  }
  Open();
  for (const Qt::SortOrder Order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    Dialog->stDevices->sortByColumn(TfmDeviceManager::colComment, Order);
    QStringList Shown;
    for (const int N : Dialog->stDevices->VisibleNodes())
      Shown << QStr(Dialog->GetDeviceItem(N)->Info);
    // "ab" sorts before "AB c" because one is the start of the other once case is ignored;
    // "printer 1" likewise comes before "Printer 10th floor", and that before "Printer 10th Floor
    // B". The empty comment comes first.
    QStringList Expected{QString(), QStringLiteral("ab"), QStringLiteral("AB c"), QStringLiteral("printer 1"),
                         QStringLiteral("printer 1"), QStringLiteral("Printer 10th floor"),
                         QStringLiteral("Printer 10th Floor B"), QStringLiteral("Zeta")};
    if (Order == Qt::DescendingOrder)
      std::reverse(Expected.begin(), Expected.end());
    EXPECT_EQ(Shown, Expected);
  }
}

// A comment of a million characters, as an import may have stored one: the window opens and paints
// at once, the cell shows the start of the first line, and find and sort still take the whole text.
TEST_F(DeviceManagerTest, AMillionCharacterCommentOpensAtOnce)
{
  struct TCase { const char* Name; std::string Comment; QString Cell; };
  std::string Lines;
  for (int I = 0; Lines.size() < 1000000; ++I)
    Lines += "line " + std::to_string(I) + "\n";
  const TCase Cases[] = {
      {"one line", "Rack " + std::string(1000000, 'x') + " needle", QStringLiteral("Rack ") + QString(295, u'x')},
      {"many lines", Lines + "needle", QStringLiteral("line 0")},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dialog.reset();
    DeviceList().Clear();
    Database().ExecSQL("DELETE FROM DEVICE");
    Store("02:00:00:00:00:01", false, C.Comment, ::Now());
    Store("02:00:00:00:00:02", false, "zeta", ::Now());
    // Stored before opening, so the window sorts by the long comment while it opens and that cost
    // is inside the measured time.
    Database().WriteConfig("DevManSortColumn", std::int64_t{TfmDeviceManager::colComment});
    Database().WriteConfig("DevManSortDesc", std::int64_t{0});

    QElapsedTimer Clock;
    Clock.start();
    // grab paints the window, so the time covers both building and painting.
    Open().show();
    const QPixmap Picture = Dialog->grab();
    const qint64 Opened = Clock.elapsed();
    // Printed so the log shows how close each run came to the limit.
    std::printf("%s: opened and painted in %lld ms\n", C.Name, static_cast<long long>(Opened));
    EXPECT_FALSE(Picture.isNull());
    EXPECT_LT(Opened, 5000);
    const int Node = NodeOf("02:00:00:00:00:01");
    // The cell's text ends with the ellipsis character, U+2026.
    EXPECT_EQ(Dialog->stDevicesGetText(Node, TfmDeviceManager::colComment), C.Cell + QChar(0x2026));
    EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000001"), QStringLiteral("020000000002")}));

    Clock.restart();
    Dialog->stDevices->sortByColumn(TfmDeviceManager::colComment, Qt::DescendingOrder);
    Find(QStringLiteral("NEEDLE"));
    Dialog->grab();
    EXPECT_LT(Clock.elapsed(), 5000);
    // "NEEDLE" stands at the very end of the comment, so finding it shows that the find reads the
    // whole text rather than the cut cell.
    EXPECT_EQ(ShownMacs(), QStringList{QStringLiteral("020000000001")});
    Find(QString());
    // Descending by comment: "zeta" comes before both long comments, which begin with "Rack" or
    // "line".
    EXPECT_EQ(ShownMacs(), (QStringList{QStringLiteral("020000000002"), QStringLiteral("020000000001")}));
  }
}

TEST_F(DeviceManagerTest, CopyAndSaveGiveEveryCommentWholeAndAsWritten)
{
  const std::string TwoLines = "Rack 3\nport 12";
  const std::string Long = std::string(350, 'w') + " end";
  Store("02:00:00:00:00:01", true, TwoLines, ::Now());
  Store("02:00:00:00:00:02", false, Long, ::Now());
  Store("02:00:00:00:00:03", false, "0x1F", ::Now());
  Store("02:00:00:00:00:04", false, "<script>alert(1)</script>", ::Now());
  Store("02:00:00:00:00:05", false, "007", ::Now());
  Open().show();
  // A fixed order keeps the saved files' rows predictable.
  Dialog->stDevices->sortByColumn(TfmDeviceManager::colMAC, Qt::AscendingOrder);
  // The cell shows the first line; what leaves the program is the comment.
  EXPECT_EQ(Dialog->stDevicesGetText(NodeOf("02:00:00:00:00:01"), TfmDeviceManager::colComment),
            QStringLiteral("Rack 3\u2026"));

  Dialog->stDevices->SelectNode(NodeOf("02:00:00:00:00:01"));
  // The key press only reaches the tree when the window is active and the tree has focus.
  Dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
  Dialog->stDevices->setFocus();
  // Ctrl+C copies the selected row: tab-separated cells, ending with the whole two-line comment.
  QTest::keyClick(Dialog->stDevices, Qt::Key_C, Qt::ControlModifier);
  const QString Clip = QApplication::clipboard()->text();
  EXPECT_TRUE(Clip.startsWith(QStringLiteral("02-00-00-00-00-01\t"))) << Clip.toStdString();
  EXPECT_TRUE(Clip.endsWith(QStringLiteral("\tRack 3\nport 12"))) << Clip.toStdString();
  Dialog->stDevices->CopyAllExecute();
  // Copy All writes each row ending in "\r\n", with the 354-character comment whole.
  EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("\t") + QStr(Long) + QStringLiteral("\r\n")));

  struct TCase
  {
    const char* Name;
    int Filter;
    std::vector<std::string> Holds;
  };
  // The CSV separator becomes a semicolon where the locale's decimal point is a comma.
  const char* Sep = QLocale().decimalPoint() == QStringLiteral(",") ? ";" : ",";
  // Text files hold the comments as written. CSV quotes the two-line and the long comment but
  // leaves "0x1F" and "007" as they are. HTML turns the line break into <br> and escapes the
  // markup. A name without an extension still gets HTML from the third filter.
  const TCase Cases[] = {
      {"report.txt", 0, {TwoLines, Long, " 0x1F\r\n", " 007\r\n", "<script>alert(1)</script>"}},
      {"report.csv", 1,
       {"\"Rack 3\nport 12\"\r\n", "\"" + Long + "\"\r\n", Sep + std::string("0x1F\r\n"), Sep + std::string("007\r\n")}},
      {"report.html", 2,
       {"     Rack 3<br>\nport 12\r\n", "     " + Long + "\r\n", "     0x1F\r\n", "     007\r\n",
        "&lt;script&gt;alert(1)&lt;/script&gt;"}},
      {"report", 2, {"<!DOCTYPE html>", "&lt;script&gt;"}},
  };
  for (const TCase& C : Cases) {
    AnswerFile(Path(C.Name), C.Filter);
    Dialog->stDevices->SaveToFile();
    QFile F(Path(C.Name));
    ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << C.Name;
    const std::string Data = F.readAll().toStdString();
    for (const std::string& Part : C.Holds)
      EXPECT_NE(Data.find(Part), std::string::npos) << C.Name << " lacks: " << Part;
    // "\xE2\x80\xA6" is the UTF-8 form of the ellipsis; the cut cell text must not leak into a
    // file.
    EXPECT_EQ(Data.find("\xE2\x80\xA6"), std::string::npos) << C.Name; // no ellipsis of the cell
    if (C.Filter == 2) {
      // The HTML files must hold the markup comment only in escaped form.
      EXPECT_EQ(Data.find("<script>"), std::string::npos) << C.Name;
    }
  }
  // No save may report an error.
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(u'\n').toStdString();
}

TEST_F(DeviceManagerTest, XmlRoundTripIntoAFreshStoreKeepsEveryValue)
{
  const TTimeZoneScope Berlin("Europe/Berlin");
  // 02:30 on 31 March 2024 does not exist in Berlin: the time must pass through untouched.
  Store("0A:1B:2C:3D:4E:01", true, "He said \"hi\" & left", EncodeDateTime(2024, 3, 31, 2, 30, 15, 250));
  // 02:30 on 29 October 2023 came twice in Berlin, so this time is ambiguous there.
  Store("0A:1B:2C:3D:4E:02", false, "Grüße ü 中\nsecond line", EncodeDateTime(2023, 10, 29, 2, 30, 0, 0));
  // An empty comment and 999 milliseconds test the edges of the comment and of the time.
  Store("0A:1B:2C:3D:4E:03", true, "", EncodeDateTime(2024, 7, 1, 12, 0, 0, 999));
  const QStringList Before = DeviceRows();
  // The table's text form of LastSeen stops at the second, so the exact times are kept to compare
  // milliseconds after the import.
  std::vector<std::pair<THWAddr, TDateTime>> Times;
  for (const auto& [MAC, Item] : DeviceList())
    Times.emplace_back(MAC, Item->LastSeen);

  Open();
  // Only devices 01 and 03 are known, yet the import below must report 3 devices.
  Dialog->cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfKnownDevices); // exports ignore the filter
  const QString File = Path("devices.xml");
  AnswerFile(File, 0);
  Dialog->acMain->Execute(Dialog->acExport);
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(u'\n').toStdString();
  // Everything of the first store is closed and cleared, so the import starts from nothing.
  Dialog.reset();
  FreeDatabase();
  DeviceList().Clear();

  QTemporaryDir Fresh;
  TestSupport::UseFreshStore(Fresh);
  Open();
  EXPECT_EQ(Dialog->stDevices->RootNodeCount(), 0);
  Dialog->cmbDevFilter->setCurrentIndex(TfmDeviceManager::dfAllDevices);
  Dialog->acMain->Execute(Dialog->acImport);
  EXPECT_EQ(Boxes, QStringList{QStringLiteral("3 device(s) imported.")});
  EXPECT_EQ(DeviceRows(), Before);
  EXPECT_EQ(ListRows(), Before);
  for (const auto& [MAC, When] : Times)
    EXPECT_NEAR(DeviceList().Find(MAC)->LastSeen, When, 0.5 / MSecsPerDay);
  EXPECT_EQ(Dialog->stDevices->RootNodeCount(), 3);
}

TEST_F(DeviceManagerTest, ExportFailuresSayWhyAndTheFormatOfTheChosenFilter)
{
  // A comment that begins with "=" checks the CSV writer's handling of leading formula signs.
  Store("0A:1B:2C:3D:4E:01", true, "=cmd", EncodeDateTime(2024, 3, 31, 14, 0, 0, 0));
  Open();

  // The file stays as it was; the box says why and what to do.
  const QString NotAList = QStringLiteral("That file is not a device list that an export can update. Choose another "
                                          "name, or remove that file first.");
  const QString OtherPlace = QStringLiteral("Choose another folder or name, and export again.");
  struct TCase { const char* Name; const char* File; QByteArray Content; int Filter; QStringList Reason; };
  const TCase Cases[] = {
      {"not XML", "notes.xml", "my notes, not XML\n", 0,
       {Path("notes.xml") + QStringLiteral(" (line 1, column 1): Start tag expected."), NotAList}},
      {"a document type declaration", "typed.xml", "<!DOCTYPE CONFIG><CONFIG/>\n", 0,
       {QStringLiteral("Document type declarations are not accepted: ") + Path("typed.xml"), NotAList}},
      {"a folder", "", {}, 0, {QStringLiteral("Filename refers to a directory"), OtherPlace}},
      {"a folder that is not there", "missing/list.csv", {}, 1,
       {QStringLiteral("No such file or directory"), OtherPlace}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Boxes.clear();
    const QString File = Path(C.File);
    QFile F(File);
    if (!C.Content.isEmpty()) {
      ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
      F.write(C.Content);
      F.close();
    }
    AnswerFile(File, C.Filter);
    Dialog->acMain->Execute(Dialog->acExport);
    EXPECT_EQ(Boxes, QStringList{(QStringList{QStringLiteral("Cannot create file: ") + File} + C.Reason).join(u'\n')});
    // A failed export must leave the existing file byte for byte as it was.
    if (!C.Content.isEmpty()) {
      ASSERT_TRUE(F.open(QIODevice::ReadOnly));
      EXPECT_EQ(F.readAll(), C.Content);
      F.close();
    }
    // Hidden files are listed too: no file with ".xml." in its name may be left behind by a failed
    // export.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".xml.")), QStringList());
  }

  // The second filter writes CSV whatever the name says.
  Boxes.clear();
  const QString Csv = Path("list.xml");
  // The name ends in .xml, but the chosen filter decides the format.
  AnswerFile(Csv, 1);
  Dialog->acMain->Execute(Dialog->acExport);
  EXPECT_TRUE(Boxes.isEmpty());
  QFile Written(Csv);
  ASSERT_TRUE(Written.open(QIODevice::ReadOnly));
  const QByteArray Data = Written.readAll();
  // The header comes first; Known is written as True, the MAC as twelve hex digits, and the
  // comment as "'=cmd".
  EXPECT_TRUE(Data.startsWith("Known Device,MAC address,Comment,Last Seen\r\nTrue,0A1B2C3D4E01,'=cmd,"))
      << Data.toStdString();
}

TEST_F(DeviceManagerTest, HostileImportsEndQuicklyAndLeaveStoreAndListAgreeing)
{
  Store("0A:1B:2C:3D:4E:01", false, "kept", EncodeDateTime(2024, 3, 1, 10, 0, 0, 0));
  Store("0A:1B:2C:3D:4E:02", true, "also kept", EncodeDateTime(2024, 3, 2, 10, 0, 0, 0));
  Open();
  const QStringList Before = DeviceRows();
  // Each entity holds ten of the one before: a is 10 characters, b 100, c 1,000, d 10,000, so
  // eight d make 80,000 characters. The declaration must be refused before anything is expanded.
  const QByteArray Laughs = R"(<!DOCTYPE CONFIG [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>
<CONFIG><Cache Count="1"><Item0 HWAddr="0A1B2C3D4E01" Comment="&d;&d;&d;&d;&d;&d;&d;&d;"/></Cache></CONFIG>)";
  // Item1's MAC ends in 09, the one the trigger below refuses, so the first item would be written
  // before the failure.
  const QByteArray Valid = R"(<CONFIG><Cache Count="2"><Item0 Known="True" HWAddr="0A1B2C3D4E01" Comment="changed"/><Item1 HWAddr="0A1B2C3D4E09"/></Cache></CONFIG>)";

  struct TCase { const char* Name; QByteArray Data; const char* Message; QStringList After; };
  const TCase Cases[] = {
      {"entity expansion", Laughs, "Document type declarations are not accepted", Before},
      {"not XML", "True,0A1B2C3D4E01,changed\r\n", "(line 1, column", Before},
      {"truncated", Valid.left(Valid.size() / 2), "(line 1, column", Before},
      {"database failure on the second item", Valid, "new devices refused", Before},
      // Items without a readable MAC are skipped and counted, never stored under the zero MAC.
      {"huge count, bad MACs",
       R"(<CONFIG><Cache Count="2000000000"><Item0 Known="True" HWAddr="not a mac" Comment="zero" LastSeen="2024-03-03T10:00:00.000Z"/><Item1 HWAddr="0A:1B:2C:3D:4E:0" Comment="short"  LastSeen="2024-03-03T10:00:00.000Z"/><Item2 HWAddr="ZZZZZZZZZZZZ" Comment="letters"/><Item3 HWAddr="ZZ1B2C3D4E05" Comment="one bad pair"/><Item4 HWAddr="000000000000" Comment="no MAC"/></Cache></CONFIG>)",
       "0 device(s) imported.\n5 item(s) skipped: no valid MAC address.", Before},
      {"good and bad MACs",
       R"(<CONFIG><Cache Count="3"><Item0 HWAddr="ZZZZZZZZZZZZ" Comment="bad"/><Item1 Known="True" HWAddr="0a-1b-2c-3d-4e-07" Comment="good" LastSeen="2024-03-04T10:00:00.000Z"/><Item2 HWAddr="0A1B2C3D4E0" Comment="short"/></Cache></CONFIG>)",
       "1 device(s) imported.\n2 item(s) skipped: no valid MAC address.",
       Before + QStringList{QStringLiteral("0A:1B:2C:3D:4E:07|1|good|2024-03-04 10:00:00|0")}},
      // Within the size limit of the file, but a comment no window could show at once.
      {"a comment of a million characters",
       R"(<CONFIG><Cache Count="1"><Item0 HWAddr="0A1B2C3D4E08" Comment=")" + QByteArray(1'000'000, 'x') +
           R"(" LastSeen="2024-03-05T10:00:00.000Z"/></Cache></CONFIG>)",
       "1 device(s) imported.\n1 comment(s) cut to 4096 characters.",
       Before + QStringList{QStringLiteral("0A:1B:2C:3D:4E:07|1|good|2024-03-04 10:00:00|0"),
                            QStringLiteral("0A:1B:2C:3D:4E:08|0|") + QString(MaxCommentLength, u'x') +
                                QStringLiteral("|2024-03-05 10:00:00|0")}},
      // Six Item elements: each is imported or skipped, and the box says which and why. Of one MAC
      // in two forms the last item is stored; of one name the first element counts.
      {"counts that add up to the items",
       R"(<CONFIG><Cache Count="4">)"
       R"(<Item0 Known="True" HWAddr="DEADBEEF0030" Comment="first" LastSeen="2024-03-06T10:00:00.000Z"/>)"
       R"(<Item1 HWAddr="not a mac" Comment="bad"/>)"
       R"(<Item2 HWAddr="DE:AD:BE:EF:00:30" Comment="second" LastSeen="2024-03-07T10:00:00.000Z"/>)"
       R"(<Item2 HWAddr="0A1B2C3D4E0A" Comment="repeated name"/>)"
       R"(<Item3 HWAddr="0A1B2C3D4E01" Comment="kept no more" LastSeen="2024-03-08T10:00:00.000Z"/>)"
       R"(<Item4 HWAddr="0A1B2C3D4E0B" Comment="beyond the count"/>)"
       R"(</Cache></CONFIG>)",
       "2 device(s) imported.\n1 item(s) skipped: no valid MAC address.\n"
       "1 item(s) skipped: the same MAC address comes again later in the file.\n"
       "1 item(s) skipped: an earlier item has the same element name.\n"
       "1 item(s) skipped: the item number is not below the file's item count.",
       QStringList{QStringLiteral("0A:1B:2C:3D:4E:01|0|kept no more|2024-03-08 10:00:00|0"), Before[1],
                   QStringLiteral("0A:1B:2C:3D:4E:07|1|good|2024-03-04 10:00:00|0"),
                   QStringLiteral("0A:1B:2C:3D:4E:08|0|") + QString(MaxCommentLength, u'x') +
                       QStringLiteral("|2024-03-05 10:00:00|0"),
                   QStringLiteral("DE:AD:BE:EF:00:30|0|second|2024-03-07 10:00:00|0")}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Boxes.clear();
    const QString File = Path("import.xml");
    QFile F(File);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write(C.Data);
    F.close();
    // Only the database case gets the trigger; it aborts the insert of the MAC ending in 09.
    if (std::string(C.Name).starts_with("database"))
      Database().ExecSQL("CREATE TRIGGER REFUSE BEFORE INSERT ON DEVICE WHEN NEW.HWADDR = '0A:1B:2C:3D:4E:09' "
                         "BEGIN SELECT RAISE(ABORT, 'new devices refused'); END");
    AnswerFile(File);
    QElapsedTimer Clock;
    Clock.start();
    Dialog->acMain->Execute(Dialog->acImport);
    // An expansion or a count taken at its word would run far longer; room for a loaded machine.
    EXPECT_LT(Clock.elapsed(), 20000);
    // One box per import, whether it failed or succeeded.
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(Boxes[0].contains(QString::fromUtf8(C.Message))) << Boxes[0].toStdString();
    EXPECT_EQ(DeviceRows(), C.After);
    EXPECT_EQ(ListRows(), C.After);
    EXPECT_EQ(Dialog->stDevices->RootNodeCount(), C.After.size());
    // IF EXISTS lets the drop run after every case, so the trigger never reaches a later one.
    Database().ExecSQL("DROP TRIGGER IF EXISTS REFUSE");
  }
}

TEST_F(DeviceManagerTest, AFailingMarkLosesNothing)
{
  Store("02:00:00:00:00:01", false, "a", ::Now());
  Store("02:00:00:00:00:02", false, "b", ::Now());
  Store("02:00:00:00:00:03", false, "c", ::Now());
  // The trigger aborts any update of the second device, so a mark of all three fails in the
  // middle.
  Database().ExecSQL("CREATE TRIGGER KEEP BEFORE UPDATE ON DEVICE WHEN OLD.HWADDR = '02:00:00:00:00:02' "
                     "BEGIN SELECT RAISE(ABORT, 'device is kept'); END");
  TTestDeviceManager& Form = Open();
  const QStringList Before = DeviceRows();
  // Adding each node to the selection selects all three devices.
  for (const char* M : {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"})
    Form.stDevices->SelectNode(NodeOf(M), false);
  Form.acMain->Execute(Form.acMarkAsKnown);
  ASSERT_EQ(Boxes.size(), 1);
  // The one box is the failure, carrying the trigger's message.
  EXPECT_TRUE(Boxes[0].contains(QStringLiteral("device is kept"))) << Boxes[0].toStdString();
  // The first device was written before the failure: the transaction takes it back, and the list
  // never had it.
  EXPECT_EQ(DeviceRows(), Before);
  EXPECT_EQ(ListRows(), Before);

  // With the trigger gone the same mark succeeds, and every device ends up known in both the list
  // and the table.
  Database().ExecSQL("DROP TRIGGER KEEP");
  Form.acMain->Execute(Form.acMarkAsKnown);
  EXPECT_EQ(ListRows(), DeviceRows());
  for (const QString& Row : DeviceRows())
    EXPECT_TRUE(Row.contains(QStringLiteral("|1|"))) << Row.toStdString();
}

TEST_F(DeviceManagerTest, EditOpensThePropertiesDialogAndActivityItsWindow)
{
  Store("00:00:0C:00:00:03", false, "printer", ::Now() - 1);
  // The real windows, not the test's seams.
  const auto Plain = std::make_unique<TfmDeviceManager>(nullptr);
  TfmDeviceManager& Form = *Plain;
  ASSERT_EQ(Form.ShownCount(), 1);
  Form.stDevices->SelectNode(0);

  QStringList Shown;
  // Every modal dialog passes through here. Any other dialog is rejected; the properties dialog is
  // read, changed and accepted as if OK were pressed.
  Hooks->ExecModal = [&](QDialog& D) {
    auto* Properties = qobject_cast<TfmProperties*>(&D);
    if (!Properties)
      return int(QDialog::Rejected);
    Shown << Properties->lbValue1->text() << Properties->lbValue3->text() << Properties->Comment();
    EXPECT_FALSE(Properties->Known());
    Properties->SetKnown(true);
    Properties->SetComment(QStringLiteral("office printer"));
    return int(QDialog::Accepted);
  };
  Form.acMain->Execute(Form.acEdit);
  // The dialog gets the dashed MAC, "Yesterday" for a LastSeen one day back, and the stored
  // comment.
  EXPECT_EQ(Shown, (QStringList{QStringLiteral("00-00-0C-00-00-03"), QStringLiteral("Yesterday"), QStringLiteral("printer")}));
  EXPECT_TRUE(DeviceRows()[0].startsWith(QStringLiteral("00:00:0C:00:00:03|1|office printer|")));

  Form.acMain->Execute(Form.acActivity);
  // The activity window is created as a child of the device manager, exactly once.
  EXPECT_EQ(Form.findChildren<TfmActivity*>().size(), 1);
}

// SIGTERM arriving in the middle of a forget, mark or import of many devices, through the
// program's own handler: the writes stop at once, the transaction goes back whole, the list agrees
// with the store, no box comes after the signal, and the event loop is woken to end the program.
// Each case puts the handlers back and forgets the signal, as the end of a session does not come
// back in a program.
class SessionEndDuringJob : public DeviceManagerTest
{
protected:
  void TearDown() override
  {
    // The handlers are removed whatever the test's outcome, before the base closes the store.
    UninstallSessionEndSignals();
    DeviceManagerTest::TearDown();
  }
  // Boxes: every box the job may show, all of them before the signal.
  void Run(const std::function<void(TTestDeviceManager&)>& Job, const QStringList& ExpectedBoxes)
  {
    // A request left from before would stop the job at its first step and spoil the count of
    // steps.
    ASSERT_FALSE(SessionEndRequested()) << "an earlier test left the end of the session requested";
    ASSERT_TRUE(InstallSessionEndSignals());
    // One transaction for all 400 inserts.
    Database().BeginTransaction();
    for (int I = 0; I < 400; ++I) {
      const std::string M = QString::asprintf("02:00:00:00:%02X:%02X", I / 256, I % 256).toStdString();
      Store(M.c_str(), I % 2 == 0, QString::asprintf("c%d", I).toStdString(), EncodeDateTime(2024, 5, 1, 10, 0, 0, 0));
      if (I % 10 == 0)
        Database().AddActivity(Mac(M.c_str()), StrToIP("192.168.1.10"));
    }
    Database().Commit();
    TTestDeviceManager& Form = Open();
    const QString File = Path("devices.xml");
    // The export keeps the comments "c0" to "c399"; after the change below, an import that went
    // through would bring them back.
    Form.ExportToXml(File);
    // The file brings back other comments: an import that went through would show.
    Database().ExecSQL("UPDATE DEVICE SET INFO = 'changed'");
    for (const auto& Entry : DeviceList())
      Entry.second->Info = "changed";
    Form.RefreshList();
    const QStringList Before = DeviceRows(), Activity = Rows("SELECT HWADDR, DAY, HOUR FROM ACTIVITY");
    ASSERT_EQ(Before.size(), 400);
    ASSERT_EQ(Activity.size(), 40);
    for (int N = 0; N < Form.stDevices->RootNodeCount(); ++N)
      Form.stDevices->SelectNode(N, false);
    std::vector<std::size_t> Seen;
    Form.OnJobProgress = [&](std::size_t Done, std::size_t Total) {
      Seen.push_back(Done);
      // Half of 400 is 200: SIGTERM is raised at the 200th step and handled before raise returns.
      if (Done == Total / 2)
        std::raise(SIGTERM);
    };
    Job(Form);

    ASSERT_FALSE(Seen.empty());
    // Progress must stop at 200; a later value means the job took a step after the request.
    EXPECT_EQ(Seen.back(), 200u) << "the job went on after the end was requested";
    EXPECT_TRUE(SessionEndRequested());
    // A zero timeout only checks: the signal's descriptor must already be readable.
    pollfd Wake{SessionEndSignalFd(), POLLIN, 0};
    EXPECT_EQ(poll(&Wake, 1, 0), 1) << "the event loop was not woken";
    EXPECT_EQ(DeviceRows(), Before);
    EXPECT_EQ(Rows("SELECT HWADDR, DAY, HOUR FROM ACTIVITY"), Activity);
    EXPECT_EQ(ListRows(), Before);
    EXPECT_EQ(Form.stDevices->RootNodeCount(), 400);
    // The job's progress bar must be hidden again, even though the job ended early.
    EXPECT_TRUE(Form.pbJob->isHidden());
    // The transaction must be over, rolled back, not left open.
    EXPECT_FALSE(Database().InTransaction());
    EXPECT_EQ(Boxes, ExpectedBoxes) << Boxes.join(u'\n').toStdString();
  }
};

TEST_F(SessionEndDuringJob, Forget)
{
  // Only the question, asked before the job.
  Run([](TTestDeviceManager& Form) { Form.acMain->Execute(Form.acForget); },
      {QStringLiteral("Forget 400 selected device(s)?")});
}

TEST_F(SessionEndDuringJob, MarkAsUnknown)
{
  // Marking asks no question, so no box is expected at all.
  Run([](TTestDeviceManager& Form) { Form.acMain->Execute(Form.acMarkAsUnknown); }, {});
}

TEST_F(SessionEndDuringJob, Import)
{
  // No result box: nobody is there to read it.
  Run(
      [this](TTestDeviceManager& Form) {
        // The import reads the file exported in Run, whose comments differ from the stored ones.
        AnswerFile(Path("devices.xml"));
        Form.acMain->Execute(Form.acImport);
      },
      {});
}
