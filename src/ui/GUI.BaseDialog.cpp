/*
 * Wraps dialog pages in a vertical scroll area and gives every dialog derived from TfmBaseDialog
 * its first placement. On the first show the layout margins are set, the form grows to its size
 * hint, its size is fixed unless SetSizeable turned sizing on, and CenterOnOwner moves it. FPlaced
 * records that this has happened, so a later SetSizeable(false) freezes the size at once.
 */
#include "GUI.BaseDialog.h"

#include "GUI.ScreenFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>

namespace {

class TScrollingPage : public QScrollArea
{
public:
  explicit TScrollingPage(QWidget* Page)
  {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(Page);
    // The page shows the tab's own background, as it does without the scroll area.
    Page->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
  }
  // The page's own sizes, not the scroll area's bounded guess: the dialog keeps its designed size.
  QSize sizeHint() const override { return widget()->sizeHint(); }
  // The width adds the scroll bar's width, so the bar never covers the page when it appears. The
  // height may fall to the bar's own minimum, which lets the dialog be lower than the page.
  QSize minimumSizeHint() const override
  {
    const QSize Page = widget()->minimumSizeHint();
    return QSize(Page.width() + verticalScrollBar()->sizeHint().width(),
                 std::min(Page.height(), verticalScrollBar()->minimumSizeHint().height()));
  }
};

} // namespace

QWidget* ScrollingPage(QWidget* Page) { return new TScrollingPage(Page); }

TfmBaseDialog::TfmBaseDialog(QWidget* Owner) : QDialog(Owner)
{
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setSizeGripEnabled(false);
  resize(320, 240);
}

void CenterOnOwner(QWidget& Window)
{
  QRect Area;
  const QWidget* Owner = Window.parentWidget() ? Window.parentWidget()->window() : nullptr;
  // A hidden or minimised owner has no useful frame, so its screen is used instead, or the primary
  // screen when there is no owner.
  if (Owner && Owner->isVisible() && !Owner->isMinimized())
    Area = Owner->frameGeometry();
  else if (const QScreen* S = Owner && Owner->screen() ? Owner->screen() : QGuiApplication::primaryScreen())
    Area = S->availableGeometry();
  if (Area.isValid())
    Window.move(Area.center() - QPoint(Window.width() / 2, Window.height() / 2));
  FitOnScreen(Window);
}

void TfmBaseDialog::SetSizeable(bool Sizeable)
{
  FSizeable = Sizeable;
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, !Sizeable);
  setWindowFlag(Qt::WindowMaximizeButtonHint, Sizeable);
  setSizeGripEnabled(Sizeable);
  if (Sizeable) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else if (FPlaced) {
    setFixedSize(size());
  }
}

void TfmBaseDialog::showEvent(QShowEvent* Event)
{
  // Spontaneous show events come from the window system, for example when a minimised dialog is
  // restored, so only the program's first own show places the form.
  if (!FPlaced && !Event->spontaneous()) {
    FPlaced = true;
    if (QLayout* L = layout())
      L->setContentsMargins(BorderWidth, BorderWidth, BorderWidth, BorderWidth);
    resize(size().expandedTo(sizeHint()));
    if (!FSizeable)
      setFixedSize(size());
    CenterOnOwner(*this);
  }
  QDialog::showEvent(Event);
}
