// The dark style on real widgets, offscreen: what polishing changes, and the parts it paints.
#include "MarkerImage.h"
#include "darkmode/DarkMode.Draw.h"
#include "darkmode/DarkMode.Style.h"
#include "darkmode/DarkMode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSlider>
#include <QStatusBar>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

class DarkStyleTest : public ::testing::Test
{
protected:
  // Runs once before the fixture's tests. A parentless controller enables dark mode and is
  // destroyed at the end of this block. SetUp then asserts that the application style is still a
  // TDarkStyle, so every fixture test relies on the switch outliving this local controller.
  static void SetUpTestSuite()
  {
    TDarkMode Controller(nullptr);
    Controller.EnableDarkMode();
  }
  // Stops each fixture test at once when the dark style is not installed, instead of letting the
  // pixel checks fail with unrelated colours.
  void SetUp() override { ASSERT_TRUE(qobject_cast<TDarkStyle*>(QApplication::style())); }

  // Shows a widget as a window of the given size and paints it.
  static QImage Shown(QWidget& Widget, int W, int H)
  {
    // The widget is resized before it is shown. processEvents then lets the show, layout and paint
    // events run before the image is grabbed.
    Widget.resize(W, H);
    Widget.show();
    QApplication::processEvents();
    return Grab(Widget);
  }
};

} // namespace

// Needs no widgets: it feeds option states straight to the mapping functions. Rows without
// State_Enabled give the disabled results whatever else is set, as with State_On giving button 8
// and TS_DISABLED. With Enabled, On and Sunken, a tool button gets TS_PRESSED rather than
// TS_CHECKED. State_NoChange gives button 9 but a normal tool button.
TEST(DarkStyleAdapter, OptionStatesBecomeThemeStates)
{
  using S = QStyle;
  const struct
  {
    QStyle::State State;
    // Button is compared as a plain int. Tool and Menu hold the named theme constants.
    int Button, Tool, Menu;
  } Cases[] = {
    {S::State_Enabled, 1, TS_NORMAL, MPI_NORMAL},
    {S::State_Enabled | S::State_MouseOver, 2, TS_HOT, MPI_NORMAL},
    {S::State_Enabled | S::State_Sunken | S::State_MouseOver, 3, TS_PRESSED, MPI_NORMAL},
    {S::State_None, 4, TS_DISABLED, MPI_DISABLED},
    {S::State_Enabled | S::State_On, 5, TS_CHECKED, MPI_NORMAL},
    {S::State_Enabled | S::State_On | S::State_MouseOver, 6, TS_HOTCHECKED, MPI_NORMAL},
    {S::State_Enabled | S::State_On | S::State_Sunken, 7, TS_PRESSED, MPI_NORMAL},
    {S::State_On, 8, TS_DISABLED, MPI_DISABLED},
    {S::State_Enabled | S::State_NoChange, 9, TS_NORMAL, MPI_NORMAL},
    {S::State_Enabled | S::State_Selected, 1, TS_NORMAL, MPI_HOT},
    {S::State_Selected, 4, TS_DISABLED, MPI_DISABLEDHOT},
  };
  for (const auto& C : Cases) {
    // Streaming the state as an int labels a failure with its flag value, since the loop itself
    // names no row.
    EXPECT_EQ(ButtonThemeState(C.State), C.Button) << int(C.State);
    EXPECT_EQ(ToolButtonThemeState(C.State), C.Tool) << int(C.State);
    EXPECT_EQ(MenuItemThemeState(C.State), C.Menu) << int(C.State);
  }
  // The second argument changes the result. With false, enabled gives 1 and hover gives 2. With
  // true, hover gives 5 and sunken gives 6.
  EXPECT_EQ(HeaderThemeState(S::State_Enabled, false), 1);
  EXPECT_EQ(HeaderThemeState(S::State_Enabled | S::State_MouseOver, false), 2);
  EXPECT_EQ(HeaderThemeState(S::State_Enabled | S::State_Sunken, true), 6);
  EXPECT_EQ(HeaderThemeState(S::State_Enabled | S::State_MouseOver, true), 5);

  // One option object serves every row. Position and state are overwritten each time, so nothing
  // carries over between rows.
  QStyleOptionTab Tab;
  const struct
  {
    QStyleOptionTab::TabPosition Position;
    bool Selected;
    int Part;
  } Tabs[] = {
    {QStyleOptionTab::Middle, false, 1},     {QStyleOptionTab::Beginning, false, 2},
    {QStyleOptionTab::End, false, 3},        {QStyleOptionTab::OnlyOneTab, false, 4},
    {QStyleOptionTab::Middle, true, 5},      {QStyleOptionTab::Beginning, true, 6},
    {QStyleOptionTab::End, true, 7},         {QStyleOptionTab::OnlyOneTab, true, 8},
  };
  for (const auto& T : Tabs) {
    Tab.position = T.Position;
    // Only Selected varies. Enabled is always set, so these rows never reach a disabled case.
    Tab.state = S::State_Enabled | (T.Selected ? S::State_Selected : S::State_None);
    EXPECT_EQ(TabThemePart(Tab), T.Part) << T.Position << " " << T.Selected;
  }
  // Selected outranks hover and gives TIS_SELECTED. Without State_Enabled, even a selected tab
  // gives TIS_DISABLED.
  EXPECT_EQ(TabThemeState(S::State_Enabled), TIS_NORMAL);
  EXPECT_EQ(TabThemeState(S::State_Enabled | S::State_MouseOver), TIS_HOT);
  EXPECT_EQ(TabThemeState(S::State_Enabled | S::State_Selected | S::State_MouseOver), TIS_SELECTED);
  EXPECT_EQ(TabThemeState(S::State_Selected), TIS_DISABLED);
}

