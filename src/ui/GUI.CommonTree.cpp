/*
 * A virtual list: a QTreeView whose flat table model stores no texts, only node numbers. It asks
 * the form's callbacks for each cell's text, picture, comparison and sort keys. Nodes are numbered
 * in the order they are added. The model keeps each node's filter flag and object, the node order
 * and the shown rows, and sorting and filtering change them inside Relayout so the selection stays
 * on its nodes. Setup turns on the header, sorting and multiple selection and adds copy and save
 * items to the popup menu. Columns marked whole are never narrowed below their widest sample by
 * AutoFitColumns. Copying and saving walk the shown rows, and reports go through a QSaveFile as
 * TXT, CSV or HTML.
 */
#include "GUI.CommonTree.h"

#include "Core.Lang.h"
#include "GUI.Common.h"
#include "GUI.Modal.h"
#include "Reporting.CSV.h"
#include "Reporting.HTML.h"
#include "Reporting.TXT.h"
#include "RTL.SysUtils.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace {

// Runs Final after Body, also when Body throws (the body's error is the one that travels on).
template <typename TBody, typename TFinal>
void TryFinally(TBody&& Body, TFinal&& Final)
{
  // Final runs exactly once on each path. If it throws while Body's exception is travelling, its
  // own exception is dropped, so the body's exception is the one rethrown.
  try {
    Body();
  } catch (...) {
    try {
      Final();
    } catch (...) {
    }
    throw;
  }
  Final();
}

// The box text for a report that could not be saved: Action is "create" or "write".
Exception SaveError(const char* Action, const QString& FileName, const QString& Reason)
{
  // The first part stays untranslated, with the system's reason in it; only the advice line goes
  // through Tr.
  return Exception("Unable to " + std::string(Action) + " file \"" + StdStr(FileName) + "\": " + StdStr(Reason) +
                   '\n' + StdStr(Tr("Choose another folder or name, and save again.")));
}

// Equal keys keep their nodes' order, as a stable sort would.
void SortByKeys(std::vector<int>& Nodes, const std::vector<std::uint64_t>& Keys, Qt::SortOrder Order)
{
  // Each node's original position breaks ties, so std::sort gives a stable result. For example,
  // nodes [5, 2, 9] with keys 3, 3, 1 sort ascending to [9, 5, 2] and descending to [5, 2, 9].
  struct TItem
  {
    std::uint64_t Key;
    std::uint32_t Pos;
    int Node;
  };
  std::vector<TItem> Items(Nodes.size());
  // Keys is indexed by node number, not by position, so it must have an entry for every node.
  for (std::size_t I = 0; I < Nodes.size(); ++I)
    Items[I] = {Keys[std::size_t(Nodes[I])], std::uint32_t(I), Nodes[I]};
  if (Order == Qt::AscendingOrder)
    std::sort(Items.begin(), Items.end(),
              [](const TItem& A, const TItem& B) { return A.Key != B.Key ? A.Key < B.Key : A.Pos < B.Pos; });
  else
    std::sort(Items.begin(), Items.end(),
              [](const TItem& A, const TItem& B) { return A.Key != B.Key ? A.Key > B.Key : A.Pos < B.Pos; });
  for (std::size_t I = 0; I < Items.size(); ++I)
    Nodes[I] = Items[I].Node;
}

} // namespace

int CompareCellText(const QString& A, const QString& B)
{
  // An empty cell sorts before any text, and two empty cells are equal; only two texts go to
  // NaturalCompare.
  if (A.isEmpty())
    return B.isEmpty() ? 0 : -1;
  if (B.isEmpty())
    return 1;
  return NaturalCompare(A, B);
}

QStringList WidestIPv4Texts() { return {QStringLiteral("255.255.255.255")}; }

// 'D' is the widest hexadecimal digit in common fonts, '-' the widest separator.
QStringList WidestMACTexts() { return {QStringLiteral("DD-DD-DD-DD-DD-DD"), QStringLiteral("DD:DD:DD:DD:DD:DD")}; }

QString GetParentFormCaption(const QWidget* Control)
{
  for (const QWidget* W = Control ? Control->parentWidget() : nullptr; W; W = W->parentWidget())
    if (W->isWindow())
      return W->windowTitle();
  return {};
}

// Accepts only plain decimal digits: "0" and "42" are numbers, while "007", "+5" and " 5" stay
// text.
bool TryReportNumber(const QString& Text, std::uint64_t& Value)
{
  // Twenty digits at most; a leading zero, sign, blank or prefix makes it text.
  if (Text.isEmpty() || Text.size() > 20 || (Text.size() > 1 && Text.front() == u'0'))
    return false;
  std::uint64_t Result = 0;
  for (const QChar C : Text) {
    if (C < u'0' || C > u'9')
      return false;
    const unsigned Digit = C.unicode() - u'0';
    // Before each step Result must be at most (max - Digit) / 10. "18446744073709551615" fits.
    // "18446744073709551616" fails at its last digit, because 1844674407370955161 is greater than
    // 1844674407370955160.
    if (Result > (std::numeric_limits<std::uint64_t>::max() - Digit) / 10)
      return false;
    Result = Result * 10 + Digit;
  }
  Value = Result;
  return true;
}

// The model asks the tree's form for every text and picture; it only keeps the node order: FOrder
// holds every node in tree order, FView the shown ones (the model's rows) in the same order.
class TCommonTreeModel : public QAbstractTableModel
{
public:
  explicit TCommonTreeModel(TLazVirtualStringTree* Tree) : QAbstractTableModel(Tree), FTree(Tree) {}

