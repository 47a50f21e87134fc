#pragma once
// The dark drawing, as pure functions: each paints one part into a QPainter from the Windows theme
// part and state numbers it stands for, with the colours of the dark table, and keeps no state.
// Rectangles are QRects; a "line to" a point leaves that point out, as the drawing was designed.
// Nothing here throws; a missing glyph image draws nothing.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <utility>
#include <vector>

class QPainter;

// ---- Edges

inline constexpr unsigned BDR_RAISEDOUTER = 0x1;
inline constexpr unsigned BDR_SUNKENOUTER = 0x2;
inline constexpr unsigned BDR_RAISEDINNER = 0x4;
inline constexpr unsigned BDR_SUNKENINNER = 0x8;
inline constexpr unsigned EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr unsigned EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr unsigned BF_LEFT = 0x1;
inline constexpr unsigned BF_TOP = 0x2;
inline constexpr unsigned BF_RIGHT = 0x4;
inline constexpr unsigned BF_BOTTOM = 0x8;
inline constexpr unsigned BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
inline constexpr unsigned BF_ADJUST = 0x2000;

// Flat 1-pixel edges: raised lines are light (66) at the left and top and dark (35) at the right
// and bottom, sunken ones the reverse. With BF_ADJUST, Rect becomes the area inside the edges.
// False, and nothing drawn, for an empty rectangle.
bool DrawEdgeDark(QPainter& P, QRect& Rect, unsigned Edge, unsigned Flags);
// The same on a copy of Dest; Content (when given and with BF_ADJUST) receives the adjusted copy.
// Always 0 (success).
int DrawThemeEdgeDark(QPainter& P, const QRect& Dest, unsigned Edge, unsigned Flags, QRect* Content);

// ---- Theme elements, parts and states

enum TThemeElement : int {
  teButton = 0,
  teHeader = 5,
  teMenu = 7,
  teToolBar = 18,
  teToolTip = 19,
  teTreeView = 22,
  teWindow = 23,
};

inline constexpr int BP_PUSHBUTTON = 1;
inline constexpr int BP_RADIOBUTTON = 2;
inline constexpr int BP_CHECKBOX = 3;
inline constexpr int BP_GROUPBOX = 4;

inline constexpr int HP_HEADERITEM = 1;
inline constexpr int HP_HEADERITEMRIGHT = 3;

inline constexpr int MENU_BARBACKGROUND = 7;
inline constexpr int MENU_BARITEM = 8;
inline constexpr int MENU_POPUPCHECK = 11;
inline constexpr int MENU_POPUPCHECKBACKGROUND = 12;
inline constexpr int MENU_POPUPGUTTER = 13;
inline constexpr int MENU_POPUPITEM = 14;
inline constexpr int MENU_POPUPSEPARATOR = 15;
inline constexpr int MENU_POPUPSUBMENU = 16;
// Popup item states.
inline constexpr int MPI_NORMAL = 1;
inline constexpr int MPI_HOT = 2;
inline constexpr int MPI_DISABLED = 3;
inline constexpr int MPI_DISABLEDHOT = 4;

inline constexpr int TP_BUTTON = 1;
// Tool button states.
inline constexpr int TS_NORMAL = 1;
inline constexpr int TS_HOT = 2;
inline constexpr int TS_PRESSED = 3;
inline constexpr int TS_DISABLED = 4;
inline constexpr int TS_CHECKED = 5;
inline constexpr int TS_HOTCHECKED = 6;

// Tab items 1..8: 1 plain, +1 with a left edge (first tab), +2 with a right edge (last tab), +3 both
// (an only tab); 5..8 the same for the selected tab. 9 is the pane.
inline constexpr int TABP_TABITEM = 1;
inline constexpr int TABP_TOPTABITEM = 5;
inline constexpr int TABP_PANE = 9;
inline constexpr int TIS_NORMAL = 1;
inline constexpr int TIS_HOT = 2;
inline constexpr int TIS_SELECTED = 3;
inline constexpr int TIS_DISABLED = 4;

