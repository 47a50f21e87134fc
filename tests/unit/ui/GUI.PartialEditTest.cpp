// Partial-match rules: the entry dialog's check, and adding and deleting rules in the settings
// dialog against a real database file.
#include "Core.Database.h"
#include "Core.Formatter.h"
#include "Core.PartialMatch.h"
#include "FindChild.h"
#include "FreshStore.h"
#include "GUI.ActionList.h"
#include "GUI.Controls.h"
#include "GUI.Modal.h"
#include "GUI.PartialEdit.h"
#include "GUI.Settings.h"
#include "General.SQLiteDB.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using TestSupport::Child;

namespace {

using TRows = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fresh store in a temporary directory. Message boxes are recorded in Boxes and
// Icons instead of being shown, and modal entry dialogs are answered from Entries.
class PartialEditTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Dir must exist before UseFreshStore points the store at it; otherwise the test stops here.
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
    // The separator setting is fixed before every test because the expected prefix texts below
    // depend on how MAC addresses are formatted.
    Formatter().MACSeparator = 2;
    // Every message box returns Ok at once. Tests tell which message came from its text and icon.
    Hooks->MessageDlg = [this](QWidget*, const QString&, const QString& Text, QMessageBox::Icon Icon,
                               QMessageBox::StandardButtons) {
      Boxes << Text;
      Icons.push_back(Icon);
      return QMessageBox::Ok;
    };
    // The entry dialog answers with the next entry, pressing OK as the user would.
    Hooks->ExecModal = [this](QDialog& D) {
      auto* Input = qobject_cast<TfmPartialInput*>(&D);
      // Any other dialog, or one opened with no queued entry, counts as cancelled.
      if (!Input || Entries.empty())
        return int(QDialog::Rejected);
      // The pair is copied before it is erased. Entries is used first in, first out, one entry per
      // dialog opened.
      const auto [Partial, Comment] = Entries.front();
      Entries.erase(Entries.begin());
      Input->lePartial->SetText(Partial);
      Input->leComment->SetText(Comment);
      // btOKClick runs the dialog's validation. A refused entry leaves the result unaccepted, so
      // the caller sees the dialog as cancelled.
      Input->btOKClick();
      return Input->result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
  }
  void TearDown() override
  {
    // PartialList is global and outlives the fixture. It is emptied so the next test starts with
    // no rules, then the database is freed.
    PartialList().Clear();
    FreeDatabase();
  }

  // The table as stored in the file.
  static TRows Table()
  {
    TRows Rows;
    TDatabase& Db = Database();
    TSQLiteStatement Stmt(Db, "SELECT HWADDR, INFO FROM PARTIAL ORDER BY HWADDR");
    while (Db.Step())
      Rows.emplace_back(Db.ColumnText(0), Db.ColumnText(1));
    // The statement is finalized before the rows are returned.
    Stmt.Finalize();
    return Rows;
  }
  // Item texts of lbPartialMatch, in display order.
  static QStringList Lines(const TfmSettings& D)
  {
    QStringList Result;
    const QListWidget* lbPartialMatch = Child<QListWidget>(D, "lbPartialMatch");
    for (int I = 0; I < lbPartialMatch->count(); ++I)
      Result << lbPartialMatch->item(I)->text();
    return Result;
  }
  // Queues one answer, then runs acAddPartial through the action list. The assertion only checks
  // that the action ran; callers check Table for the stored result. A failed ASSERT returns from
  // this helper only.
  void Add(TfmSettings& D, const QString& Partial, const QString& Comment)
  {
    Entries.emplace_back(Partial, Comment);
    ASSERT_TRUE(Child<TActionList>(D, "alSettings")->Execute(Child<QAction>(D, "acAddPartial")));
  }

  QTemporaryDir Dir;
  TModalHooksScope Hooks;
  QStringList Boxes;
  std::vector<QMessageBox::Icon> Icons;
  // Pending answers for ExecModal, consumed from the front.
  std::vector<std::pair<QString, QString>> Entries;
};

} // namespace