TEST_F(DarkStyleTest, ListsAndTextBoxesLoseTheirFrameAndComboListsTurnFaceColoured)
{
  QTreeView Tree;
  QTextEdit Memo;
  QListWidget List;
  // Tree, memo and list are all QFrame subclasses, and each must lose its frame after polishing
  // alone, without being shown. The class name in the message tells which one failed.
  for (QFrame* F : std::initializer_list<QFrame*>{&Tree, &Memo, &List}) {
    F->ensurePolished();
    EXPECT_EQ(F->frameShape(), QFrame::NoFrame) << F->metaObject()->className();
  }
  EXPECT_EQ(Tree.header()->frameShape(), QFrame::NoFrame); // headers draw no frame anyway
  // This is the same Base value that DarkModeTest expects in the application palette after
  // enabling.
  EXPECT_EQ(Tree.palette().color(QPalette::Base), QColor(42, 42, 42));

  QComboBox Combo;
  Combo.addItems({QStringLiteral("eth0"), QStringLiteral("wlan0")});
  // The drop-down view is polished on its own. Its Base becomes 53, the same as the combo's Button
  // face, with white text.
  Combo.view()->ensurePolished();
  EXPECT_EQ(Combo.view()->palette().color(QPalette::Base), QColor(53, 53, 53));
  EXPECT_EQ(Combo.view()->palette().color(QPalette::Text), QColor(255, 255, 255));
  EXPECT_EQ(Combo.palette().color(QPalette::Button), QColor(53, 53, 53));
  EXPECT_EQ(Combo.palette().color(QPalette::ButtonText), QColor(255, 255, 255));
}

TEST_F(DarkStyleTest, EmptyListPaintsOnlyItsBackground)
{
  QListWidget List;
  const QImage I = Shown(List, 60, 50);
  // Every pixel of the 60 by 50 grab must be Grey(42), so no frame, border or focus mark may
  // appear. ASSERT stops at the first wrong pixel rather than reporting thousands.
  for (int Y = 0; Y < I.height(); ++Y)
    for (int X = 0; X < I.width(); ++X)
      ASSERT_EQ(PixelText(I, X, Y), Grey(42)) << X << "," << Y;
}

