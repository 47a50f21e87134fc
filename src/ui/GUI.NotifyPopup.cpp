#include "GUI.NotifyPopup.h"

#include "Core.Lang.h"
#include "GUI.MainView.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
QString Tr(const char* Text) { return QString::fromStdString(Lang->Translate(Text)); }
} // namespace

TfmNotifyPopup::TfmNotifyPopup(QWidget* Owner) : QDialog(Owner)
{
  setWindowTitle(QStringLiteral("Corvane"));
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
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

  stMainView = new QTreeWidget(this);
  stMainView->setObjectName(QStringLiteral("stMainView"));
  stMainView->setColumnCount(2);
  stMainView->setHeaderLabels({Tr("IP address"), Tr("MAC address")});
  stMainView->setRootIsDecorated(false);
  stMainView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  stMainView->setSelectionBehavior(QAbstractItemView::SelectRows);
  stMainView->header()->setStretchLastSection(true);
  stMainView->header()->resizeSection(0, 150);
  Layout->addWidget(stMainView, 1);

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  Layout->addWidget(Buttons);
}

TfmNotifyPopup::~TfmNotifyPopup() = default;

void TfmNotifyPopup::SetTitle(const QString& Text) { lbTitle->setText(Text); }

QString TfmNotifyPopup::Title() const { return lbTitle->text(); }

void TfmNotifyPopup::AddDevice(const QString& IP, const QString& MAC) { FDevices.emplace_back(MAC, IP); }

QString TfmNotifyPopup::stMainViewGetText(int Row, int Column) const
{
  if (Row < 0 || Row >= int(FDevices.size()))
    return {};
  if (Column == 0)
    return FDevices[std::size_t(Row)].second;
  if (Column == 1)
    return FDevices[std::size_t(Row)].first;
  return {};
}

void TfmNotifyPopup::showEvent(QShowEvent* Event)
{
  stMainView->clear();
  const QIcon Unknown = TfmKZRMain::DeviceImage(1);
  for (int r = 0; r < int(FDevices.size()); ++r) {
    auto* Row = new QTreeWidgetItem(stMainView, {stMainViewGetText(r, 0), stMainViewGetText(r, 1)});
    Row->setIcon(0, Unknown);
  }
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
  if (Area.isValid())
    move(Area.center() - QPoint(width() / 2, height() / 2));
  show();
}

void TfmNotifyPopup::done(int Result)
{
  QDialog::done(Result);
  close();
}

void TfmNotifyPopup::closeEvent(QCloseEvent* Event)
{
  if (!FClosing) {
    FClosing = true;
    if (auto Handler = std::move(OnClose)) {
      OnClose = nullptr;
      Handler();
    }
  }
  QDialog::closeEvent(Event);
}
