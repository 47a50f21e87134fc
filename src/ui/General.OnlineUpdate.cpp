/*
 * Runs a version check on its own thread and reports the result on the GUI thread. Check builds a
 * TOnlineThread through CreateThread, hooks its OnTerminate to CheckDone, and lets the thread free
 * itself. The thread's Execute reads the built-in version, fetches the remote version file with
 * curl, and compares the two without regard to ASCII case, leaving one of the or* codes in
 * ReturnValue. CheckDone stamps LastCheck and shows a message or the update window. FAlive's weak
 * reference keeps a thread that ends late from calling into a destroyed checker.
 */
#include "General.OnlineUpdate.h"

#include "Core.Curl.h"
#include "Core.Lang.h"
#include "GUI.Common.h"
#include "GUI.Modal.h"
#include "GUI.ScreenFit.h"
#include "General.DateTime.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#ifndef CORVANE_VERSION_URL
#define CORVANE_VERSION_URL ""
#endif
#ifndef CORVANE_PRODUCT_URL
#define CORVANE_PRODUCT_URL ""
#endif

namespace {

// A version file is a few bytes; more than this is not one.
constexpr std::size_t MaxVersionFileSize = 64 * 1024;
// Bounds for a server that never answers: the check then ends as unreadable.
constexpr long ConnectTimeoutSec = 30;
constexpr long TotalTimeoutSec = 60;

// Only A to Z are folded, byte by byte; other bytes must match exactly. For example, "2.1.0B"
// equals "2.1.0b", and "2.1" never equals "2.1 " because the lengths differ.
bool SameTextAscii(const std::string& A, const std::string& B)
{
  if (A.size() != B.size())
    return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(A[i]) != lower(B[i]))
      return false;
  }
  return true;
}

} // namespace

std::string ConfiguredVersionURL()
{
  return CORVANE_VERSION_URL;
}

std::string ConfiguredProductURL()
{
  return CORVANE_PRODUCT_URL;
}

// ---- TOnlineThread ----

TOnlineThread::TOnlineThread(std::string AURL, bool ASilent)
    : TThread(StackSize), Silent(ASilent), URL(std::move(AURL))
{
}

TOnlineThread::~TOnlineThread()
{
  TerminateAndWait();
}

std::string TOnlineThread::ReadProductVersion()
{
  return CORVANE_VERSION;
}

// Any exception, including one that is not a std::exception, comes out as ECannotReadLocal. A
// non-standard one carries no message.
std::string TOnlineThread::GetLocalVersion()
{
  try {
    return ReadProductVersion();
  } catch (const std::exception& e) {
    throw ECannotReadLocal(e.what());
  } catch (...) {
    throw ECannotReadLocal("");
  }
}

std::string TOnlineThread::GetRemoteVersion()
{
  // Read outside the try, so a local failure reaches Execute as ECannotReadLocal and is not
  // rewrapped as a remote failure.
  const std::string local = GetLocalVersion();
  try {
    if (URL.empty())
      throw ECannotReadRemote("No address for the version file");
    // Milliseconds of the steady clock, so the address differs from one request to the next, e.g.
    // "?ver=2.1.0&random=81234567".
    const auto tick = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const std::string address = URL + "?ver=" + local + "&random=" + std::to_string(tick);

    TCurlEasy curl;
    CURL* c = curl.Get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    // Only http and https are allowed, and redirects are not followed, so a 3xx answer fails the
    // 200 check below.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSec);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, TotalTimeoutSec);
    curl.CollectBody(MaxVersionFileSize);
    CURLcode rc = curl.Perform();
    // Tested before rc, so an oversized body is reported as too large whatever code Perform
    // returned.
    if (curl.BodyFull())
      throw ECannotReadRemote("The version file is too large");
    if (rc != CURLE_OK)
      throw ECannotReadRemote(curl.ErrorText(rc));
    long status = curl.ResponseCode();
    if (status != 200)
      throw ECannotReadRemote("HTTP status " + std::to_string(status));
    return curl.TakeBody();
  } catch (const ECannotReadRemote&) {
    throw;
  } catch (const std::exception& e) {
    throw ECannotReadRemote(e.what());
  }
}

// The empty checks come only after both reads. An empty local version with an unreachable server
// therefore ends as orNoRemote, not orNoLocal. Anything else thrown leaves orOtherError.
void TOnlineThread::Execute()
{
  try {
    LocalVersion = GetLocalVersion();
    RemoteVersion = GetRemoteVersion();
    if (LocalVersion.empty())
      throw ECannotReadLocal("");
    if (RemoteVersion.empty())
      throw ECannotReadRemote("");
    ReturnValue = SameTextAscii(LocalVersion, RemoteVersion) ? orSame : orDifferent;
  } catch (const ECannotReadLocal&) {
    ReturnValue = orNoLocal;
  } catch (const ECannotReadRemote&) {
    ReturnValue = orNoRemote;
  } catch (...) {
    ReturnValue = orOtherError;
  }
}

// ---- TOnlineUpdate ----

TOnlineUpdate::TOnlineUpdate(std::string AVersionURL, std::string AProductURL)
    : VersionURL(std::move(AVersionURL)), ProductURL(std::move(AProductURL))
{
}

TOnlineUpdate::~TOnlineUpdate() = default;

void TOnlineUpdate::CheckIfDue()
{
  // Whole days between now and the day of the last check, either way round.
  const double days = std::floor(std::fabs(Now() - static_cast<double>(LastCheck)));
  // For example, LastCheck 45000 and Now 45008.3 give 8 days, so a check runs. A clock set 9 days
  // back also counts. With LastCheck 0 a check is due at once.
  if (AutoCheck && days > 7)
    Check(true);
}

