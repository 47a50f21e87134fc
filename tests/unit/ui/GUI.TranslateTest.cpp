// Switching the windows' language at run time: every kind of text, the user's data left alone, the
// language menu, and windows translated before their own show handler runs.
#include "GUI.Translate.h"

#include "Core.Lang.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"
#include "LangText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every test starts and ends in English.
struct TEnglish
{
  // Setting English in both the constructor and the destructor means a test that stops early at a
  // failed ASSERT still hands English to the next test, and each test starts in English whatever
  // an earlier one left behind.
  TEnglish() { Lang->SetLanguage("English"); }
  ~TEnglish() { Lang->SetLanguage("English"); }
};

using TestSupport::In;

// A main window with one of every kind of text.
struct TForm
{
  // All texts are set in English first, the language the lookups start from; acShowApp and acAbout
  // get no text here and take theirs only from TranslateProductTexts.
  TForm()
  {
    Window.setWindowTitle(QStringLiteral("Settings"));
    acSave = new QAction(QStringLiteral("Save..."), &Window);
    acSave->setToolTip(QStringLiteral("Save to a file"));
    acQuit = new QAction(QStringLiteral("Quit"), &Window); // no tool tip of its own
    acScan = new QAction(QStringLiteral("Scan Now"), &Window);
    acScan->setToolTip(QStringLiteral("Scan network (refresh display)"));
    acShowApp = new QAction(&Window);
    acAbout = new QAction(&Window);
    // Called here so both product actions carry texts before any switch, and again in the language
    // callback so they follow each switch.
    TranslateProductTexts(acShowApp, acAbout);

    mmiFile = Window.menuBar()->addMenu(QStringLiteral("File"));
    mmiFile->addAction(acSave);
    mmiFile->addSeparator();
    mmiFile->addAction(acQuit);
    mmiHelp = Window.menuBar()->addMenu(QStringLiteral("Help"));
    mmiHelp->addAction(acAbout);
    mmiLanguage = mmiHelp->addMenu(QStringLiteral("Language"));
    // Each pick of a language item runs this callback once: it counts the switch, then
    // retranslates the window and the two product actions.
    BuildLanguageMenu(mmiLanguage, [this] {
      ++Switches;
      TranslateForm(&Window);
      TranslateProductTexts(acShowApp, acAbout);
    });

    // The tool button made for acScan is read back in the test to check that it shows the action's
    // translated text.
    tbMain = Window.addToolBar(QStringLiteral("tbMain"));
    tbMain->addAction(acScan);

    auto* Central = new QWidget(&Window);
    auto* Layout = new QVBoxLayout(Central);
    Tabs = new QTabWidget(Central);
    auto* Basic = new QWidget(Tabs);
    auto* BasicLayout = new QVBoxLayout(Basic);
    cgScanningOptions = new QGroupBox(QStringLiteral("Scanning options"), Basic);
    auto* GroupLayout = new QVBoxLayout(cgScanningOptions);
    cgItem0 = new QCheckBox(QStringLiteral("Instant detection of new devices joining the network"),
                            cgScanningOptions);
    cgItem1 = new QCheckBox(QStringLiteral("Online device recognition (sends us device MAC address)"),
                            cgScanningOptions);
    GroupLayout->addWidget(cgItem0);
    GroupLayout->addWidget(cgItem1);
    BasicLayout->addWidget(cgScanningOptions);
    lbPassword = new QLabel(QStringLiteral("Password"), Basic);
    // The typed password and the find text equal interface texts ("Test", "Settings"), so the test
    // shows user input is left alone even when it matches an entry.
    lePassword = new QLineEdit(QStringLiteral("Test"), Basic);
    lePassword->setEchoMode(QLineEdit::Password);
    edFind = new QLineEdit(QStringLiteral("Settings"), Basic);
    edFind->setPlaceholderText(QStringLiteral("Find"));
    // The selection at index 1 must survive every switch, and no currentIndexChanged may fire
    // while the items are retranslated.
    cmbDataRetention = new QComboBox(Basic);
    cmbDataRetention->addItems({QStringLiteral("1 month"), QStringLiteral("1 year"), QStringLiteral("Indefinitely")});
    cmbDataRetention->setCurrentIndex(1);
    // An editable combo: both its item and its edit text count as user data and must stay in
    // English.
    cmbServer = new QComboBox(Basic);
    cmbServer->setEditable(true);
    cmbServer->addItem(QStringLiteral("Test"));
    cmbServer->setEditText(QStringLiteral("Settings"));
    btTest = new QPushButton(QStringLiteral("Test"), Basic);
    btAdd = new QPushButton(QStringLiteral("Add..."), Basic);
    lbPartial = new QLabel(QStringLiteral("Partial Match"), Basic);
    lbDevice = new QLabel(QStringLiteral("Settings"), Basic); // a device named like an interface text
    // lbDevice holds "Settings", the same text as the window title that does get translated; after
    // KeepText it is expected to stay as it is in every language.
    KeepText(lbDevice);
    for (QWidget* W : std::initializer_list<QWidget*>{lbPassword, lePassword, edFind, cmbDataRetention, cmbServer,
                                                      btTest, btAdd, lbPartial, lbDevice})
      BasicLayout->addWidget(W);
    Tabs->addTab(Basic, QStringLiteral("Basic"));
    Tabs->addTab(new QWidget(Tabs), QStringLiteral("Advanced"));
    Layout->addWidget(Tabs);
    // Only the three column titles are under test; each is expected as the translation of its
    // English title.
    stMainView = new TLazVirtualStringTree(Central);
    for (const char* Title : {"IP address", "MAC address", "Vendor"})
      stMainView->AddColumn(QString::fromLatin1(Title));
    // Gives every cell an empty text.
    stMainView->OnGetText = [](int, int) { return QString(); };
    Layout->addWidget(stMainView);
    Window.setCentralWidget(Central);
  }

