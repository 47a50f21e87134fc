#pragma once
// Dark mode: one dark palette and one dark style for the whole application, applied once at start
// and never undone; a change of the setting takes effect at the next start. The rest of the program
// sees only TDarkMode, StartDarkMode and the theme colours of ThemeColors.h.
// Everything here runs on the GUI thread.

#include <QColor>
#include <QObject>

#include <functional>

class QWidget;

class TDarkMode : public QObject
{
  Q_OBJECT

public:
  // Whether dark mode can be applied in this process; asked once, at construction.
  using TProbe = std::function<bool()>;

  // Owner: the main window, which frees the controller. Probe: DefaultDarkModeProbe when empty.
  explicit TDarkMode(QObject* Owner, TProbe Probe = {});

  // Enables the dark-mode command of the main window.
  bool IsDarkModeAvailable() const { return FAvailable; }
  // Installs the dark style and palette for the whole application. Does nothing when dark mode is
  // not available, when this controller has applied it already, or when another one did (the
  // application keeps one dark style).
  void EnableDarkMode();
  bool Applied() const { return FApplied; }

  // The dark window and window text colours, whether or not dark mode was enabled.
  static QColor WindowColor();
  static QColor WindowTextColor();

private:
  bool FAvailable = false;
  bool FApplied = false;
};

// True when there is an application object with widgets and the Fusion style the dark style is
// built on.
bool DefaultDarkModeProbe();

// The main window's start-up step: a controller owned by MainWindow, with dark mode enabled when
// the setting DarkMode is on. Returns the controller (its availability enables the command).
TDarkMode* StartDarkMode(QObject* MainWindow, bool DarkModeSetting);
