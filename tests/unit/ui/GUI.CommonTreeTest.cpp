// The common tree control: options, menus, copy, export, sorting, filter, double click, model.
#include "FileSizeLimit.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

// A window holding one tree whose rows are the strings of Rows.
struct TForm
{
  QWidget Window;
  TLazVirtualStringTree* Tree;
  // Rows holds one string list per node; OnGetText reads cell texts from it.
  std::vector<QStringList> Rows;

  explicit TForm(const QStringList& Columns)
  {
    Window.setWindowTitle(QStringLiteral("Corvane"));
    Tree = new TLazVirtualStringTree(&Window);
    for (const QString& C : Columns)
      Tree->AddColumn(C, 80);
    // at() throws for a node past the end of Rows. A column outside the row's list gives an empty
    // text rather than failing.
    Tree->OnGetText = [this](int Node, int Column) {
      const QStringList& Row = Rows.at(std::size_t(Node));
      return Column >= 0 && Column < Row.size() ? Row[Column] : QString();
    };
  }
  // Qt asks the tree for texts while it hides the window's children, after Rows is gone.
  ~TForm() { Tree->Clear(); }
  // Rows is replaced before the node count changes, because the tree may ask for texts of the new
  // nodes at once.
  void Fill(std::vector<QStringList> NewRows)
  {
    Rows = std::move(NewRows);
    Tree->SetRootNodeCount(int(Rows.size()));
  }
  // Walks VisibleNodes, so the result follows the current sort and filter. value() gives an empty
  // string where a row is short.
  QStringList ShownColumn(int Column) const
  {
    QStringList Result;
    for (const int N : Tree->VisibleNodes())
      Result.append(Rows[std::size_t(N)].value(Column));
    return Result;
  }
};

// Separators appear as "-", so a whole menu can be compared as one string list.
QStringList Captions(const QMenu* Menu)
{
  QStringList Result;
  for (const QAction* A : Menu->actions())
    Result.append(A->isSeparator() ? QStringLiteral("-") : A->text());
  return Result;
}

// Depth-first over submenus; the first action with exactly this text wins. "Copy" is found only
// inside the "Copy..." submenu, and a column name picks its entry there.
QAction* FindAction(const QMenu* Menu, const QString& Text)
{
  for (QAction* A : Menu->actions()) {
    if (A->text() == Text)
      return A;
    if (A->menu())
      if (QAction* Sub = FindAction(A->menu(), Text))
        return Sub;
  }
  return nullptr;
}

TEST(CommonTree, OptionBytesOfTheFourTreesAndTheirMenus)
{
  // The Copy submenu holds whole-row Copy, a separator, then one entry per column, named by the
  // column captions.
  const QStringList CopyItems{QStringLiteral("Copy"), QStringLiteral("-"), QStringLiteral("IP address"),
                              QStringLiteral("MAC address")};
  struct
  {
    TCommonTreeOptions Options;
    bool FormMenu;
    bool Sorting;
    QAbstractItemView::SelectionMode Selection;
  } Cases[] = {
      {0x27, true, true, QAbstractItemView::SingleSelection},    // main window
      {0x26, false, false, QAbstractItemView::SingleSelection},  // activity window
      {0x37, true, true, QAbstractItemView::ExtendedSelection},  // device manager
      {0x36, false, false, QAbstractItemView::ExtendedSelection} // alert window
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(int(C.Options));
    TForm Form({QStringLiteral("IP address"), QStringLiteral("MAC address")});
    QMenu FormMenu;
    if (C.FormMenu) {
      FormMenu.addAction(QStringLiteral("Web Page"));
      FormMenu.addAction(QStringLiteral("Properties"));
      FormMenu.addAction(QStringLiteral("Activity"));
      // The form's menu is given before Setup, so Setup appends the tree's items to this same
      // menu.
      Form.Tree->SetPopupMenu(&FormMenu);
    }
    Form.Tree->Setup(C.Options);
    EXPECT_EQ(Form.Tree->TreeOptions(), C.Options);
    EXPECT_FALSE(Form.Tree->header()->isHidden());
    EXPECT_EQ(Form.Tree->isSortingEnabled(), C.Sorting);
    EXPECT_EQ(Form.Tree->selectionMode(), C.Selection);
    EXPECT_FALSE(Form.Tree->rootIsDecorated());

    QMenu* Menu = Form.Tree->GetPopupMenu();
    ASSERT_NE(Menu, nullptr);
    QStringList Expected;
    if (C.FormMenu)
      Expected = {QStringLiteral("Web Page"), QStringLiteral("Properties"), QStringLiteral("Activity"),
                  QStringLiteral("-")};
    // The tree's three items come last. A separator comes before them only when the form's own
    // items precede them.
    Expected += {QStringLiteral("Copy..."), QStringLiteral("Copy All"), QStringLiteral("Save to File")};
    EXPECT_EQ(Captions(Menu), Expected);
    // With a form menu, the tree uses that menu object itself rather than a copy.
    EXPECT_EQ(Menu == &FormMenu, C.FormMenu);
    const QAction* CopySub = FindAction(Menu, QStringLiteral("Copy..."));
    ASSERT_NE(CopySub, nullptr);
    ASSERT_NE(CopySub->menu(), nullptr);
    EXPECT_EQ(Captions(CopySub->menu()), CopyItems);
    // Built once: a second request adds nothing.
    Form.Tree->BuildPopupMenu(Menu);
    EXPECT_EQ(Captions(Form.Tree->GetPopupMenu()), Expected);
  }

  // Without copy and save options there is no menu of the tree's own.
  TForm Plain({QStringLiteral("A")});
  // With header-only options the tree builds no menu of its own, and GetPopupMenu returns null.
  Plain.Tree->Setup(ctoHeader);
  EXPECT_EQ(Plain.Tree->GetPopupMenu(), nullptr);
}

