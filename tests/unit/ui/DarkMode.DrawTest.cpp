// The pure dark drawing, pixel by pixel, into offscreen images filled with a marker colour.
#include "MarkerImage.h"
#include "darkmode/DarkMode.Draw.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace TestSupport;

namespace {

// Paints with Draw into a fresh W x H marker image.
QImage Paint(int W, int H, const std::function<void(QPainter&)>& Draw)
{
  // The image starts as MarkerImage, so any pixel a drawing leaves alone still reads as
  // MarkerText. That is how the checks tell painted pixels from untouched ones.
  QImage Image = MarkerImage(W, H);
  QPainter P(&Image);
  Draw(P);
  // The painter is ended before the image is returned and read, so no painter is still active on
  // it.
  P.end();
  return Image;
}

// Every pixel of Area has the colour Text.
void ExpectArea(const QImage& Image, const QRect& Area, const std::string& Text, const char* What)
{
  // QRect::right() and bottom() are inclusive (left + width − 1), so the loops cover Area exactly.
  // The check stops at the first wrong pixel, so one bad area gives one failure, not one per
  // pixel.
  for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
    for (int X = Area.left(); X <= Area.right(); ++X)
      if (PixelText(Image, X, Y) != Text) {
        ADD_FAILURE() << What << ": pixel (" << X << "," << Y << ") is " << PixelText(Image, X, Y) << ", not " << Text;
        return;
      }
}

// Counts pixels of exactly colour C. The tests use it to show that no pixel outside the checked
// areas took that colour.
int CountColour(const QImage& Image, const QColor& C)
{
  int N = 0;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X)
      N += Image.pixelColor(X, Y) == C;
  return N;
}

} // namespace

TEST(DarkDraw, SunkenInnerEdgeWithAdjustLiesOnePixelInsideAndShrinksByTwo)
{
  QRect R(0, 0, 10, 10);
  const QImage I = Paint(10, 10, [&](QPainter& P) { EXPECT_TRUE(DrawEdgeDark(P, R, BDR_SUNKENINNER, BF_RECT | BF_ADJUST)); });
  EXPECT_EQ(R, QRect(QPoint(2, 2), QPoint(7, 7))); // left 2, top 2, right 8, bottom 8 exclusive
  // With BF_ADJUST the edge lies on the ring one pixel in, dark 35 at top and left and light 66 at
  // right and bottom. R shrinks by two pixels on each side.
  ExpectArea(I, QRect(1, 1, 1, 7), Grey(35), "left");
  ExpectArea(I, QRect(1, 1, 7, 1), Grey(35), "top");
  ExpectArea(I, QRect(8, 1, 1, 7), Grey(66), "right");
  ExpectArea(I, QRect(1, 8, 7, 1), Grey(66), "bottom");
  // Each line stops one pixel short: the right line covers rows 1 to 7 and the bottom line columns
  // 1 to 7, so their meeting point stays unpainted.
  EXPECT_EQ(PixelText(I, 8, 8), MarkerText);
  ExpectArea(I, QRect(0, 0, 10, 1), MarkerText, "outer top");
  ExpectArea(I, QRect(0, 0, 1, 10), MarkerText, "outer left");
  ExpectArea(I, QRect(9, 0, 1, 10), MarkerText, "outer right");
  ExpectArea(I, QRect(0, 9, 10, 1), MarkerText, "outer bottom");
  ExpectArea(I, QRect(2, 2, 6, 6), MarkerText, "inside");
}

TEST(DarkDraw, RaisedOuterEdgeIsLightTopLeftAndDarkBottomRight)
{
  QRect R(0, 0, 10, 10);
  const QImage I = Paint(10, 10, [&](QPainter& P) { EXPECT_TRUE(DrawEdgeDark(P, R, BDR_RAISEDOUTER, BF_RECT)); });
  // Without BF_ADJUST the rectangle is left as it was, and the edge takes the outermost ring.
  EXPECT_EQ(R, QRect(0, 0, 10, 10));
  ExpectArea(I, QRect(0, 0, 1, 9), Grey(66), "left");
  ExpectArea(I, QRect(0, 0, 9, 1), Grey(66), "top");
  ExpectArea(I, QRect(9, 0, 1, 9), Grey(35), "right");
  ExpectArea(I, QRect(0, 9, 9, 1), Grey(35), "bottom");
  EXPECT_EQ(PixelText(I, 9, 9), MarkerText);
  ExpectArea(I, QRect(1, 1, 8, 8), MarkerText, "inside");

  // Both edges raised: the inner lines take the same colours one pixel in.
  QRect Both(0, 0, 10, 10);
  const QImage J = Paint(10, 10, [&](QPainter& P) { DrawEdgeDark(P, Both, EDGE_RAISED, BF_RECT | BF_ADJUST); });
  EXPECT_EQ(PixelText(J, 1, 4), Grey(66));
  EXPECT_EQ(PixelText(J, 8, 4), Grey(35));
  // Two edges take one ring each, so 10 × 10 at 0,0 becomes 6 × 6 at 2,2.
  EXPECT_EQ(Both, QRect(2, 2, 6, 6));
  // Sides not asked for stay unpainted.
  QRect Top(0, 0, 10, 10);
  const QImage K = Paint(10, 10, [&](QPainter& P) { DrawEdgeDark(P, Top, BDR_SUNKENOUTER, BF_TOP); });
  EXPECT_EQ(PixelText(K, 4, 0), Grey(35));
  // The nine pixels are columns 0 to 8 of row 0: the top line also stops one short of the right
  // end, and no other side is painted.
  EXPECT_EQ(CountColour(K, QColor(35, 35, 35)), 9);
}

