// ctest-labels: native
#include "Core.Lang.h"
#include "General.DateTime.h"
#include "General.OnlineUpdate.h"
#include "RTL.Thread.h"
#include "TestProcess.h"
#include "Wait.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>

using namespace std::chrono;
using TestSupport::THelperServer;

namespace {

// A check thread whose local version the test chooses (nullopt: reading it fails).
class TTestThread : public TOnlineThread
{
public:
  // URL and Silent go to TOnlineThread; Local is kept for ReadProductVersion, which this class
  // overrides so the real version is never read.
  TTestThread(std::string URL, bool Silent, std::optional<std::string> Local)
      : TOnlineThread(std::move(URL), Silent), FLocal(std::move(Local))
  {
  }
  // Stops the thread here, while ReadProductVersion is still this class's override and FLocal
  // still exists, since the base destructor runs only after this one.
  ~TTestThread() override { TerminateAndWait(); }

protected:
  // An empty optional throws, giving result 2 with no request sent; an empty string also gives 2,
  // but its request still goes out.
  std::string ReadProductVersion() override
  {
    if (!FLocal)
      throw std::runtime_error("no version resource");
    return *FLocal;
  }

private:
  std::optional<std::string> FLocal;
};

class TTestUpdate : public TOnlineUpdate
{
public:
  using TOnlineUpdate::TOnlineUpdate;
  // Copied into each thread when it is created, so a change affects only later checks.
  std::optional<std::string> Local = "1.2.0";

protected:
  // Each check gets a TTestThread, so no check of this class reads the real product version.
  std::unique_ptr<TOnlineThread> CreateThread(const std::string& URL, bool Silent) override
  {
    return std::make_unique<TTestThread>(URL, Silent, Local);
  }
};

// Receives what QDesktopServices::openUrl would hand to the browser.
class TUrlCatcher : public QObject
{
  Q_OBJECT
public:
  // QDesktopServices::setUrlHandler calls the slot by its name, so open must stay a slot with this
  // signature.
  QList<QUrl> Urls;
public slots:
  void open(const QUrl& Url) { Urls << Url; }
};

// Runs the event loop until Done is true or Limit passes; the limit is passed on in milliseconds.
void PumpUntil(const std::function<bool()>& Done, milliseconds Limit = 30s)
{
  TestSupport::WaitUntil(Done, int(Limit.count()));
}

// Every check thread has ended (their end, on this thread, included).
bool ChecksEnded()
{
  // Waits up to 30 s; TThread::WaitForSelfFreeing(0), as used below, only reports whether no check
  // thread is left.
  return TThread::WaitForSelfFreeing(30000);
}

class OnlineUpdateTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The helper server serves Dir, writes the requests it gets to requests.log in it, and answers
    // /redirect with a redirect to the version file.
    ASSERT_TRUE(QDir().mkpath(Dir.path() + "/products/corvane"));
    Server = std::make_unique<THelperServer>(
        "/usr/bin/python3",
        QStringList{QString::fromStdString(TestSupport::SourceDir()) + "/tests/unit/support/HttpTestServer.py",
                    "--dir", Dir.path(), "--redirect-to", "/products/corvane/version.txt"});
    Base = "http://127.0.0.1:" + std::to_string(Server->Port());
    VersionURL = Base + "/products/corvane/version.txt";
  }

  void WriteVersionFile(const std::string& Text)
  {
    QFile f(Dir.path() + "/products/corvane/version.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Text.data(), static_cast<qint64>(Text.size()));
  }

  QStringList Requests()
  {
    QFile f(Dir.path() + "/requests.log");
    // No log file means the server saw no request, so an empty list.
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  // Runs one check thread to its end and returns its result.
  int RunThread(const std::string& URL, std::optional<std::string> Local)
  {
    TTestThread thread(URL, true, std::move(Local));
    thread.Start();
    thread.WaitFor();
    return thread.ReturnValue;
  }

  QTemporaryDir Dir;
  std::unique_ptr<THelperServer> Server;
  std::string Base, VersionURL;
};

} // namespace