  int rowCount(const QModelIndex& Parent = {}) const override
  {
    // Only top-level rows exist; any valid parent has no children, as in a flat table.
    return Parent.isValid() ? 0 : int(FView.size());
  }
  int columnCount(const QModelIndex& Parent = {}) const override
  {
    // The model reports at least one column even before AddColumn, and AddColumn relies on that.
    return Parent.isValid() ? 0 : std::max(1, int(FColumns.size()));
  }
  QVariant data(const QModelIndex& Index, int Role) const override
  {
    if (!Index.isValid() || Index.row() >= int(FView.size()))
      return {};
    const int Node = FView[std::size_t(Index.row())];
    switch (Role) {
    case Qt::DisplayRole:
      return FTree->CellText(Node, Index.column());
    case Qt::DecorationRole:
      if (FTree->OnGetImageIndex) {
        const int Image = FTree->OnGetImageIndex(Node, Index.column());
        // An image index outside the list given to SetImages shows no picture.
        if (Image >= 0 && Image < FImages.size())
          return FImages[Image];
      }
      return {};
    default:
      return {};
    }
  }
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override
  {
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= int(FColumns.size()))
      return {};
    if (Role == Qt::DisplayRole)
      return FColumns[std::size_t(Section)];
    // A first click on a header sorts ascending.
    if (Role == Qt::InitialSortOrderRole)
      return int(Qt::AscendingOrder);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& Index) const override
  {
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
  }
  // Qt calls this when a header click sorts; the tree works out the order itself in DoSort.
  void sort(int Column, Qt::SortOrder Order) override { FTree->DoSort(Column, Order); }

  int AddColumn(const QString& Text)
  {
    const int Column = int(FColumns.size());
    // The model always has one column; the first real one replaces it.
    if (Column > 0)
      beginInsertColumns({}, Column, Column);
    FColumns.push_back(Text);
    if (Column > 0)
      endInsertColumns();
    else
      emit headerDataChanged(Qt::Horizontal, 0, 0);
    return Column;
  }
  void SetColumnText(int Column, const QString& Text)
  {
    FColumns.at(std::size_t(Column)) = Text;
    emit headerDataChanged(Qt::Horizontal, Column, Column);
  }

  // Count nodes, all of them shown, with no objects, in number order.
  void Reset(int Count)
  {
    beginResetModel();
    FFiltered.assign(std::size_t(std::max(0, Count)), 0);
    FObjects.clear();
    FOrder.resize(FFiltered.size());
    std::iota(FOrder.begin(), FOrder.end(), 0);
    FView = FOrder;
    endResetModel();
  }
  // Keeps the first Count nodes (their order and filter state), adds empty ones after them.
  void Resize(int Count)
  {
    beginResetModel();
    const std::size_t Old = FFiltered.size();
    FFiltered.resize(std::size_t(std::max(0, Count)));
    if (FObjects.size() > FFiltered.size())
      FObjects.resize(FFiltered.size());
    // Nodes at or past the new count leave the order, and new nodes are added after it in number
    // order. Order [2, 0, 1] grown to 4 nodes becomes [2, 0, 1, 3]; cut to 2 nodes it becomes [0,
    // 1].
    std::erase_if(FOrder, [&](int N) { return std::size_t(N) >= FFiltered.size(); });
    FOrder.reserve(FFiltered.size());
    for (std::size_t N = Old; N < FFiltered.size(); ++N)
      FOrder.push_back(int(N));
    RebuildViewUnlocked();
    endResetModel();
  }

  // Inserts a new unfiltered node where the order puts it (after equal ones).
  int Append(void* Object, const std::function<bool(int, int)>& Less)
  {
    const int Node = int(FFiltered.size());
    FFiltered.push_back(0);
    // The object is stored before the search, so Less can already read the new node's data through
    // the callbacks.
    SetObject(std::size_t(Node), Object);
    auto OrderPos = FOrder.end();
    auto ViewPos = FView.end();
    if (Less) {
      auto NodeLess = [&](int A, int B) { return Less(A, B); };
      // upper_bound puts the new node after every node that compares equal to it; without Less the
      // node goes to the end.
      OrderPos = std::upper_bound(FOrder.begin(), FOrder.end(), Node, NodeLess);
      ViewPos = std::upper_bound(FView.begin(), FView.end(), Node, NodeLess);
    }
    // Only FView holds the model's rows, so only its insertion is announced; FOrder changes
    // silently.
    FOrder.insert(OrderPos, Node);
    const int Row = int(ViewPos - FView.begin());
    beginInsertRows({}, Row, Row);
    FView.insert(FView.begin() + Row, Node);
    endInsertRows();
    return Node;
  }

  // Changes the order or the filter state and rebuilds the rows, keeping the selection and the
  // current row on their nodes.
  template <typename TChange>
  void Relayout(TChange&& Change)
  {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes, such as the selection and the current row, are remembered as nodes
    // before Change. Afterwards they move to the rows those nodes now have. A node that is now
    // hidden gets an invalid index and leaves the selection.
    const QModelIndexList Old = persistentIndexList();
    std::vector<int> OldNodes;
    OldNodes.reserve(std::size_t(Old.size()));
    for (const QModelIndex& I : Old)
      OldNodes.push_back(FView[std::size_t(I.row())]);
    Change();
    RebuildViewUnlocked();
    if (!Old.isEmpty()) {
      // RowOf maps each node number to its new row, or -1 for hidden nodes.
      std::vector<int> RowOf(FFiltered.size(), -1);
      for (std::size_t R = 0; R < FView.size(); ++R)
        RowOf[std::size_t(FView[R])] = int(R);
      QModelIndexList New;
      New.reserve(Old.size());
      for (qsizetype I = 0; I < Old.size(); ++I) {
        const int Row = RowOf[std::size_t(OldNodes[std::size_t(I)])];
        New.append(Row >= 0 ? index(Row, Old[I].column()) : QModelIndex());
      }
      changePersistentIndexList(Old, New);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  void RebuildViewUnlocked()
  {
    // FView is rebuilt as FOrder without the hidden nodes, so the shown rows keep the node order.
    FView.clear();
    FView.reserve(FOrder.size());
    for (const int N : FOrder)
      if (!FFiltered[std::size_t(N)])
        FView.push_back(N);
  }

  void CheckNode(std::size_t Node) const
  {
    // Throws std::out_of_range for a node number past the last node.
    if (Node >= FFiltered.size())
      throw std::out_of_range("no such node");
  }
  void* Object(std::size_t Node) const
  {
    CheckNode(Node);
    // Nodes past the end of FObjects have a null object.
    return Node < FObjects.size() ? FObjects[Node] : nullptr;
  }
  void SetObject(std::size_t Node, void* Object)
  {
    CheckNode(Node);
    if (Node >= FObjects.size()) {
      // Setting null past the end of FObjects needs no storage, so the vector grows only for a
      // real object.
      if (!Object)
        return;
      FObjects.resize(Node + 1);
    }
    FObjects[Node] = Object;
  }

  int RowOfNode(int Node) const
  {
    // A linear search; returns -1 when the node is hidden or does not exist.
    const auto It = std::find(FView.begin(), FView.end(), Node);
    return It == FView.end() ? -1 : int(It - FView.begin());
  }

  TLazVirtualStringTree* FTree;
  std::vector<QString> FColumns;
  QList<QIcon> FImages;
  // Per node: whether the filter hides it, and its object; the objects only up to the last node
  // that has one, the rest are null (a list of 100,000 rows without objects allocates none).
  std::vector<char> FFiltered;
  std::vector<void*> FObjects;
  std::vector<int> FOrder;
  std::vector<int> FView;
};

TLazVirtualStringTree::TLazVirtualStringTree(QWidget* Parent)
    : QTreeView(Parent), FModel(new TCommonTreeModel(this))
{
  setModel(FModel);
  setUniformRowHeights(true);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setStretchLastSection(false);
  // A sort indicator on section -1 marks no column as sorted until the form or a header click
  // sorts.
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  header()->setVisible(false);
  // Every selection change is passed on as NodeSelectionChanged.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { emit NodeSelectionChanged(); });
}

TLazVirtualStringTree::~TLazVirtualStringTree() = default;

void TLazVirtualStringTree::Setup(TCommonTreeOptions Options)
{
  FTreeOptions = Options;
  // Full-row selection, no focus rectangle, the selection stays visible without focus.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setRootIsDecorated((Options & ctoShowRoot) != 0);
  // Either option shows the header; only ctoHeaderSort makes it clickable and lets the view sort.
  if (Options & (ctoHeaderSort | ctoHeader))
    header()->setVisible(true);
  if (Options & ctoHeaderSort) {
    header()->setSortIndicatorShown(true);
    header()->setSectionsClickable(true);
    setSortingEnabled(true);
  }
  setSelectionMode((Options & ctoMultiSelect) ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection);
  FSetupDone = true;
  // A popup menu given before Setup gets its copy and save items now, once the options are known.
  if (FPopupMenu)
    BuildPopupMenu(FPopupMenu);
}

int TLazVirtualStringTree::AddColumn(const QString& Text, int Width)
{
  const int Column = FModel->AddColumn(Text);
  // FColumnWhole grows with the columns, so every column has a fit entry, which is not whole until
  // SetColumnWhole.
  FColumnWhole.resize(std::size_t(Column) + 1);
  setColumnWidth(Column, Width);
  return Column;
}

void TLazVirtualStringTree::SetColumnWhole(int Column, const QStringList& WholeTexts, bool Picture)
{
  FColumnWhole.at(std::size_t(Column)) = {true, WholeTexts, Picture};
  // Widens the column to fit its whole texts now; it never narrows it.
  setColumnWidth(Column, std::max(columnWidth(Column), ColumnNeededWidth(Column)));
}

int TLazVirtualStringTree::ColumnNeededWidth(int Column) const
{
  const TColumnWhole& Fit = FColumnWhole.at(std::size_t(Column));
  if (!Fit.Whole)
    return 0;
  // Starts from the header title's width, so the title fits too.
  int Width = header()->sectionSizeHint(Column);
  // Measured the way the item delegate sizes a cell.
  QStyleOptionViewItem Option;
  initViewItemOption(&Option);
  Option.features = QStyleOptionViewItem::HasDisplay;
  // A column with pictures also gets room for the decoration.
  if (Fit.Picture)
    Option.features |= QStyleOptionViewItem::HasDecoration;
  for (const QString& Text : Fit.Texts) {
    Option.text = Text;
    Width = std::max(Width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &Option, QSize(), this).width());
  }
  // With a decorated root, the first column also carries the tree indentation.
  if (Column == 0 && rootIsDecorated())
    Width += indentation();
  return Width;
}

