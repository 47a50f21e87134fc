/*
 * Tests the SQLite store of settings, devices, activity and MAC prefix rules against real files in
 * temporary folders. Checks read and write those files through their own connections (Query,
 * Exec), so they see what was committed, not what the layer holds. TLockHolder forks a process
 * that keeps an exclusive lock, RunInChild keeps privilege changes out of the test process,
 * TFailingJournalVfs makes journal writes fail on demand and TRefusingDatabase refuses rollbacks;
 * together they reach the failure paths of a forget. The DatabaseAccessor fixture points the XDG
 * data and config homes into a temporary folder and frees the shared Database() around each test,
 * so each opens it afresh.
 */
#include "Core.Database.h"
#include "Core.DeviceList.h"
#include "Core.PartialMatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <atomic>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Makes a private folder under /tmp when built and removes it with its contents when destroyed.
class TempFolder
{
public:
  TempFolder()
  {
    // mkdtemp writes the generated name into its argument, so the template must be a writable
    // array, not a literal.
    char tmpl[] = "/tmp/corvane-db-XXXXXX";
    FPath = ::mkdtemp(tmpl);
  }
  ~TempFolder()
  {
    std::error_code ec;
    // Owner rights on the top folder come back first so its entries can be removed after a test
    // narrowed them; the error code keeps both steps from throwing.
    fs::permissions(FPath, fs::perms::owner_all, ec);
    fs::remove_all(FPath, ec);
  }
  std::string File(const std::string& Name) const { return (FPath / Name).string(); }

private:
  fs::path FPath;
};

