#pragma once
// The window and window text colours of the current theme, for windows that paint with them (the
// activity calendar): the light palette's until dark mode is enabled, the dark ones after.

#include <QColor>

QColor ThemeWindowColor();
QColor ThemeWindowTextColor();
