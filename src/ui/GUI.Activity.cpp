/*
 * Shows one device's recorded activity from table ACTIVITY: a calendar with its active days
 * shaded, and a list of hour and address rows for the selected day. On first show the window fixes
 * its size, centres on its owner and runs FormShow. FormShow selects the latest active day, loads
 * the month if no page change did, then loads the day. Calendar page changes refill FActiveDays,
 * which the draw-cell handler only reads, and selection changes refill FHours, which the tree
 * reads by row index through stReportGetText. Every query binds the device's FMAC.
 */
#include "GUI.Activity.h"

#include "Core.Database.h"
#include "GUI.BaseDialog.h"
#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "darkmode/ThemeColors.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTime>
#include <QVBoxLayout>

namespace {

constexpr int DesignedWidth = 640;
constexpr int DesignedHeight = 580;
constexpr int ReportWidth = 300;
constexpr int Border = 10;

// Any year, month and day combination that Qt rejects gives an invalid QDate.
QDate ToQDate(TDateTime Day)
{
  int Y = 0, M = 0, D = 0;
  DecodeDate(Day, Y, M, D);
  return QDate(Y, M, D);
}

TDateTime FromQDate(QDate Day)
{
  return EncodeDate(Day.year(), Day.month(), Day.day());
}

// The value is bold, right-aligned and selectable, so the user can copy the MAC or vendor text.
QLabel* NewValueLabel(QWidget* Parent, const QString& Text)
{
  auto* Label = new QLabel(Text, Parent);
  QFont Bold = Label->font();
  Bold.setBold(true);
  Label->setFont(Bold);
  Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return Label;
}

} // namespace

TfmActivity* TfmActivity::CreateForDevice(QWidget* Owner, const THWAddr& MAC, const QString& MacText,
                                          const QString& VendorText)
{
  // The constructor is private; this factory fills the two value labels, and the caller shows the
  // window.
  auto* Form = new TfmActivity(Owner, MAC);
  Form->lbMacAddressValue->setText(MacText);
  Form->lbVendorValue->setText(VendorText);
  return Form;
}

TfmActivity::TfmActivity(QWidget* Owner, const THWAddr& MAC) : QWidget(Owner, Qt::Dialog), FMAC(MAC)
{
  // Qt deletes the widget when it is closed, so the caller keeps no pointer to free.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(Tr("Activity"));
  resize(DesignedWidth, DesignedHeight);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(Border, Border, Border, Border);
  Layout->setSpacing(Border);

  gbProperties = new QGroupBox(Tr("Device Information"), this);
  gbProperties->setObjectName(QStringLiteral("gbProperties"));
  auto* Grid = new QGridLayout(gbProperties);
  lbMacAddress = new QLabel(Tr("MAC address"), gbProperties);
  lbVendor = new QLabel(Tr("Vendor"), gbProperties);
  lbMacAddressValue = NewValueLabel(gbProperties, {});
  lbVendorValue = NewValueLabel(gbProperties, {});
  lbMacAddressValue->setObjectName(QStringLiteral("lbMacAddressValue"));
  lbVendorValue->setObjectName(QStringLiteral("lbVendorValue"));
  Grid->addWidget(lbMacAddress, 0, 0);
  Grid->addWidget(lbMacAddressValue, 0, 1);
  Grid->addWidget(lbVendor, 1, 0);
  Grid->addWidget(lbVendorValue, 1, 1);
  Grid->setColumnStretch(1, 1);
  Layout->addWidget(gbProperties);

  auto* pnInfo = new QHBoxLayout;
  pnInfo->setSpacing(Border);
  clCal = new TCalendarLite(this);
  clCal->setObjectName(QStringLiteral("clCal"));
  clCal->setMinimumSize(150, 150);
  clCal->SetColors(ThemeWindowTextColor(), ThemeWindowColor());
  clCal->OnDrawCell = [this](QPainter& Canvas, QDate Date, TCalendarLite::TCellState State, const QRect& Rect,
                             bool& Continue) { clCalDrawCell(Canvas, Date, State, Rect, Continue); };
  connect(clCal, &QCalendarWidget::selectionChanged, this, [this] { Guarded(this, [&] { clCalDateChange(); }); });
  connect(clCal, &QCalendarWidget::currentPageChanged, this,
          [this](int Year, int Month) { Guarded(this, [&] { clCalPageChange(Year, Month); }); });
  pnInfo->addWidget(clCal, 1);

  stReport = new TLazVirtualStringTree(this);
  stReport->setObjectName(QStringLiteral("stReport"));
  // The fixed width holds the two columns (100 + 180 = 280) with 20 pixels to spare.
  stReport->setFixedWidth(ReportWidth);
  stReport->AddColumn(Tr("Time"), 100);
  stReport->AddColumn(Tr("IP address"), 180);
  stReport->OnGetText = [this](int Node, int Column) { return stReportGetText(Node, Column); };
  stReport->Setup(ctoCopyMenu | ctoSaveMenu | ctoHeader);
  pnInfo->addWidget(stReport);
  Layout->addLayout(pnInfo, 1);
}

TfmActivity::~TfmActivity()
{
  // The tree asks for texts while the window's children are hidden, after FHours is gone.
  stReport->SetRootNodeCount(0);
}

