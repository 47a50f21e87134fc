#pragma once
// The one tree control behind every list of the program (main view, alert window, device manager,
// activity window), on QTreeView.
//
// How a form uses it:
//   * columns: AddColumn("IP address", 110) ...; titles can be changed later (SetColumnText) for
//     a translation; hidden columns (SetColumnVisible) still take part in copy and filter.
//   * rows ("nodes") hold no texts: the form answers OnGetText(Node, Column) and, for pictures,
//     OnGetImageIndex(Node, Column) with an index into SetImages; every repaint asks again, so a
//     change in the form's data shows at the next repaint (Invalidate repaints at once).
//   * nodes are numbered 0..RootNodeCount()-1 in the order they were added and keep their number
//     while sorting and filtering; SetRootNodeCount(n) makes nodes 0..n-1 (row i shows item i),
//     AddChild appends one node carrying an object (placed by the current sort order), Clear
//     removes all. Each node carries one object pointer that the tree never owns
//     (GetNodeObject/SetNodeObject); OnFreeNode is called for every node removed by Clear or by
//     shrinking the count, but not when the tree itself is destroyed: a form owning the node
//     objects calls Clear in its destructor.
//   * every form calls Clear (or SetRootNodeCount(0)) in its destructor: Qt still asks the tree
//     for texts while it hides the window's children, after the form's own members are gone.
//   * Setup(option byte) once after the columns, the popup menu (SetPopupMenu) and the callbacks
//     are set.
//   * SelectedNodes / VisibleNodes / AllNodes give node numbers in display order.
// Everything runs on the GUI thread.

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QIODevice;
class QMenu;

class TCommonTreeModel;

// One option byte per form, given to Setup.
using TCommonTreeOptions = std::uint8_t;
inline constexpr TCommonTreeOptions ctoHeaderSort = 0x01;  // visible header; a click sorts
inline constexpr TCommonTreeOptions ctoCopyMenu = 0x02;    // "Copy..." and "Copy All"
inline constexpr TCommonTreeOptions ctoSaveMenu = 0x04;    // "Save to File"
inline constexpr TCommonTreeOptions ctoCheckBoxes = 0x08;  // check support (unused by the forms)
inline constexpr TCommonTreeOptions ctoMultiSelect = 0x10; // extended selection, no right-click select
inline constexpr TCommonTreeOptions ctoHeader = 0x20;      // visible header
inline constexpr TCommonTreeOptions ctoShowRoot = 0x40;    // root decoration instead of tree lines

// Default order of two cell texts: empty texts first, then natural order. Returns -1, 0 or 1.
int CompareCellText(const QString& A, const QString& B);

// Caption of the nearest enclosing window, starting at the control's parent; empty when none.
QString GetParentFormCaption(const QWidget* Control);

// The widest texts of an IPv4 address and of a MAC address in each of its formats, for the columns
// that show them whole (SetColumnWhole).
QStringList WidestIPv4Texts();
QStringList WidestMACTexts();

// A cell that a report writes as a number: exactly an unsigned 64-bit number in plain decimal
// digits, without sign, prefix, leading zero or blank ("0" is one). Any other text is written as it
// stands, so a report says what the list says.
bool TryReportNumber(const QString& Text, std::uint64_t& Value);

class TLazVirtualStringTree : public QTreeView
{
  Q_OBJECT

public:
  using TGetText = std::function<QString(int Node, int Column)>;
  using TGetImageIndex = std::function<int(int Node, int Column)>; // -1: no picture
  using TCompareNodes = std::function<int(int Node1, int Node2, int Column)>;
  using TNodeDblClick = std::function<void(int Node, int Column)>;
  using TFreeNode = std::function<void(int Node)>;

  explicit TLazVirtualStringTree(QWidget* Parent = nullptr);
  ~TLazVirtualStringTree() override;

  // Applies the option byte; call once while the form is created.
  void Setup(TCommonTreeOptions Options);
  TCommonTreeOptions TreeOptions() const { return FTreeOptions; }

