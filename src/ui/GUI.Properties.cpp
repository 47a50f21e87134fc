/*
 * Gives a device's comment and known mark a modal editor. SingleLineComment flattens text.
 * TCommentMemo keeps typed, composed and pasted input on one line within MaxCommentLength.
 * TfmProperties shows three labelled values above that box. EditDevice loads the device, runs the
 * dialog modally and copies Known and Comment back only on OK. Comment returns the stored text
 * while the box is untouched, so a comment longer than the box allows survives an OK.
 */
#include "GUI.Properties.h"

#include "Core.DeviceList.h"
#include "GUI.Activity.h"
#include "GUI.Common.h"
#include "GUI.Modal.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// DesignedWidth and DesignedHeight give the dialog's starting size; MinButtonWidth is the least
// width of both buttons.
constexpr int DesignedWidth = 400;
constexpr int DesignedHeight = 373;
constexpr int MinButtonWidth = 100;

} // namespace

QString SingleLineComment(const QString& Text)
{
  QString Result = Text;
  // Each listed character becomes exactly one blank, so the length is unchanged: "a\r\nb" becomes
  // "a  b" with two blanks.
  for (QChar& C : Result) {
    if (C == u'\r' || C == u'\n' || C == u'\t' || C == QChar::LineSeparator || C == QChar::ParagraphSeparator)
      C = u' ';
  }
  return Result;
}

TCommentMemo::TCommentMemo(QWidget* Parent) : QPlainTextEdit(Parent)
{
  setTabChangesFocus(true);
}

QString TCommentMemo::Fitting(const QString& Text, int Replaced) const
{
  // The selection goes too; the document counts its closing paragraph separator.
  const QTextCursor Cursor = textCursor();
  // The replaced amount is whichever is larger, the selection or the length the caller passes.
  Replaced = std::max(Replaced, Cursor.selectionEnd() - Cursor.selectionStart());
  // characterCount includes the closing paragraph separator, hence the 1. With a limit of 100, 98
  // characters in the box and 3 of them selected, Room is 100 - 98 + 3 = 5.
  const int Room = MaxCommentLength - (document()->characterCount() - 1) + Replaced;
  if (Text.size() <= Room)
    return Text;
  if (Room <= 0)
    return {};
  // If the last kept unit is a high surrogate, its low half would be cut off, so it is dropped too
  // and Room - 1 units are kept.
  return Text.left(Text[Room - 1].isHighSurrogate() ? Room - 1 : Room);
}

void TCommentMemo::keyPressEvent(QKeyEvent* Event)
{
  // Accepted here, so neither a line break is inserted nor does the key reach the dialog's default
  // button.
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    Event->accept();
    return;
  }
  // A key that would type what does not fit is refused whole; keys that type no text (control
  // characters) pass.
  const QString Text = Event->text();
  // The room test is skipped in a read-only box.
  if (!Text.isEmpty() && Text.front() >= u' ' && Text.front() != u'\x7f' && !isReadOnly() &&
      Fitting(Text).size() < Text.size()) {
    Event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(Event);
}

void TCommentMemo::inputMethodEvent(QInputMethodEvent* Event)
{
  const QString Commit = Event->commitString();
  const QString Fits = Fitting(Commit, Event->replacementLength());
  // A commit string that fits passes through unchanged. Otherwise a copy with the same preedit
  // text and attributes carries the shortened commit string over the same replacement range.
  if (Fits.size() == Commit.size()) {
    QPlainTextEdit::inputMethodEvent(Event);
    return;
  }
  QInputMethodEvent Cut(Event->preeditString(), Event->attributes());
  Cut.setCommitString(Fits, Event->replacementStart(), Event->replacementLength());
  QPlainTextEdit::inputMethodEvent(&Cut);
}

void TCommentMemo::insertFromMimeData(const QMimeData* Source)
{
  // Data without text, or a read-only box, inserts nothing, since the base insertion is never
  // called.
  if (Source && Source->hasText() && !isReadOnly()) {
    insertPlainText(Fitting(SingleLineComment(Source->text())));
    ensureCursorVisible();
  }
}

