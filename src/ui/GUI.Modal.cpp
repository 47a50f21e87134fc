/*
 * Routes every wait for the user through ModalHooks: each call checks its hook first and, when one
 * is set, returns its answer without showing anything. The real paths first bring Qt's own
 * translation in line with the program's language, then put the translation table's button texts
 * over Qt's. Queued boxes defer a message to the event loop, so the work that reports it never
 * blocks, and TOneBoxAtATime lets only one such box wait or stay open at a time.
 */
#include "GUI.Modal.h"

#include "Core.Lang.h"
#include "RTL.SysUtils.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

TModalHooks& ModalHooks()
{
  // A function-local static, created on first call and shared by every call here and by tests.
  static TModalHooks Hooks;
  return Hooks;
}

// Takes the hooks in force out and leaves empty ones, so every call is real until the test sets a
// member; nested scopes restore each level in turn.
TModalHooksScope::TModalHooksScope() : FSaved(std::exchange(ModalHooks(), TModalHooks{})) {}

TModalHooksScope::~TModalHooksScope()
{
  // Puts back what was in force at construction, dropping whatever the test set inside the scope.
  ModalHooks() = std::move(FSaved);
}

QString ApplicationTitle()
{
  // Set to "Corvane" by the program at start.
  return QGuiApplication::applicationDisplayName();
}

int ExecModal(QDialog& Dialog)
{
  if (const auto& Hook = ModalHooks().ExecModal)
    return Hook(Dialog);
  return Dialog.exec();
}

QMessageBox::StandardButton MessageDlg(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon,
                                       QMessageBox::StandardButtons Buttons)
{
  return MessageDlg(Parent, ApplicationTitle(), Text, Icon, Buttons);
}

QMessageBox::StandardButton MessageDlg(QWidget* Parent, const QString& Title, const QString& Text,
                                       QMessageBox::Icon Icon, QMessageBox::StandardButtons Buttons)
{
  if (const auto& Hook = ModalHooks().MessageDlg)
    return Hook(Parent, Title, Text, Icon, Buttons);
  // Runs before the box is built, so Qt's standard button texts are already in the current
  // language; the table's texts then replace them where it has them.
  FollowLanguageInQt();
  QMessageBox Box(Icon, Title, Text, Buttons, Parent);
  // Buttons show their text only, like every other button of the program.
  for (QAbstractButton* Button : Box.buttons()) {
    Button->setIcon(QIcon());
    if (const QString Own = TableButtonText(Box.standardButton(Button)); !Own.isEmpty())
      Button->setText(Own);
  }
  // With standard buttons, exec returns the value of the button that closed the box.
  return QMessageBox::StandardButton(Box.exec());
}

void QueueMessageDlg(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon, std::function<void()> Closed)
{
  // A queued call with Parent as its context: it runs once control returns to the event loop, and
  // Qt drops it if Parent has been destroyed by then.
  QMetaObject::invokeMethod(
      Parent,
      [Parent, Text, Icon, Closed = std::move(Closed)] {
        MessageDlg(Parent, Text, Icon);
        // Runs only after the box's exec has returned, that is, after the user closed it.
        if (Closed)
          Closed();
      },
      Qt::QueuedConnection);
}

bool TOneBoxAtATime::Show(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon)
{
  // The flag stays true from queueing until the queued box closes, so a failure in between is
  // dropped rather than stacked.
  if (*FOpen)
    return false;
  *FOpen = true;
  QueueMessageDlg(Parent, Text, Icon, [Open = FOpen] { *Open = false; });
  return true;
}

void ReportInQueuedBox(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon)
{
  // Recorded before queueing, so the failure is logged even if nobody ever answers the box.
  RecordFailure(Text.toStdString());
  QueueMessageDlg(Parent, Text, Icon);
}

QString NameFilterSuffix(const QString& Filter)
{
  // For "CSV (*.csv *.txt)": Open is 4 and Close is 16, Patterns is "*.csv *.txt", First is
  // "*.csv", and the result is "csv". Without brackets, the whole filter is the pattern list.
  const qsizetype Open = Filter.indexOf(u'(');
  const qsizetype Close = Filter.indexOf(u')', Open + 1);
  const QString Patterns = Open >= 0 && Close > Open ? Filter.mid(Open + 1, Close - Open - 1) : Filter;
  const QString First = Patterns.trimmed().section(u' ', 0, 0);
  if (!First.startsWith(QLatin1String("*.")))
    return {};
  const QString Suffix = First.mid(2);
  // A pattern such as "*.c*" names no single extension, so the result is empty and the caller
  // falls back to DefaultSuffix.
  return Suffix.contains(u'*') || Suffix.contains(u'?') ? QString() : Suffix;
}

