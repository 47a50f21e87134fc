/*
 * Paints the application's widgets dark as a QProxyStyle over Fusion. Each draw entry point runs
 * its own Draw method under Guarded, and falls back to the base style whenever that method returns
 * false. The Draw methods turn Qt style states into the theme part and state numbers of
 * DarkMode.Draw.h and call its stateless painters. The ThemeState helpers do this mapping.
 * Polishing puts in the dark palette and removes frames from views and editors. It also installs
 * this style as an event filter on windows, so that each Show sets an X11 property asking for a
 * dark title bar.
 */
#include "DarkMode.Style.h"

#include "DarkMode.Draw.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

#if QT_CONFIG(xcb)
// Deleter for xcb replies, which the caller must release with free.
struct TFreeReply
{
  void operator()(void* Reply) const { std::free(Reply); }
};

// Interns Name with only_if_exists 0, so the atom is created when absent. It then blocks for the
// reply. Errors are not collected, so a failed request gives a null reply, returned as
// XCB_ATOM_NONE.
xcb_atom_t InternAtom(xcb_connection_t* Connection, const char* Name)
{
  const xcb_intern_atom_cookie_t Cookie =
      xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name);
  std::unique_ptr<xcb_intern_atom_reply_t, TFreeReply> Reply(xcb_intern_atom_reply(Connection, Cookie, nullptr));
  return Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
#endif

// True only for top-level widgets without FramelessWindowHint whose exact type is Window, Dialog,
// Sheet, Drawer or Tool. Popups, tool tips and splash screens give false.
bool HasTitleBar(const QWidget* Window)
{
  if (!Window->isWindow() || (Window->windowFlags() & Qt::FramelessWindowHint))
    return false;
  switch (Window->windowType()) {
  case Qt::Window:
  case Qt::Dialog:
  case Qt::Sheet:
  case Qt::Drawer:
  case Qt::Tool:
    return true;
  default:
    return false;
  }
}

// Menu item layout: a column for check marks and icons, the text, and a column for the submenu
// arrow; sizes in device-independent pixels.
constexpr int MenuIconMin = 16;
constexpr int MenuCheckPadding = 4;
constexpr int MenuTextGap = 6;
constexpr int MenuArrowColumn = 20;
constexpr int MenuTabSpacing = 20;
constexpr int MenuItemVPadding = 4;
// Text rows never get lower than this, even with small fonts.
constexpr int MenuItemMinHeight = 22;
// Fixed height of a separator row, whatever its contents size.
constexpr int MenuSeparatorHeight = 7;
// A framed scroll box has the 2-pixel client edge of the original.
constexpr int ScrollBoxBorder = 2;
// Reported for both sides of check box and radio indicators, matching the smallest glyph GlyphSize
// picks.
constexpr int GlyphIndicatorSize = 16;
// The size grip is grown to at least this square in sizeFromContents.
constexpr int SizeGripExtent = 20;

// Width of the check and icon column: the widest icon, but at least 16, plus 4 pixels each side.
// For example, maxIconWidth 20 gives 28 and maxIconWidth 0 gives 24.
int MenuCheckColumn(const QStyleOptionMenuItem& Item)
{
  return std::max(Item.maxIconWidth, MenuIconMin) + 2 * MenuCheckPadding;
}

// A paint event must never end in an exception; a failed part stays unpainted.
template <typename F> bool Guarded(F&& Fn)
{
  // An exception yields true, so callers do not hand the part to the base style as well.
  try {
    return Fn();
  } catch (...) {
    return true;
  }
}

// True when the view's grandparent is a QComboBox, the arrangement of a combo box's drop-down
// list. A null widget gives false.
bool IsComboPopupView(const QWidget* Widget)
{
  const QWidget* Container = Widget ? Widget->parentWidget() : nullptr;
  return Container && qobject_cast<const QComboBox*>(Container->parentWidget());
}

} // namespace

