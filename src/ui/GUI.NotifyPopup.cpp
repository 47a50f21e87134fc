/*
 * Builds a non-modal, always-on-top window that lists devices as rows of IP and MAC text, with OK
 * to close and an optional Help button. Callers add rows with AddDevice before showing. showEvent
 * then gives the tree its row count, and the tree pulls each cell's text and picture through the
 * two callbacks. ShowCentred places and fits the window and shows it. done runs OnClose once and
 * schedules the window's deletion.
 */
#include "GUI.NotifyPopup.h"

#include "GUI.Common.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"
#include "GUI.ScreenFit.h"
#include "GUI.WebAddresses.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

TfmNotifyPopup::TfmNotifyPopup(QWidget* Owner) : QDialog(Owner)
{
  setWindowTitle(QStringLiteral("Corvane"));
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(false);
  resize(479, 241);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(10, 10, 10, 12);
  Layout->setSpacing(10);
  lbTitle = new QLabel(QStringLiteral("%s"), this);
  QFont Bold = lbTitle->font();
  Bold.setBold(true);
  lbTitle->setFont(Bold);
  Layout->addWidget(lbTitle);

  stMainView = new TLazVirtualStringTree(this);
  stMainView->setObjectName(QStringLiteral("stMainView"));
  stMainView->AddColumn(Tr("IP address"), 150);
  stMainView->AddColumn(Tr("MAC address"), 150);
  stMainView->SetColumnWhole(0, WidestIPv4Texts(), true);
  stMainView->SetColumnWhole(1, WidestMACTexts());
  stMainView->SetImages(DeviceImages());
  stMainView->OnGetText = [this](int Node, int Column) { return stMainViewGetText(Node, Column); };
  stMainView->OnGetImageIndex = [this](int Node, int Column) { return stMainViewGetImageIndex(Node, Column); };
  stMainView->Setup(ctoCopyMenu | ctoSaveMenu | ctoMultiSelect | ctoHeader);
  Layout->addWidget(stMainView, 1);

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
  btHelp = Buttons->button(QDialogButtonBox::Help);
  btHelp->setText(Tr("Help"));
  // The manual opens in the browser and the window stays; without an address there is no button.
  btHelp->setVisible(!ConfiguredManualURL().isEmpty());
  for (QAbstractButton* Button : Buttons->buttons())
    Button->setIcon(QIcon());
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::helpRequested, this, [this] { Guarded(this, [] { HelpButtonClick(); }); });
  Layout->addWidget(Buttons);
}

TfmNotifyPopup::~TfmNotifyPopup()
{
  // The rows read FDevices, which goes before the base class hides the window.
  stMainView->SetRootNodeCount(0);
}

void TfmNotifyPopup::HelpButtonClick()
{
  const QString Url = ConfiguredManualURL();
  if (!Url.isEmpty())
    OpenURL(QUrl(Url));
}

void TfmNotifyPopup::SetTitle(const QString& Text) { lbTitle->setText(Text); }

QString TfmNotifyPopup::Title() const { return lbTitle->text(); }

// Stored as (MAC, IP), the reverse of the argument order. The tree's row count is only set in
// showEvent, so devices added while the window is visible stay hidden until it is shown again.
void TfmNotifyPopup::AddDevice(const QString& IP, const QString& MAC) { FDevices.emplace_back(MAC, IP); }

QString TfmNotifyPopup::stMainViewGetText(int Row, int Column) const
{
  if (Row < 0 || Row >= int(FDevices.size()))
    return {};
  // Column 0 takes the IP text (second) and column 1 the MAC text (first). Rows outside the list
  // and any other column get empty text.
  if (Column == 0)
    return FDevices[std::size_t(Row)].second;
  if (Column == 1)
    return FDevices[std::size_t(Row)].first;
  return {};
}

int TfmNotifyPopup::stMainViewGetImageIndex(int, int Column) const
{
  // The unknown-device picture in the first column, as the tree shows pictures per cell.
  return Column == 0 ? diUnknown : -1;
}

void TfmNotifyPopup::showEvent(QShowEvent* Event)
{
  stMainView->SetRootNodeCount(int(FDevices.size()));
  QDialog::showEvent(Event);
}

void TfmNotifyPopup::ShowCentred(bool OnOwner)
{
  const QWidget* Owner = parentWidget();
  QRect Area;
  if (OnOwner && Owner)
    Area = Owner->frameGeometry();
  else if (const QScreen* S = Owner && Owner->screen() ? Owner->screen() : QGuiApplication::primaryScreen())
    Area = S->availableGeometry();
  // With a 1920x1080 area at (0,0) and the window still 479x241, the centre (959,539) less
  // (239,120) moves it to (720,419). With no owner and no primary screen the area stays invalid
  // and the window is not moved.
  if (Area.isValid())
    move(Area.center() - QPoint(width() / 2, height() / 2));
  FitOnScreen(*this);
  show();
}

// OK, Esc and the window's close button all end here (QDialog's close event rejects).
void TfmNotifyPopup::done(int Result)
{
  if (!FClosing) {
    FClosing = true;
    // Moved out and cleared before the call, so whatever the handler does to OnClose, this handler
    // cannot run a second time.
    if (auto Handler = std::move(OnClose)) {
      OnClose = nullptr;
      Handler();
    }
  }
  QDialog::done(Result);
  // Deferred, so the window stays valid for the rest of this call and for the code that called
  // accept or closed it.
  deleteLater();
}
