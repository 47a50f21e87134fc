/*
 * Defines the theme colours, starting as white windows with black text.
 */
#include "GUI.Theme.h"

QColor ThemeWindowColor{255, 255, 255};
QColor ThemeWindowTextColor{0, 0, 0};