// Returns false unless the window has a title bar, the platform is xcb, a connection exists and
// both atoms intern. It then replaces the window's _GTK_THEME_VARIANT property with the
// UTF8_STRING "dark" and flushes the request. winId() creates the native window if there is none
// yet.
bool SetDarkTitleBar(QWidget* Window)
{
  if (!Window || !HasTitleBar(Window))
    return false;
#if QT_CONFIG(xcb)
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return false;
  // Null when the application is not running on X11, which the check below turns into false.
  auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* Connection = X11 ? X11->connection() : nullptr;
  if (!Connection)
    return false;
  const xcb_atom_t Variant = InternAtom(Connection, "_GTK_THEME_VARIANT");
  const xcb_atom_t Utf8 = InternAtom(Connection, "UTF8_STRING");
  if (Variant == XCB_ATOM_NONE || Utf8 == XCB_ATOM_NONE)
    return false;
  static const char Dark[] = "dark";
  xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(Window->winId()), Variant, Utf8, 8,
                      sizeof Dark - 1, Dark);
  xcb_flush(Connection);
  return true;
#else
  return false;
#endif
}

// Base state 1 normal, 2 hot, 3 pressed, 4 disabled, with disabled winning over pressed and
// pressed over hover. Checked adds 4 and partial (NoChange) adds 8, and partial wins over checked.
// For example, enabled, hovered and checked gives 6, and disabled and partial gives 12.
int ButtonThemeState(QStyle::State State)
{
  int Base = 1;
  if (!(State & QStyle::State_Enabled))
    Base = 4;
  else if (State & QStyle::State_Sunken)
    Base = 3;
  else if (State & QStyle::State_MouseOver)
    Base = 2;
  if (State & QStyle::State_NoChange)
    return Base + 8;
  return State & QStyle::State_On ? Base + 4 : Base;
}

// Disabled wins over everything, and pressed is reported whether or not the button is checked.
// Checked and hovered gives TS_HOTCHECKED.
int ToolButtonThemeState(QStyle::State State)
{
  if (!(State & QStyle::State_Enabled))
    return TS_DISABLED;
  if (State & QStyle::State_Sunken)
    return TS_PRESSED;
  const bool Hot = State & QStyle::State_MouseOver;
  if (State & QStyle::State_On)
    return Hot ? TS_HOTCHECKED : TS_CHECKED;
  return Hot ? TS_HOT : TS_NORMAL;
}

// Selection picks the hot variant of either the enabled or the disabled state.
int MenuItemThemeState(QStyle::State State)
{
  const bool Selected = State & QStyle::State_Selected;
  if (!(State & QStyle::State_Enabled))
    return Selected ? MPI_DISABLEDHOT : MPI_DISABLED;
  return Selected ? MPI_HOT : MPI_NORMAL;
}

// 1 normal, 2 hot, 3 pressed, plus 3 for a sorted column; for example, hovered and sorted gives 5.
// The enabled flag is not looked at.
int HeaderThemeState(QStyle::State State, bool Sorted)
{
  int Result = 1;
  if (State & QStyle::State_Sunken)
    Result = 3;
  else if (State & QStyle::State_MouseOver)
    Result = 2;
  return Sorted ? Result + 3 : Result;
}

// The selected tab starts from 5, others from 1. Beginning adds 1, End adds 2, OnlyOneTab adds 3,
// and a middle tab stays plain. For example, the selected last tab gives 7.
int TabThemePart(const QStyleOptionTab& Tab)
{
  int Part = (Tab.state & QStyle::State_Selected) ? TABP_TOPTABITEM : TABP_TABITEM;
  switch (Tab.position) {
  case QStyleOptionTab::Beginning: return Part + 1;
  case QStyleOptionTab::End: return Part + 2;
  case QStyleOptionTab::OnlyOneTab: return Part + 3;
  default: return Part;
  }
}

