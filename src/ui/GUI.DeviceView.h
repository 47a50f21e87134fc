#pragma once
// The main window's device list: one row per device of the latest scan, in the tree stMainView.
// Each row holds its own copy of the device; comment and known mark are looked up in the device
// list at every repaint (a look-up that adds nothing), so changes made elsewhere show at once.
// Everything runs on the GUI thread.

#include "Core.Scanner.h"

#include <QString>

#include <memory>
#include <vector>

class TLazVirtualStringTree;

// The view's columns, in their order.
enum TDeviceColumn : int { dcIPAddress, dcMACAddress, dcPingTime, dcName, dcComment, dcVendor, dcColumnCount };

class TDeviceView
{
public:
  // Sets up the columns, pictures and callbacks of Tree, which the window owns and which outlives
  // the view's rows (the window clears the view before the tree goes).
  explicit TDeviceView(TLazVirtualStringTree* Tree);
  ~TDeviceView();
  TDeviceView(const TDeviceView&) = delete;
  TDeviceView& operator=(const TDeviceView&) = delete;

  TLazVirtualStringTree* Tree() const { return stMainView; }
  // Column titles in the current language.
  void TranslateColumns();

  static QString stMainViewGetText(const TFoundDeviceItem& Item, int Column);
  // The picture of a cell: diKnown or diUnknown in the first column, diWebPage in the name column
  // of a device with a web server, else -1.
  static int stMainViewGetImageIndex(const TFoundDeviceItem& Item, int Column);
  void stMainViewFreeNode(int Node);

  // The row's device; nullptr for no row.
  const TFoundDeviceItem* GetFoundItem(int Node) const;
  void AddRow(const TFoundDeviceItem& Item);
  void ClearRows();
  std::size_t RowCount() const { return FRows.size(); }
  // Copies of the rows in the order the view shows them.
  std::vector<TFoundDeviceItem> RowsInViewOrder() const;
  // The device of the first selected row, or nullptr.
  const TFoundDeviceItem* FirstSelected() const;
  // "known / unknown" among the rows.
  QString CountKnownUnknown() const;
  // Scrolls the first row whose device is not known into view and selects it.
  void SelectFirstUnknown();
  // Repaints every row (after a change of the device list or of the MAC format).
  void Invalidate();

private:
  // The address and ping columns show their texts whole when the list narrows.
  void SetWholeColumns();

  TLazVirtualStringTree* stMainView;
  std::vector<std::unique_ptr<TFoundDeviceItem>> FRows;
};

// Whether the device list marks MAC known; a MAC it does not hold is unknown.
bool IsKnownDevice(const THWAddr& MAC);
