#pragma once
// A month calendar that paints its own day cells and lets its form colour them first.
//
// For every day cell it asks OnDrawCell with the cell's date and state, the painter's brush set to
// the calendar's background colour; the handler may set another brush colour (the cell is then
// filled with it) or clear Continue to draw nothing more. The selected day is drawn highlighted and
// today's date gets a frame in FrameColor. OnDrawCell runs inside a paint event: it must be quick
// and must not raise (what it raises is dropped).

#include <QCalendarWidget>
#include <QColor>
#include <QFlags>

#include <functional>

class TCalendarLite : public QCalendarWidget
{
  Q_OBJECT

public:
  enum TCellStateFlag {
    csSelectedDay = 0x1,
    csToday = 0x2,
    csOtherMonth = 0x4, // a day of the previous or next month shown around the current one
  };
  Q_DECLARE_FLAGS(TCellState, TCellStateFlag)

  using TDrawCell =
      std::function<void(QPainter& Canvas, QDate Date, TCellState State, const QRect& Rect, bool& Continue)>;

  explicit TCalendarLite(QWidget* Parent = nullptr);

  // Text and background colours of the day cells (and of the day names above them).
  void SetColors(const QColor& Text, const QColor& Background);
  QColor TextColor() const { return FTextColor; }
  QColor BackgroundColor() const { return FBackgroundColor; }

  QColor FrameColor = Qt::gray;
  TDrawCell OnDrawCell;

  // Repaints every cell (after the form's data for OnDrawCell changed).
  using QCalendarWidget::updateCells;

  // The state a cell of Date has now.
  TCellState CellState(QDate Date) const;

protected:
  void paintCell(QPainter* Painter, const QRect& Rect, QDate Date) const override;

private:
  QColor FTextColor;
  QColor FBackgroundColor;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TCalendarLite::TCellState)
