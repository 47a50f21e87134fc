#include "GUI.Modal.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <utility>

TModalHooks& ModalHooks()
{
  static TModalHooks Hooks;
  return Hooks;
}

TModalHooksScope::TModalHooksScope() : FSaved(std::exchange(ModalHooks(), TModalHooks{})) {}

TModalHooksScope::~TModalHooksScope()
{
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
  QMessageBox Box(Icon, Title, Text, Buttons, Parent);
  // Buttons show their text only, like every other button of the program.
  for (QAbstractButton* Button : Box.buttons())
    Button->setIcon(QIcon());
  return QMessageBox::StandardButton(Box.exec());
}

void QueueMessageDlg(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon, std::function<void()> Closed)
{
  QMetaObject::invokeMethod(
      Parent,
      [Parent, Text, Icon, Closed = std::move(Closed)] {
        MessageDlg(Parent, Text, Icon);
        if (Closed)
          Closed();
      },
      Qt::QueuedConnection);
}

void ReportInQueuedBox(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon)
{
  const QString Line = QString(Text).replace(QStringLiteral("\n\n"), QStringLiteral(" ")).replace(u'\n', u' ');
  std::fprintf(stderr, "Corvane: %s\n", Line.toLocal8Bit().constData());
  std::fflush(stderr);
  QueueMessageDlg(Parent, Text, Icon);
}

QString NameFilterSuffix(const QString& Filter)
{
  const qsizetype Open = Filter.indexOf(u'(');
  const qsizetype Close = Filter.indexOf(u')', Open + 1);
  const QString Patterns = Open >= 0 && Close > Open ? Filter.mid(Open + 1, Close - Open - 1) : Filter;
  const QString First = Patterns.trimmed().section(u' ', 0, 0);
  if (!First.startsWith(QLatin1String("*.")))
    return {};
  const QString Suffix = First.mid(2);
  return Suffix.contains(u'*') || Suffix.contains(u'?') ? QString() : Suffix;
}

QString FileDialog(QWidget* Parent, const TFileDialogOptions& Options)
{
  if (const auto& Hook = ModalHooks().FileDialog)
    return Hook(Parent, Options);
  QFileDialog Dialog(Parent, Options.Caption);
  Dialog.setAcceptMode(Options.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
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
    FollowFilter(Options.NameFilters.value(0));
    QObject::connect(&Dialog, &QFileDialog::filterSelected, &Dialog, FollowFilter);
  }
  if (!Options.FileName.isEmpty())
    Dialog.selectFile(Options.FileName);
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