TEST(CommonTree, SeparatorOnlyAfterAShownItemAndLateMenus)
{
  TForm Form({QStringLiteral("A")});
  QMenu Menu;
  // The only form item is invisible, so no separator goes before "Copy...". This follows the rule
  // that a separator comes only after a shown item.
  Menu.addAction(QStringLiteral("Hidden"))->setVisible(false);
  Form.Tree->Setup(0x37);
  // Setup has already run, so the items are added to this menu as soon as it is given.
  Form.Tree->SetPopupMenu(&Menu); // given after Setup: built at once
  EXPECT_EQ(Captions(&Menu), QStringList({QStringLiteral("Hidden"), QStringLiteral("Copy..."),
                                          QStringLiteral("Copy All"), QStringLiteral("Save to File")}));
  EXPECT_EQ(Form.Tree->GetPopupMenu(), &Menu);
}

TEST(CommonTree, ActionsFollowSelectionAndContent)
{
  TForm Form({QStringLiteral("Name"), QStringLiteral("Comment")});
  Form.Tree->Setup(0x36);
  QMenu* Menu = Form.Tree->GetPopupMenu();
  QAction* CopySub = FindAction(Menu, QStringLiteral("Copy..."));
  QAction* Copy = FindAction(Menu, QStringLiteral("Copy"));
  QAction* Column = FindAction(Menu, QStringLiteral("Comment"));
  QAction* CopyAll = FindAction(Menu, QStringLiteral("Copy All"));
  QAction* Save = FindAction(Menu, QStringLiteral("Save to File"));
  ASSERT_TRUE(CopySub && Copy && Column && CopyAll && Save);
  // A column entry keeps its column index in data(). "Comment" is column 1.
  EXPECT_EQ(Column->data().toInt(), 1);

  // With no rows, every command starts disabled.
  Form.Tree->UpdateActions();
  for (const QAction* A : {CopySub, Copy, Column, CopyAll, Save})
    EXPECT_FALSE(A->isEnabled()) << A->text().toStdString();

  Form.Fill({{QStringLiteral("printer"), QStringLiteral("Lab printer")}, {QStringLiteral("nas"), QString()}});
  // There are rows but no selection: the commands on the selection stay off, while Copy All and
  // Save to File work on the whole list.
  Form.Tree->UpdateActions();
  for (const QAction* A : {CopySub, Copy, Column})
    EXPECT_FALSE(A->isEnabled()) << A->text().toStdString();
  EXPECT_TRUE(CopyAll->isEnabled());
  EXPECT_TRUE(Save->isEnabled());

  Form.Tree->SelectNode(1);
  Form.Tree->UpdateActions();
  for (const QAction* A : {CopySub, Copy, Column})
    EXPECT_TRUE(A->isEnabled()) << A->text().toStdString();

  // Every row filtered out: the commands stay enabled and Copy All copies nothing.
  Form.Tree->ApplyFilter(QStringLiteral("no such text"));
  EXPECT_TRUE(Form.Tree->VisibleNodes().empty());
  Form.Tree->UpdateActions();
  EXPECT_TRUE(CopyAll->isEnabled());
  EXPECT_TRUE(Save->isEnabled());
  QApplication::clipboard()->setText(QStringLiteral("old"));
  CopyAll->trigger();
  // The clipboard held "old" beforehand, so an empty clipboard shows that Copy All wrote an empty
  // text rather than doing nothing.
  EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST(CommonTree, CopyRowsAndColumns)
{
  TForm Form({QStringLiteral("IP address"), QStringLiteral("Name"), QStringLiteral("Comment"),
              QStringLiteral("Vendor")});
  Form.Tree->Setup(0x36);
  Form.Fill({{QString(), QStringLiteral("host2"), QStringLiteral("first"), QString()},
             {QStringLiteral("10.0.0.1"), QStringLiteral("gw"), QString(), QStringLiteral("Acme")},
             {QStringLiteral("10.0.0.3"), QStringLiteral("nas"), QStringLiteral("x"), QString()}});
  // Vendor, column 3, is hidden. It still appears in whole-row copies, as the checks below show.
  Form.Tree->SetColumnVisible(3, false);
  Form.Tree->SelectNode(0);
  // The second argument false adds node 1 to the selection and keeps node 0.
  Form.Tree->SelectNode(1, false);

  // One column: only that cell.
  Form.Tree->CopySelectedExecute(FindAction(Form.Tree->GetPopupMenu(), QStringLiteral("Name")));
  // Only the Name cells of the two selected rows, joined by CR LF.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("host2\r\ngw"));
  // Whole rows: hidden columns included, TABs between cells, empty trailing cells dropped, the
  // leading TAB of an empty first cell trimmed away, no final line break.
  Form.Tree->CopySelectedExecute(FindAction(Form.Tree->GetPopupMenu(), QStringLiteral("Copy")));
  // Row 0 has the cells "", host2, first, "": the trailing empty cell is dropped and the leading
  // TAB trimmed, giving "host2\tfirst". Row 1 keeps the empty Comment between gw and the hidden
  // Acme.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("host2\tfirst\r\n10.0.0.1\tgw\t\tAcme"));

  QStringList Lines;
  // Unlike the clipboard text, the collected lines keep row 0's leading TAB; only the trailing
  // empty cells are gone.
  Form.Tree->CopyRows(false, Lines, -1);
  EXPECT_EQ(Lines, QStringList({QStringLiteral("\thost2\tfirst"), QStringLiteral("10.0.0.1\tgw\t\tAcme"),
                                QStringLiteral("10.0.0.3\tnas\tx")}));
  Form.Tree->CopyAllExecute();
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("host2\tfirst\r\n10.0.0.1\tgw\t\tAcme\r\n10.0.0.3\tnas\tx"));

  // An all-empty row in the middle stays an empty line.
  Form.Rows[1] = QStringList{QString(), QString(), QString(), QString()};
  // CopyText(false, -1) takes every row. The all-empty row 1 becomes an empty line between two CR
  // LFs instead of vanishing.
  EXPECT_EQ(Form.Tree->CopyText(false, -1), QStringLiteral("host2\tfirst\r\n\r\n10.0.0.3\tnas\tx"));
}

