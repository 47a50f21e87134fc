// What every window shares: the placeholder rule, guarded handlers, the test seams of modal UI, the
// common dialog form and the update pass of actions.
#include "GUI.ActionList.h"
#include "GUI.BaseDialog.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

// Records every message box instead of showing it.
struct TBoxes
{
  // Installs a message box hook that answers Ok at once, so no modal loop runs. It appends one
  // title, text and icon per box, in call order, so a test can index the three lists together.
  TBoxes()
  {
    Hooks->MessageDlg = [this](QWidget*, const QString& Title, const QString& Text, QMessageBox::Icon Icon,
                               QMessageBox::StandardButtons) {
      Titles << Title;
      Texts << Text;
      Icons.push_back(Icon);
      return QMessageBox::Ok;
    };
  }
  // The hooks are set only while this scope lives. The Hooks test shows ModalHooks() empty again
  // once a scope ends, so later tests get the real dialogs.
  TModalHooksScope Hooks;
  QStringList Titles, Texts;
  std::vector<QMessageBox::Icon> Icons;
};

} // namespace

TEST(UiKit, FormatFillsThePlaceholdersOfTheInterfaceTexts)
{
  // Each case holds a format string, the arguments it is filled with, and the text Format must
  // give.
  struct TCase { const char* Fmt; QStringList Args; const char* Expected; };
  // For example, "%s and %s" with the single argument "one" gives "one and %s": the placeholder
  // without an argument stays as written. "%%" turns into one "%". "%x" is left alone while the
  // "%s" after it still takes "a".
  const TCase Cases[] = {
      {"%s has found %d unrecognised devices!", {"Corvane", "3"}, "Corvane has found 3 unrecognised devices!"},
      {"%d / %d", {"1", "2"}, "1 / 2"},
      {"http://%s:%u", {"10.0.0.1", "80"}, "http://10.0.0.1:80"},
      {"100%% %s", {"done"}, "100% done"},
      {"%s and %s", {"one"}, "one and %s"}, // never reads past the arguments
      {"%s", {"%d"}, "%d"},                 // arguments are not expanded again
      {"%x %s", {"a"}, "%x a"},
      {"\xC3\xA4 %s", {"\xE2\x86\x92"}, "\xC3\xA4 \xE2\x86\x92"},
  };
  // Both sides go through fromUtf8, so the non-ASCII case is compared as decoded text rather than
  // as raw bytes.
  for (const TCase& C : Cases)
    EXPECT_EQ(Format(QString::fromUtf8(C.Fmt), C.Args), QString::fromUtf8(C.Expected)) << C.Fmt;
}

TEST(UiKit, GuardedShowsWhatEscapesAHandlerOnceAndStopsIt)
{
  TBoxes Boxes;
  bool After = false;
  // The throw comes before After is set, so Guarded must catch it, show what() in a box and go on.
  Guarded(nullptr, [&] {
    throw std::runtime_error("database is locked");
    After = true;
  });
  // A thrown value that is not a std::exception still gives one box, "Unknown error". The handler
  // that throws nothing adds no box, so exactly two texts are expected.
  Guarded(nullptr, [] { throw 42; });
  Guarded(nullptr, [] {});
  EXPECT_FALSE(After);
  EXPECT_EQ(Boxes.Texts, (QStringList{"database is locked", "Unknown error"}));
  EXPECT_EQ(Boxes.Titles, (QStringList{ApplicationTitle(), ApplicationTitle()}));
  EXPECT_EQ(Boxes.Icons[0], QMessageBox::Critical);
}

TEST(UiKit, HooksAnswerInTheUsersPlaceAndGoBackAfterTheScope)
{
  QDialog Dialog;
  QUrl Opened;
  {
    TModalHooksScope Hooks;
    Hooks->ExecModal = [](QDialog& D) {
      D.setObjectName(QStringLiteral("answered"));
      return int(QDialog::Accepted);
    };
    Hooks->OpenURL = [&](const QUrl& Url) {
      Opened = Url;
      return true;
    };
    Hooks->FileDialog = [](QWidget*, const TFileDialogOptions& O) {
      return O.Save ? QStringLiteral("/tmp/out.txt") : QString();
    };
    // ExecModal goes through the hook, so the dialog is never shown. The object name the hook sets
    // proves that the hook ran in the user's place.
    EXPECT_EQ(ExecModal(Dialog), QDialog::Accepted);
    EXPECT_TRUE(OpenURL(QUrl(QStringLiteral("http://10.0.0.1:8080"))));
    TFileDialogOptions Save;
    Save.Save = true;
    EXPECT_EQ(FileDialog(nullptr, Save), "/tmp/out.txt");
    // Default options are an open dialog, not a save, so the hook returns an empty name, as when a
    // choice is cancelled.
    EXPECT_EQ(FileDialog(nullptr, {}), "");
  }
  EXPECT_EQ(Dialog.objectName(), "answered");
  EXPECT_EQ(Opened.port(), 8080);
  // After the scope, the hook functions are empty, so ExecModal and OpenURL fall back to real UI.
  EXPECT_FALSE(ModalHooks().ExecModal);
  EXPECT_FALSE(ModalHooks().OpenURL);
}

