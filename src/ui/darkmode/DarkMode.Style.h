#pragma once
// The dark style: Fusion with the dark palette, drawing the parts that dark mode paints itself
// (headers, menus, tool buttons, check boxes and radio buttons, group boxes, tabs, progress
// tracks, status bar, size grip, spin-box buttons, slider channel, frames, tree branches) through
// the pure functions of DarkMode.Draw.h. It owns the colour table and everything else dark mode
// needs, so nothing outlives the application object that owns the style.

#include "DarkMode.Colors.h"

#include <QProxyStyle>
#include <QStyle>

class QStyleOptionTab;
class QWidget;

// Asks the window manager for a dark title bar on a top-level window: the _GTK_THEME_VARIANT
// property "dark" on X11. False, with nothing done, for windows without a title bar (popups,
// tool tips, frameless windows, child widgets) and on platforms without such a request (Wayland,
// offscreen).
bool SetDarkTitleBar(QWidget* Window);

class TDarkStyle : public QProxyStyle
{
  Q_OBJECT

public:
  // Light: the application palette before the switch.
  explicit TDarkStyle(const QPalette& Light);

  const TDarkColors& Colors() const { return FColors; }

  QPalette standardPalette() const override;
  void polish(QPalette& Palette) override;
  void polish(QWidget* Widget) override;
  using QProxyStyle::polish;

  int pixelMetric(PixelMetric Metric, const QStyleOption* Option = nullptr,
                  const QWidget* Widget = nullptr) const override;
  int styleHint(StyleHint Hint, const QStyleOption* Option = nullptr, const QWidget* Widget = nullptr,
                QStyleHintReturn* ReturnData = nullptr) const override;
  QSize sizeFromContents(ContentsType Type, const QStyleOption* Option, const QSize& Size,
                         const QWidget* Widget) const override;
  void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget = nullptr) const override;
  void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                   const QWidget* Widget = nullptr) const override;
  void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                          const QWidget* Widget = nullptr) const override;

protected:
  // Gives top-level windows the dark title bar each time they are shown.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  bool DrawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget) const;
  bool DrawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                   const QWidget* Widget) const;
  void DrawMenuItem(const QStyleOption* Option, QPainter* Painter, const QWidget* Widget) const;
  void DrawMenuBarItem(const QStyleOption* Option, QPainter* Painter, const QWidget* Widget) const;

  TDarkColors FColors;
};

// The adapter from Qt's option states to the theme states the drawing functions take.
// Check boxes and radio buttons: 1..4 off (normal, hot, pressed, disabled), 5..8 on, 9..12 mixed.
int ButtonThemeState(QStyle::State State);
// Tool buttons: TS_NORMAL .. TS_HOTCHECKED.
int ToolButtonThemeState(QStyle::State State);
// Popup menu items: MPI_NORMAL .. MPI_DISABLEDHOT.
int MenuItemThemeState(QStyle::State State);
// Header items: 1 normal, 2 hot, 3 pressed; 3 more when the column is sorted.
int HeaderThemeState(QStyle::State State, bool Sorted);
// Tab items: the part by selection and position, the state TIS_NORMAL .. TIS_DISABLED.
int TabThemePart(const QStyleOptionTab& Tab);
int TabThemeState(QStyle::State State);