TEST(CommonTree, OnlyPlainDecimalCellsAreReportNumbers)
{
  struct
  {
    const char* Text;
    bool Ok;
    std::uint64_t Value;
  } Cases[] = {
      {"0", true, 0},      {"7", true, 7},       {"42", true, 42},     {"007", false, 0},   {" 42", false, 0},
      {"42 ", false, 0},   {"+5", false, 0},     {"-5", false, 0},     {"$1F", false, 0},   {"0x1f", false, 0},
      {"&17", false, 0},   {"%101", false, 0},   {"1.5", false, 0},    {"5 ms", false, 0},  {"", false, 0},
      {"\u0661", false, 0}, // an Arabic-Indic one
      {"18446744073709551615", true, 18446744073709551615ULL},  {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},  {"100000000000000000000", false, 0},
  };
  // Accepted are only ASCII digits without sign, blanks, prefixes or a leading zero; "0" alone is
  // fine. The largest accepted value is 18446744073709551615, so one more, and anything longer, is
  // refused rather than wrapped.
  for (const auto& C : Cases) {
    std::uint64_t V = 0;
    EXPECT_EQ(TryReportNumber(QString::fromUtf8(C.Text), V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
}

// EXPECT rather than ASSERT: a file that cannot be opened reads as empty, and the comparison that
// follows then fails with the file name shown.
QByteArray ReadFile(const QString& Name)
{
  QFile F(Name);
  EXPECT_TRUE(F.open(QIODevice::ReadOnly)) << Name.toStdString();
  return F.readAll();
}

TEST(CommonTree, SaveToFileChoosesWriterAndWritesCellsAsTheyStand)
{
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  TForm Form({QStringLiteral("Value"), QStringLiteral("Hidden"), QStringLiteral("Name")});
  Form.Tree->Setup(0x27);
  std::vector<QStringList> Rows;
  const char* Values[] = {"007", "42", " 42", "$1F", "0x1F", "+5", "&17", "0", "-5", "5 ms", ""};
  for (const char* V : Values)
    Rows.push_back({QString::fromUtf8(V), QStringLiteral("h"), QStringLiteral("n")});
  Form.Fill(Rows);
  // The report holds the visible columns in display order: Name, then Value.
  Form.Tree->SetColumnVisible(1, false);
  Form.Tree->SetColumnPosition(2, 0);

  // Only a plain decimal is a number; every other cell says what the list says.
  Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("r.csv")));
  // The CSV separator follows the locale: ';' where the decimal point is a comma, otherwise ','.
  const char Sep = QLocale().decimalPoint() == QStringLiteral(",") ? ';' : ',';
  // Three fixed bytes first, then the window title of the form as a line, then the header captions
  // in double quotes.
  QByteArray Expected("\xEF\xBB\xBF" "Corvane\r\n\"Name\",\"Value\"\r\n");
  Expected.replace(',', Sep);
  // In the expected CSV, only " 42" and "5 ms" are quoted. Every other value, number or not, is
  // written bare, and the empty cell stays empty.
  for (const char* V : {"007", "42", "\" 42\"", "$1F", "0x1F", "+5", "&17", "0", "-5", "\"5 ms\"", ""})
    Expected += QByteArray("n") + Sep + V + "\r\n";
  EXPECT_EQ(ReadFile(Dir.filePath(QStringLiteral("r.csv"))), Expected);

  Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("r.txt")));
  Expected = "\xEF\xBB\xBF" "Corvane\r\nName Value\r\n==== =====\r\n";
  // In the text report, columns are right-aligned to the wider of caption and cells, and separated
  // by one blank: Name is 4 wide, Value is 5. For example, "007" gives "   n   007" and "" gives "
  // n" followed by six blanks.
  for (const char* V : Values)
    Expected += QByteArray("   n ") + QByteArray(5 - int(std::strlen(V)), ' ') + V + "\r\n";
  EXPECT_EQ(ReadFile(Dir.filePath(QStringLiteral("r.txt"))), Expected);

  // An upper-case ".HTM" still picks HTML. "&" is escaped in cells, so "&17" appears as "&amp;17".
  Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("R.HTM")));
  const QByteArray Html = ReadFile(Dir.filePath(QStringLiteral("R.HTM")));
  EXPECT_TRUE(Html.startsWith("\xEF\xBB\xBF<!DOCTYPE html>\r\n<html>\r\n"));
  EXPECT_TRUE(Html.contains("   <caption>\r\n    Corvane\r\n   </caption>\r\n"));
  for (const char* V : {"007", "$1F", "&amp;17", "0x1F"})
    EXPECT_TRUE(Html.contains(QByteArray("    <td>\r\n     ") + V + "\r\n    </td>\r\n")) << V;
  EXPECT_TRUE(Html.endsWith("  </table>\r\n </body>\r\n</html>\r\n"));

  // The name's ending decides where it is one of the three; otherwise the chosen filter.
  using F = TLazVirtualStringTree::TReportFormat;
  const struct
  {
    const char* Name;
    F Chosen;
    const char* Start;
  } Formats[] = {
      {"a.HTM", F::Text, "<!DOCTYPE"},     {"b.html", F::Text, "<!DOCTYPE"},   {"c.Html", F::CSV, "<!DOCTYPE"},
      {"d.csv", F::HTML, "Corvane\r\n\""}, {"e.CSV", F::Text, "Corvane\r\n\""}, {"f.txt", F::HTML, "Corvane\r\nName"},
      {"g", F::Text, "Corvane\r\nName"},   {"g", F::HTML, "<!DOCTYPE"},       {"g", F::CSV, "Corvane\r\n\""},
      {"h.report", F::HTML, "<!DOCTYPE"},
  };
  // For example, "c.Html" with CSV chosen still writes HTML, because the ending decides. "g" and
  // "h.report" have no known ending, so the chosen format decides.
  for (const auto& C : Formats) {
    Form.Tree->SaveToFileName(Dir.filePath(QString::fromUtf8(C.Name)), C.Chosen);
    EXPECT_TRUE(ReadFile(Dir.filePath(QString::fromUtf8(C.Name))).startsWith(QByteArray("\xEF\xBB\xBF") + C.Start))
        << C.Name << " " << int(C.Chosen);
  }

  // Every row filtered out: the header only.
  Form.Tree->ApplyFilter(QStringLiteral("zzz"));
  // Nothing is visible after the filter, so the CSV holds only the fixed start and the header
  // line.
  Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("empty.csv")));
  EXPECT_EQ(ReadFile(Dir.filePath(QStringLiteral("empty.csv"))),
            QByteArray("\xEF\xBB\xBF" "Corvane\r\n\"Name\"") + Sep + "\"Value\"\r\n");

  // SaveToFileName lets the error escape to its caller; SaveToFile, in the earlier test, turns it
  // into a box.
  EXPECT_ANY_THROW(Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("no/such/dir/r.txt"))));
}