std::unique_ptr<TOnlineThread> TOnlineUpdate::CreateThread(const std::string& URL, bool Silent)
{
  return std::make_unique<TOnlineThread>(URL, Silent);
}

void TOnlineUpdate::Check(bool Silent)
{
  auto thread = CreateThread(VersionURL, Silent);
  // FAlive dies with this object, after which the thread's callback sees the reference expired and
  // skips CheckDone.
  std::weak_ptr<int> alive = FAlive;
  thread->OnTerminate = [this, alive](TThread* Sender) {
    if (!alive.expired())
      CheckDone(static_cast<TOnlineThread*>(Sender));
  };
  thread->FreeOnTerminate = true;
  thread->Start();
  // The thread owns itself from here and is deleted on the GUI thread after CheckDone.
  thread.release();
}

// Silent only hides the message boxes. orDifferent shows the update window even on a silent check,
// and orOtherError shows nothing.
void TOnlineUpdate::CheckDone(TOnlineThread* Thread)
{
  // A failed check counts as a check too.
  LastCheck = static_cast<std::int32_t>(Today());
  const bool silent = Thread->Silent;
  switch (Thread->ReturnValue) {
  case TOnlineThread::orSame:
    if (!silent)
      MessageDlg(nullptr, QString::fromStdString(SNoNewVersion), QMessageBox::Information);
    break;
  case TOnlineThread::orDifferent:
    ShowUpdateDialog(Thread->LocalVersion, Thread->RemoteVersion);
    break;
  case TOnlineThread::orNoLocal:
    if (!silent)
      MessageDlg(nullptr, QString::fromStdString(SCannotReadLocal), QMessageBox::Critical);
    break;
  case TOnlineThread::orNoRemote:
    if (!silent)
      MessageDlg(nullptr, QString::fromStdString(SCannotReadRemote), QMessageBox::Critical);
    break;
  default:
    break;
  }
}

void TOnlineUpdate::ShowUpdateDialog(const std::string& LocalVersion, const std::string& RemoteVersion)
{
  QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  // Sizes are given for 96 dpi. At 144 dpi, scale(10) is 15 and the window is 450 by 330.
  auto scale = [dpi](int Value) { return static_cast<int>(std::lround(Value * dpi / 96.0)); };
  const int M = scale(10);

  QDialog dialog;
  dialog.setObjectName(QStringLiteral("UpdateDialog"));
  dialog.setWindowTitle(QString::fromStdString(Lang->Translate(SUpdateFound)));
  dialog.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  dialog.setFixedSize(scale(300), scale(220));

  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(M, 0, M, M);
  layout->setSpacing(0);

  auto* panel = new QWidget(&dialog);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);
  auto* icon = new QLabel(panel);
  const QIcon appIcon = QApplication::windowIcon();
  // Uses the application icon's first available size, or 32 by 32 scaled when it has none.
  const QSize iconSize = appIcon.availableSizes().value(0, QSize(scale(32), scale(32)));
  icon->setPixmap(appIcon.pixmap(iconSize));
  icon->setContentsMargins(M, M, M, M);
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  panelLayout->addWidget(icon, 0, Qt::AlignLeft | Qt::AlignTop);
  auto* headline = new QLabel(panel);
  headline->setObjectName(QStringLiteral("Headline"));
  headline->setTextFormat(Qt::PlainText);
  headline->setText(QString::fromStdString(Format(SNewVersionAvailable, {ApplicationTitle().toStdString()})));
  QFont bold = headline->font();
  bold.setBold(true);
  headline->setFont(bold);
  headline->setWordWrap(true);
  headline->setContentsMargins(M, M, M, M);
  headline->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  panelLayout->addWidget(headline, 1);
  layout->addSpacing(M);
  layout->addWidget(panel, 1);

  // The remote text comes from the network: shown as plain text, never as markup.
  auto addLine = [&](const std::string& Label, const std::string& Version, const char* Name) {
    auto* line = new QLabel(&dialog);
    line->setObjectName(QString::fromLatin1(Name));
    line->setTextFormat(Qt::PlainText);
    line->setText(QString::fromStdString(Label + ": " + Version));
    layout->addSpacing(M);
    layout->addWidget(line);
  };
  addLine(SNewVersion, RemoteVersion, "NewVersion");
  addLine(SYourVersion, LocalVersion, "YourVersion");

  auto* button = new QPushButton(QString::fromStdString(Lang->Translate(SDownloadNow)), &dialog);
  button->setObjectName(QStringLiteral("DownloadNow"));
  button->setFixedHeight(4 * M);
  // Captures the dialog by reference; this holds because ExecModal blocks until the window closes,
  // while dialog is still in scope.
  QObject::connect(button, &QPushButton::clicked, &dialog, [this, &dialog] {
    DownloadClick();
    dialog.accept();
  });
  layout->addSpacing(M);
  layout->addWidget(button);

  // Centres the window on the primary screen's free area first, then FitOnScreen keeps it within a
  // screen.
  if (screen)
    dialog.move(screen->availableGeometry().center() - dialog.rect().center());
  FitOnScreen(dialog);
  ExecModal(dialog);
}

void TOnlineUpdate::DownloadClick()
{
  if (!ProductURL.empty())
    OpenURL(QUrl(QString::fromStdString(ProductURL)));
}