inline constexpr int PP_TRANSPARENTBAR = 11;
inline constexpr int PP_TRANSPARENTBARVERT = 12;

// The background of a themed element's part. Header items, menu parts, tool-bar buttons and the
// button parts are drawn here; other elements draw nothing. False when the part belongs to the
// base style (push buttons), which then draws it.
bool DrawThemedBackground(QPainter& P, int Element, int Part, int State, const QRect& R);
// The text colour of a themed element's part: tool tips 53; disabled popup menu items and push
// buttons grey 160; everything else white.
QColor ThemedTextColor(int Element, int Part, int State);

void DrawDarkHeader(QPainter& P, int Part, int State, const QRect& R);
void DrawDarkMenuPart(QPainter& P, int Part, int State, const QRect& R);
void DrawDarkToolButton(QPainter& P, int Part, int State, const QRect& R);
// Button parts other than push buttons; false for a push button (base style).
bool DrawDarkButtonPart(QPainter& P, int Part, int State, const QRect& R);
void DrawDarkGroupBox(QPainter& P, const QRect& R);
void DrawDarkTab(QPainter& P, int Part, int State, const QRect& R);
// The track of a progress bar; false for other parts (the base style draws the fill).
bool DrawDarkProgress(QPainter& P, int Part, const QRect& R);

// ---- Check box and radio button glyphs

// The largest of 32, 28, 24, 20 that fits both sides, else 16.
int GlyphSize(int Width, int Height);
// The glyph resource for a button part (BP_CHECKBOX or BP_RADIOBUTTON) in a state, such as
// ":/CHECK_ON_24"; empty for states that show no glyph (mixed check boxes among them).
QString GlyphResource(int Part, int State, int Size);
// Every pixel grey by Y = 0.2125 R + 0.7154 G + 0.0721 B (rounded half to even), alpha kept.
QImage GreyImage(const QImage& Image);
// Centres the glyph for Part/State in R; states 4 and 8 (disabled) are greyed. The glyph size is
// chosen in device pixels, so a high-density screen gets the sharp larger image.
void DrawDarkCheckBox(QPainter& P, int State, const QRect& R);
void DrawDarkRadioButton(QPainter& P, int State, const QRect& R);

// ---- Widget parts of the dark widget set

// Status-bar panel text rectangles: panels from x = 1, each text from 4 pixels into its panel,
// as wide as the panel and as high as the client area.
std::vector<QRect> StatusBarTextRects(const std::vector<int>& PanelWidths, int ClientHeight);
// The six 4 x 4 squares of the size grip in the corner left of Right and above Bottom.
std::vector<QRect> SizeGripSquares(int Right, int Bottom);
void DrawDarkSizeGrip(QPainter& P, const QRect& R);

// The two buttons of an up-down control: left/right when Horizontal, else top/bottom; an odd size
// makes them share the middle line.
std::pair<QRect, QRect> UpDownHalves(const QRect& Client, bool Horizontal);
// Fits an arrow's base to its depth (base = 2 depth - 1) with at least depth 3 and base 5.
void FitArrowSize(int& Base, int& Depth);
enum class TArrowDirection { Left, Right, Up, Down };
void DrawUpDownArrow(QPainter& P, const QRect& R, TArrowDirection Direction, bool Enabled);
void DrawDarkUpDown(QPainter& P, const QRect& Client, bool Horizontal, bool Enabled);

// A framed scroll box: outline 35 and a ring of Border - 1 pixels in 66 inside it.
void DrawDarkScrollBoxFrame(QPainter& P, const QRect& Window, int Border);
// A slider's channel: a 6 x 6 rounded rectangle, outline 35, filled 53.
void DrawDarkTrackBarChannel(QPainter& P, const QRect& R);
// Tree lines and a boxed plus or minus, in grey 160, on the view's background 42.
void DrawDarkTreeBranch(QPainter& P, const QRect& R, bool HasChildren, bool Open, bool Item, bool Sibling);