TEST(CommonTree, AReportThatCannotBeWrittenLeavesTheOldFileAndSaysWhy)
{
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  TForm Form({QStringLiteral("Name"), QStringLiteral("Comment")});
  Form.Tree->Setup(0x37);
  // Only error boxes are expected here, so the hook fails the test on any other icon. The file
  // dialog always returns the current Chosen.
  TModalHooksScope Hooks;
  QString Chosen;
  QStringList Boxes;
  Hooks->FileDialog = [&](QWidget*, const TFileDialogOptions&) { return Chosen; };
  Hooks->MessageDlg = [&](QWidget*, const QString&, const QString& Text, QMessageBox::Icon Icon,
                          QMessageBox::StandardButtons) {
    EXPECT_EQ(Icon, QMessageBox::Critical);
    Boxes << Text;
    return QMessageBox::Ok;
  };
  const QString WhatToDo = QStringLiteral("Choose another folder or name, and save again.");
  // Written before each save, so the test can check that a failed save leaves the earlier file
  // byte for byte.
  const QByteArray Old("\xEF\xBB\xBF" "the report saved last week\r\n");

  // A few rows fail only when the last of the buffer is written; many fail on the way.
  for (const char* Name : {"r.txt", "r.csv", "r.htm"}) {
    // Three rows fail only when the last of the buffer is written; 2000 rows fail while the report
    // is still being written.
    for (const int Rows : {3, 2000}) {
      SCOPED_TRACE(std::string(Name) + " " + std::to_string(Rows));
      std::vector<QStringList> Content;
      for (int R = 0; R < Rows; ++R)
        Content.push_back({QStringLiteral("host-%1").arg(R), QStringLiteral("a comment of some length, row %1").arg(R)});
      Form.Fill(Content);
      Chosen = Dir.filePath(QString::fromUtf8(Name));
      QFile F(Chosen);
      ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(F.write(Old), Old.size());
      F.close();
      Boxes.clear();
      {
        // Held only for the save inside this block. The reads that follow are outside it.
        TestSupport::TFileSizeLimit Full(64); // less than any of the reports
        Form.Tree->SaveToFile();
      }
      // The path is in quotes, followed by the reason and, on a second line, what the user can do.
      EXPECT_EQ(Boxes, QStringList{QStringLiteral("Unable to write file \"") + Chosen +
                                   QStringLiteral("\": File too large\n") + WhatToDo});
      EXPECT_EQ(ReadFile(Chosen), Old);
      // Only the old file is in the folder, so no partly written file is left beside it.
      EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromUtf8(Name)});
      // Removed so that the next round writes Old into a fresh file.
      QFile::remove(Chosen);
    }
  }

  // A file that cannot be made at all says so, and what to do.
  Boxes.clear();
  Chosen = Dir.filePath(QStringLiteral("no such folder/r.txt"));
  Form.Tree->SaveToFile();
  // A missing folder fails at creation and gives its own reason, with the same advice line.
  EXPECT_EQ(Boxes, QStringList{QStringLiteral("Unable to create file \"") + Chosen +
                               QStringLiteral("\": No such file or directory\n") + WhatToDo});
}