  ~TForm() { stMainView->Clear(); }

  // Finds the language item whose language name matches; actions that give no language name are
  // passed over, and nullptr means no item matched.
  QAction* LanguageItem(const QString& Name) const
  {
    for (QAction* A : mmiLanguage->actions())
      if (LanguageOfItem(A) == Name)
        return A;
    return nullptr;
  }

  QMainWindow Window;
  QAction *acSave, *acQuit, *acScan, *acShowApp, *acAbout;
  QMenu *mmiFile, *mmiHelp, *mmiLanguage;
  QToolBar* tbMain;
  QTabWidget* Tabs;
  QGroupBox* cgScanningOptions;
  QCheckBox *cgItem0, *cgItem1;
  QLabel *lbPassword, *lbPartial, *lbDevice;
  QLineEdit *lePassword, *edFind;
  QComboBox *cmbDataRetention, *cmbServer;
  QPushButton *btTest, *btAdd;
  TLazVirtualStringTree* stMainView;
  // Incremented only by the language-menu callback, so after three picks it must be 3.
  int Switches = 0;
};

// A dialog that records what it shows when its own show handler runs.
class TRecordingDialog : public QDialog
{
public:
  // Starts in English; the test shows it after another language became current and reads what the
  // show handler saw.
  TRecordingDialog()
  {
    setWindowTitle(QStringLiteral("Known Device"));
    Label = new QLabel(QStringLiteral("I know this computer or device"), this);
    (new QVBoxLayout(this))->addWidget(Label);
  }
  QLabel* Label;
  QString TitleAtShow, LabelAtShow;

protected:
  void showEvent(QShowEvent* Event) override
  {
    // Read before QDialog::showEvent runs, so the values are the texts the dialog held on entry to
    // its own handler.
    TitleAtShow = windowTitle();
    LabelAtShow = Label->text();
    QDialog::showEvent(Event);
  }
};

} // namespace

