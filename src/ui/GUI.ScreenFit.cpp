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

#if QT_CONFIG(xcb)
// The X connection, null on other window systems.
xcb_connection_t* XConnection()
{
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return nullptr;
  auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return X11 ? X11->connection() : nullptr;
}

const auto FreeReply = [](void* Reply) { std::free(Reply); };
template <typename T> using TReply = std::unique_ptr<T, decltype(FreeReply)>;

// Qt keeps a screen's top-left point in device pixels and scales the rest from there.
QPoint ScreenOrigin(const QWindow& Handle)
{
  return Handle.screen() ? Handle.screen()->geometry().topLeft() : QPoint();
}
#endif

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
    xcb_connection_t* Connection = XConnection();
    if (!Connection)
      return {};
    static const char Name[] = "_NET_FRAME_EXTENTS";
    const TReply<xcb_intern_atom_reply_t> Atom(
        xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 1, sizeof Name - 1, Name), nullptr), FreeReply);
    if (!Atom || Atom->atom == XCB_ATOM_NONE)
      return {};
    const TReply<xcb_get_property_reply_t> Reply(
        xcb_get_property_reply(Connection,
                               xcb_get_property(Connection, 0, xcb_window_t(Handle->winId()), Atom->atom,
                                                XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        FreeReply);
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

// Where the X server has the window (its frame not included), in the program's pixels; null where
// it cannot be told. The window manager may leave a request of the program's unanswered, or place
// the window without a word to it, so the program's own idea of the place is not always true.
QRect AppliedPlace(const QWidget& Window)
{
#if QT_CONFIG(xcb)
  const QWindow* Handle = Window.windowHandle();
  xcb_connection_t* Connection = XConnection();
  if (!Handle || !Handle->handle() || !Connection)
    return {};
  const xcb_window_t Id = xcb_window_t(Handle->winId());
  const TReply<xcb_get_geometry_reply_t> Size(
      xcb_get_geometry_reply(Connection, xcb_get_geometry(Connection, Id), nullptr), FreeReply);
  if (!Size)
    return {};
  const TReply<xcb_translate_coordinates_reply_t> At(
      xcb_translate_coordinates_reply(Connection, xcb_translate_coordinates(Connection, Id, Size->root, 0, 0),
                                      nullptr),
      FreeReply);
  if (!At)
    return {};
  const double Ratio = Handle->devicePixelRatio();
  const QPoint Origin = ScreenOrigin(*Handle);
  return QRectF(Origin.x() + (At->dst_x - Origin.x()) / Ratio, Origin.y() + (At->dst_y - Origin.y()) / Ratio,
                Size->width / Ratio, Size->height / Ratio)
      .toRect();
#else
  Q_UNUSED(Window);
  return {};
#endif
}

// Asks the window manager again for the place the program holds for the window: Qt sends nothing
// for a place it believes the window already has.
void RequestPlace(const QWidget& Window, const QRect& Place)
{
#if QT_CONFIG(xcb)
  const QWindow* Handle = Window.windowHandle();
  xcb_connection_t* Connection = XConnection();
  if (!Handle || !Handle->handle() || !Connection)
    return;
  const double Ratio = Handle->devicePixelRatio();
  const QPoint Origin = ScreenOrigin(*Handle);
  const std::uint32_t Values[] = {
      std::uint32_t(std::lround(Origin.x() + (Place.x() - Origin.x()) * Ratio)),
      std::uint32_t(std::lround(Origin.y() + (Place.y() - Origin.y()) * Ratio)),
      std::uint32_t(std::max(1L, std::lround(Place.width() * Ratio))),
      std::uint32_t(std::max(1L, std::lround(Place.height() * Ratio)))};
  xcb_configure_window(Connection, xcb_window_t(Handle->winId()),
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       Values);
  xcb_flush(Connection);
#else
  Q_UNUSED(Window);
  Q_UNUSED(Place);
#endif
}

// The same place, give or take the rounding of a scale factor.
bool SamePlace(const QRect& A, const QRect& B)
{
  return std::abs(A.left() - B.left()) <= 1 && std::abs(A.top() - B.top()) <= 1 &&
         std::abs(A.right() - B.right()) <= 1 && std::abs(A.bottom() - B.bottom()) <= 1;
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
    FWanted = FWindow->geometry();
    FApplied = {};
    if (NewPlacement)
      Restart();
  }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override
  {
    switch (Event->type()) {
    case QEvent::Show:
      if (Watched == FWindow)
        Restart();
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
  void Restart()
  {
    FSettled = false;
    FRefits = FAsks = FLooks = 0;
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
    // The window manager may drop a request of the program's, answer it late, or answer it with a
    // place of its own without a word to the program: the place the X server has counts, and the
    // window is settled only once it has the place last asked for. Until then it is looked at
    // again, and that place asked for again while the server's place stays as it was.
    // A settled window whose frame and size stay is left as it is whatever the server says: a drag
    // by the user asks the server nothing more.
    const bool Unsettled = !FSettled || Frame != FFrame || FWindow->size() != FWanted.size();
    const QRect Held = FWindow->geometry();
    const QRect Applied = Unsettled ? AppliedPlace(*FWindow) : QRect();
    const QRect Actual = Applied.isValid() ? Applied : Held;
    const bool InStep = SamePlace(Actual, Held);
    const bool Out = !InStep || Outside(*FWindow, Frame);
    // A window manager that keeps refusing the fitted place is left to have its way.
    if (InStep && FRefits < MaxRefits &&
        (Frame != FFrame || (Out && (!FSettled || FWindow->size() != FWanted.size())))) {
      ++FRefits;
      Fit(*FWindow, Frame);
      Fitted(Frame, false);
    } else if (!FSettled && (!InStep || !SamePlace(Actual, FWanted)) && FAsks < MaxAsks) {
      if (Actual == FApplied) {
        ++FAsks;
        RequestPlace(*FWindow, FWanted);
      }
      FApplied = Actual;
      LookAgain();
    } else if (!Out) {
      FSettled = true;
    }
  }
  void LookAgain()
  {
    if (FLooks >= MaxLooks)
      return;
    ++FLooks;
    QTimer::singleShot(LookAgainMs, this, [this] {
      if (!FQueued)
        Check();
    });
  }

  static constexpr int MaxRefits = 8;
  static constexpr int MaxAsks = 8;
  static constexpr int MaxLooks = 50;
  static constexpr int LookAgainMs = 100;
  QWidget* FWindow;
  QPointer<QWindow> FHandle;
  QMargins FFrame;
  QRect FWanted, FApplied;
  int FRefits = 0;
  int FAsks = 0;
  int FLooks = 0;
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
