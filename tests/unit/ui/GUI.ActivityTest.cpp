// The activity window: where it opens, the hours of a day, the shading of active days (read once
// per month page, never while painting) and its life as a modeless window.
#include "Core.Database.h"
#include "FreshStore.h"
#include "GUI.Activity.h"
#include "GUI.CommonTree.h"
#include "GUI.Modal.h"
#include "darkmode/ThemeColors.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const MacA = "00:11:22:33:44:55";
const char* const MacB = "66:77:88:99:AA:BB";

// Each test works on fresh data in its own temporary directory. Message boxes are answered
// automatically, and every window a test opens is freed in TearDown.
class ActivityTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(Dir.isValid());
    TestSupport::UseFreshStore(Dir);
    // Each message box is answered Ok and its text collected in Errors. Tests can then count error
    // reports without a dialog blocking.
    Hooks->MessageDlg = [this](QWidget*, const QString&, const QString& Text, QMessageBox::Icon,
                               QMessageBox::StandardButtons) {
      Errors << Text;
      return QMessageBox::Ok;
    };
  }
  void TearDown() override
  {
    // A QPointer is null once its window is gone, for example after closing, and deleting null
    // does nothing. Each window is thus deleted at most once.
    for (const QPointer<TfmActivity>& W : Windows)
      delete W.data();
    // Windows are freed before the database.
    FreeDatabase();
  }

  static void AddDevice(const char* MAC)
  {
    Database().ExecSQL(std::string("INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES ('") + MAC +
                       "', 0, '', '2023-05-17 23:10:00')");
  }
  static void AddActivity(const char* MAC, const char* Day, int Hour, const char* IP)
  {
    Database().ExecSQL(std::string("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES ('") + MAC + "', '" +
                       Day + "', " + std::to_string(Hour) + ", '" + IP + "')");
  }

  TfmActivity* Open(const char* MAC)
  {
    // Every window is recorded so TearDown can free it.
    TfmActivity* W = TfmActivity::CreateForDevice(nullptr, StrToMAC(MAC), QString::fromLatin1(MAC),
                                                  QStringLiteral("Vendor"));
    Windows << W;
    W->show();
    return W;
  }

  // The cell of Day of the shown month, in the calendar's coordinates.
  static QRect DayCell(TCalendarLite* Cal, int Day)
  {
    // Finds the calendar's internal table by object name. An empty rectangle is returned when it
    // is missing or the day is not found.
    auto* View = Cal->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    if (!View)
      return {};
    const QAbstractItemModel* Model = View->model();
    // The grid starts with the previous month's last days. InMonth turns on at the first "1", so a
    // leading "30" is never taken for day 30.
    bool InMonth = false;
    for (int R = 0; R < Model->rowCount(); ++R)
      for (int C = 0; C < Model->columnCount(); ++C) {
        const QModelIndex Index = Model->index(R, C);
        const QString Text = Model->data(Index).toString();
        if (Text == QLatin1String("1"))
          InMonth = true;
        if (InMonth && Text == QString::number(Day)) {
          const QRect Cell = View->visualRect(Index);
          // visualRect is in viewport coordinates. Mapping it to the calendar matches an image of
          // the whole calendar.
          return QRect(View->viewport()->mapTo(Cal, Cell.topLeft()), Cell.size());
        }
      }
    return {};
  }

  // The colour of a day cell's corner, away from its number.
  static QColor CellColor(const QImage& Image, TCalendarLite* Cal, int Day)
  {
    const QRect Cell = DayCell(Cal, Day);
    if (!Cell.isValid())
      return {};
    // Grabbed images may have a device pixel ratio above 1. With ratio 2, the logical point (10,
    // 10) reads pixel (20, 20).
    const qreal Ratio = Image.devicePixelRatio();
    // A point 3 pixels in from the cell's top-left corner is read, away from the day number.
    const QPoint P = Cell.topLeft() + QPoint(3, 3);
    return Image.pixelColor(QPoint(int(P.x() * Ratio), int(P.y() * Ratio)));
  }

  QTemporaryDir Dir;
  TModalHooksScope Hooks;
  QStringList Errors;
  QList<QPointer<TfmActivity>> Windows;
};

const QColor Shaded = QColor::fromRgb(TfmActivity::ActiveDayColor);

