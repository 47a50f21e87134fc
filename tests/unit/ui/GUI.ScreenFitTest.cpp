// Windows fit the screen they appear on: the rectangle rule as a table, and a dialog designed
// larger than the (offscreen, 800 x 600) screen.
#include "GUI.BaseDialog.h"
#include "GUI.ScreenFit.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(ScreenFit, ARectangleIsCutToTheAreaThenMovedInside)
{
  const QRect Area(0, 30, 700, 420); // a panel above the area
  const struct
  {
    QRect Window, Fitted;
  } Cases[] = {
      {{50, 60, 300, 200}, {50, 60, 300, 200}},     // inside: unchanged
      {{50, 60, 1000, 600}, {0, 30, 700, 420}},     // larger both ways: the whole area
      {{600, 400, 300, 200}, {400, 250, 300, 200}}, // reaching out right and below: moved in
      {{-80, 0, 300, 200}, {0, 30, 300, 200}},      // above and left of the area: moved in
      {{200, 100, 300, 900}, {200, 30, 300, 420}},  // too tall only: its left stays
      {{-3000, -3000, 10, 10}, {0, 30, 10, 10}},    // far off
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FitRect(C.Window, Area), C.Fitted) << C.Window.x() << "," << C.Window.y();
  // Without a screen area nothing changes.
  EXPECT_EQ(FitRect(QRect(5, 5, 2000, 2000), QRect()), QRect(5, 5, 2000, 2000));
  // On a multi-screen desktop a point on no screen falls back to the primary screen.
  EXPECT_EQ(ScreenAt(QRect(-100000, -100000, 10, 10)), QGuiApplication::primaryScreen());
}

TEST(ScreenFit, ADialogDesignedLargerThanTheScreenFitsItsAvailableArea)
{
  const QScreen* S = QGuiApplication::primaryScreen();
  ASSERT_NE(S, nullptr);
  const QRect Area = S->availableGeometry();
  for (const bool Sizeable : {false, true}) {
    TfmBaseDialog Dialog(nullptr);
    Dialog.SetSizeable(Sizeable);
    auto* Layout = new QVBoxLayout(&Dialog);
    Layout->addWidget(new QLabel(QStringLiteral("Contents"), &Dialog));
    Dialog.resize(Area.width() + 400, Area.height() + 300);
    Dialog.show();
    EXPECT_TRUE(Area.contains(Dialog.frameGeometry())) << Sizeable;
    EXPECT_EQ(Dialog.frameGeometry().size(), Area.size()) << Sizeable;
    // A fixed dialog stays fixed at the size it fits.
    EXPECT_EQ(Dialog.minimumSize() == Dialog.maximumSize(), !Sizeable);
  }
}