void TfmActivity::showEvent(QShowEvent* Event)
{
  // FShown limits this setup to the first show; spontaneous events from the window system never
  // run it.
  if (!FShown && !Event->spontaneous()) {
    FShown = true;
    // The window grows to at least its size hint, then is locked at that size.
    resize(size().expandedTo(sizeHint()));
    setFixedSize(size());
    CenterOnOwner(*this);
    Guarded(this, [&] { FormShow(); });
  }
  QWidget::showEvent(Event);
}

void TfmActivity::FormShow()
{
  GoToLastActiveDay();
  // Selecting a day of the page already shown changes no page: this month still needs its days.
  if (clCal->yearShown() != FActiveYear || clCal->monthShown() != FActiveMonth)
    LoadMonth(clCal->yearShown(), clCal->monthShown());
  LoadDay();
}

void TfmActivity::GoToLastActiveDay()
{
  TDatabase& Db = Database();
  TSQLiteStatement Stmt(Db, "SELECT MAX(DAY) FROM ACTIVITY WHERE HWADDR = :HWADDR");
  Db.BindHWAddr("HWADDR", FMAC);
  TDateTime Day = 0;
  // MAX over no rows yields one NULL row, so both a failed step and a NULL column mean there is no
  // active day.
  const bool Found = Db.Step() && !Db.ColumnIsNull(0);
  if (Found)
    Day = Db.ColumnDate(0);
  // The statement is finished before the date is selected, because the selection signal runs
  // LoadDay, which prepares its own statement on the same database.
  Stmt.Finalize();
  // A text that is no date reads as the zero date: nothing to go to.
  if (Found && Day != 0)
    clCal->setSelectedDate(ToQDate(Day));
}

void TfmActivity::LoadDay()
{
  // The tree is emptied before FHours is cleared, so it never asks for rows that are gone.
  stReport->SetRootNodeCount(0);
  FHours.clear();
  const QDate Day = clCal->selectedDate();
  TDatabase& Db = Database();
  TSQLiteStatement Stmt(Db, "SELECT HOUR, IPADDR FROM ACTIVITY WHERE HWADDR = :HWADDR AND DAY = :DAY ORDER BY HOUR");
  Db.BindHWAddr("HWADDR", FMAC);
  Db.BindDate("DAY", FromQDate(Day));
  while (Db.Step())
    FHours.emplace_back(QStr(Db.ColumnText(1)), Db.ColumnInt(0));
  Stmt.Finalize();
  stReport->SetRootNodeCount(int(FHours.size()));
}

void TfmActivity::LoadMonth(int Year, int Month)
{
  FActiveYear = Year;
  FActiveMonth = Month;
  // The set is cleared and the cells repainted before the query, so a query that throws leaves the
  // month unshaded.
  FActiveDays.reset();
  clCal->updateCells();
  const QDate First(Year, Month, 1);
  // For an invalid month the set stays empty.
  if (!First.isValid())
    return;
  TDatabase& Db = Database();
  TSQLiteStatement Stmt(Db, "SELECT DISTINCT DAY FROM ACTIVITY WHERE HWADDR = :HWADDR AND DAY BETWEEN :FIRST AND :LAST");
  Db.BindHWAddr("HWADDR", FMAC);
  Db.BindDate("FIRST", FromQDate(First));
  // The range covers the whole month: for February 2024, daysInMonth is 29 and First.addDays(28)
  // is the 29th.
  Db.BindDate("LAST", FromQDate(First.addDays(First.daysInMonth() - 1)));
  std::bitset<32> Days;
  while (Db.Step()) {
    const TDateTime Day = Db.ColumnDate(0);
    if (Day == 0)
      continue;
    const QDate D = ToQDate(Day);
    // Bits are indexed by day number 1 to 31, so bit 0 stays unused and 32 bits are needed.
    if (D.year() == Year && D.month() == Month)
      Days.set(std::size_t(D.day()));
  }
  Stmt.Finalize();
  // The new days are stored only after every row has been read.
  FActiveDays = Days;
  clCal->updateCells();
}

void TfmActivity::clCalDateChange()
{
  LoadDay();
}

void TfmActivity::clCalPageChange(int Year, int Month)
{
  LoadMonth(Year, Month);
}

void TfmActivity::clCalDrawCell(QPainter& Canvas, QDate Date, TCalendarLite::TCellState State, const QRect&,
                                bool&) const
{
  // A cell with a non-zero state is left as the calendar draws it.
  if (State)
    return;
  // The month check keeps days of neighbouring months shown on the page from picking up this
  // month's bits.
  if (Date.year() == FActiveYear && Date.month() == FActiveMonth && FActiveDays.test(std::size_t(Date.day())))
    Canvas.setBrush(QColor::fromRgb(ActiveDayColor));
}

QString TfmActivity::stReportGetText(int Node, int Column) const
{
  // A node outside FHours gives an empty text.
  if (Node < 0 || std::size_t(Node) >= FHours.size())
    return {};
  const auto& [Address, Hour] = FHours[std::size_t(Node)];
  if (Column == 0)
    return QLocale().toString(QTime(Hour, 0), QLocale::ShortFormat);
  if (Column == 1)
    return Address;
  return {};
}