// Disabled wins over selected, and selected wins over hover.
int TabThemeState(QStyle::State State)
{
  if (!(State & QStyle::State_Enabled))
    return TIS_DISABLED;
  if (State & QStyle::State_Selected)
    return TIS_SELECTED;
  return (State & QStyle::State_MouseOver) ? TIS_HOT : TIS_NORMAL;
}

// The base style is Fusion from QStyleFactory, owned by the proxy. FColors is built from the light
// palette passed in.
TDarkStyle::TDarkStyle(const QPalette& Light)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), FColors(Light)
{
  setObjectName(QStringLiteral("CorvaneDark"));
}

QPalette TDarkStyle::standardPalette() const
{
  return FColors.darkPalette();
}

// Whatever palette is passed in is replaced whole by the dark one.
void TDarkStyle::polish(QPalette& Palette)
{
  Palette = FColors.darkPalette();
}

// The base style polishes first. A combo box's popup list gets button-face background and button
// text. Other item views lose their frame, except headers, which are item views too. Text edits
// and plain text edits, which are separate classes, lose their frame as well. A window that is
// already visible gets the dark title bar now; the others get it from eventFilter on Show.
void TDarkStyle::polish(QWidget* Widget)
{
  QProxyStyle::polish(Widget);
  if (!Widget)
    return;
  if (auto* View = qobject_cast<QAbstractItemView*>(Widget)) {
    if (IsComboPopupView(View)) {
      QPalette P = View->palette();
      P.setColor(QPalette::Base, QColor(dcBtnFace));
      P.setColor(QPalette::Text, QColor(dcBtnText));
      View->setPalette(P);
    } else if (!qobject_cast<QHeaderView*>(View)) {
      View->setFrameShape(QFrame::NoFrame);
    }
  } else if (auto* Edit = qobject_cast<QTextEdit*>(Widget)) {
    Edit->setFrameShape(QFrame::NoFrame);
  } else if (auto* Plain = qobject_cast<QPlainTextEdit*>(Widget)) {
    Plain->setFrameShape(QFrame::NoFrame);
  }
  if (Widget->isWindow()) {
    Widget->installEventFilter(this);
    if (Widget->isVisible())
      SetDarkTitleBar(Widget);
  }
}

// Each Show of a window sets the title-bar property again on its native window. The event is never
// consumed, since the base result is returned.
bool TDarkStyle::eventFilter(QObject* Watched, QEvent* Event)
{
  if (Event->type() == QEvent::Show && Watched->isWidgetType()) {
    auto* Widget = static_cast<QWidget*>(Watched);
    if (Widget->isWindow())
      SetDarkTitleBar(Widget);
  }
  return QProxyStyle::eventFilter(Watched, Event);
}

// Check and radio indicators are always 16 x 16. Only a QScrollArea gets the 2-pixel frame width;
// other frames keep the base metric.
int TDarkStyle::pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const
{
  switch (Metric) {
  case PM_IndicatorWidth:
  case PM_IndicatorHeight:
  case PM_ExclusiveIndicatorWidth:
  case PM_ExclusiveIndicatorHeight:
    return GlyphIndicatorSize;
  case PM_DefaultFrameWidth:
    if (qobject_cast<const QScrollArea*>(Widget))
      return ScrollBoxBorder;
    break;
  default:
    break;
  }
  return QProxyStyle::pixelMetric(Metric, Option, Widget);
}

int TDarkStyle::styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                          QStyleHintReturn* ReturnData) const
{
  switch (Hint) {
  // The drop-down list is a plain dark list, not a menu.
  case SH_ComboBox_Popup:
    return 0;
  case SH_Table_GridLineColor:
    // The grid colour is returned in its integer form, as this hint expects.
    return int(dcGrayText);
  default:
    return QProxyStyle::styleHint(Hint, Option, Widget, ReturnData);
  }
}

