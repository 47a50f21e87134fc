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
#include "GUI.SessionEnd.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLatin1StringView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

// The comment cell shows the first line, cut after a few hundred characters: the item view lays a
// cell's whole text out at every paint, which takes seconds for a very long one.
constexpr qsizetype CommentCellChars = 300;

QString CommentCellText(const std::string& Comment)
{
  // A character takes at most four bytes.
  const std::string_view Head = std::string_view(Comment).substr(0, std::size_t(CommentCellChars) * 4);
  const std::size_t LineEnd = Head.find_first_of("\r\n");
  QString Text = QStr(Head.substr(0, LineEnd));
  bool Cut = LineEnd != std::string_view::npos || Head.size() < Comment.size();
  if (Text.size() > CommentCellChars) {
    Text.truncate(Text[CommentCellChars - 1].isHighSurrogate() ? CommentCellChars - 1 : CommentCellChars);
    Cut = true;
  }
  if (Cut)
    Text += QChar(0x2026);
  return Text;
}

TDeviceFileItem FileItemOf(const TDeviceItem& Device)
{
  return {Device.HWAddr, Device.Known, Device.Info, Device.LastSeen};
}

} // namespace

namespace {

// The last-seen text's kind and number as one value: many devices share few texts, each made once.
enum TLastSeenKind : std::int64_t { lsNone, lsToday, lsYesterday, lsDays, lsMonths };
constexpr std::int64_t LastSeenKindStep = std::int64_t(1) << 40;

std::int64_t LastSeenSpan(TDateTime LastSeen, TDateTime Now)
{
  if (LastSeen == 0 || !std::isfinite(LastSeen) || !std::isfinite(Now))
    return lsNone * LastSeenKindStep;
  const double Today = std::floor(Now);
  const double Day = std::floor(LastSeen);
  // A clock set back makes a device seen "later than now": it was seen today.
  if (Day == Today || LastSeen > Now)
    return lsToday * LastSeenKindStep;
  if (Day == Today - 1)
    return lsYesterday * LastSeenKindStep;
  const double Span = Now - LastSeen;
  const double Months = std::floor(Span / DaysPerMonth);
  const double Limit = double(LastSeenKindStep - 1);
  if (Months == 0)
    return lsDays * LastSeenKindStep + std::int64_t(std::min(std::floor(Span), Limit));
  return lsMonths * LastSeenKindStep + std::int64_t(std::min(Months, Limit));
}

QString LastSeenSpanText(std::int64_t Span)
{
  const QString Number = QString::number(Span % LastSeenKindStep);
  switch (Span / LastSeenKindStep) {
  case lsToday:
    return Tr("Today");
  case lsYesterday:
    return Tr("Yesterday");
  // One has its own text: the plural of "%d ..." is wrong for it in many languages.
  case lsDays:
    return Span % LastSeenKindStep == 1 ? Tr("1 day ago") : Format(Tr("%d days ago"), {Number});
  case lsMonths:
    return Span % LastSeenKindStep == 1 ? Tr("1 month ago") : Format(Tr("%d months ago"), {Number});
  default:
    return {};
  }
}

} // namespace

QString FormatLastSeen(TDateTime LastSeen, TDateTime Now)
{
  return LastSeenSpanText(LastSeenSpan(LastSeen, Now));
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
  stDevices->SetColumnWhole(0, WidestMACTexts(), true);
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
  pbJob = new QProgressBar(this);
  pbJob->hide();
  Layout->addWidget(pbJob);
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
  // The comment cell shows its beginning; copies and reports take the comment whole.
  stDevices->OnGetWholeText = [this](int Node, int Column) -> std::optional<QString> {
    if (Column != colComment)
      return std::nullopt;
    const TDeviceItem* Device = GetDeviceItem(Node);
    return Device ? QStr(Device->Info) : QString();
  };
  stDevices->OnGetImageIndex = [this](int Node, int Column) { return stDevicesGetImageIndex(Node, Column); };
  stDevices->OnCompareNodes = [this](int A, int B, int Column) { return stDevicesCompareNodes(A, B, Column); };
  stDevices->OnGetSortKeys = [this](int Column) { return stDevicesGetSortKeys(Column); };
  stDevices->OnDblClick = [this] { stDevicesDblClick(); };
  stDevices->SetPopupMenu(pmMain);
  stDevices->Setup(ctoHeaderSort | ctoCopyMenu | ctoSaveMenu | ctoMultiSelect | ctoHeader);
  stDevices->SetEmptyListMessage(Tr("No devices have been detected yet.") + QStringLiteral("\r\n") +
                                 Tr("Please scan your network first."));

  // Keys are applied once the window has handled what waits: a burst of keys filters once.
  FFindTimer = new QTimer(this);
  FFindTimer->setSingleShot(true);
  FFindTimer->setInterval(0);
  connect(FFindTimer, &QTimer::timeout, this, [this] { Guarded(this, [&] { ApplyFind(); }); });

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
  // The tree asks for texts while the window's children are hidden, after the rows are gone.
  stDevices->Clear();
}