TEST(DarkDraw, EmptyRectangleDrawsNothingAndStaysAsItWas)
{
  // With zero width, DrawEdgeDark returns false, leaves R alone despite BF_ADJUST, and paints
  // nothing.
  QRect R(3, 3, 0, 5);
  const QImage I = Paint(10, 10, [&](QPainter& P) { EXPECT_FALSE(DrawEdgeDark(P, R, EDGE_SUNKEN, BF_RECT | BF_ADJUST)); });
  EXPECT_EQ(R, QRect(3, 3, 0, 5));
  ExpectArea(I, QRect(0, 0, 10, 10), MarkerText, "image");
}

TEST(DarkDraw, ThemeEdgeGivesTheAdjustedRectangleToTheContent)
{
  QRect Content;
  const QImage I = Paint(10, 10, [&](QPainter& P) {
    // Returns 0 here and writes the adjusted rectangle into its last argument.
    EXPECT_EQ(DrawThemeEdgeDark(P, QRect(0, 0, 10, 10), BDR_SUNKENINNER, BF_RECT | BF_ADJUST, &Content), 0);
  });
  EXPECT_EQ(Content, QRect(2, 2, 6, 6));
  EXPECT_EQ(PixelText(I, 1, 4), Grey(35));
  QRect Untouched(1, 1, 1, 1);
  // Without BF_ADJUST, the content rectangle passed in keeps whatever it held.
  Paint(10, 10, [&](QPainter& P) { DrawThemeEdgeDark(P, QRect(0, 0, 10, 10), EDGE_SUNKEN, BF_RECT, &Untouched); });
  EXPECT_EQ(Untouched, QRect(1, 1, 1, 1));
}

TEST(DarkDraw, StatusBarTextsAndSizeGrip)
{
  // The texts start at x = 5 and follow each other by their widths (5, 5 + 100 = 105, 105 + 50 =
  // 155), each at full height.
  const auto Rects = StatusBarTextRects({100, 50, 80}, 20);
  ASSERT_EQ(Rects.size(), 3u);
  EXPECT_EQ(Rects[0], QRect(5, 0, 100, 20));
  EXPECT_EQ(Rects[1], QRect(105, 0, 50, 20));
  EXPECT_EQ(Rects[2], QRect(155, 0, 80, 20));

  const auto Squares = SizeGripSquares(100, 30);
  ASSERT_EQ(Squares.size(), 6u);
  // The lowest right square sits 6 pixels in from the right and bottom: 100 − 6 = 94 and 30 − 6 =
  // 24.
  EXPECT_TRUE(std::find(Squares.begin(), Squares.end(), QRect(94, 24, 4, 4)) != Squares.end());

  const QImage I = Paint(40, 40, [](QPainter& P) { DrawDarkSizeGrip(P, QRect(0, 0, 40, 40)); });
  // The same inset gives 40 − 6 = 34 here, so this square covers 34 to 37, and (38, 38) lies
  // outside it.
  ExpectArea(I, QRect(34, 34, 4, 4), Grey(160), "lowest right square");
  ExpectArea(I, QRect(34, 22, 4, 4), Grey(160), "highest square");
  ExpectArea(I, QRect(22, 34, 4, 4), Grey(160), "leftmost square");
  EXPECT_EQ(PixelText(I, 38, 38), MarkerText);
  EXPECT_EQ(PixelText(I, 24, 24), MarkerText); // the triangle has no upper left square
  // Six squares of 16 pixels and nothing more in that grey: the squares do not overlap, and no
  // other shape uses their colour.
  EXPECT_EQ(CountColour(I, QColor(160, 160, 160)), 6 * 16);
}

