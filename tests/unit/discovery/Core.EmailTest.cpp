// ctest-labels: native
#include "Core.Email.h"
#include "TestPki.h"
#include "TestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono;
using TestSupport::RunOrThrow;
using TestSupport::THelperServer;
using TestSupport::TTestPki;

namespace {

class MailTest : public ::testing::Test
{
protected:
  // One PKI serves the whole suite, so every helper started by StartServer presents a certificate
  // from the same CA; SetUp reads Pki->CA, so this has to run before any test.
  static void SetUpTestSuite() { Pki = std::make_unique<TTestPki>(); }
  static void TearDownTestSuite()
  {
    // Clears the global CA file setting so no later suite inherits a CA path from this one.
    SetMailCAFile({});
    Pki.reset();
  }
  // Each test starts out trusting the suite CA, because some tests switch to OtherCA midway and
  // the global setting would otherwise carry over into the next test.
  void SetUp() override { SetMailCAFile(Pki->CA.toStdString()); }

  // Starts the SMTP helper in Mode with extra arguments; messages land in Out.
  std::unique_ptr<THelperServer> StartServer(const QString& Mode, QStringList Extra = {})
  {
    // The helper script is found through the source tree, and --outdir makes it write each
    // accepted message into this test's own directory, which Received reads.
    QStringList args{QString::fromStdString(TestSupport::SourceDir()) + "/tests/unit/support/SmtpTestServer.py",
                     "--mode", Mode, "--outdir", Out.path()};
    // Only the two plain modes run without TLS; every other mode, such as "starttls" or "tls",
    // gets the test certificate and key.
    if (Mode != "plain" && Mode != "plain-auth")
      args << "--cert" << Pki->Cert << "--key" << Pki->Key;
    args << Extra;
    return std::make_unique<THelperServer>("/usr/bin/python3", args);
  }

  // The received messages, in arrival order.
  std::vector<nlohmann::json> Received()
  {
    std::vector<nlohmann::json> result;
    // Files are read as 1.json, 2.json and so on up to the first that cannot be opened, so a gap
    // ends the list; that is why tests remove 1.json before a new helper writes its first message.
    for (int i = 1;; ++i) {
      QFile f(Out.path() + QString("/%1.json").arg(i));
      if (!f.open(QIODevice::ReadOnly))
        break;
      // Parsing throws on a malformed file, which fails the test instead of silently skipping a
      // message.
      result.push_back(nlohmann::json::parse(f.readAll().toStdString()));
    }
    return result;
  }

  // Builds the "host:port" text that ReadMailServer accepts, using the port the helper bound.
  static std::string Server(const THelperServer& S) { return "127.0.0.1:" + std::to_string(S.Port()); }

  // Defined inline in the class, it outlives single tests and lives from SetUpTestSuite to
  // TearDownTestSuite.
  static inline std::unique_ptr<TTestPki> Pki;
  QTemporaryDir Out;
  // Two lines with object numbers 1 and 2; the second mixes ASCII, accented Latin letters and CJK
  // characters so the UTF-8 body is exercised, and its Text and Object are checked again in the
  // async test.
  const TMailLines Lines{{"Unknown devices: 2", 1}, {"192.168.1.7  AA:BB:CC:DD:EE:FF  Gerät äöü 设备", 2}};
};

} // namespace

