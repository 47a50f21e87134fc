#pragma once
// The device manager: every device ever stored, filtered by its known state, found by text, sorted
// by any column; edits a device's comment and known state, marks many devices known or unknown,
// forgets devices, opens a device's activity, exports the device list as XML or CSV and imports it
// from XML. It works on the process-wide device list and writes each change to the database at
// once. Everything runs on the GUI thread.
//
// The main window's "All Devices" command:
//   TfmDeviceManager Dialog(this);
//   ExecModal(Dialog);
//   // then repaint its own device view

#include "Core.DeviceList.h"
#include "GUI.BaseDialog.h"
#include "General.DateTime.h"
#include "NetUtil.h"

#include <QElapsedTimer>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QComboBox;
class QLineEdit;
class QLocale;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
class TActionList;
class TLazVirtualStringTree;

// The relative last-seen text: "Today" on Now's date (and for a time after Now), "Yesterday" on the
// day before, else "%d days ago" while less than one average month (30.4375 days) lies between, else
// "%d months ago" ("1 day ago" and "1 month ago" for one); the empty text for the zero date-time.
QString FormatLastSeen(TDateTime LastSeen, TDateTime Now);

class TfmDeviceManager : public TfmBaseDialog
{
  Q_OBJECT

public:
  // Tree columns.
  enum TColumn { colMAC, colVendor, colLastSeen, colComment, colCount };
  // Items of cmbDevFilter (the stored DeviceFilter).
  enum TFilter { dfAllDevices, dfKnownDevices, dfUnknownDevices };

  // Builds the form, reads DeviceFilter, DevManSortColumn and DevManSortDesc and fills the list.
  explicit TfmDeviceManager(QWidget* Owner);
  // Writes the three settings back (an error shows in the standard error box).
  ~TfmDeviceManager() override;

  QComboBox* cmbDevFilter;
  TLazVirtualStringTree* stDevices;
  QWidget* pnButtons;
  QPushButton* btActivity;
  QPushButton* btEdit;
  QPushButton* btDelete;
  QPushButton* btExport;
  QPushButton* btImport;
  QLineEdit* edFind;
  // A long forget, mark or import shows how far it is here; hidden otherwise.
  QProgressBar* pbJob;
  QMenu* pmMain;

  TActionList* acMain;
  QAction* acForget;
  QAction* acEdit;
  QAction* acMarkAsKnown;
  QAction* acMarkAsUnknown;
  QAction* acExport;
  QAction* acImport;
  QAction* acCopy;
  QAction* acActivity;

  // Rebuilds the shown devices from the device list under the selected filter; the find text stays
  // applied.
  void RefreshList();
  // The device of a tree node.
  TDeviceItem* GetDeviceItem(int Node) const;
  // The number of shown devices (tree nodes).
  int ShownCount() const { return int(FRows.size()); }

  // Writes every selected device in one transaction: on failure nothing is written and the device
  // list and the rows stay as they were. So too when the session ends (SIGTERM) during the
  // writes: they stop, the transaction is rolled back, and the program ends next.
  void SetKnownForSelected(bool Known);
  // True while text typed into edFind waits to be applied: keys that come faster than the list is
  // filtered are applied together, once the window has handled every waiting event.
  bool FindPending() const;
  // Both write every device of the device list, in its own order, through a temporary file that
  // replaces FileName only when complete; they raise on failure.
  void ExportToXml(const QString& FileName);
  void ExportToCsv(const QString& FileName);
  // What an import did with each Item element of the file (TDeviceListXml): stored it as a device,
  // or skipped it for holding no valid MAC address, for a MAC address that a later item gives again
  // (in any of its written forms; the last one is the one stored), for a name that an earlier
  // element has, or for a number not below Count. And the stored comments cut to MaxCommentLength.
  struct TImportResult
  {
    int Imported = 0;
    int Skipped = 0;
    int SameMAC = 0;
    int RepeatedName = 0;
    int BeyondCount = 0;
    int Cut = 0;
  };
  // The import without its prompt or its result message: the file is read and checked whole
  // before anything is stored; the devices are stored in one transaction, and only then in the
  // device list. On failure nothing is stored, the device list and the rows stay as they were, and
  // the error passes on. When the session ends meanwhile, nothing is stored and nothing counted.
  TImportResult ImportFromXml(const QString& FileName);

