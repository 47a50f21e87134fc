// The main window's commands: when each is enabled, the web page and the double click, the
// properties dialog across a silent scan, the settings command's round trip, showing and quitting,
// and switching the language.
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.PartialMatch.h"
#include "FindChild.h"
#include "GUI.ActionList.h"
#include "GUI.Activity.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.Controls.h"
#include "GUI.PartialEdit.h"
#include "GUI.Properties.h"
#include "GUI.Settings.h"
#include "GUI.Translate.h"
#include "GUI.WebAddresses.h"
#include "LangText.h"
#include "MainWindowFixture.h"
#include "StandardDialogs.h"
#include "TrayIcon.h"
#include "darkmode/DarkMode.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QKeySequence>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

using TestSupport::Child;

namespace {

// Parses the colon form with StrToMAC, so every test can name a device by the same text it shows
// in the view.
THWAddr Mac(const char* Text) { return StrToMAC(Text); }

// Reads one config key as text. The "<missing>" default lets a test tell a key with no row apart
// from one stored empty.
std::string Stored(const char* Key)
{
  return ConfigToStr(Database().ReadConfig(Key, std::string("<missing>")));
}

// Counts the CONFIG rows. Tests that first emptied the table use it to show that a cancelled or
// failed settings command wrote nothing.
int ConfigRows()
{
  Database().GetTable("SELECT COUNT(*) FROM CONFIG");
  // Cell 1 holds the count as text. std::stoi throws if that cell is not numeric.
  return std::stoi(Database().GetTableCell(1));
}

// The stored known mark and comment of a device; "<none>" when it has no row.
std::string StoredDevice(const char* MAC)
{
  // The address is turned back into colon form so it compares with HWADDR the way the test
  // triggers below also spell it.
  Database().GetTable("SELECT KNOWN, INFO FROM DEVICE WHERE HWADDR = '" + MACToStr(Mac(MAC), ':') + "'");
  try {
    return Database().GetTableCell(2) + "|" + Database().GetTableCell(3);
  } catch (const std::exception&) {
    return "<none>";
  }
}

// The URLs the desktop was asked to open.
class TUrlCatcher : public QObject
{
  Q_OBJECT

public:
  // Routes every http URL passed to QDesktopServices to this object's Open slot instead of a
  // browser. The slot name in the string must match a declared slot, which is why the class needs
  // Q_OBJECT and the moc include at the end.
  TUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open"); }
  // Removes the handler so later tests fall back to the default http handling.
  ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
  // URLs in the order they were opened, so a test can compare a whole sequence.
  QStringList Urls;

public slots:
  void Open(const QUrl& Url) { Urls << Url.toString(); }
};

using TestSupport::In;

// A dialog that notes the text of its label when its own show handler runs.
class TNotingDialog : public QDialog
{
public:
  // The label starts with the untranslated text "Settings", so whatever it holds when the dialog
  // shows reveals whether translation already ran.
  explicit TNotingDialog(QWidget* Owner) : QDialog(Owner), Label(new QLabel(QStringLiteral("Settings"), this))
  {
    (new QVBoxLayout(this))->addWidget(Label);
  }
  QLabel* Label;
  QString SeenAtShow;

protected:
  // Reads the label before calling the base handler. The value therefore reflects only what
  // happened before this dialog's own show handling (checked under German near the end).
  void showEvent(QShowEvent* Event) override
  {
    SeenAtShow = Label->text();
    QDialog::showEvent(Event);
  }
};

// Tests of the main window's commands. As the tests read them, Dialogs holds the class names of
// modal dialogs, Boxes holds message texts, and OnModal stands in for a modal run and returns its
// result code.
class MainCommandsTest : public TestSupport::MainWindowTest
{
protected:
  // Sets the language back to English before the base teardown, so a test that switched language
  // cannot leave the next test reading translated texts.
  void TearDown() override
  {
    Lang->SetLanguage("English");
    MainWindowTest::TearDown();
  }

  // A row of the view, selected alone.
  int AddRow(const char* IP, const char* MAC, std::uint16_t WebPort = 0, bool Select = true)
  {
    // A WebPort of 0 means no web page. A row with 0 leaves acWebPage disabled and sends a double
    // click to the properties.
    TFoundDeviceItem Item;
    Item.IP = StrToIP(IP);
    Item.MAC = Mac(MAC);
    Item.HostName = "host";
    Item.WebPort = WebPort;
    Window->View().AddRow(Item);
    auto* stMainView = Child<TLazVirtualStringTree>(*Window, "stMainView");
    // Takes the last root node as the new one, which holds only while AddRow appends rows at the
    // end. For example, the second call in EnablingRules gives node 1.
    const int Node = stMainView->RootNodeCount() - 1;
    if (Select)
      stMainView->SelectNode(Node);
    return Node;
  }

