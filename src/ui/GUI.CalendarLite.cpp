/*
 * Paints every day cell itself. CellState works out a date's flags, and OnDrawCell may change the
 * fill brush or take the cell over. Then paintCell fills the cell, writes the day number in a
 * colour chosen by the flags and frames today's date. SetColors keeps the two colours used for
 * filling and dimming and copies them into the palette the view paints with.
 */
#include "GUI.CalendarLite.h"

#include <QPainter>
#include <QPalette>
#include <QTextCharFormat>

TCalendarLite::TCalendarLite(QWidget* Parent) : QCalendarWidget(Parent)
{
  setFirstDayOfWeek(Qt::Monday);
  setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
  setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  setGridVisible(false);
  setNavigationBarVisible(true);
  SetColors(palette().color(QPalette::Text), palette().color(QPalette::Base));
}

void TCalendarLite::SetColors(const QColor& Text, const QColor& Background)
{
  FTextColor = Text;
  FBackgroundColor = Background;
  // The day names row and the space around the cells are painted by the calendar's view.
  QPalette Pal = palette();
  Pal.setColor(QPalette::Base, Background);
  Pal.setColor(QPalette::AlternateBase, Background);
  Pal.setColor(QPalette::Text, Text);
  setPalette(Pal);
  // updateCells repaints the cells already shown so they take the new colours at once.
  updateCells();
}

TCalendarLite::TCellState TCalendarLite::CellState(QDate Date) const
{
  TCellState State;
  if (Date == selectedDate())
    State |= csSelectedDay;
  if (Date == QDate::currentDate())
    State |= csToday;
  if (Date.year() != yearShown() || Date.month() != monthShown())
    State |= csOtherMonth;
  return State;
}

void TCalendarLite::paintCell(QPainter* Painter, const QRect& Rect, QDate Date) const
{
  const TCellState State = CellState(Date);
  // save and restore hand the painter back as the calendar gave it, whatever brush or pen the
  // handler set.
  Painter->save();
  Painter->setPen(Qt::NoPen);
  Painter->setBrush(FBackgroundColor);
  bool Continue = true;
  if (OnDrawCell) {
    try {
      OnDrawCell(*Painter, Date, State, Rect, Continue);
    } catch (...) {
      // Nothing may leave a paint event; the cell keeps its plain look.
      Painter->setBrush(FBackgroundColor);
    }
  }
  if (Continue) {
    QBrush Fill = Painter->brush();
    QColor Text = FTextColor;
    // The selected day wins over the other flags: it is highlighted even when it lies in another
    // month.
    if (State & csSelectedDay) {
      Fill = palette().brush(QPalette::Highlight);
      Text = palette().color(QPalette::HighlightedText);
    } else if (State & csOtherMonth) {
      // Days of the neighbouring months use the average of the text and background colours; black
      // text on white gives (127, 127, 127).
      Text = QColor((FTextColor.red() + FBackgroundColor.red()) / 2, (FTextColor.green() + FBackgroundColor.green()) / 2,
                    (FTextColor.blue() + FBackgroundColor.blue()) / 2);
    } else {
      // Weekend days keep the calendar's weekend colour.
      const QBrush Weekday = weekdayTextFormat(Qt::DayOfWeek(Date.dayOfWeek())).foreground();
      if (Weekday.style() != Qt::NoBrush)
        Text = Weekday.color();
    }
    Painter->fillRect(Rect, Fill);
    Painter->setPen(Text);
    Painter->drawText(Rect, Qt::AlignCenter, QString::number(Date.day()));
    if (State & csToday) {
      Painter->setPen(QPen(FrameColor, 1));
      Painter->setBrush(Qt::NoBrush);
      // The rectangle is shrunk by one pixel on the right and below, so the one-pixel frame stays
      // inside the cell.
      Painter->drawRect(Rect.adjusted(0, 0, -1, -1));
    }
  }
  Painter->restore();
}