TEST_F(OnlineUpdateTest, ThreadResultsByVersionFileAndAnswer)
{
  // Results seen here: 0 for the same version with letter case ignored, 1 for any other text, even
  // an older one or one with a line break, 2 for an empty local version, 3 for an empty answer, a
  // 404 or an unfollowed redirect.
  struct Case
  {
    const char* Name;
    std::string File;  // content of version.txt
    std::string Path;  // path asked for
    std::optional<std::string> Local;
    int Result;
  } cases[] = {
      {"same in another case", "1.2.0-BETA", "/products/corvane/version.txt", "1.2.0-Beta", 0},
      {"trailing line break", "1.2.0\n", "/products/corvane/version.txt", "1.2.0", 1},
      {"older remote", "1.1.9", "/products/corvane/version.txt", "1.2.0", 1},
      {"empty version file", "", "/products/corvane/version.txt", "1.2.0", 3},
      {"404", "1.2.0", "/products/corvane/missing.txt", "1.2.0", 3},
      {"redirect not followed", "1.2.0", "/redirect", "1.2.0", 3},
      {"empty local version", "1.2.0", "/products/corvane/version.txt", "", 2},
  };
  for (const auto& c : cases) {
    // Each case rewrites version.txt before its run, so no case sees an earlier case's file.
    WriteVersionFile(c.File);
    EXPECT_EQ(RunThread(Base + c.Path, c.Local), c.Result) << c.Name;
  }
  // Every case asked the server once, with the local version and a tick count in the query.
  QStringList requests = Requests();
  ASSERT_EQ(requests.size(), int(std::size(cases)));
  // The local version is sent as given, letter case and all.
  EXPECT_TRUE(std::regex_match(requests[0].toStdString(),
                               std::regex(R"(/products/corvane/version\.txt\?ver=1\.2\.0-Beta&random=\d+)")))
      << requests[0].toStdString();
  // The last case, with an empty local version, still sends a request, with ver left empty.
  EXPECT_TRUE(requests.last().startsWith("/products/corvane/version.txt?ver=&random="))
      << requests.last().toStdString();
}

TEST_F(OnlineUpdateTest, NoRequestWithoutAddressOrLocalVersion)
{
  WriteVersionFile("1.2.0");
  // No address gives 3 and an unreadable local version gives 2, both without touching the server.
  EXPECT_EQ(RunThread("", "1.2.0"), 3);
  EXPECT_EQ(RunThread(VersionURL, std::nullopt), 2);
  EXPECT_TRUE(Requests().isEmpty());
  // Nobody listening.
  std::string closed;
  {
    // Started only to get a free port and stopped at the end of the block, so nothing listens on
    // that port afterwards.
    THelperServer gone("/usr/bin/python3",
                       {QString::fromStdString(TestSupport::SourceDir()) + "/tests/unit/support/HttpTestServer.py",
                        "--dir", Dir.path()});
    closed = "http://127.0.0.1:" + std::to_string(gone.Port()) + "/products/corvane/version.txt";
  }
  EXPECT_EQ(RunThread(closed, "1.2.0"), 3);
  // The real thread reads the version built into the program.
  EXPECT_EQ(TOnlineThread("", true).GetLocalVersion(), CORVANE_VERSION);
}

TEST_F(OnlineUpdateTest, CheckIfDueAfterMoreThanSevenWholeDays)
{
  WriteVersionFile("1.2.0");
  // Days are whole-day counts, so today - 7 is exactly seven days ago.
  const auto today = static_cast<std::int32_t>(Today());
  struct Case
  {
    bool AutoCheck;
    std::int32_t LastCheck;
    bool Checks;
  } cases[] = {{true, today - 7, false}, {true, today - 8, true}, {true, 0, true}, {false, 0, false}};
  int expectedRequests = 0;
  // Seven days ago is not due, eight days is, LastCheck 0 counts as due, and nothing is due with
  // AutoCheck off.
  for (const auto& c : cases) {
    TTestUpdate update(VersionURL, "https://example.org/products/corvane/");
    update.AutoCheck = c.AutoCheck;
    update.LastCheck = c.LastCheck;
    // Earlier checks must have ended, or their threads would be taken for one begun by this case.
    ASSERT_TRUE(ChecksEnded());
    update.CheckIfDue();
    expectedRequests += c.Checks;
    if (c.Checks)
      PumpUntil([&] { return update.LastCheck == today; });
    else
      EXPECT_TRUE(TThread::WaitForSelfFreeing(0)) << "a check began for " << c.LastCheck;
    // A check sets LastCheck to today; a skipped check leaves it untouched.
    EXPECT_EQ(update.LastCheck, c.Checks ? today : c.LastCheck) << c.LastCheck;
    EXPECT_EQ(Requests().size(), expectedRequests) << c.LastCheck;
  }
  // A failed check counts as a check.
  TTestUpdate update(Base + "/products/corvane/missing.txt", "");
  update.AutoCheck = true;
  update.CheckIfDue();
  PumpUntil([&] { return update.LastCheck == today; });
  EXPECT_EQ(update.LastCheck, today);
  EXPECT_TRUE(ChecksEnded());
}