  // Looks the item up by LanguageOfItem rather than by its text. ADD_FAILURE records a non-fatal
  // failure, so callers must check for nullptr themselves.
  QAction* LanguageItem(const char* Name)
  {
    for (QAction* A : Child<QMenu>(*Window, "mmiLanguage")->actions())
      if (LanguageOfItem(A) == QLatin1String(Name))
        return A;
    ADD_FAILURE() << "no language item " << Name;
    return nullptr;
  }
};

} // namespace

// Each action has an expected enabled flag for each of five states, and every row is checked after
// the actions are refreshed in that state.
TEST_F(MainCommandsTest, EnablingRules)
{
  TfmKZRMain& W = Open();
  // A one-address range on a named adapter gives StartFullScan something to scan, and a single
  // probe result ends the scan.
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.CustomRange = "192.168.1.10-192.168.1.10";
  });
  enum TState { NoRows, Selected, SelectedWeb, ModalOpen, Scanning, StateCount };
  // Read from the controller, so the expectation follows whatever the platform offers.
  const bool Dark = W.DarkModeCtrl()->IsDarkModeAvailable();
  // Hidden without a manual's address, and so never enabled.
  const bool Manual = !ConfiguredManualURL().isEmpty();
  // Expected is indexed by TState, so its five columns must stay in the enum's order.
  struct TRow
  {
    QAction* Action;
    bool Expected[StateCount];
  };
  // States:                          no rows  row    web row modal  scanning
  const TRow Rows[] = {
      {Child<QAction>(W, "acScanNow"), /*              */ {true, true, true, true, true}},
      {Child<QAction>(W, "acSettings"), /*             */ {true, true, true, false, false}},
      {Child<QAction>(W, "acProperties"), /*           */ {false, true, true, true, false}},
      {Child<QAction>(W, "acHelp"), /*                 */ {Manual, Manual, Manual, Manual, Manual}},
      {Child<QAction>(W, "acShowApp"), /*              */ {true, true, true, true, true}},
      {Child<QAction>(W, "acQuitApp"), /*              */ {true, true, true, true, true}},
      {Child<QAction>(W, "acSaveToFile"), /*           */ {false, true, true, true, false}},
      {Child<QAction>(W, "acAbout"), /*                */ {true, true, true, true, true}},
      {Child<QAction>(W, "acMACDelimNone"), /*         */ {true, true, true, true, true}},
      {Child<QAction>(W, "acMACDelimDash"), /*         */ {true, true, true, true, true}},
      {Child<QAction>(W, "acMACDelimColon"), /*        */ {true, true, true, true, true}},
      {Child<QAction>(W, "acDeviceManager"), /*        */ {true, true, true, false, false}},
      {Child<QAction>(W, "acActivity"), /*             */ {false, true, true, true, false}},
      {Child<QAction>(W, "acDarkMode"), /*             */ {Dark, Dark, Dark, Dark, Dark}},
      {Child<QAction>(W, "acWebPage"), /*              */ {false, false, true, true, false}},
  };
  // Refreshes the actions before reading them, so each state is judged on freshly computed flags.
  auto Check = [&](TState State) {
    W.Actions().UpdateActions();
    for (const TRow& R : Rows)
      EXPECT_EQ(R.Action->isEnabled(), R.Expected[State]) << R.Action->objectName().toStdString() << " in state " << State;
  };

  Check(NoRows);
  // A selected row with port 0 enables Properties, Save and Activity, but not Web page.
  AddRow("192.168.1.20", "00:10:00:00:00:20");
  Check(Selected);
  // AddRow selects the new row alone, so only the row with a web port is selected now.
  AddRow("192.168.1.21", "00:10:00:00:00:21", 8080);
  Check(SelectedWeb);
  {
    // Scoped so the dialog is destroyed before the scanning state. While any application-modal
    // widget is active, Settings and All Devices go off but Properties stays on.
    QDialog Modal(&W);
    Modal.setWindowModality(Qt::ApplicationModal);
    Modal.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &Modal);
    Check(ModalOpen);
  }
  // While this scan runs, the row commands and Save are off even though a row was selected.
  W.StartFullScan(false);
  ASSERT_TRUE(W.IsScanning());
  Check(Scanning);
  // Reporting the range's single address finishes the scan, which IsScanning then confirms.
  Probes.End("192.168.1.10", "00:10:00:00:00:10");
  EXPECT_FALSE(W.IsScanning());

  // Without a manual's address the Help action is hidden as well as disabled.
  EXPECT_EQ(Child<QAction>(W, "acHelp")->isVisible(), Manual);
}