void TfmDeviceManager::RefreshList()
{
  stDevices->Clear();
  FRows.clear();
  FRows.reserve(DeviceList().Count());
  FLastSeenTexts.clear();
  FLastSeenUpper.clear();
  FLastSeenOfSpan.clear();
  FFindTexts.clear();
  // The relative texts are taken against one moment for the whole list.
  FMoment = Now();
  const int Filter = cmbDevFilter->currentIndex();
  for (const auto& Entry : DeviceList()) {
    TDeviceItem* Device = Entry.second.get();
    if ((Filter == dfKnownDevices && !Device->Known) || (Filter == dfUnknownDevices && Device->Known))
      continue;
    TRow& Row = FRows.emplace_back();
    Row.Device = Device;
    CacheVendor(Row, Entry.first);
  }
  RebuildTree();
}

// The MAC is the device list's key: the device itself need not be read, which costs a cache miss
// per row on a long list.
void TfmDeviceManager::CacheVendor(TRow& Row, const THWAddr& MAC)
{
  const std::uint32_t Oui = TVendorDict::OUIKey(MAC);
  const auto [Vendor, NewOui] = FVendorOfOui.try_emplace(Oui, 0);
  if (NewOui) {
    // The same name under several prefixes shares one text.
    const auto [Name, NewName] = FVendorOfName.try_emplace(VendorOf(MAC), int(FVendorNames.size()));
    if (NewName) {
      FVendorNames.push_back(Name->first);
      FVendors.push_back(QStr(Name->first));
    }
    Vendor->second = Name->second;
  }
  Row.Vendor = Vendor->second;
}

int TfmDeviceManager::LastSeenIndex(TDateTime LastSeen, TDateTime Moment) const
{
  const std::int64_t Span = LastSeenSpan(LastSeen, Moment);
  const auto [Seen, NewSeen] = FLastSeenOfSpan.try_emplace(Span, int(FLastSeenTexts.size()));
  if (NewSeen)
    FLastSeenTexts.push_back(LastSeenSpanText(Span));
  return Seen->second;
}

int TfmDeviceManager::LastSeenOf(std::size_t R) const
{
  const TRow& Row = FRows[R];
  if (Row.LastSeen < 0)
    Row.LastSeen = LastSeenIndex(Row.Device->LastSeen, FMoment);
  return Row.LastSeen;
}

// AsciiPlain: the locale upper-cases the ASCII letters as ASCII does (not so in Turkish).
TfmDeviceManager::TFindTexts TfmDeviceManager::FindTextsOf(const TDeviceItem& Device, const QLocale& Locale,
                                                           bool AsciiPlain)
{
  TFindTexts Texts;
  const std::string Mac = Formatter().FormatMAC(Device.HWAddr);
  Mac.copy(Texts.Mac.data(), std::min(Mac.size(), Texts.Mac.size() - 1));
  const std::string& Comment = Device.Info;
  Texts.CommentAt = FCommentsUpper.size();
  if (AsciiPlain && std::all_of(Comment.begin(), Comment.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; })) {
    for (const char C : Comment)
      FCommentsUpper += QLatin1Char(C >= 'a' && C <= 'z' ? char(C - 32) : C);
  } else if (!Comment.empty()) {
    FCommentsUpper += Locale.toUpper(QStr(Comment));
  }
  Texts.CommentSize = FCommentsUpper.size() - Texts.CommentAt;
  return Texts;
}

