/*
 * Maps each member of TSettings that table CONFIG keeps onto a typed config value and back, using
 * one table of key names and member pointers. Load starts from Defaults and reads each key, with
 * the default's stored form as the fallback, then corrects values the window cannot use. Save
 * writes the same keys in the same order inside one transaction, then the window keys. ToConfig
 * and FromConfig choose the stored kind from the member pointer's type at compile time. A new row
 * therefore needs only a key name and a member of one of the variant's five types.
 */
#include "Core.Settings.h"

#include "Core.Lang.h"
#include "OSUtil.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

using S = TSettings;

// The order here is the order of reads and writes. Only AutoUpdateChecked sets WholeDay, so only
// it is cut to midnight on both paths.
const TSettingKey Keys[] = {
    {"GenRescanFreq", &S::RescanFreq},
    {"GenNextRescan", &S::NextRescan},
    {"GenIfName", &S::AdapterName},
    {"GenMaxThreads", &S::MaxThreads},
    {"GenMinToTray", &S::MinToTray},
    {"GenSortColumn", &S::SortColumn},
    {"GenSortDesc", &S::SortDesc},
    {"GenSoundAlert", &S::SoundAlert},
    {"GenExecCommand", &S::ExecCommand},
    {"Language", &S::Language},
    {"AutoUpdateEnabled", &S::AutoUpdateEnabled},
    {"AutoUpdateChecked", &S::AutoUpdateChecked, true},
    {"AdvCustRange", &S::CustomRange},
    {"AdvAutoKnownLaa", &S::AutoKnownLaa},
    {"AdvDhcpMonitor", &S::DhcpMonitor},
    {"AdvOnlineRecog", &S::OnlineRecog},
    {"AdvDataRetention", &S::DataRetention},
    {"AdvAutoSmtp", &S::AutoSmtp},
    {"AdvEmailOnce", &S::EmailOnce},
    {"AdvEnableMail", &S::EnableMail},
    {"AdvMailServer", &S::MailServer},
    {"AdvMailSender", &S::MailSender},
    {"AdvRecipients", &S::Recipients},
    {"AdvMailUserName", &S::MailUserName},
    {"AdvMailPassword", &S::MailPassword},
    {"AdvMailConnection", &S::MailConnection},
    {"AdvRelayServer", &S::RelayServer},
    {"AdvRelaySender", &S::RelaySender},
    {"AdvRelayUserName", &S::RelayUserName},
    {"AdvRelayPassword", &S::RelayPassword},
    {"ViewMACSeparator", &S::MACSeparator},
    {"DarkMode", &S::DarkMode},
    // The window keys follow DarkMode; Save writes them itself.
};

// The stored form of a member's value, also used as the default of a read.
TConfigValue ToConfig(const TSettings& Settings, const TSettingKey& Key)
{
  // The lambda is instantiated once for each member-pointer type of the variant, and the
  // if-constexpr chain picks the stored kind. Both integer widths widen to int64 without loss, and
  // a whole-day date drops its fraction, so 45000.75 is stored as 45000.
  return std::visit(
      [&](auto Member) -> TConfigValue {
        const auto& Value = Settings.*Member;
        using T = std::decay_t<decltype(Value)>;
        if constexpr (std::is_same_v<T, bool>)
          return Value;
        else if constexpr (std::is_same_v<T, std::string>)
          return Value;
        else if constexpr (std::is_same_v<T, TDateTime>)
          return TConfigDateTime{Key.WholeDay ? std::trunc(Value) : Value};
        else
          return std::int64_t{Value};
      },
      Key.Member);
}

// The mirror of ToConfig: the stored value is converted to the member's kind, and an integer is
// cast down to the member's own width.
void FromConfig(TSettings& Settings, const TSettingKey& Key, const TConfigValue& Stored)
{
  std::visit(
      [&](auto Member) {
        auto& Value = Settings.*Member;
        using T = std::decay_t<decltype(Value)>;
        if constexpr (std::is_same_v<T, bool>)
          Value = ConfigToBool(Stored);
        else if constexpr (std::is_same_v<T, std::string>)
          Value = ConfigToStr(Stored);
        else if constexpr (std::is_same_v<T, TDateTime>)
          Value = Key.WholeDay ? std::trunc(ConfigToDateTime(Stored)) : ConfigToDateTime(Stored);
        else
          Value = static_cast<T>(ConfigToInt(Stored));
      },
      Key.Member);
}

// Widens the default to int64, the same integer kind that Save writes the window keys with.
std::int32_t ReadInt(TDatabase& Db, const char* Key, std::int32_t Default)
{
  return ConfigToInt(Db.ReadConfig(Key, std::int64_t{Default}));
}

} // namespace

std::span<const TSettingKey> SettingKeys()
{
  return Keys;
}

TSettings TSettings::Defaults()
{
  // Language and DarkMode depend on the running system, so a freshly constructed TSettings alone
  // is not the default.
  TSettings Result;
  Result.Language = Lang->CurrentName();
  Result.DarkMode = OSUtil().SystemUsesDarkTheme();
  return Result;
}

TSettings TSettings::Load(TDatabase& Db)
{
  TSettings Result = Defaults();
  // Each read's fallback is the default in stored form, so a missing key leaves that member at its
  // default.
  for (const TSettingKey& Key : Keys)
    FromConfig(Result, Key, Db.ReadConfig(Key.Key, ToConfig(Result, Key)));
  // More probe threads than the settings dialog offers run out of file descriptors on a large
  // subnet; fewer than one would start nothing and never end the scan.
  Result.MaxThreads = std::clamp(Result.MaxThreads, MinMaxThreads, MaxMaxThreads);
  // Any other separator would empty every MAC text.
  if (Result.MACSeparator > msColon)
    Result.MACSeparator = Defaults().MACSeparator;
  return Result;
}

void TSettings::LoadWindowPlacement(TDatabase& Db)
{
  WindowTop = ReadInt(Db, "WindowTop", 0);
  WindowLeft = ReadInt(Db, "WindowLeft", 0);
  WindowHeight = ReadInt(Db, "WindowHeight", 0);
  WindowWidth = ReadInt(Db, "WindowWidth", 0);
  WindowMaximized = ConfigToBool(Db.ReadConfig("WindowMaximized", false));
}

void TSettings::Save(TDatabase& Db) const
{
  // Commit is reached only after every write has succeeded; a throw leaves Tx uncommitted.
  TSQLiteTransaction Tx(Db);
  for (const TSettingKey& Key : Keys)
    Db.WriteConfig(Key.Key, ToConfig(*this, Key));
  // While maximised, the bounds are left as stored, so the last normal-size placement is kept for
  // the next restore.
  if (!WindowMaximized) {
    Db.WriteConfig("WindowLeft", std::int64_t{WindowLeft});
    Db.WriteConfig("WindowTop", std::int64_t{WindowTop});
    Db.WriteConfig("WindowWidth", std::int64_t{WindowWidth});
    Db.WriteConfig("WindowHeight", std::int64_t{WindowHeight});
  }
  Db.WriteConfig("WindowMaximized", WindowMaximized);
  Tx.Commit();
}