TEST_F(DarkStyleTest, FramedScrollBoxHasAnOutlinedRing)
{
  QScrollArea Framed;
  Framed.setWidget(new QLabel);
  const QImage I = Shown(Framed, 60, 60);
  // A frame width of 2 gives two rings. The outermost pixels, at 0 and 59, are Grey(35). The next
  // ring in, at 1 and 58, is Grey(66).
  EXPECT_EQ(Framed.frameWidth(), 2);
  EXPECT_EQ(PixelText(I, 0, 0), Grey(35));
  EXPECT_EQ(PixelText(I, 30, 0), Grey(35));
  EXPECT_EQ(PixelText(I, 1, 1), Grey(66));
  EXPECT_EQ(PixelText(I, 58, 30), Grey(66));
  EXPECT_EQ(PixelText(I, 59, 59), Grey(35));

  QScrollArea Plain;
  // The same widget without a frame must show neither ring colour at those points, so the ring
  // comes from the frame shape.
  Plain.setFrameShape(QFrame::NoFrame);
  const QImage J = Shown(Plain, 60, 60);
  EXPECT_NE(PixelText(J, 0, 0), Grey(35));
  EXPECT_NE(PixelText(J, 1, 1), Grey(66));
}

TEST_F(DarkStyleTest, StatusBarIsFlatWithAGripOfSquares)
{
  QMainWindow Window;
  auto* Panel = new QLabel;
  Panel->setMinimumWidth(100);
  Window.statusBar()->addWidget(Panel);
  // The stretch of 1 lets this label take the spare width of the bar.
  Window.statusBar()->addWidget(new QLabel, 1);
  // The returned image is unused. Showing the window lays out the status bar and shows its size
  // grip.
  Shown(Window, 300, 200);
  const QImage Bar = Grab(*Window.statusBar());
  QSizeGrip* Grip = Window.statusBar()->findChild<QSizeGrip*>();
  ASSERT_NE(Grip, nullptr);
  ASSERT_TRUE(Grip->isVisible());
  // The grip's geometry is in status-bar coordinates. Its left edge therefore bounds the columns
  // checked in the bar's own image.
  const QRect GripArea = Grip->geometry();
  // No bevels or separators: everything but the grip is the face colour.
  for (int Y = 0; Y < Bar.height(); ++Y)
    for (int X = 0; X < GripArea.left(); ++X)
      ASSERT_EQ(PixelText(Bar, X, Y), Grey(53)) << X << "," << Y;
  const QImage G = Grab(*Grip);
  const int W = G.width(), H = G.height();
  // The width must be at least 20 so that W - 18 stays inside the image.
  EXPECT_GE(W, 20);
  // The points are measured from the bottom-right corner. W-6 and W-3 are on squares (Grey 160),
  // while W-2 is already face colour. W-18 is a square on the row H-6 but face colour higher up at
  // H-18.
  EXPECT_EQ(PixelText(G, W - 6, H - 6), Grey(160));
  EXPECT_EQ(PixelText(G, W - 3, H - 3), Grey(160));
  EXPECT_EQ(PixelText(G, W - 2, H - 2), Grey(53));
  EXPECT_EQ(PixelText(G, W - 18, H - 6), Grey(160));
  EXPECT_EQ(PixelText(G, W - 18, H - 18), Grey(53));
}

TEST_F(DarkStyleTest, SliderChannelIsOutlinedFace)
{
  QSlider Slider(Qt::Horizontal);
  Slider.setRange(0, 10);
  Slider.setValue(10); // the handle goes to the right, away from the points looked at
  const QImage I = Shown(Slider, 120, 30);
  // The option mirrors the slider's range and value, so the groove rectangle the style reports
  // matches what was painted.
  QStyleOptionSlider Option;
  Option.initFrom(&Slider);
  Option.orientation = Qt::Horizontal;
  Option.minimum = 0;
  Option.maximum = 10;
  Option.sliderPosition = Option.sliderValue = 10;
  Option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  const QRect Groove = Slider.style()->subControlRect(QStyle::CC_Slider, &Option, QStyle::SC_SliderGroove, &Slider);
  // Mid is the groove's vertical centre; for example, top 10 and height 6 give 13. The left edge
  // and the top row are outline (35), while the inside 10 pixels in is face colour (53).
  const int Mid = Groove.top() + Groove.height() / 2;
  EXPECT_EQ(PixelText(I, Groove.left(), Mid), Grey(35));
  EXPECT_EQ(PixelText(I, Groove.left() + 10, Groove.top()), Grey(35));
  EXPECT_EQ(PixelText(I, Groove.left() + 10, Mid), Grey(53));
}

