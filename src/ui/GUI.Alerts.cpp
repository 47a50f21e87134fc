#include "GUI.Alerts.h"

#include "Core.DeviceList.h"
#include "Core.Database.h"
#include "Core.Formatter.h"
#include "GUI.Common.h"
#include "GUI.DeviceView.h"
#include "GUI.Modal.h"
#include "GUI.NotifyPopup.h"
#include "OSUtil.h"
#include "RTL.SysUtils.h"

#include <QAudioOutput>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QMediaPlayer>
#include <QProcess>
#include <QUrl>
#include <QWidget>

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

// The default date-time text: the locale's short date and its time with seconds, no time zone.
QString DefaultDateTimeText(const QDateTime& When)
{
  const QLocale Locale;
  QString TimeFormat = Locale.timeFormat(QLocale::LongFormat);
  TimeFormat.remove(QLatin1Char('t'));
  TimeFormat = TimeFormat.trimmed();
  return Locale.toString(When.date(), QLocale::ShortFormat) + u' ' + Locale.toString(When.time(), TimeFormat);
}

// The server a mail goes to as host:port, the port that of the connection type when the text gives
// none; empty when the text names no server (the failure's own text then says so).
std::string MailServerText(const std::string& Server, std::uint8_t ConnType)
{
  const std::optional<TMailServer> Read = ReadMailServer(Server);
  if (!Read)
    return {};
  const std::uint16_t Port = Read->PortFor(ConnType);
  return Port != 0 ? Read->Host + ':' + std::to_string(Port) : Read->Host;
}

} // namespace

std::uint64_t MACHash(const THWAddr& MAC)
{
  return XXH64(MAC.Bytes.data(), MAC.Bytes.size(), 0);
}

TAlerts::TAlerts(QWidget* Owner, const TSettings& Settings) : QObject(Owner), FOwner(Owner), FSettings(Settings) {}

TAlerts::~TAlerts() = default;

std::vector<TFoundDeviceItem> TAlerts::AlertList(const std::vector<TFoundDeviceItem>& Rows)
{
  std::vector<TFoundDeviceItem> List;
  for (const TFoundDeviceItem& Row : Rows)
    if (!IsKnownDevice(Row.MAC))
      List.push_back(Row);
  return List;
}

QString TAlerts::AlertTitle(int Count)
{
  return Format(Tr("%s has found %d unrecognised devices!"), {QStringLiteral("Corvane"), QString::number(Count)});
}

TMailLines TAlerts::BuildMailLines(const std::vector<TFoundDeviceItem>& List) const
{
  TMailLines Lines;
  const QString When = DefaultDateTimeText(QDateTime::currentDateTime());
  for (const TFoundDeviceItem& Device : List) {
    if (FSettings.EmailOnce) {
      const TDeviceItem* Entry = DeviceList().Find(Device.MAC);
      if ((Entry && Entry->Emailed) || FMailing.contains(MACHash(Device.MAC)))
        continue;
    }
    const QString Line = QStr(IPToStr(Device.IP)) + u'\t' + QStr(Formatter().FormatMAC(Device.MAC)) + u'\t' +
                         When + u'\t' + QStr(Device.HostName);
    Lines.push_back({Line.toStdString(), MACHash(Device.MAC)});
  }
  return Lines;
}

void TAlerts::PlayAlertSound()
{
  const QString File = QStr(FSettings.SoundAlert);
  if (File.isEmpty())
    return;
  if (!QFileInfo(File).isFile()) {
    const QString Text = Format(Tr("Sound file not found: %s"), {File});
    // A box once for each setting, as a program that cannot start; every alert on record.
    if (File != FSoundFailed) {
      FSoundFailed = File;
      // Queued: the other alerts, the mail and the next scan's schedule must not wait for a click.
      ReportInQueuedBox(FOwner, Text, QMessageBox::Critical);
    } else {
      RecordFailure(StdStr(Text));
    }
    return;
  }
  FSoundFailed.clear();
  if (!FPlayer) {
    FPlayer = new QMediaPlayer(this);
    FAudioOutput = new QAudioOutput(this);
    FPlayer->setAudioOutput(FAudioOutput);
    // A file that is there but holds no sound the backend can play comes back later as an error,
    // often a second one behind the first: one record for each alert that stays silent.
    connect(FPlayer, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error Error, const QString& Reason) {
      if (Error == QMediaPlayer::NoError || std::exchange(FSoundPlayFailed, true))
        return;
      RecordFailure(StdStr(QStringLiteral("the alert sound could not be played: ") +
                           FPlayer->source().toLocalFile() + QStringLiteral(": ") + Reason));
    });
  }
  FPlayer->stop();
  // The same file again is not read again otherwise, and a failed one would fail without a word.
  FSoundPlayFailed = true;
  FPlayer->setSource(QUrl());
  FSoundPlayFailed = false;
  FPlayer->setSource(QUrl::fromLocalFile(File));
  FPlayer->play();
}