TEST(CommonTree, CopiesAndReportsCarryTheWholeTextWhereTheCellShowsPart)
{
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  TForm Form({QStringLiteral("Name"), QStringLiteral("Comment")});
  Form.Tree->Setup(0x37);
  // 400 characters. The cell below shows only the first 300 plus an ellipsis, while the whole text
  // holds all 400.
  const QString Long = QString(400, u'y');
  const QString Comments[] = {QStringLiteral("first line\nsecond line"), Long, QStringLiteral(" padded \t"),
                              QStringLiteral("<b>\"x\" & 'y'</b>")};
  Form.Fill({{QStringLiteral("a"), QStringLiteral("first line\u2026")},
             {QStringLiteral("b"), Long.left(300) + QChar(0x2026)},
             {QStringLiteral("c"), QStringLiteral("padded")},
             {QStringLiteral("d"), Comments[3]}});
  // Only column 1 has a whole text. nullopt sends every other column back to the text the cell
  // shows.
  Form.Tree->OnGetWholeText = [&](int Node, int Column) -> std::optional<QString> {
    if (Column != 1)
      return std::nullopt;
    return Comments[Node];
  };
  // The first call replaces the selection (N == 0) and the rest add to it, so all four rows end
  // selected.
  for (int N = 0; N < 4; ++N)
    Form.Tree->SelectNode(N, N == 0);

  // Whole texts as they are: the line break inside a cell stays a bare "\n", while rows are joined
  // by CR LF. The blanks and TAB around "padded" are kept.
  const QString Rows = QStringLiteral("a\tfirst line\nsecond line\r\nb\t") + Long +
                       QStringLiteral("\r\nc\t padded \t\r\nd\t<b>\"x\" & 'y'</b>");
  Form.Tree->CopySelectedExecute(FindAction(Form.Tree->GetPopupMenu(), QStringLiteral("Copy")));
  EXPECT_EQ(QApplication::clipboard()->text(), Rows);
  Form.Tree->CopyAllExecute();
  EXPECT_EQ(QApplication::clipboard()->text(), Rows);
  // One cell alone: the comment as it is, blanks at both ends included.
  Form.Tree->SelectNode(2);
  // The single-column copy gives the whole comment of row 2, blanks at both ends included.
  Form.Tree->CopySelectedExecute(FindAction(Form.Tree->GetPopupMenu(), QStringLiteral("Comment")));
  EXPECT_EQ(QApplication::clipboard()->text(), Comments[2]);
  QStringList Lines;
  // CopyRows(true, ...) takes only the selected row, now just "c".
  Form.Tree->CopyRows(true, Lines, -1);
  EXPECT_EQ(Lines, QStringList{QStringLiteral("c\t padded \t")});

  Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("r.csv")));
  const QString Csv = QString::fromUtf8(ReadFile(Dir.filePath(QStringLiteral("r.csv"))));
  const QString Sep = QLocale().decimalPoint() == QStringLiteral(",") ? QStringLiteral(";") : QStringLiteral(",");
  // CSV quotes a cell that holds a line break, blanks or quotes, and doubles the inner quotes. The
  // 400-character text stays bare.
  for (const QString& Row : {QStringLiteral("a") + Sep + QStringLiteral("\"first line\nsecond line\"\r\n"),
                             QStringLiteral("b") + Sep + Long + QStringLiteral("\r\n"),
                             QStringLiteral("c") + Sep + QStringLiteral("\" padded \t\"\r\n"),
                             QStringLiteral("d") + Sep + QStringLiteral("\"<b>\"\"x\"\" & 'y'</b>\"\r\n")})
    EXPECT_TRUE(Csv.contains(Row)) << Row.toStdString();
  Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("r.htm")));
  const QString Html = QString::fromUtf8(ReadFile(Dir.filePath(QStringLiteral("r.htm"))));
  // In HTML a line break becomes "<br>" plus "\n", and <, >, " and & are escaped while the
  // apostrophe is not.
  for (const QString& Cell : {QStringLiteral("first line<br>\nsecond line"), Long,
                              QStringLiteral("&lt;b&gt;&quot;x&quot; &amp; 'y'&lt;/b&gt;")})
    EXPECT_TRUE(Html.contains(QStringLiteral("     ") + Cell + QStringLiteral("\r\n"))) << Cell.toStdString();
  Form.Tree->SaveToFileName(Dir.filePath(QStringLiteral("r.txt")));
  const QString Txt = QString::fromUtf8(ReadFile(Dir.filePath(QStringLiteral("r.txt"))));
  for (const QString& Cell : {QStringLiteral("first line\nsecond line"), Long, QStringLiteral(" padded \t")})
    EXPECT_TRUE(Txt.contains(Cell)) << Cell.toStdString();
  // No ellipsis reaches the text report, so no cell there came from the shortened shown text.
  EXPECT_FALSE(Txt.contains(QChar(0x2026)));
}