TEST_F(PartialEditTest, EntryNeedsThreeHexadecimalOctetsAndAComment)
{
  // Valid spellings of one prefix use dash, colon, no separator, dots or lower case. Refused cases
  // are all zeros, two octets, a non-hex digit, an odd digit count, a blank comment, four octets
  // and an empty entry.
  struct TCase { const char* Partial; const char* Comment; bool Valid; };
  const TCase Cases[] = {
      {"AA-BB-CC", "printers", true}, {"AA:BB:CC", "printers", true}, {"AABBCC", "printers", true},
      {"aa.bb.cc", "printers", true}, {"00:00:00", "zeros", false},   {"AA:BB", "too short", false},
      {"0G:BB:CC", "not hex", false}, {"AA:BB:C", "odd", false},      {"AA:BB:CC", "   ", false},
      {"AABBCCDD", "too long", false}, {"", "", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Partial);
    Boxes.clear();
    TfmPartialInput Input(nullptr);
    Input.show();
    Input.lePartial->SetText(QString::fromUtf8(C.Partial));
    Input.leComment->SetText(QString::fromUtf8(C.Comment));
    Input.btOKClick();
    if (C.Valid) {
      EXPECT_EQ(Input.result(), QDialog::Accepted);
      EXPECT_TRUE(Boxes.isEmpty());
      // Whatever the spelling, e.g. "aa.bb.cc", parsing the box's text gives the three bytes 0xAA,
      // 0xBB, 0xCC.
      std::array<std::uint8_t, 3> Prefix{};
      ASSERT_TRUE(TfmPartialInput::TryParsePrefix(Input.lePartial->Text(), Prefix));
      EXPECT_EQ(Prefix, (std::array<std::uint8_t, 3>{0xAA, 0xBB, 0xCC}));
    } else {
      EXPECT_NE(Input.result(), QDialog::Accepted);
      // A refused entry keeps the dialog open for correction.
      EXPECT_TRUE(Input.isVisible());
      EXPECT_EQ(Boxes, QStringList{QStringLiteral("Three octets of a MAC address and a comment are required")});
      EXPECT_EQ(Icons.back(), QMessageBox::Information);
      // The text is kept as typed, cut to the box's 8-character limit. For example, "AABBCCDD" has
      // exactly 8 characters and stays whole.
      EXPECT_EQ(Input.lePartial->Text(), QString::fromUtf8(C.Partial).left(8));
    }
  }
  TfmPartialInput Input(nullptr);
  // Eight characters is the length of "AA:BB:CC".
  EXPECT_EQ(Input.lePartial->Edit()->maxLength(), 8);
}

