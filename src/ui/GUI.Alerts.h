#pragma once
// The unknown-device alerts at the end of every scan: the sound, the program, the alert window and
// the mail, each as far as the settings ask. Nothing here waits for a click: a setting that cannot
// work is told in a box that opens after the end of the scan has run. Works on copies of the
// view's rows. Everything runs on the GUI thread.

#include "Core.Email.h"
#include "Core.Scanner.h"
#include "Core.Settings.h"
#include "GUI.Modal.h"
#include "GUI.NotifyPopup.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

class QAudioOutput;
class QMediaPlayer;
class QWidget;

// XXH64 of the six MAC bytes, seed 0: the tag of a device's alert mail line.
std::uint64_t MACHash(const THWAddr& MAC);

class TAlerts : public QObject
{
  Q_OBJECT

public:
  // Owner: the main window, owner of the alert window and of the boxes. Settings: the window's
  // settings value; both outlive the alerts.
  TAlerts(QWidget* Owner, const TSettings& Settings);
  ~TAlerts() override;

  // Once at each end of scan, with the view's rows in view order.
  void NotifyUnknownDevices(std::vector<TFoundDeviceItem> Rows);
  // A sound file that is not there is reported once for each setting, on standard error and in a
  // box queued behind the end of the scan. A file that is there and cannot be played (no sound in
  // it, damaged, an audio output that refuses it) is on record each time the player reports it.
  void PlayAlertSound();
  // Starts the program the settings name, with no shell and no arguments. A program that cannot
  // start is reported as a missing sound file is.
  void RunAlertCommand();
  // The rows whose device is not known, in order.
  static std::vector<TFoundDeviceItem> AlertList(const std::vector<TFoundDeviceItem>& Rows);
  static QString AlertTitle(int Count);
  // One line per device of List, tagged with MACHash; with EmailOnce only the devices neither mailed
  // before nor in a mail still under way.
  TMailLines BuildMailLines(const std::vector<TFoundDeviceItem>& List) const;
  // The end of a mail handed over by NotifyUnknownDevices; Server is where it went, as host:port.
  // Every failure is on record at once (RecordFailure, with Server and ErrorText) and shown in a box
  // after the call returns (the mail thread does not wait for the user); while one such box is
  // open no other opens. Marks of a sent mail that cannot be stored are told the same way.
  void MailSent(bool Success, const std::string& ErrorText, const TMailLines& Lines, const std::string& Server);
  // Mails handed over and not ended yet.
  int MailsUnderWay() const { return FMailsUnderWay; }

  // The open alert window, if any; whether the last end of scan opened one.
  TfmNotifyPopup* NotifyPopup() const { return FNotifyPopup; }
  bool AlertRaised() const { return FAlertRaised; }

  // The user closed the alert window (not when a newer alert replaced it).
  std::function<void()> OnPopupClosed;

private:
  QWidget* FOwner;
  const TSettings& FSettings;
  QPointer<TfmNotifyPopup> FNotifyPopup;
  QMediaPlayer* FPlayer = nullptr;
  QAudioOutput* FAudioOutput = nullptr;
  bool FAlertRaised = false;
  // The device hashes of the mails under way, one entry per line.
  std::unordered_multiset<std::uint64_t> FMailing;
  int FMailsUnderWay = 0;
  TOneBoxAtATime FMailErrorBox;
  // A mail that went out, but the marks of its devices could not be stored.
  TOneBoxAtATime FMarkErrorBox;
  // The alert program setting whose start failed and was reported; the same for the sound file.
  QString FCommandFailed;
  QString FSoundFailed;
  // The sound now played has failed, and that is on record.
  bool FSoundPlayFailed = false;
};