int TLazVirtualStringTree::ColumnCount() const
{
  return int(FModel->FColumns.size());
}

QString TLazVirtualStringTree::ColumnText(int Column) const
{
  return FModel->FColumns.at(std::size_t(Column));
}

void TLazVirtualStringTree::SetColumnText(int Column, const QString& Text)
{
  FModel->SetColumnText(Column, Text);
  // A translated title may need more room in a column that shows whole.
  if (FColumnWhole.at(std::size_t(Column)).Whole)
    AutoFitColumns();
}

bool TLazVirtualStringTree::ColumnVisible(int Column) const
{
  return !isColumnHidden(Column);
}

void TLazVirtualStringTree::SetColumnVisible(int Column, bool Visible)
{
  setColumnHidden(Column, !Visible);
}

int TLazVirtualStringTree::ColumnPosition(int Column) const
{
  return header()->visualIndex(Column);
}

void TLazVirtualStringTree::SetColumnPosition(int Column, int Position)
{
  header()->moveSection(header()->visualIndex(Column), Position);
}

std::vector<int> TLazVirtualStringTree::VisibleColumnsInDisplayOrder() const
{
  std::vector<int> Result;
  // Walks the visual positions from left to right, so moved columns come in the order shown and
  // hidden ones are left out.
  for (int Position = 0; Position < ColumnCount(); ++Position) {
    const int Column = header()->logicalIndex(Position);
    if (Column >= 0 && Column < ColumnCount() && !isColumnHidden(Column))
      Result.push_back(Column);
  }
  return Result;
}

