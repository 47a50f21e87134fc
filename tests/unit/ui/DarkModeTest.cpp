// The dark-mode controller: availability, enabling once for the whole application, the theme colours.
#include "darkmode/DarkMode.h"
#include "darkmode/DarkMode.Style.h"
#include "darkmode/ThemeColors.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QStyle>
#include <QTreeView>

#include <gtest/gtest.h>

// Runs first when the whole program runs in one process, while the light style is still in place.
TEST(DarkMode, UnavailableChangesNothing)
{
  // The style and palette colours are captured beforehand, so nothing can be found changed
  // afterwards.
  QStyle* Before = QApplication::style();
  const QColor Window = QApplication::palette().color(QPalette::Window);
  const QColor Base = QApplication::palette().color(QPalette::Base);
  // The probe returns false, so the controller reports dark mode unavailable and enabling must
  // leave the style and palette as they were.
  TDarkMode Controller(nullptr, [] { return false; });
  EXPECT_FALSE(Controller.IsDarkModeAvailable());
  Controller.EnableDarkMode();
  EXPECT_FALSE(Controller.Applied());
  EXPECT_EQ(QApplication::style(), Before);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), Window);
  // These static colours are the dark values even though nothing was applied.
  EXPECT_EQ(TDarkMode::WindowColor(), QColor(42, 42, 42));
  EXPECT_EQ(TDarkMode::WindowTextColor(), QColor(255, 255, 255));
  // Only while the light style is in place must the theme colours follow the palette's Base and
  // Text. This is skipped if an earlier test in the process already switched.
  if (!qobject_cast<TDarkStyle*>(Before)) {
    EXPECT_EQ(ThemeWindowColor(), Base);
    EXPECT_EQ(ThemeWindowTextColor(), QApplication::palette().color(QPalette::Text));
  }
}

TEST(DarkMode, EnablingTwiceKeepsOneStyle)
{
  EXPECT_TRUE(DefaultDarkModeProbe());
  // Widgets made before the switch are polished again.
  QTreeView Early;
  // This widget is shown before the switch. After processEvents it must still end up with no frame
  // and the dark Base.
  Early.show();
  TDarkMode First(nullptr);
  ASSERT_TRUE(First.IsDarkModeAvailable());
  First.EnableDarkMode();
  EXPECT_TRUE(First.Applied());
  QStyle* Dark = QApplication::style();
  ASSERT_TRUE(qobject_cast<TDarkStyle*>(Dark));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
  EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(42, 42, 42));
  QApplication::processEvents();
  EXPECT_EQ(Early.frameShape(), QFrame::NoFrame);
  EXPECT_EQ(Early.palette().color(QPalette::Base), QColor(42, 42, 42));

  // Enabling again, or from a second controller, reuses the installed style object. Applied is
  // still true for the second controller.
  First.EnableDarkMode();
  EXPECT_EQ(QApplication::style(), Dark);
  TDarkMode Second(nullptr);
  Second.EnableDarkMode();
  EXPECT_TRUE(Second.Applied());
  EXPECT_EQ(QApplication::style(), Dark);

  EXPECT_EQ(ThemeWindowColor(), QColor(42, 42, 42));
  EXPECT_EQ(ThemeWindowTextColor(), QColor(255, 255, 255));
  // A widget made afterwards paints with the dark palette.
  QMainWindow Window;
  EXPECT_EQ(Window.palette().color(QPalette::Window), QColor(53, 53, 53));
}

TEST(DarkMode, StartFollowsTheSettingAndBelongsToTheWindow)
{
  QObject Window;
  // The controller is parented to the given object, so it is deleted with Window. Only the call
  // with true applies dark mode.
  TDarkMode* Off = StartDarkMode(&Window, false);
  ASSERT_NE(Off, nullptr);
  EXPECT_EQ(Off->parent(), &Window);
  EXPECT_TRUE(Off->IsDarkModeAvailable());
  EXPECT_FALSE(Off->Applied());
  TDarkMode* On = StartDarkMode(&Window, true);
  EXPECT_TRUE(On->Applied());
  EXPECT_TRUE(qobject_cast<TDarkStyle*>(QApplication::style()));
}
