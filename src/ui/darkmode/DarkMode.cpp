#include "DarkMode.h"

#include "DarkMode.Colors.h"
#include "DarkMode.Style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

bool IsDarkStyle(const QStyle* Style)
{
  return qobject_cast<const TDarkStyle*>(Style) != nullptr;
}

#if QT_CONFIG(xcb)
struct TFreeReply
{
  void operator()(void* Reply) const { std::free(Reply); }
};

xcb_atom_t InternAtom(xcb_connection_t* Connection, const char* Name)
{
  const xcb_intern_atom_cookie_t Cookie =
      xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name);
  std::unique_ptr<xcb_intern_atom_reply_t, TFreeReply> Reply(xcb_intern_atom_reply(Connection, Cookie, nullptr));
  return Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
#endif

bool HasTitleBar(const QWidget* Window)
{
  if (!Window->isWindow() || (Window->windowFlags() & Qt::FramelessWindowHint))
    return false;
  switch (Window->windowType()) {
  case Qt::Window:
  case Qt::Dialog:
  case Qt::Sheet:
  case Qt::Drawer:
  case Qt::Tool:
    return true;
  default:
    return false;
  }
}

} // namespace

TDarkMode::TDarkMode(QObject* Owner, TProbe Probe) : QObject(Owner)
{
  FAvailable = Probe ? Probe() : DefaultDarkModeProbe();
}

void TDarkMode::EnableDarkMode()
{
  if (!FAvailable || FApplied)
    return;
  if (!IsDarkStyle(QApplication::style())) {
    // The application owns the style from here on; the palette in use now gives the table its
    // two light entries.
    auto* Style = new TDarkStyle(QApplication::palette());
    QApplication::setStyle(Style);
    QApplication::setPalette(Style->standardPalette());
  }
  FApplied = true;
}

QColor TDarkMode::WindowColor()
{
  return QColor(dcWindow);
}

QColor TDarkMode::WindowTextColor()
{
  return QColor(dcWindowText);
}

bool DefaultDarkModeProbe()
{
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return false;
  const std::unique_ptr<QStyle> Fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  return Fusion != nullptr;
}

TDarkMode* StartDarkMode(QObject* MainWindow, bool DarkModeSetting)
{
  auto* Controller = new TDarkMode(MainWindow);
  if (DarkModeSetting)
    Controller->EnableDarkMode();
  return Controller;
}

bool SetDarkTitleBar(QWidget* Window)
{
  if (!Window || !HasTitleBar(Window))
    return false;
#if QT_CONFIG(xcb)
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return false;
  auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* Connection = X11 ? X11->connection() : nullptr;
  if (!Connection)
    return false;
  const xcb_atom_t Variant = InternAtom(Connection, "_GTK_THEME_VARIANT");
  const xcb_atom_t Utf8 = InternAtom(Connection, "UTF8_STRING");
  if (Variant == XCB_ATOM_NONE || Utf8 == XCB_ATOM_NONE)
    return false;
  static const char Dark[] = "dark";
  xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(Window->winId()), Variant, Utf8, 8,
                      sizeof Dark - 1, Dark);
  xcb_flush(Connection);
  return true;
#else
  return false;
#endif
}