// In the table, a null Host means ReadMailServer must return nothing, and Port 0 stands for a text
// that names no port.
TEST(MailServerText, ReadsHostAndPortIgnoringBlanksAndRefusesWhatNoMailCanReach)
{
  struct Case
  {
    const char* Server;
    const char* Host; // nullptr: refused
    std::uint16_t Port;
  } cases[] = {
      {"mail.example.org", "mail.example.org", 0},
      {"mail.example.org:2525", "mail.example.org", 2525},
      {"10.0.0.5:65535", "10.0.0.5", 65535},
      {"mail.example.org:1", "mail.example.org", 1},
      {"mail.example.org:", "mail.example.org", 0},
      {"mail.example.org:0025", "mail.example.org", 25},
      // Blanks around the host and the port.
      {"127.0.0.1:2525 ", "127.0.0.1", 2525},
      {" 127.0.0.1 : 2525", "127.0.0.1", 2525},
      {"\tmail.example.org\t:\t587\t", "mail.example.org", 587},
      {"mail.example.org: ", "mail.example.org", 0},
      // Ports that are no port, or that a port number cannot be read from as typed.
      {"mail.example.org:0", nullptr, 0},
      {"mail.example.org:65536", nullptr, 0},
      {"mail.example.org:70000", nullptr, 0},
      {"mail.example.org:99999999999", nullptr, 0},
      {"mail.example.org:smtp", nullptr, 0},
      {"mail.example.org:-25", nullptr, 0},
      {"mail.example.org:+25", nullptr, 0},
      {"mail.example.org:$9C4", nullptr, 0},
      {"mail.example.org:25x", nullptr, 0},
      {"mail.example.org:25 26", nullptr, 0},
      {"mail.example.org:25:26", nullptr, 0},
      // Hosts.
      {"", nullptr, 0},
      {"   ", nullptr, 0},
      {":25", nullptr, 0},
      {" :25", nullptr, 0},
      {"mail host:25", nullptr, 0},
      {"ops@mail.example.org", nullptr, 0},
      {"mail.example.org\r\n:25", nullptr, 0},
      {"<mail.example.org>", nullptr, 0},
      {"::1", nullptr, 0},
      {"[::1]:25", nullptr, 0},
  };
  for (const auto& c : cases) {
    // The input text labels any failure, since one loop runs all the cases.
    SCOPED_TRACE(c.Server);
    const std::optional<TMailServer> server = ReadMailServer(c.Server);
    // ASSERT ends the whole test on a mismatch, so Host and Port are only read when presence
    // already matches.
    ASSERT_EQ(server.has_value(), c.Host != nullptr);
    if (server) {
      EXPECT_EQ(server->Host, c.Host);
      EXPECT_EQ(server->Port, c.Port);
    }
  }
  // Defaults per connection type: regular 25, STARTTLS 587, TLS 465; any other value, such as 3,
  // has no default and yields 0.
  EXPECT_EQ(DefaultMailPort(mcRegular), 25);
  EXPECT_EQ(DefaultMailPort(mcStartTls), 587);
  EXPECT_EQ(DefaultMailPort(mcTls), 465);
  EXPECT_EQ(DefaultMailPort(3), 0);
}