  // Handlers.
  void cmbDevFilterChange();
  void edFindChange();
  QString stDevicesGetText(int Node, int Column) const;
  int stDevicesGetImageIndex(int Node, int Column) const;
  int stDevicesCompareNodes(int Node1, int Node2, int Column) const;
  const std::vector<std::uint64_t>* stDevicesGetSortKeys(int Column) const;
  void stDevicesDblClick();
  void acForgetExecute();
  void acEditExecute();
  void acMarkAsKnownExecute() { SetKnownForSelected(true); }
  void acMarkAsUnknownExecute() { SetKnownForSelected(false); }
  void acExportExecute();
  void acImportExecute();
  void acActivityExecute();
  void ActionEnabledWhenManyItemsSelected(QAction* Sender) const;
  void ActionEnabledWhenSingleItemSelected(QAction* Sender) const;
  void ActionEnabledWhenThereAreItems(QAction* Sender) const;
  void ActionEnabledAlways(QAction* Sender) const;

protected:
  // The properties dialog of one stored device, modal, with the row's texts; true when it closed
  // with OK, Known and Comment then holding what the user left in it.
  virtual bool EditDevice(const THWAddr& MAC, const QString& MacText, const QString& VendorText,
                          const QString& LastSeenText, bool& Known, QString& Comment);
  // The activity window of one device, modeless, owned by this dialog.
  virtual void ShowActivity(const THWAddr& MAC, const QString& MacText, const QString& VendorText);
  // After each device of a forget, mark or import: shows the progress once the job has taken a
  // while. The job runs on without the event loop, so nothing can start a second one or close
  // the dialog under it.
  virtual void JobProgress(std::size_t Done, std::size_t Total);

private:
  // One shown device, with its vendor and last-seen texts as indexes into tables of their
  // distinct texts (few against the devices).
  struct TRow
  {
    TDeviceItem* Device = nullptr;
    int Vendor = 0;
    mutable int LastSeen = -1; // -1 until first asked for
  };
  // What the find box matches besides those: the MAC text, and where the comment upper-cased
  // lies in FCommentsUpper.
  struct TFindTexts
  {
    std::array<char, 18> Mac{};
    qsizetype CommentAt = 0;
    qsizetype CommentSize = 0;
  };
  class TJob;
  void RebuildTree();
  void CacheVendor(TRow& Row, const THWAddr& MAC);
  int LastSeenIndex(TDateTime LastSeen, TDateTime Moment) const;
  // The row's last-seen text, made when first asked for: painting asks for the rows shown.
  int LastSeenOf(std::size_t Row) const;
  void MakeFindTexts();
  TFindTexts FindTextsOf(const TDeviceItem& Device, const QLocale& Locale, bool AsciiPlain);
  void MakeSortKeys(int Column) const;
  void ApplyFind();

  std::vector<TRow> FRows; // tree node i shows row i
  // Made from the rows when first needed and dropped whenever rows come or go, so nothing keeps
  // them in step by hand: the find texts on the first find, the sort's compact array of one
  // column's values when the tree first compares by that column.
  std::vector<TFindTexts> FFindTexts;
  // The upper-cased comments back to back: one allocation instead of one per comment.
  QString FCommentsUpper;
  // One value per row in the column sorted by: the MAC as a number, the vendor's rank or the
  // last-seen time's bits; or the comment's first 15 bytes (ASCII letters lower-cased), the first
  // 8 here and the rest in the upper bytes of FSortMore, whose lowest byte says whether they are
  // the whole comment.
  mutable std::vector<std::uint64_t> FSortKeys, FSortMore;
  mutable int FSortKeysColumn = -1;
  std::vector<QString> FVendors, FVendorsUpper;
  std::vector<std::string> FVendorNames;
  std::unordered_map<std::string, int> FVendorOfName;
  std::unordered_map<std::uint32_t, int> FVendorOfOui;
  mutable std::vector<QString> FLastSeenTexts;
  std::vector<QString> FLastSeenUpper;
  mutable std::unordered_map<std::int64_t, int> FLastSeenOfSpan;
  // The moment the relative last-seen texts are taken against.
  TDateTime FMoment = 0;
  QElapsedTimer FJobClock;
  qint64 FJobNextPaint = 0;
  // The upper-cased find text the rows are filtered by now.
  QString FAppliedFind;
  QTimer* FFindTimer = nullptr;
};
