// ctest-labels: native
// The settings dialog's test mail through a local SMTP server: its box comes also when the dialog
// is gone, and the automatic settings go through the relay account.
#include "Core.Email.h"
#include "FindChild.h"
#include "FreshStore.h"
#include "GUI.ActionList.h"
#include "GUI.Modal.h"
#include "GUI.Settings.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "Wait.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

using TestSupport::Child;

namespace {

// Each test gets a fresh store in its own temporary folder, a second folder where the helper SMTP
// server writes what it receives, and an owner widget that parents every settings dialog. Message
// boxes are recorded through the modal hooks instead of being shown.
class SettingsMailTest : public ::testing::Test
{
protected:
  // One PKI serves the whole suite. SetUp reads its CA and StartServer reads its certificate and
  // key, so it must exist before any test runs.
  static void SetUpTestSuite() { Pki = std::make_unique<TestSupport::TTestPki>(); }
  static void TearDownTestSuite()
  {
    // The mail CA setting is cleared before the PKI it names is destroyed.
    SetMailCAFile({});
    Pki.reset();
  }
  void SetUp() override
  {
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
    // Mail connections made during the test are pointed at the suite's CA, the same PKI whose
    // certificate the starttls server presents.
    SetMailCAFile(Pki->CA.toStdString());
    Hooks->MessageDlg = [this](QWidget* Parent, const QString&, const QString& Text, QMessageBox::Icon Icon,
                               QMessageBox::StandardButtons) {
      Parents << Parent;
      Boxes << Text;
      Icons.push_back(Icon);
      return QMessageBox::Ok;
    };
  }
  // Frees the database before the fixture's members, Dir among them, are destroyed.
  void TearDown() override { FreeDatabase(); }

  // Starts the Python helper from the source tree in the given mode, with Out as the folder for
  // received mail. Only "starttls" mode gets the PKI's certificate and key. Extra is appended
  // last, for example "--refuse" with an address or "--auth" with credentials.
  std::unique_ptr<TestSupport::THelperServer> StartServer(const QString& Mode, QStringList Extra = {})
  {
    QStringList Args{QString::fromStdString(TestSupport::SourceDir()) + QStringLiteral("/tests/unit/support/SmtpTestServer.py"),
                     QStringLiteral("--mode"), Mode, QStringLiteral("--outdir"), Out.path()};
    if (Mode == QStringLiteral("starttls"))
      Args << QStringLiteral("--cert") << Pki->Cert << QStringLiteral("--key") << Pki->Key;
    Args << Extra;
    return std::make_unique<TestSupport::THelperServer>(QStringLiteral("/usr/bin/python3"), Args);
  }

  // Reads 1.json, 2.json and so on from Out and stops at the first number with no file, so with no
  // mail the result is empty. Each file is parsed as JSON, and a malformed file throws.
  std::vector<nlohmann::json> Received() const
  {
    std::vector<nlohmann::json> Result;
    for (int I = 1;; ++I) {
      QFile F(Out.path() + QStringLiteral("/%1.json").arg(I));
      if (!F.open(QIODevice::ReadOnly))
        break;
      Result.push_back(nlohmann::json::parse(F.readAll().toStdString()));
    }
    return Result;
  }

  // Serves the event loop until a box has come, at most 30 s.
  bool WaitForBox() { return TestSupport::WaitUntil([&] { return !Boxes.isEmpty(); }, 30000); }

  // Presses Test in a new dialog owned by Owner and destroys the dialog at once, before the mail
  // thread can report.
  void SendAndCloseDialog(const TSettings& S)
  {
    // The dialog is created on the heap with Owner as its parent so the test can delete it in the
    // middle of a send.
    auto* Dialog = new TfmSettings(&Owner);
    // Watch turns null on deletion; the assertion below proves the dialog is gone before any box
    // can come.
    QPointer<TfmSettings> Watch(Dialog);
    Dialog->FillFrom(S);
    Dialog->show();
    ASSERT_TRUE(Child<TActionList>(*Dialog, "alSettings")->Execute(Child<QAction>(*Dialog, "acTestEmail")));
    delete Dialog;
    ASSERT_TRUE(Watch.isNull());
  }

  static inline std::unique_ptr<TestSupport::TTestPki> Pki;
  QTemporaryDir Dir;
  QTemporaryDir Out;
  QWidget Owner;
  TModalHooksScope Hooks;
  QList<QWidget*> Parents;
  QStringList Boxes;
  std::vector<QMessageBox::Icon> Icons;
};

} // namespace

