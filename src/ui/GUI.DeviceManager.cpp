#include "GUI.DeviceManager.h"

#include "Core.Database.h"
#include "Core.Formatter.h"
#include "Core.Vendor.h"
#include "GUI.ActionList.h"
#include "GUI.Activity.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.DeviceListFile.h"
#include "GUI.Modal.h"
#include "GUI.Properties.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr int DesignedWidth = 750;
constexpr int DesignedHeight = 580;
constexpr int ButtonMinWidth = 90;
constexpr int ButtonSpacing = 15;
constexpr double DaysPerMonth = 30.4375;
constexpr double OneMillisecond = 1.0 / MSecsPerDay;

// Byte by byte, ASCII letters without regard to case.
int CompareTextAscii(const std::string& A, const std::string& B)
{
  const std::size_t N = std::min(A.size(), B.size());
  for (std::size_t I = 0; I < N; ++I) {
    unsigned char CA = static_cast<unsigned char>(A[I]), CB = static_cast<unsigned char>(B[I]);
    if (CA >= 'A' && CA <= 'Z')
      CA = static_cast<unsigned char>(CA + 32);
    if (CB >= 'A' && CB <= 'Z')
      CB = static_cast<unsigned char>(CB + 32);
    if (CA != CB)
      return CA < CB ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
}

// The vendor table is loaded on first use; a list must still paint and sort when it cannot be.
std::string VendorOf(const THWAddr& MAC) noexcept
{
  try {
    return VendorDict().GetVendor(MAC);
  } catch (...) {
    return {};
  }
}

// A push button that shows an action: its caption and enabled state follow the action, a click
// triggers it.
void LinkButton(QPushButton* Button, QAction* Action)
{
  auto Follow = [Button, Action] {
    Button->setText(Action->text());
    Button->setEnabled(Action->isEnabled());
  };
  Follow();
  QObject::connect(Action, &QAction::changed, Button, Follow);
  QObject::connect(Button, &QPushButton::clicked, Action, &QAction::trigger);
  // Enter in the find box must not press a button.
  Button->setAutoDefault(false);
  Button->setMinimumWidth(ButtonMinWidth);
}

TDeviceFileItem FileItemOf(const TDeviceItem& Device)
{
  return {Device.HWAddr, Device.Known, QStr(Device.Info), Device.LastSeen};
}

} // namespace

QString FormatLastSeen(TDateTime LastSeen, TDateTime Now)
{
  if (LastSeen == 0 || !std::isfinite(LastSeen) || !std::isfinite(Now))
    return {};
  const double Today = std::floor(Now);
  const double Day = std::floor(LastSeen);
  // A clock set back makes a device seen "later than now": it was seen today.
  if (Day == Today || LastSeen > Now)
    return Tr("Today");
  if (Day == Today - 1)
    return Tr("Yesterday");
  const double Span = Now - LastSeen;
  const auto Months = static_cast<std::int64_t>(std::floor(Span / DaysPerMonth));
  // One has its own text: the plural of "%d ..." is wrong for it in many languages.
  if (Months == 0) {
    const auto Days = static_cast<std::int64_t>(std::floor(Span));
    return Days == 1 ? Tr("1 day ago") : Format(Tr("%d days ago"), {QString::number(Days)});
  }
  return Months == 1 ? Tr("1 month ago") : Format(Tr("%d months ago"), {QString::number(Months)});
}