TEST(DarkDraw, UpDownHalvesShareTheMiddleLineOfAnOddSize)
{
  // An odd width splits into two halves of (17 + 1) / 2 = 9 that share column 8; an even width
  // gives two halves of 8 that only touch.
  EXPECT_EQ(UpDownHalves(QRect(0, 0, 17, 10), true), std::make_pair(QRect(0, 0, 9, 10), QRect(8, 0, 9, 10)));
  EXPECT_EQ(UpDownHalves(QRect(0, 0, 16, 10), true), std::make_pair(QRect(0, 0, 8, 10), QRect(8, 0, 8, 10)));
  // With the flag false the split is by height: 21 rows give two halves of 11 that share row 13.
  EXPECT_EQ(UpDownHalves(QRect(5, 3, 14, 21), false), std::make_pair(QRect(5, 3, 14, 11), QRect(5, 13, 14, 11)));

  const struct
  {
    int Base, Depth, FitBase, FitDepth;
  } Cases[] = {
    {4, 4, 5, 3},   // a 10 x 10 half: inner 8 x 8
    {7, 4, 7, 4},   // fits as it is
    {20, 6, 11, 6}, // too wide for its depth
    {9, 10, 9, 5},
    {2, 1, 5, 3},   // raised to the least size
  };
  for (const auto& C : Cases) {
    int Base = C.Base, Depth = C.Depth;
    // FitArrowSize changes both values in place. In every expected pair the base is 2 × depth − 1
    // (5 × 3, 7 × 4, 11 × 6, 9 × 5).
    FitArrowSize(Base, Depth);
    EXPECT_EQ(Base, C.FitBase) << C.Base << "x" << C.Depth;
    EXPECT_EQ(Depth, C.FitDepth) << C.Base << "x" << C.Depth;
  }
}

TEST(DarkDraw, UpDownButtonsAndArrows)
{
  const QImage I = Paint(17, 20, [](QPainter& P) { DrawDarkUpDown(P, QRect(0, 0, 17, 20), false, true); });
  // The outline greys are the face 53 darkened by 140 (38) and lightened by 174 (92), as in the
  // colour test's table.
  EXPECT_EQ(PixelText(I, 0, 5), Grey(38));  // outer outline of the upper half
  EXPECT_EQ(PixelText(I, 1, 5), Grey(92));  // inner outline
  EXPECT_EQ(PixelText(I, 3, 5), Grey(53));  // face
  EXPECT_EQ(PixelText(I, 0, 0), Grey(53));  // the round corner leaves the face
  // Up arrow of the inner 15 x 8 half: base 7, depth 4, tip at (8, 3).
  EXPECT_EQ(PixelText(I, 8, 3), Grey(255));
  // The arrow's bottom row, row 6, spans x = 5 to 11: seven pixels centred under the tip at x = 8,
  // three rows below it. Columns 4 and 12 stay face.
  EXPECT_EQ(PixelText(I, 5, 6), Grey(255));
  EXPECT_EQ(PixelText(I, 11, 6), Grey(255));
  EXPECT_EQ(PixelText(I, 4, 6), Grey(53));
  EXPECT_EQ(PixelText(I, 12, 6), Grey(53));
  EXPECT_EQ(PixelText(I, 7, 3), Grey(53));
  // The down arrow mirrors it in the lower half.
  EXPECT_EQ(PixelText(I, 8, 16), Grey(255));
  EXPECT_EQ(PixelText(I, 5, 13), Grey(255));

  const QImage Disabled = Paint(17, 20, [](QPainter& P) { DrawDarkUpDown(P, QRect(0, 0, 17, 20), false, false); });
  EXPECT_EQ(PixelText(Disabled, 8, 3), Grey(160));
  EXPECT_EQ(CountColour(Disabled, Qt::white), 0);
  // The disabled arrow covers exactly as many pixels as the enabled one; only its colour changes.
  EXPECT_EQ(CountColour(Disabled, QColor(160, 160, 160)), CountColour(I, Qt::white));
}