TEST(UiKit, TreeSavesToTheChosenFileAndShowsAFailure)
{
  TBoxes Boxes;
  QTemporaryDir Dir;
  QString Chosen = Dir.filePath(QStringLiteral("rows.csv"));
  // Chosen is captured by reference, so changing it before the second SaveToFile makes the dialog
  // pick the new path.
  Boxes.Hooks->FileDialog = [&](QWidget*, const TFileDialogOptions& O) {
    EXPECT_TRUE(O.Save);
    return Chosen;
  };
  TLazVirtualStringTree Tree;
  Tree.AddColumn(QStringLiteral("Name"));
  // OnGetText ignores the column and names the row by node, so the two nodes read "row0" and
  // "row1".
  Tree.OnGetText = [](int Node, int) { return QStringLiteral("row%1").arg(Node); };
  Tree.Setup(ctoHeader);
  Tree.SetRootNodeCount(2);
  Tree.SaveToFile();
  QFile File(Chosen);
  ASSERT_TRUE(File.open(QIODevice::ReadOnly));
  EXPECT_TRUE(File.readAll().contains("row1"));
  EXPECT_TRUE(Boxes.Texts.isEmpty());

  // The folders on this path do not exist. SaveToFile reports the failure in a box starting
  // "Unable to create file" instead of letting it escape.
  Chosen = Dir.filePath(QStringLiteral("no/such/folder/rows.txt"));
  Tree.SaveToFile();
  ASSERT_EQ(Boxes.Texts.size(), 1);
  EXPECT_TRUE(Boxes.Texts[0].startsWith(QStringLiteral("Unable to create file")));
}

TEST(UiKit, BaseDialogKeepsItsSizeHasItsBorderAndCentresOnItsOwner)
{
  QMainWindow Owner;
  Owner.setGeometry(100, 80, 800, 500);
  Owner.show();
  TfmBaseDialog Dialog(&Owner);
  auto* Layout = new QVBoxLayout(&Dialog);
  Layout->addWidget(new QLabel(QStringLiteral("A line of text"), &Dialog));
  Dialog.show();
  // The checks expect a fixed margin of 10 on each side, a size of at least 320 by 240, and min
  // equal to max, which means the size is fixed. The centre must lie within 2 pixels (Manhattan
  // distance) of the owner's centre, which allows for rounding.
  EXPECT_EQ(Layout->contentsMargins(), QMargins(10, 10, 10, 10));
  EXPECT_GE(Dialog.width(), 320);
  EXPECT_GE(Dialog.height(), 240);
  EXPECT_EQ(Dialog.minimumSize(), Dialog.maximumSize());
  const QPoint Centre = Dialog.frameGeometry().center();
  EXPECT_LE((Centre - Owner.frameGeometry().center()).manhattanLength(), 2);

  TfmBaseDialog Sizeable(&Owner);
  // SetSizeable(true) lifts the fixed size, so minimum and maximum differ.
  Sizeable.SetSizeable(true);
  Sizeable.show();
  EXPECT_NE(Sizeable.minimumSize(), Sizeable.maximumSize());
}

