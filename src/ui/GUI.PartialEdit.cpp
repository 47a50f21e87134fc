/*
 * Collects one partial-match rule: a three-octet MAC prefix and a comment. OK is wired to
 * btOKClick, which accepts only when TryParsePrefix reads the prefix and the comment is not blank.
 * Anything else shows a message and keeps the entries.
 */
#include "GUI.PartialEdit.h"

#include "GUI.Common.h"
#include "GUI.Controls.h"
#include "GUI.Modal.h"
#include "RTL.SysUtils.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmPartialInput::TfmPartialInput(QWidget* Owner) : TfmBaseDialog(Owner)
{
  setWindowTitle(Tr("Partial Match"));
  auto* Layout = new QVBoxLayout(this);
  Layout->setSpacing(15);

  gbPartialInput = new QGroupBox(this);
  auto* GroupLayout = new QVBoxLayout(gbPartialInput);
  lePartial = new TLabeledEdit(Tr("Automatically approve devices whose MAC address starts with"), gbPartialInput);
  lePartial->EditLabel()->setWordWrap(true);
  // Eight characters hold six hexadecimal digits and two separators, as in 0A-1B-2C.
  lePartial->Edit()->setMaxLength(8);
  leComment = new TLabeledEdit(Tr("Comment"), gbPartialInput);
  GroupLayout->addWidget(lePartial);
  GroupLayout->addWidget(leComment);
  Layout->addWidget(gbPartialInput);

  bpOkCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  bpOkCancel->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
  bpOkCancel->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
  bpOkCancel->layout()->setSpacing(15);
  Layout->addWidget(bpOkCancel);
  // OK goes through clicked rather than the box's accepted signal, so the dialog closes only when
  // btOKClick calls accept.
  connect(bpOkCancel->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
          [this] { Guarded(this, [this] { btOKClick(); }); });
  connect(bpOkCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The word-wrapped caption takes the width of the widest other line, not one of its own.
  resize(360, 0);
  lePartial->setFocus();
}

bool TfmPartialInput::TryParsePrefix(const QString& Text, std::array<std::uint8_t, 3>& Prefix)
{
  // A MAC address whose last three octets are zero: the typed text must hold exactly the first
  // three, each as two hexadecimal digits (no pair may silently read as 00).
  const std::string Digits = [&] {
    std::string Result;
    for (const char C : StdStr(Text))
      if (C != '-' && C != '.' && C != ':')
        Result += C;
    return Result;
  }();
  // Separators may stand anywhere: 0A-1B-2C and 0A1B-2C both leave 0A1B2C and give {0x0A, 0x1B,
  // 0x2C}. Five or seven remaining digits fail here.
  if (Digits.size() != 6)
    return false;
  std::array<std::uint8_t, 3> Bytes{};
  for (std::size_t I = 0; I < 3; ++I) {
    const int Hi = HexDigitValue(Digits[I * 2]);
    const int Lo = HexDigitValue(Digits[I * 2 + 1]);
    if (Hi < 0 || Lo < 0)
      return false;
    Bytes[I] = std::uint8_t(Hi * 16 + Lo);
  }
  // 00-00-00 passes every digit check and is refused only here.
  if (Bytes == std::array<std::uint8_t, 3>{})
    return false;
  Prefix = Bytes;
  return true;
}

bool TfmPartialInput::IsValidEntry(const QString& Partial, const QString& Comment)
{
  std::array<std::uint8_t, 3> Prefix{};
  // A comment made only of blanks counts as empty.
  return TryParsePrefix(Partial, Prefix) && !Comment.trimmed().isEmpty();
}

void TfmPartialInput::btOKClick()
{
  if (!IsValidEntry(lePartial->Text(), leComment->Text())) {
    MessageDlg(this, Tr("Three octets of a MAC address and a comment are required"), QMessageBox::Information);
    return;
  }
  accept();
}
