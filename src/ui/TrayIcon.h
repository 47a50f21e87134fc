#pragma once
// The program's icon in the desktop's notification area (system tray). TCustomTrayIcon holds what
// every platform shares; the platform's icon (TTrayIcon, on QSystemTrayIcon) comes from Create.
// On Linux a tray may be missing, may start after the program and may go away: ask IsSupported
// each time it matters, never hide a window that only the tray could bring back when none is
// there. Everything runs on the GUI thread.
//
// How the main window uses it:
//   InstallSmallIconSizeProvider();                       // first, so IconSize is the style's
//   TrayIcon = MakeTrayIcon(this, pmTrayIcon, MinToTray || AutoRunOn,
//                           [this] { Actions->Execute(acShowApp); });
//   ...
//   TrayIcon->SetVisible(MinToTray || AutoRunOn);          // when the settings are applied

#include "OSUtil.h"

#include <QByteArray>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>


class TCustomTrayIcon : public QObject
{
  Q_OBJECT

public:
  // The platform's icon, hidden, without a picture, owned by Owner.
  static TCustomTrayIcon* Create(QObject* Owner);

  // Whether the icon is meant to be shown. The desktop shows it while a tray is there; an icon
  // made visible without a tray appears when a tray starts.
  bool Visible() const { return FVisible; }
  // Showing or hiding twice in a row does nothing the second time.
  virtual void SetVisible(bool Value) = 0;

  // The picture size: the small-icon size when the icon was made (OSUtil().GetSmallIconSize()).
  virtual TSize GetIconSize() const { return FIconSize; }

  // The right click's menu (not owned). Its default action (QMenu::setDefaultAction) is drawn bold.
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* Menu);

  const QIcon& Icon() const { return FIcon; }
  void SetIcon(const QIcon& Icon);
  // The icon's picture: the SVG document drawn at GetIconSize, stretched to fill it. Throws
  // std::runtime_error when Svg is not a valid document, leaving the picture as it was.
  void LoadSvg(const QByteArray& Svg);

  // A left click on the icon (a double click counts once). Runs guarded.
  std::function<void()> OnClick;

  // Whether a tray is there now.
  static bool IsSupported();

protected:
  explicit TCustomTrayIcon(QObject* Owner);

  virtual void IconChanged() = 0;
  virtual void PopupMenuChanged() = 0;

  bool FVisible = false;

private:
  TSize FIconSize;
  QPointer<QMenu> FPopupMenu;
  QIcon FIcon;
};

// The main window's icon: the program's picture (":/MAIN_ICON_WINDOWS") at the small-icon size,
// the tray menu, the click handler, and shown when Visible. Owned by Owner.
TCustomTrayIcon* MakeTrayIcon(QObject* Owner, QMenu* PopupMenu, bool Visible, std::function<void()> OnClick);

// Hands OSUtil the widget style's small-icon size in device pixels (PM_SmallIconSize times the
// primary screen's device pixel ratio). Call once at start, after the QApplication exists.
void InstallSmallIconSizeProvider();

// How long the start waits for a tray that the desktop starts along with the program.
inline constexpr int TrayWaitAtStart = 5000;

// Calls Done(true) once a tray is there, or Done(false) when TimeoutMs have passed without one.
// Asks every 200 ms from the event loop, never blocking it; Done always runs later from the event
// loop, and never when Context is gone first.
void WaitForSystemTray(int TimeoutMs, QObject* Context, std::function<void(bool Available)> Done);
