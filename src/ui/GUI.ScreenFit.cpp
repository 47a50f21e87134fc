#include "GUI.ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

// The frame of the window that the window manager framed last: room to keep free for a window that
// it has not framed yet (all windows of one window manager have much the same frame).
QMargins& LastFrame()
{
  static QMargins Margins;
  return Margins;
}

bool HasFrame(const QWidget& Window)
{
  return !Window.windowFlags().testFlag(Qt::FramelessWindowHint) && Window.windowType() != Qt::Popup &&
         Window.windowType() != Qt::ToolTip && Window.windowType() != Qt::SplashScreen;
}

// The frame as the window manager states it on the window (_NET_FRAME_EXTENTS, in device pixels),
// null while it has not framed the window. Qt's own frame margins are measured from the window tree
// and are wrong for a moment while the window manager rebuilds the frame around the window.
QMargins StatedFrame(const QWidget& Window)
{
  const QWindow* Handle = Window.windowHandle();
  if (!Handle || !Handle->handle())
    return {};
#if QT_CONFIG(xcb)
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* Connection = X11 ? X11->connection() : nullptr;
    if (!Connection)
      return {};
    static const char Name[] = "_NET_FRAME_EXTENTS";
    const auto Free = [](void* Reply) { std::free(Reply); };
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(Free)> Atom(
        xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 1, sizeof Name - 1, Name), nullptr), Free);
    if (!Atom || Atom->atom == XCB_ATOM_NONE)
      return {};
    const std::unique_ptr<xcb_get_property_reply_t, decltype(Free)> Reply(
        xcb_get_property_reply(Connection,
                               xcb_get_property(Connection, 0, xcb_window_t(Handle->winId()), Atom->atom,
                                                XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        Free);
    if (!Reply || Reply->format != 32 || xcb_get_property_value_length(Reply.get()) != 16)
      return {};
    const auto* Extents = static_cast<const std::uint32_t*>(xcb_get_property_value(Reply.get()));
    // Logical pixels, rounded up: a part of a pixel of frame still needs room.
    const double Ratio = Handle->devicePixelRatio();
    const auto Logical = [Ratio](std::uint32_t Pixels) { return int(std::ceil(Pixels / Ratio)); };
    return QMargins(Logical(Extents[0]), Logical(Extents[2]), Logical(Extents[1]), Logical(Extents[3]));
  }
#endif
  return Handle->frameMargins();
}

// The stated frame; while there is none, the last one seen on another window.
QMargins FrameOf(const QWidget& Window)
{
  if (!HasFrame(Window))
    return {};
  const QMargins Margins = StatedFrame(Window);
  if (Margins.isNull())
    return LastFrame();
  LastFrame() = Margins;
  return Margins;
}

bool Fittable(const QWidget& Window)
{
  return !(Window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

void Fit(QWidget& Window, const QMargins& Frame)
{
  const QRect Inner = Window.geometry();
  const QRect Outer = Inner.marginsAdded(Frame);
  const QScreen* S = ScreenAt(Outer);
  if (!S)
    return;
  const QRect Fitted = FitRect(Outer, S->availableGeometry()).marginsRemoved(Frame);
  if (Fitted == Inner)
    return;
  if (Window.minimumSize() == Window.maximumSize())
    Window.setFixedSize(Fitted.size());
  else if (Window.minimumWidth() > Fitted.width() || Window.minimumHeight() > Fitted.height())
    Window.setMinimumSize(Window.minimumSize().boundedTo(Fitted.size()));
  Window.setGeometry(Fitted);
}

bool Outside(const QWidget& Window, const QMargins& Frame)
{
  const QRect Outer = Window.geometry().marginsAdded(Frame);
  const QScreen* S = ScreenAt(Outer);
  return S && !S->availableGeometry().contains(Outer);
}

// Fits its window again as the window manager frames and places it: the frame comes some time after
// the window is shown, and the window manager may still answer an earlier request of the window's
// with a size or place of its own. Until the window has been seen inside the screen in its frame,
// any reach outside is corrected; after that a new frame or a new size is, but not a move alone (the
// user may move a window partly off the screen).
class TFrameWatch : public QObject
{
public:
  explicit TFrameWatch(QWidget& Window) : QObject(&Window), FWindow(&Window)
  {
    setObjectName(Name());
    Window.installEventFilter(this);
    WatchHandle();
  }
  static QString Name() { return QStringLiteral("ScreenFitFrameWatch"); }
  // The window has just been fitted with Frame.
  void Fitted(const QMargins& Frame, bool NewPlacement)
  {
    FFrame = Frame;
    FSize = FWindow->size();
    if (NewPlacement) {
      FSettled = false;
      FRefits = 0;
    }
  }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override
  {
    switch (Event->type()) {
    case QEvent::Show:
      if (Watched == FWindow) {
        FSettled = false;
        FRefits = 0;
      }
      [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
      WatchHandle();
      // Not inside the window system's event: the geometry it reports is still being applied.
      if (!FQueued) {
        FQueued = true;
        QTimer::singleShot(0, this, [this] { Check(); });
      }
      break;
    default:
      break;
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  void WatchHandle()
  {
    QWindow* Handle = FWindow->windowHandle();
    if (Handle && Handle != FHandle) {
      FHandle = Handle;
      Handle->installEventFilter(this);
    }
  }
  void Check()
  {
    FQueued = false;
    if (!FWindow->isVisible() || !Fittable(*FWindow))
      return;
    const QMargins Frame = StatedFrame(*FWindow);
    if (Frame.isNull())
      return;
    LastFrame() = Frame;
    const bool Out = Outside(*FWindow, Frame);
    // A window manager that keeps refusing the fitted place is left to have its way.
    if (FRefits < MaxRefits && (Frame != FFrame || (Out && (!FSettled || FWindow->size() != FSize)))) {
      ++FRefits;
      Fit(*FWindow, Frame);
      Fitted(Frame, false);
    } else if (!Out) {
      FSettled = true;
    }
  }

  static constexpr int MaxRefits = 8;
  QWidget* FWindow;
  QPointer<QWindow> FHandle;
  QMargins FFrame;
  QSize FSize;
  int FRefits = 0;
  bool FSettled = false;
  bool FQueued = false;
};

} // namespace

QRect FitRect(const QRect& Window, const QRect& Area)
{
  if (!Area.isValid())
    return Window;
  const QSize Size = Window.size().boundedTo(Area.size());
  const int Left = std::clamp(Window.left(), Area.left(), Area.left() + Area.width() - Size.width());
  const int Top = std::clamp(Window.top(), Area.top(), Area.top() + Area.height() - Size.height());
  return QRect(QPoint(Left, Top), Size);
}

QScreen* ScreenAt(const QRect& Rect)
{
  if (QScreen* S = QGuiApplication::screenAt(Rect.center()))
    return S;
  if (QScreen* S = QGuiApplication::screenAt(Rect.topLeft()))
    return S;
  return QGuiApplication::primaryScreen();
}

void FitOnScreen(QWidget& Window)
{
  const QMargins Frame = FrameOf(Window);
  Fit(Window, Frame);
  if (!HasFrame(Window))
    return;
  auto* Watch = Window.findChild<TFrameWatch*>(TFrameWatch::Name(), Qt::FindDirectChildrenOnly);
  if (!Watch)
    Watch = new TFrameWatch(Window);
  Watch->Fitted(Frame, true);
}
