// The tray icon without a tray: its picture at the small-icon size, the scaled small-icon size, the
// bounded wait for a tray, and the main window's icon as made.
#include "TrayIcon.h"

#include "OSUtil.h"
#include "Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

QByteArray ProgramPicture()
{
  QFile File(QStringLiteral(":/MAIN_ICON_WINDOWS"));
  EXPECT_TRUE(File.open(QIODevice::ReadOnly));
  return File.readAll();
}

// A small-icon size for the scope.
struct TIconSize
{
  explicit TIconSize(TSize Size) { SetSmallIconSizeProvider([Size] { return Size; }); }
  ~TIconSize() { SetSmallIconSizeProvider({}); }
};

} // namespace

TEST(TrayIcon, PictureIsDrawnAtTheSmallIconSizeNotScaledFromAnother)
{
  for (const TSize Size : {TSize{16, 16}, TSize{24, 24}, TSize{32, 32}}) {
    TIconSize Scope(Size);
    QObject Owner;
    TCustomTrayIcon* Icon = TCustomTrayIcon::Create(&Owner);
    EXPECT_EQ(Icon->GetIconSize(), Size);
    EXPECT_TRUE(Icon->Icon().isNull());
    Icon->LoadSvg(ProgramPicture());
    ASSERT_EQ(Icon->Icon().availableSizes(), (QList<QSize>{QSize(Size.Width, Size.Height)}));
    // Stretched over the whole square: the picture's rim (4 of 128 units in) shows near each side.
    const QImage Image = Icon->Icon().pixmap(Size.Width, Size.Height).toImage();
    const int Rim = Size.Width * 6 / 128 + 1;
    const int Far = Size.Width - 1 - Rim;
    for (const QPoint P : {QPoint(Size.Width / 2, Rim), QPoint(Rim, Size.Height / 2), QPoint(Size.Width / 2, Far),
                           QPoint(Far, Size.Height / 2)})
      EXPECT_EQ(qAlpha(Image.pixel(P)), 255) << Size.Width << " " << P.x() << "," << P.y();
    EXPECT_EQ(qAlpha(Image.pixel(0, 0)), 0) << Size.Width; // the rounded corner

    // A broken document leaves the picture as it was.
    const qint64 Before = Icon->Icon().cacheKey();
    EXPECT_THROW(Icon->LoadSvg("<svg"), std::runtime_error);
    EXPECT_EQ(Icon->Icon().cacheKey(), Before);
  }
}

TEST(TrayIcon, MainWindowIconHasItsMenuHandlerPictureAndVisibility)
{
  QObject Owner;
  QMenu Menu;
  int Clicks = 0;
  for (const bool Visible : {false, true}) {
    TCustomTrayIcon* Icon = MakeTrayIcon(&Owner, &Menu, Visible, [&] { ++Clicks; });
    EXPECT_EQ(Icon->parent(), &Owner);
    EXPECT_EQ(Icon->PopupMenu(), &Menu);
    EXPECT_EQ(Icon->Visible(), Visible);
    EXPECT_FALSE(Icon->Icon().isNull());
    Icon->SetVisible(Visible); // a repeated value changes nothing
    EXPECT_EQ(Icon->Visible(), Visible);
    ASSERT_TRUE(Icon->OnClick);
    Icon->OnClick();
  }
  EXPECT_EQ(Clicks, 2);
}

// Offscreen there is never a tray: the wait gives up after its time, once, and not at all when
// its context goes first.
TEST(TrayIcon, WaitForATrayGivesUpInTimeWithoutBlocking)
{
  ASSERT_FALSE(TCustomTrayIcon::IsSupported());
  QObject Context;
  std::optional<bool> Answer;
  int Calls = 0;
  int TicksMeanwhile = 0;
  QTimer Ticker;
  QObject::connect(&Ticker, &QTimer::timeout, [&] {
    if (!Answer)
      ++TicksMeanwhile;
  });
  Ticker.start(50);
  QElapsedTimer Clock;
  Clock.start();
  WaitForSystemTray(1500, &Context, [&](bool Available) {
    Answer = Available;
    ++Calls;
  });
  EXPECT_FALSE(Answer.has_value()); // never from inside the call
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Answer.has_value(); }, 30000));
  EXPECT_FALSE(*Answer);
  EXPECT_GE(Clock.elapsed(), 1500);
  // Its time, not a multiple of it; room for a loaded machine.
  EXPECT_LT(Clock.elapsed(), 10000);
  // The event loop ran meanwhile: 30 ticks on an idle machine.
  EXPECT_GE(TicksMeanwhile, 5);
  // A second wait begun now answers after the first has had its time for several more checks.
  std::optional<bool> Later;
  WaitForSystemTray(600, &Context, [&](bool Available) { Later = Available; });
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Later.has_value(); }, 30000));
  EXPECT_EQ(Calls, 1);

  // A wait whose context is gone, and then one that lives, begun after it with the same time: when
  // the living one answers, the gone one would have answered before.
  bool Called = false;
  {
    QObject Gone;
    WaitForSystemTray(100, &Gone, [&](bool) { Called = true; });
  }
  std::optional<bool> Living;
  WaitForSystemTray(100, &Context, [&](bool Available) { Living = Available; });
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Living.has_value(); }, 30000));
  EXPECT_FALSE(Called);
}

// The size provider scales the style's small-icon size by the screen's pixel ratio; checked in a
// child at 200 %.
TEST(TrayIcon, SmallIconSizeFollowsTheScreenScale)
{
  if (std::getenv("CORVANE_SCALE_CHILD")) {
    InstallSmallIconSizeProvider();
    const int Logical = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    EXPECT_EQ(OSUtil().GetSmallIconSize(), (TSize{2 * Logical, 2 * Logical}));
    QObject Owner;
    TCustomTrayIcon* Icon = MakeTrayIcon(&Owner, nullptr, false, {});
    EXPECT_EQ(Icon->Icon().availableSizes(), (QList<QSize>{QSize(2 * Logical, 2 * Logical)}));
    SetSmallIconSizeProvider({});
    return;
  }
  QProcess Child;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert(QStringLiteral("CORVANE_SCALE_CHILD"), QStringLiteral("1"));
  Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  Env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  Child.setProcessEnvironment(Env);
  Child.setProcessChannelMode(QProcess::MergedChannels);
  Child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=TrayIcon.SmallIconSizeFollowsTheScreenScale")});
  // Under a user-mode emulator the test program cannot start a copy of itself.
  if (!Child.waitForStarted(10000))
    GTEST_SKIP() << "a copy of the test program cannot be started here";
  ASSERT_TRUE(Child.waitForFinished(30000));
  EXPECT_EQ(Child.exitCode(), 0) << Child.readAll().toStdString();
}