void TLazVirtualStringTree::SetImages(const QList<QIcon>& Images)
{
  FModel->FImages = Images;
  viewport()->update();
}

void TLazVirtualStringTree::SetPopupMenu(QMenu* Menu)
{
  FPopupMenu = Menu;
  // A menu given after Setup gets the items too (unless another menu already has them).
  if (FSetupDone && Menu)
    BuildPopupMenu(Menu);
}

int TLazVirtualStringTree::RootNodeCount() const
{
  return int(FModel->FFiltered.size());
}

void TLazVirtualStringTree::SetRootNodeCount(int Count)
{
  Count = std::max(0, Count);
  // OnFreeNode runs for each node being dropped, while its data can still be read, before Resize
  // removes it.
  if (OnFreeNode)
    for (int N = Count; N < RootNodeCount(); ++N)
      OnFreeNode(N);
  FModel->Resize(Count);
  // A sorted list stays sorted after growing: the new nodes take their places by the same column
  // and order.
  if (FSortColumn >= 0)
    DoSort(FSortColumn, FSortOrder);
}

int TLazVirtualStringTree::AddChild(void* Object)
{
  std::function<bool(int, int)> Less;
  // With an active sort column, DoCompare places the new node in the current order; otherwise the
  // node is appended.
  if (FSortColumn >= 0)
    Less = [this](int A, int B) {
      const int R = DoCompare(A, B, FSortColumn);
      return FSortOrder == Qt::AscendingOrder ? R < 0 : R > 0;
    };
  return FModel->Append(Object, Less);
}

void TLazVirtualStringTree::Clear()
{
  if (OnFreeNode)
    for (int N = 0; N < RootNodeCount(); ++N)
      OnFreeNode(N);
  FModel->Reset(0);
}

void* TLazVirtualStringTree::GetNodeObject(int Node) const
{
  return FModel->Object(std::size_t(Node));
}

void TLazVirtualStringTree::SetNodeObject(int Node, void* Object)
{
  FModel->SetObject(std::size_t(Node), Object);
}

bool TLazVirtualStringTree::IsFiltered(int Node) const
{
  return FModel->FFiltered.at(std::size_t(Node)) != 0;
}

void TLazVirtualStringTree::Invalidate()
{
  viewport()->update();
}

void TLazVirtualStringTree::BeginUpdate()
{
  // Calls nest. Only the outermost pair turns painting off and back on, and an EndUpdate without a
  // BeginUpdate does nothing.
  if (FUpdateCount++ == 0)
    setUpdatesEnabled(false);
}

void TLazVirtualStringTree::EndUpdate()
{
  if (FUpdateCount > 0 && --FUpdateCount == 0)
    setUpdatesEnabled(true);
}

std::vector<int> TLazVirtualStringTree::VisibleNodes() const
{
  return FModel->FView;
}

std::vector<int> TLazVirtualStringTree::AllNodes() const
{
  return FModel->FOrder;
}

std::vector<int> TLazVirtualStringTree::SelectedNodes() const
{
  std::vector<int> Rows;
  // Selected rows are collected from every range, then sorted and made unique, so the nodes come
  // back in shown order without duplicates.
  for (const QItemSelectionRange& Range : selectionModel()->selection())
    for (int R = Range.top(); R <= Range.bottom(); ++R)
      Rows.push_back(R);
  std::sort(Rows.begin(), Rows.end());
  Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
  for (int& R : Rows)
    R = FModel->FView[std::size_t(R)];
  return Rows;
}

int TLazVirtualStringTree::SelectedCount() const
{
  return int(SelectedNodes().size());
}

int TLazVirtualStringTree::FocusedNode() const
{
  const QModelIndex I = currentIndex();
  // Returns -1 when no row is current.
  return I.isValid() ? FModel->FView[std::size_t(I.row())] : -1;
}

void TLazVirtualStringTree::SelectNode(int Node, bool Exclusive)
{
  const int Row = FModel->RowOfNode(Node);
  // A hidden or unknown node cannot be selected, so the call then does nothing.
  if (Row < 0)
    return;
  const QModelIndex I = FModel->index(Row, 0);
  auto Flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
  // Exclusive clears the old selection; otherwise the row is added to it. Either way the row
  // becomes current.
  if (Exclusive)
    Flags |= QItemSelectionModel::Clear;
  selectionModel()->setCurrentIndex(I, Flags);
}

void TLazVirtualStringTree::ScrollIntoView(int Node, bool Center)
{
  const int Row = FModel->RowOfNode(Node);
  if (Row >= 0)
    scrollTo(FModel->index(Row, 0), Center ? PositionAtCenter : EnsureVisible);
}

int TLazVirtualStringTree::NodeAt(const QPoint& ViewportPos, int* Column) const
{
  QModelIndex I = indexAt(ViewportPos);
  if (Column)
    *Column = I.isValid() ? I.column() : -1;
  if (!I.isValid() && header()->count() > 0) {
    // Right of the last column the row is still hit, with no column.
    const int First = header()->logicalIndex(0);
    // x lies just inside the first shown column on the same line, so a point right of the last
    // column still finds its row; Column stays -1.
    I = indexAt(QPoint(columnViewportPosition(First) + 1, ViewportPos.y()));
  }
  return I.isValid() ? FModel->FView[std::size_t(I.row())] : -1;
}

