#pragma once
// The activity window of one device: a month calendar with the days of recorded activity shaded
// and, for the selected day, the clock hours the device was seen in with its address at the time.
// It reads table ACTIVITY and changes nothing.
//
// Modeless: CreateForDevice makes it, the caller shows it. It frees itself when closed and goes with
// its owner (the main window, a properties dialog or the device manager).

#include "GUI.CalendarLite.h"
#include "NetUtil.h"

#include <QDate>
#include <QString>
#include <QWidget>

#include <bitset>
#include <utility>
#include <vector>

class QGroupBox;
class QLabel;
class TLazVirtualStringTree;

class TfmActivity : public QWidget
{
  Q_OBJECT

public:
  // The light blue of the days with activity.
  static constexpr QRgb ActiveDayColor = 0xFFA6CAF0; // RGB(166, 202, 240)

  // MacText and VendorText are shown as given (the MAC with the user's separator).
  static TfmActivity* CreateForDevice(QWidget* Owner, const THWAddr& MAC, const QString& MacText,
                                      const QString& VendorText);
  ~TfmActivity() override;

  // Selects the device's last day with activity; with none the calendar stays where it is.
  // Raises the database's error.
  void GoToLastActiveDay();
  // Fills the list with the hours of the selected day. Raises the database's error.
  void LoadDay();
  // Reads which days of the shown month have activity, once per month page; painting only looks
  // them up. Raises the database's error (the month then shows no shading).
  void LoadMonth(int Year, int Month);

  // The selected day's (address text, hour) pairs, in hour order.
  const std::vector<std::pair<QString, int>>& Hours() const { return FHours; }
  const THWAddr& MAC() const { return FMAC; }

  QGroupBox* gbProperties = nullptr;
  QLabel* lbMacAddress = nullptr;
  QLabel* lbVendor = nullptr;
  QLabel* lbMacAddressValue = nullptr;
  QLabel* lbVendorValue = nullptr;
  TCalendarLite* clCal = nullptr;
  TLazVirtualStringTree* stReport = nullptr;

protected:
  void showEvent(QShowEvent* Event) override;

private:
  TfmActivity(QWidget* Owner, const THWAddr& MAC);

  void FormShow();
  void clCalDateChange();
  void clCalPageChange(int Year, int Month);
  void clCalDrawCell(QPainter& Canvas, QDate Date, TCalendarLite::TCellState State, const QRect& Rect,
                     bool& Continue) const;
  QString stReportGetText(int Node, int Column) const;

  THWAddr FMAC;
  std::vector<std::pair<QString, int>> FHours;
  // The month whose active days FActiveDays holds (bit d: day d has activity).
  int FActiveYear = 0;
  int FActiveMonth = 0;
  std::bitset<32> FActiveDays;
  bool FShown = false;
};