TEST_F(SettingsMailTest, TestMailReportsAfterTheDialogIsGone)
{
  // The refused address is the one the second half of this test sends to.
  const auto Server = StartServer(QStringLiteral("plain"), {QStringLiteral("--refuse"), QStringLiteral("nobody@example.org")});
  TSettings S;
  S.EnableMail = true;
  S.AutoSmtp = false;
  // The helper's own port is written after the host, so the regular connection type's default port
  // is not used.
  S.MailServer = "127.0.0.1:" + std::to_string(Server->Port());
  S.MailSender = "corvane@example.org";
  S.Recipients = "ops@example.org";
  S.MailConnection = mcRegular;
  SendAndCloseDialog(S);
  ASSERT_TRUE(WaitForBox());
  EXPECT_EQ(Boxes, QStringList{QStringLiteral("E-mail sent successfully")});
  EXPECT_EQ(Icons[0], QMessageBox::Information);
  // The box hangs on Owner, because the dialog that started the send no longer exists.
  EXPECT_EQ(Parents[0], &Owner);
  const auto Mails = Received();
  ASSERT_EQ(Mails.size(), 1u);
  EXPECT_EQ(Mails[0]["subject"], "Corvane");
  EXPECT_EQ(Mails[0]["rcpt_tos"], nlohmann::json::array({"ops@example.org"}));
  EXPECT_EQ(Mails[0]["mail_from"], "corvane@example.org");
  EXPECT_NE(std::string(Mails[0]["body"]).find("Test message from Corvane"), std::string::npos);

  // A refused recipient: the error box with the server's word.
  Boxes.clear();
  // Only the recipient changes, so the refusal alone causes the failure.
  S.Recipients = "nobody@example.org";
  SendAndCloseDialog(S);
  ASSERT_TRUE(WaitForBox());
  EXPECT_TRUE(Boxes[0].startsWith(QStringLiteral("E-mail sending failed\n\n"))) << Boxes[0].toStdString();
  // Being longer than the prefix shows that the server's reason follows it.
  EXPECT_GT(Boxes[0].size(), QStringLiteral("E-mail sending failed\n\n").size());
  EXPECT_EQ(Icons.back(), QMessageBox::Critical);
  // Still one file, because the refused mail was never stored.
  EXPECT_EQ(Received().size(), 1u);
}

TEST_F(SettingsMailTest, AStoredServerWithBlanksAroundItsPortSendsToThatPort)
{
  const auto Server = StartServer(QStringLiteral("plain"));
  const std::string Port = std::to_string(Server->Port());
  // As a settings check that ignored the blanks let them be saved; the connection type's own port
  // (25) has no server here.
  const std::string Stored[] = {"127.0.0.1:" + Port + " ", " 127.0.0.1 :\t" + Port};
  for (const std::string& Text : Stored) {
    SCOPED_TRACE(Text);
    Boxes.clear();
    TSettings S;
    S.EnableMail = true;
    S.AutoSmtp = false;
    S.MailServer = Text;
    S.Recipients = "ops@example.org";
    S.MailConnection = mcRegular;
    SendAndCloseDialog(S);
    ASSERT_TRUE(WaitForBox());
    EXPECT_EQ(Boxes.join('|').toStdString(), "E-mail sent successfully");
  }
  EXPECT_EQ(Received().size(), 2u);
}

TEST_F(SettingsMailTest, AutomaticSettingsSendThroughTheRelayAccountOrFailClearlyWithoutOne)
{
  // This helper speaks STARTTLS and accepts only the relay account given with "--auth".
  const auto Relay = StartServer(QStringLiteral("starttls"), {QStringLiteral("--auth"), QStringLiteral("relay:s3cret")});
  TSettings S;
  S.EnableMail = true;
  S.AutoSmtp = true;
  S.Recipients = "ops@example.org";
  // The user's own server settings are not used with automatic settings.
  S.MailServer = "127.0.0.1:1";
  S.MailSender = "own@example.org";
  S.RelayServer = "127.0.0.1:" + std::to_string(Relay->Port());
  S.RelaySender = "relay@example.org";
  S.RelayUserName = "relay";
  S.RelayPassword = "s3cret";
  SendAndCloseDialog(S);
  ASSERT_TRUE(WaitForBox());
  EXPECT_EQ(Boxes, QStringList{QStringLiteral("E-mail sent successfully")});
  const auto Mails = Received();
  ASSERT_EQ(Mails.size(), 1u);
  EXPECT_EQ(Mails[0]["mail_from"], "relay@example.org");
  EXPECT_TRUE(Mails[0]["tls"]);
  EXPECT_TRUE(Mails[0]["auth"]);

  Boxes.clear();
  // With no relay server the send fails before any connection. The box is the failure prefix
  // followed by SNoMailRelay, and the helper still holds one mail.
  S.RelayServer.clear();
  SendAndCloseDialog(S);
  ASSERT_TRUE(WaitForBox());
  EXPECT_EQ(Boxes, QStringList{QStringLiteral("E-mail sending failed\n\n") + QString::fromUtf8(SNoMailRelay)});
  EXPECT_EQ(Parents.back(), &Owner);
  EXPECT_EQ(Received().size(), 1u);
}