QString TLazVirtualStringTree::CellText(int Node, int Column) const
{
  return OnGetText ? OnGetText(Node, Column) : QString();
}

QString TLazVirtualStringTree::ExportText(int Node, int Column, bool* Whole) const
{
  // OnGetWholeText supplies the export text when it has one, and Whole tells the caller that the
  // text came from there.
  std::optional<QString> Text = OnGetWholeText ? OnGetWholeText(Node, Column) : std::nullopt;
  if (Whole)
    *Whole = Text.has_value();
  return Text ? std::move(*Text) : CellText(Node, Column);
}

int TLazVirtualStringTree::DoCompare(int Node1, int Node2, int Column) const
{
  // OnCompareNodes, when set, replaces the default text comparison.
  if (OnCompareNodes)
    return OnCompareNodes(Node1, Node2, Column);
  return CompareCellText(CellText(Node1, Column), CellText(Node2, Column));
}

void TLazVirtualStringTree::Sort(int Column, Qt::SortOrder Order)
{
  if (isSortingEnabled()) {
    // The header's indicator follows, without sorting a second time.
    const QSignalBlocker Block(header());
    header()->setSortIndicator(Column, Order);
    header()->viewport()->update();
  }
  DoSort(Column, Order);
}

void TLazVirtualStringTree::DoSort(int Column, Qt::SortOrder Order)
{
  // The column and order are stored even when nothing is sorted, so later AddChild and
  // SetRootNodeCount calls follow them. A column of -1 turns sorting off and keeps the current
  // order.
  FSortColumn = Column;
  FSortOrder = Order;
  if (Column < 0 || RootNodeCount() < 2)
    return;
  auto& Nodes = FModel->FOrder;
  FModel->Relayout([&] {
    const std::vector<std::uint64_t>* NodeKeys = OnGetSortKeys ? OnGetSortKeys(Column) : nullptr;
    // Sort keys are used only when there is exactly one per node; otherwise the next method is
    // tried.
    if (NodeKeys && NodeKeys->size() == FModel->FFiltered.size()) {
      SortByKeys(Nodes, *NodeKeys, Order);
      return;
    }
    if (OnCompareNodes) {
      // stable_sort keeps nodes that the handler calls equal in their present order.
      std::stable_sort(Nodes.begin(), Nodes.end(), [&](int A, int B) {
        const int R = OnCompareNodes(A, B, Column);
        return Order == Qt::AscendingOrder ? R < 0 : R > 0;
      });
      return;
    }
    // The default order compares each text many times: fetch every text once and compare the
    // collator's sort keys, which order the same as NaturalCompare.
    const QCollator& Collator = NaturalCollator();
    std::vector<std::optional<QCollatorSortKey>> Keys(FModel->FFiltered.size());
    for (const int N : Nodes) {
      const QString Text = CellText(N, Column);
      // An empty text gets no key and, as in CompareCellText, sorts before every text.
      if (!Text.isEmpty())
        Keys[std::size_t(N)].emplace(Collator.sortKey(Text));
    }
    auto Compare = [&](int A, int B) {
      const auto& KA = Keys[std::size_t(A)];
      const auto& KB = Keys[std::size_t(B)];
      if (!KA)
        return KB ? -1 : 0;
      if (!KB)
        return 1;
      return KA->compare(*KB);
    };
    if (Order == Qt::AscendingOrder)
      std::stable_sort(Nodes.begin(), Nodes.end(), [&](int A, int B) { return Compare(A, B) < 0; });
    else
      std::stable_sort(Nodes.begin(), Nodes.end(), [&](int A, int B) { return Compare(A, B) > 0; });
  });
}

void TLazVirtualStringTree::SetEmptyListMessage(const QString& Text)
{
  FEmptyListMessage = Text;
  viewport()->update();
}

void TLazVirtualStringTree::ApplyFilter(const QString& Text)
{
  // BeginUpdate, with EndUpdate in the final part, keeps painting off during the change and turns
  // it back on even when a callback throws.
  BeginUpdate();
  TryFinally(
      [&] {
        auto& Filtered = FModel->FFiltered;
        FModel->Relayout([&] {
          // An empty filter shows every node.
          if (Text.isEmpty()) {
            std::fill(Filtered.begin(), Filtered.end(), 0);
            return;
          }
          const QLocale Locale;
          // The search ignores case by comparing the locale's upper-case forms of the filter and
          // the cell, so "abc" finds "xABCy".
          const QString Wanted = Locale.toUpper(Text);
          const int Columns = std::max(1, ColumnCount());
          // Every node is tested again, hidden ones too, against all columns by number. A node
          // stays shown if any of its cells holds the filter text.
          for (std::size_t N = 0; N < Filtered.size(); ++N) {
            bool Found = false;
            for (int C = 0; C < Columns && !Found; ++C) {
              const QString Cell = CellText(int(N), C);
              // Upper case can be longer than the text ("ß" is "SS"): compare the upper-cased forms only.
              Found = Locale.toUpper(Cell).contains(Wanted);
            }
            Filtered[N] = !Found;
          }
        });
      },
      [&] { EndUpdate(); });
}

void TLazVirtualStringTree::FilterNodes(const std::function<bool(int Node)>& Keep, bool OnlyShown)
{
  BeginUpdate();
  TryFinally(
      [&] {
        auto& Filtered = FModel->FFiltered;
        FModel->Relayout([&] {
          // With OnlyShown, nodes already hidden stay hidden and Keep is asked only about shown
          // ones; otherwise every node is decided afresh.
          for (std::size_t N = 0; N < Filtered.size(); ++N)
            if (!OnlyShown || !Filtered[N])
              Filtered[N] = !Keep(int(N));
        });
      },
      [&] { EndUpdate(); });
}

