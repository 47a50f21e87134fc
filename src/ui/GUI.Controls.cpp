/*
 * Implements three compound controls. TCheckGroup keeps its check boxes in a vector in the order
 * they were added, and every per-item accessor goes through Item, which checks the index. An
 * out-of-range index therefore reads as false or empty text, and setters ignore it. TLabeledEdit
 * stacks a label above a line edit. TFileNameEdit places a line edit beside a browse button that
 * runs Browse through Guarded. SetFilter converts the filter text into Qt name filters once, and
 * Browse passes those to FileDialog.
 */
#include "GUI.Controls.h"

#include "GUI.Common.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------------------------
// TCheckGroup

TCheckGroup::TCheckGroup(const QString& Caption, QWidget* Parent) : QGroupBox(Caption, Parent)
{
  // The layout installs itself on the group box, and AddItem reaches it later through layout().
  new QVBoxLayout(this);
}

int TCheckGroup::AddItem(const QString& Text)
{
  auto* Box = new QCheckBox(Text, this);
  // The index is taken before push_back, so the first item gets 0. The lambda captures this copy,
  // so ItemClick always reports the item's fixed position.
  const int Index = Count();
  FItems.push_back(Box);
  layout()->addWidget(Box);
  // Qt emits clicked only for user actions, not for setChecked, so SetChecked never emits
  // ItemClick.
  connect(Box, &QCheckBox::clicked, this, [this, Index] { emit ItemClick(Index); });
  return Index;
}

QCheckBox* TCheckGroup::Item(int Index) const
{
  // A negative or too-large index gives nullptr, which every accessor treats as a missing item.
  return Index >= 0 && Index < Count() ? FItems[std::size_t(Index)] : nullptr;
}

bool TCheckGroup::Checked(int Index) const
{
  const QCheckBox* Box = Item(Index);
  return Box && Box->isChecked();
}

void TCheckGroup::SetChecked(int Index, bool Value)
{
  if (QCheckBox* Box = Item(Index))
    Box->setChecked(Value);
}

bool TCheckGroup::ItemEnabled(int Index) const
{
  const QCheckBox* Box = Item(Index);
  return Box && Box->isEnabled();
}

void TCheckGroup::SetItemEnabled(int Index, bool Value)
{
  if (QCheckBox* Box = Item(Index))
    Box->setEnabled(Value);
}

QString TCheckGroup::ItemText(int Index) const
{
  const QCheckBox* Box = Item(Index);
  return Box ? Box->text() : QString();
}

void TCheckGroup::SetItemText(int Index, const QString& Text)
{
  if (QCheckBox* Box = Item(Index))
    Box->setText(Text);
}

// ---------------------------------------------------------------------------------------------
// TLabeledEdit

TLabeledEdit::TLabeledEdit(const QString& Caption, QWidget* Parent)
    : QWidget(Parent), FLabel(new QLabel(Caption, this)), FEdit(new QLineEdit(this))
{
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(3);
  Layout->addWidget(FLabel);
  Layout->addWidget(FEdit);
  // The buddy lets the label's mnemonic focus the edit, and the focus proxy forwards focus given
  // to the whole widget.
  FLabel->setBuddy(FEdit);
  setFocusProxy(FEdit);
}

QString TLabeledEdit::Text() const
{
  return FEdit->text();
}

void TLabeledEdit::SetText(const QString& Text)
{
  FEdit->setText(Text);
}

// ---------------------------------------------------------------------------------------------
// TFileNameEdit

TFileNameEdit::TFileNameEdit(QWidget* Parent)
    : QWidget(Parent), FEdit(new QLineEdit(this)), FBrowse(new QToolButton(this))
{
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(4);
  // Stretch 1 gives the edit all extra width, so the button keeps its size.
  Layout->addWidget(FEdit, 1);
  Layout->addWidget(FBrowse);
  FBrowse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  FBrowse->setText(QStringLiteral("..."));
  FBrowse->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // With TabFocus, clicking the button does not take focus away from the edit.
  FBrowse->setFocusPolicy(Qt::TabFocus);
  setFocusProxy(FEdit);
  connect(FBrowse, &QToolButton::clicked, this, [this] { Guarded(this, [this] { Browse(); }); });
  // textChanged fires both for typing and for SetFileName, including after Browse picks a file.
  connect(FEdit, &QLineEdit::textChanged, this, &TFileNameEdit::FileNameChanged);
}

QString TFileNameEdit::FileName() const
{
  return FEdit->text();
}

void TFileNameEdit::SetFileName(const QString& FileName)
{
  FEdit->setText(FileName);
}

void TFileNameEdit::SetFilter(const QString& Filter)
{
  FNameFilters = NameFiltersOf(Filter);
}

QStringList TFileNameEdit::NameFiltersOf(const QString& Filter)
{
  QStringList Result;
  const QStringList Parts = Filter.split(QLatin1Char('|'));
  // Parts are read in pairs, a description followed by its masks, and I + 1 < size drops a
  // trailing description that has no masks. For example, "Audio|*.wav; *.mp3|Text" gives only
  // "Audio (*.wav *.mp3)". An empty filter splits into one part, so the result is empty.
  for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
    // SkipEmptyParts drops the empty mask left by a trailing ';'.
    QStringList Masks = Parts[I + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& M : Masks)
      M = M.trimmed();
    Result << Parts[I].trimmed() + QStringLiteral(" (") + Masks.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return Result;
}

void TFileNameEdit::Browse()
{
  TFileDialogOptions Options;
  Options.MustExist = true;
  Options.Caption = FDialogTitle;
  Options.NameFilters = FNameFilters;
  Options.FileName = FileName();
  const QString Chosen = FileDialog(window(), Options);
  // An empty result means the dialog was cancelled, and the current name is kept.
  if (!Chosen.isEmpty())
    SetFileName(Chosen);
}