TEST(DarkDraw, HeaderGradientAndLines)
{
  // States 1 and 3 run from the face lightened by 124 at the top to lightened by 116 at the bottom
  // (66 to 61). States 2 and 5 run from 92 to 88.
  const struct
  {
    int Part, State, Top, Bottom;
  } Cases[] = {
    {HP_HEADERITEM, 1, 66, 61}, {HP_HEADERITEM, 2, 92, 88}, {HP_HEADERITEM, 3, 66, 61},
    {HP_HEADERITEM, 5, 92, 88}, {HP_HEADERITEMRIGHT, 1, 66, 61},
  };
  for (const auto& C : Cases) {
    const QImage I = Paint(40, 20, [&](QPainter& P) { DrawDarkHeader(P, C.Part, C.State, QRect(0, 0, 40, 20)); });
    const ::testing::Message Name = ::testing::Message() << "part " << C.Part << " state " << C.State;
    EXPECT_EQ(PixelText(I, 5, 1), Grey(C.Top)) << Name;
    EXPECT_EQ(PixelText(I, 5, 18), Grey(C.Bottom)) << Name;
    ExpectArea(I, QRect(0, 0, 40, 1), Grey(87), "top line");
    ExpectArea(I, QRect(0, 19, 40, 1), Grey(38), "bottom line");
    // Only HP_HEADERITEM ends in a two-column separator on its right; HP_HEADERITEMRIGHT carries
    // its gradient into the last column.
    if (C.Part == HP_HEADERITEM) {
      ExpectArea(I, QRect(39, 1, 1, 18), Grey(55), "last column");
      ExpectArea(I, QRect(38, 1, 1, 18), Grey(84), "column before it");
    } else {
      EXPECT_EQ(PixelText(I, 39, 1), Grey(C.Top)) << Name;
    }
  }
}

TEST(DarkDraw, MenuParts)
{
  const QImage Hot = Paint(30, 10, [](QPainter& P) { DrawDarkMenuPart(P, MENU_POPUPITEM, MPI_HOT, QRect(0, 0, 30, 10)); });
  // The hot item uses the same blue as the dark palette's Highlight, while the other item states
  // below are a flat grey 45.
  ExpectArea(Hot, QRect(0, 0, 30, 10), Rgb(42, 130, 218), "selected item");
  for (int State : {MPI_NORMAL, MPI_DISABLED, MPI_DISABLEDHOT}) {
    const QImage I = Paint(30, 10, [&](QPainter& P) { DrawDarkMenuPart(P, MENU_POPUPITEM, State, QRect(0, 0, 30, 10)); });
    ExpectArea(I, QRect(0, 0, 30, 10), Grey(45), "item");
  }
  const QImage Bar = Paint(30, 10, [](QPainter& P) { DrawDarkMenuPart(P, MENU_BARBACKGROUND, 1, QRect(0, 0, 30, 10)); });
  ExpectArea(Bar, QRect(0, 0, 30, 10), Grey(45), "bar");

  const QImage Separator = Paint(30, 9, [](QPainter& P) { DrawDarkMenuPart(P, MENU_POPUPSEPARATOR, 1, QRect(0, 0, 30, 9)); });
  // The separator line lies on row 9 / 2 = 4, with the item grey above and below it.
  ExpectArea(Separator, QRect(0, 4, 30, 1), Grey(112), "separator line");
  ExpectArea(Separator, QRect(0, 0, 30, 4), Grey(45), "above");
  ExpectArea(Separator, QRect(0, 5, 30, 4), Grey(45), "below");

  const QImage Back = Paint(20, 20, [](QPainter& P) { DrawDarkMenuPart(P, MENU_POPUPCHECKBACKGROUND, 1, QRect(0, 0, 20, 20)); });
  // Column 0 stays unpainted, column 1 is 45, and from column 2 on the fill is 81.
  EXPECT_EQ(PixelText(Back, 0, 10), MarkerText);
  EXPECT_EQ(PixelText(Back, 1, 10), Grey(45));
  EXPECT_EQ(PixelText(Back, 2, 10), Grey(81));
  EXPECT_EQ(PixelText(Back, 10, 10), Grey(81));

  // The check mark is drawn as a path: light grey strokes, nothing at the corners.
  // (Large rectangles, so that the strokes cover whole pixels.)
  const QImage Check = Paint(60, 60, [](QPainter& P) { DrawDarkMenuPart(P, MENU_POPUPCHECK, 1, QRect(0, 0, 60, 60)); });
  // This is a lower bound, not an exact count. It asks only that the strokes fully cover some
  // pixels in 212 and leave the top 10 and bottom 8 rows empty.
  EXPECT_GT(CountColour(Check, QColor(212, 212, 212)), 20);
  ExpectArea(Check, QRect(0, 0, 60, 10), MarkerText, "above the check mark");
  ExpectArea(Check, QRect(0, 52, 60, 8), MarkerText, "below the check mark");
  // The chevron sits at the top left: the lower part of a tall rectangle stays empty.
  const QImage Chevron = Paint(64, 128, [](QPainter& P) { DrawDarkMenuPart(P, MENU_POPUPSUBMENU, 1, QRect(0, 0, 64, 128)); });
  EXPECT_GT(CountColour(Chevron, QColor(111, 111, 111)), 20);
  ExpectArea(Chevron, QRect(0, 64, 64, 64), MarkerText, "below the chevron");
  // Parts without drawing.
  const QImage Other = Paint(10, 10, [](QPainter& P) { DrawDarkMenuPart(P, MENU_BARITEM, 2, QRect(0, 0, 10, 10)); });
  // MENU_BARITEM leaves every pixel as it was.
  ExpectArea(Other, QRect(0, 0, 10, 10), MarkerText, "bar item");
}