  // Form callbacks. OnGetText is required; the others are optional.
  TGetText OnGetText;
  // Optional: a cell that holds the user's own text (a comment) but shows it shortened answers with
  // the whole text here, and copies and reports take it whole; no trimming of theirs cuts into it.
  // No value: the shown text.
  using TGetWholeText = std::function<std::optional<QString>(int Node, int Column)>;
  TGetWholeText OnGetWholeText;
  TGetImageIndex OnGetImageIndex;
  TCompareNodes OnCompareNodes; // replaces the default CompareCellText order
  // Optional, for large lists: one number per node (indexed by node) whose order is the column's
  // order, or null for a column that needs OnCompareNodes. A sort by numbers costs no call per
  // comparison. The numbers need to live only until the sort is done.
  using TGetSortKeys = std::function<const std::vector<std::uint64_t>*(int Column)>;
  TGetSortKeys OnGetSortKeys;
  // A double click that hit a row (not below the last row); Column is the logical column hit, -1
  // right of the last column.
  TNodeDblClick OnNodeDblClick;
  // Every double click on the list, hit or not.
  std::function<void()> OnDblClick;
  TFreeNode OnFreeNode;

  // Columns (the header). Index order is the logical order; positions are display positions.
  int AddColumn(const QString& Text, int Width = 100);
  int ColumnCount() const;
  QString ColumnText(int Column) const;
  void SetColumnText(int Column, const QString& Text);
  bool ColumnVisible(int Column) const;
  void SetColumnVisible(int Column, bool Visible);
  int ColumnPosition(int Column) const;
  void SetColumnPosition(int Column, int Position);
  // Logical column indexes of the visible columns in display order.
  std::vector<int> VisibleColumnsInDisplayOrder() const;

  // Pictures for OnGetImageIndex.
  void SetImages(const QList<QIcon>& Images);

  // The form's own context menu; the copy and save items are added to it by Setup (or at once when
  // Setup has run).
  void SetPopupMenu(QMenu* Menu);
  QMenu* PopupMenu() const { return FPopupMenu; }

  // Nodes.
  int RootNodeCount() const;
  void SetRootNodeCount(int Count);
  int AddChild(void* Object = nullptr);
  void Clear();
  void* GetNodeObject(int Node) const;
  void SetNodeObject(int Node, void* Object);
  template <typename T> T* GetNodeObjectAs(int Node) const { return static_cast<T*>(GetNodeObject(Node)); }
  bool IsFiltered(int Node) const;
  // Repaints every row (after the form's data changed).
  void Invalidate();
  void BeginUpdate();
  void EndUpdate();

  // Display order.
  std::vector<int> VisibleNodes() const;        // shown rows, top to bottom
  std::vector<int> AllNodes() const;            // every node in tree order, filtered ones included
  std::vector<int> SelectedNodes() const;       // selected rows, top to bottom
  int SelectedCount() const;
  int FocusedNode() const;                      // -1 when none
  void SelectNode(int Node, bool Exclusive = true);
  void ScrollIntoView(int Node, bool Center = false);
  // The node of the row at a viewport point, -1 below the last row; Column gets the column hit,
  // -1 right of the last column.
  int NodeAt(const QPoint& ViewportPos, int* Column = nullptr) const;

  // Sorting: column -1 is unsorted (tree order stays as it is).
  void Sort(int Column, Qt::SortOrder Order);
  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder SortDirection() const { return FSortOrder; }

  // Text shown in the middle of the list while it has no nodes; a line break (CR LF or LF) starts a
  // second line.
  void SetEmptyListMessage(const QString& Text);
  QString EmptyListMessage() const { return FEmptyListMessage; }

  // Hides every node none of whose cells contains Text (locale upper case on both sides);
  // an empty text shows every node again.
  void ApplyFilter(const QString& Text);
  // The same for a form that matches its own texts: hides every node for which Keep is false. With
  // OnlyShown the nodes already hidden stay hidden and are not asked (a narrowing filter).
  void FilterNodes(const std::function<bool(int Node)>& Keep, bool OnlyShown);