TEST_F(PartialEditTest, RulesAreStoredAtOnceAndADuplicateChangesNothing)
{
  {
    TfmSettings Dialog(nullptr);
    Dialog.show();
    // The prefix is stored in upper case with colons. The comment keeps its surrounding spaces,
    // which gives two spaces in the list line.
    Add(Dialog, QStringLiteral("aa.bb.cc"), QStringLiteral(" Printers "));
    EXPECT_EQ(Table(), (TRows{{"AA:BB:CC", " Printers "}}));
    EXPECT_EQ(Lines(Dialog), QStringList{QStringLiteral("AA:BB:CC  Printers ")});

    // The other spellings of the same prefix are duplicates.
    for (const char* Same : {"AA-BB-CC", "AABBCC", "aa:bb:cc"}) {
      Boxes.clear();
      Add(Dialog, QString::fromUtf8(Same), QStringLiteral("again"));
      EXPECT_EQ(Boxes, QStringList{QStringLiteral("Duplicates are not allowed")}) << Same;
      EXPECT_EQ(Icons.back(), QMessageBox::Critical);
    }
    EXPECT_EQ(Table(), (TRows{{"AA:BB:CC", " Printers "}}));
    EXPECT_EQ(PartialList().Count(), 1u);
    EXPECT_EQ(Lines(Dialog).size(), 1);

    // A refused entry adds nothing; a cancelled entry dialog adds nothing.
    Boxes.clear();
    // Execute is not asserted here. The entry is refused inside the dialog, ExecModal returns
    // Rejected, and nothing is stored.
    Entries.emplace_back(QStringLiteral("0G:BB:CC"), QStringLiteral("bad"));
    Child<TActionList>(Dialog, "alSettings")->Execute(Child<QAction>(Dialog, "acAddPartial"));
    EXPECT_EQ(Boxes, QStringList{QStringLiteral("Three octets of a MAC address and a comment are required")});
    EXPECT_EQ(Table().size(), 1u);

    Add(Dialog, QStringLiteral("00-1B-2C"), QStringLiteral("Phones"));
    // Phones was already stored when it was added, so closing without OK does not take it back.
    Dialog.reject(); // closed without OK
  }
  // The rules stay, also for the next dialog, which lists them in list order.
  EXPECT_EQ(Table(), (TRows{{"00:1B:2C", "Phones"}, {"AA:BB:CC", " Printers "}}));
  // The list is reloaded from the file to prove the rules came from the database and not from
  // memory.
  PartialList().Clear();
  PartialList().LoadFromDatabase();
  TfmSettings Next(nullptr);
  EXPECT_EQ(Lines(Next).size(), 2);
  EXPECT_TRUE(Lines(Next).contains(QStringLiteral("00:1B:2C Phones")));
  std::string Info;
  // FindPrefix matches a full address on its first three octets and returns the comment stored for
  // them.
  EXPECT_TRUE(PartialList().FindPrefix(StrToMAC("AA:BB:CC:01:02:03"), Info));
  EXPECT_EQ(Info, " Printers ");
}

TEST_F(PartialEditTest, DeletingSeveralLinesRemovesExactlyThoseRules)
{
  TfmSettings Dialog(nullptr);
  Dialog.show();
  Add(Dialog, QStringLiteral("01:00:00"), QStringLiteral("one"));
  Add(Dialog, QStringLiteral("02:00:00"), QStringLiteral("two"));
  Add(Dialog, QStringLiteral("03:00:00"), QStringLiteral("three"));
  Add(Dialog, QStringLiteral("04:00:00"), QStringLiteral("four"));
  ASSERT_EQ(Table().size(), 4u);

  // With nothing selected, the refreshed delete action is disabled.
  Child<TActionList>(Dialog, "alSettings")->UpdateActions();
  EXPECT_FALSE(Child<QAction>(Dialog, "acDelPartial")->isEnabled());
  // Rows 0 and 2 are selected, "one" and "three". The selection alone enables the action, without
  // another UpdateActions call.
  Child<QListWidget>(Dialog, "lbPartialMatch")->item(0)->setSelected(true);
  Child<QListWidget>(Dialog, "lbPartialMatch")->item(2)->setSelected(true);
  EXPECT_TRUE(Child<QAction>(Dialog, "acDelPartial")->isEnabled());
  ASSERT_TRUE(Child<TActionList>(Dialog, "alSettings")->Execute(Child<QAction>(Dialog, "acDelPartial")));

  EXPECT_EQ(Table(), (TRows{{"02:00:00", "two"}, {"04:00:00", "four"}}));
  EXPECT_EQ(Lines(Dialog), (QStringList{QStringLiteral("02:00:00 two"), QStringLiteral("04:00:00 four")}));
  ASSERT_EQ(PartialList().Count(), 2u);
  // The in-memory list keeps the remaining rules in their original order.
  EXPECT_EQ(PartialList()[0].Info, "two");
  EXPECT_EQ(PartialList()[1].Info, "four");
  // After the deletion nothing is selected, so delete is disabled again.
  EXPECT_FALSE(Child<QAction>(Dialog, "acDelPartial")->isEnabled());
}
