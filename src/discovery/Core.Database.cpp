#include "Core.Database.h"

#include "OSUtil.h"
#include "RTL.SysUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

bool ConfigToBool(const TConfigValue& Value)
{
  return ConfigToInt(Value) != 0;
}

std::int32_t ConfigToInt(const TConfigValue& Value)
{
  if (auto* i = std::get_if<std::int64_t>(&Value))
    return static_cast<std::int32_t>(*i);
  if (auto* b = std::get_if<bool>(&Value))
    return *b ? -1 : 0;
  return 0;
}

std::string ConfigToStr(const TConfigValue& Value)
{
  if (auto* s = std::get_if<std::string>(&Value))
    return *s;
  return {};
}

TDateTime ConfigToDateTime(const TConfigValue& Value)
{
  if (auto* d = std::get_if<TConfigDateTime>(&Value))
    return d->Value;
  return 0;
}

namespace {

// Another connection holds the file or one of its tables: worth waiting for, never a broken file.
bool IsLockError(const ESQLiteException& E)
{
  const std::string_view message = E.what();
  for (const int code : {SQLITE_BUSY, SQLITE_LOCKED}) {
    const std::string text = TSQLiteDB::ResultCodeText(code);
    if (message.substr(0, text.size()) == text)
      return true;
  }
  return false;
}

} // namespace

TDatabase::TDatabase(TCreateKey Key, const std::string& FileName, int OpenWait)
    : TSQLiteDB(Key, FileName), FOpenWait(OpenWait)
{
}

