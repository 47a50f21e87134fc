/*
 * Wires a tree widget to show one row per scanned device. The constructor adds the six columns and
 * installs the text, whole-text, image and free-node callbacks, each of which resolves a node to
 * its TFoundDeviceItem through the node's object pointer. Rows are owned by FRows as unique_ptrs:
 * AddRow appends a copy and hands the tree a raw pointer to it, so ClearRows must empty the tree
 * before FRows. Comment and known state are not kept in the row but read from the device list at
 * every paint, so an edit made elsewhere shows after Invalidate.
 */
#include "GUI.DeviceView.h"

#include "Core.DeviceList.h"
#include "Core.Formatter.h"
#include "Core.Vendor.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"

#include <exception>

namespace {

// A column's untranslated title and its starting width in pixels.
struct TColumn
{
  const char* Title;
  int Width;
};
// The order must match TDeviceColumn: the constructor adds the columns in this order, and
// TranslateColumns uses index C as column C.
const TColumn Columns[dcColumnCount] = {{"IP address", 110}, {"MAC address", 130}, {"Ping time", 80},
                                        {"Name", 120},       {"Comment", 160},     {"Vendor", 150}};

} // namespace

bool IsKnownDevice(const THWAddr& MAC)
{
  const TDeviceItem* Entry = DeviceList().Find(MAC);
  return Entry && Entry->Known;
}

TDeviceView::TDeviceView(TLazVirtualStringTree* Tree) : stMainView(Tree)
{
  for (const TColumn& C : Columns)
    stMainView->AddColumn(Tr(C.Title), C.Width);
  SetWholeColumns();
  stMainView->SetImages(DeviceImages());
  // Each callback falls back to an empty text or -1 for a node that has no object, such as one
  // whose object stMainViewFreeNode has already cleared.
  stMainView->OnGetText = [this](int Node, int Column) {
    const TFoundDeviceItem* Item = GetFoundItem(Node);
    return Item ? stMainViewGetText(*Item, Column) : QString();
  };
  // Copies and reports take the comment whole, not as far as the cell shows it.
  stMainView->OnGetWholeText = [this](int Node, int Column) -> std::optional<QString> {
    if (Column != dcComment)
      return std::nullopt;
    const TFoundDeviceItem* Item = GetFoundItem(Node);
    const TDeviceItem* Entry = Item ? DeviceList().Find(Item->MAC) : nullptr;
    // Unlike the dcComment case of stMainViewGetText, this gives Entry->Info without
    // BoundedComment, so nothing is cut.
    return Entry ? QStr(Entry->Info) : QString();
  };
  stMainView->OnGetImageIndex = [this](int Node, int Column) {
    const TFoundDeviceItem* Item = GetFoundItem(Node);
    return Item ? stMainViewGetImageIndex(*Item, Column) : -1;
  };
  stMainView->OnFreeNode = [this](int Node) { stMainViewFreeNode(Node); };
}

TDeviceView::~TDeviceView()
{
  ClearRows();
}

void TDeviceView::TranslateColumns()
{
  for (int C = 0; C < dcColumnCount; ++C)
    stMainView->SetColumnText(C, Tr(Columns[C].Title));
  // Titles change length with the language, so the whole-text widths are set again before the
  // columns are fitted.
  SetWholeColumns();
  stMainView->AutoFitColumns();
}

void TDeviceView::SetWholeColumns()
{
  // The widest text each address column can show; names, comments and vendors give way first.
  stMainView->SetColumnWhole(dcIPAddress, WidestIPv4Texts(), true);
  stMainView->SetColumnWhole(dcMACAddress, WidestMACTexts());
  // The widest ping text is "9999" with the translated unit; "---" is the same text a row without
  // a ping shows.
  stMainView->SetColumnWhole(dcPingTime, {QStringLiteral("9999 ") + Tr("ms"), QStringLiteral("---")});
}