TEST_F(ActivityTest, OpensOnTheLastActiveDayWithItsHoursInOrderAndTheOtherDaysShaded)
{
  AddDevice(MacA);
  AddDevice(MacB);
  AddActivity(MacA, "2023-05-03", 8, "192.168.1.30");
  // Stored out of hour order on purpose.
  AddActivity(MacA, "2023-05-17", 15, "192.168.1.15");
  AddActivity(MacA, "2023-05-17", 0, "192.168.1.10");
  AddActivity(MacA, "2023-05-17", 23, "192.168.1.23");
  AddActivity(MacA, "2023-05-17", 9, "192.168.1.9");
  AddActivity(MacB, "2023-05-10", 12, "192.168.1.99");

  TfmActivity* A = Open(MacA);
  // The window opens on the device's latest active day, the 17th, not the earliest.
  EXPECT_EQ(A->clCal->selectedDate(), QDate(2023, 5, 17));
  EXPECT_EQ(A->clCal->yearShown(), 2023);
  EXPECT_EQ(A->clCal->monthShown(), 5);
  const std::vector<std::pair<QString, int>> Expected{
      {"192.168.1.10", 0}, {"192.168.1.9", 9}, {"192.168.1.15", 15}, {"192.168.1.23", 23}};
  EXPECT_EQ(A->Hours(), Expected);
  ASSERT_EQ(A->stReport->RootNodeCount(), 4);
  // Row 1 is hour 9, shown in the locale's short time format.
  EXPECT_EQ(A->stReport->CellText(1, 0), QLocale().toString(QTime(9, 0), QLocale::ShortFormat));
  EXPECT_EQ(A->stReport->CellText(1, 1), "192.168.1.9");
  EXPECT_EQ(A->lbMacAddressValue->text(), QString::fromLatin1(MacA));

  // A second window for another device keeps its own days.
  TfmActivity* B = Open(MacB);
  EXPECT_EQ(B->clCal->selectedDate(), QDate(2023, 5, 10));

  const QImage ImageA = A->clCal->grab().toImage();
  // In A, day 3 is shaded and day 17 is selected. Day 10, active only for device B, keeps the
  // window colour. In B, neither of A's days is shaded.
  EXPECT_EQ(CellColor(ImageA, A->clCal, 3), Shaded);
  EXPECT_EQ(CellColor(ImageA, A->clCal, 10), ThemeWindowColor());
  EXPECT_EQ(CellColor(ImageA, A->clCal, 17), A->clCal->palette().color(QPalette::Highlight));
  const QImage ImageB = B->clCal->grab().toImage();
  EXPECT_EQ(CellColor(ImageB, B->clCal, 3), ThemeWindowColor());
  EXPECT_EQ(CellColor(ImageB, B->clCal, 17), ThemeWindowColor());

  // A day without activity lists nothing.
  A->clCal->setSelectedDate(QDate(2023, 5, 4));
  EXPECT_TRUE(A->Hours().empty());
  EXPECT_EQ(A->stReport->RootNodeCount(), 0);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(ActivityTest, PaintingAsksNoDatabaseAndAFailingMonthIsReportedOnce)
{
  AddDevice(MacA);
  AddActivity(MacA, "2023-05-03", 8, "192.168.1.30");
  AddActivity(MacA, "2023-05-17", 9, "192.168.1.9");
  TfmActivity* A = Open(MacA);

  // Without the table every query fails; the shown month still paints from what it read.
  Database().ExecSQL("ALTER TABLE ACTIVITY RENAME TO ACTIVITY_GONE");
  // The renamed table makes queries fail, yet day 3 is still shaded with no error. Painting uses
  // only what was read when the month was shown.
  EXPECT_EQ(CellColor(A->clCal->grab().toImage(), A->clCal, 3), Shaded);
  EXPECT_TRUE(Errors.isEmpty());

  // Moving to June triggers one read, which fails and is reported once. Repainting afterwards
  // reports nothing more.
  A->clCal->showNextMonth();
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].contains(QLatin1String("ACTIVITY"))) << Errors[0].toStdString();
  A->clCal->grab();
  EXPECT_EQ(Errors.size(), 1);

  // Back on the first month, with the table again: read afresh.
  Database().ExecSQL("ALTER TABLE ACTIVITY_GONE RENAME TO ACTIVITY");
  // Returning to May reads again. With the table back, day 3 is shaded and no new error appears.
  A->clCal->showPreviousMonth();
  EXPECT_EQ(CellColor(A->clCal->grab().toImage(), A->clCal, 3), Shaded);
  EXPECT_EQ(Errors.size(), 1);
}

TEST_F(ActivityTest, ADeviceWithoutActivityOpensOnTodayWithAnEmptyList)
{
  AddDevice(MacA);
  TfmActivity* A = Open(MacA);
  EXPECT_EQ(A->clCal->selectedDate(), QDate::currentDate());
  // The week starts on Monday whatever the locale.
  EXPECT_EQ(A->clCal->firstDayOfWeek(), Qt::Monday);
  EXPECT_TRUE(A->Hours().empty());
  EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(ActivityTest, ClosingFreesTheWindowAndItsOwnerTakesItAlong)
{
  AddDevice(MacA);
  QPointer<TfmActivity> Closed = Open(MacA);
  Closed->close();
  // Closing schedules the window's deletion. Running the deferred deletes must free it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Closed.isNull());

  auto Owner = std::make_unique<QWidget>();
  // With an owner, the activity view is still its own window, yet it is deleted together with that
  // owner.
  QPointer<TfmActivity> Owned = TfmActivity::CreateForDevice(Owner.get(), StrToMAC(MacA), {}, {});
  Owned->show();
  EXPECT_TRUE(Owned->isWindow());
  Owner.reset();
  EXPECT_TRUE(Owned.isNull());
}

} // namespace