// The wait for other writers is set before the first statement touches the file. A lock may also
// be refused at once (SQLite does so where waiting could deadlock), so the whole idempotent schema
// is tried again until the wait is used up. A file still locked then stays in use: its schema was
// complete when the other program could use it, and a later statement reports the lock.
void TDatabase::CreateSchema()
{
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(FOpenWait);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    SetBusyTimeout(int(std::max<std::chrono::milliseconds::rep>(left.count(), 1)));
    try {
      RunSchema();
      break;
    } catch (const ESQLiteException& E) {
      if (InTransaction()) {
        try {
          Rollback();
        } catch (const ESQLiteException&) {
          // SQLite may have rolled back already.
        }
      }
      if (!IsLockError(E))
        throw;
      if (Clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  SetBusyTimeout(BusyTimeout);
}

void TDatabase::RunSchema()
{
  ExecSQL("PRAGMA temp_store = 2");
  ExecSQL("PRAGMA foreign_keys = ON");
  ExecSQL("PRAGMA journal_mode = DELETE");
  ExecSQL("PRAGMA synchronous = NORMAL");
  ExecSQL("CREATE TABLE IF NOT EXISTS CONFIG (NAME NOT NULL PRIMARY KEY, VALUE)");
  ExecSQL("CREATE TABLE IF NOT EXISTS DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, "
          "INFO TEXT NOT NULL, LAST_SEEN DATETIME NOT NULL)");
  ExecSQL("CREATE TABLE IF NOT EXISTS PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL)");
  ExecSQL("CREATE TABLE IF NOT EXISTS ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT "
          "NULL CHECK (HOUR BETWEEN 0 AND 23), PRIMARY KEY(HWADDR, DAY, HOUR), FOREIGN KEY(HWADDR) REFERENCES "
          "DEVICE(HWADDR) ON UPDATE CASCADE ON DELETE CASCADE)");
  // Each step changes the table and records the new version together, so an interrupted step (a
  // lock, another copy upgrading at the same moment) is done again whole or not at all.
  BeginTransaction();
  if (UserVersion() == 0) {
    ExecSQL("ALTER TABLE ACTIVITY ADD COLUMN IPADDR TEXT");
    SetUserVersion(1);
  }
  Commit();
  BeginTransaction();
  if (UserVersion() == 1) {
    ExecSQL("ALTER TABLE DEVICE ADD COLUMN EMAILED BOOLEAN NOT NULL DEFAULT 0");
    SetUserVersion(2);
  }
  Commit();
}

TConfigValue TDatabase::ReadConfig(const std::string& Name, const TConfigValue& Default)
{
  TSQLiteStatement stmt(*this, "SELECT VALUE FROM CONFIG WHERE NAME = :NAME");
  BindText("NAME", Name);
  TConfigValue result = Default;
  if (Step()) {
    if (std::holds_alternative<std::string>(Default))
      result = ColumnText("VALUE");
    else if (std::holds_alternative<std::int64_t>(Default) || std::holds_alternative<bool>(Default))
      result = std::int64_t{ColumnInt("VALUE")};
    else if (std::holds_alternative<TConfigDateTime>(Default))
      result = TConfigDateTime{ColumnDateTime("VALUE")};
    else
      result = std::monostate{};
  }
  stmt.Finalize();
  return result;
}

void TDatabase::WriteConfig(const std::string& Name, const TConfigValue& Value)
{
  TSQLiteStatement stmt(*this, "INSERT OR REPLACE INTO CONFIG VALUES (:NAME, :VALUE)");
  BindText("NAME", Name);
  if (auto* s = std::get_if<std::string>(&Value))
    BindText("VALUE", *s);
  else if (std::holds_alternative<std::int64_t>(Value) || std::holds_alternative<bool>(Value))
    BindInt("VALUE", ConfigToInt(Value));
  else if (auto* d = std::get_if<TConfigDateTime>(&Value))
    BindDateTime("VALUE", d->Value);
  ExecPrepared();
  stmt.Finalize();
}

void TDatabase::PurgeHistory(std::uint8_t Retention, TDateTime Today)
{
  int year, month, day;
  DecodeDate(Today, year, month, day);
  TDateTime cutoff;
  if (Retention == drMonth)
    cutoff = month == 1 ? EncodeDate(year - 1, 12, 1) : EncodeDate(year, month - 1, 1);
  else if (Retention == drYear)
    cutoff = EncodeDate(year - 1, 1, 1);
  else
    return;
  const std::string day10 = DateTimeToSQL(cutoff, false);

  std::int64_t removed = 0;
  if (HasActivityBefore(day10)) {
    TSQLiteStatement stmt(*this, "DELETE FROM ACTIVITY WHERE DAY < :DAY");
    BindText("DAY", day10);
    ExecPrepared();
    removed += Changes();
    stmt.Finalize();
  }
  {
    TSQLiteStatement stmt(*this, "DELETE FROM DEVICE WHERE LAST_SEEN < :LAST_SEEN");
    BindText("LAST_SEEN", day10);
    ExecPrepared();
    removed += Changes();
    stmt.Finalize();
  }
  if (removed >= 1)
    Vacuum();
}

// The delete by day reads every row, as no index starts with the day, also when none is old: at
// every start that would be a year of activity. Each device's oldest row is the first of its
// rows in the primary key, so one step per device with activity finds whether any is old.
bool TDatabase::HasActivityBefore(const std::string& Day)
{
  TSQLiteStatement stmt(*this, "SELECT HWADDR, DAY FROM ACTIVITY WHERE HWADDR > :HWADDR ORDER BY HWADDR, DAY "
                               "LIMIT 1");
  std::string mac;
  bool found = false;
  for (;;) {
    BindText("HWADDR", mac);
    if (!Step())
      break;
    if (ColumnText(1) < Day) {
      found = true;
      break;
    }
    mac = ColumnText(0);
    Reset();
  }
  stmt.Finalize();
  return found;
}

TDeviceItem::TDeviceItem(const THWAddr& MAC) : HWAddr(MAC), LastSeen(Now()) {}

namespace {
const char* const SaveDeviceSQL =
    "INSERT INTO DEVICE (HWADDR, KNOWN, EMAILED, INFO, LAST_SEEN) VALUES (:HWADDR, :KNOWN, :EMAILED, :INFO, "
    ":LAST_SEEN) ON CONFLICT(HWADDR) DO UPDATE SET KNOWN = excluded.KNOWN, EMAILED = excluded.EMAILED, INFO = "
    "excluded.INFO, LAST_SEEN = excluded.LAST_SEEN";
} // namespace

void TDatabase::BindDevice(const TDeviceItem& Item)
{
  BindHWAddr("HWADDR", Item.HWAddr);
  BindBool("KNOWN", Item.Known);
  BindBool("EMAILED", Item.Emailed);
  BindText("INFO", Item.Info);
  BindDateTime("LAST_SEEN", Item.LastSeen);
}

void TDatabase::SaveDevice(const TDeviceItem& Item)
{
  TSQLiteStatement stmt(*this, SaveDeviceSQL);
  BindDevice(Item);
  ExecPrepared();
  stmt.Finalize();
}

bool TDatabase::SaveDevices(const std::vector<TDeviceItem>& Items, const TBetweenItems& Between)
{
  return ExecForEach(SaveDeviceSQL, Items.size(), [&](std::size_t I) { BindDevice(Items[I]); }, Between);
}

bool TDatabase::ExecForEach(const char* SQL, std::size_t Count, const std::function<void(std::size_t)>& Bind,
                            const TBetweenItems& Between)
{
  if (Count == 0)
    return true;
  TSQLiteStatement stmt(*this, SQL);
  for (std::size_t done = 1; done <= Count; ++done) {
    Bind(done - 1);
    ExecPrepared();
    if (Between && !Between(done))
      return false;
  }
  stmt.Finalize();
  return true;
}

// With foreign keys on, deleting a long activity by its key takes about a third longer, every row
// being checked against its device; they are off for the forget. The switch holds only outside a
// transaction, so the transaction is this method's own, and the check is on again whatever happens.
bool TDatabase::ForgetDevices(const std::vector<THWAddr>& MACs, const TBetweenItems& Between)
{
  if (MACs.empty())
    return true;
  if (InTransaction())
    throw std::logic_error("ForgetDevices opens its own transaction");
  struct TKeysOnAgain
  {
    TDatabase& Db;
    ~TKeysOnAgain() { Db.ForeignKeysOnAgain(); }
  };
  ExecSQL("PRAGMA foreign_keys = OFF");
  const TKeysOnAgain keysOn{*this};
  TSQLiteTransaction transaction(*this);
  const auto bindMAC = [&](std::size_t I) { BindHWAddr("HWADDR", MACs[I]); };
  if (!ExecForEach("DELETE FROM ACTIVITY WHERE HWADDR = :HWADDR", MACs.size(), bindMAC, Between))
    return false;
  const std::size_t all = MACs.size();
  if (!ExecForEach("DELETE FROM DEVICE WHERE HWADDR = :HWADDR", MACs.size(), bindMAC,
                   Between ? TBetweenItems([&](std::size_t) { return Between(all); }) : TBetweenItems()))
    return false;
  transaction.Commit();
  return true;
}

bool TDatabase::ForeignKeysOn()
{
  TSQLiteStatement stmt(*this, "PRAGMA foreign_keys");
  const bool on = Step() && ColumnInt(0) != 0;
  stmt.Finalize();
  return on;
}

// The switch does nothing while a transaction is open, and says nothing: the setting is read back,
// and a transaction still open is ended so that the switch holds. What goes wrong here goes to the
// error output, as the caller may be on its way out with the error that matters.
void TDatabase::ForeignKeysOnAgain() noexcept
{
  try {
    ExecSQL("PRAGMA foreign_keys = ON");
    if (ForeignKeysOn())
      return;
    RecordFailure("a transaction was still open after forgetting devices; rolled back to turn the foreign keys on "
                  "again");
    if (InTransaction())
      Rollback();
    ExecSQL("PRAGMA foreign_keys = ON");
    if (!ForeignKeysOn())
      RecordFailure("the foreign keys could not be turned on again");
  } catch (const std::exception& E) {
    RecordFailure(std::string("turning the foreign keys on again failed: ") + E.what());
  }
}

void TDatabase::AddActivity(const THWAddr& MAC, const TIPAddr& IP)
{
  // Day first, then the hour: a sighting at midnight may fall in the new day's hour 0 but never in
  // the old day's hour 0.
  const TDateTime day = ::Today();
  const int hour = HourOf(Now());
  TSQLiteStatement stmt(*this, "INSERT OR IGNORE INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES (:HWADDR, :DAY, "
                               ":HOUR, :IPADDR)");
  BindHWAddr("HWADDR", MAC);
  BindDate("DAY", day);
  BindInt("HOUR", hour);
  BindText("IPADDR", IPToStr(IP));
  ExecPrepared();
  stmt.Finalize();
}

void TDatabase::BindHWAddr(const std::string& Name, const THWAddr& MAC)
{
  BindText(Name, MACToStr(MAC, ':'));
}

THWAddr TDatabase::ColumnHWAddr(const std::string& Name)
{
  return StrToMAC(ColumnText(Name));
}

// ---- the accessor ----

namespace {
std::unique_ptr<TDatabase> GDatabase;

std::string DatabaseFileName()
{
  return std::string(ApplicationName) + ConfigExtension;
}

// Folders and files made by older versions, or by hand, may be open to others.
void MakeStorePrivate(const std::string& Path)
{
  MakePrivate(fs::path(Path).parent_path().string());
  MakePrivate(Path);
}

// The folder and the file hold mail settings: private to the user.
void PrepareFile(const std::string& Path)
{
  const fs::path folder = fs::path(Path).parent_path();
  std::error_code ec;
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (!fs::exists(partial, ec) && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("Cannot create the folder " + partial.string() + ": " + std::strerror(errno));
  }
  int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  MakeStorePrivate(Path);
}
} // namespace

// The per-user local folder of older versions: $XDG_CONFIG_HOME, else ~/.config.
std::string LegacyDatabasePath()
{
  fs::path folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    folder = config;
  else if (const char* home = std::getenv("HOME"); home && *home)
    folder = fs::path(home) / ".config";
  else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    folder = fs::path(pw->pw_dir) / ".config";
  if (folder.empty())
    return {};
  return (folder / ApplicationName / DatabaseFileName()).string();
}

std::string RoamingDatabasePath()
{
  const std::string folder = OSUtil().AppDataPath("Orbelline", "Corvane");
  return folder.empty() ? folder : (fs::path(folder) / DatabaseFileName()).string();
}

TDatabase& Database()
{
  if (GDatabase)
    return *GDatabase;
  std::string path = LegacyDatabasePath();
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec))
    path = RoamingDatabasePath();
  std::string reason;
  try {
    if (path.empty())
      throw std::runtime_error("No folder for the program's data: neither XDG_DATA_HOME nor the home folder gives one that exists "
                               "or can be created");
    PrepareFile(path);
    GDatabase = TSQLiteDB::Create<TDatabase>(path);
  } catch (const std::exception& E) {
    // An unusable file (a lock is waited out, never a reason): work in memory, keep nothing, and
    // keep the reason for the user.
    reason = E.what();
  } catch (...) {
    reason = "unknown error";
  }
  if (!GDatabase) {
    GDatabase = TSQLiteDB::Create<TDatabase>(":memory:");
    GDatabase->FFallbackReason = path.empty() ? reason : path + ": " + reason;
  }
  return *GDatabase;
}

void FreeDatabase()
{
  GDatabase.reset();
}