QString TDeviceView::stMainViewGetText(const TFoundDeviceItem& Item, int Column)
{
  switch (Column) {
  case dcIPAddress:
    return QStr(IPToStr(Item.IP));
  case dcMACAddress:
    return QStr(Formatter().FormatMAC(Item.MAC));
  case dcPingTime:
    // A negative PingTime means no reply and shows "---"; for example, 12 shows as "12" plus a
    // space and the translated "ms".
    if (Item.PingTime >= 0)
      return QString::number(Item.PingTime) + u' ' + Tr("ms");
    return QStringLiteral("---");
  case dcName:
    return QStr(Item.HostName);
  case dcComment: {
    // A comment stored before the limit was kept is shown cut: the tree lays out each cell it draws.
    const TDeviceItem* Entry = DeviceList().Find(Item.MAC);
    return Entry ? BoundedComment(QStr(Entry->Info)) : QString();
  }
  case dcVendor:
    try {
      return QStr(VendorDict().GetVendor(Item.MAC));
    } catch (const std::exception&) {
      // A vendor table that cannot be read leaves the cell empty; painting must not fail.
      return {};
    }
  default:
    return {};
  }
}

int TDeviceView::stMainViewGetImageIndex(const TFoundDeviceItem& Item, int Column)
{
  if (Column == dcIPAddress)
    return IsKnownDevice(Item.MAC) ? diKnown : diUnknown;
  if (Column == dcName && Item.WebPort != 0)
    return diWebPage;
  return -1;
}

void TDeviceView::stMainViewFreeNode(int Node)
{
  // The rows belong to FRows, which ClearRows empties after the tree.
  stMainView->SetNodeObject(Node, nullptr);
}

const TFoundDeviceItem* TDeviceView::GetFoundItem(int Node) const
{
  return stMainView->GetNodeObjectAs<TFoundDeviceItem>(Node);
}

void TDeviceView::AddRow(const TFoundDeviceItem& Item)
{
  // The copy lives on the heap, so its address stays fixed when FRows grows and reallocates; the
  // tree keeps that address as the node's object.
  FRows.push_back(std::make_unique<TFoundDeviceItem>(Item));
  stMainView->AddChild(FRows.back().get());
}

void TDeviceView::ClearRows()
{
  // The tree goes first because its nodes still point into FRows until it is cleared.
  stMainView->Clear();
  FRows.clear();
}

std::vector<TFoundDeviceItem> TDeviceView::RowsInViewOrder() const
{
  std::vector<TFoundDeviceItem> Rows;
  Rows.reserve(FRows.size());
  // Rows come in AllNodes order, which is the tree's current order, sorting included; nodes
  // without an object are left out.
  for (const int Node : stMainView->AllNodes())
    if (const TFoundDeviceItem* Item = GetFoundItem(Node))
      Rows.push_back(*Item);
  return Rows;
}

const TFoundDeviceItem* TDeviceView::FirstSelected() const
{
  const std::vector<int> Selected = stMainView->SelectedNodes();
  // Only the first node of SelectedNodes counts when many rows are selected.
  return Selected.empty() ? nullptr : GetFoundItem(Selected.front());
}

QString TDeviceView::CountKnownUnknown() const
{
  int Known = 0, Unknown = 0;
  for (const auto& Row : FRows)
    (IsKnownDevice(Row->MAC) ? Known : Unknown)++;
  // For example, 5 rows of which 3 are known give "3 / 2".
  return Format(QStringLiteral("%d / %d"), {QString::number(Known), QString::number(Unknown)});
}

void TDeviceView::SelectFirstUnknown()
{
  // Nodes are walked in view order, so the topmost unknown row is the one chosen; if every row is
  // known, or there are no rows, nothing changes.
  for (const int Node : stMainView->AllNodes()) {
    const TFoundDeviceItem* Item = GetFoundItem(Node);
    if (Item && !IsKnownDevice(Item->MAC)) {
      stMainView->ScrollIntoView(Node, false);
      stMainView->SelectNode(Node);
      return;
    }
  }
}

void TDeviceView::Invalidate()
{
  stMainView->Invalidate();
}
