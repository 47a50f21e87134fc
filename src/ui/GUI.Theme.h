#pragma once
// The window and window text colours of the current theme, for windows that paint with them (the
// activity calendar). They hold the light theme's colours; the main window sets them when it starts
// in another theme.

#include <QColor>

extern QColor ThemeWindowColor;
extern QColor ThemeWindowTextColor;