TfmProperties::TfmProperties(QWidget* Owner, const THWAddr& MAC, const QString& MacText, const QString& VendorText)
    : TfmBaseDialog(Owner), FMAC(MAC), FMacText(MacText), FVendorText(VendorText)
{
  setWindowTitle(Tr("Properties"));
  resize(DesignedWidth, DesignedHeight);

  auto* Layout = new QVBoxLayout(this);
  Layout->setSpacing(5);

  gbDevInfo = new QGroupBox(Tr("Device Information"), this);
  auto* Grid = new QGridLayout(gbDevInfo);
  // Pointers to the member pointers let one loop create the three rows and fill lbText1 to lbText3
  // and lbValue1 to lbValue3.
  QLabel** Texts[] = {&lbText1, &lbText2, &lbText3};
  QLabel** Values[] = {&lbValue1, &lbValue2, &lbValue3};
  for (int Row = 0; Row < 3; ++Row) {
    QLabel* Text = *Texts[Row] = new QLabel(gbDevInfo);
    QLabel* Value = *Values[Row] = new QLabel(gbDevInfo);
    Text->setObjectName(QStringLiteral("lbText%1").arg(Row + 1));
    Value->setObjectName(QStringLiteral("lbValue%1").arg(Row + 1));
    QFont Bold = Value->font();
    Bold.setBold(true);
    Value->setFont(Bold);
    Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Grid->addWidget(Text, Row, 0);
    Grid->addWidget(Value, Row, 1);
  }
  Grid->setColumnStretch(1, 1);
  Layout->addWidget(gbDevInfo);

  gbComment = new QGroupBox(Tr("Comment"), this);
  auto* CommentLayout = new QVBoxLayout(gbComment);
  CommentLayout->setContentsMargins(10, 10, 10, 10);
  mmComment = new TCommentMemo(gbComment);
  mmComment->setObjectName(QStringLiteral("mmComment"));
  cbKnownDevice = new QCheckBox(Tr("I know this computer or device"), gbComment);
  cbKnownDevice->setObjectName(QStringLiteral("cbKnownDevice"));
  CommentLayout->addWidget(mmComment, 1);
  CommentLayout->addWidget(cbKnownDevice);
  Layout->addWidget(gbComment, 1);

  auto* Buttons = new QHBoxLayout;
  Buttons->setContentsMargins(0, 5, 0, 0);
  btActivity = new QPushButton(Tr("Activity"), this);
  btActivity->setObjectName(QStringLiteral("btActivity"));
  // Otherwise the Activity button becomes the default while it has focus, and Enter would open the
  // activity window.
  btActivity->setAutoDefault(false);
  btOK = new QPushButton(Tr("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  for (QPushButton* B : {btActivity, btOK})
    B->setMinimumWidth(MinButtonWidth);
  Buttons->addWidget(btActivity);
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Layout->addLayout(Buttons);

  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btActivity, &QPushButton::clicked, this, [this] { Guarded(this, [&] { btActivityClick(); }); });
}

std::unique_ptr<TfmProperties> TfmProperties::CreateForDevice(QWidget* Owner, const THWAddr& MAC,
                                                              const QString& MacText, const QString& VendorText,
                                                              const QString& LastSeenText)
{
  std::unique_ptr<TfmProperties> Form(new TfmProperties(Owner, MAC, MacText, VendorText));
  // The captions are passed untranslated; SetRows runs each through Tr.
  Form->SetRows("MAC address", MacText, "Vendor", VendorText, "Last Seen", LastSeenText);
  return Form;
}

std::unique_ptr<TfmProperties> TfmProperties::CreateForHost(QWidget* Owner, const THWAddr& MAC, const QString& IpText,
                                                            const QString& MacText, const QString& VendorText)
{
  std::unique_ptr<TfmProperties> Form(new TfmProperties(Owner, MAC, MacText, VendorText));
  Form->SetRows("IP address", IpText, "MAC address", MacText, "Vendor", VendorText);
  return Form;
}

void TfmProperties::SetRows(const char* Text1, const QString& Value1, const char* Text2, const QString& Value2,
                            const char* Text3, const QString& Value3)
{
  lbText1->setText(Tr(Text1));
  lbText2->setText(Tr(Text2));
  lbText3->setText(Tr(Text3));
  lbValue1->setText(Value1);
  lbValue2->setText(Value2);
  lbValue3->setText(Value3);
}

QString TfmProperties::Comment() const
{
  // The box's plain text is not always what was set (a no-break space reads back as a blank): the
  // box counts as untouched while its document is unmodified or reads as it did when set.
  const QString Text = mmComment->toPlainText();
  if (!mmComment->document()->isModified() || Text == FShownComment)
    return FStoredComment;
  // Otherwise the box's text is flattened again, so the result holds no line break however one got
  // in.
  return SingleLineComment(Text);
}

void TfmProperties::SetComment(const QString& Text)
{
  FStoredComment = Text;
  mmComment->setPlainText(SingleLineComment(BoundedComment(Text)));
  // Read back from the box rather than computed, so Comment compares against the text as the box
  // actually holds it.
  FShownComment = mmComment->toPlainText();
}

bool TfmProperties::Known() const
{
  return cbKnownDevice->isChecked();
}

void TfmProperties::SetKnown(bool Value)
{
  cbKnownDevice->setChecked(Value);
}

bool TfmProperties::EditDevice(TDeviceItem& Device)
{
  SetKnown(Device.Known);
  SetComment(QStr(Device.Info));
  if (ExecModal(*this) != QDialog::Accepted)
    return false;
  Device.Known = Known();
  Device.Info = StdStr(Comment());
  return true;
}

void TfmProperties::btActivityClick()
{
  // The MAC and both texts come from construction, so either factory passes the same device data
  // to the activity window.
  TfmActivity::CreateForDevice(this, FMAC, FMacText, FVendorText)->show();
}