TEST(CommonTree, SortingPutsEmptyCellsFirstAndKeepsSelection)
{
  TForm Form({QStringLiteral("Name")});
  Form.Tree->Setup(0x27);
  // Nodes 0 to 4 hold host10, empty, Host2, host1 and empty.
  Form.Fill({{QStringLiteral("host10")}, {QString()}, {QStringLiteral("Host2")}, {QStringLiteral("host1")},
             {QString()}});
  // Node 2 (Host2) is selected before sorting, to check that the selection follows the node.
  Form.Tree->SelectNode(2);

  Form.Tree->Sort(0, Qt::AscendingOrder);
  // Case is ignored and digit runs compare by value: host1 < Host2 < host10, though "host10" would
  // come before "host2" as plain text.
  EXPECT_EQ(Form.ShownColumn(0), QStringList({QString(), QString(), QStringLiteral("host1"),
                                              QStringLiteral("Host2"), QStringLiteral("host10")}));
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({1, 4, 3, 2, 0})); // stable among equals
  // After the sort the selection and the focus are still on node 2, now in row 3.
  EXPECT_EQ(Form.Tree->SelectedNodes(), std::vector<int>{2});
  EXPECT_EQ(Form.Tree->FocusedNode(), 2);
  EXPECT_EQ(Form.Tree->header()->sortIndicatorSection(), 0);

  Form.Tree->Sort(0, Qt::DescendingOrder);
  EXPECT_EQ(Form.ShownColumn(0), QStringList({QStringLiteral("host10"), QStringLiteral("Host2"),
                                              QStringLiteral("host1"), QString(), QString()}));

  // A clicked header sorts through the model; a new row lands at its place.
  Form.Tree->sortByColumn(0, Qt::AscendingOrder);
  EXPECT_EQ(Form.Tree->SortColumn(), 0);
  Form.Rows.push_back({QStringLiteral("host3")});
  // AddChild returns the new node 5 and stores &Form as its object. Ascending, host3 lands after
  // "", "", host1 and Host2, at row 4 before host10.
  const int Node = Form.Tree->AddChild(&Form);
  EXPECT_EQ(Node, 5);
  EXPECT_EQ(Form.Tree->GetNodeObject(Node), &Form);
  EXPECT_EQ(Form.ShownColumn(0).indexOf(QStringLiteral("host3")), 4);

  // Header clicks: a new column sorts ascending, the same column again descending.
  Form.Window.resize(300, 200);
  Form.Tree->resize(300, 200);
  Form.Window.show();
  // Column -1 clears the sort, so the first click counts as a click on a new column.
  Form.Tree->Sort(-1, Qt::AscendingOrder);
  // A press and then a release, 10 pixels into section 0 at the header's mid-height, make one
  // click.
  auto ClickHeader = [&] {
    QHeaderView* H = Form.Tree->header();
    const QPoint Pos(H->sectionViewportPosition(0) + 10, H->height() / 2);
    for (const QEvent::Type T : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent E(T, Pos, H->viewport()->mapToGlobal(Pos), Qt::LeftButton,
                    T == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(H->viewport(), &E);
    }
  };
  ClickHeader();
  EXPECT_EQ(Form.Tree->SortColumn(), 0);
  EXPECT_EQ(Form.Tree->SortDirection(), Qt::AscendingOrder);
  EXPECT_EQ(Form.ShownColumn(0).first(), QString());
  ClickHeader();
  EXPECT_EQ(Form.Tree->SortDirection(), Qt::DescendingOrder);
  EXPECT_EQ(Form.ShownColumn(0).first(), QStringLiteral("host10"));

  // The form's own order replaces the default one.
  Form.Tree->OnCompareNodes = [](int A, int B, int) { return A < B ? 1 : A > B ? -1 : 0; };
  Form.Tree->Sort(0, Qt::AscendingOrder);
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({5, 4, 3, 2, 1, 0}));

  // The form's numbers replace the comparisons; equal numbers keep the order they had, both ways.
  const std::vector<std::uint64_t> Keys{2, 1, 2, 1, 0, 1};
  Form.Tree->OnGetSortKeys = [&](int Column) { return Column == 0 ? &Keys : nullptr; };
  Form.Tree->Sort(0, Qt::AscendingOrder);
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({4, 5, 3, 1, 2, 0}));
  Form.Tree->Sort(0, Qt::DescendingOrder);
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({2, 0, 5, 3, 1, 4}));
  // Without numbers for the column, and with numbers for too few nodes, the comparisons decide.
  Form.Tree->OnGetSortKeys = [](int) -> const std::vector<std::uint64_t>* { return nullptr; };
  // OnCompareNodes is still set, so with no keys the reversed node order comes back: 5 down to 0.
  Form.Tree->Sort(0, Qt::AscendingOrder);
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({5, 4, 3, 2, 1, 0}));
  // Two keys for six nodes are not used. The reversed comparison, sorted descending, gives 0 to 5.
  const std::vector<std::uint64_t> Short{0, 1};
  Form.Tree->OnGetSortKeys = [&](int) { return &Short; };
  Form.Tree->Sort(0, Qt::DescendingOrder);
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({0, 1, 2, 3, 4, 5}));
}

TEST(CommonTree, FilterOverAllColumns)
{
  TForm Form({QStringLiteral("Name"), QStringLiteral("Comment")});
  Form.Tree->Setup(0x37);
  Form.Fill({{QStringLiteral("a"), QStringLiteral("Lab printer")}, {QStringLiteral("b"), QStringLiteral("nas")},
             {QStringLiteral("École"), QString()}, {QStringLiteral("LABEL"), QString()}});
  Form.Tree->SetColumnVisible(1, false); // hidden columns are searched too
  // Matching ignores case: "LAB" finds "Lab printer" in hidden column 1 (node 0) and "LABEL" (node
  // 3).
  Form.Tree->ApplyFilter(QStringLiteral("LAB"));
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({0, 3}));
  // Filtering hides node 1 but does not remove it; the tree still holds all four nodes.
  EXPECT_TRUE(Form.Tree->IsFiltered(1));
  EXPECT_EQ(Form.Tree->RootNodeCount(), 4);
  // "éCO" finds "École", so the case of accented letters is ignored too.
  Form.Tree->ApplyFilter(QStringLiteral("éCO"));
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>{2});
  // An empty filter shows every node again.
  Form.Tree->ApplyFilter(QString());
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({0, 1, 2, 3}));
  EXPECT_TRUE(Form.Tree->updatesEnabled());
}