// A separator is as wide as its contents plus the check column and 7 pixels high. Other items add
// the check column, a 6-pixel gap, the 20-pixel arrow column and 20 more when a tab marks a
// shortcut. For example, a 80 x 16 item with 16-pixel icons and font height 15 gets 80+24+6+20 =
// 130 wide and max(16,15,16)+8 = 24 high, above the 22 minimum.
QSize TDarkStyle::sizeFromContents(ContentsType Type, const QStyleOption* Option, const QSize& Size,
                                   const QWidget* Widget) const
{
  if (Type == CT_MenuItem) {
    if (const auto* Item = qstyleoption_cast<const QStyleOptionMenuItem*>(Option)) {
      if (Item->menuItemType == QStyleOptionMenuItem::Separator)
        return QSize(Size.width() + MenuCheckColumn(*Item), MenuSeparatorHeight);
      int W = Size.width() + MenuCheckColumn(*Item) + MenuTextGap + MenuArrowColumn;
      if (Item->text.contains(u'\t'))
        W += MenuTabSpacing;
      const int H = std::max({Size.height(), Item->fontMetrics.height(), Item->maxIconWidth}) + 2 * MenuItemVPadding;
      return QSize(W, std::max(H, MenuItemMinHeight));
    }
  }
  QSize Result = QProxyStyle::sizeFromContents(Type, Option, Size, Widget);
  // The grip's squares take the lower right 18 x 18 pixels.
  if (Type == CT_SizeGrip)
    Result = Result.expandedTo(QSize(SizeGripExtent, SizeGripExtent));
  return Result;
}

// Nothing is drawn without an option or a painter. A false result from DrawPrimitive lets the base
// style draw the element.
void TDarkStyle::drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                               const QWidget* Widget) const
{
  if (!Option || !Painter)
    return;
  if (!Guarded([&] { return DrawPrimitive(Element, Option, Painter, Widget); }))
    QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
}

// Returns true when the element was handled, or when it failed inside Guarded. A frame is 1 pixel
// wide by default, taken from the option's line width and then from the widget's frame width. A
// width of 2 or more adds the inner line of the same kind. The rectangle is copied because
// DrawEdgeDark takes it by reference. Status bar items return true with nothing drawn, so they
// show no frame at all.
bool TDarkStyle::DrawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                               const QWidget* Widget) const
{
  QPainter& P = *Painter;
  const QRect& R = Option->rect;
  switch (Element) {
  case PE_Frame: {
    if (const auto* Frame = qobject_cast<const QFrame*>(Widget); Frame && qobject_cast<const QScrollArea*>(Widget)) {
      DrawDarkScrollBoxFrame(P, R, Frame->frameWidth());
      return true;
    }
    int Width = 1;
    if (const auto* FrameOption = qstyleoption_cast<const QStyleOptionFrame*>(Option))
      Width = std::max(FrameOption->lineWidth, 1);
    if (const auto* Frame = qobject_cast<const QFrame*>(Widget))
      Width = std::max(Frame->frameWidth(), 1);
    const bool Raised = Option->state & State_Raised;
    unsigned Edge = Raised ? BDR_RAISEDOUTER : BDR_SUNKENOUTER;
    if (Width >= 2)
      Edge |= Raised ? BDR_RAISEDINNER : BDR_SUNKENINNER;
    QRect Copy = R;
    DrawEdgeDark(P, Copy, Edge, BF_RECT);
    return true;
  }
  case PE_PanelMenu:
  case PE_FrameMenu:
  case PE_PanelMenuBar:
    P.fillRect(R, QColor(dcMenuBackground));
    return true;
  case PE_PanelStatusBar:
    P.fillRect(R, QColor(dcBtnFace));
    return true;
  case PE_FrameStatusBarItem:
    return true;
  case PE_PanelButtonTool:
    DrawThemedBackground(P, teToolBar, TP_BUTTON, ToolButtonThemeState(Option->state), R);
    return true;
  case PE_IndicatorCheckBox:
  case PE_IndicatorItemViewItemCheck:
    DrawThemedBackground(P, teButton, BP_CHECKBOX, ButtonThemeState(Option->state), R);
    return true;
  case PE_IndicatorRadioButton:
    DrawThemedBackground(P, teButton, BP_RADIOBUTTON, ButtonThemeState(Option->state), R);
    return true;
  case PE_FrameGroupBox: {
    // The base style puts the frame below the title; the frame keeps that place.
    const int TitleHeight = std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight, Option, Widget),
                                     Option->fontMetrics.height()) + 3;
    // The offset is the larger of Fusion's radio indicator height and the font height, plus 3. For
    // example, 16 and 15 move the frame 19 pixels down.
    DrawThemedBackground(P, teButton, BP_GROUPBOX, 1, R.adjusted(0, TitleHeight, 0, 0));
    return true;
  }
  case PE_FrameTabWidget:
    DrawDarkTab(P, TABP_PANE, TIS_NORMAL, R);
    return true;
  case PE_IndicatorBranch:
    DrawDarkTreeBranch(P, R, Option->state & State_Children, Option->state & State_Open,
                       Option->state & State_Item, Option->state & State_Sibling);
    return true;
  default:
    return false;
  }
}