std::pair<qsizetype, qsizetype> TLazVirtualStringTree::AppendCopyLine(QString& Text, int Node, int Column,
                                                                      int Columns) const
{
  // Returns where the line's whole texts start and end in Text, the end being just past the last
  // one, or -1 and -1 when there are none. Callers never trim into that span.
  std::pair<qsizetype, qsizetype> Kept{-1, -1};
  auto Append = [&](int C) {
    bool Whole = false;
    const QString Cell = ExportText(Node, C, &Whole);
    if (Whole && !Cell.isEmpty()) {
      if (Kept.first < 0)
        Kept.first = Text.size();
      Kept.second = Text.size() + Cell.size();
    }
    Text += Cell;
  };
  // Every node is top-level, so no line is indented.
  if (Column < 0) {
    // A whole row is every column by number, each followed by a tab.
    for (int C = 0; C < Columns; ++C) {
      Append(C);
      Text += u'\t';
    }
  } else {
    Append(Column);
  }
  return Kept;
}

void TLazVirtualStringTree::CopyRows(bool SelectedOnly, QStringList& Lines, int Column) const
{
  const std::vector<int> Nodes = SelectedOnly ? SelectedNodes() : VisibleNodes();
  const int Columns = std::max(1, ColumnCount());
  for (const int N : Nodes) {
    QString Line;
    const qsizetype Keep = AppendCopyLine(Line, N, Column, Columns).second;
    qsizetype End = Line.size();
    // Trailing blanks and control characters (code 32 or less) are cut, but never into a whole
    // text: "a\tb\t" becomes "a\tb".
    while (End > std::max<qsizetype>(Keep, 0) && Line[End - 1].unicode() <= 32)
      --End;
    Line.truncate(End);
    Lines.append(std::move(Line));
  }
}

QString TLazVirtualStringTree::CopyText(bool SelectedOnly, int Column) const
{
  // CopyRows's lines, each followed by CR LF, built in one buffer; then the ends of the whole text
  // are trimmed, never into a whole text.
  const std::vector<int> Nodes = SelectedOnly ? SelectedNodes() : VisibleNodes();
  const int Columns = std::max(1, ColumnCount());
  QString Text;
  // FirstKept is where the first whole text in the buffer starts and LastKept where the last one
  // ends; together they bound the final trim.
  qsizetype FirstKept = -1, LastKept = 0;
  for (const int N : Nodes) {
    const qsizetype LineStart = Text.size();
    const auto [From, To] = AppendCopyLine(Text, N, Column, Columns);
    if (From >= 0) {
      if (FirstKept < 0)
        FirstKept = From;
      LastKept = To;
    }
    qsizetype End = Text.size();
    // Each line loses its trailing blanks, but not past its own start or into its whole text, and
    // then gets CR LF.
    while (End > std::max(LineStart, To) && Text[End - 1].unicode() <= 32)
      --End;
    Text.truncate(End);
    Text += QLatin1String("\r\n");
  }
  qsizetype End = Text.size();
  // The end of the text is trimmed back no further than the last whole text, which also removes
  // the final CR LF. The start is trimmed no further than the first whole text.
  while (End > LastKept && Text[End - 1].unicode() <= 32)
    --End;
  Text.truncate(End);
  const qsizetype Limit = FirstKept < 0 ? Text.size() : FirstKept;
  qsizetype First = 0;
  while (First < Limit && Text[First].unicode() <= 32)
    ++First;
  return Text.mid(First);
}

void TLazVirtualStringTree::CopySelectedExecute(QAction* Sender)
{
  // The action's data holds the column to copy, or -1 for whole rows.
  const int Column = Sender ? Sender->data().toInt() : -1;
  QApplication::clipboard()->setText(CopyText(true, Column));
}

void TLazVirtualStringTree::CopyAllExecute()
{
  QApplication::clipboard()->setText(CopyText(false, -1));
}

void TLazVirtualStringTree::SaveToFile()
{
  // "TXT|*.txt|CSV|*.csv|HTML|*.htm" as Qt name filters "TXT (*.txt)", ...
  const QStringList Parts = QString::fromStdString(Lang->TranslateDelimited("TXT|*.txt|CSV|*.csv|HTML|*.htm", '|'))
                                .split(u'|');
  QStringList Filters;
  // Names and patterns come in pairs, and an odd last part is dropped; "TXT|*.txt" becomes "TXT
  // (*.txt)".
  for (qsizetype I = 0; I + 1 < Parts.size(); I += 2)
    Filters.append(Parts[I] + QStringLiteral(" (") + Parts[I + 1] + u')');
  TFileDialogOptions Options;
  Options.Save = true;
  Options.NameFilters = Filters;
  Options.DefaultSuffix = QStringLiteral("txt");
  int Chosen = 0;
  Options.ChosenFilter = &Chosen;
  const QString FileName = FileDialog(this, Options);
  if (FileName.isEmpty())
    return;
  // The filters are TXT, CSV and HTML in this order.
  const TReportFormat Formats[] = {TReportFormat::Text, TReportFormat::CSV, TReportFormat::HTML};
  // Chosen is clamped to the three formats, and Guarded shows a failed save as an error box.
  Guarded(this, [&] { SaveToFileName(FileName, Formats[std::clamp(Chosen, 0, 2)]); });
}

