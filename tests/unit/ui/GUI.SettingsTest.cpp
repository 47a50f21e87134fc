// The settings dialog: its checks on OK, the adapter list, filling and reading back, the e-mail
// controls and the start-with-the-desktop entry.
#include "Core.AutoRun.h"
#include "Core.Lang.h"
#include "FindChild.h"
#include "FreshStore.h"
#include "GUI.Controls.h"
#include "GUI.Modal.h"
#include "GUI.Settings.h"
#include "NetUtil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using TestSupport::Child;

namespace {

// Records every message box instead of showing it.
struct TBoxes
{
  // The hook lasts as long as Hooks, so boxes are captured for the life of the fixture that owns
  // this struct. Every box is answered Ok.
  TBoxes()
  {
    Hooks->MessageDlg = [this](QWidget* Parent, const QString&, const QString& Text, QMessageBox::Icon Icon,
                               QMessageBox::StandardButtons) {
      Parents << Parent;
      Texts << Text;
      Icons.push_back(Icon);
      return QMessageBox::Ok;
    };
  }
  TModalHooksScope Hooks;
  QList<QWidget*> Parents;
  QStringList Texts;
  std::vector<QMessageBox::Icon> Icons;
};

// Each test starts on a fresh store in its own temporary folder, and every message box raised
// during it is recorded in Boxes.
class SettingsDialogTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
  }
  // Frees the database before Dir and the other members are destroyed.
  void TearDown() override { FreeDatabase(); }

  static TAdapterEntry Adapter(const char* Name, const char* Address, bool Gateway)
  {
    TAdapterEntry A;
    A.DisplayName = Name;
    A.IPv4Addr = StrToIPv4(Address);
    A.IPv4Mask = StrToIPv4("255.255.255.0");
    A.HasIPv4 = true;
    A.HasGateway = Gateway;
    return A;
  }

  // The entry file on disk is what OK writes when the second cgBehaviour box is checked, so its
  // presence shows whether OK saved anything.
  static bool AutoRunEntryExists() { return std::filesystem::exists(TAutoRunStatus::EntryPath()); }

  QTemporaryDir Dir;
  TBoxes Boxes;
};

} // namespace