void TAlerts::RunAlertCommand()
{
  const QString Program = QStr(FSettings.ExecCommand);
  if (Program.isEmpty())
    return;
  // The setting is the program's file, never looked up on the PATH; a file that is not there (or
  // a path with arguments typed after it) is a program that cannot start, not a silent alert.
  const QFileInfo Info(Program);
  QString Error;
  if (!Info.isAbsolute() || !Info.exists())
    Error = QString::fromLocal8Bit(std::strerror(ENOENT));
  else if (!Info.isFile() || !Info.isExecutable())
    Error = QString::fromLocal8Bit(std::strerror(EACCES));
  else {
    QProcess Process;
    Process.setProgram(Info.absoluteFilePath());
    Process.setArguments({});
    if (Process.startDetached()) {
      FCommandFailed.clear();
      return;
    }
    Error = Process.errorString();
    if (Error.isEmpty())
      Error = QStringLiteral("The program could not be started");
  }
  // A box once for each setting (one at every scan of an unattended program would stack up); every
  // alert on record.
  const QString Text = Program + QStringLiteral("\n\n") + Error;
  if (Program == FCommandFailed) {
    RecordFailure(StdStr(Text));
    return;
  }
  FCommandFailed = Program;
  ReportInQueuedBox(FOwner, Text, QMessageBox::Critical);
}

void TAlerts::NotifyUnknownDevices(std::vector<TFoundDeviceItem> Rows)
{
  FAlertRaised = false;
  // Copies: the view may change before the alert window and the mail are done with them.
  const std::vector<TFoundDeviceItem> List = AlertList(Rows);
  if (List.empty())
    return;
  PlayAlertSound();
  RunAlertCommand();

  for (TfmNotifyPopup* Old : FOwner->findChildren<TfmNotifyPopup*>()) {
    Old->OnClose = nullptr;
    delete Old;
  }
  auto* Popup = new TfmNotifyPopup(FOwner);
  Popup->OnClose = [this] {
    if (OnPopupClosed)
      OnPopupClosed();
  };
  FNotifyPopup = Popup;
  const bool CentreOnOwner = FOwner->isVisible() && !FOwner->isMinimized();
  Popup->SetTitle(AlertTitle(int(List.size())));
  for (const TFoundDeviceItem& Device : List)
    Popup->AddDevice(QStr(IPToStr(Device.IP)), QStr(Formatter().FormatMAC(Device.MAC)));
  Popup->ShowCentred(CentreOnOwner);
  FAlertRaised = true;

  const TSettings& S = FSettings;
  if (!S.EnableMail || S.Recipients.empty() || !(S.AutoSmtp || !S.MailServer.empty()))
    return;
  try {
    const TMailLines Lines = BuildMailLines(List);
    if (Lines.empty())
      return;
    const QString Subject =
        Format(QStringLiteral("[%s] %s"), {QStr(OSUtil().GetComputerName()), AlertTitle(int(Lines.size()))});
    const std::string Server = S.AutoSmtp ? MailServerText(S.RelayServer, mcStartTls)
                                          : MailServerText(S.MailServer, S.MailConnection);
    auto Done = [Self = QPointer<TAlerts>(this), Server](bool Success, const std::string& ErrorText,
                                                         const TMailLines& Sent) {
      if (Self)
        Guarded(Self->FOwner, [&] { Self->MailSent(Success, ErrorText, Sent, Server); });
    };
    if (S.AutoSmtp && S.RelayServer.empty()) {
      // Reported like a failed send, once the end of the scan has run.
      QMetaObject::invokeMethod(
          this, [Done, Lines, Error = StdStr(Tr(SNoMailRelay))] { Done(false, Error, Lines); }, Qt::QueuedConnection);
    } else if (S.AutoSmtp) {
      SendMailAsync(Lines, Subject.toStdString(), S.Recipients, S.RelayServer, S.RelaySender, S.RelayUserName,
                    S.RelayPassword, mcStartTls, Done);
    } else {
      SendMailAsync(Lines, Subject.toStdString(), S.Recipients, S.MailServer, S.MailSender, S.MailUserName,
                    S.MailPassword, S.MailConnection, Done);
    }
    // Under way from here until MailSent, which runs on this thread and so not before this returns:
    // the next scan's mail leaves these devices out. A mail not handed over is not under way.
    for (const TMailLine& Line : Lines)
      FMailing.insert(Line.Object);
    ++FMailsUnderWay;
  } catch (const std::exception& E) {
    // The other alerts have run; no box for a mail that cannot even be prepared, but a record.
    RecordFailure(StdStr(Tr("E-mail sending failed")) + ": " + E.what());
  }
}

void TAlerts::MailSent(bool Success, const std::string& ErrorText, const TMailLines& Lines, const std::string& Server)
{
  for (const TMailLine& Line : Lines)
    if (const auto It = FMailing.find(Line.Object); It != FMailing.end())
      FMailing.erase(It);
  FMailsUnderWay = std::max(FMailsUnderWay - 1, 0);
  if (!Success) {
    RecordFailure(StdStr(Tr("E-mail sending failed")) + ": " + (Server.empty() ? "" : Server + ": ") + ErrorText);
    // A mail server that is down for a night fails at every scan: one box at a time says it, the
    // record above tells each failure and its time.
    FMailErrorBox.Show(FOwner, Tr("E-mail sending failed") + QStringLiteral("\n\n") + QStr(ErrorText),
                       QMessageBox::Critical);
    return;
  }
  if (!FSettings.EmailOnce)
    return;
  try {
    for (const TMailLine& Line : Lines)
      for (const auto& [MAC, Device] : DeviceList())
        if (!Device->Known && !Device->Emailed && MACHash(MAC) == Line.Object) {
          Device->Emailed = true;
          Database().SaveDevice(*Device);
        }
  } catch (...) {
    // A full disk fails after every mail that goes out: the same as a failed send.
    const std::string Reason = ExceptionMessage(std::current_exception());
    RecordFailure("the marks of the e-mailed devices could not be stored: " + Reason);
    FMarkErrorBox.Show(FOwner, QStr(Reason), QMessageBox::Critical);
  }
}