QString FileDialog(QWidget* Parent, const TFileDialogOptions& Options)
{
  if (const auto& Hook = ModalHooks().FileDialog)
    return Hook(Parent, Options);
  FollowLanguageInQt();
  QFileDialog Dialog(Parent, Options.Caption);
  // Qt's own dialog: it speaks the program's language, a desktop's dialog that of the desktop.
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setAcceptMode(Options.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The accept and reject buttons take the table's texts too; where it has none, Qt's translated
  // label stands.
  const std::pair<QFileDialog::DialogLabel, QDialogButtonBox::StandardButton> Buttons[] = {
      {QFileDialog::Accept, Options.Save ? QDialogButtonBox::Save : QDialogButtonBox::Open},
      {QFileDialog::Reject, QDialogButtonBox::Cancel}};
  for (const auto& [Label, Button] : Buttons)
    if (const QString Own = TableButtonText(Button); !Own.isEmpty())
      Dialog.setLabelText(Label, Own);
  // Saving accepts a new name; opening requires an existing file only when MustExist is set.
  Dialog.setFileMode(Options.Save || !Options.MustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  Dialog.setViewMode(QFileDialog::Detail);
  if (!Options.NameFilters.isEmpty())
    Dialog.setNameFilters(Options.NameFilters);
  if (!Options.DefaultSuffix.isEmpty())
    Dialog.setDefaultSuffix(Options.DefaultSuffix);
  if (Options.Save) {
    // A bare name gets the extension of the filter the user picked, not the first filter's.
    auto FollowFilter = [&](const QString& Filter) {
      const QString Suffix = NameFilterSuffix(Filter);
      Dialog.setDefaultSuffix(Suffix.isEmpty() ? Options.DefaultSuffix : Suffix);
    };
    // value(0) yields an empty filter when none were given, which leaves DefaultSuffix in force.
    FollowFilter(Options.NameFilters.value(0));
    QObject::connect(&Dialog, &QFileDialog::filterSelected, &Dialog, FollowFilter);
  }
  if (!Options.FileName.isEmpty())
    Dialog.selectFile(Options.FileName);
  // Cancelled or nothing chosen: the path is empty and ChosenFilter is left untouched.
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
    return {};
  if (Options.ChosenFilter)
    *Options.ChosenFilter = std::max<int>(0, int(Options.NameFilters.indexOf(Dialog.selectedNameFilter())));
  return Dialog.selectedFiles().constFirst();
}

bool OpenURL(const QUrl& Url)
{
  if (const auto& Hook = ModalHooks().OpenURL)
    return Hook(Url);
  return QDesktopServices::openUrl(Url);
}

namespace {

// The Qt translation installed, for the application it is installed in.
struct TQtTranslation
{
  // A QPointer becomes null once its application is destroyed, so a later application counts as
  // different and gets its own install.
  QPointer<QCoreApplication> App;
  std::string Language;
  QPointer<QTranslator> Translator; // null when the language has none (English among them)
};

TQtTranslation& QtTranslation()
{
  static TQtTranslation Current;
  return Current;
}

// Qt's catalogue for Locale from its translations folder: "qt" gathers every module's file, "qtbase"
// stands alone where that one is missing. Null when Qt has neither.
std::unique_ptr<QTranslator> LoadQtTranslation(const QLocale& Locale)
{
  // English is Qt's built-in language, so no catalogue is loaded.
  if (Locale.language() == QLocale::English)
    return nullptr;
  const QString Folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto Translator = std::make_unique<QTranslator>();
  for (const QString& Name : {QStringLiteral("qt"), QStringLiteral("qtbase")})
    if (Translator->load(Locale, Name, QStringLiteral("_"), Folder))
      return Translator;
  return nullptr;
}

} // namespace

void FollowLanguageInQt()
{
  QCoreApplication* App = QCoreApplication::instance();
  TQtTranslation& Current = QtTranslation();
  // Nothing to do without an application, or while this application already follows the current
  // language.
  if (!App || (Current.App == App && Current.Language == Lang->CurrentName()))
    return;
  std::unique_ptr<QTranslator> Next = LoadQtTranslation(TLanguage::LocaleOfLanguage(Lang->CurrentName()));
  // Only a translator installed in this same application is removed. A translator of an earlier
  // application was that application's child, so its pointer is already null.
  if (Current.App == App && Current.Translator) {
    QCoreApplication::removeTranslator(Current.Translator);
    delete Current.Translator;
  }
  Current = {App, Lang->CurrentName(), nullptr};
  if (Next) {
    // Parented to the application, so it is deleted along with it.
    Next->setParent(App);
    Current.Translator = Next.release();
    QCoreApplication::installTranslator(Current.Translator);
  }
  // Qt posts the change to the open windows, whose standard buttons then take Qt's texts again:
  // that happens now, before the caller's own texts go over them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

QString TableButtonText(int StandardButton)
{
  // Qt's English texts of the standard buttons, which are the table's keys where it has them.
  static constexpr std::pair<QDialogButtonBox::StandardButton, std::string_view> Keys[] = {
      {QDialogButtonBox::Ok, "OK"},           {QDialogButtonBox::Save, "Save"},
      {QDialogButtonBox::SaveAll, "Save All"}, {QDialogButtonBox::Open, "Open"},
      {QDialogButtonBox::Yes, "Yes"},         {QDialogButtonBox::YesToAll, "Yes to All"},
      {QDialogButtonBox::No, "No"},           {QDialogButtonBox::NoToAll, "No to All"},
      {QDialogButtonBox::Abort, "Abort"},     {QDialogButtonBox::Retry, "Retry"},
      {QDialogButtonBox::Ignore, "Ignore"},   {QDialogButtonBox::Close, "Close"},
      {QDialogButtonBox::Cancel, "Cancel"},   {QDialogButtonBox::Discard, "Discard"},
      {QDialogButtonBox::Help, "Help"},       {QDialogButtonBox::Apply, "Apply"},
      {QDialogButtonBox::Reset, "Reset"},     {QDialogButtonBox::RestoreDefaults, "Restore Defaults"},
  };
  // A button missing from Keys, or a language without a section, gives an empty text, so Qt's own
  // text stands.
  const TLanguage::TSection* Section = Lang->FindSection(Lang->CurrentName());
  const auto Key = std::find_if(std::begin(Keys), std::end(Keys),
                                [StandardButton](const auto& K) { return K.first == StandardButton; });
  if (!Section || Key == std::end(Keys))
    return {};
  const auto Found = Section->Map.find(Key->second);
  return Found == Section->Map.end() ? QString() : QString::fromStdString(Found->second);
}