TEST_F(SettingsDialogTest, OkRunsTheChecksInOrderAndAFailureKeepsEverythingAsTyped)
{
  // Two empty files are made: Program gets the owner's execute bit and Plain stays non-executable.
  // The exec command check tells them apart.
  const QString Program = Dir.path() + QStringLiteral("/alert");
  const QString Plain = Dir.path() + QStringLiteral("/notes.txt");
  for (const QString& F : {Program, Plain}) {
    QFile File(F);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
  }
  QFile::setPermissions(Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  struct TCase
  {
    const char* Name;
    bool Adapter;
    bool Mail, Auto;
    const char* Recipients;
    const char* Server;
    QString Range;
    QString Command;
    QString Expected; // empty: accepted
  };
  const TCase Cases[] = {
      {"no adapter", false, false, true, "", "", "", "", "You must choose a network adapter"},
      {"adapter checked first", false, true, true, "", "", "10.0.0.5", "", "You must choose a network adapter"},
      {"mail without recipient", true, true, true, "", "", "", "", "Please specify your SMTP server and a recipient"},
      {"mail without server", true, true, false, "ops@example.org", "", "", "",
       "Please specify your SMTP server and a recipient"},
      {"mail with automatic settings", true, true, true, "ops@example.org", "", "", "", ""},
      {"mail to blanks", true, true, true, "   ", "", "", "", QStringLiteral("To: \"   \" is not a valid e-mail address")},
      {"65534 addresses", true, false, true, "", "", "10.0.0.1-10.0.255.254", "", ""},
      {"blanks around the ranges", true, false, true, "", "", " 10.0.0.1 - 10.0.0.5, 10.0.1.1-10.0.1.5 ", "", ""},
      {"65537 addresses", true, false, true, "", "", "10.0.0.0-10.1.0.0", "", "Too large IP address range entered"},
      {"two ranges of 40000", true, false, true, "", "", "10.0.0.1-10.0.156.64,10.1.0.1-10.1.156.64", "",
       "Too large IP address range entered"},
      {"malformed item", true, false, true, "", "", "10.0.0.1-10.0.0.9,10.0.0.5", "", "10.0.0.5 is not a valid range"},
      {"IPv6 range", true, false, true, "", "", "10.0.0.1-10.0.0.9,fe80::1-fe80::ff", "",
       "fe80::1-fe80::ff is not a valid range"},
      {"IPv4 to IPv6", true, false, true, "", "", "10.0.0.1-::5", "", "10.0.0.1-::5 is not a valid range"},
      {"executable program", true, false, true, "", "", "", Program, ""},
      {"program with arguments", true, false, true, "", "", "", Program + QStringLiteral(" --loud"),
       Program + QStringLiteral(" --loud is not an executable file")},
      {"file that is not executable", true, false, true, "", "", "", Plain, Plain + QStringLiteral(" is not an executable file")},
      {"relative name", true, false, true, "", "", "", QStringLiteral("sh"), QStringLiteral("sh is not an executable file")},
      {"folder", true, false, true, "", "", "", Dir.path(), Dir.path() + QStringLiteral(" is not an executable file")},
  };
  // Each case uses a new dialog, and the autostart entry is removed first, so AutoRunEntryExists
  // reflects only this case's OK.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Boxes.Texts.clear();
    std::filesystem::remove(TAutoRunStatus::EntryPath());
    TfmSettings Dialog(nullptr);
    // Without an adapter the list is empty, and the first check fails.
    Dialog.SetAdapters("", C.Adapter ? std::vector{Adapter("eth0", "192.168.1.2", true)} : std::vector<TAdapterEntry>{});
    TSettings S;
    S.EnableMail = C.Mail;
    S.AutoSmtp = C.Auto;
    S.Recipients = C.Recipients;
    S.MailServer = C.Server;
    Dialog.FillFrom(S);
    Child<QLineEdit>(Dialog, "edCustomRange")->setText(C.Range);
    Child<TFileNameEdit>(Dialog, "feExecCommand")->SetFileName(C.Command);
    // The autostart box is checked in every case. Accepted cases must write the entry, and failing
    // ones must not, which proves a failed check saves nothing.
    Child<TCheckGroup>(Dialog, "cgBehaviour")->SetChecked(1, true);
    Dialog.show();
    Child<QPushButton>(Dialog, "btOK")->click();
    if (C.Expected.isEmpty()) {
      EXPECT_TRUE(Boxes.Texts.isEmpty()) << Boxes.Texts.join(',').toStdString();
      EXPECT_EQ(Dialog.result(), QDialog::Accepted);
      EXPECT_FALSE(Dialog.isVisible());
      EXPECT_TRUE(AutoRunEntryExists());
    } else {
      EXPECT_EQ(Boxes.Texts, QStringList{C.Expected});
      // Failed checks use the Information icon, unlike the Critical icon of a failed send.
      EXPECT_EQ(Boxes.Icons.back(), QMessageBox::Information);
      EXPECT_NE(Dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(Dialog.isVisible());
      // A failure leaves the typed range, command and recipients exactly as they were, including
      // blanks and arguments.
      EXPECT_EQ(Child<QLineEdit>(Dialog, "edCustomRange")->text(), C.Range);
      EXPECT_EQ(Child<TFileNameEdit>(Dialog, "feExecCommand")->FileName(), C.Command);
      EXPECT_EQ(Child<TLabeledEdit>(Dialog, "leRecipients")->Text(), QString::fromUtf8(C.Recipients));
      EXPECT_FALSE(AutoRunEntryExists()); // nothing is written
    }
  }
}

TEST_F(SettingsDialogTest, MailValuesThatCanNeverWorkAreNamedAtOkAndAtTest)
{
  // This tail is shared by every server message, and it states the valid port range of 1 to 65535.
  const QString Port =
      QStringLiteral(" is not a valid SMTP server: enter a host name, optionally followed by a colon and a port from 1 to 65535");
  struct TCase
  {
    bool Auto;
    const char* Recipients;
    const char* Server;
    const char* Sender;
    QString Expected; // empty: accepted
  };
  // The cases show the rules. An empty port after the colon is accepted and means the connection
  // type's port. Blanks around the host and port are accepted. Port 65535 passes while 65536 and 0
  // fail, and a host is required, without blanks inside. Automatic settings skip the server and
  // sender checks but still check the recipients. Each address in a list is checked on its own,
  // and the message names only the bad one, with a display name's angle brackets removed.
  const TCase Cases[] = {
      // Servers and ports.
      {false, "ops@example.org", "mail.example.org", "", ""},
      {false, "ops@example.org", "mail.example.org:25", "", ""},
      {false, "ops@example.org", "10.0.0.5:65535", "", ""},
      {false, "ops@example.org", "mail.example.org:1", "", ""},
      {false, "ops@example.org", "mail.example.org:", "", ""}, // the connection type's port
      {false, "ops@example.org", " mail.example.org : 2525 ", "", ""},
      {false, "ops@example.org", "host:99999", "", QStringLiteral("host:99999") + Port},
      {false, "ops@example.org", "host:65536", "", QStringLiteral("host:65536") + Port},
      {false, "ops@example.org", "host:0", "", QStringLiteral("host:0") + Port},
      {false, "ops@example.org", "host:abc", "", QStringLiteral("host:abc") + Port},
      {false, "ops@example.org", "host:-25", "", QStringLiteral("host:-25") + Port},
      {false, "ops@example.org", "host:25x", "", QStringLiteral("host:25x") + Port},
      {false, "ops@example.org", ":25", "", QStringLiteral(":25") + Port},
      {false, "ops@example.org", "mail host:25", "", QStringLiteral("mail host:25") + Port},
      {true, "ops@example.org", "host:abc", "", ""}, // automatic settings do not use the server
      // Recipients.
      {false, "Ops <ops@example.org>; b@example.org", "mail.example.org", "", ""},
      {false, "not-an-address", "mail.example.org", "", QStringLiteral("To: not-an-address is not a valid e-mail address")},
      {true, "not-an-address", "", "", QStringLiteral("To: not-an-address is not a valid e-mail address")},
      {false, "ops@example.org, nobody", "mail.example.org", "", QStringLiteral("To: nobody is not a valid e-mail address")},
      {false, "Ops <ops@>", "mail.example.org", "", QStringLiteral("To: ops@ is not a valid e-mail address")},
      {false, "@example.org", "mail.example.org", "", QStringLiteral("To: @example.org is not a valid e-mail address")},
      {false, "ops @example.org", "mail.example.org", "", QStringLiteral("To: ops @example.org is not a valid e-mail address")},
      {false, ",", "mail.example.org", "", QStringLiteral("To: , is not a valid e-mail address")},
      // Sender.
      {false, "ops@example.org", "mail.example.org", "alerts@example.org", ""},
      {false, "ops@example.org", "mail.example.org", "alerts", QStringLiteral("Sender email: alerts is not a valid e-mail address")},
      {false, "ops@example.org", "mail.example.org", "  ", QStringLiteral("Sender email: \"  \" is not a valid e-mail address")},
      {true, "ops@example.org", "", "alerts", ""},
  };
  // The dialog, adapter and filled settings are rebuilt for each case, so one case's boxes or
  // result cannot leak into the next.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.Auto << " " << C.Recipients << " | " << C.Server << " | " << C.Sender);
    Boxes.Texts.clear();
    TfmSettings Dialog(nullptr);
    Dialog.SetAdapters("", std::vector{Adapter("eth0", "192.168.1.2", true)});
    TSettings S;
    S.EnableMail = true;
    S.AutoSmtp = C.Auto;
    S.Recipients = C.Recipients;
    S.MailServer = C.Server;
    S.MailSender = C.Sender;
    Dialog.FillFrom(S);
    Dialog.show();
    auto* Ok = Dialog.findChild<QPushButton*>(QStringLiteral("btOK"));
    auto* Test = Dialog.findChild<QPushButton*>(QStringLiteral("btTest"));
    auto* Recipients = Dialog.findChild<TLabeledEdit*>(QStringLiteral("leRecipients"));
    auto* Server = Dialog.findChild<TLabeledEdit*>(QStringLiteral("leMailServer"));
    ASSERT_TRUE(Ok && Test && Recipients && Server);
    if (C.Expected.isEmpty()) {
      Ok->click();
      EXPECT_TRUE(Boxes.Texts.isEmpty()) << Boxes.Texts.join(',').toStdString();
      EXPECT_EQ(Dialog.result(), QDialog::Accepted);
      continue;
    }
    // Test names the fault and sends nothing; OK names it too and keeps the dialog open as typed.
    ASSERT_TRUE(Test->isEnabled());
    Test->click();
    Ok->click();
    EXPECT_EQ(Boxes.Texts, (QStringList{C.Expected, C.Expected}));
    EXPECT_EQ(Boxes.Icons.back(), QMessageBox::Information);
    EXPECT_NE(Dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Recipients->Text(), QString::fromUtf8(C.Recipients));
    EXPECT_EQ(Server->Text(), QString::fromUtf8(C.Server));
  }

  // German: the field's own label and the table's text.
  Lang->SetLanguage("German");
  Boxes.Texts.clear();
  {
    TfmSettings Dialog(nullptr);
    Dialog.SetAdapters("", std::vector{Adapter("eth0", "192.168.1.2", true)});
    TSettings S;
    S.EnableMail = true;
    S.Recipients = "not-an-address";
    S.MailServer = "mail.example.org";
    Dialog.FillFrom(S);
    Dialog.show();
    Dialog.findChild<QPushButton*>(QStringLiteral("btOK"))->click();
  }
  Lang->SetLanguage("English");
  EXPECT_EQ(Boxes.Texts, QStringList{QStringLiteral("An: not-an-address ist keine gültige E-Mail-Adresse")});
}

