#pragma once
// Everything that waits for the user goes through these calls: modal dialogs, message boxes, file
// dialogs and the browser. A test installs ModalHooks to answer in the user's place, so it never
// blocks:
//   TModalHooksScope Hooks;
//   Hooks->MessageDlg = [&](QWidget*, const QString&, const QString& Text, QMessageBox::Icon,
//                           QMessageBox::StandardButtons) { Seen << Text; return QMessageBox::Ok; };
// Everything runs on the GUI thread.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

struct TFileDialogOptions
{
  bool Save = false;          // a file to write (asks before replacing); else a file to open
  bool MustExist = false;     // open: only an existing file is accepted
  QString Caption;
  QString FileName;           // proposed file or folder
  QStringList NameFilters;    // Qt's form: "Audio files (*.wav *.mp3 *.ogg)"
  QString DefaultSuffix;      // added to a typed name without one, while the chosen filter has no
                              // extension of its own ("*.csv" adds "csv")
  int* ChosenFilter = nullptr; // when set, receives the index in NameFilters of the filter chosen
};

// The product name in captions and box titles: the application's display name, "Corvane".
QString ApplicationTitle();

// The extension of a name filter's first pattern ("csv" for "CSV (*.csv)"); empty for "*" or none.
QString NameFilterSuffix(const QString& Filter);

// Shows Dialog modally and returns its result (QDialog::Accepted, QDialog::Rejected or the code
// given to done()).
int ExecModal(QDialog& Dialog);

// A message box titled "Corvane" with Text, Icon and Buttons; the button that closed it.
QMessageBox::StandardButton MessageDlg(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon,
                                       QMessageBox::StandardButtons Buttons = QMessageBox::Ok);

// The same with a title of its own in place of "Corvane".
QMessageBox::StandardButton MessageDlg(QWidget* Parent, const QString& Title, const QString& Text,
                                       QMessageBox::Icon Icon, QMessageBox::StandardButtons Buttons);

// The same box, shown once the events now being handled are done, so that the work that reports
// it (the end of a scan, a watcher's start) never waits for a click. Closed runs when the box has
// been closed. Nothing is shown when Parent is gone by then.
void QueueMessageDlg(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon,
                     std::function<void()> Closed = {});

// A box for a failure that can come back at every scan of a watcher left alone: queued as
// QueueMessageDlg queues it, but only while no box of this one is waiting or open. Boxes that
// nobody answers would otherwise pile up, each running the next in its own event loop.
class TOneBoxAtATime
{
public:
  // False, and nothing shown, while the box shown before is still there.
  bool Show(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon);

private:
  // Shared with the queued box, which may end after this object.
  std::shared_ptr<bool> FOpen = std::make_shared<bool>(false);
};

// What the user must learn although nobody may be watching: on record at once (RecordFailure: one
// line on standard error with the time), and in a box as QueueMessageDlg shows it.
void ReportInQueuedBox(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon);

// The chosen file; empty when the user cancelled.
QString FileDialog(QWidget* Parent, const TFileDialogOptions& Options);

// Opens Url in the default browser (or the program for its scheme); false when nothing opened.
bool OpenURL(const QUrl& Url);

// Qt's own texts (file dialogs, standard buttons, the edit boxes' menus, key names) in the current
// language of the translation table: installs Qt's translation for it in place of the one of the
// language before. A language for which Qt ships none leaves them English. Does nothing while the
// language is the one already followed. The calls above follow it before they build a dialog.
void FollowLanguageInQt();

// The translation table's text for a standard button (a QDialogButtonBox or QMessageBox value) in
// the current language; empty when the table has none, so Qt's own text stands.
QString TableButtonText(int StandardButton);

// The replacements in force; an empty member means the real call.
struct TModalHooks
{
  std::function<int(QDialog& Dialog)> ExecModal;
  std::function<QMessageBox::StandardButton(QWidget* Parent, const QString& Title, const QString& Text,
                                            QMessageBox::Icon Icon, QMessageBox::StandardButtons Buttons)>
      MessageDlg;
  std::function<QString(QWidget* Parent, const TFileDialogOptions& Options)> FileDialog;
  std::function<bool(const QUrl& Url)> OpenURL;
};

TModalHooks& ModalHooks();

// For tests: fresh hooks for the scope (every call real until set), the previous ones back at the end.
class TModalHooksScope
{
public:
  TModalHooksScope();
  ~TModalHooksScope();
  TModalHooksScope(const TModalHooksScope&) = delete;
  TModalHooksScope& operator=(const TModalHooksScope&) = delete;
  TModalHooks* operator->() { return &ModalHooks(); }

private:
  TModalHooks FSaved;
};
