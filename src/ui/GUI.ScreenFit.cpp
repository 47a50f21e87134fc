#include "GUI.ScreenFit.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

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
  const QRect Inner = Window.geometry();
  const QRect Frame = Window.frameGeometry();
  const QScreen* S = ScreenAt(Frame);
  if (!S)
    return;
  const QMargins Margins(Inner.left() - Frame.left(), Inner.top() - Frame.top(), Frame.right() - Inner.right(),
                         Frame.bottom() - Inner.bottom());
  const QRect Fitted = FitRect(Frame, S->availableGeometry()).marginsRemoved(Margins);
  if (Fitted == Inner)
    return;
  if (Window.minimumSize() == Window.maximumSize())
    Window.setFixedSize(Fitted.size());
  else if (Window.minimumWidth() > Fitted.width() || Window.minimumHeight() > Fitted.height())
    Window.setMinimumSize(Window.minimumSize().boundedTo(Fitted.size()));
  Window.setGeometry(Fitted);
}