// Runs one query on a file outside the layer under test; rows on lines, cells joined by "|".
std::string Query(const std::string& File, const std::string& SQL)
{
  sqlite3* db = nullptr;
  sqlite3_open(File.c_str(), &db);
  std::string out;
  // A NULL cell is written as NULL; a failing open or statement gives an empty string rather than
  // a failure, so callers simply compare with the text they expect.
  sqlite3_exec(
      db, SQL.c_str(),
      [](void* Out, int N, char** Values, char**) {
        auto& s = *static_cast<std::string*>(Out);
        if (!s.empty())
          s += "\n";
        for (int i = 0; i < N; ++i)
          s += std::string(i ? "|" : "") + (Values[i] ? Values[i] : "NULL");
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

void Exec(const std::string& File, const std::string& SQL)
{
  sqlite3* db = nullptr;
  sqlite3_open(File.c_str(), &db);
  // A fatal assertion here returns only from this helper; the calling test goes on, marked failed.
  ASSERT_EQ(sqlite3_exec(db, SQL.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

THWAddr MAC(const char* Text)
{
  return StrToMAC(Text);
}

// Another process that holds the file under an exclusive lock (as a second copy of the program or
// the sqlite3 shell inside "BEGIN EXCLUSIVE" would) until released, then commits and ends.
class TLockHolder
{
public:
  // Two pipes: on the first the child reports in one byte whether it got the lock; on the second a
  // byte from the parent, or its closing, lets it go. A pipe failure leaves no child and Locked
  // false.
  explicit TLockHolder(const std::string& File)
  {
    int fds[2], release[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    FPid = ::fork();
    if (FPid == 0) {
      ::close(fds[0]);
      ::close(release[1]);
      // The child opens its own connection instead of using any inherited from the parent, and
      // ends with _exit so the parent's static objects and test framework are not torn down in it.
      sqlite3* db = nullptr;
      const char locked = sqlite3_open(File.c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
      [[maybe_unused]] const ssize_t n = ::write(fds[1], &locked, 1);
      if (locked) {
        // Released by a byte or by the parent's end; a minute at most.
        pollfd pfd{release[0], POLLIN, 0};
        ::poll(&pfd, 1, 60'000);
        // Committing ends the exclusive transaction and frees the file, whether release came by
        // byte, by the parent's end closing the pipe, or by time-out.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      sqlite3_close(db);
      ::_exit(locked ? 0 : 1);
    }
    ::close(fds[1]);
    ::close(release[0]);
    FRelease = release[1];
    pollfd pfd{fds[0], POLLIN, 0};
    char locked = 0;
    // The parent waits at most 10 seconds for the report; a failed fork, a silent child or a 0
    // byte all leave Locked false, which each test asserts before relying on the lock.
    if (FPid > 0 && ::poll(&pfd, 1, 10'000) == 1 && ::read(fds[0], &locked, 1) == 1)
      FLocked = locked == 1;
    ::close(fds[0]);
  }
  // Releasing and reaping here means no holder outlives its test, even after a failed assertion.
  ~TLockHolder() { Wait(); }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  bool Locked() const { return FLocked; }
  // Lets the holder commit; safe from another thread.
  void Release()
  {
    // exchange gives the descriptor to exactly one caller, so the releaser thread and Wait never
    // write or close it twice.
    if (const int Fd = FRelease.exchange(-1); Fd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(Fd, "r", 1);
      ::close(Fd);
    }
  }
  // Releases and waits for the holder's end.
  void Wait()
  {
    Release();
    // Reaping blocks until the child has committed and closed, so the file is free once Wait
    // returns.
    if (FPid > 0)
      ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  std::atomic<int> FRelease{-1};
  bool FLocked = false;
};

// Runs Body in a child process and returns its exit code (-1 when it did not exit normally).
int RunInChild(const std::function<int()>& Body)
{
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(Body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point Start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}

// SQLite's default file system, made the default under another name for the object's life; while
// JournalWritesFail holds a code, every write to a rollback journal fails with it, as on a full or
// failing disk.
class TFailingJournalVfs
{
public:
  // Read by every file's write callback and set by the test thread, hence atomic; SQLITE_OK lets
  // every write through.
  static inline std::atomic<int> JournalWritesFail{SQLITE_OK};

  // The copy keeps the default file system's behaviour; only its name, per-file size, app data and
  // xOpen differ. Registering with 1 makes it the default, so connections that name no VFS use it.
  TFailingJournalVfs() : FBase(sqlite3_vfs_find(nullptr)), FVfs(*FBase)
  {
    FVfs.zName = "corvane-failing-journal";
    // SQLite allocates szOsFile bytes for each open file; the TFile header comes first and the
    // real file takes the rest, which Real finds one TFile past the start.
    FVfs.szOsFile = int(sizeof(TFile)) + FBase->szOsFile;
    FVfs.pAppData = FBase;
    FVfs.xOpen = &Open;
    sqlite3_vfs_register(&FVfs, 1);
  }
  TFailingJournalVfs(const TFailingJournalVfs&) = delete;
  TFailingJournalVfs& operator=(const TFailingJournalVfs&) = delete;
  ~TFailingJournalVfs()
  {
    // Reset so no journal write after this object's life can fail.
    JournalWritesFail = SQLITE_OK;
    sqlite3_vfs_unregister(&FVfs);
  }

private:
  // The real file follows this header in the space SQLite gives.
  struct TFile
  {
    sqlite3_file Base;
    bool Journal;
  };
  static sqlite3_file* Real(sqlite3_file* F) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<TFile*>(F) + 1); }

  static int Open(sqlite3_vfs* Vfs, const char* Name, sqlite3_file* F, int Flags, int* OutFlags)
  {
    auto* base = static_cast<sqlite3_vfs*>(Vfs->pAppData);
    auto* file = reinterpret_cast<TFile*>(F);
    // Only the main rollback journal is marked; the database file and any others write through
    // unchanged.
    file->Journal = (Flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    const int rc = base->xOpen(base, Name, Real(F), Flags, OutFlags);
    // The wrapper's methods are set only when the real open set its own; otherwise they stay null,
    // so SQLite calls the wrapper's close only for a file that has something to close.
    file->Base.pMethods = Real(F)->pMethods ? &Methods : nullptr;
    return rc;
  }

  // Every method forwards to the real file, except that a write to a journal returns
  // JournalWritesFail while it holds an error code.
  static constexpr sqlite3_io_methods Methods = {
      1,
      [](sqlite3_file* F) { return Real(F)->pMethods->xClose(Real(F)); },
      [](sqlite3_file* F, void* B, int N, sqlite3_int64 O) { return Real(F)->pMethods->xRead(Real(F), B, N, O); },
      [](sqlite3_file* F, const void* B, int N, sqlite3_int64 O) {
        if (reinterpret_cast<TFile*>(F)->Journal && JournalWritesFail != SQLITE_OK)
          return JournalWritesFail.load();
        return Real(F)->pMethods->xWrite(Real(F), B, N, O);
      },
      [](sqlite3_file* F, sqlite3_int64 S) { return Real(F)->pMethods->xTruncate(Real(F), S); },
      [](sqlite3_file* F, int Fl) { return Real(F)->pMethods->xSync(Real(F), Fl); },
      [](sqlite3_file* F, sqlite3_int64* S) { return Real(F)->pMethods->xFileSize(Real(F), S); },
      [](sqlite3_file* F, int L) { return Real(F)->pMethods->xLock(Real(F), L); },
      [](sqlite3_file* F, int L) { return Real(F)->pMethods->xUnlock(Real(F), L); },
      [](sqlite3_file* F, int* R) { return Real(F)->pMethods->xCheckReservedLock(Real(F), R); },
      [](sqlite3_file* F, int Op, void* A) { return Real(F)->pMethods->xFileControl(Real(F), Op, A); },
      [](sqlite3_file* F) { return Real(F)->pMethods->xSectorSize(Real(F)); },
      [](sqlite3_file* F) { return Real(F)->pMethods->xDeviceCharacteristics(Real(F)); },
      // Version 1: no shared memory (no WAL) and no memory-mapped reads.
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };

  sqlite3_vfs* FBase;
  sqlite3_vfs FVfs;
};

} // namespace

// Creating and closing at once leaves a complete file for the outside connection. EMAILED and
// IPADDR must be the last columns of their tables.
TEST(Database, NewFileEndsAtVersionTwoWithAddedColumnsLast)
{
  TempFolder dir;
  const auto file = dir.File("Corvane.DB");
  TSQLiteDB::Create<TDatabase>(file).reset();
  EXPECT_EQ(Query(file, "PRAGMA user_version"), "2");
  EXPECT_EQ(Query(file, "SELECT name FROM pragma_table_info('DEVICE') ORDER BY cid DESC LIMIT 1"), "EMAILED");
  EXPECT_EQ(Query(file, "SELECT name FROM pragma_table_info('ACTIVITY') ORDER BY cid DESC LIMIT 1"), "IPADDR");
  EXPECT_EQ(Query(file, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' "
                        "ORDER BY name)"),
            "ACTIVITY,CONFIG,DEVICE,PARTIAL");
  // No index beyond the keys: each one more would be kept up by every forgotten activity row.
  EXPECT_EQ(Query(file, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                        "ORDER BY name)"),
            "sqlite_autoindex_ACTIVITY_1,sqlite_autoindex_CONFIG_1,sqlite_autoindex_DEVICE_1,"
            "sqlite_autoindex_PARTIAL_1");
}

// A hand-made version 1 file: DEVICE lacks EMAILED, ACTIVITY already has IPADDR. Opening adds
// EMAILED with 0 for the existing row, adds no second IPADDR, and sets version 2.
TEST(Database, VersionOneFileGainsOnlyEmailed)
{
  TempFolder dir;
  const auto file = dir.File("v1.DB");
  Exec(file, "CREATE TABLE DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, INFO TEXT NOT "
             "NULL, LAST_SEEN DATETIME NOT NULL);"
             "CREATE TABLE ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT NULL, IPADDR "
             "TEXT, PRIMARY KEY(HWADDR, DAY, HOUR));"
             "INSERT INTO DEVICE VALUES ('AA:BB:CC:DD:EE:FF', 1, 'printer', '2024-01-01 10:00:00');"
             "PRAGMA user_version = 1;");
  TSQLiteDB::Create<TDatabase>(file).reset();
  EXPECT_EQ(Query(file, "PRAGMA user_version"), "2");
  EXPECT_EQ(Query(file, "SELECT HWADDR, KNOWN, INFO, EMAILED FROM DEVICE"), "AA:BB:CC:DD:EE:FF|1|printer|0");
  EXPECT_EQ(Query(file, "SELECT count(*) FROM pragma_table_info('ACTIVITY') WHERE name = 'IPADDR'"), "1");

  // A later version is left alone.
  Exec(file, "PRAGMA user_version = 7");
  // A version above 2 is neither lowered nor touched.
  TSQLiteDB::Create<TDatabase>(file).reset();
  EXPECT_EQ(Query(file, "PRAGMA user_version"), "7");
}

TEST(Database, LockOutlastingTheOpenWaitKeepsTheFileAndLaterStatementsFailFast)
{
  TempFolder dir;
  const auto file = dir.File("held.DB");
  TSQLiteDB::Create<TDatabase>(file).reset();
  TLockHolder holder(file);
  ASSERT_TRUE(holder.Locked());

  std::unique_ptr<TDatabase> db;
  // With a wait of 200 the open still returns the file, not memory, although the lock is never
  // released during it.
  ASSERT_NO_THROW(db = TSQLiteDB::Create<TDatabase>(file, 200)) << "a lock is no reason to give up the file";
  EXPECT_EQ(db->FileName(), file);
  EXPECT_FALSE(db->FellBackToMemory());

  // After the open the user interface waits at most the short busy time-out for a lock.
  const auto start = std::chrono::steady_clock::now();
  // Under the held lock a write fails with an exception instead of blocking, but only after
  // waiting at least 50 ms.
  EXPECT_THROW(db->WriteConfig("Key", std::string("v")), ESQLiteException);
  const auto waited = MillisecondsSince(start);
  EXPECT_GE(waited, 50);
  // Far below the open's wait (5 s); room for a loaded machine.
  EXPECT_LT(waited, 2500);

  // Once the holder has committed and ended, the same connection writes and the outside reader
  // sees the value.
  holder.Wait();
  db->WriteConfig("Key", std::string("v"));
  EXPECT_EQ(Query(file, "SELECT VALUE FROM CONFIG WHERE NAME = 'Key'"), "v");
}

TEST(Database, SettingsRoundTripByKindOfDefault)
{
  TempFolder dir;
  auto db = TSQLiteDB::Create<TDatabase>(dir.File("c.DB"));
  const TDateTime when = EncodeDateTime(2024, 3, 15, 13, 45, 7, 0);
  db->WriteConfig("Text", std::string("Büro – 東京"));
  // Booleans are stored as integers, true as -1.
  db->WriteConfig("True", true);
  db->WriteConfig("False", false);
  db->WriteConfig("Int", std::int64_t{-123456});
  db->WriteConfig("Wide", std::int64_t{0x1'0000'0005}); // kept as 32 bits
  db->WriteConfig("When", TConfigDateTime{when});
  db->WriteConfig("Nothing", std::monostate{});

  EXPECT_EQ(ConfigToStr(db->ReadConfig("Text", std::string())), "Büro – 東京");
  const auto t = db->ReadConfig("True", false);
  EXPECT_EQ(std::get<std::int64_t>(t), -1) << "Booleans come back as integers";
  EXPECT_TRUE(ConfigToBool(t));
  EXPECT_FALSE(ConfigToBool(db->ReadConfig("False", true)));
  EXPECT_EQ(ConfigToInt(db->ReadConfig("Int", std::int64_t{0})), -123456);
  // 0x1'0000'0005 keeps only its low 32 bits, so 5 comes back.
  EXPECT_EQ(ConfigToInt(db->ReadConfig("Wide", std::int64_t{0})), 5);
  EXPECT_NEAR(ConfigToDateTime(db->ReadConfig("When", TConfigDateTime{})), when, 1e-6);
  // The default's kind decides what comes back: asked with a monostate default, even a stored text
  // reads as monostate.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(db->ReadConfig("Text", std::monostate{})));
  // Ordered by name, Nothing comes first as SQL NULL, then True as the integer -1.
  EXPECT_EQ(Query(dir.File("c.DB"),
                  "SELECT VALUE, typeof(VALUE) FROM CONFIG WHERE NAME IN ('True','Nothing') ORDER BY NAME"),
            "NULL|null\n-1|integer");

  // A missing key gives the default itself; a stored 1 is true too; a text of the wrong length is the
  // zero date.
  EXPECT_EQ(ConfigToStr(db->ReadConfig("Missing", std::string("dflt"))), "dflt");
  db->WriteConfig("One", std::int64_t{1});
  EXPECT_TRUE(ConfigToBool(db->ReadConfig("One", false)));
  db->WriteConfig("BadDate", std::string("2024-03-15 13:45"));
  // The stored text has 16 characters where a date and time with seconds has 19, so it reads as 0,
  // not as the default.
  EXPECT_EQ(ConfigToDateTime(db->ReadConfig("BadDate", TConfigDateTime{when})), 0);
}

// Cuts traced from 2024-03-15. With 2 nothing goes, even the 2022 rows. With 0 the cut is
// 2024-02-01 00:00:00: 'edge' at that second stays, 'old' one second earlier goes, as do both
// older devices and the activity days before February. With 1 the cut is 2023-01-01: 'lastyear'
// stays while 'ancient' and the 2022 activity day go. From 2024-01-10 with 0 the cut falls on
// 2023-12-01.
TEST(Database, PurgeHistoryBoundaries)
{
  TempFolder dir;
  const auto file = dir.File("p.DB");
  auto db = TSQLiteDB::Create<TDatabase>(file);
  // Each seed empties the device table so the next purge starts from the same four rows.
  auto seed = [&] {
    db->ExecSQL("DELETE FROM DEVICE");
    db->ExecSQL("INSERT INTO DEVICE (HWADDR, KNOWN, INFO, LAST_SEEN) VALUES "
                "('00:00:00:00:00:01', 0, 'old', '2024-01-31 23:59:59'),"
                "('00:00:00:00:00:02', 0, 'edge', '2024-02-01 00:00:00'),"
                "('00:00:00:00:00:03', 0, 'lastyear', '2023-01-01 00:00:00'),"
                "('00:00:00:00:00:04', 0, 'ancient', '2022-12-31 08:00:00')");
    db->ExecSQL("INSERT INTO ACTIVITY (HWADDR, DAY, HOUR) VALUES ('00:00:00:00:00:02', '2024-01-31', 5),"
                "('00:00:00:00:00:02', '2024-02-01', 5), ('00:00:00:00:00:03', '2022-12-31', 1)");
  };
  auto devices = [&] {
    return Query(file, "SELECT group_concat(INFO) FROM (SELECT INFO FROM DEVICE ORDER BY HWADDR)");
  };
  auto days = [&] { return Query(file, "SELECT group_concat(DAY) FROM (SELECT DAY FROM ACTIVITY ORDER BY DAY)"); };

  seed();
  db->PurgeHistory(2, EncodeDate(2024, 3, 15));
  EXPECT_EQ(devices(), "old,edge,lastyear,ancient");

  db->PurgeHistory(0, EncodeDate(2024, 3, 15));
  EXPECT_EQ(devices(), "edge");
  EXPECT_EQ(days(), "2024-02-01");

  seed();
  db->PurgeHistory(1, EncodeDate(2024, 3, 15));
  EXPECT_EQ(devices(), "old,edge,lastyear");
  EXPECT_EQ(days(), "2024-01-31,2024-02-01");

  // January goes back to December of the previous year.
  seed();
  db->PurgeHistory(0, EncodeDate(2024, 1, 10));
  EXPECT_EQ(devices(), "old,edge");
}

TEST(Database, DevicesAndActivity)
{
  TempFolder dir;
  const auto file = dir.File("d.DB");
  auto db = TSQLiteDB::Create<TDatabase>(file);
  // Given in lower case with dashes, the MAC is stored in upper case with colons.
  TDeviceItem item(MAC("aa-bb-cc-00-11-22"));
  item.Known = true;
  item.Info = "Lab printer";
  item.LastSeen = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  db->SaveDevice(item);
  item.Emailed = true;
  db->SaveDevice(item); // an update, not a second row
  EXPECT_EQ(Query(file, "SELECT * FROM DEVICE"), "AA:BB:CC:00:11:22|1|Lab printer|2024-05-06 07:08:09|1");

  db->AddActivity(item.HWAddr, StrToIP("192.168.1.20"));
  // A second activity right after the first adds no row and keeps the first address.
  db->AddActivity(item.HWAddr, StrToIP("192.168.1.99"));
  EXPECT_EQ(Query(file, "SELECT count(*), IPADDR FROM ACTIVITY"), "1|192.168.1.20");

  EXPECT_THROW(db->AddActivity(MAC("00:00:00:00:00:09"), StrToIP("10.0.0.1")), ESQLiteException)
      << "activity needs its device";

  // Forgetting the device takes its activity rows with it.
  EXPECT_TRUE(db->ForgetDevices({item.HWAddr}));
  EXPECT_EQ(Query(file, "SELECT count(*) FROM DEVICE"), "0");
  EXPECT_EQ(Query(file, "SELECT count(*) FROM ACTIVITY"), "0");
}

class DatabaseAccessor : public ::testing::Test
{
protected:
  void SetUp() override
  {
    setenv("XDG_CONFIG_HOME", FHome.File("config").c_str(), 1);
    setenv("XDG_DATA_HOME", FHome.File("data").c_str(), 1);
    // Frees any database left by an earlier test so the next Database() opens under the folders
    // just set.
    FreeDatabase();
  }
  void TearDown() override { FreeDatabase(); }
  TempFolder FHome;
};

// With no file anywhere, the accessor makes the roaming file, private to the owner inside a
// private folder. Once a file exists at the legacy path, the next open picks it although the
// roaming one exists too.
TEST_F(DatabaseAccessor, CreatesPrivateRoamingFileAndPrefersLegacyOne)
{
  const std::string roaming = RoamingDatabasePath();
  EXPECT_EQ(roaming, FHome.File("data") + "/Orbelline/Corvane/Corvane.DB");
  EXPECT_EQ(Database().FileName(), roaming);
  struct stat st{};
  ASSERT_EQ(::stat(roaming.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(roaming).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  FreeDatabase();

  const std::string legacy = LegacyDatabasePath();
  EXPECT_EQ(legacy, FHome.File("config") + "/Corvane/Corvane.DB");
  fs::create_directories(fs::path(legacy).parent_path());
  TSQLiteDB::Create<TDatabase>(legacy).reset();
  EXPECT_EQ(Database().FileName(), legacy);
}

TEST_F(DatabaseAccessor, OpeningWaitsForAnotherWritersLockAndUsesTheFile)
{
  // An older file with a stored setting, held by another process while the program starts.
  const std::string roaming = RoamingDatabasePath();
  fs::create_directories(fs::path(roaming).parent_path());
  // A version 1 file with a stored interface name, left by an earlier schema.
  Exec(roaming, "CREATE TABLE CONFIG (NAME NOT NULL PRIMARY KEY, VALUE);"
                "CREATE TABLE DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, INFO TEXT NOT "
                "NULL, LAST_SEEN DATETIME NOT NULL);"
                "INSERT INTO CONFIG VALUES ('GenIfName', 'eth7');"
                "PRAGMA user_version = 1;");
  TLockHolder holder(roaming);
  ASSERT_TRUE(holder.Locked());

  // The holder lets go a second into the open; the open returns only after that.
  std::atomic<std::int64_t> ReleasedAt{0};
  const auto start = std::chrono::steady_clock::now();
  // The releaser lets go one second into the open; the open must return after that moment but
  // before its own busy time-out, showing it waited for the lock rather than falling back.
  std::thread Releaser([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ReleasedAt = MillisecondsSince(start);
    holder.Release();
  });
  TDatabase& db = Database();
  const auto waited = MillisecondsSince(start);
  Releaser.join();
  EXPECT_EQ(db.FileName(), roaming);
  EXPECT_FALSE(db.FellBackToMemory()) << db.FallbackReason();
  EXPECT_GE(waited, ReleasedAt.load()) << "the open did not wait for the lock";
  EXPECT_LT(waited, TDatabase::OpenBusyTimeout);

  EXPECT_EQ(ConfigToStr(db.ReadConfig("GenIfName", std::string())), "eth7");
  // The open also upgraded the schema, and a device saved afterwards gets EMAILED 0.
  EXPECT_EQ(Query(roaming, "PRAGMA user_version"), "2") << "the schema was checked and upgraded";
  TDeviceItem item(MAC("AA:BB:CC:00:11:22"));
  item.LastSeen = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  db.SaveDevice(item);
  EXPECT_EQ(Query(roaming, "SELECT HWADDR, EMAILED FROM DEVICE"), "AA:BB:CC:00:11:22|0");
}

TEST_F(DatabaseAccessor, AWideFolderAndFileAreMadePrivateWhenOpened)
{
  const std::string roaming = RoamingDatabasePath();
  const fs::path folder = fs::path(roaming).parent_path();
  fs::create_directories(folder);
  TSQLiteDB::Create<TDatabase>(roaming).reset();
  // Opening must narrow a folder of 0755 and a file of 0644 to 0700 and 0600.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(roaming.c_str(), 0644), 0);
  EXPECT_EQ(Database().FileName(), roaming);
  struct stat st{};
  ASSERT_EQ(::stat(roaming.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DatabaseAccessor, CorruptFileFallsBackToMemory)
{
  const std::string roaming = RoamingDatabasePath();
  fs::create_directories(fs::path(roaming).parent_path());
  // 4096 bytes of 'x' carry no SQLite header, so the open falls back to memory and gives the path
  // and SQLite's complaint as reason. Settings work for the session but go with it.
  std::ofstream(roaming) << std::string(4096, 'x');
  EXPECT_EQ(Database().FileName(), ":memory:");
  EXPECT_TRUE(Database().FellBackToMemory());
  EXPECT_EQ(Database().FallbackReason().rfind(roaming + ": ", 0), 0u) << Database().FallbackReason();
  EXPECT_NE(Database().FallbackReason().find("not a database"), std::string::npos) << Database().FallbackReason();
  Database().WriteConfig("Key", std::string("v")); // still works, keeps nothing
  EXPECT_EQ(ConfigToStr(Database().ReadConfig("Key", std::string())), "v");
}

TEST_F(DatabaseAccessor, FolderThatCannotBeCreatedFallsBackToMemory)
{
  // A file where the vendor folder should be: no user, root included, can make the folder below it.
  fs::create_directories(FHome.File("data"));
  // Folder creation fails with ENOTDIR, and the reason names the folder that could not be made.
  std::ofstream(FHome.File("data/Orbelline")) << "not a folder";
  EXPECT_EQ(Database().FileName(), ":memory:");
  EXPECT_TRUE(Database().FellBackToMemory());
  EXPECT_NE(Database().FallbackReason().find("Cannot create the folder " + FHome.File("data/Orbelline/Corvane") +
                                             ": Not a directory"),
            std::string::npos)
      << Database().FallbackReason();
}

TEST_F(DatabaseAccessor, UnwritableFolderFallsBackToMemory)
{
  // Root writes into any folder, so a root test run tries it as the unprivileged user "nobody".
  fs::create_directories(FHome.File("data"));
  // The data folder is read and search only for everyone, and the top folder writable only by its
  // owner, so only root could create anything under it; a root run therefore drops to another user
  // first.
  fs::permissions(FHome.File("data"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(FHome.File(""), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const int result = RunInChild([] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 2;
    TDatabase& db = Database();
    if (db.FileName() != ":memory:" || !db.FellBackToMemory())
      return 3;
    return db.FallbackReason().find("Permission denied") != std::string::npos ? 0 : 4;
  });
  EXPECT_EQ(result, 0) << "2: cannot drop privileges, 3: the folder was used, 4: no reason given";
}

TEST_F(DatabaseAccessor, NoDataFolderAtAllRunsInMemoryAndCreatesNothing)
{
  // Neither the variables nor HOME, and a user without a passwd entry: no folder can be determined.
  // Run from a scratch folder, so a relative path would show up there.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to become a user without a passwd entry";
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  // The scratch folder is opened to everyone so the unprivileged child can write there, making any
  // relative path it used visible.
  const std::string scratch = FHome.File("cwd");
  fs::create_directories(scratch);
  ::chmod(scratch.c_str(), 0777);
  const int result = RunInChild([&] {
    unsetenv("HOME");
    if (::chdir(scratch.c_str()) != 0)
      return 2;
    if (::setgroups(0, nullptr) != 0 || ::setgid(54321) != 0 || ::setuid(54321) != 0)
      return 2;
    // An id that turns out to have a passwd entry would lead to a home folder, so the child gives
    // up with code 2.
    if (::getpwuid(::getuid()))
      return 2;
    if (!LegacyDatabasePath().empty() || !RoamingDatabasePath().empty())
      return 3;
    TDatabase& db = Database();
    if (db.FileName() != ":memory:" || !db.FellBackToMemory())
      return 4;
    return db.FallbackReason().find("No folder for the program's data") != std::string::npos ? 0 : 5;
  });
  EXPECT_EQ(result, 0) << "2: no such user could be made, 3: a path without a folder, 4: a file was used, "
                          "5: no reason given";
  // Nothing may appear in the scratch folder, nor beside the filesystem root.
  EXPECT_TRUE(fs::is_empty(scratch));
  EXPECT_FALSE(fs::exists("/Orbelline/Corvane"));
}

TEST_F(DatabaseAccessor, DeviceListLoadsAndUpdatesInPlace)
{
  TDatabase& db = Database();
  // Two rows with unparsable MACs and dates sit beside a good one.
  db.ExecSQL("INSERT INTO DEVICE VALUES ('AA:BB:CC:DD:EE:01', 1, 'tv', '2024-01-02 03:04:05', 1),"
             "('garbage', 0, 'first', 'bad', 0), ('zz:zz', 0, 'second', '', 0)");
  TDeviceDict list;
  // FindOrAdd makes an unknown item seen now and hands back the same reference on the next call.
  TDeviceItem& mine = list.FindOrAdd(MAC("AA:BB:CC:DD:EE:01"));
  EXPECT_FALSE(mine.Known);
  EXPECT_NEAR(mine.LastSeen, Now(), 5.0 / 86400);
  EXPECT_EQ(&list.FindOrAdd(MAC("AA:BB:CC:DD:EE:01")), &mine);

  // Loading updates the existing item in place, so the reference taken before stays valid and
  // shows the stored values. Both unparsable MACs end up in one item, which holds 'second' and
  // reads its empty date as 0.
  list.LoadFromDatabase();
  EXPECT_EQ(list.Count(), 2u) << "the loaded row updates the item; bad MACs share the zero MAC";
  EXPECT_TRUE(mine.Known);
  EXPECT_TRUE(mine.Emailed);
  EXPECT_EQ(mine.Info, "tv");
  EXPECT_NEAR(mine.LastSeen, EncodeDateTime(2024, 1, 2, 3, 4, 5, 0), 1e-6);
  const TDeviceItem* zero = list.Find(ZeroMAC);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->Info, "second");
  EXPECT_EQ(zero->LastSeen, 0);
}

TEST_F(DatabaseAccessor, PartialRules)
{
  struct Case
  {
    const char* Stored;
    const char* Expected;
  };
  // Dashes are accepted and lower case raised; a bad hex digit or missing separators give
  // 00:00:00.
  for (const Case& c : {Case{"aa:bb:cc", "AA:BB:CC"}, Case{"AA-BB-CC", "AA:BB:CC"}, Case{"zz:00:11", "00:00:00"},
                        Case{"aabbcc", "00:00:00"}, Case{"0A:1B:2C", "0A:1B:2C"}}) {
    TPartialItem item;
    item.SetHWAddrText(c.Stored);
    EXPECT_EQ(item.GetHWAddrText(), c.Expected) << c.Stored;
  }

  TPartialList rules;
  std::string info = "stale";
  // A miss empties Info, so stale text never looks like a match.
  EXPECT_FALSE(rules.FindPrefix(MAC("AA:BB:CD:01:02:03"), info));
  EXPECT_EQ(info, "");

  for (const char* prefix : {"AA:BB:CC", "AA:BB:CD"}) {
    auto item = std::make_unique<TPartialItem>();
    item->SetHWAddrText(prefix);
    item->Info = prefix;
    const std::size_t before = rules.Count();
    // AddItem returns the new index, takes the item and leaves the caller's pointer null.
    EXPECT_EQ(rules.AddItem(item), static_cast<int>(before));
    EXPECT_EQ(item, nullptr);
  }
  // A MAC matches a rule by its first three bytes.
  EXPECT_TRUE(rules.FindPrefix(MAC("AA:BB:CD:01:02:03"), info));
  EXPECT_EQ(info, "AA:BB:CD");

  auto dup = std::make_unique<TPartialItem>();
  dup->SetHWAddrText("aa:bb:cc");
  // 'aa:bb:cc' normalizes to a prefix already present, so the insert throws and the caller keeps
  // the item.
  EXPECT_THROW(rules.AddItem(dup), ESQLiteException);
  EXPECT_NE(dup, nullptr) << "a refused rule stays the caller's";
  EXPECT_EQ(rules.Count(), 2u);

  // Deleting from the list deletes the row too, as a fresh load shows.
  rules.DeleteItem(&rules[0]);
  EXPECT_EQ(rules.Count(), 1u);
  TPartialList reloaded;
  reloaded.LoadFromDatabase();
  ASSERT_EQ(reloaded.Count(), 1u);
  EXPECT_EQ(reloaded[0].GetHWAddrText(), "AA:BB:CD");
}

namespace {

// A device database whose connection refuses the next few rollbacks: a rollback that fails and
// leaves the transaction open.
class TRefusingDatabase : public TDatabase
{
public:
  using TDatabase::TDatabase;
  // Installs an authorizer on the connection that refuses the next Count ROLLBACK statements; with
  // 0 it allows every statement.
  void RefuseRollbacks(int Count)
  {
    FRefuse = Count;
    sqlite3_set_authorizer(Handle(), &Authorize, this);
  }

private:
  static int Authorize(void* Self, int Action, const char* Operation, const char*, const char*, const char*)
  {
    auto& db = *static_cast<TRefusingDatabase*>(Self);
    // Only transaction statements whose operation is ROLLBACK are refused, each refusal using up
    // one of FRefuse.
    if (Action != SQLITE_TRANSACTION || !Operation || std::string_view(Operation) != "ROLLBACK" || db.FRefuse == 0)
      return SQLITE_OK;
    --db.FRefuse;
    return SQLITE_DENY;
  }

  int FRefuse = 0;
};

// Three devices, each with an hour of activity.
std::vector<THWAddr> SeedThreeActiveDevices(TDatabase& Db)
{
  std::vector<THWAddr> macs;
  for (const char* text : {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"}) {
    TDeviceItem item(MAC(text));
    Db.SaveDevice(item);
    Db.AddActivity(item.HWAddr, StrToIP("10.0.0.1"));
    macs.push_back(item.HWAddr);
  }
  return macs;
}

// Devices and activity rows, as "devices|activity".
std::string DeviceAndActivityCount(const std::string& File)
{
  return Query(File, "SELECT (SELECT count(*) FROM DEVICE), (SELECT count(*) FROM ACTIVITY)");
}

// Foreign keys are a setting of each connection, so they are read through the tested connection;
// an outside one would not show it.
bool ForeignKeysOn(TDatabase& Db)
{
  TSQLiteStatement stmt(Db, "PRAGMA foreign_keys");
  const bool on = Db.Step() && Db.ColumnInt(0) == 1;
  stmt.Finalize();
  return on;
}

} // namespace

// Forgetting many devices: their activity goes with them, others stay; stopped between two
// devices it leaves every row; the foreign keys are checked afterwards.
TEST(Database, ForgetDevicesAllOrNone)
{
  TempFolder dir;
  const auto file = dir.File("f.DB");
  auto db = TSQLiteDB::Create<TDatabase>(file);
  const std::vector<THWAddr> macs = SeedThreeActiveDevices(*db);
  const std::vector<THWAddr> two(macs.begin(), macs.begin() + 2);

  // Stopped once the activity of both is gone, at the first device row.
  std::vector<std::size_t> seen;
  // The callback gets how many devices are done: after each device's activity goes, then again at
  // the first device row, where returning false stops. Hence 1, 2, 2.
  EXPECT_FALSE(db->ForgetDevices(two, [&](std::size_t done) {
    seen.push_back(done);
    return seen.size() < 3;
  }));
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 2}));
  // Stopping undoes everything: all three devices and activity rows are back, foreign keys on, no
  // transaction open.
  EXPECT_EQ(DeviceAndActivityCount(file), "3|3");
  EXPECT_TRUE(ForeignKeysOn(*db));
  EXPECT_FALSE(db->InTransaction());

  EXPECT_TRUE(db->ForgetDevices(two));
  EXPECT_EQ(Query(file, "SELECT HWADDR FROM DEVICE"), "02:00:00:00:00:03");
  EXPECT_EQ(Query(file, "SELECT HWADDR FROM ACTIVITY"), "02:00:00:00:00:03");
  EXPECT_TRUE(ForeignKeysOn(*db));
  // Foreign keys are enforced again: activity for an unknown device is refused.
  EXPECT_THROW(db->AddActivity(MAC("00:00:00:00:00:09"), StrToIP("10.0.0.1")), ESQLiteException);
}

// A forget that fails half-way, at the device rows once the activity is gone: the statement fails
// and the transaction stays open, or SQLite ends the transaction itself (as on a full or failing
// disk), or the rollback fails and leaves it open. Whatever happens every row stays, the foreign
// keys are on, no transaction is left open, and the next forget works.
TEST(Database, ForgetFailingHalfWayLeavesEveryRowAndTheNextForgetWorks)
{
  // The failing VFS is the default for the whole loop, so every file made below journals through
  // it; writes pass until a case sets the flag.
  const TFailingJournalVfs vfs;
  // ABORT fails the statement and leaves the transaction open; ROLLBACK ends it from inside the
  // trigger; the two disk codes make the next journal write fail; the last case also refuses one
  // rollback.
  const struct
  {
    const char* Name;
    const char* Trigger;
    int JournalWrite;
    int RollbacksRefused;
  } cases[] = {
      {"a device row refuses", "RAISE(ABORT, 'kept')", SQLITE_OK, 0},
      {"a device row rolls everything back", "RAISE(ROLLBACK, 'kept')", SQLITE_OK, 0},
      {"the disk is full", nullptr, SQLITE_FULL, 0},
      {"the disk fails", nullptr, SQLITE_IOERR_WRITE, 0},
      {"the rollback fails", "RAISE(ABORT, 'kept')", SQLITE_OK, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    const auto file = dir.File("f.DB");
    auto db = TSQLiteDB::Create<TRefusingDatabase>(file);
    const std::vector<THWAddr> two = [&] {
      std::vector<THWAddr> macs = SeedThreeActiveDevices(*db);
      macs.pop_back();
      return macs;
    }();
    // The trigger fires only for the second device, so the first device row is already deleted
    // when the failure comes.
    if (c.Trigger)
      db->ExecSQL(std::string("CREATE TRIGGER KEEP BEFORE DELETE ON DEVICE WHEN OLD.HWADDR = '02:00:00:00:00:02' "
                              "BEGIN SELECT ") +
                  c.Trigger + "; END");
    db->RefuseRollbacks(c.RollbacksRefused);

    // Stderr is captured so the warning about a transaction left open can be checked.
    testing::internal::CaptureStderr();
    EXPECT_THROW(db->ForgetDevices(two,
                                   [&](std::size_t done) {
                                     // Once both devices' activity is gone, the disk cases make
                                     // the journal writes of the device deletions fail.
                                     if (done == two.size())
                                       TFailingJournalVfs::JournalWritesFail = c.JournalWrite;
                                     return true;
                                   }),
                 ESQLiteException);
    const std::string said = testing::internal::GetCapturedStderr();
    // Reset before the checks so the outside reads and the next forget can write.
    TFailingJournalVfs::JournalWritesFail = SQLITE_OK;
    EXPECT_EQ(DeviceAndActivityCount(file), "3|3");
    EXPECT_TRUE(ForeignKeysOn(*db));
    EXPECT_FALSE(db->InTransaction());
    // Ending a transaction that should have been over is worth a word.
    EXPECT_EQ(said.find("still open") != std::string::npos, c.RollbacksRefused > 0) << said;

    if (c.Trigger)
      db->ExecSQL("DROP TRIGGER KEEP");
    // With the trigger gone and writes working, the same forget succeeds and only the third device
    // and its activity remain.
    EXPECT_TRUE(db->ForgetDevices(two));
    EXPECT_EQ(DeviceAndActivityCount(file), "1|1");
    EXPECT_EQ(Query(file, "SELECT HWADDR FROM ACTIVITY"), "02:00:00:00:00:03");
  }
}
