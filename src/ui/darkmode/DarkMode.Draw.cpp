/*
 * Draws the dark look of controls with QPainter, from Windows-style part and state numbers to
 * filled lines, rings, gradients and resource images. All colours come from the dark constants of
 * DarkMode.Colors.h, many of them lightened or darkened from the button face, grey 53. Rectangles
 * follow Windows coordinates, right and bottom exclusive, so single lines go through HLine and
 * VLine with explicit end points and rounded outlines through RoundRect as filled rings.
 * DrawThemedBackground sends each element to the header, menu, tool-bar or button painter, and
 * check and radio glyphs are picked by GlyphSize and GlyphResource. The remaining functions
 * compute and draw status-bar panels, size grips, up-down buttons, frames and tree branches.
 */
#include "DarkMode.Draw.h"

#include "DarkMode.Colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>

namespace {

// Every Lighten and Darken shade in this file starts from this face colour.
const QColor BtnFace(dcBtnFace);

QColor Grey(int N) { return QColor(N, N, N); }

// Lines leave out their end point: a horizontal one covers [X1, X2) of row Y.
void HLine(QPainter& P, int X1, int X2, int Y, const QColor& C)
{
  // A zero or negative length draws nothing.
  if (X2 > X1)
    P.fillRect(QRect(X1, Y, X2 - X1, 1), C);
}

void VLine(QPainter& P, int X, int Y1, int Y2, const QColor& C)
{
  if (Y2 > Y1)
    P.fillRect(QRect(X, Y1, 1, Y2 - Y1), C);
}

QPainterPath RoundedPath(const QRect& R, int CornerW, int CornerH)
{
  QPainterPath Path;
  // addRoundedRect takes radii, so the corner sizes are halved; a negative size, as when RoundRect
  // takes 2 from a corner of 1, becomes 0.
  Path.addRoundedRect(QRectF(R), std::max(0.0, CornerW / 2.0), std::max(0.0, CornerH / 2.0));
  return Path;
}

// A rounded rectangle with a 1-pixel outline inside R and an optional fill, painted as filled
// areas so it scales with the painter like the other parts.
void RoundRect(QPainter& P, const QRect& R, int CornerW, int CornerH, const QColor& Pen, const QColor* Brush)
{
  if (R.width() <= 0 || R.height() <= 0)
    return;
  P.save();
  // Antialiasing off keeps the ring on whole pixels.
  P.setRenderHint(QPainter::Antialiasing, false);
  P.setPen(Qt::NoPen);
  // The ring lies between R and R shrunk by 1 on each side, whose corners are 2 smaller so the
  // ring stays about one pixel wide all round.
  const QRect Inner = R.adjusted(1, 1, -1, -1);
  QPainterPath Ring = RoundedPath(R, CornerW, CornerH);
  // When R is 2 pixels or less across there is no inside: the whole rounded area is filled with
  // Pen and Brush is not used.
  if (Inner.width() > 0 && Inner.height() > 0) {
    const QPainterPath InnerPath = RoundedPath(Inner, CornerW - 2, CornerH - 2);
    Ring = Ring.subtracted(InnerPath);
    if (Brush)
      P.fillPath(InnerPath, *Brush);
  }
  P.fillPath(Ring, Pen);
  P.restore();
}

// A plain rectangle: 1-pixel outline in Pen, the inside in Brush.
void Rectangle(QPainter& P, const QRect& R, const QColor& Pen, const QColor& Brush)
{
  if (R.width() <= 0 || R.height() <= 0)
    return;
  // Pen first, then the inside over it; a rectangle 2 pixels across has an empty inside and is all
  // outline.
  P.fillRect(R, Pen);
  P.fillRect(R.adjusted(1, 1, -1, -1), Brush);
}

// Row by row from Top colour at the first row to Bottom colour at the last.
void VerticalGradient(QPainter& P, const QRect& R, const QColor& Top, const QColor& Bottom)
{
  const int H = R.height();
  for (int Row = 0; Row < H; ++Row) {
    // T runs from 0 at the first row to 1 at the last; a single row gets Top. Example: height 3
    // gives T 0, 0.5 and 1.
    const double T = H > 1 ? double(Row) / (H - 1) : 0.0;
    auto Mix = [T](int A, int B) { return int(std::lround(A + (B - A) * T)); };
    P.fillRect(QRect(R.left(), R.top() + Row, R.width(), 1),
               QColor(Mix(Top.red(), Bottom.red()), Mix(Top.green(), Bottom.green()), Mix(Top.blue(), Bottom.blue())));
  }
}

// The check mark and the submenu chevron, drawn as paths in a square of side S at Origin.
void StrokePath(QPainter& P, const QPainterPath& Path, const QColor& C, double Width)
{
  P.save();
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setBrush(Qt::NoBrush);
  P.setPen(QPen(C, Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  P.drawPath(Path);
  P.restore();
}

void DrawCheckMark(QPainter& P, const QRect& R, const QColor& C)
{
  // The check mark fills 60% of the shorter side, centred in R.
  const double S = std::min(R.width(), R.height()) * 0.6;
  if (S <= 0)
    return;
  const QPointF O(R.left() + (R.width() - S) / 2.0, R.top() + (R.height() - S) / 2.0);
  QPainterPath Path(O + QPointF(0.08 * S, 0.55 * S));
  Path.lineTo(O + QPointF(0.36 * S, 0.82 * S));
  Path.lineTo(O + QPointF(0.92 * S, 0.2 * S));
  // Example: a 27-pixel side gives S 16.2 and a stroke of 1.8; the stroke is never thinner than 1.
  StrokePath(P, Path, C, std::max(1.0, S / 9));
}

void DrawChevron(QPainter& P, const QRect& R, const QColor& C)
{
  const double S = std::min(R.width(), R.height());
  if (S <= 0)
    return;
  // The chevron sits in the square of side S at R's top-left corner, not centred in R.
  const QPointF O(R.topLeft());
  QPainterPath Path(O + QPointF(0.35 * S, 0.2 * S));
  Path.lineTo(O + QPointF(0.65 * S, 0.5 * S));
  Path.lineTo(O + QPointF(0.35 * S, 0.8 * S));
  StrokePath(P, Path, C, std::max(1.0, S / 12));
}

// nearbyint in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double X) { return static_cast<int>(std::nearbyint(X)); }

void DrawGlyph(QPainter& P, int Part, int State, const QRect& R)
{
  if (R.isEmpty())
    return;
  const qreal Dpr = P.device() ? P.device()->devicePixelRatioF() : 1.0;
  // Sizes go to device pixels so the glyph is picked for the real resolution: a 16 by 16 rectangle
  // at ratio 2 asks GlyphSize for 32 by 32 and gets 32.
  const int DeviceW = int(std::lround(R.width() * Dpr)), DeviceH = int(std::lround(R.height() * Dpr));
  const int Size = GlyphSize(DeviceW, DeviceH);
  const QString Name = GlyphResource(Part, State, Size);
  if (Name.isEmpty())
    return;
  // A resource that cannot be loaded gives a null image, and nothing is drawn.
  QImage Image(Name);
  if (Image.isNull())
    return;
  // Only states 4 and 8 go through GreyImage.
  if (State == 4 || State == 8)
    Image = GreyImage(Image);
  Image.setDevicePixelRatio(Dpr);
  // Centring is done in device pixels with integer halves, then divided back by the ratio so the
  // image starts on a whole device pixel. Example: left 10 at ratio 1.5, DeviceW 24, image width
  // 20: (15 + 12 - 10) / 1.5 = 11.33.
  const double X = (std::lround(R.left() * Dpr) + DeviceW / 2 - Image.width() / 2) / Dpr;
  const double Y = (std::lround(R.top() * Dpr) + DeviceH / 2 - Image.height() / 2) / Dpr;
  P.drawImage(QPointF(X, Y), Image);
}

} // namespace

bool DrawEdgeDark(QPainter& P, QRect& Rect, unsigned Edge, unsigned Flags)
{
  if (Rect.isEmpty())
    return false;
  // Windows coordinates: right and bottom exclusive, then one less for the working copy.
  int L = Rect.left(), T = Rect.top(), R = Rect.left() + Rect.width() - 1, B = Rect.top() + Rect.height() - 1;
  // The left and top sides take First, the right and bottom sides Second, each only when its BF_
  // flag is set. The lines end before B and R, so the bottom-right corner pixel is not painted.
  auto Lines = [&](const QColor& First, const QColor& Second) {
    if (Flags & BF_LEFT)
      VLine(P, L, T, B, First);
    if (Flags & BF_TOP)
      HLine(P, L, R, T, First);
    if (Flags & BF_RIGHT)
      VLine(P, R, T, B, Second);
    if (Flags & BF_BOTTOM)
      HLine(P, L, R, B, Second);
  };
  const QColor Light(dcBtnHighlight), Shadow(dcBtnShadow);
  // Raised outer gives light top-left and shadow bottom-right; sunken swaps them; with both bits
  // set, raised wins.
  if (Edge & BDR_RAISEDOUTER)
    Lines(Light, Shadow);
  else if (Edge & BDR_SUNKENOUTER)
    Lines(Shadow, Light);
  // The working rectangle shrinks by one on each side whether or not an outer edge was drawn, so
  // an inner edge always sits one pixel in.
  ++L, ++T, --R, --B;
  if (Edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    if (Edge & BDR_RAISEDINNER)
      Lines(Light, Shadow);
    else
      Lines(Shadow, Light);
    ++L, ++T, --R, --B;
  }
  // Rect becomes what lies inside the drawn edges: a 10 by 10 rectangle at 0,0 with an outer and
  // an inner edge leaves 6 by 6 at 2,2.
  if (Flags & BF_ADJUST)
    Rect = QRect(L, T, R + 1 - L, B + 1 - T);
  return true;
}

// Draws on a copy, so Dest never changes; Content gets the inner rectangle only with BF_ADJUST.
// Always returns 0.
int DrawThemeEdgeDark(QPainter& P, const QRect& Dest, unsigned Edge, unsigned Flags, QRect* Content)
{
  QRect Copy = Dest;
  DrawEdgeDark(P, Copy, Edge, Flags);
  if ((Flags & BF_ADJUST) && Content)
    *Content = Copy;
  return 0;
}

// Returns false only for a button part that DrawDarkButtonPart does not draw; every other element,
// drawn or not, returns true.
bool DrawThemedBackground(QPainter& P, int Element, int Part, int State, const QRect& R)
{
  switch (Element) {
  case teHeader:
    if (Part == HP_HEADERITEM || Part == HP_HEADERITEMRIGHT)
      DrawDarkHeader(P, Part, State, R);
    return true;
  case teMenu:
    DrawDarkMenuPart(P, Part, State, R);
    return true;
  case teToolBar:
    DrawDarkToolButton(P, Part, State, R);
    return true;
  case teButton:
    return DrawDarkButtonPart(P, Part, State, R);
  default:
    return true;
  }
}

// The first match wins: tool tips use dcInfoText, disabled popup items and a push button in state
// 4 use dcGrayText, everything else dcBtnText.
QColor ThemedTextColor(int Element, int Part, int State)
{
  if (Element == teToolTip)
    return QColor(dcInfoText);
  if (Element == teMenu && Part == MENU_POPUPITEM && (State == MPI_DISABLED || State == MPI_DISABLEDHOT))
    return QColor(dcGrayText);
  if (Element == teButton && Part == BP_PUSHBUTTON && State == 4)
    return QColor(dcGrayText);
  return QColor(dcBtnText);
}

void DrawDarkHeader(QPainter& P, int Part, int State, const QRect& R)
{
  if (R.isEmpty())
    return;
  const bool Hot = State == 2 || State == 5 || State == 8 || State == 11;
  // From the face's grey 53, the Hot gradient runs from 92 (53 × 1.74 = 92.2) to 88, the other
  // from 66 to 61.
  if (Hot)
    VerticalGradient(P, R, LightenColor(BtnFace, 174), LightenColor(BtnFace, 166));
  else
    VerticalGradient(P, R, LightenColor(BtnFace, 124), LightenColor(BtnFace, 116));
  const int Right = R.left() + R.width(), Bottom = R.top() + R.height();
  // Only HP_HEADERITEM gets the two divider columns at its right edge.
  if (Part == HP_HEADERITEM) {
    VLine(P, Right - 1, R.top(), Bottom, LightenColor(BtnFace, 104));
    VLine(P, Right - 2, R.top(), Bottom, LightenColor(BtnFace, 158));
  }
  HLine(P, R.left(), Right, R.top(), LightenColor(BtnFace, 164));
  // Darkening by 140 divides V by 1.4: 53 gives 37.9, rounded to 38.
  HLine(P, R.left(), Right, Bottom - 1, DarkenColor(BtnFace, 140));
}

void DrawDarkMenuPart(QPainter& P, int Part, int State, const QRect& R)
{
  switch (Part) {
  case MENU_BARBACKGROUND:
  case MENU_POPUPGUTTER:
  case MENU_POPUPITEM:
  case MENU_POPUPSEPARATOR:
    // Bar, gutter, items and separators share one fill, and for any of them only MPI_HOT gets
    // dcMenuHilight.
    P.fillRect(R, State == MPI_HOT ? QColor(dcMenuHilight) : QColor(dcMenuBackground));
    if (Part == MENU_POPUPSEPARATOR)
      HLine(P, R.left(), R.left() + R.width(), R.top() + R.height() / 2, Grey(112));
    break;
  case MENU_POPUPCHECK:
    DrawCheckMark(P, R, Grey(212));
    break;
  case MENU_POPUPCHECKBACKGROUND: {
    const QColor Fill = Grey(81);
    // Inset by 1 and outlined in the menu background colour, so the grey-81 fill shows with
    // rounded corners.
    RoundRect(P, R.adjusted(1, 1, -1, -1), 6, 6, QColor(dcMenuBackground), &Fill);
    break;
  }
  case MENU_POPUPSUBMENU:
    DrawChevron(P, R, Grey(111));
    break;
  default:
    break;
  }
}

void DrawDarkToolButton(QPainter& P, int Part, int State, const QRect& R)
{
  if (Part != TP_BUTTON || R.isEmpty())
    return;
  // Hot and pressed use the same 116%: 53 × 1.16 = 61.5 gives 61 for Hot, 53 / 1.16 = 45.7 gives
  // 46 for pressed.
  QColor Brush = State == TS_HOT ? LightenColor(BtnFace, 116) : State == TS_PRESSED ? DarkenColor(BtnFace, 116) : BtnFace;
  P.fillRect(R, Brush);
  // Normal and disabled buttons get only the flat fill, with no outline.
  if (State == TS_NORMAL || State == TS_DISABLED)
    return;
  if (State == TS_CHECKED) {
    // Checked adds a lighter block inset by 2: 53 × 1.46 = 77.4 gives 77.
    Brush = LightenColor(BtnFace, 146);
    P.fillRect(R.adjusted(2, 2, -2, -2), Brush);
  }
  // The outlines are filled with the brush last used, as the rounded rectangles of the original were.
  RoundRect(P, R, 6, 6, DarkenColor(BtnFace, 140), &Brush);
  // The second ring, one pixel in, is lighter than the outer one, so the button shows a dark outer
  // and a light inner outline.
  RoundRect(P, R.adjusted(1, 1, -1, -1), 6, 6, LightenColor(BtnFace, 140), &Brush);
}

bool DrawDarkButtonPart(QPainter& P, int Part, int State, const QRect& R)
{
  switch (Part) {
  case BP_PUSHBUTTON:
    // The push button is not drawn here; false is passed on by DrawThemedBackground.
    return false;
  case BP_RADIOBUTTON:
    DrawDarkRadioButton(P, State, R);
    return true;
  case BP_CHECKBOX:
    DrawDarkCheckBox(P, State, R);
    return true;
  case BP_GROUPBOX:
    DrawDarkGroupBox(P, R);
    return true;
  default:
    return true;
  }
}

void DrawDarkGroupBox(QPainter& P, const QRect& R)
{
  // A null brush draws only the outline, leaving the inside as it was.
  RoundRect(P, R, 10, 10, QColor(dcBtnHighlight), nullptr);
}

void DrawDarkTab(QPainter& P, int Part, int State, const QRect& R)
{
  if (R.isEmpty())
    return;
  // 53 × 1.6 = 84.8, so tab lines are grey 85.
  const QColor Line = LightenColor(BtnFace, 160);
  const int Right = R.left() + R.width(), Bottom = R.top() + R.height();
  if (Part == TABP_PANE) {
    Rectangle(P, R, Line, BtnFace);
    return;
  }
  // Parts outside 1..8, other than TABP_PANE, draw nothing.
  if (Part < 1 || Part > 8)
    return;
  QRect Fill = R;
  // The selected fill is inset by 1 at the left, top and right and by 2 at the bottom (setBottom,
  // then adjust).
  if (State == TIS_SELECTED) {
    Fill.setBottom(Fill.bottom() - 1);
    Fill.adjust(1, 1, -1, -1);
    P.fillRect(Fill, LightenColor(BtnFace, 176));
  } else {
    // Hot tabs get 53 × 2 = 106, others 53 × 1.17 = 62.
    P.fillRect(Fill, LightenColor(BtnFace, State == TIS_HOT ? 200 : 117));
  }
  // Even parts get a full-height left line whatever the state.
  if (Part % 2 == 0)
    VLine(P, R.left(), R.top(), Bottom, Line);
  if (State != TIS_SELECTED) {
    VLine(P, Right - 1, R.top(), Bottom, Line);
  } else {
    // For a selected tab the side lines stop one row above the bottom; parts 1 and 5 also get a
    // left line there.
    if (Part == 1 || Part == 5)
      VLine(P, R.left(), R.top(), Bottom - 1, Line);
    VLine(P, Right - 1, R.top(), Bottom - 1, Line);
  }
  HLine(P, R.left(), Right, R.top(), Line);
}

bool DrawDarkProgress(QPainter& P, int Part, const QRect& R)
{
  // Any other part returns false, having drawn nothing.
  if (Part != PP_TRANSPARENTBAR && Part != PP_TRANSPARENTBARVERT)
    return false;
  Rectangle(P, R, QColor(dcBtnShadow), BtnFace);
  return true;
}

int GlyphSize(int Width, int Height)
{
  // The largest size that fits both sides, else 16: 30 by 26 gives 24.
  for (int Size : {32, 28, 24, 20})
    if (Size <= Width && Size <= Height)
      return Size;
  return 16;
}

QString GlyphResource(int Part, int State, int Size)
{
  const char* Name = nullptr;
  if (Part == BP_CHECKBOX) {
    // Pressed states show what releasing the button will give.
    switch (State) {
    case 3: case 5: case 6: case 8: Name = "CHECK_ON_"; break;
    case 1: case 2: case 4: case 7: Name = "CHECK_OFF_"; break;
    default: break;
    }
  } else if (Part == BP_RADIOBUTTON) {
    // Radio states 5 to 8 show on and 1 to 4 off; any other state gets no name.
    if (State >= 5 && State <= 8)
      Name = "RADIO_ON_";
    else if (State >= 1 && State <= 4)
      Name = "RADIO_OFF_";
  }
  // An unknown part or state gives an empty string, on which DrawGlyph draws nothing.
  if (!Name)
    return {};
  // Example: BP_CHECKBOX, state 3, size 24 gives ":/CHECK_ON_24".
  return QStringLiteral(":/") + QLatin1String(Name) + QString::number(Size);
}

QImage GreyImage(const QImage& Image)
{
  // ARGB32 holds one QRgb per pixel in each scan line, so the loop can rewrite pixels in place.
  QImage Result = Image.convertToFormat(QImage::Format_ARGB32);
  for (int Y = 0; Y < Result.height(); ++Y) {
    auto* Row = reinterpret_cast<QRgb*>(Result.scanLine(Y));
    for (int X = 0; X < Result.width(); ++X) {
      const QRgb C = Row[X];
      // The weights add up to 1, so white stays 255 and pure red becomes 54 (0.2125 × 255 = 54.2);
      // alpha is kept.
      const int L = std::clamp(RoundHalfEven(0.2125 * qRed(C) + 0.7154 * qGreen(C) + 0.0721 * qBlue(C)), 0, 255);
      Row[X] = qRgba(L, L, L, qAlpha(C));
    }
  }
  return Result;
}

void DrawDarkCheckBox(QPainter& P, int State, const QRect& R) { DrawGlyph(P, BP_CHECKBOX, State, R); }

void DrawDarkRadioButton(QPainter& P, int State, const QRect& R) { DrawGlyph(P, BP_RADIOBUTTON, State, R); }

std::vector<QRect> StatusBarTextRects(const std::vector<int>& PanelWidths, int ClientHeight)
{
  std::vector<QRect> Rects;
  // Panels are laid left to right from x = 1; each text rectangle is moved 4 right but keeps the
  // panel's full width. Example: widths 100 and 50 give x 5 and 105.
  int X = 1;
  for (int Width : PanelWidths) {
    Rects.emplace_back(X + 4, 0, Width, ClientHeight);
    X += Width;
  }
  return Rects;
}

std::vector<QRect> SizeGripSquares(int Right, int Bottom)
{
  std::vector<QRect> Squares;
  // Six 4 by 4 squares in a staircase: column J at x = Right + 6J - 24 holds J squares stacked up
  // from the bottom, so the tallest column is nearest the corner. Example: Right 100 gives columns
  // at 82, 88 and 94.
  for (int J = 1; J <= 3; ++J)
    for (int K = 1; K <= J; ++K)
      Squares.emplace_back(Right + 6 * J - 24, Bottom - 6 * K, 4, 4);
  return Squares;
}

void DrawDarkSizeGrip(QPainter& P, const QRect& R)
{
  for (const QRect& Square : SizeGripSquares(R.left() + R.width(), R.top() + R.height()))
    P.fillRect(Square, QColor(dcGrayText));
}

std::pair<QRect, QRect> UpDownHalves(const QRect& Client, bool Horizontal)
{
  const int L = Client.left(), T = Client.top();
  const int R = L + Client.width(), B = T + Client.height();
  if (Horizontal) {
    // With an odd size the halves share the middle pixel: width 11 gives two halves of 6 at
    // offsets 0 and 5; width 10 gives two of 5.
    const int Half = Client.width() / 2;
    return {QRect(L, T, R - Half - L, Client.height()), QRect(L + Half, T, R - L - Half, Client.height())};
  }
  const int Half = Client.height() / 2;
  return {QRect(L, T, Client.width(), B - Half - T), QRect(L, T + Half, Client.width(), B - T - Half)};
}

void FitArrowSize(int& Base, int& Depth)
{
  // Base ends odd and equal to 2 × Depth - 1, Depth being the smaller of the given depth and (Base
  // + 1) / 2, at least 5 by 3. Examples: 10 and 8 become 11 and 6 (5.5 rounds to the even 6); 10
  // and 4 become 7 and 4.
  const double X = (Base + 1) * 0.5;
  if (X > Depth) {
    Base = 2 * Depth - 1;
  } else {
    Depth = RoundHalfEven(X);
    Base = 2 * Depth - 1;
  }
  if (Depth <= 3)
    Depth = 3;
  if (Base <= 5)
    Base = 5;
}

void DrawUpDownArrow(QPainter& P, const QRect& R, TArrowDirection Direction, bool Enabled)
{
  const QColor C(Enabled ? dcBtnText : dcGrayText);
  // The arrow starts at half of R each way; for left and right arrows the base runs vertically, so
  // FitArrowSize gets H as the base.
  int W = R.width() / 2, H = R.height() / 2;
  const bool Sideways = Direction == TArrowDirection::Left || Direction == TArrowDirection::Right;
  if (Sideways)
    FitArrowSize(H, W);
  else
    FitArrowSize(W, H);
  const int X0 = R.left() + (R.width() - W) / 2, Y0 = R.top() + (R.height() - H) / 2;
  switch (Direction) {
  case TArrowDirection::Left:
    for (int I = 0; I <= H / 2; ++I)
      VLine(P, X0 + W - I - 2, Y0 + I, Y0 + H - I - 1, C);
    break;
  case TArrowDirection::Right:
    for (int I = 0; I <= H / 2; ++I)
      VLine(P, X0 + I, Y0 + I, Y0 + H - I - 1, C);
    break;
  case TArrowDirection::Up:
    for (int I = 0; I <= W / 2; ++I)
      HLine(P, X0 + I, X0 + W - I, Y0 + H - I - 1, C);
    break;
  case TArrowDirection::Down:
    for (int I = 0; I <= W / 2; ++I)
      HLine(P, X0 + I, X0 + W - I, Y0 + I, C);
    break;
  }
}

void DrawDarkUpDown(QPainter& P, const QRect& Client, bool Horizontal, bool Enabled)
{
  P.fillRect(Client, BtnFace);
  const auto [First, Second] = UpDownHalves(Client, Horizontal);
  const TArrowDirection Directions[2] = {Horizontal ? TArrowDirection::Left : TArrowDirection::Up,
                                         Horizontal ? TArrowDirection::Right : TArrowDirection::Down};
  const QRect Halves[2] = {First, Second};
  for (int I = 0; I < 2; ++I) {
    // Each half gets a grey-38 ring, a grey-92 ring one pixel in, both filled with the face, then
    // the arrow centred in the inner rectangle.
    RoundRect(P, Halves[I], 4, 4, Grey(38), &BtnFace);
    const QRect Inner = Halves[I].adjusted(1, 1, -1, -1);
    RoundRect(P, Inner, 4, 4, Grey(92), &BtnFace);
    DrawUpDownArrow(P, Inner, Directions[I], Enabled);
  }
}

void DrawDarkScrollBoxFrame(QPainter& P, const QRect& Window, int Border)
{
  if (Border <= 0 || Window.isEmpty())
    return;
  // Save and restore keep the ring clip from reaching the caller's later drawing.
  P.save();
  QRegion Ring(Window);
  // The clip keeps only the Border-wide band along the window's edge, so the Rectangle shows a
  // shadow outline with highlight inside it only within that band.
  Ring -= QRegion(Window.adjusted(Border, Border, -Border, -Border));
  P.setClipRegion(Ring, Qt::IntersectClip);
  Rectangle(P, Window, QColor(dcBtnShadow), QColor(dcBtnHighlight));
  P.restore();
}

void DrawDarkTrackBarChannel(QPainter& P, const QRect& R)
{
  // The same 6-pixel rounded outline as the tool buttons, shadow around the face.
  RoundRect(P, R, 6, 6, QColor(dcBtnShadow), &BtnFace);
}

void DrawDarkTreeBranch(QPainter& P, const QRect& R, bool HasChildren, bool Open, bool Item, bool Sibling)
{
  if (R.isEmpty())
    return;
  const QColor Line(dcGrayText);
  const int Cx = R.left() + R.width() / 2, Cy = R.top() + R.height() / 2;
  // The vertical line runs from the top to the centre, or through the full height when Sibling is
  // set.
  if (Item || Sibling)
    VLine(P, Cx, R.top(), Sibling ? R.top() + R.height() : Cy, Line);
  if (Item)
    HLine(P, Cx, R.left() + R.width(), Cy, Line);
  if (!HasChildren)
    return;
  // A 9 by 9 box centred on the line's crossing, with a 5-pixel minus, and a vertical stroke added
  // when closed to make a plus.
  const QRect Box(Cx - 4, Cy - 4, 9, 9);
  Rectangle(P, Box, Line, QColor(dcWindow));
  HLine(P, Cx - 2, Cx + 3, Cy, Line);
  if (!Open)
    VLine(P, Cx, Cy - 2, Cy + 3, Line);
}
