#pragma once
// Every window of the program fits the screen it appears on: a stored placement or a designed
// size larger than the screen's available area (a small screen, or a large scale factor) would put
// buttons and the status bar out of reach.

#include <QRect>

class QScreen;
class QWidget;

// Window cut to the size of Area, then moved inside it. An invalid Area changes nothing.
QRect FitRect(const QRect& Window, const QRect& Area);

// The screen at the rectangle's centre, else at its top-left point, else the primary screen.
QScreen* ScreenAt(const QRect& Rect);

// Makes a top-level window fit the available area of the screen it is on: smaller when it is
// larger (its minimum size gives way too), moved in when it reaches outside. Its frame counts
// once the window system has told its size.
void FitOnScreen(QWidget& Window);
