#pragma once
// Qt's standard dialogs (file dialogs, message boxes) opened for real by the program's own calls:
// each one is read once it is shown, inside its own event loop, and then cancelled, so the call
// returns as if the user had pressed Escape.
//   TStandardDialogs Shown;
//   Form.acMain->Execute(Form.acImport);
//   EXPECT_EQ(Shown.Texts.value(0), ...);

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace TestSupport {

// What a file dialog shows: the three labels, then the buttons (accept, cancel).
inline QStringList FileDialogTexts(const QFileDialog& Dialog)
{
  QStringList Texts;
  for (const char* Name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
    const auto* Label = Dialog.findChild<QLabel*>(QLatin1String(Name));
    Texts << (Label ? Label->text() : QStringLiteral("<no %1>").arg(QLatin1String(Name)));
  }
  const auto* Box = Dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  for (const auto Role : {QDialogButtonBox::AcceptRole, QDialogButtonBox::RejectRole})
    for (QAbstractButton* Button : Box ? Box->buttons() : QList<QAbstractButton*>{})
      if (Box->buttonRole(Button) == Role)
        Texts << Button->text();
  return Texts;
}

// What a message box's buttons say, in the order of its standard buttons' values (OK before Cancel).
inline QStringList MessageBoxButtonTexts(const QMessageBox& Box)
{
  QStringList Texts;
  for (int Button = QMessageBox::FirstButton; Button <= QMessageBox::LastButton; Button <<= 1)
    if (const QAbstractButton* B = Box.button(QMessageBox::StandardButton(Button)))
      Texts << B->text();
  return Texts;
}

class TStandardDialogs : public QObject
{
public:
  // OnShown, when given, sees each dialog before it is read and cancelled.
  explicit TStandardDialogs(std::function<void(QDialog&)> OnShown = {}) : FOnShown(std::move(OnShown))
  {
    qApp->installEventFilter(this);
  }
  ~TStandardDialogs() override { qApp->removeEventFilter(this); }

  // The texts of each dialog in the order they were shown: FileDialogTexts or MessageBoxButtonTexts.
  QList<QStringList> Texts;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override
  {
    if (Event->type() != QEvent::Show || Event->spontaneous() || Watched == FLast)
      return false;
    auto* Dialog = qobject_cast<QDialog*>(Watched);
    if (!Dialog || !(qobject_cast<QFileDialog*>(Dialog) || qobject_cast<QMessageBox*>(Dialog)))
      return false;
    FLast = Dialog;
    // Read once the dialog runs its own loop, with every text in place.
    QMetaObject::invokeMethod(
        this, [this, Dialog = QPointer<QDialog>(Dialog)] {
          if (!Dialog)
            return;
          if (FOnShown)
            FOnShown(*Dialog);
          if (const auto* File = qobject_cast<QFileDialog*>(Dialog))
            Texts << FileDialogTexts(*File);
          else
            Texts << MessageBoxButtonTexts(*qobject_cast<QMessageBox*>(Dialog));
          Dialog->reject();
        },
        Qt::QueuedConnection);
    return false;
  }

private:
  std::function<void(QDialog&)> FOnShown;
  QPointer<QDialog> FLast;
};

} // namespace TestSupport