TEST_F(MainCommandsTest, WebPageAndDoubleClick)
{
  TfmKZRMain& W = Open();
  // Installed before any command runs, so every URL the window opens lands in Urls.
  TUrlCatcher Catcher;
  EXPECT_EQ(TfmKZRMain::WebPageURL(StrToIP("10.0.0.5"), 8080), "http://10.0.0.5:8080");

  const int V4 = AddRow("10.0.0.5", "00:10:00:00:00:05", 8080);
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acWebPage")));
  const int V6 = AddRow("fe80::1", "00:10:00:00:00:06", 80);
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acWebPage")));
  EXPECT_EQ(Catcher.Urls, (QStringList{"http://10.0.0.5:8080", "http://[fe80::1]:80"}));

  // A double click on the name cell of a device with a web page opens it; anywhere else, and on a
  // device without one, the properties.
  const int Plain = AddRow("10.0.0.7", "00:10:00:00:00:07", 0, false);
  Catcher.Urls.clear();
  // A null Url means the case expects the properties dialog and no URL.
  struct TCase { int Node; int Column; const char* Url; };
  const TCase Cases[] = {{V4, dcName, "http://10.0.0.5:8080"}, {V6, dcName, "http://[fe80::1]:80"},
                         {V4, dcIPAddress, nullptr},           {V6, dcComment, nullptr},
                         {Plain, dcName, nullptr}};
  // Dialogs and Urls are cleared for each case, so every case's result stands on its own.
  for (const TCase& C : Cases) {
    Dialogs.clear();
    Child<TLazVirtualStringTree>(W, "stMainView")->SelectNode(C.Node);
    Child<TLazVirtualStringTree>(W, "stMainView")->OnNodeDblClick(C.Node, C.Column);
    if (C.Url) {
      EXPECT_EQ(Catcher.Urls.value(0), C.Url);
      EXPECT_TRUE(Dialogs.isEmpty());
    } else {
      EXPECT_TRUE(Catcher.Urls.isEmpty()) << Catcher.Urls.join(u' ').toStdString();
      EXPECT_EQ(Dialogs, QStringList{"TfmProperties"}) << C.Node << "/" << C.Column;
    }
    Catcher.Urls.clear();
  }
}

