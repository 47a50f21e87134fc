// The dark colour table, its brushes and palette, and the lighten/darken arithmetic.
#include "darkmode/DarkMode.Colors.h"

#include <QPalette>

#include <gtest/gtest.h>

namespace {

// Light grey with two different highlights: the table test expects entries 27 and 28 to hold
// exactly these active and inactive highlight colours, while the other entries hold fixed dark
// values.
QPalette LightPalette()
{
  QPalette P(QColor(240, 240, 240));
  P.setColor(QPalette::Active, QPalette::Highlight, QColor(0, 120, 215));
  P.setColor(QPalette::Inactive, QPalette::Highlight, QColor(200, 200, 200));
  return P;
}

// When the channels differ, this records a non-fatal failure that names the colour, then returns
// the red channel. Each lighten/darken case thus compares one number and still catches a tinted
// result.
int GreyOf(const QColor& C)
{
  EXPECT_TRUE(C.red() == C.green() && C.green() == C.blue()) << C.name().toStdString();
  return C.red();
}

} // namespace

TEST(DarkColors, TableHoldsTheDarkValuesAndTheLightHighlights)
{
  const TDarkColors Colors(LightPalette());
  const QRgb Blue = qRgb(42, 130, 218);
  const struct
  {
    int Index;
    QRgb Value;
  } Cases[] = {
    {0, qRgb(53, 53, 53)},    {1, qRgb(53, 53, 53)},    {2, Blue},                {3, qRgb(53, 53, 53)},
    {4, qRgb(42, 42, 42)},    {5, qRgb(42, 42, 42)},    {6, qRgb(20, 20, 20)},    {7, qRgb(255, 255, 255)},
    {8, qRgb(255, 255, 255)}, {9, qRgb(255, 255, 255)}, {10, qRgb(53, 53, 53)},   {11, qRgb(53, 53, 53)},
    {12, qRgb(53, 53, 53)},   {13, Blue},               {14, qRgb(255, 255, 255)}, {15, qRgb(53, 53, 53)},
    {16, qRgb(35, 35, 35)},   {17, qRgb(160, 160, 160)}, {18, qRgb(255, 255, 255)}, {19, qRgb(255, 255, 255)},
    {20, qRgb(66, 66, 66)},   {21, qRgb(20, 20, 20)},   {22, qRgb(40, 40, 40)},   {23, qRgb(53, 53, 53)},
    {24, qRgb(255, 255, 255)}, {25, qRgb(0, 0, 0)},     {26, qRgb(66, 66, 66)},   {27, qRgb(0, 120, 215)},
    {28, qRgb(200, 200, 200)}, {29, Blue},              {30, qRgb(42, 42, 42)},   {31, qRgb(53, 53, 53)},
    // Outside the table.
    {-1, qRgb(0, 0, 0)},      {32, qRgb(0, 0, 0)},
  };
  // Indices -1 and 32 lie outside the table's 0 to 31, and they are expected to read as black
  // rather than fail.
  for (const auto& C : Cases)
    EXPECT_EQ(Colors.sysColor(C.Index).rgb(), C.Value) << "index " << C.Index;
}

TEST(DarkColors, EachEntryKeepsOneBrushAndOthersGetBlack)
{
  const TDarkColors Colors(LightPalette());
  // This compares addresses, not colours: asking twice for one index must return the same brush
  // object, and different indices must return different objects.
  EXPECT_EQ(&Colors.brush(5), &Colors.brush(5));
  EXPECT_NE(&Colors.brush(5), &Colors.brush(15));
  EXPECT_EQ(Colors.brush(5).color(), QColor(42, 42, 42));
  EXPECT_EQ(Colors.brush(5).style(), Qt::SolidPattern);
  // Indices below 0 or past 31 give a solid black brush, the same default the colour lookup gives.
  for (int Index : {-1, 32, 40}) {
    EXPECT_EQ(Colors.brush(Index).color(), QColor(Qt::black)) << Index;
    EXPECT_EQ(Colors.brush(Index).style(), Qt::SolidPattern) << Index;
  }
}

