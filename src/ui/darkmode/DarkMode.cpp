/*
 * Builds the controller that installs one dark style for the whole application. Construction asks
 * the probe once whether dark mode can run. EnableDarkMode then installs the dark style and its
 * palette, after which the controller counts as applied. The static colour getters read the dark
 * colour table and work without any state.
 */
#include "DarkMode.h"

#include "DarkMode.Colors.h"
#include "DarkMode.Style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <QWidget>

#include <memory>

namespace {

bool IsDarkStyle(const QStyle* Style)
{
  return qobject_cast<const TDarkStyle*>(Style) != nullptr;
}

} // namespace

TDarkMode::TDarkMode(QObject* Owner, TProbe Probe) : QObject(Owner)
{
  FAvailable = Probe ? Probe() : DefaultDarkModeProbe();
}

void TDarkMode::EnableDarkMode()
{
  if (!FAvailable || FApplied)
    return;
  // An application already running the dark style keeps it, but this controller still marks itself
  // applied.
  if (!IsDarkStyle(QApplication::style())) {
    // The application owns the style from here on; the palette in use now gives the table its
    // two light entries.
    auto* Style = new TDarkStyle(QApplication::palette());
    QApplication::setStyle(Style);
    QApplication::setPalette(Style->standardPalette());
  }
  FApplied = true;
}

QColor TDarkMode::WindowColor()
{
  return QColor(dcWindow);
}

QColor TDarkMode::WindowTextColor()
{
  return QColor(dcWindowText);
}

bool DefaultDarkModeProbe()
{
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return false;
  // Fusion is created only to check that it exists, and unique_ptr frees it on return.
  const std::unique_ptr<QStyle> Fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  return Fusion != nullptr;
}

TDarkMode* StartDarkMode(QObject* MainWindow, bool DarkModeSetting)
{
  auto* Controller = new TDarkMode(MainWindow);
  if (DarkModeSetting)
    Controller->EnableDarkMode();
  return Controller;
}
