#pragma once
// The properties dialog of one device: three labelled values, the comment and the known mark to
// edit, and the device's activity window. Modal, with OK as its only button: any other way of
// closing it ends it without the result OK.

#include "GUI.BaseDialog.h"
#include "NetUtil.h"

#include <QPlainTextEdit>
#include <QString>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
struct TDeviceItem;

// The comment as one line: CR, LF, TAB and the Unicode line and paragraph separators become blanks,
// so copies and reports that separate cells by TAB and rows by line stay whole.
QString SingleLineComment(const QString& Text);

// The comment box: Enter adds no line break, Tab moves on, pasted or dropped text is made one line,
// and it holds at most MaxCommentLength characters: typed text that does not fit is refused, pasted
// or dropped text cut to the room left.
class TCommentMemo : public QPlainTextEdit
{
  Q_OBJECT

public:
  explicit TCommentMemo(QWidget* Parent = nullptr);

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void inputMethodEvent(QInputMethodEvent* Event) override;
  void insertFromMimeData(const QMimeData* Source) override;

private:
  // The beginning of Text that fits in place of the selection (or of Replaced characters, when
  // more), without half a surrogate pair.
  QString Fitting(const QString& Text, int Replaced = 0) const;
};

class TfmProperties : public TfmBaseDialog
{
  Q_OBJECT

public:
  // Rows "MAC address", "Vendor", "Last Seen": the device manager's, with the texts of its row.
  static std::unique_ptr<TfmProperties> CreateForDevice(QWidget* Owner, const THWAddr& MAC, const QString& MacText,
                                                        const QString& VendorText, const QString& LastSeenText);
  // Rows "IP address", "MAC address", "Vendor": the main window's, with the texts of its row.
  static std::unique_ptr<TfmProperties> CreateForHost(QWidget* Owner, const THWAddr& MAC, const QString& IpText,
                                                      const QString& MacText, const QString& VendorText);

  // The comment box and the known mark; both start empty. A comment is shown as one line, cut to
  // MaxCommentLength; Comment gives the comment as it was set, whole, until the user changes the
  // text in the box.
  QString Comment() const;
  void SetComment(const QString& Text);
  bool Known() const;
  void SetKnown(bool Value);

  // Puts the device's known mark and comment into the dialog and shows it modally; only on OK are
  // both written back to Device and the result is true. The caller stores the device.
  bool EditDevice(TDeviceItem& Device);

  // Opens the device's activity window, owned by this dialog (so it closes with it).
  void btActivityClick();

  QGroupBox* gbDevInfo = nullptr;
  QLabel* lbText1 = nullptr;
  QLabel* lbText2 = nullptr;
  QLabel* lbText3 = nullptr;
  QLabel* lbValue1 = nullptr;
  QLabel* lbValue2 = nullptr;
  QLabel* lbValue3 = nullptr;
  QGroupBox* gbComment = nullptr;
  TCommentMemo* mmComment = nullptr;
  QCheckBox* cbKnownDevice = nullptr;
  QPushButton* btOK = nullptr;
  QPushButton* btActivity = nullptr;

private:
  TfmProperties(QWidget* Owner, const THWAddr& MAC, const QString& MacText, const QString& VendorText);
  void SetRows(const char* Text1, const QString& Value1, const char* Text2, const QString& Value2,
               const char* Text3, const QString& Value3);

  THWAddr FMAC;
  QString FMacText;
  QString FVendorText;
  // The comment as set, and the box's text it became: an untouched box gives the comment back
  // unchanged (a longer or multi-line comment stays whole).
  QString FStoredComment;
  QString FShownComment;
};