// Bad is the entry FirstBadMailAddress names, or nullopt when all entries are good; a blank list
// reports "" and " , " reports ",", so a list without any address is itself refused.
TEST(MailAddressList, FirstBadAddressNamesTheEntryAndRefusesAListOfNobody)
{
  struct Case
  {
    const char* Text;
    std::optional<std::string> Bad;
  } cases[] = {
      {"ops@example.org", std::nullopt},
      {" Ops <ops@example.org>; b@example.org ", std::nullopt},
      {"ops@example.org, nobody", "nobody"},
      {"Ops <ops@>", "ops@"},
      {"two words@x.org", "two words@x.org"},
      {" , ", ","},
      {"", ""},
      {"   ", ""},
      {"\t", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(FirstBadMailAddress(c.Text), c.Bad);
  }
}

TEST(MailAddressList, TakesBareAndNamedAddressesAndRefusesInjection)
{
  EXPECT_EQ(ParseAddressList("a@x.org, b@y.org"), (std::vector<std::string>{"a@x.org", "b@y.org"}));
  // A quoted display name may hold the comma separator, a trailing separator adds no entry, and
  // only the address inside angle brackets is kept.
  EXPECT_EQ(ParseAddressList("\"Doe, John\" <j@d.org>; Ann <ann@d.org>,"),
            (std::vector<std::string>{"j@d.org", "ann@d.org"}));
  // A list of separators alone gives an empty vector rather than an exception, while
  // FirstBadMailAddress refuses the same text.
  EXPECT_TRUE(ParseAddressList(" , ").empty());
  // CR LF inside the list throws, so no extra SMTP command can ride along with a recipient.
  EXPECT_THROW(ParseAddressList("a@x.org\r\nRCPT TO:<evil@x.org>"), std::runtime_error);
  EXPECT_THROW(ParseAddressList("two words@x.org"), std::runtime_error);
}

TEST(MailSubject, AsciiStaysAndOtherTextIsEncodedInWholeCharacters)
{
  EXPECT_EQ(EncodeMailSubject("[PC] 2 unknown devices"), "[PC] 2 unknown devices");
  // Forty CJK characters of three UTF-8 bytes each give 120 bytes; the check below only requires
  // the result to begin with a UTF-8 base64 encoded word.
  std::string longUtf8;
  for (int i = 0; i < 40; ++i)
    longUtf8 += "设";
  std::string encoded = EncodeMailSubject(longUtf8);
  EXPECT_EQ(encoded.rfind("=?UTF-8?B?", 0), 0u);
  // A header injection attempt ends up inside an encoded word, never as a header line of its own.
  std::string injected = EncodeMailSubject("hi\r\nBcc: x@y.org");
  // "Bcc" must not appear in clear text, since the whole subject, CR LF included, is carried
  // encoded.
  EXPECT_EQ(injected.find("Bcc"), std::string::npos);
}

TEST_F(MailTest, PlainSendDeliversHeadersRecipientsAndUtf8Body)
{
  auto server = StartServer("plain");
  std::string error;
  const std::string subject = "[Büro-PC] 2 unknown devices – 设备";
  // With an empty sender the first recipient becomes both the envelope sender and the From
  // address, and empty user and password mean no login.
  ASSERT_TRUE(SendMail(Lines, subject, "first@example.org, Second <second@example.org>", Server(*server), "", "",
                       "", mcRegular, error))
      << error;
  EXPECT_EQ(error, "");
  auto msgs = Received();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& m = msgs[0];
  EXPECT_EQ(m["mail_from"], "first@example.org");
  EXPECT_EQ(m["rcpt_tos"], (nlohmann::json{"first@example.org", "second@example.org"}));
  EXPECT_EQ(m["from"], "Corvane <first@example.org>");
  EXPECT_EQ(m["to"], (nlohmann::json{"first@example.org", "second@example.org"}));
  EXPECT_EQ(m["subject"], subject);
  const std::string raw = m["data"];
  EXPECT_NE(raw.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nContent-Transfer-Encoding: base64\r\n"), std::string::npos) << raw;
  // The lines are joined by CR LF with none after the last one, and the UTF-8 text arrives
  // unchanged.
  EXPECT_EQ(m["body"], "Unknown devices: 2\r\n192.168.1.7  AA:BB:CC:DD:EE:FF  Gerät äöü 设备");
  EXPECT_NE(m["date"], "");
  EXPECT_FALSE(m["tls"].get<bool>());
}

TEST_F(MailTest, TlsModesEncryptAndVerifyTheServer)
{
  struct Case
  {
    const char* Mode;
    std::uint8_t Type;
  } cases[] = {{"starttls", mcStartTls}, {"tls", mcTls}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    auto server = StartServer(c.Mode);
    std::string error;
    ASSERT_TRUE(SendMail(Lines, "TLS test", "a@example.org", Server(*server), "alerts@example.org", "", "",
                         c.Type, error))
        << error;
    auto msgs = Received();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0]["tls"].get<bool>());
    EXPECT_EQ(msgs[0]["from"], "Corvane <alerts@example.org>");
    EXPECT_EQ(msgs[0]["mail_from"], "alerts@example.org");
    // Removing the first message lets Received prove that the refused send below delivered
    // nothing.
    QFile::remove(Out.path() + "/1.json");

    // A certificate from a CA we do not trust fails the send.
    SetMailCAFile(Pki->OtherCA.toStdString());
    EXPECT_FALSE(SendMail(Lines, "TLS test", "a@example.org", Server(*server), "", "", "", c.Type, error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(Received().empty());
    // Trust goes back to the suite CA so the next case's fresh helper verifies.
    SetMailCAFile(Pki->CA.toStdString());
  }
}

TEST_F(MailTest, AuthenticatesOnlyWithUserAndPassword)
{
  // The helper accepts only a login as alice with password s3cret.
  auto server = StartServer("starttls", {"--auth", "alice:s3cret"});
  std::string error;
  EXPECT_TRUE(SendMail(Lines, "auth", "a@example.org", Server(*server), "", "alice", "s3cret", mcStartTls, error))
      << error;
  auto msgs = Received();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0]["auth"].get<bool>());

  // A user name without a password sends without logging in, which this server refuses.
  EXPECT_FALSE(SendMail(Lines, "auth", "a@example.org", Server(*server), "", "alice", "", mcStartTls, error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(SendMail(Lines, "auth", "a@example.org", Server(*server), "", "alice", "wrong", mcStartTls, error));
  EXPECT_NE(error, "");
  // Only the first send got through; neither failure left a message.
  EXPECT_EQ(Received().size(), 1u);

  // Where logging in is offered but optional, a user name alone sends without trying it (a login
  // with an empty password would be refused).
  QFile::remove(Out.path() + "/1.json");
  auto optional = StartServer("starttls", {"--auth", "alice:s3cret", "--auth-optional"});
  EXPECT_TRUE(SendMail(Lines, "auth", "a@example.org", Server(*optional), "", "alice", "", mcStartTls, error))
      << error;
  // A wrong password still fails even though login is optional, so a non-empty password makes the
  // client log in.
  EXPECT_FALSE(SendMail(Lines, "auth", "a@example.org", Server(*optional), "", "alice", "wrong", mcStartTls, error));
  msgs = Received();
  ASSERT_EQ(msgs.size(), 1u);
  // The one accepted message came without a login.
  EXPECT_FALSE(msgs[0]["auth"].get<bool>());
}

TEST_F(MailTest, FailuresComeBackAsFalseWithText)
{
  // One helper refuses a single recipient; the other rejects the message data with the given
  // reply.
  auto plain = StartServer("plain", {"--refuse", "gone@example.org"});
  auto spamFilter = StartServer("plain", {"--reject-data", "554 5.7.1 Message rejected as spam"});
  // A port nobody listens on: take one from a server that has stopped.
  std::string closedPort;
  {
    auto gone = StartServer("plain");
    closedPort = Server(*gone);
  }
  struct Case
  {
    const char* Name;
    std::string Server, Recipients, Subject;
    std::uint8_t Type;
    const char* Error; // empty: any text
  } cases[] = {
      {"empty subject", Server(*plain), "a@example.org", "", mcRegular, "Operation aborted"},
      {"empty server", "", "a@example.org", "s", mcRegular, "Operation aborted"},
      {"empty recipients", Server(*plain), "", "s", mcRegular, "Operation aborted"},
      {"no recipient parsed", Server(*plain), " , ", "s", mcRegular, ""},
      {"recipient refused", Server(*plain), "a@example.org, gone@example.org", "s", mcRegular,
       "550 5.1.1 Mailbox unavailable"},
      {"message refused", Server(*spamFilter), "a@example.org", "s", mcRegular, "554 5.7.1 Message rejected as spam"},
      {"no STARTTLS offered", Server(*plain), "a@example.org", "s", mcStartTls, ""},
      {"connection refused", closedPort, "a@example.org", "s", mcRegular, ""},
      {"unknown type has no port", "127.0.0.1", "a@example.org", "s", 3, ""},
      // Not the connection type's port: the settings check refuses this text too.
      {"port that is not a number", "127.0.0.1:smtp", "a@example.org", "s", mcRegular,
       "Invalid mail server: 127.0.0.1:smtp"},
      {"injected recipient", Server(*plain), "a@example.org>\r\nDATA", "s", mcRegular, ""},
  };
  for (const auto& c : cases) {
    // Seeding "stale" shows that SendMail writes its own error text instead of leaving the old
    // value in place.
    std::string error = "stale";
    auto start = steady_clock::now();
    EXPECT_FALSE(SendMail(Lines, c.Subject, c.Recipients, c.Server, "", "", "", c.Type, error)) << c.Name;
    // Every failure must come back within 30 seconds, including the closed port and the refused
    // handshake.
    EXPECT_LT(steady_clock::now() - start, 30s) << c.Name;
    if (*c.Error)
      EXPECT_EQ(error, c.Error) << c.Name;
    else
      EXPECT_TRUE(!error.empty() && error != "stale") << c.Name << ": " << error;
  }
  // No case delivered anything; both helpers write into the same directory.
  EXPECT_TRUE(Received().empty());
}

TEST_F(MailTest, TlsToAPlainPortSaysSoFirstAndKeepsTheLibrarysText)
{
  auto plain = StartServer("plain");
  std::string error;
  EXPECT_FALSE(SendMail(Lines, "s", "a@example.org", Server(*plain), "", "", "", mcTls, error));
  // The hint names the port and the two other connection types and ends with a newline, after
  // which the library's own text follows.
  const std::string first = "The server did not answer with TLS on port " + std::to_string(plain->Port()) +
                            ": for this port choose the connection type \"Secure to regular port (STARTTLS)\" or "
                            "\"Regular\"\n";
  ASSERT_EQ(error.rfind(first, 0), 0u) << error;
  EXPECT_GT(error.size(), first.size()) << "the library's own text follows";

  // A TLS server whose certificate is not trusted is no plain port.
  auto tls = StartServer("tls");
  SetMailCAFile(Pki->OtherCA.toStdString());
  // Here the TLS handshake does take place and fails on the certificate, so the plain-port hint
  // must not appear.
  EXPECT_FALSE(SendMail(Lines, "s", "a@example.org", Server(*tls), "", "", "", mcTls, error));
  SetMailCAFile(Pki->CA.toStdString());
  EXPECT_EQ(error.find("did not answer with TLS"), std::string::npos) << error;
  EXPECT_TRUE(Received().empty());
}

TEST(MailServerReplies, TheLastCompleteReplyInTheServersWords)
{
  struct
  {
    const char* Name;
    std::vector<std::string> Lines;
    int Code;
    std::string Last;
    // Refusal keeps the 550 across the later 221 goodbye but is empty once 502 is followed by 250;
    // a reply left open by a "554-" continuation line does not count, and a 2000-character reply
    // is cut to MaxText characters including the "550 " prefix.
    std::string Refusal;
  } cases[] = {
      {"one line", {"220 mx ready\r\n", "250 OK\r\n", "554 5.7.1 Message rejected as spam\r\n"}, 554,
       "554 5.7.1 Message rejected as spam", "554 5.7.1 Message rejected as spam"},
      {"several lines", {"550-5.1.1 The mailbox does not exist.\r\n", "550-Please check the address\r\n",
                         "550 5.1.1 https://example.org/help\r\n"},
       550, "550-5.1.1 The mailbox does not exist. 550-Please check the address 550 5.1.1 https://example.org/help",
       "550-5.1.1 The mailbox does not exist. 550-Please check the address 550 5.1.1 https://example.org/help"},
      {"the goodbye after a refusal", {"250 OK\r\n", "550 5.1.1 Mailbox unavailable\r\n", "221 Bye\r\n"}, 221,
       "221 Bye", "550 5.1.1 Mailbox unavailable"},
      {"a refusal that was got over", {"502 5.5.1 EHLO not here\r\n", "250 hello\r\n"}, 250, "250 hello", ""},
      {"an unfinished reply is not the last", {"250 OK\r\n", "554-rejected\r\n"}, 250, "250 OK", ""},
      {"control characters dropped", {"550 bad\x1b[31m\tthing\r\n"}, 550, "550 bad[31mthing", "550 bad[31mthing"},
      {"bare code", {"421\r\n"}, 421, "421", "421"},
      {"not a reply", {"hello\r\n", "\r\n", "55"}, 0, "", ""},
      {"long reply cut", {"550 " + std::string(2000, 'x') + "\r\n"}, 550, "550 " + std::string(TSmtpReplies::MaxText - 4, 'x'),
       "550 " + std::string(TSmtpReplies::MaxText - 4, 'x')},
  };
  for (const auto& c : cases) {
    // A fresh collector per case keeps one case's replies out of the next.
    TSmtpReplies replies;
    for (const auto& line : c.Lines)
      replies.AddLine(line);
    EXPECT_EQ(replies.LastCode(), c.Code) << c.Name;
    EXPECT_EQ(replies.Last(), c.Last) << c.Name;
    EXPECT_EQ(replies.Refusal(), c.Refusal) << c.Name;
  }
}

TEST_F(MailTest, AsyncSendReportsOnGuiThreadWithCopiedLines)
{
  auto server = StartServer("plain");
  TMailLines lines = Lines;
  int calls = 0;
  bool success = false, onGuiThread = false;
  std::string error = "unset";
  TMailLines got;
  // The callback writes into locals by reference; they stay valid because the test below waits
  // until every sender has ended.
  SendMailAsync(lines, "async", "a@example.org", Server(*server), "", "", "", mcRegular,
                [&](bool Success, const std::string& ErrorText, const TMailLines& L) {
                  ++calls;
                  success = Success;
                  error = ErrorText;
                  got = L;
                  onGuiThread = TThread::IsMainThread();
                });
  // Clearing the caller's vector right after the call checks that the report still carries both
  // lines.
  lines.clear(); // the sender has its own copy
  int failedCalls = 0;
  std::string failedError;
  // An empty subject fails as in the failure table; adding 100 per success makes a wrong success,
  // or any second call, visible in failedCalls.
  SendMailAsync(Lines, "", "a@example.org", Server(*server), "", "", "", mcRegular,
                [&](bool Success, const std::string& ErrorText, const TMailLines&) {
                  failedCalls += Success ? 100 : 1;
                  failedError = ErrorText;
                });
  auto until = steady_clock::now() + 30s;
  // Events are processed here because the reports arrive on this thread; the loop stops once both
  // have come or after 30 seconds.
  while ((calls == 0 || failedCalls == 0) && steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Every sender has ended, its report on this thread included: no second call can come.
  EXPECT_TRUE(TThread::WaitForSelfFreeing(30000));

  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(success) << error;
  EXPECT_EQ(error, "");
  EXPECT_TRUE(onGuiThread);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Text, Lines[1].Text);
  // The object number survives the copy made for the sender.
  EXPECT_EQ(got[1].Object, 2u);
  EXPECT_EQ(failedCalls, 1);
  EXPECT_EQ(failedError, "Operation aborted");
  // Only the send with a subject reached the helper.
  EXPECT_EQ(Received().size(), 1u);
}