// The same guard and fallback as drawPrimitive, for controls.
void TDarkStyle::drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                             const QWidget* Widget) const
{
  if (!Option || !Painter)
    return;
  if (!Guarded([&] { return DrawControl(Element, Option, Painter, Widget); }))
    QProxyStyle::drawControl(Element, Option, Painter, Widget);
}

// Menu items need a QStyleOptionMenuItem, because DrawMenuItem and DrawMenuBarItem cast to it
// without a check. Only north tabs are drawn dark; other shapes go to the base style. For example,
// an unselected tab at top 0 and height 24 is drawn at top 2 and height 22. A size grip for
// another corner is left to the base style, while one without a grip option is drawn at the bottom
// right.
bool TDarkStyle::DrawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                             const QWidget* Widget) const
{
  QPainter& P = *Painter;
  const QRect& R = Option->rect;
  switch (Element) {
  case CE_MenuItem:
    if (!qstyleoption_cast<const QStyleOptionMenuItem*>(Option))
      return false;
    DrawMenuItem(Option, Painter, Widget);
    return true;
  case CE_MenuBarItem:
    if (!qstyleoption_cast<const QStyleOptionMenuItem*>(Option))
      return false;
    DrawMenuBarItem(Option, Painter, Widget);
    return true;
  case CE_MenuEmptyArea:
    P.fillRect(R, QColor(dcMenuBackground));
    return true;
  case CE_MenuBarEmptyArea:
    DrawThemedBackground(P, teMenu, MENU_BARBACKGROUND, MPI_NORMAL, R);
    // The line between the menu bar and the window below it.
    P.fillRect(QRect(R.left(), R.top() + R.height() - 1, R.width(), 1), QColor(dcWindow));
    return true;
  case CE_ToolBar:
    // A flat bar in the window colour, without the base style's light edge lines.
    P.fillRect(R, QColor(dcBtnFace));
    return true;
  case CE_HeaderSection: {
    const auto* Header = qstyleoption_cast<const QStyleOptionHeader*>(Option);
    const bool Sorted = Header && Header->sortIndicator != QStyleOptionHeader::None;
    DrawThemedBackground(P, teHeader, HP_HEADERITEM, HeaderThemeState(Option->state, Sorted), R);
    return true;
  }
  case CE_HeaderEmptyArea:
    DrawThemedBackground(P, teHeader, HP_HEADERITEMRIGHT, 1, R);
    return true;
  case CE_TabBarTabShape: {
    const auto* Tab = qstyleoption_cast<const QStyleOptionTab*>(Option);
    if (!Tab || (Tab->shape != QTabBar::RoundedNorth && Tab->shape != QTabBar::TriangularNorth))
      return false;
    // Tabs not chosen sit two pixels lower than the chosen one.
    const int State = TabThemeState(Tab->state);
    DrawDarkTab(P, TabThemePart(*Tab), State, State == TIS_SELECTED ? R : R.adjusted(0, 2, 0, 0));
    return true;
  }
  case CE_ProgressBarGroove:
    // The horizontal flag picks the part. DrawDarkProgress returns false for anything it does not
    // draw, which sends it to the base style.
    return DrawDarkProgress(P, (Option->state & State_Horizontal) ? PP_TRANSPARENTBAR : PP_TRANSPARENTBARVERT, R);
  case CE_SizeGrip: {
    const auto* Grip = qstyleoption_cast<const QStyleOptionSizeGrip*>(Option);
    if (Grip && Grip->corner != Qt::BottomRightCorner)
      return false;
    DrawDarkSizeGrip(P, R);
    return true;
  }
  default:
    return false;
  }
}

