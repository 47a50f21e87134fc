#pragma once
// The program's one persistent store: settings (CONFIG), every device ever seen (DEVICE), MAC-prefix
// rules (PARTIAL) and hourly sightings (ACTIVITY). Used on the GUI thread only.

#include "General.DateTime.h"
#include "General.SQLiteDB.h"
#include "NetUtil.h"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

// The longest comment (Info) the program edits, shows or imports, in UTF-16 units: far beyond any
// note a user writes, and short enough that a text box lays it out at once.
inline constexpr int MaxCommentLength = 4096;

// One row of table DEVICE.
struct TDeviceItem
{
  explicit TDeviceItem(const THWAddr& MAC);

  THWAddr HWAddr;
  std::string Info;
  bool Known = false;
  bool Emailed = false;
  TDateTime LastSeen = 0;
};

// A date-time setting, kept apart from the numbers so the variant knows how to store it.
struct TConfigDateTime
{
  TDateTime Value = 0;
  friend bool operator==(const TConfigDateTime&, const TConfigDateTime&) = default;
};

// A setting's value: the kind of the default (reading) or of the value (writing) chooses the
// stored form. Booleans are written as -1/0 and read back as integers.
using TConfigValue = std::variant<std::monostate, std::string, std::int64_t, bool, TConfigDateTime>;

// A read setting as the callers want it: any non-zero integer is true.
bool ConfigToBool(const TConfigValue& Value);
std::int32_t ConfigToInt(const TConfigValue& Value);
std::string ConfigToStr(const TConfigValue& Value);
TDateTime ConfigToDateTime(const TConfigValue& Value);

// Values of the setting AdvDataRetention: how much of the hourly sightings a purge keeps.
enum : std::uint8_t
{
  drMonth = 0,       // the previous month
  drYear = 1,        // the previous year
  drIndefinitely = 2 // everything
};

class TDatabase : public TSQLiteDB
{
public:
  // How long the open waits for another process's lock on the file (another copy of the program,
  // a backup tool) before it works on without checking the schema; never a reason to give up the
  // file.
  static constexpr int OpenBusyTimeout = 5000;
  // After the open: a locked file fails quickly instead of blocking the user interface.
  static constexpr int BusyTimeout = 60;

  TDatabase(TCreateKey Key, const std::string& FileName, int OpenWait = OpenBusyTimeout);

  // True when the file could not be used and this is SQLite's in-memory database: nothing is kept
  // after the program ends. FallbackReason then names the file and why it could not be used, or
  // says that no folder could be determined (for the message that tells the user); it is empty
  // while the file is in use.
  bool FellBackToMemory() const { return !FFallbackReason.empty(); }
  const std::string& FallbackReason() const { return FFallbackReason; }

  TConfigValue ReadConfig(const std::string& Name, const TConfigValue& Default);
  void WriteConfig(const std::string& Name, const TConfigValue& Value);

  // Retention: drMonth keeps the previous month, drYear the previous year, anything else everything.
  // Today is the local date the cut-off is counted from.
  void PurgeHistory(std::uint8_t Retention, TDateTime Today);
  void PurgeHistory(std::uint8_t Retention) { PurgeHistory(Retention, ::Today()); }

  void SaveDevice(const TDeviceItem& Item);
  // The same statement for many devices, prepared once. It opens no transaction: a caller writing
  // many rows wraps them in one. Between is called after each device with the number done; when it
  // returns false it stops there and returns false, and the caller rolls back.
  using TBetweenItems = std::function<bool(std::size_t Done)>;
  bool SaveDevices(const std::vector<TDeviceItem>& Items, const TBetweenItems& Between = {});
  // Deletes the devices and their activity in a transaction of its own (none may be open): all of
  // them, or on failure or when Between stops it, none. Between counts the devices whose activity
  // went.
  bool ForgetDevices(const std::vector<THWAddr>& MACs, const TBetweenItems& Between = {});
  void AddActivity(const THWAddr& MAC, const TIPAddr& IP);

  void BindHWAddr(const std::string& Name, const THWAddr& MAC);
  THWAddr ColumnHWAddr(const std::string& Name);

protected:
  void CreateSchema() override;

private:
  // Runs SQL once for each of Count items through one prepared statement, Bind binding item I.
  bool ExecForEach(const char* SQL, std::size_t Count, const std::function<void(std::size_t I)>& Bind,
                   const TBetweenItems& Between);
  bool ForeignKeysOn();
  void ForeignKeysOnAgain() noexcept;

  friend TDatabase& Database();
  void RunSchema();
  // True when some ACTIVITY row is dated before Day (yyyy-mm-dd).
  bool HasActivityBefore(const std::string& Day);
  void BindDevice(const TDeviceItem& Item);

  int FOpenWait;
  std::string FFallbackReason;
};

// The process-wide application name and configuration-file extension the file is named after.
inline constexpr const char* ApplicationName = "Corvane";
inline constexpr const char* ConfigExtension = ".DB";

// Opens the database on the first call: the legacy file when it exists, else the roaming one; an
// in-memory database when the file cannot be used (see FellBackToMemory). A file that another
// process holds locked is waited for, and used.
TDatabase& Database();
// Closes the database; a later call of Database opens it again.
void FreeDatabase();
// The two candidate paths, legacy first; empty when no folder for them can be determined.
std::string LegacyDatabasePath();
std::string RoamingDatabasePath();
