#include "ThemeColors.h"

#include "DarkMode.h"
#include "DarkMode.Style.h"

#include <QApplication>
#include <QPalette>

namespace {

// Dark mode is on exactly when the application runs the dark style, so the colours need no state
// of their own.
bool DarkModeOn()
{
  return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
         qobject_cast<const TDarkStyle*>(QApplication::style());
}

} // namespace

QColor ThemeWindowColor()
{
  return DarkModeOn() ? TDarkMode::WindowColor() : QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
}

QColor ThemeWindowTextColor()
{
  return DarkModeOn() ? TDarkMode::WindowTextColor()
                      : QGuiApplication::palette().color(QPalette::Active, QPalette::Text);
}