TEST(DarkColors, PaletteRolesComeFromTheTable)
{
  // Highlight comes out as the fixed blue 42,130,218, not the 0,120,215 of the palette passed in.
  // The disabled text roles take the 160 grey of table entry 17.
  const QPalette P = TDarkColors(LightPalette()).darkPalette();
  const struct
  {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
    QRgb Value;
  } Cases[] = {
    {QPalette::Active, QPalette::Window, qRgb(53, 53, 53)},
    {QPalette::Active, QPalette::WindowText, qRgb(255, 255, 255)},
    {QPalette::Active, QPalette::Base, qRgb(42, 42, 42)},
    {QPalette::Active, QPalette::AlternateBase, qRgb(42, 42, 42)},
    {QPalette::Active, QPalette::Text, qRgb(255, 255, 255)},
    {QPalette::Active, QPalette::Button, qRgb(53, 53, 53)},
    {QPalette::Active, QPalette::ButtonText, qRgb(255, 255, 255)},
    {QPalette::Active, QPalette::Light, qRgb(66, 66, 66)},
    {QPalette::Active, QPalette::Midlight, qRgb(40, 40, 40)},
    {QPalette::Active, QPalette::Mid, qRgb(35, 35, 35)},
    {QPalette::Active, QPalette::Dark, qRgb(35, 35, 35)},
    {QPalette::Active, QPalette::Shadow, qRgb(20, 20, 20)},
    {QPalette::Active, QPalette::Highlight, qRgb(42, 130, 218)},
    {QPalette::Active, QPalette::HighlightedText, qRgb(255, 255, 255)},
    {QPalette::Active, QPalette::ToolTipBase, qRgb(255, 255, 255)},
    {QPalette::Active, QPalette::ToolTipText, qRgb(53, 53, 53)},
    {QPalette::Active, QPalette::PlaceholderText, qRgb(160, 160, 160)},
    {QPalette::Inactive, QPalette::Window, qRgb(53, 53, 53)},
    {QPalette::Inactive, QPalette::Text, qRgb(255, 255, 255)},
    {QPalette::Disabled, QPalette::Text, qRgb(160, 160, 160)},
    {QPalette::Disabled, QPalette::WindowText, qRgb(160, 160, 160)},
    {QPalette::Disabled, QPalette::ButtonText, qRgb(160, 160, 160)},
    {QPalette::Disabled, QPalette::Window, qRgb(53, 53, 53)},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(P.color(C.Group, C.Role).rgb(), C.Value) << "group " << C.Group << " role " << C.Role;
}

TEST(DarkColors, LightenAndDarkenTheButtonFaceGiveTheDrawingsGreys)
{
  // The expected greys are 53 × Percent / 100 when lightening and 53 × 100 / Percent when
  // darkening, rounded to nearest. For example, Lighten 116 gives 61.48 → 61, Lighten 117 gives
  // 62.01 → 62, and Darken 140 gives 37.86 → 38. The drawing tests expect these same greys.
  const QColor Face(53, 53, 53);
  const struct
  {
    bool Lighten;
    int Percent;
    int Grey;
  } Cases[] = {
    {true, 104, 55},  {true, 116, 61},  {true, 117, 62},  {true, 124, 66},  {true, 140, 74},
    {true, 146, 77},  {true, 158, 84},  {true, 160, 85},  {true, 164, 87},  {true, 166, 88},
    {true, 174, 92},  {true, 176, 93},  {true, 200, 106}, {false, 116, 46}, {false, 140, 38},
  };
  for (const auto& C : Cases) {
    const QColor Result = C.Lighten ? LightenColor(Face, C.Percent) : DarkenColor(Face, C.Percent);
    EXPECT_EQ(GreyOf(Result), C.Grey) << (C.Lighten ? "Lighten " : "Darken ") << C.Percent;
  }
}

TEST(DarkColors, LightenAndDarkenEdgeCases)
{
  for (const QColor& C : {QColor(53, 53, 53), QColor(0, 112, 201), QColor(200, 30, 90), QColor(0, 0, 0)}) {
    const std::string Name = C.name().toStdString();
    // A percentage below 100 reverses the operation: lightening by 50 halves the channels just as
    // darkening by 200 does.
    EXPECT_EQ(LightenColor(C, 50), DarkenColor(C, 200)) << Name;
    EXPECT_EQ(DarkenColor(C, 50), LightenColor(C, 200)) << Name;
    // Zero, negative and exactly 100 percent all leave the colour as it was.
    EXPECT_EQ(DarkenColor(C, 0), C) << Name;
    EXPECT_EQ(LightenColor(C, -5), C) << Name;
    EXPECT_EQ(LightenColor(C, 100), C) << Name;
  }
  // The hue stays: value scales every channel of a saturated colour, and the result is capped.
  EXPECT_EQ(LightenColor(QColor(100, 50, 0), 200), QColor(200, 100, 0));
  EXPECT_EQ(LightenColor(QColor(200, 200, 200), 200), QColor(255, 255, 255));
  // Darkening by 300 divides each channel by three: 112 / 3 = 37.33 → 37, 201 / 3 = 67, and 0
  // stays 0.
  EXPECT_EQ(DarkenColor(QColor(0, 112, 201), 300).rgb(), qRgb(0, 37, 67));
  // Alpha is kept.
  EXPECT_EQ(LightenColor(QColor(53, 53, 53, 128), 200).alpha(), 128);
}
