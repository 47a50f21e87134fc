#pragma once
// The entry dialog of one partial-match rule: the first three octets of a MAC address and the
// comment that matching devices get.

#include "GUI.BaseDialog.h"

#include <QString>

#include <array>
#include <cstdint>

class QDialogButtonBox;
class QGroupBox;
class TLabeledEdit;

class TfmPartialInput : public TfmBaseDialog
{
  Q_OBJECT

public:
  explicit TfmPartialInput(QWidget* Owner);

  // OK: accepted only with a valid prefix and a comment that is not blank; otherwise the message
  // shows and the dialog stays open with the entries as typed.
  void btOKClick();

  // The three octets of Text: "-", "." and ":" are dropped and exactly six hexadecimal digits
  // must remain, not all zero. Prefix is written only when the result is true.
  static bool TryParsePrefix(const QString& Text, std::array<std::uint8_t, 3>& Prefix);
  static bool IsValidEntry(const QString& Partial, const QString& Comment);

  QGroupBox* gbPartialInput;
  TLabeledEdit* lePartial;
  TLabeledEdit* leComment;
  QDialogButtonBox* bpOkCancel;
};