TfmDeviceManager::TfmDeviceManager(QWidget* Owner) : TfmBaseDialog(Owner)
{
  SetSizeable(true);
  setWindowTitle(Tr("All devices ever seen on the network"));
  resize(DesignedWidth, DesignedHeight);

  auto* Layout = new QVBoxLayout(this);
  cmbDevFilter = new QComboBox(this);
  cmbDevFilter->addItems({Tr("All Devices"), Tr("Known devices"), Tr("Unknown devices")});
  Layout->addWidget(cmbDevFilter);

  stDevices = new TLazVirtualStringTree(this);
  stDevices->AddColumn(Tr("MAC address"), 165);
  stDevices->AddColumn(Tr("Vendor"), 190);
  stDevices->AddColumn(Tr("Last Seen"), 120);
  stDevices->AddColumn(Tr("Comment"), 235);
  stDevices->SetImages(DeviceImages());
  Layout->addWidget(stDevices, 1);

  pnButtons = new QWidget(this);
  auto* Buttons = new QHBoxLayout(pnButtons);
  Buttons->setContentsMargins(0, 0, 0, 0);
  Buttons->setSpacing(ButtonSpacing);
  btActivity = new QPushButton(pnButtons);
  btEdit = new QPushButton(pnButtons);
  btDelete = new QPushButton(pnButtons);
  btExport = new QPushButton(pnButtons);
  btImport = new QPushButton(pnButtons);
  edFind = new QLineEdit(pnButtons);
  edFind->setPlaceholderText(Tr("Find"));
  edFind->setClearButtonEnabled(true);
  for (QWidget* W : std::initializer_list<QWidget*>{btActivity, btEdit, btDelete, btExport, btImport})
    Buttons->addWidget(W);
  Buttons->addWidget(edFind, 1);
  Layout->addWidget(pnButtons);

  acForget = new QAction(Tr("Forget"), this);
  acEdit = new QAction(Tr("Edit"), this);
  acMarkAsKnown = new QAction(Tr("Mark as Known"), this);
  acMarkAsUnknown = new QAction(Tr("Mark as Unknown"), this);
  acExport = new QAction(Tr("Export..."), this);
  acImport = new QAction(Tr("Import..."), this);
  acCopy = new QAction(Tr("Copy"), this);
  acActivity = new QAction(Tr("Activity"), this);
  acCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  acActivity->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  // Ctrl+C copies rows only in the list (the find box keeps its own copy); Ctrl+A is the window's.
  acCopy->setShortcutContext(Qt::WidgetShortcut);
  stDevices->addAction(acCopy);
  addAction(acActivity);

  acMain = new TActionList(this);
  const auto Many = [this](QAction* A) { ActionEnabledWhenManyItemsSelected(A); };
  const auto Single = [this](QAction* A) { ActionEnabledWhenSingleItemSelected(A); };
  acMain->Add(acForget, Many, [this] { acForgetExecute(); });
  acMain->Add(acEdit, Single, [this] { acEditExecute(); });
  acMain->Add(acMarkAsKnown, Many, [this] { acMarkAsKnownExecute(); });
  acMain->Add(acMarkAsUnknown, Many, [this] { acMarkAsUnknownExecute(); });
  acMain->Add(acExport, [this](QAction* A) { ActionEnabledWhenThereAreItems(A); }, [this] { acExportExecute(); });
  acMain->Add(acImport, [this](QAction* A) { ActionEnabledAlways(A); }, [this] { acImportExecute(); });
  acMain->Add(acCopy, Many, [this] { stDevices->CopySelectedExecute(nullptr); });
  acMain->Add(acActivity, Single, [this] { acActivityExecute(); });
  LinkButton(btActivity, acActivity);
  LinkButton(btEdit, acEdit);
  LinkButton(btDelete, acForget);
  LinkButton(btExport, acExport);
  LinkButton(btImport, acImport);

  pmMain = new QMenu(this);
  pmMain->addAction(acActivity);
  pmMain->addAction(acEdit);
  pmMain->addAction(acForget);
  pmMain->addSeparator();
  pmMain->addAction(acMarkAsKnown);
  pmMain->addAction(acMarkAsUnknown);

  stDevices->OnGetText = [this](int Node, int Column) { return stDevicesGetText(Node, Column); };
  stDevices->OnGetImageIndex = [this](int Node, int Column) { return stDevicesGetImageIndex(Node, Column); };
  stDevices->OnCompareNodes = [this](int A, int B, int Column) { return stDevicesCompareNodes(A, B, Column); };
  stDevices->OnDblClick = [this] { stDevicesDblClick(); };
  stDevices->SetPopupMenu(pmMain);
  stDevices->Setup(ctoHeaderSort | ctoCopyMenu | ctoSaveMenu | ctoMultiSelect | ctoHeader);
  stDevices->SetEmptyListMessage(Tr("No devices have been detected yet.") + QStringLiteral("\r\n") +
                                 Tr("Please scan your network first."));

  TDatabase& Db = Database();
  int Filter = ConfigToInt(Db.ReadConfig("DeviceFilter", std::int64_t{0}));
  if (Filter < dfAllDevices || Filter > dfUnknownDevices)
    Filter = dfAllDevices;
  cmbDevFilter->setCurrentIndex(Filter);
  int SortColumn = ConfigToInt(Db.ReadConfig("DevManSortColumn", std::int64_t{0}));
  if (SortColumn < 0 || SortColumn >= colCount)
    SortColumn = colMAC;
  const bool SortDesc = ConfigToInt(Db.ReadConfig("DevManSortDesc", std::int64_t{0})) != 0;
  stDevices->Sort(SortColumn, SortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
  RefreshList();

  connect(cmbDevFilter, &QComboBox::currentIndexChanged, this, [this] { Guarded(this, [&] { cmbDevFilterChange(); }); });
  connect(edFind, &QLineEdit::textChanged, this, [this] { Guarded(this, [&] { edFindChange(); }); });
  // The buttons follow the selection at once, not only at the next update pass.
  connect(stDevices, &TLazVirtualStringTree::NodeSelectionChanged, acMain, &TActionList::UpdateActions);
}

TfmDeviceManager::~TfmDeviceManager()
{
  Guarded(parentWidget(), [&] {
    TDatabase& Db = Database();
    Db.WriteConfig("DeviceFilter", std::int64_t{cmbDevFilter->currentIndex()});
    Db.WriteConfig("DevManSortColumn", std::int64_t{std::max(0, stDevices->SortColumn())});
    Db.WriteConfig("DevManSortDesc", std::int64_t{stDevices->SortDirection() == Qt::DescendingOrder ? 1 : 0});
  });
  // The tree asks for texts while the window's children are hidden, after FShown is gone.
  stDevices->Clear();
}

void TfmDeviceManager::RefreshList()
{
  stDevices->Clear();
  FShown.clear();
  const int Filter = cmbDevFilter->currentIndex();
  for (const auto& Entry : DeviceList()) {
    TDeviceItem* Device = Entry.second.get();
    if ((Filter == dfKnownDevices && !Device->Known) || (Filter == dfUnknownDevices && Device->Known))
      continue;
    FShown.push_back(Device);
  }
  RebuildTree();
}

void TfmDeviceManager::RebuildTree()
{
  stDevices->BeginUpdate();
  stDevices->Clear();
  stDevices->SetRootNodeCount(int(FShown.size()));
  if (!edFind->text().isEmpty())
    stDevices->ApplyFilter(edFind->text());
  stDevices->EndUpdate();
  acMain->UpdateActions();
}

TDeviceItem* TfmDeviceManager::GetDeviceItem(int Node) const
{
  return Node >= 0 && std::size_t(Node) < FShown.size() ? FShown[std::size_t(Node)] : nullptr;
}

void TfmDeviceManager::cmbDevFilterChange()
{
  RefreshList();
}

void TfmDeviceManager::edFindChange()
{
  stDevices->ApplyFilter(edFind->text());
}

QString TfmDeviceManager::stDevicesGetText(int Node, int Column) const
{
  const TDeviceItem* Device = GetDeviceItem(Node);
  if (!Device)
    return {};
  // Asked while painting: nothing may escape.
  try {
    switch (Column) {
    case colMAC:
      return QStr(Formatter().FormatMAC(Device->HWAddr));
    case colVendor:
      return QStr(VendorOf(Device->HWAddr));
    case colLastSeen:
      return FormatLastSeen(Device->LastSeen, Now());
    case colComment:
      return QStr(Device->Info);
    default:
      return {};
    }
  } catch (...) {
    return {};
  }
}

int TfmDeviceManager::stDevicesGetImageIndex(int Node, int Column) const
{
  const TDeviceItem* Device = GetDeviceItem(Node);
  if (!Device || Column != colMAC)
    return -1;
  return Device->Known ? diKnown : diUnknown;
}

int TfmDeviceManager::stDevicesCompareNodes(int Node1, int Node2, int Column) const
{
  const TDeviceItem* A = GetDeviceItem(Node1);
  const TDeviceItem* B = GetDeviceItem(Node2);
  if (!A || !B)
    return 0;
  switch (Column) {
  case colMAC:
    return CompareMAC(A->HWAddr, B->HWAddr);
  case colVendor:
    return CompareTextAscii(VendorOf(A->HWAddr), VendorOf(B->HWAddr));
  case colLastSeen:
    if (std::abs(A->LastSeen - B->LastSeen) < OneMillisecond)
      return 0;
    return A->LastSeen < B->LastSeen ? -1 : 1;
  case colComment:
    return CompareTextAscii(A->Info, B->Info);
  default:
    return 0;
  }
}

void TfmDeviceManager::stDevicesDblClick()
{
  acMain->Execute(acEdit);
}

void TfmDeviceManager::ActionEnabledWhenManyItemsSelected(QAction* Sender) const
{
  Sender->setEnabled(stDevices->SelectedCount() > 0);
}

void TfmDeviceManager::ActionEnabledWhenSingleItemSelected(QAction* Sender) const
{
  Sender->setEnabled(stDevices->SelectedCount() == 1);
}

void TfmDeviceManager::ActionEnabledWhenThereAreItems(QAction* Sender) const
{
  Sender->setEnabled(stDevices->RootNodeCount() > 0);
}

void TfmDeviceManager::ActionEnabledAlways(QAction* Sender) const
{
  Sender->setEnabled(true);
}

void TfmDeviceManager::acEditExecute()
{
  const std::vector<int> Nodes = stDevices->SelectedNodes();
  if (Nodes.empty())
    return;
  const int Node = Nodes.front();
  TDeviceItem* Device = GetDeviceItem(Node);
  if (!Device)
    return;
  bool Known = Device->Known;
  QString Comment = QStr(Device->Info);
  if (!EditDevice(Device->HWAddr, stDevicesGetText(Node, colMAC), stDevicesGetText(Node, colVendor),
                  stDevicesGetText(Node, colLastSeen), Known, Comment))
    return;
  // Stored first, so a failing write leaves the list as the database has it.
  TDeviceItem Changed = *Device;
  Changed.Known = Known;
  Changed.Info = StdStr(Comment);
  Database().SaveDevice(Changed);
  *Device = Changed;
  stDevices->Invalidate();
}

void TfmDeviceManager::SetKnownForSelected(bool Known)
{
  // The list is not rebuilt: under a filter the rows stay until the next rebuild.
  for (const int Node : stDevices->SelectedNodes()) {
    TDeviceItem* Device = GetDeviceItem(Node);
    if (!Device)
      continue;
    TDeviceItem Changed = *Device;
    Changed.Known = Known;
    Database().SaveDevice(Changed);
    *Device = Changed;
  }
  stDevices->Invalidate();
  acMain->UpdateActions();
}

void TfmDeviceManager::acForgetExecute()
{
  const std::vector<int> Nodes = stDevices->SelectedNodes();
  if (Nodes.empty())
    return;
  const QString Question = Format(Tr("Forget %d selected device(s)?"), {QString::number(Nodes.size())});
  if (MessageDlg(this, windowTitle(), Question, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel) !=
      QMessageBox::Ok)
    return;
  std::vector<THWAddr> MACs;
  for (const int Node : Nodes)
    if (const TDeviceItem* Device = GetDeviceItem(Node))
      MACs.push_back(Device->HWAddr);

  stDevices->Clear();
  // Each device leaves the database first (its activity with it), then the list: a failing delete
  // stops here and loses nothing. The tree is rebuilt from what is left either way.
  try {
    for (const THWAddr& MAC : MACs) {
      Database().DeleteDevice(MAC);
      std::erase_if(FShown, [&](const TDeviceItem* D) { return D->HWAddr == MAC; });
      DeviceList().Remove(MAC);
    }
  } catch (...) {
    RebuildTree();
    throw;
  }
  RebuildTree();
}

void TfmDeviceManager::acActivityExecute()
{
  const std::vector<int> Nodes = stDevices->SelectedNodes();
  if (Nodes.empty())
    return;
  const int Node = Nodes.front();
  if (const TDeviceItem* Device = GetDeviceItem(Node))
    ShowActivity(Device->HWAddr, stDevicesGetText(Node, colMAC), stDevicesGetText(Node, colVendor));
}

void TfmDeviceManager::acExportExecute()
{
  TFileDialogOptions Options;
  Options.Save = true;
  Options.NameFilters = {QStringLiteral("XML (*.xml)"), QStringLiteral("CSV (*.csv)")};
  Options.DefaultSuffix = QStringLiteral("xml");
  int Chosen = 0;
  Options.ChosenFilter = &Chosen;
  const QString FileName = FileDialog(this, Options);
  if (FileName.isEmpty())
    return;
  // The chosen filter decides the format, whatever the file's extension.
  try {
    if (Chosen == 1)
      ExportToCsv(FileName);
    else
      ExportToXml(FileName);
  } catch (...) {
    MessageDlg(this, Format(QStringLiteral("Cannot create file: %s"), {FileName}), QMessageBox::Critical);
  }
}

void TfmDeviceManager::ExportToXml(const QString& FileName)
{
  std::vector<TDeviceFileItem> Items;
  Items.reserve(DeviceList().Count());
  for (const auto& Entry : DeviceList())
    Items.push_back(FileItemOf(*Entry.second));
  // An existing file keeps its other values; only its Cache element is replaced.
  const QByteArray Existing = QFileInfo::exists(FileName) ? ReadDeviceFile(FileName) : QByteArray();
  SaveDeviceFile(FileName, BuildDeviceListXml(Existing, Items, FileName));
}

void TfmDeviceManager::ExportToCsv(const QString& FileName)
{
  std::vector<TDeviceFileItem> Items;
  Items.reserve(DeviceList().Count());
  for (const auto& Entry : DeviceList())
    Items.push_back(FileItemOf(*Entry.second));
  SaveDeviceFile(FileName, BuildDeviceListCsv({Tr("Known Device"), Tr("MAC address"), Tr("Comment"), Tr("Last Seen")},
                                              Items));
}

void TfmDeviceManager::acImportExecute()
{
  TFileDialogOptions Options;
  Options.NameFilters = {QStringLiteral("XML (*.xml)")};
  Options.MustExist = true;
  const QString FileName = FileDialog(this, Options);
  if (FileName.isEmpty())
    return;
  ImportFromXml(FileName);
}

void TfmDeviceManager::ImportFromXml(const QString& FileName)
{
  // Read and checked whole before the transaction: a bad file changes nothing.
  const std::vector<TDeviceFileEntry> Entries = ParseDeviceListXml(ReadDeviceFile(FileName), FileName);
  const TDateTime ImportTime = Now();
  std::vector<THWAddr> Added;
  try {
    TDatabase& Db = Database();
    TSQLiteTransaction Transaction(Db);
    for (const TDeviceFileEntry& Entry : Entries) {
      const TDeviceFileItem Item = DeviceFileItem(Entry, ImportTime);
      if (!DeviceList().ContainsKey(Item.HWAddr))
        Added.push_back(Item.HWAddr);
      TDeviceItem& Device = DeviceList().FindOrAdd(Item.HWAddr);
      Device.Known = Item.Known;
      Device.Info = StdStr(Item.Comment);
      Device.LastSeen = Item.LastSeen;
      Db.SaveDevice(Device);
    }
    Transaction.Commit();
  } catch (...) {
    // The database was rolled back: the device list follows it again.
    stDevices->Clear();
    FShown.clear();
    for (const THWAddr& MAC : Added)
      DeviceList().Remove(MAC);
    try {
      DeviceList().LoadFromDatabase();
    } catch (...) {
      // The import's own error is the one to show.
    }
    RefreshList();
    throw;
  }
  RefreshList();
}

bool TfmDeviceManager::EditDevice(const THWAddr& MAC, const QString& MacText, const QString& VendorText,
                                  const QString& LastSeenText, bool& Known, QString& Comment)
{
  const std::unique_ptr<TfmProperties> Dialog =
      TfmProperties::CreateForDevice(this, MAC, MacText, VendorText, LastSeenText);
  Dialog->SetKnown(Known);
  Dialog->SetComment(Comment);
  if (ExecModal(*Dialog) != QDialog::Accepted)
    return false;
  Known = Dialog->Known();
  Comment = Dialog->Comment();
  return true;
}

void TfmDeviceManager::ShowActivity(const THWAddr& MAC, const QString& MacText, const QString& VendorText)
{
  TfmActivity::CreateForDevice(this, MAC, MacText, VendorText)->show();
}