TEST_F(OnlineUpdateTest, DifferentVersionShowsWindowWhoseButtonOpensProductPage)
{
  WriteVersionFile("2.0.0\n");
  TUrlCatcher catcher;
  // https links go to catcher.open instead of a browser.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  Lang->SetLanguage("German");

  TTestUpdate update(VersionURL, "https://example.org/products/corvane/");
  QString title, headline, newVersion, yourVersion, button;
  int shown = 0;
  QTimer watch;
  // Polls every 20 ms for the update window by object name, reads its texts and presses its
  // download button, after which the window is expected to be gone.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->objectName() != "UpdateDialog")
      return;
    ++shown;
    title = w->windowTitle();
    headline = w->findChild<QLabel*>("Headline")->text();
    newVersion = w->findChild<QLabel*>("NewVersion")->text();
    yourVersion = w->findChild<QLabel*>("YourVersion")->text();
    auto* b = w->findChild<QPushButton*>("DownloadNow");
    button = b->text();
    b->click();
  });
  watch.start(20);

  update.Check(true);
  const auto today = static_cast<std::int32_t>(Today());
  // The window is answered by the watch, and its check ends.
  PumpUntil([&] { return update.LastCheck == today && !catcher.Urls.isEmpty() && !QApplication::activeModalWidget(); });
  EXPECT_TRUE(ChecksEnded());
  watch.stop();
  QDesktopServices::unsetUrlHandler("https");
  // Puts English back here, since this test switches the language itself.
  Lang->SetLanguage("English");

  EXPECT_EQ(shown, 1);
  // Only the button text is expected in German; title, headline and the two version lines are
  // expected in English.
  EXPECT_EQ(title, "Update Found");
  EXPECT_EQ(headline, "New version of " + QApplication::applicationDisplayName() + " is available!");
  // The version line keeps the trailing line break of version.txt.
  EXPECT_EQ(newVersion, "New version: 2.0.0\n");
  EXPECT_EQ(yourVersion, "Your version: 1.2.0");
  EXPECT_EQ(button, "Jetzt herunterladen");
  ASSERT_EQ(catcher.Urls.size(), 1);
  // The product page given to TTestUpdate is what the button opens.
  EXPECT_EQ(catcher.Urls[0].toString(), "https://example.org/products/corvane/");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(OnlineUpdateTest, SameVersionShowsNothingAndCheckerGoneFirstIsSafe)
{
  WriteVersionFile("1.2.0");
  bool modalSeen = false;
  QTimer watch;
  // Any modal window is recorded and closed, so neither check below may show one.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      modalSeen = true;
      w->close();
    }
  });
  watch.start(20);
  const auto today = static_cast<std::int32_t>(Today());
  {
    TTestUpdate update(VersionURL, "");
    update.Check(true);
    PumpUntil([&] { return update.LastCheck == today; });
    EXPECT_EQ(update.LastCheck, today);
  }
  {
    // The server answers after a second; the checker is gone by then.
    auto update = std::make_unique<TTestUpdate>(Base + "/slow", "");
    update->Check(true);
    // Waits until the server has logged the slow request, so the thread is waiting for its answer
    // when the checker is destroyed.
    PumpUntil([&] { return !Requests().filter("/slow").isEmpty(); });
    update.reset();
    // Its thread ends once the answer is in.
    EXPECT_TRUE(ChecksEnded());
  }
  watch.stop();
  // The same version shows no window, and the abandoned check shows none either.
  EXPECT_FALSE(modalSeen);
}

#include "General.OnlineUpdateTest.moc"
