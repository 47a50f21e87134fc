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

// The frame as the window manager has told it; the last one seen elsewhere while it has not.
QMargins FrameOf(const QWidget& Window)
{
  if (!HasFrame(Window))
    return {};
  if (const QWindow* Handle = Window.windowHandle()) {
    const QMargins Margins = Handle->frameMargins();
    if (!Margins.isNull()) {
      LastFrame() = Margins;
      return Margins;
    }
  }
  return LastFrame();
}

bool Fits(const QWidget& Window)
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

// Fits its window again when the window manager's frame around it has changed: the frame comes
// after the window is shown, with a move or resize of the window or the first drawing of it.
class TFrameWatch : public QObject
{
public:
  TFrameWatch(QWidget& Window, const QMargins& Frame) : QObject(&Window), FWindow(&Window), FFrame(Frame)
  {
    setObjectName(Name());
    Window.installEventFilter(this);
    WatchHandle();
  }
  static QString Name() { return QStringLiteral("ScreenFitFrameWatch"); }
  void Fitted(const QMargins& Frame) { FFrame = Frame; }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override
  {
    switch (Event->type()) {
    case QEvent::Show:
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
    if (!FWindow->isVisible() || !Fits(*FWindow) || !FHandle)
      return;
    const QMargins Frame = FHandle->frameMargins();
    if (Frame.isNull() || Frame == FFrame)
      return;
    LastFrame() = Frame;
    FFrame = Frame;
    Fit(*FWindow, Frame);
  }

  QWidget* FWindow;
  QPointer<QWindow> FHandle;
  QMargins FFrame;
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
  if (auto* Watch = Window.findChild<TFrameWatch*>(TFrameWatch::Name(), Qt::FindDirectChildrenOnly))
    Watch->Fitted(Frame);
  else
    new TFrameWatch(Window, Frame);
}