TEST(DarkDraw, ToolButtonStates)
{
  // TS_NORMAL and TS_DISABLED show face 53 even at columns 0 and 1. The other states draw a 38
  // outer and 74 inner outline, and the face already shows at column 2.
  const struct
  {
    int State, Centre, Outer, Inner, Third;
  } Cases[] = {
    {TS_NORMAL, 53, 53, 53, 53},  {TS_HOT, 61, 38, 74, 61},     {TS_PRESSED, 46, 38, 74, 46},
    {TS_DISABLED, 53, 53, 53, 53}, {TS_CHECKED, 77, 38, 74, 77}, {TS_HOTCHECKED, 53, 38, 74, 53},
  };
  for (const auto& C : Cases) {
    const QImage I = Paint(30, 20, [&](QPainter& P) { DrawDarkToolButton(P, TP_BUTTON, C.State, QRect(0, 0, 30, 20)); });
    // The face grey by state: hot 61 (lightened by 116), pressed 46 (darkened by 116), checked 77
    // (lightened by 146), hot and checked 53.
    EXPECT_EQ(PixelText(I, 15, 10), Grey(C.Centre)) << "state " << C.State;
    EXPECT_EQ(PixelText(I, 0, 10), Grey(C.Outer)) << "state " << C.State;
    EXPECT_EQ(PixelText(I, 1, 10), Grey(C.Inner)) << "state " << C.State;
    EXPECT_EQ(PixelText(I, 2, 10), Grey(C.Third)) << "state " << C.State;
    EXPECT_EQ(PixelText(I, 15, 19), Grey(C.Outer)) << "state " << C.State;
  }
}

TEST(DarkDraw, GlyphSizeAndImagePerState)
{
  const struct
  {
    int W, H, Size;
  } Sizes[] = {{26, 26, 24}, {19, 40, 16}, {32, 32, 32}, {31, 100, 28}, {20, 19, 16}, {20, 20, 20}, {100, 100, 32}};
  // Each expected size is the largest of 16, 20, 24, 28 and 32 that fits the smaller side. For
  // example, 31 × 100 gives 28, 20 × 19 gives 16, and 100 × 100 stops at 32.
  for (const auto& S : Sizes)
    EXPECT_EQ(GlyphSize(S.W, S.H), S.Size) << S.W << "x" << S.H;

  const struct
  {
    int Part, State;
    const char* Name;
  } Names[] = {
    {BP_CHECKBOX, 1, "CHECK_OFF_"}, {BP_CHECKBOX, 2, "CHECK_OFF_"}, {BP_CHECKBOX, 3, "CHECK_ON_"},
    {BP_CHECKBOX, 4, "CHECK_OFF_"}, {BP_CHECKBOX, 5, "CHECK_ON_"},  {BP_CHECKBOX, 6, "CHECK_ON_"},
    {BP_CHECKBOX, 7, "CHECK_OFF_"}, {BP_CHECKBOX, 8, "CHECK_ON_"},  {BP_CHECKBOX, 9, nullptr},
    {BP_CHECKBOX, 0, nullptr},      {BP_RADIOBUTTON, 1, "RADIO_OFF_"}, {BP_RADIOBUTTON, 4, "RADIO_OFF_"},
    {BP_RADIOBUTTON, 5, "RADIO_ON_"}, {BP_RADIOBUTTON, 7, "RADIO_ON_"}, {BP_RADIOBUTTON, 8, "RADIO_ON_"},
    {BP_RADIOBUTTON, 9, nullptr},   {BP_GROUPBOX, 1, nullptr},
  };
  for (const auto& N : Names) {
    // The expected name is ":/" + name + size. Check box states 0 and 9, radio state 9 and group
    // box state 1 give an empty string.
    const QString Expected = N.Name ? QStringLiteral(":/") + QLatin1String(N.Name) + QStringLiteral("20") : QString();
    EXPECT_EQ(GlyphResource(N.Part, N.State, 20), Expected) << "part " << N.Part << " state " << N.State;
  }

  // Every image is there, square, in its own size.
  for (const char* Name : {"CHECK_ON_", "CHECK_OFF_", "RADIO_ON_", "RADIO_OFF_"})
    for (int Size : {16, 20, 24, 28, 32}) {
      const QImage Image(QStringLiteral(":/") + QLatin1String(Name) + QString::number(Size));
      // A missing resource loads as a null image of size 0 × 0, so this also fails when an image
      // is absent.
      EXPECT_EQ(Image.size(), QSize(Size, Size)) << Name << Size;
    }
}