TEST(CommonTree, FilterFindsTextsWhoseUpperCaseIsLonger)
{
  TForm Form({QStringLiteral("Comment")});
  Form.Tree->Setup(0x37);
  // "ß" turns into "SS" when upper-cased, so the texts no longer match letter for letter.
  Form.Fill({{QStringLiteral("Straße")}, {QStringLiteral("Weg")}, {QStringLiteral("STRASSE 5")}});
  // Each spelling finds nodes 0 and 2 and skips "Weg".
  for (const char* Text : {"Straße", "strasse", "STRASSE"}) {
    Form.Tree->ApplyFilter(QString::fromUtf8(Text));
    EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({0, 2})) << Text;
  }
}

TEST(CommonTree, EmptyListMessageShowsOnlyWithoutNodes)
{
  TForm Form({QStringLiteral("Name")});
  Form.Tree->Setup(0x37);
  Form.Window.resize(300, 200);
  Form.Tree->resize(300, 200);
  // Pixels of the list's middle that differ from its background.
  auto Ink = [&] {
    const QImage Image = Form.Tree->viewport()->grab().toImage();
    const QRgb Base = Form.Tree->palette().color(QPalette::Base).rgb();
    int Count = 0;
    for (int Y = 0; Y < Image.height() / 2; ++Y)
      for (int X = Image.width() / 4; X < Image.width() * 3 / 4; ++X)
        Count += Image.pixel(X, Y) != Base;
    return Count;
  };
  EXPECT_EQ(Ink(), 0);
  Form.Tree->SetEmptyListMessage(QStringLiteral("No devices have been detected yet.\r\nPlease scan your network first."));
  EXPECT_GT(Ink(), 0);
  Form.Fill({{QString()}});
  // With one node, even one whose text is empty, the message is no longer drawn.
  EXPECT_EQ(Ink(), 0);
}

TEST(CommonTree, SaveDialogGivesABareNameTheChosenFiltersExtension)
{
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  TForm Form({QStringLiteral("Name")});
  Form.Tree->Setup(0x37);
  Form.Fill({{QStringLiteral("nas")}});
  // Whatever box a fault brings up is closed, so the test ends.
  QTimer Watchdog;
  // Every 5 seconds any open modal window is closed, so a box the test did not expect cannot block
  // the run.
  QObject::connect(&Watchdog, &QTimer::timeout, [] {
    if (QWidget* W = QApplication::activeModalWidget())
      W->close();
  });
  Watchdog.start(5000);
  int Round = 0;
  for (const char* Filter : {"CSV (*.csv)", "HTML (*.htm)", "TXT (*.txt)"}) {
    const QString Bare = QStringLiteral("bare") + QString::number(++Round);
    bool Seen = false;
    // Runs once the file dialog's own event loop starts inside SaveToFile. If no file dialog is
    // the active modal widget, Seen stays false and the test fails below.
    QTimer::singleShot(0, [&] {
      auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!Dialog)
        return;
      Seen = true;
      Dialog->setDirectory(Dir.path());
      // As the user picks it: with the keyboard on the filter box.
      auto* Types = Dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      const int Wanted = Types ? Types->findText(QString::fromUtf8(Filter)) : -1;
      // Wanted is -1 when the combo box or the filter is missing, so no key is pressed.
      while (Types && Types->currentIndex() < Wanted)
        QTest::keyClick(Types, Qt::Key_Down);
      Dialog->selectFile(Bare);
      static_cast<QDialog*>(Dialog)->accept(); // QFileDialog hides it; the override still runs
    });
    Form.Tree->SaveToFile();
    ASSERT_TRUE(Seen) << "no file dialog";
    // For example, "CSV (*.csv)" gives "csv", so round 1 must have written bare1.csv.
    const QString Suffix = NameFilterSuffix(QString::fromUtf8(Filter));
    EXPECT_TRUE(QFile::exists(Dir.filePath(Bare + u'.' + Suffix)))
        << Filter << ": " << QDir(Dir.path()).entryList(QDir::Files).join(u' ').toStdString();
  }
  EXPECT_TRUE(ReadFile(Dir.filePath(QStringLiteral("bare2.htm"))).contains("<!DOCTYPE html>"));
  EXPECT_TRUE(ReadFile(Dir.filePath(QStringLiteral("bare1.csv"))).startsWith("\xEF\xBB\xBF" "Corvane\r\n\"Name\""));
  // Of several patterns, the first one's ending counts. "*" has no ending and gives an empty
  // suffix.
  EXPECT_EQ(NameFilterSuffix(QStringLiteral("Audio files (*.wav *.mp3)")), QStringLiteral("wav"));
  EXPECT_EQ(NameFilterSuffix(QStringLiteral("All (*)")), QString());
}