TEST(Translate, LanguageSwitchTranslatesEveryKindOfTextAndNoUserData)
{
  TEnglish English;
  TForm F;
  // Recorded across all three switches and expected to stay at zero.
  QSignalSpy SelectionChanges(F.cmbDataRetention, &QComboBox::currentIndexChanged);
  // German, then French, then English: each switch starts from texts already in another language,
  // and the last one returns to the source texts.
  for (const char* Language : {"German", "French", "English"}) {
    SCOPED_TRACE(Language);
    QAction* Item = F.LanguageItem(QString::fromLatin1(Language));
    ASSERT_NE(Item, nullptr);
    // Triggering the item runs the TForm callback, which changes the language and retranslates.
    Item->trigger();
    EXPECT_EQ(Lang->CurrentName(), Language);
    EXPECT_TRUE(Item->isChecked());
    auto T = [Language](const char* Key) { return In(Language, Key); };

    EXPECT_EQ(F.Window.windowTitle(), T("Settings"));
    EXPECT_EQ(F.mmiFile->title(), T("File"));
    EXPECT_EQ(F.mmiHelp->title(), T("Help"));
    // The trailing "..." is not part of the key: only "Save" is looked up and the dots are kept.
    EXPECT_EQ(F.acSave->text(), T("Save") + QStringLiteral("..."));
    EXPECT_EQ(F.acSave->toolTip(), T("Save to a file"));
    EXPECT_EQ(F.acQuit->text(), T("Quit"));
    // acQuit has no tool tip of its own, and QAction then gives its text as tool tip, so the
    // translated text shows here.
    EXPECT_EQ(F.acQuit->toolTip(), T("Quit"));
    EXPECT_EQ(F.acScan->text(), T("Scan Now"));
    EXPECT_EQ(F.acScan->toolTip(), T("Scan network (refresh display)"));
    EXPECT_EQ(qobject_cast<QToolButton*>(F.tbMain->widgetForAction(F.acScan))->text(), T("Scan Now"));
    // The product name is put into the translated format after lookup and stays the same in every
    // language.
    EXPECT_EQ(F.acShowApp->text(), Format(T("Show %s"), {QStringLiteral("Corvane")}));
    EXPECT_EQ(F.acShowApp->toolTip(), Format(T("Show %s"), {QStringLiteral("Corvane")}));
    EXPECT_EQ(F.acAbout->text(), Format(T("About %s"), {QStringLiteral("Corvane")}));
    EXPECT_EQ(F.acAbout->toolTip(), Format(T("Show info about %s"), {QStringLiteral("Corvane")}));
    EXPECT_EQ(F.Tabs->tabText(0), T("Basic"));
    EXPECT_EQ(F.Tabs->tabText(1), T("Advanced"));
    EXPECT_EQ(F.cgScanningOptions->title(), T("Scanning options"));
    EXPECT_EQ(F.cgItem0->text(), T("Instant detection of new devices joining the network"));
    EXPECT_EQ(F.cgItem1->text(), T("Online device recognition (sends us device MAC address)"));
    EXPECT_EQ(F.lbPassword->text(), T("Password"));
    EXPECT_EQ(F.edFind->placeholderText(), T("Find"));
    EXPECT_EQ(F.btTest->text(), T("Test"));
    EXPECT_EQ(F.btAdd->text(), T("Add") + QStringLiteral("..."));
    EXPECT_EQ(F.cmbDataRetention->itemText(0), T("1 month"));
    EXPECT_EQ(F.cmbDataRetention->itemText(2), T("Indefinitely"));
    // Index 1 is kept while its text is translated, so the current text is the translation of "1
    // year".
    EXPECT_EQ(F.cmbDataRetention->currentIndex(), 1);
    EXPECT_EQ(F.cmbDataRetention->currentText(), T("1 year"));
    // Column C is compared with the translation of the C-th English title.
    for (int C = 0; C < 3; ++C)
      EXPECT_EQ(F.stMainView->ColumnText(C), T(std::array{"IP address", "MAC address", "Vendor"}[std::size_t(C)]));

    // Texts without an entry, names and what the user typed stay as they are.
    EXPECT_EQ(F.mmiLanguage->title(), QStringLiteral("Language"));
    EXPECT_EQ(F.lbPartial->text(), QStringLiteral("Partial Match"));
    EXPECT_EQ(F.lePassword->text(), QStringLiteral("Test"));
    EXPECT_EQ(F.edFind->text(), QStringLiteral("Settings"));
    EXPECT_EQ(F.cmbServer->currentText(), QStringLiteral("Settings"));
    EXPECT_EQ(F.cmbServer->itemText(0), QStringLiteral("Test"));
    EXPECT_EQ(F.lbDevice->text(), QStringLiteral("Settings"));
    // Language items show the language's own name in every language, never a translation.
    for (QAction* A : F.mmiLanguage->actions())
      EXPECT_EQ(A->text(), LanguageOfItem(A));
  }
  // One callback run per triggered item.
  EXPECT_EQ(F.Switches, 3);
  EXPECT_EQ(SelectionChanges.count(), 0);
}