TEST(DarkDraw, GreyImageUsesItsOwnWeightsAndKeepsAlpha)
{
  QImage Image(4, 1, QImage::Format_ARGB32);
  Image.setPixel(0, 0, qRgba(0, 112, 201, 255));
  Image.setPixel(1, 0, qRgba(10, 20, 30, 77));
  Image.setPixel(2, 0, qRgba(255, 255, 255, 0));
  Image.setPixel(3, 0, qRgba(0, 254, 39, 255)); // 184.52 here, 184.48 with the common weights
  const QImage Grey = GreyImage(Image);
  EXPECT_EQ(Grey.pixel(0, 0), qRgba(95, 95, 95, 255));
  // Alpha passes through unchanged, including the 0 of the fully transparent white pixel.
  EXPECT_EQ(Grey.pixel(1, 0), qRgba(19, 19, 19, 77));
  EXPECT_EQ(Grey.pixel(2, 0), qRgba(255, 255, 255, 0));
  // The fourth pixel is chosen near a half: 184.52 rounds to 185, whereas 184.48 would round to
  // 184, so the two weightings give different results.
  EXPECT_EQ(Grey.pixel(3, 0), qRgba(185, 185, 185, 255));
}

TEST(DarkDraw, CheckBoxesAndRadioButtonsDrawTheirGlyphCentred)
{
  // A 26 x 26 rectangle takes the 24-pixel images, one pixel in from the edges.
  const struct
  {
    // Checked states show the blue 0,112,201 at column 4. State 8 shows 95, the grey the GreyImage
    // test expects for that blue, and the radio's centre stays 255 in both states.
    bool Radio;
    int State;
    std::string Fill;   // a point of the face, left of the centre
    std::string Centre;
  } Cases[] = {
    {false, 1, Grey(96), Grey(96)},
    {false, 5, Rgb(0, 112, 201), ""},
    {false, 7, Grey(96), Grey(96)},
    {false, 8, Grey(95), ""},
    {true, 1, Grey(96), Grey(96)},
    {true, 7, Rgb(0, 112, 201), Grey(255)},
    {true, 8, Grey(95), Grey(255)},
    {true, 4, Grey(96), Grey(96)},
  };
  for (const auto& C : Cases) {
    const QImage I = Paint(26, 26, [&](QPainter& P) {
      if (C.Radio)
        DrawDarkRadioButton(P, C.State, QRect(0, 0, 26, 26));
      else
        DrawDarkCheckBox(P, C.State, QRect(0, 0, 26, 26));
    });
    const ::testing::Message Name = ::testing::Message() << (C.Radio ? "radio" : "check") << " state " << C.State;
    // Columns 0 and 25 stay unpainted, since the 24-pixel glyph covers columns 1 to 24.
    EXPECT_EQ(PixelText(I, 0, 13), MarkerText) << Name;
    EXPECT_EQ(PixelText(I, 25, 13), MarkerText) << Name;
    EXPECT_EQ(PixelText(I, 4, 13), C.Fill) << Name;
    if (!C.Centre.empty()) {
      EXPECT_EQ(PixelText(I, 13, 13), C.Centre) << Name;
    }
  }
  // Mixed and unknown states draw nothing.
  for (int State : {9, 10, 13}) {
    // Check box states 9, 10 and 13 draw no image; this matches GlyphResource's empty result for
    // state 9.
    const QImage I = Paint(26, 26, [&](QPainter& P) { DrawDarkCheckBox(P, State, QRect(0, 0, 26, 26)); });
    ExpectArea(I, QRect(0, 0, 26, 26), MarkerText, "mixed check box");
  }
}

