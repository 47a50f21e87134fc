/*
 * Keeps the found devices as the rows of a six-column table and lets the view sort them. The main
 * window supplies each cell's text and picture whenever the view asks for them, so Refresh only
 * has to signal that something changed. Rows are appended one at a time or all cleared together,
 * and the sort proxy compares the display texts this model returns.
 */
#include "GUI.MainViewModel.h"

#include "Core.Lang.h"
#include "GUI.MainView.h"
#include "Reporting.Base.h"

TMainViewModel::TMainViewModel(const TfmKZRMain* Form, QObject* Parent) : QAbstractTableModel(Parent), FForm(Form) {}

TMainViewModel::~TMainViewModel() = default;

int TMainViewModel::rowCount(const QModelIndex& Parent) const
{
  // A flat table: only the invisible root has rows, so a valid parent has none and no row can be
  // expanded.
  return Parent.isValid() ? 0 : int(FItems.size());
}

int TMainViewModel::columnCount(const QModelIndex& Parent) const
{
  return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TMainViewModel::data(const QModelIndex& Index, int Role) const
{
  // An index past the last row yields an empty variant instead of reading beyond FItems.
  if (!Index.isValid() || Index.row() >= int(FItems.size()))
    return {};
  const TFoundDeviceItem& Item = *FItems[std::size_t(Index.row())];
  if (Role == Qt::DisplayRole)
    return FForm->stMainViewGetText(Item, Index.column());
  if (Role == Qt::DecorationRole) {
    const int Image = FForm->stMainViewGetImageIndex(Item, Index.column());
    // A negative image index means the cell has no picture; the empty variant below leaves it
    // blank.
    if (Image >= 0)
      return TfmKZRMain::DeviceImage(Image);
  }
  return {};
}

QVariant TMainViewModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
  static const char* const Titles[ColumnCount] = {"IP address", "MAC address", "Ping time", "Name", "Comment", "Vendor"};
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 || Section >= ColumnCount)
    return {};
  // The English titles are keys of the translation table and are looked up at each call, so they
  // follow the current language without rebuilding the model.
  return QString::fromStdString(Lang->Translate(Titles[Section]));
}

void TMainViewModel::AddItem(std::unique_ptr<TFoundDeviceItem> Item)
{
  const int Row = int(FItems.size());
  // Rows are only ever appended, so the new row's number is the current count; the begin and end
  // calls let attached views and the proxy place it.
  beginInsertRows({}, Row, Row);
  FItems.push_back(std::move(Item));
  endInsertRows();
}

void TMainViewModel::Clear()
{
  // A reset rather than row removal: views and the proxy drop every index and selection at once.
  beginResetModel();
  FItems.clear();
  endResetModel();
}

TFoundDeviceItem* TMainViewModel::Item(int Row) const
{
  // Null for a row outside the table, such as -1 from an invalid index or any row after Clear.
  return Row >= 0 && Row < int(FItems.size()) ? FItems[std::size_t(Row)].get() : nullptr;
}

void TMainViewModel::Refresh()
{
  // With no rows there is no cell range to name.
  if (!FItems.empty())
    emit dataChanged(index(0, 0), index(int(FItems.size()) - 1, ColumnCount - 1));
}

TNaturalSortProxy::TNaturalSortProxy(QObject* Parent) : QSortFilterProxyModel(Parent) {}

bool TNaturalSortProxy::lessThan(const QModelIndex& Left, const QModelIndex& Right) const
{
  return NaturalCompare(Left.data().toString(), Right.data().toString()) < 0;
}
