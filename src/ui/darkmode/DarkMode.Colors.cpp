/*
 * Builds the dark colour table and palette, and lightens or darkens colours in HSV. TDarkColors
 * starts from FixedDarkColors, takes entries 27 and 28 from the light palette's highlights, and
 * keeps one brush per entry for brush() and darkPalette(). LightenColor and DarkenColor convert to
 * HSV, scale V by a percentage and convert back; under 100 each hands over to the other with the
 * inverted percentage.
 */
#include "DarkMode.Colors.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr QRgb Grey(int N) { return qRgb(N, N, N); }

// Entries 25, 27 and 28 are not fixed: 25 stays black, 27 and 28 come from the light palette.
constexpr std::array<QRgb, DarkColorCount> FixedDarkColors = {
  Grey(53), Grey(53), dcMenuHilight, Grey(53), Grey(42),   // 0..4
  dcWindow, Grey(20), Grey(255), dcWindowText, Grey(255),  // 5..9
  Grey(53), Grey(53), Grey(53), dcMenuHilight, Grey(255),  // 10..14
  dcBtnFace, dcBtnShadow, dcGrayText, dcBtnText, Grey(255), // 15..19
  dcBtnHighlight, Grey(20), Grey(40), dcInfoText, Grey(255), // 20..24
  Grey(0), Grey(66), Grey(0), Grey(0), dcMenuHilight,      // 25..29
  Grey(42), Grey(53),                                      // 30, 31
};

struct THsv
{
  double H, S, V;
};

THsv ToHsv(const QColor& C)
{
  const double R = C.red() / 255.0, G = C.green() / 255.0, B = C.blue() / 255.0;
  const double Max = std::max({R, G, B}), Min = std::min({R, G, B});
  const double Delta = Max - Min;
  // S is 0 for black (Max 0), and H stays 0 for every grey (Delta 0).
  THsv Result{0, Max > 0 ? Delta / Max : 0, Max};
  if (Delta > 0) {
    double H;
    if (R == Max)
      H = (G - B) / Delta;
    else if (G == Max)
      H = 2 + (B - R) / Delta;
    else
      H = 4 + (R - G) / Delta;
    // The offsets 0, 2 and 4 plus a difference in -1..1 give H in -1..5; after the division by 6 a
    // negative H is wrapped by adding 1. Example: R 1, G 0, B 0.2 gives -0.2 / 6 + 1 = 0.967.
    H /= 6;
    Result.H = H < 0 ? H + 1 : H;
  }
  return Result;
}

// Rounds half to even (the default rounding mode) and caps at 255; V may exceed 1 when lightening.
int Channel(double X)
{
  // Examples: 0.5 × 255 = 127.5 rounds to the even 128; a lightened 1.2 gives 306, capped at 255.
  return static_cast<int>(std::clamp(std::nearbyint(X * 255.0), 0.0, 255.0));
}

QColor FromHsv(const THsv& C, int Alpha)
{
  double R = C.V, G = C.V, B = C.V;
  if (C.S > 0) {
    const double H = C.H * 6;
    // The % 6 folds H = 1 (6 after scaling) back into sector 0, where F is 0.
    const int Sector = static_cast<int>(std::floor(H)) % 6;
    const double F = H - std::floor(H);
    const double P = C.V * (1 - C.S), Q = C.V * (1 - C.S * F), T = C.V * (1 - C.S * (1 - F));
    switch (Sector) {
    case 0: R = C.V; G = T; B = P; break;
    case 1: R = Q; G = C.V; B = P; break;
    case 2: R = P; G = C.V; B = T; break;
    case 3: R = P; G = Q; B = C.V; break;
    case 4: R = T; G = P; B = C.V; break;
    default: R = C.V; G = P; B = Q; break;
    }
  }
  return QColor(Channel(R), Channel(G), Channel(B), Alpha);
}

} // namespace

TDarkColors::TDarkColors(const QPalette& Light) : FColors(FixedDarkColors)
{
  FColors[COLOR_GRADIENTACTIVECAPTION] = Light.color(QPalette::Active, QPalette::Highlight).rgb();
  FColors[COLOR_GRADIENTINACTIVECAPTION] = Light.color(QPalette::Inactive, QPalette::Highlight).rgb();
  // Brushes are made after entries 27 and 28 are set, so every brush matches its FColors entry.
  for (int i = 0; i < DarkColorCount; ++i)
    FBrushes[i] = QBrush(QColor(FColors[i]));
}

QColor TDarkColors::sysColor(int Index) const
{
  if (Index < 0 || Index >= DarkColorCount)
    return QColor(Qt::black);
  return QColor(FColors[Index]);
}

const QBrush& TDarkColors::brush(int Index) const
{
  if (Index < 0 || Index >= DarkColorCount)
    return FBlack;
  return FBrushes[Index];
}

QPalette TDarkColors::darkPalette() const
{
  QPalette P;
  auto Set = [&P, this](QPalette::ColorRole Role, int Index) { P.setBrush(Role, brush(Index)); };
  Set(QPalette::Window, COLOR_BTNFACE);
  Set(QPalette::WindowText, COLOR_WINDOWTEXT);
  Set(QPalette::Base, COLOR_WINDOW);
  Set(QPalette::AlternateBase, COLOR_WINDOW);
  Set(QPalette::Text, COLOR_WINDOWTEXT);
  Set(QPalette::Button, COLOR_BTNFACE);
  Set(QPalette::ButtonText, COLOR_BTNTEXT);
  Set(QPalette::Light, COLOR_BTNHIGHLIGHT);
  Set(QPalette::Midlight, COLOR_3DLIGHT);
  Set(QPalette::Mid, COLOR_BTNSHADOW);
  Set(QPalette::Dark, COLOR_BTNSHADOW);
  Set(QPalette::Shadow, COLOR_3DDKSHADOW);
  Set(QPalette::Highlight, COLOR_HIGHLIGHT);
  Set(QPalette::HighlightedText, COLOR_HIGHLIGHTTEXT);
  Set(QPalette::ToolTipBase, COLOR_INFOBK);
  Set(QPalette::ToolTipText, COLOR_INFOTEXT);
  Set(QPalette::PlaceholderText, COLOR_GRAYTEXT);
  for (QPalette::ColorRole Role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    P.setBrush(QPalette::Disabled, Role, brush(COLOR_GRAYTEXT));
  return P;
}

QColor LightenColor(const QColor& Color, int Percent)
{
  if (Percent <= 0)
    return Color;
  // Example: Lighten by 50 becomes Darken by 200, which halves V; exactly 100 passes on to the
  // scaling below and leaves V as it was.
  if (Percent < 100)
    return DarkenColor(Color, 10000 / Percent);
  THsv C = ToHsv(Color);
  // V can exceed 1 here; Channel caps each component at 255.
  C.V = Percent * C.V / 100;
  return FromHsv(C, Color.alpha());
}

QColor DarkenColor(const QColor& Color, int Percent)
{
  if (Percent <= 0)
    return Color;
  // Example: Darken by 80 becomes Lighten by 125 (10000 / 80 in integer division), V times 1.25.
  if (Percent < 100)
    return LightenColor(Color, 10000 / Percent);
  THsv C = ToHsv(Color);
  C.V = C.V * 100 / Percent;
  return FromHsv(C, Color.alpha());
}