TEST(Translate, TextsThatShareATranslationKeepTheirOwnMeaning)
{
  TEnglish English;
  // Japanese and Korean say "Delete" and "Forget" with one word; after a switch through them each
  // button still says what it does.
  QWidget Form;
  // Delete and Forget share one word in Japanese and Korean, so German can come out as two
  // different texts only if each button's text stays tied to its own English source.
  auto* btDelete = new QPushButton(QStringLiteral("Delete"), &Form);
  auto* btForget = new QPushButton(QStringLiteral("Forget"), &Form);
  auto* btAction = new QPushButton(QStringLiteral("Scan Now"), &Form);
  for (const char* Language : {"Japanese", "Korean", "German"}) {
    Lang->SetLanguage(Language);
    TranslateForm(&Form);
  }
  EXPECT_EQ(btDelete->text(), In("German", "Delete"));
  EXPECT_EQ(btForget->text(), In("German", "Forget"));

  // A text the code sets anew (in the current language) is looked up afresh at the next switch.
  btAction->setText(In("German", "Stop Now"));
  // btAction was last translated from "Scan Now"; its new German text must be recognised as "Stop
  // Now" at this switch instead of being replaced by the French for "Scan Now".
  Lang->SetLanguage("French");
  TranslateForm(&Form);
  EXPECT_EQ(btAction->text(), In("French", "Stop Now"));
  EXPECT_EQ(btForget->text(), In("French", "Forget"));
}

TEST(Translate, LanguageMenuListsEveryLanguageInOrderAndRebuildsInPlace)
{
  TEnglish English;
  // German is current when the menu is built, so its item must come out checked.
  Lang->SetLanguage("German");
  QMenu Menu;
  QAction* Other = Menu.addAction(QStringLiteral("Other"));
  int Changes = 0;
  // Built twice on the same menu: the second build replaces the items of the first, leaving 18
  // language items next to Other and no duplicates.
  BuildLanguageMenu(&Menu, [&] { ++Changes; });
  // Both callbacks count into Changes; one trigger giving exactly 1 shows that only one callback
  // runs.
  QActionGroup* Group = BuildLanguageMenu(&Menu, [&] { ++Changes; });

  QStringList Names;
  QStringList Checked;
  for (QAction* A : Menu.actions()) {
    if (A == Other)
      continue;
    Names << LanguageOfItem(A);
    EXPECT_EQ(A->actionGroup(), Group);
    if (A->isChecked())
      Checked << A->text();
  }
  ASSERT_EQ(Names.size(), 18);
  EXPECT_EQ(Names.first(), QStringLiteral("Chinese (Simplified)"));
  EXPECT_EQ(Names.mid(1, 5), (QStringList{"Chinese (Traditional)", "Czech", "Danish", "Dutch", "English"}));
  EXPECT_EQ(Names.last(), QStringLiteral("Swedish"));
  EXPECT_EQ(Checked, QStringList{QStringLiteral("German")});
  EXPECT_TRUE(Menu.actions().contains(Other));
  EXPECT_EQ(LanguageOfItem(Other), QString());

  // Picking the current language again keeps it checked and still retranslates.
  Menu.actions().at(Names.indexOf(QStringLiteral("German")) + 1)->trigger();
  EXPECT_EQ(Lang->CurrentName(), "German");
  // Picking German while German is current still runs the callback once.
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Group->checkedAction()->text(), QStringLiteral("German"));
}