void TLazVirtualStringTree::SaveToFileName(const QString& FileName, TReportFormat Format)
{
  const auto EndsWith = [&](const char* Suffix) { return FileName.endsWith(QLatin1String(Suffix), Qt::CaseInsensitive); };
  // The file's extension wins over the chosen filter: "list.csv" saved with the TXT filter is
  // written as CSV. Any other extension keeps the filter's format.
  if (EndsWith(".htm") || EndsWith(".html"))
    Format = TReportFormat::HTML;
  else if (EndsWith(".csv"))
    Format = TReportFormat::CSV;
  else if (EndsWith(".txt"))
    Format = TReportFormat::Text;
  // The report goes to a temporary file that takes the old one's place only once it is complete;
  // on any failure the temporary file goes with File and the old one stays as it was.
  QSaveFile File(FileName);
  if (!File.open(QIODevice::WriteOnly))
    throw SaveError("create", FileName, File.errorString());
  try {
    WriteReport(&File, Format);
  } catch (const EWriteError&) {
    throw SaveError("write", FileName, SaveFileFailure(File));
  }
  QString Reason;
  // A failed commit leaves the old file as it was and is reported like a failed write.
  if (!CommitSaveFile(File, Reason))
    throw SaveError("write", FileName, Reason);
}

void TLazVirtualStringTree::WriteReport(QIODevice* Stream, TReportFormat Format)
{
  HTMLTitle = windowTitle();
  IReportWriterPtr Writer;
  switch (Format) {
  case TReportFormat::HTML:
    Writer = std::make_shared<THTMLReportWriter>(Stream);
    break;
  case TReportFormat::CSV:
    Writer = std::make_shared<TCSVReportWriter>(Stream);
    break;
  case TReportFormat::Text:
    Writer = std::make_shared<TTextReportWriter>(Stream);
    break;
  }

  // Only shown columns, in the order shown, and only the shown rows in FView go into the report.
  const std::vector<int> Columns = VisibleColumnsInDisplayOrder();
  // The steps close in reverse order even when a writer fails.
  TryFinally(
      [&] {
        // BeginReport pairs with EndReport, BeginTable with EndTable and BeginRow with EndRow.
        // Each closing call runs once its opening call has returned, and the writer is released
        // after the last one.
        Writer->BeginReport();
        TryFinally(
            [&] {
              Writer->BeginTable(GetParentFormCaption(this));
              TryFinally(
                  [&] {
                    QStringList Titles;
                    for (const int C : Columns)
                      Titles.append(ColumnText(C));
                    Writer->WriteHeader(Titles);
                    for (const int N : FModel->FView) {
                      Writer->BeginRow();
                      TryFinally(
                          [&] {
                            for (const int C : Columns) {
                              const QString Text = ExportText(N, C);
                              std::uint64_t Number;
                              // A cell that is a plain unsigned number is handed to the writer as
                              // a number; every other cell is written as text.
                              if (TryReportNumber(Text, Number))
                                Writer->WriteQWord(Number);
                              else
                                Writer->WriteString(Text);
                            }
                          },
                          [&] { Writer->EndRow(); });
                    }
                  },
                  [&] { Writer->EndTable(); });
            },
            [&] { Writer->EndReport(); });
      },
      [&] { Writer.reset(); });
}

void TLazVirtualStringTree::ActionUpdateSelected(QAction* Sender) const
{
  Sender->setEnabled(selectionModel()->hasSelection());
}

void TLazVirtualStringTree::ActionUpdateNotEmpty(QAction* Sender) const
{
  Sender->setEnabled(RootNodeCount() > 0);
}

QAction* TLazVirtualStringTree::NewAction(QMenu* Menu, const QString& Caption, int Tag, TActionUpdate Update,
                                          const std::function<void(QAction*)>& Execute)
{
  auto* Action = new QAction(Caption, this);
  Action->setData(Tag);
  // The lambda holds the action, so the handler knows which item, and so which tag, was chosen.
  connect(Action, &QAction::triggered, this, [Action, Execute] { Execute(Action); });
  Menu->addAction(Action);
  FActions.push_back(Action);
  FActionUpdates.push_back(Update);
  return Action;
}

void TLazVirtualStringTree::BuildPopupMenu(QMenu* Menu)
{
  // Items are added once per tree, so a second menu or a second call gets none.
  if (FPopupBuilt || !Menu)
    return;
  if (FTreeOptions & (ctoCopyMenu | ctoSaveMenu)) {
    // A separator only after the form's own commands, when one of them is shown.
    const QList<QAction*> Existing = Menu->actions();
    if (std::any_of(Existing.begin(), Existing.end(),
                    [](const QAction* A) { return !A->isSeparator() && A->isVisible() && !A->text().isEmpty(); }))
      Menu->addSeparator();
    if (FTreeOptions & ctoCopyMenu) {
      QMenu* Sub = Menu->addMenu(Tr("Copy..."));
      QAction* SubAction = Sub->menuAction();
      // The Copy... submenu itself is enabled only when there is a selection, like its items.
      SubAction->setData(-1);
      FActions.push_back(SubAction);
      FActionUpdates.push_back(&TLazVirtualStringTree::ActionUpdateSelected);
      auto CopySelected = [this](QAction* A) { CopySelectedExecute(A); };
      NewAction(Sub, Tr("Copy"), -1, &TLazVirtualStringTree::ActionUpdateSelected, CopySelected);
      Sub->addSeparator();
      // One item per column, tagged with its column number, copies just that column of the
      // selected rows.
      for (int C = 0; C < ColumnCount(); ++C)
        NewAction(Sub, ColumnText(C), C, &TLazVirtualStringTree::ActionUpdateSelected, CopySelected);
      NewAction(Menu, Tr("Copy All"), 0, &TLazVirtualStringTree::ActionUpdateNotEmpty,
                [this](QAction*) { CopyAllExecute(); });
    }
    if (FTreeOptions & ctoSaveMenu)
      NewAction(Menu, Tr("Save to File"), 0, &TLazVirtualStringTree::ActionUpdateNotEmpty,
                [this](QAction*) { SaveToFile(); });
    // aboutToShow also updates the actions when the menu opens without going through
    // contextMenuEvent.
    connect(Menu, &QMenu::aboutToShow, this, &TLazVirtualStringTree::UpdateActions);
  }
  FPopupBuilt = true;
}

