#pragma once
// The rows of the main device view: each owns its TFoundDeviceItem; the cells are asked of the
// main window, which looks the comment and the known mark up in the device list at each paint.

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <memory>
#include <vector>

class TfmKZRMain;
class TFoundDeviceItem;

class TMainViewModel : public QAbstractTableModel
{
  Q_OBJECT

public:
  static constexpr int ColumnCount = 6;

  TMainViewModel(const TfmKZRMain* Form, QObject* Parent);
  ~TMainViewModel() override;

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  void AddItem(std::unique_ptr<TFoundDeviceItem> Item);
  void Clear();
  TFoundDeviceItem* Item(int Row) const;
  // Repaints every cell: comments, known marks and MAC texts may have changed.
  void Refresh();

private:
  const TfmKZRMain* FForm;
  std::vector<std::unique_ptr<TFoundDeviceItem>> FItems;
};

// Sorts rows by the cell texts, digit runs by value, the rest without regard to case.
class TNaturalSortProxy : public QSortFilterProxyModel
{
  Q_OBJECT

public:
  explicit TNaturalSortProxy(QObject* Parent);

protected:
  bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;
};