TEST(DarkDraw, TabsAndPane)
{
  // The selected tab has 85 lines on top and both sides, down to row 18. Its 93 fill stops at row
  // 17, which leaves the last two rows between the lines and both bottom corners unpainted.
  const QImage Selected = Paint(40, 20, [](QPainter& P) { DrawDarkTab(P, 5, TIS_SELECTED, QRect(0, 0, 40, 20)); });
  ExpectArea(Selected, QRect(0, 0, 40, 1), Grey(85), "top line");
  EXPECT_EQ(PixelText(Selected, 1, 1), Grey(93));
  EXPECT_EQ(PixelText(Selected, 38, 17), Grey(93));
  ExpectArea(Selected, QRect(0, 0, 1, 19), Grey(85), "left line");
  ExpectArea(Selected, QRect(39, 0, 1, 19), Grey(85), "right line");
  EXPECT_EQ(PixelText(Selected, 0, 19), MarkerText);
  EXPECT_EQ(PixelText(Selected, 39, 19), MarkerText);
  ExpectArea(Selected, QRect(1, 18, 38, 2), MarkerText, "below the fill");

  const QImage First = Paint(40, 20, [](QPainter& P) { DrawDarkTab(P, 2, TIS_NORMAL, QRect(0, 0, 40, 20)); });
  // A normal tab's left line and face reach the bottom row, and its face is 62 (53 lightened by
  // 117).
  ExpectArea(First, QRect(0, 0, 1, 20), Grey(85), "left edge of the first tab");
  ExpectArea(First, QRect(39, 0, 1, 20), Grey(85), "right line");
  ExpectArea(First, QRect(1, 1, 38, 19), Grey(62), "face");

  const QImage Hot = Paint(40, 20, [](QPainter& P) { DrawDarkTab(P, 1, TIS_HOT, QRect(0, 0, 40, 20)); });
  // A hot tab reads 106 (53 doubled) at both its edge column and its centre.
  EXPECT_EQ(PixelText(Hot, 0, 10), Grey(106));
  EXPECT_EQ(PixelText(Hot, 20, 10), Grey(106));

  const QImage Pane = Paint(40, 20, [](QPainter& P) { DrawDarkTab(P, TABP_PANE, 1, QRect(0, 0, 40, 20)); });
  EXPECT_EQ(PixelText(Pane, 0, 0), Grey(85));
  EXPECT_EQ(PixelText(Pane, 39, 19), Grey(85));
  EXPECT_EQ(PixelText(Pane, 1, 1), Grey(53));
}

TEST(DarkDraw, GroupBoxProgressScrollBoxChannelAndTree)
{
  const QImage Group = Paint(40, 30, [](QPainter& P) { DrawDarkGroupBox(P, QRect(0, 0, 40, 30)); });
  // A one-pixel 66 outline leaves the inside unpainted, and the round corner keeps (0, 0) clear.
  EXPECT_EQ(PixelText(Group, 0, 15), Grey(66));
  EXPECT_EQ(PixelText(Group, 39, 15), Grey(66));
  EXPECT_EQ(PixelText(Group, 20, 0), Grey(66));
  EXPECT_EQ(PixelText(Group, 20, 29), Grey(66));
  EXPECT_EQ(PixelText(Group, 1, 15), MarkerText);
  EXPECT_EQ(PixelText(Group, 20, 15), MarkerText);
  EXPECT_EQ(PixelText(Group, 0, 0), MarkerText); // round corner

  QImage Track = MarkerImage(40, 20);
  {
    QPainter P(&Track);
    // The track is drawn first. Part 5 then returns false, and the pixels checked afterwards still
    // show the track's 35 border and 53 inside.
    EXPECT_TRUE(DrawDarkProgress(P, PP_TRANSPARENTBAR, QRect(0, 0, 40, 20)));
    EXPECT_FALSE(DrawDarkProgress(P, 5, QRect(0, 0, 40, 20)));
  }
  EXPECT_EQ(PixelText(Track, 0, 0), Grey(35));
  EXPECT_EQ(PixelText(Track, 39, 19), Grey(35));
  EXPECT_EQ(PixelText(Track, 1, 1), Grey(53));

  const QImage Box = Paint(30, 30, [](QPainter& P) { DrawDarkScrollBoxFrame(P, QRect(0, 0, 30, 30), 2); });
  // Border 2 draws a 35 outer ring and a 66 inner ring, leaving the third pixel in unpainted.
  // Border 0 draws nothing at all.
  EXPECT_EQ(PixelText(Box, 0, 0), Grey(35));
  EXPECT_EQ(PixelText(Box, 1, 1), Grey(66));
  EXPECT_EQ(PixelText(Box, 2, 2), MarkerText);
  EXPECT_EQ(PixelText(Box, 29, 29), Grey(35));
  EXPECT_EQ(PixelText(Box, 28, 28), Grey(66));
  EXPECT_EQ(PixelText(Box, 27, 27), MarkerText);
  const QImage NoBorder = Paint(30, 30, [](QPainter& P) { DrawDarkScrollBoxFrame(P, QRect(0, 0, 30, 30), 0); });
  ExpectArea(NoBorder, QRect(0, 0, 30, 30), MarkerText, "no border");

  const QImage Channel = Paint(40, 8, [](QPainter& P) { DrawDarkTrackBarChannel(P, QRect(0, 0, 40, 8)); });
  EXPECT_EQ(PixelText(Channel, 0, 4), Grey(35));
  EXPECT_EQ(PixelText(Channel, 20, 0), Grey(35));
  EXPECT_EQ(PixelText(Channel, 20, 4), Grey(53));

  // Closed and Open differ in the second and last flags. Closed shows the plus's vertical bar at
  // (10, 8), a 160 box with 42 inside, and lines above and to the right.
  const QImage Closed = Paint(20, 20, [](QPainter& P) { DrawDarkTreeBranch(P, QRect(0, 0, 20, 20), true, false, true, true); });
  EXPECT_EQ(PixelText(Closed, 10, 10), Grey(160)); // minus
  EXPECT_EQ(PixelText(Closed, 10, 8), Grey(160));  // plus
  EXPECT_EQ(PixelText(Closed, 6, 10), Grey(160));  // box
  EXPECT_EQ(PixelText(Closed, 7, 7), Grey(42));
  EXPECT_EQ(PixelText(Closed, 10, 2), Grey(160));  // line to the next sibling
  EXPECT_EQ(PixelText(Closed, 17, 10), Grey(160)); // line to the item
  const QImage Open = Paint(20, 20, [](QPainter& P) { DrawDarkTreeBranch(P, QRect(0, 0, 20, 20), true, true, true, false); });
  EXPECT_EQ(PixelText(Open, 10, 8), Grey(42));
  EXPECT_EQ(PixelText(Open, 10, 17), MarkerText); // last item: no line below
}