TEST(UiKit, ActionsRunTheirRuleBeforeTheCommandAndBeforeMenus)
{
  TBoxes Boxes;
  QWidget Owner;
  auto* List = new TActionList(&Owner);
  bool Allowed = false;
  int Runs = 0, Rules = 0;
  auto* Act = new QAction(QStringLiteral("Act"), &Owner);
  // Add takes the action, its update rule and its command. This rule counts its runs and enables
  // the action only while Allowed is true.
  List->Add(Act, [&](QAction* A) { ++Rules; A->setEnabled(Allowed); }, [&] { ++Runs; });
  auto* Failing = new QAction(QStringLiteral("Fail"), &Owner);
  // An empty rule: this action is never disabled by a rule, and its command only throws.
  List->Add(Failing, {}, [] { throw std::runtime_error("no"); });

  // Enabled by a stale state: triggering asks the rule first and runs nothing.
  Act->setEnabled(true);
  // Triggering asks the rule first. Allowed is false, so the action ends disabled and the command
  // never runs.
  Act->trigger();
  EXPECT_EQ(Runs, 0);
  EXPECT_FALSE(Act->isEnabled());
  // Execute returns whether the command ran: false while the rule disables it, then true with
  // exactly one run once Allowed is set.
  EXPECT_FALSE(List->Execute(Act));
  Allowed = true;
  EXPECT_TRUE(List->Execute(Act));
  EXPECT_EQ(Runs, 1);

  // Every rule runs before a menu shows, and on the timer.
  Allowed = false;
  QMenu Menu;
  Menu.addAction(Act);
  // The rule runs as the menu pops up, so the stale enabled state is corrected before the menu is
  // seen.
  Menu.popup(QPoint(0, 0));
  EXPECT_FALSE(Act->isEnabled());
  Menu.hide();
  Allowed = true;
  const int Before = Rules;
  // The event loop runs for longer than one UpdateInterval, so the timer pass runs the rules at
  // least once before exit ends exec().
  QTimer::singleShot(TActionList::UpdateInterval + 200, &Owner, [] { QApplication::exit(); });
  QApplication::exec();
  EXPECT_GT(Rules, Before);
  EXPECT_TRUE(Act->isEnabled());

  // A command's error ends in the error box, not in the event loop.
  Failing->trigger();
  // The thrown std::runtime_error reaches the box hook as its what() text, "no".
  EXPECT_EQ(Boxes.Texts, QStringList{"no"});
}

TEST(UiKit, ToolbarPicturesAreDrawnAfreshAtEverySizeAndScale)
{
  // One resource per toolbar image index, in index order. The static_assert fails the build if the
  // count and tiCount ever differ.
  const char* const Resources[] = {":/TOOLBAR_SCAN", ":/TOOLBAR_HELP", ":/TOOLBAR_SETTINGS",
                                   ":/TOOLBAR_PROPERTIES", ":/TOOLBAR_STOP", ":/TOOLBAR_DEVICES"};
  static_assert(std::size(Resources) == tiCount);
  for (int I = 0; I < tiCount; ++I) {
    SCOPED_TRACE(Resources[I]);
    const QIcon Icon = ToolbarImage(I);
    ASSERT_FALSE(Icon.isNull());
    QFile File(QString::fromLatin1(Resources[I]));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    QSvgRenderer Renderer(File.readAll());
    ASSERT_TRUE(Renderer.isValid());
    // Sizes between the usual ones and a 200 % screen: drawn at that many device pixels, not
    // scaled from another size.
    for (const auto& [Size, Scale] : {std::pair{24, 1.0}, std::pair{30, 1.0}, std::pair{36, 1.0}, std::pair{24, 2.0}}) {
      const QPixmap Pix = Icon.pixmap(QSize(Size, Size), Scale);
      // Device pixels are the logical size times the scale. For example, 24 at 2.0 must give a 48
      // by 48 pixmap, equal pixel for pixel to the SVG drawn straight at 48.
      const int Device = int(Size * Scale);
      ASSERT_EQ(Pix.size(), QSize(Device, Device)) << Size << "@" << Scale;
      QImage Direct(Device, Device, QImage::Format_ARGB32_Premultiplied);
      Direct.fill(Qt::transparent);
      QPainter P(&Direct);
      Renderer.render(&P);
      P.end();
      EXPECT_EQ(Pix.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), Direct) << Size << "@" << Scale;
    }
    // Disabled commands show a greyed picture.
    EXPECT_NE(Icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage(), Icon.pixmap(QSize(24, 24)).toImage());
  }
  // Indexes outside 0..tiCount-1 give a null icon, and so does text that the SVG renderer cannot
  // read.
  EXPECT_TRUE(ToolbarImage(-1).isNull());
  EXPECT_TRUE(ToolbarImage(tiCount).isNull());
  EXPECT_TRUE(ScalableSvgIcon("<svg").isNull());
}