QMenu* TLazVirtualStringTree::GetPopupMenu()
{
  if (FPopupMenu)
    return FPopupMenu;
  if (!(FTreeOptions & (ctoCopyMenu | ctoSaveMenu)))
    return nullptr;
  // Without a menu from the form, the tree makes its own once, and only when Setup asked for copy
  // or save items.
  if (!FOwnPopup)
    FOwnPopup = new QMenu(this);
  BuildPopupMenu(FOwnPopup);
  return FOwnPopup;
}

void TLazVirtualStringTree::UpdateActions()
{
  for (std::size_t I = 0; I < FActions.size(); ++I)
    (this->*FActionUpdates[I])(FActions[I]);
}

void TLazVirtualStringTree::AutoFitColumns()
{
  const int Count = ColumnCount();
  if (Count == 0)
    return;
  // No column goes below the header's minimum, and no whole column below what its texts need.
  const int MinWidth = header()->minimumSectionSize();
  const int MaxWidth = header()->maximumSectionSize();
  std::vector<int> Visible, FreeText, Whole;
  std::vector<int> Lower(std::size_t(Count), MinWidth);
  int Used = 0;
  for (int C = 0; C < Count; ++C)
    if (!isColumnHidden(C)) {
      Visible.push_back(C);
      if (FColumnWhole[std::size_t(C)].Whole) {
        Whole.push_back(C);
        Lower[std::size_t(C)] = std::clamp(ColumnNeededWidth(C), MinWidth, MaxWidth);
        // An address column shows whole, whatever the width left for the others.
        if (columnWidth(C) < Lower[std::size_t(C)])
          setColumnWidth(C, Lower[std::size_t(C)]);
      } else {
        FreeText.push_back(C);
      }
      Used += columnWidth(C);
    }
  if (Visible.empty())
    return;
  // The room to fill is the view's inner width less the width of a vertical scroll bar, whether
  // one is shown or not.
  const int Client = contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // A positive Change is width to hand out; a negative one is width to take back.
  int Change = Client - Used;
  // Equal shares, the remainder to the first columns; a column at its limit passes the rest on.
  auto Spread = [&](const std::vector<int>& Columns) {
    // For example, 7 pixels over three columns gives steps of 3, 2 and 2, and -7 gives -3, -2 and
    // -2. A column stopped by its limit leaves the rest in Change for the next pass, with at most
    // one pass more than there are columns.
    for (std::size_t Pass = 0; Pass <= Columns.size() && Change != 0; ++Pass) {
      const int N = int(Columns.size());
      const int Share = Change / N;
      int Remainder = Change % N;
      for (const int C : Columns) {
        int Step = Share;
        if (Remainder != 0) {
          Step += Remainder > 0 ? 1 : -1;
          Remainder += Remainder > 0 ? -1 : 1;
        }
        const int Old = columnWidth(C);
        const int New = std::clamp(Old + Step, Lower[std::size_t(C)], MaxWidth);
        if (New != Old)
          setColumnWidth(C, New);
        Change -= New - Old;
      }
    }
  };
  // Free text gives way first and gains first; whole columns shrink only down to their need.
  if (Change == 0)
    return;
  // When width must still be taken after the free text columns, the whole columns shrink; extra
  // width goes to all shown columns only when none of them is free text.
  if (!FreeText.empty())
    Spread(FreeText);
  if (Change < 0 && !Whole.empty())
    Spread(Whole);
  else if (Change > 0 && FreeText.empty())
    Spread(Visible);
}

void TLazVirtualStringTree::resizeEvent(QResizeEvent* Event)
{
  QTreeView::resizeEvent(Event);
  // Each resize refits the columns to the new width.
  AutoFitColumns();
}

void TLazVirtualStringTree::mouseDoubleClickEvent(QMouseEvent* Event)
{
  if (OnDblClick)
    OnDblClick();
  // Only a double click on a row goes on; empty space below the rows starts nothing.
  int Column;
  const int Node = NodeAt(Event->position().toPoint(), &Column);
  if (Node >= 0 && OnNodeDblClick)
    OnNodeDblClick(Node, Column);
  // Accepting the event without calling the base class keeps the view from its own double-click
  // handling.
  Event->accept();
}

void TLazVirtualStringTree::mousePressEvent(QMouseEvent* Event)
{
  // With multiple selection a right click keeps the selection for the context menu.
  if (Event->button() == Qt::RightButton && (FTreeOptions & ctoMultiSelect)) {
    // The base class, which would move the selection to the clicked row, is skipped.
    Event->accept();
    return;
  }
  QTreeView::mousePressEvent(Event);
}

void TLazVirtualStringTree::contextMenuEvent(QContextMenuEvent* Event)
{
  QMenu* Menu = GetPopupMenu();
  if (!Menu)
    return;
  // Enables or disables each item for the current selection and node count before the menu opens.
  UpdateActions();
  Menu->exec(Event->globalPos());
}

void TLazVirtualStringTree::paintEvent(QPaintEvent* Event)
{
  QTreeView::paintEvent(Event);
  // The message shows only when the tree has no nodes at all; a filter that hides every node shows
  // none.
  if (RootNodeCount() > 0 || FEmptyListMessage.isEmpty())
    return;
  QPainter Painter(viewport());
  Painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  QString Text = FEmptyListMessage;
  // CR characters are dropped so that CR LF line ends break a line only once; the text wraps
  // within margins of one line height.
  Text.remove(u'\r');
  const int Margin = fontMetrics().height();
  Painter.drawText(viewport()->rect().adjusted(Margin, Margin, -Margin, -Margin),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Text);
}