TEST(DarkDraw, ThemedBackgroundByElementAndTextColours)
{
  QImage I = MarkerImage(20, 20);
  {
    QPainter P(&I);
    // These three return true even though no pixel changes, so true does not mean something was
    // painted; a push button returns false.
    EXPECT_TRUE(DrawThemedBackground(P, teTreeView, 1, 1, QRect(0, 0, 20, 20)));
    EXPECT_TRUE(DrawThemedBackground(P, teToolTip, 1, 1, QRect(0, 0, 20, 20)));
    EXPECT_TRUE(DrawThemedBackground(P, teHeader, 2, 1, QRect(0, 0, 20, 20)));
    EXPECT_FALSE(DrawThemedBackground(P, teButton, BP_PUSHBUTTON, 1, QRect(0, 0, 20, 20)));
  }
  ExpectArea(I, QRect(0, 0, 20, 20), MarkerText, "elements without drawing");
  const QImage Header = Paint(20, 20, [](QPainter& P) { DrawThemedBackground(P, teHeader, HP_HEADERITEM, 1, QRect(0, 0, 20, 20)); });
  // Through DrawThemedBackground, the header, tool button and group box give the same greys as
  // their own drawing functions above: an 87 top line, a 46 pressed face and a 66 outline.
  EXPECT_EQ(PixelText(Header, 5, 0), Grey(87));
  const QImage Tool = Paint(20, 20, [](QPainter& P) { DrawThemedBackground(P, teToolBar, TP_BUTTON, TS_PRESSED, QRect(0, 0, 20, 20)); });
  EXPECT_EQ(PixelText(Tool, 10, 10), Grey(46));
  const QImage Group = Paint(20, 20, [](QPainter& P) { DrawThemedBackground(P, teButton, BP_GROUPBOX, 1, QRect(0, 0, 20, 20)); });
  EXPECT_EQ(PixelText(Group, 0, 10), Grey(66));

  // Tooltip text is the dark 53 of the palette's ToolTipText. Disabled menu items and push button
  // state 4 use the 160 grey, and the rest are white.
  const struct
  {
    int Element, Part, State;
    QRgb Colour;
  } Texts[] = {
    {teToolTip, 1, 1, qRgb(53, 53, 53)},
    {teMenu, MENU_POPUPITEM, MPI_DISABLED, qRgb(160, 160, 160)},
    {teMenu, MENU_POPUPITEM, MPI_DISABLEDHOT, qRgb(160, 160, 160)},
    {teMenu, MENU_POPUPITEM, MPI_HOT, qRgb(255, 255, 255)},
    {teButton, BP_PUSHBUTTON, 4, qRgb(160, 160, 160)},
    {teButton, BP_PUSHBUTTON, 1, qRgb(255, 255, 255)},
    {teHeader, 1, 1, qRgb(255, 255, 255)},
  };
  for (const auto& T : Texts)
    EXPECT_EQ(ThemedTextColor(T.Element, T.Part, T.State).rgb(), T.Colour) << T.Element << "/" << T.Part << "/" << T.State;
}
