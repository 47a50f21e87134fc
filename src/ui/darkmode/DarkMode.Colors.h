#pragma once
// The dark colour table (indexed like the Windows system colours, so it reads as documented), the
// palette made from it, and the lighten/darken arithmetic of the dark drawing.

#include <QBrush>
#include <QColor>
#include <QPalette>

#include <array>

// The system-colour indexes the table is addressed by.
enum TSysColorIndex : int {
  COLOR_SCROLLBAR = 0,
  COLOR_BACKGROUND = 1,
  COLOR_ACTIVECAPTION = 2,
  COLOR_INACTIVECAPTION = 3,
  COLOR_MENU = 4,
  COLOR_WINDOW = 5,
  COLOR_WINDOWFRAME = 6,
  COLOR_MENUTEXT = 7,
  COLOR_WINDOWTEXT = 8,
  COLOR_CAPTIONTEXT = 9,
  COLOR_ACTIVEBORDER = 10,
  COLOR_INACTIVEBORDER = 11,
  COLOR_APPWORKSPACE = 12,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_INACTIVECAPTIONTEXT = 19,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
  COLOR_3DLIGHT = 22,
  COLOR_INFOTEXT = 23,
  COLOR_INFOBK = 24,
  COLOR_HOTLIGHT = 26,
  COLOR_GRADIENTACTIVECAPTION = 27,
  COLOR_GRADIENTINACTIVECAPTION = 28,
  COLOR_MENUHILIGHT = 29,
  COLOR_MENUBAR = 30,
};
inline constexpr int DarkColorCount = 32;

// The fixed entries the drawing uses by name.
inline constexpr QRgb dcWindow = qRgb(42, 42, 42);
inline constexpr QRgb dcWindowText = qRgb(255, 255, 255);
inline constexpr QRgb dcBtnFace = qRgb(53, 53, 53);
inline constexpr QRgb dcBtnShadow = qRgb(35, 35, 35);
inline constexpr QRgb dcGrayText = qRgb(160, 160, 160);
inline constexpr QRgb dcBtnText = qRgb(255, 255, 255);
inline constexpr QRgb dcBtnHighlight = qRgb(66, 66, 66);
inline constexpr QRgb dcInfoText = qRgb(53, 53, 53);
inline constexpr QRgb dcMenuHilight = qRgb(42, 130, 218);
// Menus and the menu bar share one background, a shade darker than the button face.
inline constexpr QRgb dcMenuBackground = qRgb(45, 45, 45);

// The table, filled once from the palette in use before the switch (entries 27 and 28 keep that
// palette's active and inactive highlight). Owned by the dark style, so it ends with the application.
class TDarkColors
{
public:
  explicit TDarkColors(const QPalette& Light);

  // The colour of a table entry; black outside 0..31 and for the unused entry 25.
  QColor sysColor(int Index) const;
  // One brush per entry, the same object on every call; a black brush outside 0..31.
  const QBrush& brush(int Index) const;
  // The application palette of dark mode.
  QPalette darkPalette() const;

private:
  std::array<QRgb, DarkColorCount> FColors{};
  std::array<QBrush, DarkColorCount> FBrushes;
  QBrush FBlack{Qt::black};
};

// Percentages over 100 scale the HSV value up (Lighten) or down (Darken); below 100 the other
// function runs with 10000 div p; 0 or less returns the colour unchanged. Hexcone HSV with
// V = max/255 and a half-to-even rounding on the way back, not QColor's integer HSV.
QColor LightenColor(const QColor& Color, int Percent);
QColor DarkenColor(const QColor& Color, int Percent);