TEST_F(SettingsDialogTest, ASoundFileThatIsNotThereIsNamedAtOk)
{
  const QString Sound = Dir.path() + QStringLiteral("/alert.wav");
  {
    QFile File(Sound);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
  }
  const QString Gone = Dir.path() + QStringLiteral("/gone.wav");
  // An existing file and an empty name both pass. A missing file and a folder both fail with the
  // same "not found" text.
  const std::pair<QString, QString> Cases[] = {
      {Sound, ""}, {"", ""},
      {Gone, QStringLiteral("Sound file not found: ") + Gone},
      {Dir.path(), QStringLiteral("Sound file not found: ") + Dir.path()},
  };
  for (const auto& [File, Expected] : Cases) {
    SCOPED_TRACE(File.toStdString());
    Boxes.Texts.clear();
    TfmSettings Dialog(nullptr);
    Dialog.SetAdapters("", std::vector{Adapter("eth0", "192.168.1.2", true)});
    TSettings S;
    S.SoundAlert = File.toStdString();
    Dialog.FillFrom(S);
    Dialog.show();
    Dialog.findChild<QPushButton*>(QStringLiteral("btOK"))->click();
    EXPECT_EQ(Boxes.Texts, Expected.isEmpty() ? QStringList{} : QStringList{Expected});
    EXPECT_EQ(Dialog.result() == QDialog::Accepted, Expected.isEmpty());
  }
}

