#include "GUI.Modal.h"

#include "GUI.Common.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>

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

int ExecModal(QDialog& Dialog)
{
  if (const auto& Hook = ModalHooks().ExecModal)
    return Hook(Dialog);
  return Dialog.exec();
}

QMessageBox::StandardButton MessageDlg(QWidget* Parent, const QString& Text, QMessageBox::Icon Icon,
                                       QMessageBox::StandardButtons Buttons)
{
  if (const auto& Hook = ModalHooks().MessageDlg)
    return Hook(Parent, ApplicationTitle(), Text, Icon, Buttons);
  QMessageBox Box(Icon, ApplicationTitle(), Text, Buttons, Parent);
  return QMessageBox::StandardButton(Box.exec());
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
  if (!Options.FileName.isEmpty())
    Dialog.selectFile(Options.FileName);
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
    return {};
  return Dialog.selectedFiles().constFirst();
}

bool OpenURL(const QUrl& Url)
{
  if (const auto& Hook = ModalHooks().OpenURL)
    return Hook(Url);
  return QDesktopServices::openUrl(Url);
}