TEST(CommonTree, DoubleClickOnlyOnRows)
{
  TForm Form({QStringLiteral("Name"), QStringLiteral("Web")});
  Form.Tree->Setup(0x27);
  Form.Fill({{QStringLiteral("a"), QStringLiteral("w")}, {QStringLiteral("b"), QStringLiteral("w")}});
  Form.Window.resize(400, 300);
  Form.Tree->resize(400, 300);
  Form.Window.show();
  // Two columns of 60 pixels, so the clicks past the last column land well inside the viewport.
  Form.Tree->setColumnWidth(0, 60);
  Form.Tree->setColumnWidth(1, 60);
  int Plain = 0;
  std::vector<std::pair<int, int>> Hits;
  Form.Tree->OnDblClick = [&] { ++Plain; };
  Form.Tree->OnNodeDblClick = [&](int Node, int Column) { Hits.emplace_back(Node, Column); };

  auto DoubleClick = [&](QPoint Pos) {
    QMouseEvent E(QEvent::MouseButtonDblClick, Pos, Form.Tree->viewport()->mapToGlobal(Pos), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.Tree->viewport(), &E);
  };
  const QRect Second = Form.Tree->visualRect(Form.Tree->model()->index(1, 1));
  // Three double clicks: on row 1, column 1; below the last row; and on row 1 past the last
  // column.
  DoubleClick(Second.center());
  DoubleClick(QPoint(5, Second.bottom() + 40)); // below the last row
  DoubleClick(QPoint(Second.right() + 40, Second.center().y())); // right of the last column
  // OnDblClick fires for all three. OnNodeDblClick fires only where a row is hit: with column -1
  // past the last column, and not at all below the rows.
  EXPECT_EQ(Plain, 3);
  EXPECT_EQ(Hits, (std::vector<std::pair<int, int>>{{1, 1}, {1, -1}}));
  EXPECT_EQ(Form.Tree->NodeAt(QPoint(5, Second.bottom() + 40)), -1);
}

TEST(CommonTree, AutoFitSpreadsTheClientWidth)
{
  TForm Form({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
  Form.Tree->Setup(0x27);
  Form.Tree->SetColumnVisible(1, false);
  Form.Tree->resize(500, 200);
  Form.Window.show();
  Form.Tree->AutoFitColumns();
  // The client width is the contents width minus the scroll bar extent. Hidden column B takes no
  // share, and A and C differ by at most 1 pixel when the width is odd.
  const int Client =
      Form.Tree->contentsRect().width() - Form.Tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Form.Tree);
  EXPECT_EQ(Form.Tree->columnWidth(0) + Form.Tree->columnWidth(2), Client);
  EXPECT_LE(std::abs(Form.Tree->columnWidth(0) - Form.Tree->columnWidth(2)), 1);
}

TEST(CommonTree, NodesAndModelStayConsistent)
{
  TForm Form({QStringLiteral("Name")});
  // Fatal mode aborts at the first model inconsistency found during any of the changes below.
  QAbstractItemModelTester Tester(Form.Tree->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  Form.Tree->Setup(0x37);
  std::vector<int> Freed;
  // Records every node handed to OnFreeNode, in order.
  Form.Tree->OnFreeNode = [&](int Node) { Freed.push_back(Node); };
  Form.Fill({{QStringLiteral("b")}, {QStringLiteral("a")}, {QStringLiteral("c")}});
  Form.Tree->AddColumn(QStringLiteral("Second"));
  Form.Tree->SetColumnText(1, QStringLiteral("Zweite"));
  EXPECT_EQ(Form.Tree->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Zweite"));
  Form.Tree->SelectNode(0);
  Form.Tree->Sort(0, Qt::AscendingOrder);
  Form.Tree->ApplyFilter(QStringLiteral("b"));
  Form.Tree->ApplyFilter(QString());
  Form.Tree->SetNodeObject(2, &Form);
  EXPECT_EQ(Form.Tree->GetNodeObjectAs<TForm>(2), &Form);
  Form.Rows.push_back({QStringLiteral("0")});
  Form.Tree->AddChild();
  // Sorted ascending by Name, the nodes are "0"(3), a(1), b(0), c(2). The added node takes its
  // sorted place rather than the end.
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({3, 1, 0, 2}));
  Form.Tree->SetRootNodeCount(2);
  // Shrinking to two nodes frees nodes 2 and 3, in that order.
  EXPECT_EQ(Freed, std::vector<int>({2, 3}));
  EXPECT_EQ(Form.Tree->VisibleNodes(), std::vector<int>({1, 0}));
  // Nodes made again carry no object of the ones removed; a node that is not there has none.
  Form.Tree->SetRootNodeCount(4);
  // Node 2 carried &Form before it was freed; made again, it carries no object.
  EXPECT_EQ(Form.Tree->GetNodeObject(2), nullptr);
  // Node 4 is past the count of 4, and -1 is below zero; both throw rather than being ignored.
  EXPECT_THROW(Form.Tree->GetNodeObject(4), std::out_of_range);
  EXPECT_THROW(Form.Tree->SetNodeObject(-1, &Form), std::out_of_range);
  Form.Tree->SetRootNodeCount(2);
  // The second shrink appended 2 and 3 again. Resetting to {2, 3} leaves only Clear's frees of
  // nodes 0 and 1 to be appended.
  Freed = {2, 3};
  Form.Tree->Clear();
  EXPECT_EQ(Freed, std::vector<int>({2, 3, 0, 1}));
  EXPECT_EQ(Form.Tree->model()->rowCount(), 0);
}

TEST(CommonTree, ParentFormCaption)
{
  QWidget Outer;
  Outer.setWindowTitle(QStringLiteral("Outer"));
  QWidget Inner(&Outer);
  Inner.setWindowTitle(QStringLiteral("Inner"));
  TLazVirtualStringTree Tree(&Inner);
  // The caption comes from the outermost window, not from the tree's direct parent.
  EXPECT_EQ(GetParentFormCaption(&Tree), QStringLiteral("Outer"));
  TLazVirtualStringTree Alone;
  // A tree with no parent gives an empty caption.
  EXPECT_EQ(GetParentFormCaption(&Alone), QString());
}

} // namespace