TEST(Translate, WindowsAreTranslatedBeforeTheirShowHandlerAndAfterBeingHidden)
{
  TEnglish English;
  QWidget Owner;
  int Translated = 0;
  // Every window the translator handles is counted, so the test can tell which shows led to a
  // translation.
  TFormTranslator Translator(
      [&](QWidget* Form) {
        ++Translated;
        TranslateForm(Form);
      },
      &Owner);
  Lang->SetLanguage("German");

  // Created in English after German became current; its show handler must already see German.
  TRecordingDialog Dialog;
  Dialog.show();
  EXPECT_EQ(Dialog.TitleAtShow, In("German", "Known Device"));
  EXPECT_EQ(Dialog.LabelAtShow, In("German", "I know this computer or device"));

  // After a switch an open window keeps its texts until it is hidden.
  Lang->SetLanguage("French");
  EXPECT_EQ(Dialog.windowTitle(), In("German", "Known Device"));
  Dialog.hide();
  QApplication::processEvents();
  EXPECT_EQ(Dialog.windowTitle(), In("French", "Known Device"));

  // Message boxes come translated from their callers; child widgets and menus are no windows.
  const int Before = Translated;
  // Box text, popup item and child label all say "Settings", a text with a translation, so any
  // unwanted translation would show.
  QMessageBox Box(QMessageBox::Information, QStringLiteral("Settings"), QStringLiteral("Settings"));
  Box.show();
  QMenu Popup;
  Popup.addAction(QStringLiteral("Settings"));
  Popup.show();
  QWidget Plain;
  auto* Child = new QLabel(QStringLiteral("Settings"), &Plain);
  Plain.show();
  Child->hide();
  Child->show();
  QApplication::processEvents();
  EXPECT_EQ(Box.text(), QStringLiteral("Settings"));
  EXPECT_EQ(Popup.actions().first()->text(), QStringLiteral("Settings"));
  EXPECT_EQ(Child->text(), In("French", "Settings")); // through its window, once
  EXPECT_EQ(Translated, Before + 1);

  // A window destroyed while shown is not translated after it is gone.
  auto Doomed = std::make_unique<TRecordingDialog>();
  Doomed->show();
  Doomed.reset();
  QApplication::processEvents();
}

// Qt's own texts follow every language that Qt translates, and only the current one.
TEST(Translate, QtsOwnTextsFollowTheLanguage)
{
  TEnglish Scope;
  const QString English = QStringLiteral("File &name:");
  // A text from Qt's own QFileDialog catalogue, looked up through the application's installed
  // translators.
  const auto QtText = [] { return QCoreApplication::translate("QFileDialog", "File &name:"); };
  std::vector<std::string> Names;
  Lang->GetLanguages(Names);
  for (const std::string& Name : Names) {
    Lang->SetLanguage(Name);
    // Called after every SetLanguage so Qt's translations match the current language.
    FollowLanguageInQt();
    // Qt ships no Norwegian Bokmål.
    const bool QtHasIt = Name != "English" && Name != "Norwegian";
    // Every language but the two named must change Qt's text away from English; those two must
    // leave it unchanged.
    EXPECT_EQ(QtText() != English, QtHasIt) << Name << ": " << QtText().toStdString();
  }
  Lang->SetLanguage("English");
  // Back in English, Qt's text must be English again, so the translator of the previous language
  // is no longer in use.
  FollowLanguageInQt();
  EXPECT_EQ(QtText(), English);
}