void TfmDeviceManager::MakeFindTexts()
{
  const QLocale Locale;
  const bool AsciiPlain = Locale.toUpper(QStringLiteral("abcdefghijklmnopqrstuvwxyz")) ==
                          QLatin1StringView("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  FCommentsUpper.clear();
  FFindTexts.clear();
  FFindTexts.reserve(FRows.size());
  for (const TRow& Row : FRows)
    FFindTexts.push_back(FindTextsOf(*Row.Device, Locale, AsciiPlain));
}

void TfmDeviceManager::MakeSortKeys(int Column) const
{
  // Names equal to the comparison share a rank, so the sort keeps their rows' order.
  std::vector<int> Rank;
  if (Column == colVendor) {
    std::vector<int> Order(FVendorNames.size());
    std::iota(Order.begin(), Order.end(), 0);
    const auto Name = [&](int I) -> const std::string& { return FVendorNames[std::size_t(I)]; };
    std::stable_sort(Order.begin(), Order.end(), [&](int A, int B) { return CompareTextAscii(Name(A), Name(B)) < 0; });
    Rank.assign(Order.size(), 0);
    for (std::size_t I = 0; I < Order.size(); ++I) {
      const bool Tie = I > 0 && CompareTextAscii(Name(Order[I]), Name(Order[I - 1])) == 0;
      Rank[std::size_t(Order[I])] = Tie ? Rank[std::size_t(Order[I - 1])] : int(I);
    }
  }
  FSortKeys.resize(FRows.size());
  FSortMore.resize(Column == colComment ? FRows.size() : 0);
  for (std::size_t R = 0; R < FRows.size(); ++R) {
    const TDeviceItem& Device = *FRows[R].Device;
    std::uint64_t& Key = FSortKeys[R];
    switch (Column) {
    case colMAC:
      Key = MACToUInt64(Device.HWAddr);
      break;
    case colVendor:
      Key = std::uint64_t(Rank[std::size_t(FRows[R].Vendor)]);
      break;
    case colLastSeen:
      Key = std::bit_cast<std::uint64_t>(Device.LastSeen);
      break;
    case colComment: {
      std::uint64_t Prefix[2] = {};
      for (std::size_t I = 0; I < 15; ++I) {
        unsigned char C = I < Device.Info.size() ? static_cast<unsigned char>(Device.Info[I]) : 0;
        if (C >= 'A' && C <= 'Z')
          C = static_cast<unsigned char>(C + 32);
        Prefix[I / 8] = Prefix[I / 8] << 8 | C;
      }
      // A NUL inside the first bytes would look like the end: such a comment is compared whole.
      const bool Whole = Device.Info.size() <= 15 && Device.Info.find('\0') == std::string::npos;
      Key = Prefix[0];
      FSortMore[R] = Prefix[1] << 8 | (Whole ? 1 : 0);
      break;
    }
    default:
      Key = 0;
      break;
    }
  }
  FSortKeysColumn = Column;
}

void TfmDeviceManager::RebuildTree()
{
  FSortKeysColumn = -1;
  stDevices->BeginUpdate();
  stDevices->Clear();
  stDevices->SetRootNodeCount(int(FRows.size()));
  FAppliedFind.clear();
  ApplyFind();
  stDevices->EndUpdate();
  acMain->UpdateActions();
}

TDeviceItem* TfmDeviceManager::GetDeviceItem(int Node) const
{
  return Node >= 0 && std::size_t(Node) < FRows.size() ? FRows[std::size_t(Node)].Device : nullptr;
}

void TfmDeviceManager::cmbDevFilterChange()
{
  RefreshList();
}

void TfmDeviceManager::edFindChange()
{
  FFindTimer->start();
}

bool TfmDeviceManager::FindPending() const
{
  return FFindTimer->isActive();
}

// Hides the rows none of whose cells holds the find text, upper-cased by the locale on both sides.
// A text that holds the one applied before can only hide more: only the rows shown are asked.
void TfmDeviceManager::ApplyFind()
{
  FFindTimer->stop();
  const QLocale Locale;
  const QString Wanted = Locale.toUpper(edFind->text());
  if (Wanted == FAppliedFind)
    return;
  if (Wanted.isEmpty()) {
    stDevices->ApplyFilter(QString());
    FAppliedFind.clear();
    return;
  }
  if (FFindTexts.size() != FRows.size())
    MakeFindTexts();
  for (std::size_t I = FVendorsUpper.size(); I < FVendors.size(); ++I)
    FVendorsUpper.push_back(Locale.toUpper(FVendors[I]));
  for (std::size_t R = 0; R < FRows.size(); ++R)
    LastSeenOf(R);
  for (std::size_t I = FLastSeenUpper.size(); I < FLastSeenTexts.size(); ++I)
    FLastSeenUpper.push_back(Locale.toUpper(FLastSeenTexts[I]));
  const bool Narrowing = !FAppliedFind.isEmpty() && Wanted.contains(FAppliedFind);
  std::vector<char> VendorHit(FVendorsUpper.size()), LastSeenHit(FLastSeenUpper.size());
  for (std::size_t I = 0; I < VendorHit.size(); ++I)
    VendorHit[I] = FVendorsUpper[I].contains(Wanted);
  for (std::size_t I = 0; I < LastSeenHit.size(); ++I)
    LastSeenHit[I] = FLastSeenUpper[I].contains(Wanted);
  stDevices->FilterNodes(
      [&](int Node) {
        const TRow& Row = FRows[std::size_t(Node)];
        const TFindTexts& Texts = FFindTexts[std::size_t(Node)];
        return VendorHit[std::size_t(Row.Vendor)] || LastSeenHit[std::size_t(Row.LastSeen)] ||
               QLatin1StringView(Texts.Mac.data()).contains(Wanted) ||
               QStringView(FCommentsUpper).sliced(Texts.CommentAt, Texts.CommentSize).contains(Wanted);
      },
      Narrowing);
  FAppliedFind = Wanted;
}

QString TfmDeviceManager::stDevicesGetText(int Node, int Column) const
{
  const TDeviceItem* Device = GetDeviceItem(Node);
  if (!Device)
    return {};
  const TRow& Row = FRows[std::size_t(Node)];
  switch (Column) {
  case colMAC:
    return QStr(Formatter().FormatMAC(Device->HWAddr));
  case colVendor:
    return FVendors[std::size_t(Row.Vendor)];
  case colLastSeen:
    return FLastSeenTexts[std::size_t(LastSeenOf(std::size_t(Node)))];
  case colComment:
    return CommentCellText(Device->Info);
  default:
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
  // Called a million times for a sort of 100,000 rows: only the compact values are read.
  const std::size_t RowA = std::size_t(Node1), RowB = std::size_t(Node2);
  if (Node1 < 0 || Node2 < 0 || RowA >= FRows.size() || RowB >= FRows.size() || Column < 0 || Column >= colCount)
    return 0;
  if (FSortKeysColumn != Column)
    MakeSortKeys(Column);
  const std::uint64_t KeyA = FSortKeys[RowA], KeyB = FSortKeys[RowB];
  const auto Order = [](auto X, auto Y) { return X == Y ? 0 : X < Y ? -1 : 1; };
  switch (Column) {
  case colLastSeen: {
    const double SeenA = std::bit_cast<double>(KeyA), SeenB = std::bit_cast<double>(KeyB);
    return std::abs(SeenA - SeenB) < OneMillisecond ? 0 : Order(SeenA, SeenB);
  }
  case colComment: {
    if (KeyA != KeyB)
      return Order(KeyA, KeyB);
    const std::uint64_t MoreA = FSortMore[RowA], MoreB = FSortMore[RowB];
    if (MoreA >> 8 != MoreB >> 8)
      return Order(MoreA >> 8, MoreB >> 8);
    if (MoreA & MoreB & 1)
      return 0;
    return CompareTextAscii(FRows[RowA].Device->Info, FRows[RowB].Device->Info);
  }
  default:
    return Order(KeyA, KeyB);
  }
}

const std::vector<std::uint64_t>* TfmDeviceManager::stDevicesGetSortKeys(int Column) const
{
  // The last seen times compare within a millisecond and the comments beyond their first bytes:
  // those keys alone do not give the order.
  if (Column != colMAC && Column != colVendor)
    return nullptr;
  if (FSortKeysColumn != Column)
    MakeSortKeys(Column);
  return &FSortKeys;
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
  FRows[std::size_t(Node)].LastSeen = LastSeenIndex(Device->LastSeen, Now());
  if (std::size_t(Node) < FFindTexts.size())
    FFindTexts[std::size_t(Node)] = FindTextsOf(*Device, QLocale(), false);
  FSortKeysColumn = -1;
  stDevices->Invalidate();
}

// One forget, mark or import: reports each device done, and stops the writes when the session
// ends. The bar goes with the job.
class TfmDeviceManager::TJob
{
public:
  TJob(TfmDeviceManager& Form, std::size_t Total) : FForm(Form), FTotal(Total)
  {
    FForm.FJobClock.start();
    FForm.FJobNextPaint = 300;
  }
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;
  ~TJob() { FForm.pbJob->hide(); }
  TDatabase::TBetweenItems Between()
  {
    return [this](std::size_t Done) {
      FForm.JobProgress(Done, FTotal);
      return !SessionEndRequested();
    };
  }

private:
  TfmDeviceManager& FForm;
  std::size_t FTotal;
};

void TfmDeviceManager::JobProgress(std::size_t Done, std::size_t Total)
{
  // Shown once the job has taken a while, then a few times a second. The event loop does not run
  // meanwhile, so the bar is painted at once.
  const qint64 Elapsed = FJobClock.elapsed();
  if (Elapsed < FJobNextPaint)
    return;
  FJobNextPaint = Elapsed + 100;
  pbJob->setRange(0, int(std::min<std::size_t>(Total, INT_MAX)));
  pbJob->setValue(int(std::min<std::size_t>(Done, INT_MAX)));
  if (pbJob->isVisible()) {
    pbJob->repaint();
    return;
  }
  pbJob->show();
  layout()->activate();
  repaint();
}

void TfmDeviceManager::SetKnownForSelected(bool Known)
{
  // The list is not rebuilt: under a filter the rows stay until the next rebuild.
  std::vector<TDeviceItem*> Devices;
  std::vector<TDeviceItem> Changed;
  for (const int Node : stDevices->SelectedNodes())
    if (TDeviceItem* Device = GetDeviceItem(Node)) {
      Devices.push_back(Device);
      Changed.push_back(*Device);
      Changed.back().Known = Known;
    }
  // Stored first, all or nothing, so a failing write leaves the list as the database has it.
  TDatabase& Db = Database();
  TJob Job(*this, Changed.size());
  TSQLiteTransaction Transaction(Db);
  if (!Db.SaveDevices(Changed, Job.Between()))
    return;
  Transaction.Commit();
  for (TDeviceItem* Device : Devices)
    Device->Known = Known;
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

  // The devices leave the database first (their activity with them), in one transaction: a
  // failing delete loses nothing and changes neither the list nor the rows.
  TDatabase& Db = Database();
  TJob Job(*this, MACs.size());
  if (!Db.ForgetDevices(MACs, Job.Between()))
    return;

  // Then the shown rows and the device list, in one pass each.
  const std::unordered_set<THWAddr> Gone(MACs.begin(), MACs.end());
  stDevices->Clear();
  std::erase_if(FRows, [&](const TRow& Row) { return Gone.count(Row.Device->HWAddr) > 0; });
  FFindTexts.clear();
  for (const THWAddr& MAC : MACs)
    DeviceList().Remove(MAC);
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
  const QString Failed = Format(QStringLiteral("Cannot create file: %s"), {FileName});
  try {
    if (Chosen == 1)
      ExportToCsv(FileName);
    else
      ExportToXml(FileName);
  } catch (const std::exception& E) {
    // The reason, and what to do about it.
    MessageDlg(this, Failed + u'\n' + QString::fromUtf8(E.what()), QMessageBox::Critical);
  } catch (...) {
    MessageDlg(this, Failed, QMessageBox::Critical);
  }
}

void TfmDeviceManager::ExportToXml(const QString& FileName)
{
  std::vector<TDeviceFileItem> Items;
  Items.reserve(DeviceList().Count());
  for (const auto& Entry : DeviceList())
    Items.push_back(FileItemOf(*Entry.second));
  // An existing file keeps its other values; only its Cache element is replaced.
  ExportDeviceListXml(FileName, Items);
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
  const TImportResult Result = ImportFromXml(FileName);
  // The session ends: nobody is there to read a box.
  if (SessionEndRequested())
    return;
  // One line for each thing done to the file's items: the numbers add up to its Item elements.
  QString Text = Format(Tr("%d device(s) imported."), {QString::number(Result.Imported)});
  bool Warn = false;
  const auto Line = [&](int Count, const QString& What) {
    if (Count > 0) {
      Text += u'\n' + Format(What, {QString::number(Count)});
      Warn = true;
    }
  };
  Line(Result.Skipped, Tr("%d item(s) skipped: no valid MAC address."));
  Line(Result.SameMAC, Tr("%d item(s) skipped: the same MAC address comes again later in the file."));
  Line(Result.RepeatedName, Tr("%d item(s) skipped: an earlier item has the same element name."));
  Line(Result.BeyondCount, Tr("%d item(s) skipped: the item number is not below the file's item count."));
  if (Result.Cut > 0) {
    Text += u'\n' + Format(Tr("%d comment(s) cut to %d characters."),
                           {QString::number(Result.Cut), QString::number(MaxCommentLength)});
    Warn = true;
  }
  MessageDlg(this, windowTitle(), Text, Warn ? QMessageBox::Warning : QMessageBox::Information, QMessageBox::Ok);
}

TfmDeviceManager::TImportResult TfmDeviceManager::ImportFromXml(const QString& FileName)
{
  // Read and checked whole before the transaction: a bad file changes nothing. An item whose MAC
  // cannot be read is no device (it would land on the zero MAC) and is only counted.
  TDeviceListXml File = ReadDeviceListXml(FileName, Now());
  TImportResult Result;
  Result.Skipped = File.NoMAC;
  Result.RepeatedName = File.RepeatedNames;
  Result.BeyondCount = File.BeyondCount;
  // Of the items of one MAC the last is stored, as the device list takes them one after the other.
  std::unordered_map<THWAddr, std::size_t> Last;
  Last.reserve(File.Items.size());
  for (std::size_t I = 0; I < File.Items.size(); ++I)
    Last[File.Items[I].HWAddr] = I;
  Result.SameMAC = int(File.Items.size() - Last.size());
  std::vector<TDeviceItem> Items;
  Items.reserve(Last.size());
  // Comments are moved, never copied: a file of long comments is in memory once.
  for (std::size_t I = 0; I < File.Items.size(); ++I) {
    TDeviceFileItem& Item = File.Items[I];
    if (Last[Item.HWAddr] != I)
      continue;
    Result.Cut += Item.CommentCut;
    TDeviceItem& Device = Items.emplace_back(Item.HWAddr);
    // The e-mailed flag stays as it is.
    if (const TDeviceItem* Old = DeviceList().Find(Item.HWAddr))
      Device.Emailed = Old->Emailed;
    Device.Known = Item.Known;
    Device.Info = std::move(Item.Comment);
    Device.LastSeen = Item.LastSeen;
  }
  File.Items = {};
  if (SessionEndRequested())
    return {};
  TDatabase& Db = Database();
  TJob Job(*this, Items.size());
  TSQLiteTransaction Transaction(Db);
  if (!Db.SaveDevices(Items, Job.Between()))
    return {};
  Transaction.Commit();

  // Stored: now the device list follows, item by item as the file has them.
  for (TDeviceItem& Item : Items) {
    TDeviceItem& Device = DeviceList().FindOrAdd(Item.HWAddr);
    Device.Known = Item.Known;
    Device.Info = std::move(Item.Info);
    Device.LastSeen = Item.LastSeen;
  }
  Result.Imported = int(Items.size());
  RefreshList();
  return Result;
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