TEST_F(MainCommandsTest, EachCommandReachesItsWindow)
{
  TfmKZRMain& W = Open();
  AddRow("192.168.1.20", "00:10:00:00:00:20");
  // Each of these commands is modal, so Dialogs receives their class names in execution order.
  for (QAction* A : {Child<QAction>(W, "acSettings"), Child<QAction>(W, "acProperties"), Child<QAction>(W, "acDeviceManager"), Child<QAction>(W, "acAbout")})
    ASSERT_TRUE(W.Actions().Execute(A)) << A->objectName().toStdString();
  EXPECT_EQ(Dialogs, (QStringList{"TfmSettings", "TfmProperties", "TfmDeviceManager", "TfmAbout"}));
  // The activity window is not modal: each command opens one more, owned by the window.
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acActivity")));
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acActivity")));
  // Both windows opened by the two commands are children of the main window.
  const QList<TfmActivity*> Activity = W.findChildren<TfmActivity*>();
  ASSERT_EQ(Activity.size(), 2);
  EXPECT_TRUE(Activity[0]->isVisible());
  EXPECT_EQ(Activity[0]->MAC(), Mac("00:10:00:00:00:20"));
  // The label shows the dash-separated form even though the row was added in colon form.
  EXPECT_EQ(Activity[0]->lbMacAddressValue->text(), QStringLiteral("00-10-00-00-00-20"));

  // The shortcuts, typed in the device list.
  for (TfmActivity* A : W.findChildren<TfmActivity*>())
    A->close();
  QApplication::processEvents();
  // The window must be active and the tree focused for the typed shortcuts to reach the actions.
  QApplication::setActiveWindow(&W);
  Child<TLazVirtualStringTree>(W, "stMainView")->setFocus();
  Dialogs.clear();
  QTest::keyClick(Child<TLazVirtualStringTree>(W, "stMainView"), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(Dialogs, QStringList{"TfmProperties"});
  QTest::keyClick(Child<TLazVirtualStringTree>(W, "stMainView"), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(W.findChildren<TfmActivity*>().size(), 1);
}

TEST_F(MainCommandsTest, MenusAndToolbarHoldTheirCommands)
{
  TfmKZRMain& W = Open();
  // Separators become "-" and submenu entries become their menu's title, so a whole menu compares
  // as one list.
  auto Texts = [](const QList<QAction*>& Actions) {
    QStringList T;
    for (const QAction* A : Actions)
      T << (A->isSeparator() ? QStringLiteral("-") : A->menu() ? A->menu()->title() : A->text());
    return T;
  };
  EXPECT_EQ(Texts(Child<QToolBar>(W, "tbMain")->actions()),
            (QStringList{"Scan Now", "Settings", "Properties", "User Manual", "All Devices"}));
  EXPECT_EQ(Child<QToolBar>(W, "tbMain")->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(Texts(Child<QMenu>(W, "mmiFile")->actions()), (QStringList{"Save...", "Settings", "All Devices", "-", "Quit"}));
  EXPECT_EQ(Texts(Child<QMenu>(W, "mmiView")->actions()), (QStringList{"Dark Mode", "MAC Address Format"}));
  EXPECT_EQ(Texts(Child<QMenu>(W, "mmiMACDelim")->actions()),
            (QStringList{"AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF", "AA-BB-CC-DD-EE-FF"}));
  EXPECT_EQ(Texts(Child<QMenu>(W, "mmiHelp")->actions()), (QStringList{"About Corvane", "User Manual", "-", "Language"}));
  // One item per language the menu offers.
  EXPECT_EQ(Child<QMenu>(W, "mmiLanguage")->actions().size(), 18);
  // The tree adds its copy and save items after the window's own.
  EXPECT_EQ(Texts(Child<QMenu>(W, "pmOperations")->actions()).mid(0, 3), (QStringList{"Web-page", "Properties", "Activity"}));
  EXPECT_EQ(Child<TLazVirtualStringTree>(W, "stMainView")->PopupMenu(), Child<QMenu>(W, "pmOperations"));
  EXPECT_EQ(Texts(Child<QMenu>(W, "pmTrayIcon")->actions()), (QStringList{"Show Corvane", "-", "Scan Now", "Settings", "-", "Quit"}));
  EXPECT_EQ(Child<QMenu>(W, "pmTrayIcon")->defaultAction(), Child<QAction>(W, "acShowApp"));
  EXPECT_EQ(Child<QAction>(W, "acProperties")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
  EXPECT_EQ(Child<QAction>(W, "acActivity")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
  EXPECT_EQ(Child<QAction>(W, "acSettings")->toolTip(), QStringLiteral("Change settings"));
  EXPECT_EQ(Child<QAction>(W, "acAbout")->toolTip(), QStringLiteral("Show info about Corvane"));
  EXPECT_EQ(W.TrayIcon()->PopupMenu(), Child<QMenu>(W, "pmTrayIcon"));
}

TEST_F(MainCommandsTest, AStoreThatCannotBeUsedIsReportedOnceAtStart)
{
  // A folder where the database file belongs: the program works in memory and says so.
  const std::string Path = RoamingDatabasePath();
  // A directory sits where the database file should be, so opening the file fails. FreeDatabase
  // drops the current store so that Open creates a new one.
  std::filesystem::create_directories(Path);
  FreeDatabase();
  Open();
  ASSERT_TRUE(Database().FellBackToMemory());
  EXPECT_TRUE(Boxes.isEmpty()); // queued, so the window is there first
  // Delivers the queued message. The second round below shows it is not posted again.
  QApplication::processEvents();
  ASSERT_EQ(Boxes.size(), 1) << Boxes.join(u'|').toStdString();
  // The message starts with the store's own reason and ends with the notice that changes will not
  // be kept.
  EXPECT_TRUE(Boxes[0].startsWith(QStr(Database().FallbackReason()))) << Boxes[0].toStdString();
  EXPECT_TRUE(Boxes[0].endsWith(QStringLiteral("Changes made in this session will not be kept")));
  QApplication::processEvents();
  EXPECT_EQ(Boxes.size(), 1);
}

TEST_F(MainCommandsTest, PropertiesSurviveASilentScanWhileOpen)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) {
    S.AdapterName = "eth9";
    S.CustomRange = "192.168.1.10-192.168.1.10";
  });
  AddRow("192.168.1.20", "00:10:00:00:00:20");
  QStringList Shown;
  // Runs in place of the dialog's modal loop. It reads the labels, changes the dialog, and returns
  // the result as accepted.
  OnModal = [&](QDialog& D) {
    // A reference dynamic_cast throws if some other dialog came up, which fails the test.
    auto& P = dynamic_cast<TfmProperties&>(D);
    Shown << P.lbValue1->text() << P.lbValue2->text();
    // A scheduled scan starts while the dialog is open: the row goes.
    W.StartFullScan(true);
    EXPECT_EQ(W.View().RowCount(), 0u);
    P.SetKnown(true);
    P.SetComment(QStringLiteral("Printer upstairs"));
    return int(QDialog::Accepted);
  };
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acProperties")));
  EXPECT_EQ(Shown, (QStringList{"192.168.1.20", "00-10-00-00-00-20"}));
  // The known mark is stored as 1, followed by the comment.
  EXPECT_EQ(StoredDevice("00:10:00:00:00:20"), "1|Printer upstairs");
  ASSERT_NE(DeviceList().Find(Mac("00:10:00:00:00:20")), nullptr);
  EXPECT_TRUE(DeviceList().Find(Mac("00:10:00:00:00:20"))->Known);
  // Ends the scan started inside the dialog, so the next part runs idle.
  Probes.End("192.168.1.10", "00:10:00:00:00:10");

  // Cancelled: the device is in the list, not stored.
  AddRow("192.168.1.30", "00:10:00:00:00:30");
  // With the handler cleared, the fixture's default outcome applies (named a cancel in the comment
  // above). Opening the dialog still puts the device in the in-memory list but writes no DEVICE
  // row.
  OnModal = {};
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acProperties")));
  EXPECT_NE(DeviceList().Find(Mac("00:10:00:00:00:30")), nullptr);
  EXPECT_EQ(StoredDevice("00:10:00:00:00:30"), "<none>");
}

TEST_F(MainCommandsTest, CopyAndSaveGiveTheCommentWhole)
{
  TfmKZRMain& W = Open();
  // The prefix is 21 characters, including the newline, so the comment is MaxCommentLength + 21
  // long. The cell shows exactly MaxCommentLength of it, while copying and saving keep all of it.
  const std::string Comment = "Printer\nsecond floor " + std::string(MaxCommentLength, 'p');
  DeviceList().FindOrAdd(Mac("00:10:00:00:00:20")).Info = Comment;
  const int Node = AddRow("192.168.1.20", "00:10:00:00:00:20");
  auto* Tree = Child<TLazVirtualStringTree>(W, "stMainView");
  EXPECT_EQ(Tree->CellText(Node, dcComment).size(), MaxCommentLength);

  Tree->CopySelectedExecute(nullptr);
  // The comment follows a tab, so the copy is tab-separated and the newline stays inside it.
  EXPECT_TRUE(QApplication::clipboard()->text().contains(u'\t' + QStr(Comment)));
  // Picks filter index 1 and returns scan.csv in the test folder, without showing a file dialog.
  Hooks->FileDialog = [&](QWidget*, const TFileDialogOptions& Options) {
    if (Options.ChosenFilter)
      *Options.ChosenFilter = 1;
    return Dir.filePath(QStringLiteral("scan.csv"));
  };
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acSaveToFile")));
  QFile Report(Dir.filePath(QStringLiteral("scan.csv")));
  ASSERT_TRUE(Report.open(QIODevice::ReadOnly));
  // The CSV holds the comment whole, newline included, between double quotes.
  EXPECT_TRUE(Report.readAll().contains(QByteArray("\"") + Comment.c_str() + "\""));
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(u'\n').toStdString();
  // Destroys the window and clears the list so the long comment cannot reach later tests.
  Window.reset();
  DeviceList().Clear();
}

TEST_F(MainCommandsTest, SettingsRoundTrip)
{
  TfmKZRMain& W = Open();
  // Stored devices: two that the new rule changes, one it already describes, one it misses.
  const char* NewOne = "AA:BB:CC:00:00:01";
  const char* OwnComment = "AA:BB:CC:00:00:02";
  const char* AlreadyRight = "AA:BB:CC:00:00:03";
  const char* Other = "00:10:00:00:00:04";
  // NewOne and OwnComment match the prefix and will change, AlreadyRight matches and already fits,
  // and Other does not match.
  for (const auto& [MAC, Known, Info] : {std::tuple{NewOne, false, ""}, std::tuple{OwnComment, true, "Mine"},
                                          std::tuple{AlreadyRight, true, "Lab kit"}, std::tuple{Other, false, ""}}) {
    TDeviceItem& D = DeviceList().FindOrAdd(Mac(MAC));
    D.Known = Known;
    D.Info = Info;
    Database().SaveDevice(D);
  }
  // Only devices that change are written.
  Database().ExecSQL(std::string("CREATE TRIGGER NO_REWRITE BEFORE UPDATE ON DEVICE WHEN OLD.HWADDR = '") +
                     AlreadyRight + "' BEGIN SELECT RAISE(ABORT, 'rewritten'); END");
  // With CONFIG empty, every key must be rewritten by the accepted dialog, which the loop after
  // the command checks.
  Database().ExecSQL("DELETE FROM CONFIG");

  OnModal = [&](QDialog& D) {
    auto& S = dynamic_cast<TfmSettings&>(D);
    D.show(); // the adapter list is filled as the dialog shows
    EXPECT_EQ(Child<QSpinBox>(S, "udRescanFreq")->value(), 30);
    Child<QSpinBox>(S, "udRescanFreq")->setValue(15);
    // MatchStartsWith because the adapter entry's text begins with "eth9" and may carry more after
    // it.
    Child<QComboBox>(S, "cmbIfList")->setCurrentIndex(Child<QComboBox>(S, "cmbIfList")->findText(QStringLiteral("eth9"), Qt::MatchStartsWith));
    Child<TLabeledEdit>(S, "lePassword")->SetText(QStringLiteral("Test"));
    auto Rule = std::make_unique<TPartialItem>();
    Rule->SetHWAddrText("AA:BB:CC");
    Rule->Info = "Lab kit";
    // The rule is added while the dialog is open. Accepting applies it to every stored device
    // whose address starts with AA:BB:CC, so OwnComment's own "Mine" is replaced.
    PartialList().AddItem(Rule);
    D.hide();
    return int(QDialog::Accepted);
  };
  // Taken before the command, so NextRescan should be Before plus 15 minutes, that is
  // 15/MinsPerDay days, with a one-minute tolerance.
  const TDateTime Before = Now();
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acSettings")));
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(u'|').toStdString();
  for (const TSettingKey& Key : SettingKeys())
    EXPECT_NE(Stored(Key.Key), "<missing>") << Key.Key;
  EXPECT_EQ(Stored("GenRescanFreq"), "15");
  EXPECT_EQ(Stored("GenIfName"), "eth9");
  EXPECT_EQ(Stored("AdvMailPassword"), "Test");
  EXPECT_NEAR(W.GetSettings().NextRescan, Before + 15.0 / MinsPerDay, 1.0 / MinsPerDay);
  EXPECT_EQ(StoredDevice(NewOne), "1|Lab kit");
  EXPECT_EQ(StoredDevice(OwnComment), "1|Lab kit");
  EXPECT_EQ(StoredDevice(AlreadyRight), "1|Lab kit");
  EXPECT_EQ(StoredDevice(Other), "0|");
  EXPECT_TRUE(DeviceList().Find(Mac(NewOne))->Known);
  EXPECT_EQ(W.StatusText(spAdapter), "eth9");

  // Closed without OK: nothing is written, but the settings are applied (old activity purged by
  // the retention set meanwhile) and the status bar refreshed.
  Change([](TSettings& S) { S.DataRetention = 0; });
  Database().ExecSQL(std::string("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR) VALUES ('") + NewOne + "', '2001-01-01', 5)");
  Database().ExecSQL("DELETE FROM CONFIG");
  // The frequency is changed and then rejected, so RescanFreq stays 15 and CONFIG stays empty.
  OnModal = [](QDialog& D) {
    Child<QSpinBox>(D, "udRescanFreq")->setValue(5);
    return int(QDialog::Rejected);
  };
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acSettings")));
  EXPECT_EQ(ConfigRows(), 0);
  EXPECT_EQ(W.GetSettings().RescanFreq, 15);
  Database().GetTable("SELECT COUNT(*) FROM ACTIVITY");
  EXPECT_EQ(Database().GetTableCell(1), "0");

  // A device that cannot be written: no device of the rule is stored, none changes in memory, and
  // the settings are not saved; the error shows.
  Database().ExecSQL("DROP TRIGGER NO_REWRITE");
  for (const char* MAC : {"AA:BB:CC:00:00:05", "AA:BB:CC:00:00:06"}) {
    TDeviceItem& D = DeviceList().FindOrAdd(Mac(MAC));
    Database().SaveDevice(D);
  }
  // After the trigger is dropped, two matching devices are stored with default state. Updating the
  // second one then aborts with "disk full".
  Database().ExecSQL("CREATE TRIGGER FAIL_ONE BEFORE UPDATE ON DEVICE WHEN OLD.HWADDR = 'AA:BB:CC:00:00:06' "
                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // Accepted unchanged. The rule added earlier still matches both new devices, so one failed write
  // must leave the first one unstored and unknown in memory, and the config unsaved.
  OnModal = [](QDialog&) { return int(QDialog::Accepted); };
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acSettings")));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].contains(QStringLiteral("disk full")));
  EXPECT_EQ(StoredDevice("AA:BB:CC:00:00:05"), "0|");
  EXPECT_FALSE(DeviceList().Find(Mac("AA:BB:CC:00:00:05"))->Known);
  EXPECT_EQ(ConfigRows(), 0);
}

TEST_F(MainCommandsTest, FirstTickOpensTheSettingsOnlyWithoutAnAdapterAndNotAtLogOn)
{
  Open();
  // The first tick opens the settings because no adapter is configured yet.
  QApplication::processEvents();
  EXPECT_EQ(Dialogs, QStringList{"TfmSettings"});
  EXPECT_TRUE(Window->Initialized());

  Dialogs.clear();
  // The old window is destroyed before the new one is built, so only one window reacts to the
  // event processing.
  Window.reset();
  // Built with the program name as its only argument and false as the second parameter. With
  // these, no settings dialog opens on the first tick and AutoRunOn reports true.
  Window = std::make_unique<TfmKZRMain>(QStringList{QStringLiteral("Corvane")}, false);
  QApplication::processEvents();
  EXPECT_TRUE(Dialogs.isEmpty());
  EXPECT_TRUE(Window->AutoRunOn());
}

TEST_F(MainCommandsTest, ShowRestoresQuitSavesAndNothingRunsAfterwards)
{
  TfmKZRMain& W = Open();
  W.showMinimized();
  ASSERT_TRUE(W.isMinimized());
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acShowApp")));
  EXPECT_FALSE(W.isMinimized());
  EXPECT_TRUE(W.isVisible());

  // Without a tray (none offscreen) a hidden window cannot stay hidden.
  W.hide();
  // Reapplying the settings shows the window again, because offscreen there is no tray to hide it
  // in.
  W.ApplySettings();
  EXPECT_TRUE(W.isVisible());

  // The change is made in memory only. Quit is what writes it to GenIfName.
  Change([](TSettings& S) { S.AdapterName = "saved-by-quit"; });
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acQuitApp")));
  EXPECT_TRUE(W.Quitting());
  EXPECT_FALSE(W.isVisible());
  EXPECT_EQ(Stored("GenIfName"), "saved-by-quit");
  // Once quitting has begun, no command does anything.
  for (QAction* A : {Child<QAction>(W, "acSettings"), Child<QAction>(W, "acShowApp"), Child<QAction>(W, "acAbout"), Child<QAction>(W, "acDarkMode")})
    W.Actions().Execute(A);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join(u' ').toStdString();
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_FALSE(W.isVisible());
}

TEST_F(MainCommandsTest, QuitFromTheTrayMenuWhileTheSettingsAreOpen)
{
  TfmKZRMain& W = Open();
  Change([](TSettings& S) { S.AdapterName = "eth9"; });
  Database().ExecSQL("DELETE FROM CONFIG");
  // Quit runs from inside the settings dialog's modal run, before the dialog returns Accepted.
  OnModal = [&](QDialog& D) {
    Child<QSpinBox>(D, "udRescanFreq")->setValue(5);
    // The desktop draws the tray menu, so its Quit can come while the dialog is open.
    EXPECT_TRUE(W.Actions().Execute(Child<QAction>(W, "acQuitApp")));
    return int(QDialog::Accepted);
  };
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acSettings")));
  EXPECT_TRUE(W.Quitting());
  EXPECT_FALSE(W.isVisible());
  // Saved by Quit with the values in force; the dialog's values are not taken afterwards.
  EXPECT_EQ(Stored("GenRescanFreq"), "30");
  EXPECT_EQ(W.GetSettings().RescanFreq, 30);
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(MainCommandsTest, MacFormatAndDarkModeCommands)
{
  TfmKZRMain& W = Open();
  AddRow("192.168.1.20", "00:10:00:00:00:20");
  // The separator codes as checked: 0 for none, 1 for dash, 2 for colon. The cell text changes at
  // once, without a rescan.
  for (const auto& [Action, Text, Separator] :
       {std::tuple{Child<QAction>(W, "acMACDelimColon"), "00:10:00:00:00:20", 2}, std::tuple{Child<QAction>(W, "acMACDelimNone"), "001000000020", 0},
        std::tuple{Child<QAction>(W, "acMACDelimDash"), "00-10-00-00-00-20", 1}}) {
    ASSERT_TRUE(W.Actions().Execute(Action));
    EXPECT_TRUE(Action->isChecked());
    EXPECT_EQ(Formatter().MACSeparator, Separator);
    EXPECT_EQ(Child<TLazVirtualStringTree>(W, "stMainView")->CellText(0, dcMACAddress), Text);
  }
  // Only the dark-mode part is skipped; the address checks above have already run.
  if (!W.DarkModeCtrl()->IsDarkModeAvailable())
    GTEST_SKIP() << "dark mode is not available here";
  const bool Was = Child<QAction>(W, "acDarkMode")->isChecked();
  ASSERT_TRUE(W.Actions().Execute(Child<QAction>(W, "acDarkMode")));
  EXPECT_EQ(Child<QAction>(W, "acDarkMode")->isChecked(), !Was);
  // Turning dark mode on stores "-1" and turning it off stores "0".
  EXPECT_EQ(Stored("DarkMode"), Was ? "0" : "-1");
  EXPECT_EQ(Boxes, QStringList{"Please restart the app for changes to take effect"});
}

TEST_F(MainCommandsTest, LanguageSwitch)
{
  TfmKZRMain& W = Open();
  // Starts from English and translates the window, so the loop begins from a known state and ends
  // back in English.
  Lang->SetLanguage("English");
  W.TranslateForm(&W);
  for (const char* Language : {"German", "French", "English"}) {
    QAction* Item = LanguageItem(Language);
    ASSERT_NE(Item, nullptr);
    // Triggering the menu item switches the language and checks that item.
    Item->trigger();
    ASSERT_EQ(Lang->CurrentName(), Language);
    EXPECT_TRUE(Item->isChecked());
    // Refreshes the status bar so the state text is read in the new language.
    W.UpdateStatusBar();
    EXPECT_EQ(Child<QMenu>(W, "mmiFile")->title(), In(Language, "File")) << Language;
    EXPECT_EQ(Child<QMenu>(W, "mmiView")->title(), In(Language, "View")) << Language;
    EXPECT_EQ(Child<QMenu>(W, "mmiHelp")->title(), In(Language, "Help")) << Language;
    EXPECT_EQ(Child<QMenu>(W, "mmiMACDelim")->title(), In(Language, "MAC Address Format")) << Language;
    EXPECT_EQ(Child<QAction>(W, "acSettings")->text(), In(Language, "Settings")) << Language;
    EXPECT_EQ(Child<QAction>(W, "acSettings")->toolTip(), In(Language, "Change settings")) << Language;
    EXPECT_EQ(Child<QAction>(W, "acScanNow")->text(), In(Language, "Scan Now")) << Language;
    EXPECT_EQ(Child<QAction>(W, "acDeviceManager")->text(), In(Language, "All Devices")) << Language;
    EXPECT_EQ(Child<QAction>(W, "acSaveToFile")->text(), In(Language, "Save") + QStringLiteral("...")) << Language;
    // The translated entry carries %s, which is filled with the program name.
    EXPECT_EQ(Child<QAction>(W, "acShowApp")->text(), In(Language, "Show %s").replace(QStringLiteral("%s"), QStringLiteral("Corvane")));
    EXPECT_EQ(Child<QAction>(W, "acAbout")->text(), In(Language, "About %s").replace(QStringLiteral("%s"), QStringLiteral("Corvane")));
    EXPECT_EQ(Child<TLazVirtualStringTree>(W, "stMainView")->ColumnText(dcIPAddress), In(Language, "IP address")) << Language;
    EXPECT_EQ(Child<TLazVirtualStringTree>(W, "stMainView")->ColumnText(dcVendor), In(Language, "Vendor")) << Language;
    EXPECT_EQ(W.StatusText(spState), In(Language, "Idle")) << Language;
    // The tray menu shows the window's actions.
    EXPECT_EQ(Child<QMenu>(W, "pmTrayIcon")->actions().constFirst()->text(), Child<QAction>(W, "acShowApp")->text());
    // No entries: these stay English, and the items keep the section names.
    EXPECT_EQ(Child<QMenu>(W, "mmiLanguage")->title(), QStringLiteral("Language"));
    EXPECT_EQ(LanguageItem("German")->text(), QStringLiteral("German"));
    EXPECT_EQ(Child<QAction>(W, "acMACDelimColon")->text(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
    // Qt's own texts follow at once: key names in the menus, and the Save to File prompt, whose
    // buttons take the table's texts.
    EXPECT_EQ(Child<QAction>(W, "acProperties")->shortcut().toString(QKeySequence::NativeText).toStdString(),
              Language == std::string_view("German") ? "Strg+P" : "Ctrl+P");
    // The labels Qt's own file dialog shows in each language; the buttons are checked against the
    // table's texts instead.
    const std::map<std::string_view, QStringList> SavePrompt = {
        {"German", {"Suchen in:", "Datei&name:", "Dateien des Typs:"}},
        {"French", {"Voir dans :", "&Nom de fichier :", "Fichiers de type :"}},
        {"English", {"Look in:", "File &name:", "Files of type:"}}};
    // Collects the texts of the standard dialogs shown while it exists; the first entry is the
    // save prompt.
    TestSupport::TStandardDialogs Shown;
    Child<TLazVirtualStringTree>(W, "stMainView")->SaveToFile();
    const QStringList Buttons{In(Language, "Save"), In(Language, "Cancel")};
    EXPECT_EQ(Shown.Texts.value(0).join(u'|').toStdString(), (SavePrompt.at(Language) + Buttons).join(u'|').toStdString());
  }

  // Set before the dialogs below are built, so their translation happens on first show.
  Lang->SetLanguage("German");
  // A new window is translated before its own show handler runs.
  TNotingDialog Noting(&W);
  Noting.show();
  // The label was already German when the dialog's own show handler ran.
  EXPECT_EQ(Noting.SeenAtShow, In("German", "Settings"));
  Noting.hide();
  TfmPartialInput Partial(&W);
  Partial.show();
  EXPECT_EQ(Partial.windowTitle(), QStringLiteral("Partial Match"));
  Partial.hide();
  // What the user typed stays, even when it is an interface text.
  TfmSettings Settings(&W);
  Child<TLabeledEdit>(Settings, "lePassword")->SetText(QStringLiteral("Test"));
  Child<TLabeledEdit>(Settings, "leMailServer")->SetText(QStringLiteral("Test"));
  Settings.show();
  EXPECT_EQ(Child<QPushButton>(Settings, "btTest")->text(), In("German", "Test"));
  EXPECT_EQ(Child<TLabeledEdit>(Settings, "lePassword")->Text(), QStringLiteral("Test"));
  EXPECT_EQ(Child<TLabeledEdit>(Settings, "leMailServer")->Text(), QStringLiteral("Test"));
  Settings.hide();
}

#include "GUI.MainViewCommandsTest.moc"
