/*
 * Shared parts of the tray icon: picture, menu, click handler, the small-icon size source and the
 * wait for a tray. The setters store a value and call the platform hook (IconChanged,
 * PopupMenuChanged). MakeTrayIcon builds an icon through Create, then sets the menu, the click
 * handler, the picture from resources and the visibility, in that order. WaitForSystemTray polls
 * IsSupported from a timer until a tray appears or the timeout passes.
 */
#include "TrayIcon.h"

#include "GUI.Common.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

// The size is read once here; a later change of the provider's size does not reach FIconSize.
TCustomTrayIcon::TCustomTrayIcon(QObject* Owner) : QObject(Owner), FIconSize(OSUtil().GetSmallIconSize()) {}

void TCustomTrayIcon::SetPopupMenu(QMenu* Menu)
{
  FPopupMenu = Menu;
  PopupMenuChanged();
}

void TCustomTrayIcon::SetIcon(const QIcon& Icon)
{
  FIcon = Icon;
  IconChanged();
}

void TCustomTrayIcon::LoadSvg(const QByteArray& Svg)
{
  QSvgRenderer Renderer(Svg);
  if (!Renderer.isValid())
    throw std::runtime_error("The tray icon's picture is not a valid SVG document");
  const TSize Size = GetIconSize();
  // A zero size is raised to 1, so the pixmap always has at least one pixel to draw on.
  QPixmap Pix(std::max(Size.Width, 1), std::max(Size.Height, 1));
  Pix.fill(Qt::transparent);
  {
    QPainter P(&Pix);
    Renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    Renderer.render(&P, QRectF(0, 0, Pix.width(), Pix.height()));
  }
  SetIcon(QIcon(Pix));
}

bool TCustomTrayIcon::IsSupported()
{
  return QSystemTrayIcon::isSystemTrayAvailable();
}

TCustomTrayIcon* MakeTrayIcon(QObject* Owner, QMenu* PopupMenu, bool Visible, std::function<void()> OnClick)
{
  TCustomTrayIcon* Icon = TCustomTrayIcon::Create(Owner);
  Icon->SetPopupMenu(PopupMenu);
  Icon->OnClick = std::move(OnClick);
  // The picture before the icon is shown, so the tray never shows an empty one.
  QFile File(QStringLiteral(":/MAIN_ICON_WINDOWS"));
  if (!File.open(QIODevice::ReadOnly))
    throw std::runtime_error("The program's picture is missing from the resources");
  Icon->LoadSvg(File.readAll());
  Icon->SetVisible(Visible);
  return Icon;
}

void InstallSmallIconSizeProvider()
{
  // The style lives on the GUI thread; other threads get the size it last gave.
  static std::atomic<int> LastSize{16};
  SetSmallIconSizeProvider([]() -> TSize {
    auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The style is asked only on the GUI thread; any other thread gets LastSize from the last
    // GUI-thread call, or 16 before any.
    if (App && QThread::currentThread() == App->thread()) {
      const QScreen* Screen = QGuiApplication::primaryScreen();
      const qreal Ratio = Screen ? Screen->devicePixelRatio() : 1.0;
      const int Logical = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
      // Example: a logical 16 on a screen with ratio 1.5 gives lround(24.0) = 24; the result is
      // never below 1.
      LastSize = std::max(1, int(std::lround(Logical * Ratio)));
    }
    const int Size = LastSize;
    return {Size, Size};
  });
}

void WaitForSystemTray(int TimeoutMs, QObject* Context, std::function<void(bool Available)> Done)
{
  struct TWait
  {
    QElapsedTimer Clock;
    std::function<void(bool)> Done;
    bool Finished = false;
  };
  auto Wait = std::make_shared<TWait>();
  Wait->Clock.start();
  Wait->Done = std::move(Done);
  auto* Timer = new QTimer(Context);
  Timer->setInterval(200);
  // Check holds the shared TWait, so the timer slot and the single shot share Finished; whichever
  // reaches Done first makes every later call return at once.
  auto Check = [Wait, Timer, TimeoutMs] {
    if (Wait->Finished)
      return;
    const bool Available = TCustomTrayIcon::IsSupported();
    if (!Available && Wait->Clock.elapsed() < TimeoutMs)
      return;
    Wait->Finished = true;
    Timer->stop();
    Timer->deleteLater();
    // Finished is set and the timer stopped before Done runs, so nothing Done starts can make it
    // run twice.
    Guarded(nullptr, [&] { Wait->Done(Available); });
  };
  QObject::connect(Timer, &QTimer::timeout, Timer, Check);
  Timer->start();
  // The first check also runs from the event loop, so Done comes later even when a tray is already
  // there.
  QTimer::singleShot(0, Timer, Check);
}