// Expects a menu item option, as checked by DrawControl. The check square is min(column, height)
// and is centred in the check column. For example, column 24 and height 22 give a 22-pixel square
// 1 pixel in. The icon is centred on that square, 1 pixel right and down. Without an icon, a
// checked item shows the check mark. Text runs from 6 pixels past the column to the arrow column.
// Text before a tab is left-aligned and text after it is right-aligned. With no tab, indexOf gives
// -1 and left(-1) returns the whole text.
void TDarkStyle::DrawMenuItem(const QStyleOption* Option, QPainter* Painter, const QWidget* Widget) const
{
  const auto& Item = *qstyleoption_cast<const QStyleOptionMenuItem*>(Option);
  QPainter& P = *Painter;
  const QRect& R = Item.rect;
  const int State = MenuItemThemeState(Item.state);
  if (Item.menuItemType == QStyleOptionMenuItem::Separator) {
    DrawThemedBackground(P, teMenu, MENU_POPUPSEPARATOR, MPI_NORMAL, R);
    return;
  }
  if (Item.menuItemType == QStyleOptionMenuItem::EmptyArea) {
    P.fillRect(R, QColor(dcMenuBackground));
    return;
  }
  DrawThemedBackground(P, teMenu, MENU_POPUPITEM, State, R);

  const int CheckColumn = MenuCheckColumn(Item);
  const int Side = std::min(CheckColumn, R.height());
  const QRect CheckBox(R.left() + (CheckColumn - Side) / 2, R.top() + (R.height() - Side) / 2, Side, Side);
  const bool Checked = Item.checkType != QStyleOptionMenuItem::NotCheckable && Item.checked;
  if (Checked)
    DrawThemedBackground(P, teMenu, MENU_POPUPCHECKBACKGROUND, State, CheckBox);
  if (!Item.icon.isNull()) {
    const int Extent = proxy()->pixelMetric(PM_SmallIconSize, Option, Widget);
    const QIcon::Mode Mode = (Item.state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
    const QRect IconRect(CheckBox.center().x() - Extent / 2 + 1, CheckBox.center().y() - Extent / 2 + 1, Extent, Extent);
    Item.icon.paint(&P, IconRect, Qt::AlignCenter, Mode, Checked ? QIcon::On : QIcon::Off);
  } else if (Checked) {
    DrawThemedBackground(P, teMenu, MENU_POPUPCHECK, State, CheckBox);
  }

  const int TextLeft = R.left() + CheckColumn + MenuTextGap;
  const QRect TextRect(TextLeft, R.top(), R.left() + R.width() - MenuArrowColumn - TextLeft, R.height());
  int Flags = Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
  if (!proxy()->styleHint(SH_UnderlineShortcut, Option, Widget))
    Flags |= Qt::TextHideMnemonic;
  // Font and pen are saved and restored so they do not carry into later parts drawn with this
  // painter.
  P.save();
  P.setFont(Item.font);
  P.setPen(ThemedTextColor(teMenu, MENU_POPUPITEM, State));
  const qsizetype Tab = Item.text.indexOf(u'\t');
  P.drawText(TextRect, Flags | Qt::AlignLeft, Item.text.left(Tab));
  if (Tab >= 0)
    P.drawText(TextRect, Flags | Qt::AlignRight, Item.text.mid(Tab + 1));
  P.restore();

  if (Item.menuItemType == QStyleOptionMenuItem::SubMenu) {
    // The arrow square is 16 pixels, or the row height if smaller, centred in the right-hand
    // 20-pixel column.
    const int Arrow = std::min(16, R.height());
    const QRect ArrowRect(R.left() + R.width() - MenuArrowColumn + (MenuArrowColumn - Arrow) / 2,
                          R.top() + (R.height() - Arrow) / 2, Arrow, Arrow);
    DrawThemedBackground(P, teMenu, MENU_POPUPSUBMENU, State, ArrowRect);
  }
}

// Fills the item in the bar colour, since there is no hover or pressed highlight. If the item
// reaches the widget's bottom row, that row is painted in the window colour, so the line from
// CE_MenuBarEmptyArea runs on under the item. Text is centred, grey when disabled.
void TDarkStyle::DrawMenuBarItem(const QStyleOption* Option, QPainter* Painter, const QWidget* Widget) const
{
  const auto& Item = *qstyleoption_cast<const QStyleOptionMenuItem*>(Option);
  QPainter& P = *Painter;
  // Bar items are text on the bar's own background, without a highlight.
  P.fillRect(Item.rect, QColor(dcMenuBackground));
  if (Widget && Item.rect.bottom() >= Widget->rect().bottom())
    P.fillRect(QRect(Item.rect.left(), Widget->rect().bottom(), Item.rect.width(), 1), QColor(dcWindow));
  int Flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
  if (!proxy()->styleHint(SH_UnderlineShortcut, Option, Widget))
    Flags |= Qt::TextHideMnemonic;
  P.save();
  P.setPen(QColor((Item.state & State_Enabled) ? dcBtnText : dcGrayText));
  P.drawText(Item.rect, Flags, Item.text);
  P.restore();
}

// For a slider, the dark channel is painted first. The groove is then removed from a copy of the
// option, so the base style draws only the handle and ticks on top. A spin box is drawn whole by
// the base style first. Then the dark vertical up-down arrows cover the union of its two button
// rectangles, unless it shows no buttons. Reversing that order would let the base buttons paint
// over the dark ones.
void TDarkStyle::drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                                    const QWidget* Widget) const
{
  if (!Option || !Painter)
    return;
  if (Control == CC_Slider) {
    if (const auto* Slider = qstyleoption_cast<const QStyleOptionSlider*>(Option)) {
      QStyleOptionSlider Rest(*Slider);
      if (Slider->subControls & SC_SliderGroove) {
        const QRect Groove = proxy()->subControlRect(CC_Slider, Slider, SC_SliderGroove, Widget);
        Guarded([&] { DrawDarkTrackBarChannel(*Painter, Groove); return true; });
        Rest.subControls &= ~SC_SliderGroove;
      }
      QProxyStyle::drawComplexControl(Control, &Rest, Painter, Widget);
      return;
    }
  }
  QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
  if (Control == CC_SpinBox) {
    const auto* Spin = qstyleoption_cast<const QStyleOptionSpinBox*>(Option);
    if (!Spin || Spin->buttonSymbols == QAbstractSpinBox::NoButtons)
      return;
    const QRect Buttons = proxy()->subControlRect(CC_SpinBox, Spin, SC_SpinBoxUp, Widget)
                              .united(proxy()->subControlRect(CC_SpinBox, Spin, SC_SpinBoxDown, Widget));
    Guarded([&] { DrawDarkUpDown(*Painter, Buttons, false, Spin->state & State_Enabled); return true; });
  }
}
