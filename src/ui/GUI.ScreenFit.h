#pragma once
// Every window of the program fits the screen it appears on: a stored placement or a designed
// size larger than the screen's available area (a small screen, or a large scale factor) would put
// buttons and the status bar out of reach. The window manager's frame (title bar and borders) counts.

#include <QRect>

class QScreen;
class QWidget;

// Window cut to the size of Area, then moved inside it. An invalid Area changes nothing.
QRect FitRect(const QRect& Window, const QRect& Area);

// The screen at the rectangle's centre, else at its top-left point, else the primary screen.
QScreen* ScreenAt(const QRect& Rect);

// Makes a top-level window, frame included, fit the available area of the screen it is on: smaller
// when it is larger (its minimum size gives way too), moved in when it reaches outside. Before the
// window manager has framed the window, the room of the frame last seen on another window is kept
// free; the window is fitted again each time its frame changes (it arrives some time after the
// window is shown), while the window is neither maximised, full screen nor minimised. The place
// the X server has counts: one that the window manager has not applied is asked for again.
void FitOnScreen(QWidget& Window);