TEST_F(DarkStyleTest, MenuBarAndMenusHaveTheMenuBackground)
{
  QMenuBar Bar;
  Bar.addMenu(QStringLiteral("File"));
  const QImage I = Shown(Bar, 200, 24);
  // The whole bottom row must be Grey(42). An empty point right of the File menu at mid-height
  // must be Grey(45).
  const int Bottom = I.height() - 1;
  for (int X = 0; X < I.width(); ++X)
    ASSERT_EQ(PixelText(I, X, Bottom), Grey(42)) << X;
  EXPECT_EQ(PixelText(I, 190, Bottom / 2), Grey(45));

  QMenu Menu;
  QAction* Checked = Menu.addAction(QStringLiteral("Checked"));
  Checked->setCheckable(true);
  Checked->setChecked(true);
  QAction* Plain = Menu.addAction(QStringLiteral("Plain"));
  Menu.addSeparator();
  Menu.addAction(QStringLiteral("Last"));
  // After the popup opens, "Plain" becomes the active item. processEvents lets the menu paint
  // before the grab.
  Menu.popup(QPoint(0, 0));
  Menu.setActiveAction(Plain);
  QApplication::processEvents();
  const QImage M = Grab(Menu);
  const QRect CheckedRect = Menu.actionGeometry(Checked), PlainRect = Menu.actionGeometry(Plain);
  // Points near each item's right end, away from the text, are checked. The inactive checked item
  // shows the background 45, while the active item shows the highlight colour.
  EXPECT_EQ(PixelText(M, CheckedRect.right() - 2, CheckedRect.center().y()), Grey(45));
  EXPECT_EQ(PixelText(M, PlainRect.right() - 2, PlainRect.center().y()), Rgb(42, 130, 218));
  // The checked item has its rounded check background.
  bool Background = false;
  // Scans the first 30 pixels of the checked item's centre row and stops at the first Grey(81)
  // pixel.
  for (int X = CheckedRect.left(); X < CheckedRect.left() + 30 && !Background; ++X)
    Background = PixelText(M, X, CheckedRect.center().y()) == Grey(81);
  EXPECT_TRUE(Background);
  EXPECT_EQ(PixelText(M, 0, 0), Grey(45));
  // Closes the popup before the test's objects go out of scope.
  Menu.hide();
}

TEST_F(DarkStyleTest, CheckBoxesShowTheGlyphs)
{
  QCheckBox Box(QStringLiteral("x"));
  Box.setChecked(true);
  Box.setEnabled(false);
  // The metric is asked without a widget. The scan below covers the first 20 columns, wider than
  // this 16-pixel width.
  EXPECT_EQ(Box.style()->pixelMetric(QStyle::PM_IndicatorWidth), 16);
  const QImage I = Shown(Box, 60, 24);
  // The disabled checked glyph is the grey form of the blue one.
  int Grey95 = 0;
  for (int Y = 0; Y < I.height(); ++Y)
    for (int X = 0; X < 20; ++X)
      Grey95 += PixelText(I, X, Y) == Grey(95);
  // More than 20 matching pixels are required, so a few stray pixels of that grey cannot pass.
  EXPECT_GT(Grey95, 20);
}

TEST_F(DarkStyleTest, NoTitleBarRequestOffscreenOrForPopups)
{
  QWidget Window;
  Window.show();
  EXPECT_FALSE(SetDarkTitleBar(&Window)); // no window manager to ask here
  QWidget Popup(nullptr, Qt::Popup);
  // Popups, child widgets and null are also refused. The null call must simply return false.
  EXPECT_FALSE(SetDarkTitleBar(&Popup));
  QWidget Child(&Window);
  EXPECT_FALSE(SetDarkTitleBar(&Child));
  EXPECT_FALSE(SetDarkTitleBar(nullptr));
}
