#pragma once
// Small compound controls of the dialogs: a group of check boxes addressed by index, an edit with
// its label above it, and a file name edit with a browse button.

#include "GUI.Modal.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// A titled group of check boxes in one column. Items are addressed by their index in the order
// they were added; an index outside the items reads as unchecked and disabled and changes nothing.
class TCheckGroup : public QGroupBox
{
  Q_OBJECT

public:
  explicit TCheckGroup(const QString& Caption, QWidget* Parent = nullptr);

  // Appends an item; its index.
  int AddItem(const QString& Text);
  int Count() const { return int(FItems.size()); }

  bool Checked(int Index) const;
  void SetChecked(int Index, bool Value);
  bool ItemEnabled(int Index) const;
  void SetItemEnabled(int Index, bool Value);
  QString ItemText(int Index) const;
  void SetItemText(int Index, const QString& Text);
  // The item's check box, or none.
  QCheckBox* Item(int Index) const;

signals:
  // The user changed item Index.
  void ItemClick(int Index);

private:
  std::vector<QCheckBox*> FItems;
};

// A line edit with its caption above it; the caption's mnemonic focuses the edit.
class TLabeledEdit : public QWidget
{
  Q_OBJECT

public:
  explicit TLabeledEdit(const QString& Caption, QWidget* Parent = nullptr);

  QLabel* EditLabel() const { return FLabel; }
  QLineEdit* Edit() const { return FEdit; }
  QString Text() const;
  void SetText(const QString& Text);

private:
  QLabel* FLabel;
  QLineEdit* FEdit;
};

// A line edit for a file name with a button that opens the file dialog (an existing file, detail
// view, resizable) on the name typed so far.
class TFileNameEdit : public QWidget
{
  Q_OBJECT

public:
  explicit TFileNameEdit(QWidget* Parent = nullptr);

  QString FileName() const;
  void SetFileName(const QString& FileName);
  QLineEdit* Edit() const { return FEdit; }
  QToolButton* BrowseButton() const { return FBrowse; }

  // The dialog's filter in the "Description|*.a;*.b|Description|*.c" form; empty shows every file.
  void SetFilter(const QString& Filter);
  QStringList NameFilters() const { return FNameFilters; }
  void SetDialogTitle(const QString& Title) { FDialogTitle = Title; }

  // Opens the file dialog and takes the chosen file; a cancelled dialog changes nothing.
  void Browse();

  // "Audio files|*.wav;*.mp3" as Qt's name filters: "Audio files (*.wav *.mp3)".
  static QStringList NameFiltersOf(const QString& Filter);

signals:
  void FileNameChanged(const QString& FileName);

private:
  QLineEdit* FEdit;
  QToolButton* FBrowse;
  QStringList FNameFilters;
  QString FDialogTitle;
};