  // Appends one line per node: selected nodes or every shown node; Column -1 is the whole row
  // (every column in index order, hidden ones included, TAB-separated), trailing characters of
  // code 32 or less removed.
  void CopyRows(bool SelectedOnly, QStringList& Lines, int Column) const;
  // The clipboard text of a copy command, also put on the clipboard by the commands below.
  QString CopyText(bool SelectedOnly, int Column) const;

  // Command handlers; the main window binds its own "Save..." to SaveToFile and
  // ActionUpdateNotEmpty.
  void CopySelectedExecute(QAction* Sender);
  void CopyAllExecute();
  void SaveToFile();
  // The export behind SaveToFile, without the prompt; the writer is chosen by the file name
  // (".htm" and ".html" HTML, ".csv" CSV, ".txt" text), and for any other name by Format, the
  // filter chosen in the prompt. A file that cannot be created or written throws Exception with the
  // system's reason and what to do; the file that was there then stays as it was.
  enum class TReportFormat { Text, CSV, HTML };
  void SaveToFileName(const QString& FileName, TReportFormat Format = TReportFormat::Text);
  void ActionUpdateSelected(QAction* Sender) const;
  void ActionUpdateNotEmpty(QAction* Sender) const;

  // Adds the copy and save items to Menu, once per tree.
  void BuildPopupMenu(QMenu* Menu);
  // The context menu for a right click: the form's menu, else the tree's own (built on first use).
  QMenu* GetPopupMenu();
  // Runs the update handlers of the tree's actions (done before every menu is shown).
  void UpdateActions();
  const std::vector<QAction*>& Actions() const { return FActions; }

  // Spreads the free client width over the visible columns (run after every resize). Columns of
  // free text give way first and take what is gained; the others keep their needed width.
  void AutoFitColumns();
  // A column whose every text must show whole (an address): it is never narrowed below the width
  // of its header and of the widest of WholeTexts (beside a picture when Picture). Columns hold
  // free text until this is called.
  void SetColumnWhole(int Column, const QStringList& WholeTexts, bool Picture = false);
  // The width that column needs to show whole; 0 for a column of free text.
  int ColumnNeededWidth(int Column) const;

  // Text of a cell as shown (OnGetText, empty without a handler).
  QString CellText(int Node, int Column) const;
  // Text of a cell as it leaves the program (copies, reports): OnGetWholeText's, else the shown one.
  // Whole is set when the form gave the whole text.
  QString ExportText(int Node, int Column, bool* Whole = nullptr) const;

signals:
  void NodeSelectionChanged();

protected:
  void resizeEvent(QResizeEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

private:
  friend class TCommonTreeModel;
  using TActionUpdate = void (TLazVirtualStringTree::*)(QAction*) const;
  QAction* NewAction(QMenu* Menu, const QString& Caption, int Tag, TActionUpdate Update,
                     const std::function<void(QAction*)>& Execute);
  int DoCompare(int Node1, int Node2, int Column) const;
  // Appends one copied line of Node (no line break) to Text. Returns the part of it that whole texts
  // take, first character and end, which no trimming may enter; {-1, -1} when it has none.
  std::pair<qsizetype, qsizetype> AppendCopyLine(QString& Text, int Node, int Column, int Columns) const;
  void DoSort(int Column, Qt::SortOrder Order);
  // The report of SaveToFileName onto Stream; EWriteError at the first write it refuses.
  void WriteReport(QIODevice* Stream, TReportFormat Format);

  struct TColumnWhole
  {
    bool Whole = false;
    QStringList Texts;
    bool Picture = false;
  };

  TCommonTreeModel* FModel;
  std::vector<TColumnWhole> FColumnWhole;
  bool FPopupBuilt = false;
  bool FSetupDone = false;
  QMenu* FPopupMenu = nullptr;
  QMenu* FOwnPopup = nullptr;
  std::vector<QAction*> FActions;
  std::vector<TActionUpdate> FActionUpdates;
  TCommonTreeOptions FTreeOptions = 0;
  int FSortColumn = -1;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
  int FUpdateCount = 0;
  QString FEmptyListMessage;
};
