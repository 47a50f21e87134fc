#pragma once
// The main window's settings as one value: every key of table CONFIG that the window keeps, read
// and written through one table of keys, members and defaults. Dialogs edit a copy and hand it
// back; nothing outside the window needs the window's own fields.

#include "Core.Database.h"
#include "Core.Formatter.h"
#include "General.DateTime.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>

struct TSettings
{
  std::int32_t RescanFreq = 30;   // GenRescanFreq: minutes between scheduled scans; 0 or less: none
  TDateTime NextRescan = 0;       // GenNextRescan: 0 = nothing scheduled
  std::string AdapterName;        // GenIfName: display name of the chosen adapter
  std::int32_t MaxThreads = 128;  // GenMaxThreads: read clamped to MinMaxThreads..MaxMaxThreads
  bool MinToTray = false;         // GenMinToTray
  std::int32_t SortColumn = 0;    // GenSortColumn: sort column of the device view
  std::int32_t SortDesc = 0;      // GenSortDesc: 1 descending
  std::string SoundAlert;         // GenSoundAlert: sound file of the alert
  std::string ExecCommand;        // GenExecCommand: program started by the alert
  std::string Language;           // Language
  bool AutoUpdateEnabled = true;  // AutoUpdateEnabled
  TDateTime AutoUpdateChecked = 0; // AutoUpdateChecked: a whole day, read and written at midnight
  // AdvCustRange, kept as stored: a text that does not parse is kept until the user changes it.
  std::string CustomRange;
  bool AutoKnownLaa = false;      // AdvAutoKnownLaa
  bool DhcpMonitor = true;        // AdvDhcpMonitor
  bool OnlineRecog = true;        // AdvOnlineRecog
  std::uint8_t DataRetention = drYear; // AdvDataRetention: 0 one month, 1 one year, 2 indefinitely
  bool AutoSmtp = true;           // AdvAutoSmtp: mail through the relay account below
  bool EmailOnce = true;          // AdvEmailOnce
  bool EnableMail = false;        // AdvEnableMail
  std::string MailServer;         // AdvMailServer: host or host:port (ReadMailServer, Core.Email)
  std::string MailSender;         // AdvMailSender
  std::string Recipients;         // AdvRecipients
  std::string MailUserName;       // AdvMailUserName
  std::string MailPassword;       // AdvMailPassword
  std::uint8_t MailConnection = 0; // AdvMailConnection: 0 regular, 1 STARTTLS, 2 TLS
  // The relay account behind AutoSmtp (AdvRelay...); empty until the user names one.
  std::string RelayServer, RelaySender, RelayUserName, RelayPassword;
  std::uint8_t MACSeparator = msDash; // ViewMACSeparator: 0 none, 1 '-', 2 ':'; other stored values read as 1
  bool DarkMode = false;          // DarkMode
  // The window keys: read by LoadWindowPlacement, written by Save after DarkMode (the bounds only
  // while the window is not maximised).
  std::int32_t WindowLeft = 0, WindowTop = 0, WindowWidth = 0, WindowHeight = 0;
  bool WindowMaximized = false;

  static constexpr std::int32_t MinMaxThreads = 64;
  static constexpr std::int32_t MaxMaxThreads = 256;

  // The defaults: the member initializers above, Language := the translation table's current
  // language, DarkMode := whether the system's theme is dark.
  static TSettings Defaults();
  // Reads every key but the window keys, in table order; a missing key gives its default. Raises
  // the database's error.
  static TSettings Load(TDatabase& Db);
  // Reads the window keys in the order WindowTop, WindowLeft, WindowHeight, WindowWidth,
  // WindowMaximized.
  void LoadWindowPlacement(TDatabase& Db);
  // Writes every key in table order in one transaction; on any failure nothing is committed and
  // the error passes on.
  void Save(TDatabase& Db) const;

  friend bool operator==(const TSettings&, const TSettings&) = default;
};

// One row of the key table. A missing key reads as the member's value in Defaults().
using TSettingMember = std::variant<std::int32_t TSettings::*, std::uint8_t TSettings::*, bool TSettings::*,
                                    std::string TSettings::*, TDateTime TSettings::*>;
struct TSettingKey
{
  const char* Key;
  TSettingMember Member;
  // A date-time held as a whole day (the date part), written back as that day at midnight.
  bool WholeDay = false;
};

// Every key that Load reads and Save writes, in their order (the window keys not included).
std::span<const TSettingKey> SettingKeys();
