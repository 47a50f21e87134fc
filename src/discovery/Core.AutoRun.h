#pragma once
// The per-user start-up entry that makes the desktop session start the program at logon: an XDG
// autostart file "$XDG_CONFIG_HOME/autostart/Corvane.desktop".

#include <string>

class TAutoRunStatus
{
public:
  // True exactly when the entry exists, whatever it holds; never raises.
  bool GetEnabled() const;
  // True writes the entry with the running program's quoted path unless one exists already (an
  // existing entry is left as it is); false deletes it when it exists. Raises std::system_error
  // when the entry cannot be written or deleted.
  void SetEnabled(bool Value);

  bool Enabled() const { return GetEnabled(); }

  // The entry's file name; follows $XDG_CONFIG_HOME (else ~/.config) each time it is asked.
  static std::string EntryPath();
  // The Exec value for a program path: quoted and escaped by the desktop entry rules.
  static std::string ExecValue(const std::string& ProgramPath);
};

// The process-wide instance.
TAutoRunStatus& AutoRunStatus();