TEST_F(SettingsDialogTest, ChoosingAConnectionTypeRewritesThePortButFillingDoesNot)
{
  // From the cases, ServerWithPort keeps the text before the first colon and appends the port of
  // the chosen type: 0 gives 25, 1 gives 587 and 2 gives 465. For example, "a:b:c" with 1 becomes
  // "a:587", and an empty server becomes ":465". An index with no port, such as 7, leaves an empty
  // port: "host:25" becomes "host:".
  struct TCase { const char* Server; int Index; const char* Expected; };
  const TCase Cases[] = {
      {"host:2525", 2, "host:465"}, {"host", 2, "host:465"}, {"", 2, ":465"},
      {"a:b:c", 1, "a:587"},        {"mail.example.org:465", 0, "mail.example.org:25"},
      {"host:25", 7, "host:"},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(TfmSettings::ServerWithPort(QString::fromUtf8(C.Server), C.Index), QString::fromUtf8(C.Expected))
        << C.Server << " " << C.Index;

  // FillFrom keeps the stored port 2525 even though type 2 would otherwise give 465.
  TfmSettings Dialog(nullptr);
  TSettings S;
  S.MailServer = "smtp.example.org:2525";
  S.MailConnection = 2;
  Dialog.FillFrom(S);
  EXPECT_EQ(Child<TLabeledEdit>(Dialog, "leMailServer")->Text(), QStringLiteral("smtp.example.org:2525"));
  EXPECT_EQ(Child<QComboBox>(Dialog, "cmbConnType")->currentIndex(), 2);
  // The user's choice in the list.
  Child<QComboBox>(Dialog, "cmbConnType")->setCurrentIndex(1);
  emit Child<QComboBox>(Dialog, "cmbConnType")->activated(1);
  EXPECT_EQ(Child<TLabeledEdit>(Dialog, "leMailServer")->Text(), QStringLiteral("smtp.example.org:587"));
}

TEST_F(SettingsDialogTest, AdapterListKeepsNamesOfRealAdaptersNotReferencesIntoTheWindowsList)
{
  // The real platform list is used, so these checks run against whatever adapters the machine has,
  // plus three made-up ones added to the end.
  auto Adapters = TIfList::CreatePlatform();
  ASSERT_GT(Adapters->Count(), 0u);
  // Three made-up adapters after the real ones: one with a gateway, one whose first address is
  // 0.0.0.0, one with a gateway but no IPv4 address.
  TIfItem& Gw = Adapters->FindOrAdd("corvane-test-gw");
  Gw.IPv4Addrs = {StrToIPv4("192.0.2.10")};
  Gw.IPv4Masks = {StrToIPv4("255.255.255.0")};
  Gw.Gateways.Add(StrToIP("192.0.2.1"));
  TIfItem& Zero = Adapters->FindOrAdd("corvane-test-zero");
  Zero.IPv4Addrs = {0, StrToIPv4("198.51.100.7")};
  Zero.IPv4Masks = {0, StrToIPv4("255.255.255.0")};
  TIfItem& V6 = Adapters->FindOrAdd("corvane-test-v6");
  V6.IPv6Addrs = {StrToIPv6("fd00::7")};
  V6.Gateways.Add(StrToIP("fd00::1"));

  const auto Texts = [](const TfmSettings& D) {
    QStringList Result;
    const QComboBox* cmbIfList = Child<QComboBox>(D, "cmbIfList");
    for (int I = 0; I < cmbIfList->count(); ++I)
      Result << cmbIfList->itemText(I);
    return Result;
  };

  {
    // None chosen: the last listed adapter with a gateway.
    TfmSettings Dialog(nullptr);
    // corvane-test-gw is chosen because it comes after the real adapters. corvane-test-v6 has a
    // gateway but no IPv4 address, so it is neither listed nor chosen.
    Dialog.SetAdapters("", *Adapters);
    Dialog.show();
    const QStringList Items = Texts(Dialog);
    EXPECT_TRUE(Items.contains(QStringLiteral("corvane-test-gw (192.0.2.10 / 255.255.255.0)")));
    EXPECT_TRUE(Items.contains(QStringLiteral("corvane-test-zero (0.0.0.0 / 0.0.0.0)")));
    EXPECT_FALSE(Items.join(',').contains(QStringLiteral("corvane-test-v6")));
    EXPECT_EQ(Dialog.SelectedAdapter(), "corvane-test-gw");
    // More than three adapters means at least one real adapter precedes the made-up ones.
    if (Adapters->Count() > 3) {
      // The loopback adapter of the real list is there with its own address.
      const TIfItem& First = (*Adapters)[0];
      if (!First.IPv4Addrs.empty() && First.IPv4Addrs[0] != 0) {
        EXPECT_TRUE(Items.join(',').contains(QString::fromStdString(First.DisplayName() + " (" + IPv4ToStr(First.IPv4Addrs[0]))));
      }
    }
  }
  {
    // A chosen adapter is found without regard to case.
    TfmSettings Dialog(nullptr);
    // The chosen name is matched without regard to case, but SelectedAdapter returns the list's
    // own spelling.
    Dialog.SetAdapters("CORVANE-TEST-ZERO", *Adapters);
    Dialog.show();
    EXPECT_EQ(Dialog.SelectedAdapter(), "corvane-test-zero");
  }
  {
    // A chosen adapter that is gone selects nothing; OK passes and the old name stays.
    TfmSettings Dialog(nullptr);
    // An unknown name leaves no row selected, and ReadBack then keeps the stored name rather than
    // clearing it.
    Dialog.SetAdapters("gone0", *Adapters);
    Dialog.show();
    EXPECT_EQ(Child<QComboBox>(Dialog, "cmbIfList")->currentIndex(), -1);
    Child<QPushButton>(Dialog, "btOK")->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(Boxes.Texts.isEmpty());
    TSettings S;
    S.AdapterName = "gone0";
    Dialog.ReadBack(S);
    EXPECT_EQ(S.AdapterName, "gone0");
  }
  {
    // The window refreshes (and frees) its adapters while the dialog is open, then drops the list.
    TfmSettings Dialog(nullptr);
    // The dialog must keep copies of the names. Refresh and reset free the TIfItem objects it was
    // filled from, yet selecting a row and reading back still gives the right name.
    Dialog.SetAdapters("", *Adapters);
    Dialog.show();
    Adapters->Refresh();
    Adapters.reset();
    // MatchStartsWith is needed because each row ends with its address and mask.
    const int Zero = Child<QComboBox>(Dialog, "cmbIfList")->findText(QStringLiteral("corvane-test-zero"), Qt::MatchStartsWith);
    ASSERT_GE(Zero, 0);
    Child<QComboBox>(Dialog, "cmbIfList")->setCurrentIndex(Zero);
    Child<QPushButton>(Dialog, "btOK")->click();
    ASSERT_EQ(Dialog.result(), QDialog::Accepted);
    TSettings S;
    // S starts as "eth0", so the result proves ReadBack wrote the selected name.
    S.AdapterName = "eth0";
    Dialog.ReadBack(S);
    EXPECT_EQ(S.AdapterName, "corvane-test-zero");
  }
}

TEST_F(SettingsDialogTest, ReadBackGivesWhatFillingPutInAndLeavesOutOfRangeChoicesAlone)
{
  // Every value fits the controls, so reading back into a default TSettings must give In again.
  // The password carries a non-ASCII UTF-8 character and a blank to show that the text round trip
  // loses nothing.
  TSettings In;
  In.RescanFreq = 120;
  In.MaxThreads = 192;
  In.MinToTray = true;
  In.AutoUpdateEnabled = false;
  In.CustomRange = "10.0.0.1-10.0.0.9,10.0.1.1-10.0.1.9";
  In.DhcpMonitor = false;
  In.OnlineRecog = false;
  In.AutoKnownLaa = true;
  In.SoundAlert = "/usr/share/sounds/alert.ogg";
  In.ExecCommand = "/usr/local/bin/on-alert";
  In.DataRetention = 2;
  In.EnableMail = true;
  In.AutoSmtp = false;
  In.EmailOnce = false;
  In.MailServer = "smtp.example.org:587";
  In.MailSender = "corvane@example.org";
  In.Recipients = "ops@example.org, it@example.org";
  In.MailUserName = "corvane";
  In.MailPassword = "p\xC3\xA4ss word";
  In.MailConnection = 1;
  In.AdapterName = "eth0";

  TfmSettings Dialog(nullptr);
  // eth0 has no gateway and comes second, yet it is selected because it is named.
  Dialog.SetAdapters("eth0", {Adapter("wlan0", "192.168.1.2", true), Adapter("eth0", "10.0.0.2", false)});
  Dialog.FillFrom(In);
  Dialog.show();
  EXPECT_EQ(Child<QSpinBox>(Dialog, "udMaxThreads")->singleStep(), 64);
  EXPECT_EQ(Child<QSpinBox>(Dialog, "udRescanFreq")->maximum(), 1440);
  TSettings Out;
  Dialog.ReadBack(Out);
  EXPECT_EQ(Out, In);

  // Stored values the lists do not hold select nothing and are kept; out-of-range numbers clamp.
  TSettings Odd;
  // DataRetention 7 is not in its list, so it is kept from Back's copy of Odd. MaxThreads 1000
  // clamps to the spin box's maximum of 256, and RescanFreq -5 clamps to 0.
  Odd.DataRetention = 7;
  Odd.MailConnection = 9;
  Odd.MaxThreads = 1000;
  Odd.RescanFreq = -5;
  TfmSettings Second(nullptr);
  Second.FillFrom(Odd);
  TSettings Back = Odd;
  Second.ReadBack(Back);
  EXPECT_EQ(Back.DataRetention, 7);
  EXPECT_EQ(Back.MailConnection, 0); // the layout's own choice, "Regular"
  EXPECT_EQ(Back.MaxThreads, 256);
  EXPECT_EQ(Back.RescanFreq, 0);
}

TEST_F(SettingsDialogTest, MailControlsFollowTheTwoCheckBoxesAndTestNeedsARecipientAddress)
{
  struct TCase
  {
    bool Enable, Auto;
    const char* Server;
    const char* Recipients;
    bool OwnEnabled, RecipientsEnabled, TestEnabled;
  };
  // The own server fields are enabled only when mail is on and automatic settings are off.
  // Recipients and cbEmailOnce follow the mail box alone. Test needs mail on and a recipient, and
  // without automatic settings it also needs a server. Any recipient text enables Test, even one
  // that is not an address.
  const TCase Cases[] = {
      {false, false, "smtp:25", "a@b", false, false, false},
      {true, true, "", "ops@example.org", false, true, true},
      {true, true, "", "ops", false, true, true}, // Test says why "ops" is no address
      {true, false, "", "ops@example.org", true, true, false},
      {true, false, "smtp:25", "ops@example.org", true, true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.Enable << C.Auto << C.Server << " " << C.Recipients);
    TfmSettings Dialog(nullptr);
    TSettings S;
    S.EnableMail = C.Enable;
    S.AutoSmtp = C.Auto;
    S.MailServer = C.Server;
    S.MailUserName = "kept";
    S.Recipients = C.Recipients;
    Dialog.FillFrom(S);
    Dialog.show();
    EXPECT_EQ(Child<TLabeledEdit>(Dialog, "leMailServer")->isEnabled(), C.OwnEnabled);
    EXPECT_EQ(Child<TLabeledEdit>(Dialog, "lePassword")->isEnabled(), C.OwnEnabled);
    EXPECT_EQ(Child<QComboBox>(Dialog, "cmbConnType")->isEnabled(), C.OwnEnabled);
    EXPECT_EQ(Child<TLabeledEdit>(Dialog, "leRecipients")->isEnabled(), C.RecipientsEnabled);
    EXPECT_EQ(Child<QCheckBox>(Dialog, "cbEmailOnce")->isEnabled(), C.Enable);
    EXPECT_EQ(Child<QAction>(Dialog, "acTestEmail")->isEnabled(), C.TestEnabled);
    EXPECT_EQ(Child<QPushButton>(Dialog, "btTest")->isEnabled(), C.TestEnabled);
    EXPECT_EQ(Child<TLabeledEdit>(Dialog, "leUserName")->Text(), QStringLiteral("kept")); // disabled, never cleared
  }
  TfmSettings Dialog(nullptr);
  Dialog.show();
  // After show, the boxes are driven live, without FillFrom. Turning mail on enables the
  // recipients, and unchecking automatic settings enables the server field.
  Child<QCheckBox>(Dialog, "cbEnableEmail")->click();
  EXPECT_TRUE(Child<TLabeledEdit>(Dialog, "leRecipients")->isEnabled());
  Child<QCheckBox>(Dialog, "cbAutoSmtp")->setChecked(false);
  EXPECT_TRUE(Child<TLabeledEdit>(Dialog, "leMailServer")->isEnabled());
}

TEST_F(SettingsDialogTest, AutostartEntryFollowsTheCheckBoxOnOkOnly)
{
  // The fresh store's setup must leave no autostart entry, or every expectation below would start
  // from the wrong state.
  ASSERT_FALSE(AutoRunEntryExists());
  const std::vector Adapters{Adapter("eth0", "192.168.1.2", true)};
  {
    TfmSettings Dialog(nullptr);
    // The tray item is enabled only where the desktop offers a system tray.
    EXPECT_FALSE(Child<TCheckGroup>(Dialog, "cgBehaviour")->Checked(1));
    EXPECT_EQ(Child<TCheckGroup>(Dialog, "cgBehaviour")->ItemText(0), QStringLiteral("When closing, show in the notification area"));
    EXPECT_EQ(Child<TCheckGroup>(Dialog, "cgBehaviour")->ItemEnabled(0), QSystemTrayIcon::isSystemTrayAvailable());
    Dialog.SetAdapters("", Adapters);
    Dialog.show();
    Child<TCheckGroup>(Dialog, "cgBehaviour")->Item(1)->click();
    // Rejecting the dialog writes nothing, even with the box checked.
    Dialog.reject(); // closed without OK
    EXPECT_FALSE(AutoRunEntryExists());
  }
  {
    TfmSettings Dialog(nullptr);
    Dialog.SetAdapters("", Adapters);
    Dialog.show();
    Child<TCheckGroup>(Dialog, "cgBehaviour")->Item(1)->click();
    // The tray box is still unchecked before OK; OK turns it on together with autostart.
    EXPECT_FALSE(Child<TCheckGroup>(Dialog, "cgBehaviour")->Checked(0));
    Child<QPushButton>(Dialog, "btOK")->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(AutoRunEntryExists());
    // Starting with the session implies hiding to the tray on close.
    EXPECT_TRUE(Child<TCheckGroup>(Dialog, "cgBehaviour")->Checked(0));
  }
  {
    TfmSettings Dialog(nullptr);
    // A new dialog reads the box from the entry now on disk.
    EXPECT_TRUE(Child<TCheckGroup>(Dialog, "cgBehaviour")->Checked(1));
    Dialog.SetAdapters("", Adapters);
    Dialog.show();
    Child<TCheckGroup>(Dialog, "cgBehaviour")->Item(1)->click();
    Child<QPushButton>(Dialog, "btOK")->click();
    EXPECT_FALSE(AutoRunEntryExists());
    // Removing autostart does not keep hide-to-tray forced on.
    EXPECT_FALSE(Child<TCheckGroup>(Dialog, "cgBehaviour")->Checked(0));
  }
  {
    // An entry that cannot be written is reported; the dialog still ends with OK.
    const QByteArray NotAFolder = (Dir.path() + QStringLiteral("/plain-file")).toUtf8();
    QFile(QString::fromUtf8(NotAFolder)).open(QIODevice::WriteOnly);
    // XDG_CONFIG_HOME names a plain file, so the entry's folder cannot be created under it.
    setenv("XDG_CONFIG_HOME", NotAFolder.constData(), 1);
    TfmSettings Dialog(nullptr);
    Dialog.SetAdapters("", Adapters);
    Dialog.show();
    Child<TCheckGroup>(Dialog, "cgBehaviour")->Item(1)->click();
    Child<QPushButton>(Dialog, "btOK")->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    ASSERT_EQ(Boxes.Texts.size(), 1);
    EXPECT_EQ(Boxes.Icons[0], QMessageBox::Critical);
    // After the failed write, the status reads as disabled.
    EXPECT_FALSE(AutoRunStatus().GetEnabled());
  }
}

TEST(Controls, FileNameEditOffersTheFilterAndTakesOnlyAChosenFile)
{
  // Each "text|patterns" pair becomes one Qt filter, with ";" between patterns turned into blanks.
  // An empty string gives no filters.
  EXPECT_EQ(TFileNameEdit::NameFiltersOf(QStringLiteral("Audio files|*.wav;*.mp3;*.ogg")),
            QStringList{QStringLiteral("Audio files (*.wav *.mp3 *.ogg)")});
  EXPECT_EQ(TFileNameEdit::NameFiltersOf(QStringLiteral("Text|*.txt|All|*")),
            (QStringList{QStringLiteral("Text (*.txt)"), QStringLiteral("All (*)")}));
  EXPECT_TRUE(TFileNameEdit::NameFiltersOf(QString()).isEmpty());

  TModalHooksScope Hooks;
  TFileDialogOptions Seen;
  QString Answer = QStringLiteral("/tmp/chosen.wav");
  // Answer is captured by reference, so clearing it later makes the next browse return an empty
  // name, which counts as cancelled.
  Hooks->FileDialog = [&](QWidget*, const TFileDialogOptions& Options) {
    Seen = Options;
    return Answer;
  };
  TFileNameEdit Edit;
  Edit.SetFilter(QStringLiteral("Audio files|*.wav"));
  Edit.SetFileName(QStringLiteral("/tmp/old.wav"));
  Edit.BrowseButton()->click();
  // Browse asks for an existing file to open, not save, and starts from the current name with the
  // converted filter.
  EXPECT_TRUE(Seen.MustExist);
  EXPECT_FALSE(Seen.Save);
  EXPECT_EQ(Seen.FileName, QStringLiteral("/tmp/old.wav"));
  EXPECT_EQ(Seen.NameFilters, QStringList{QStringLiteral("Audio files (*.wav)")});
  EXPECT_EQ(Edit.FileName(), QStringLiteral("/tmp/chosen.wav"));
  Answer.clear(); // cancelled
  Edit.BrowseButton()->click();
  // A cancelled browse keeps the previous name.
  EXPECT_EQ(Edit.FileName(), QStringLiteral("/tmp/chosen.wav"));
}
