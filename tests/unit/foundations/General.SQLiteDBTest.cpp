/*
 * Tests TSQLiteDB, a wrapper around one SQLite connection, and TSQLiteDBEx, which one connection
 * shares between threads under a counted lock. Both are tested through subclasses whose
 * CreateSchema builds the small table T. The wrapper holds one current statement: Prepare, then
 * binds, ExecPrepared or Step with the Column readers, then Finalize, either directly or through a
 * TSQLiteStatement guard. A second Prepare before Finalize is refused. The tests pin the error
 * texts (code text, colon, SQLite's message), the date text forms, the transaction flag when
 * SQLite ends a transaction by itself, the custom collations and functions, open failures,
 * read-only files, and lock counting across threads.
 */
#include "General.SQLiteDB.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TTestDb : public TSQLiteDB
{
public:
  // FailSchema makes CreateSchema run a second CREATE TABLE that must fail, to test what Create
  // does when the schema hook throws.
  TTestDb(TCreateKey Key, const std::string& FileName, bool FailSchema = false)
      : TSQLiteDB(Key, FileName), FFailSchema(FailSchema) {}

protected:
  void CreateSchema() override
  {
    // IF NOT EXISTS lets the same hook run again on an existing file, where it writes nothing.
    ExecSQL("CREATE TABLE IF NOT EXISTS T (ID INTEGER PRIMARY KEY, NAME TEXT, FLAG INTEGER, "
            "SEEN TEXT)");
    if (FFailSchema)
      ExecSQL("CREATE TABLE T (ID INTEGER)");
  }

private:
  bool FFailSchema;
};

// Shared by several threads; its schema hook takes the lock itself.
class TTestDbEx : public TSQLiteDBEx
{
public:
  using TSQLiteDBEx::TSQLiteDBEx;

protected:
  void CreateSchema() override
  {
    // On TSQLiteDBEx every access without a held lock throws "Database access requires locking",
    // the schema hook included.
    TLockGuard lock(*this);
    // The test is about locking; waiting for the disk on every insert only slows it down.
    ExecSQL("PRAGMA synchronous = OFF");
    ExecSQL("CREATE TABLE IF NOT EXISTS T (ID INTEGER PRIMARY KEY, THREAD INTEGER, N INTEGER)");
  }
};

// Counts this process's open descriptors through /proc, to show that failed opens close what they
// opened.
int OpenFileCount()
{
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Returns the message of the ESQLiteException that Action throws, or "(no error)". Other
// exceptions pass through.
std::string ErrorOf(const std::function<void()>& Action)
{
  try {
    Action();
  } catch (const ESQLiteException& e) {
    return e.what();
  }
  return "(no error)";
}

class SQLiteDB : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(FDir.isValid());
    FPath = FDir.filePath(QStringLiteral("test.db")).toStdString();
    // Each test gets a new file in its own temporary directory, so no state carries over between
    // tests.
    FDb = TSQLiteDB::Create<TTestDb>(FPath);
  }

  // Returns the first column of the first row as text, or "(no row)". The explicit Finalize lets a
  // statement error reach the caller, and the guard cleans up only if something before it throws.
  std::string Query1(const std::string& SQL)
  {
    TSQLiteStatement stmt(*FDb, SQL);
    std::string result = FDb->Step() ? FDb->ColumnText(0) : "(no row)";
    stmt.Finalize();
    return result;
  }

  QTemporaryDir FDir;
  std::string FPath;
  std::unique_ptr<TTestDb> FDb;
};

} // namespace

TEST(SQLiteResultCode, TextsAreFixed)
{
  // Codes with no fixed text, such as 24 to 26 and -1, fall back to "Unknown DB error (n)". 100
  // and 101 are the texts for a row ready and for a finished step.
  const std::pair<int, const char*> cases[] = {
      {0, "Successful result"},
      {1, "SQL error or missing database"},
      {8, "Attempt to write a readonly database"},
      {14, "Unable to open the database file"},
      {19, "Abort due to constraint violation"},
      {21, "Library used incorrectly"},
      {23, "Authorization denied"},
      {24, "Unknown DB error (24)"},
      {25, "Unknown DB error (25)"},
      {26, "Unknown DB error (26)"},
      {100, "sqlite_step() has another row ready"},
      {101, "sqlite_step() has finished executing"},
      {-1, "Unknown DB error (-1)"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(TSQLiteDB::ResultCodeText(code), text) << code;
}

TEST_F(SQLiteDB, WritesAndReadsByName)
{
  EXPECT_EQ(FDb->FileName(), FPath);
  EXPECT_EQ(FDb->UserVersion(), 0);

  FDb->Prepare("INSERT INTO T (ID, NAME, FLAG, SEEN) VALUES (:ID, :NAME, :FLAG, :SEEN)");
  // An INSERT yields no result columns, so the name list stays empty.
  EXPECT_TRUE(FDb->Columns().empty());
  const std::pair<int, const char*> rows[] = {{1, "eins"}, {2, ""}, {3, "drei"}};
  for (const auto& [id, name] : rows) {
    FDb->BindInt("ID", id);
    FDb->BindText("NAME", name);
    FDb->BindInt("FLAG", -id);
    FDb->BindDateTime("SEEN", EncodeDateTime(2024, 3, id, 7, 8, 9, 999));
    FDb->ExecPrepared();
  }
  FDb->Finalize();
  // Changes counts the last executed statement only: the third insert's one row, not three.
  EXPECT_EQ(FDb->Changes(), 1);

  // Differently cased names and aliases show that lookup by name ignores case. The last column
  // repeats "name" to test which match wins.
  FDb->Prepare("SELECT ID, name AS Name, FLAG, SEEN, NULL AS EMPTY, ID AS name FROM T ORDER BY ID");
  EXPECT_EQ(FDb->Columns().size(), 6u);
  std::vector<std::string> seen;
  while (FDb->Step()) {
    // FLAG holds -id, so any non-zero value reads as true.
    EXPECT_TRUE(FDb->ColumnBool("flag"));
    // Two columns called "name": the first wins.
    seen.push_back(FDb->ColumnText("NAME") + "|" +
                   TSQLiteDB::DateTimeToSQL(FDb->ColumnDateTime("Seen"), true));
    // A NULL, a missing name or an index past the end reads as empty text, 0 or the zero date
    // instead of throwing.
    EXPECT_TRUE(FDb->ColumnIsNull(4));
    EXPECT_EQ(FDb->ColumnText("EMPTY"), "");
    EXPECT_EQ(FDb->ColumnInt("EMPTY"), 0);
    EXPECT_EQ(FDb->ColumnText("NO_SUCH"), "");
    EXPECT_EQ(FDb->ColumnInt(99), 0);
    EXPECT_EQ(FDb->ColumnDateTime("NO_SUCH"), 0);
  }
  FDb->Finalize();
  EXPECT_TRUE(FDb->Columns().empty());
  // The 999 ms are dropped from the text form, not rounded up into the next second.
  EXPECT_EQ(seen, (std::vector<std::string>{"eins|2024-03-01 07:08:09", "|2024-03-02 07:08:09",
                                            "drei|2024-03-03 07:08:09"}));

  // An empty text stays an empty text, not NULL.
  EXPECT_EQ(Query1("SELECT COUNT(*) FROM T WHERE NAME = ''"), "1");

  // A DELETE that matches nothing sets Changes to 0.
  FDb->ExecSQL("DELETE FROM T WHERE ID = 42");
  EXPECT_EQ(FDb->Changes(), 0);

  // The user version is stored in the file, so it survives closing and reopening.
  FDb->SetUserVersion(7);
  FDb.reset();
  FDb = TSQLiteDB::Create<TTestDb>(FPath);
  EXPECT_EQ(FDb->UserVersion(), 7);
  EXPECT_EQ(Query1("SELECT COUNT(*) FROM T"), "3");
}

TEST_F(SQLiteDB, GetTableCellsStartWithTheColumnNames)
{
  FDb->ExecSQL("INSERT INTO T (ID, NAME) VALUES (1, 'a'), (2, NULL)");
  // GetTable keeps a flat list: the column names first, then each row left to right. NULL reads as
  // empty text.
  FDb->GetTable("SELECT ID, NAME FROM T ORDER BY ID");
  const std::vector<std::string> expected = {"ID", "NAME", "1", "a", "2", ""};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(FDb->GetTableCell(i), expected[static_cast<std::size_t>(i)]) << i;
  // With two columns and two rows, only indexes 0 to 5 exist.
  EXPECT_THROW(FDb->GetTableCell(6), std::out_of_range);
  EXPECT_THROW(FDb->GetTableCell(-1), std::out_of_range);
}

TEST_F(SQLiteDB, DatesUseFixedTextForms)
{
  struct Case { const char* Text; TDateTime Expected; };
  // Accepted forms are date and time with a space or a T, or a date alone with dashes or slashes.
  // Impossible dates, hour 24, unpadded fields, missing seconds and other text all read as 0, the
  // same value as the real zero date.
  const Case cases[] = {
      {"2024-03-05 14:07:09", EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)},
      {"2024-03-05T14:07:09", EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)},
      {"2024-03-05", EncodeDate(2024, 3, 5)},
      {"2024/03/05", EncodeDate(2024, 3, 5)},
      {"1899-12-30 00:00:00", 0},
      {"2024-02-30", 0},
      {"2024-02-29 24:00:00", 0},
      {"2024-3-5", 0},
      {"2024-03-05 14:07", 0},
      {"2024-0x-05", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(TSQLiteDB::SQLToDateTime(c.Text), c.Expected) << c.Text;

  EXPECT_EQ(TSQLiteDB::DateTimeToSQL(0, true), "1899-12-30 00:00:00");
  // Years below 1000 are padded to four digits, and milliseconds are dropped.
  EXPECT_EQ(TSQLiteDB::DateTimeToSQL(EncodeDateTime(987, 1, 2, 3, 4, 5, 600), true),
            "0987-01-02 03:04:05");
  // false gives the date alone and discards the time.
  EXPECT_EQ(TSQLiteDB::DateTimeToSQL(EncodeDateTime(2024, 12, 31, 23, 59, 59, 0), false),
            "2024-12-31");

  FDb->Prepare("INSERT INTO T (ID, SEEN, NAME) VALUES (:ID, :SEEN, :DAY)");
  FDb->BindInt("ID", 1);
  FDb->BindDateTime("SEEN", 0);
  // BindDate stores only the day, so the noon time does not appear in the stored text.
  FDb->BindDate("DAY", EncodeDateTime(2024, 6, 1, 12, 0, 0, 0));
  FDb->ExecPrepared();
  FDb->Finalize();

  FDb->Prepare("SELECT SEEN, NAME, CURRENT_TIMESTAMP FROM T");
  ASSERT_TRUE(FDb->Step());
  // By default the zero date is stored as its full text, unlike with NullZeroDate below.
  EXPECT_EQ(FDb->ColumnText(0), "1899-12-30 00:00:00");
  EXPECT_EQ(FDb->ColumnDateTime(0), 0);
  EXPECT_EQ(FDb->ColumnText(1), "2024-06-01");
  EXPECT_EQ(FDb->ColumnDateTime(1), EncodeDate(2024, 6, 1));
  // A full date-time read as a date is that day at midnight.
  const TDateTime stamp = FDb->ColumnDateTime(2);
  // CURRENT_TIMESTAMP comes back in SQLite's space-separated form, which the date reader accepts.
  EXPECT_GT(stamp, EncodeDate(2024, 1, 1));
  EXPECT_EQ(FDb->ColumnDate(2), DateOf(stamp));
  FDb->Finalize();

  // With NullZeroDate the zero date and with NullEmptyText the empty text bind NULL.
  FDb->NullZeroDate = true;
  FDb->NullEmptyText = true;
  FDb->Prepare("INSERT INTO T (ID, SEEN, NAME) VALUES (2, :SEEN, :NAME)");
  FDb->BindDateTime("SEEN", 0);
  FDb->BindText("NAME", "");
  FDb->ExecPrepared();
  FDb->Finalize();
  // Both binds became NULL, not the zero-date text and not an empty string.
  EXPECT_EQ(Query1("SELECT COUNT(*) FROM T WHERE ID = 2 AND SEEN IS NULL AND NAME IS NULL"), "1");
}

TEST_F(SQLiteDB, ErrorsCarryTheCodeTextAndSQLitesMessage)
{
  // The error text is the fixed text of the result code, a colon, then SQLite's own message.
  EXPECT_EQ(ErrorOf([&] { FDb->ExecSQL("SELEC 1"); }),
            "SQL error or missing database: near \"SELEC\": syntax error");
  EXPECT_EQ(ErrorOf([&] { FDb->Prepare("SELECT * FROM NOPE"); }),
            "SQL error or missing database: no such table: NOPE");
  // A failed Prepare leaves no current statement behind.
  EXPECT_FALSE(FDb->HasStatement());

  // A parameter name the statement lacks.
  FDb->Prepare("SELECT ID FROM T WHERE ID = :ID");
  EXPECT_EQ(FDb->ParamIndex("ID"), 1);
  // ParamIndex gives 0 for a name the statement lacks. Binding it then fails with SQLite's range
  // error, code 25.
  EXPECT_EQ(FDb->ParamIndex("OTHER"), 0);
  EXPECT_EQ(ErrorOf([&] { FDb->BindInt("OTHER", 1); }),
            "Unknown DB error (25): column index out of range");
  FDb->Finalize();

  // Binding while a row is pending.
  FDb->ExecSQL("INSERT INTO T (ID) VALUES (1)");
  FDb->Prepare("SELECT ID FROM T WHERE ID > :ID");
  FDb->BindInt("ID", 0);
  ASSERT_TRUE(FDb->Step());
  // Only the code's text is checked, as a prefix.
  EXPECT_EQ(ErrorOf([&] { FDb->BindInt("ID", 5); }).rfind("Library used incorrectly: ", 0), 0u);
  FDb->Finalize();

  // A failing write: ExecPrepared raises, and so does the Finalize that follows.
  const std::string violation = "Abort due to constraint violation: UNIQUE constraint failed: T.ID";
  FDb->Prepare("INSERT INTO T (ID) VALUES (1)");
  // The failed write's error is raised twice: by ExecPrepared and again by the Finalize that
  // follows.
  EXPECT_EQ(ErrorOf([&] { FDb->ExecPrepared(); }), violation);
  EXPECT_EQ(ErrorOf([&] { FDb->Finalize(); }), violation);
  // Even a Finalize that throws clears the current statement and its columns.
  EXPECT_TRUE(FDb->Columns().empty());
  // Step does not raise; the error surfaces in Finalize.
  FDb->Prepare("INSERT INTO T (ID) VALUES (1) RETURNING ID");
  EXPECT_FALSE(FDb->Step());
  EXPECT_EQ(ErrorOf([&] { FDb->Finalize(); }), violation);
  // The guard finalizes on the error path, so the next statement starts clean.
  EXPECT_THROW(
      {
        TSQLiteStatement stmt(*FDb, "SELECT ID FROM T");
        throw ESQLiteException("caller failed");
      },
      ESQLiteException);
  EXPECT_FALSE(FDb->HasStatement());
  // Only the row from the first INSERT exists, because the failed inserts wrote nothing.
  EXPECT_EQ(Query1("SELECT COUNT(*) FROM T"), "1");
  // Preparing over a current statement would leak it.
  FDb->Prepare("SELECT 1");
  EXPECT_EQ(ErrorOf([&] { FDb->Prepare("SELECT 2"); }), "A statement is still prepared");
  FDb->Finalize();
}

TEST_F(SQLiteDB, TransactionsKeepTheirFlag)
{
  // InTransaction is the wrapper's own flag, and it must stay true through failed calls inside the
  // transaction.
  FDb->BeginTransaction();
  EXPECT_TRUE(FDb->InTransaction());
  EXPECT_EQ(ErrorOf([&] { FDb->Vacuum(); }),
            "SQL error or missing database: cannot VACUUM from within a transaction");
  // A nested BeginTransaction throws and leaves the open transaction as it was.
  EXPECT_THROW(FDb->BeginTransaction(), ESQLiteException);
  EXPECT_TRUE(FDb->InTransaction());
  FDb->ExecSQL("INSERT INTO T (ID) VALUES (1)");
  FDb->Rollback();
  EXPECT_FALSE(FDb->InTransaction());
  EXPECT_EQ(Query1("SELECT COUNT(*) FROM T"), "0");
  // Commit without an open transaction throws.
  EXPECT_THROW(FDb->Commit(), ESQLiteException);
  FDb->BeginTransaction();
  FDb->ExecSQL("INSERT INTO T (ID) VALUES (1)");
  FDb->Commit();
  EXPECT_FALSE(FDb->InTransaction());
  // VACUUM succeeds once no transaction is open.
  FDb->Vacuum();
  EXPECT_EQ(Query1("SELECT COUNT(*) FROM T"), "1");
}

TEST_F(SQLiteDB, TransactionGuardRollsBackAndKeepsTheFirstError)
{
  {
    // The guard begins on construction. Commit ends the transaction, and leaving the scope without
    // Commit rolls back.
    TSQLiteTransaction Tx(*FDb);
    FDb->ExecSQL("INSERT INTO T (ID) VALUES (1)");
    Tx.Commit();
  }
  EXPECT_FALSE(FDb->InTransaction());
  // An error inside the scope undoes every write of the scope.
  EXPECT_EQ(ErrorOf([&] {
              TSQLiteTransaction Tx(*FDb);
              FDb->ExecSQL("INSERT INTO T (ID) VALUES (2)");
              // The second write fails, so the guard's rollback also undoes the first insert, and
              // the count stays 1.
              FDb->ExecSQL("INSERT INTO NOPE VALUES (1)");
              Tx.Commit();
            }),
            "SQL error or missing database: no such table: NOPE");
  EXPECT_FALSE(FDb->InTransaction());
  EXPECT_EQ(Query1("SELECT COUNT(*) FROM T"), "1");
  // A rollback that fails itself does not replace the error that caused it.
  EXPECT_EQ(ErrorOf([&] {
              TSQLiteTransaction Tx(*FDb);
              // A raw COMMIT ends the transaction behind the guard, so the guard's rollback fails,
              // yet "first" is what reaches the caller.
              FDb->ExecSQL("COMMIT");
              throw ESQLiteException("first");
            }),
            "first");
}

// SQLite ends a transaction by itself when a write fails for want of room (or of memory, or on an
// I/O error), and a trigger may end it too: the layer follows, the guard rolls back nothing more
// and the next transaction starts.
TEST_F(SQLiteDB, TransactionThatSQLiteEndedItselfIsOver)
{
  // A trigger raising ROLLBACK ends the transaction from inside SQLite.
  FDb->ExecSQL("CREATE TABLE BLOCKED (ID INTEGER)");
  FDb->ExecSQL("CREATE TRIGGER NO_BLOCKED BEFORE INSERT ON BLOCKED BEGIN SELECT RAISE(ROLLBACK, 'blocked'); END");
  // The text for code 13 comes from ResultCodeText, so the test does not pin it.
  const std::string full = TSQLiteDB::ResultCodeText(13) + ": database or disk is full";
  const struct
  {
    const char* SQL;
    std::string Error;
  } cases[] = {
      // No page may be added to the file.
      {"INSERT INTO T (ID, NAME) VALUES (2, zeroblob(100000))", full},
      {"INSERT INTO BLOCKED VALUES (1)", TSQLiteDB::ResultCodeText(19) + ": blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    // Caps the file at its current page count, so the 100000-byte blob cannot be stored and SQLite
    // ends the transaction itself.
    FDb->ExecSQL("PRAGMA max_page_count = " + Query1("PRAGMA page_count"));
    EXPECT_EQ(ErrorOf([&] {
                TSQLiteTransaction Tx(*FDb);
                FDb->ExecSQL("INSERT INTO T (ID) VALUES (1)");
                FDb->ExecSQL(c.SQL);
                Tx.Commit();
              }),
              c.Error);
    // The wrapper's flag must follow SQLite's own end of the transaction, and the guard must not
    // raise anything over the first error.
    EXPECT_FALSE(FDb->InTransaction());
    // The first insert of the scope is gone too.
    EXPECT_EQ(Query1("SELECT COUNT(*) FROM T"), "0");

    // Lifts the cap so the next transaction can grow the file.
    FDb->ExecSQL("PRAGMA max_page_count = 1000000");
    // A fresh BEGIN must be accepted, showing the wrapper does not still count the ended
    // transaction as open.
    FDb->BeginTransaction();
    EXPECT_TRUE(FDb->InTransaction());
    FDb->ExecSQL("INSERT INTO T (ID) VALUES (1)");
    FDb->Commit();
    EXPECT_FALSE(FDb->InTransaction());
    EXPECT_EQ(Query1("SELECT COUNT(*) FROM T"), "1");
    // Empties T so the next case starts from the same count.
    FDb->ExecSQL("DELETE FROM T");
  }
}

TEST_F(SQLiteDB, CollationsAndCaseFunctions)
{
  // uupper maps case fully: ß becomes SS, and the umlauts change case.
  EXPECT_EQ(Query1("SELECT uupper('straße äb')"), "STRASSE ÄB");
  EXPECT_EQ(Query1("SELECT ulower('ÄÖÜ Ab')"), "äöü ab");
  // uupper(NULL) does not return NULL.
  EXPECT_EQ(Query1("SELECT uupper(NULL) IS NULL"), "0");
  EXPECT_EQ(Query1("SELECT ulower(NULL)"), "");

  FDb->ExecSQL("INSERT INTO T (ID, NAME) VALUES (1, 'b'), (2, 'A'), (3, 'ä'), (4, 'C'), "
               "(5, 'Ä'), (6, 'a')");
  auto order = [&](const char* Collation) {
    std::string result;
    FDb->Prepare(std::string("SELECT NAME FROM T ORDER BY NAME COLLATE ") + Collation + ", ID");
    while (FDb->Step())
      result += FDb->ColumnText(0) + " ";
    FDb->Finalize();
    return result;
  };
  // USER sorts upper case before lower case and umlauts after the plain letters. ID breaks ties.
  EXPECT_EQ(order("USER"), "A C a b Ä ä ");
  // USERNOCASE ignores case, so equal letters keep ID order: A (2) before a (6), and ä (3) before
  // Ä (5).
  EXPECT_EQ(order("USERNOCASE"), "A a b C ä Ä ");
  EXPECT_EQ(Query1("SELECT 'ÄBC' = 'äbc' COLLATE USERNOCASE"), "1");
  EXPECT_EQ(Query1("SELECT 'ÄBC' = 'äbc' COLLATE USER"), "0");
}

TEST(SQLiteOpen, FailuresLeaveNothingBehind)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string text = dir.filePath(QStringLiteral("notes.txt")).toStdString();
  const std::string content = "This is not a database, just a long enough line of plain text.\n";
  std::ofstream(text) << content;
  // The descriptor count before the failed opens, which must match afterwards.
  const int fds = OpenFileCount();

  // A text file is refused, and the check at the end shows its content was left unchanged.
  EXPECT_EQ(ErrorOf([&] { TSQLiteDB::Create<TTestDb>(text); }),
            "Unknown DB error (26): file is not a database");
  EXPECT_EQ(ErrorOf([&] {
              TSQLiteDB::Create<TTestDb>(dir.filePath(QStringLiteral("no/such/dir.db")).toStdString());
            }),
            "Unable to open the database file: unable to open database file");
  // A schema hook that fails.
  const std::string good = dir.filePath(QStringLiteral("good.db")).toStdString();
  // The schema hook's failure propagates out of Create.
  EXPECT_EQ(ErrorOf([&] { TSQLiteDB::Create<TTestDb>(good, true); }),
            "SQL error or missing database: table T already exists");

  EXPECT_EQ(OpenFileCount(), fds);
  std::ifstream in(text);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  // The failed schema left the file usable.
  EXPECT_NO_THROW(TSQLiteDB::Create<TTestDb>(good));
}

// Root writes through file modes, so the read-only case runs in a child that drops to "nobody".
TEST(SQLiteOpen, ReadOnlyFileReadsButRefusesWrites)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath(QStringLiteral("ro.db")).toStdString();
  {
    auto db = TSQLiteDB::Create<TTestDb>(path);
    db->ExecSQL("INSERT INTO T (ID, NAME) VALUES (1, 'kept')");
  }
  // A read-only file in a directory others may enter, so the unprivileged child can open it.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0755), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The exit codes tell the parent which step failed: 10 for dropping privileges, 11 for a wrong
    // row, 12 for a wrong error, 13 for any exception.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(10);
    int code = 0;
    try {
      // The schema statement writes nothing when the table exists.
      auto db = TSQLiteDB::Create<TTestDb>(path);
      db->Prepare("SELECT NAME FROM T");
      if (!db->Step() || db->ColumnText(0) != "kept")
        code = 11;
      db->Finalize();
      if (ErrorOf([&] { db->ExecSQL("INSERT INTO T (ID) VALUES (2)"); }) !=
          "Attempt to write a readonly database: attempt to write a readonly database")
        code = 12;
    } catch (...) {
      code = 13;
    }
    // _exit leaves the child without running the parent's inherited cleanup.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SQLiteDBEx, AccessNeedsBalancedLocking)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto db = TSQLiteDB::Create<TTestDbEx>(dir.filePath(QStringLiteral("ex.db")).toStdString());
  EXPECT_EQ(db->LockCount(), 0);
  // Without a lock every access throws, and nothing is prepared.
  EXPECT_EQ(ErrorOf([&] { db->ExecSQL("SELECT 1"); }), "Database access requires locking");
  EXPECT_EQ(ErrorOf([&] { db->Prepare("SELECT 1"); }), "Database access requires locking");
  EXPECT_FALSE(db->HasStatement());

  // Locks nest: two Locks need two Unlocks before access is refused again.
  db->Lock();
  db->Lock();
  db->ExecSQL("INSERT INTO T (ID) VALUES (1)");
  EXPECT_EQ(db->Changes(), 1);
  db->Unlock();
  db->Unlock();
  EXPECT_EQ(ErrorOf([&] { db->Changes(); }), "Database access requires locking");

  db->Unlock();  // without its Lock
  // The count goes below zero instead of stopping at 0, and access then reports imbalance rather
  // than a missing lock.
  EXPECT_EQ(db->LockCount(), -1);
  EXPECT_EQ(ErrorOf([&] { db->Changes(); }), "Database locking is not balanced");
  // One Lock brings the count back to 0, which is still locked out; a second Lock makes access
  // possible.
  db->Lock();
  EXPECT_EQ(db->LockCount(), 0);
  db->Lock();
  EXPECT_NO_THROW(db->Changes());
  db->Unlock();
  db->Unlock();
}

TEST(SQLiteDBEx, ThreadsShareOneConnection)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto db = TSQLiteDB::Create<TTestDbEx>(dir.filePath(QStringLiteral("ex.db")).toStdString());
  // 8 threads with 200 inserts each make 1600 rows.
  constexpr int Threads = 8, PerThread = 200;
  std::atomic<int> failures{0};
  std::atomic<int> lastSeenMax{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t)
    workers.emplace_back([&, t] {
      try {
        for (int i = 0; i < PerThread; ++i) {
          // The outer guard is held across the insert, Changes and the count, so no other thread's
          // statement can interleave with them.
          TSQLiteDBEx::TLockGuard lock(*db);
          {
            // Nested lock, as a helper called inside a locked sequence would take.
            TSQLiteDBEx::TLockGuard inner(*db);
            TSQLiteStatement stmt(*db, "INSERT INTO T (THREAD, N) VALUES (:THREAD, :N)");
            db->BindInt("THREAD", t);
            db->BindInt("N", i);
            db->ExecPrepared();
            stmt.Finalize();
          }
          // Changes sees this thread's own insert because the lock is still held.
          if (db->Changes() != 1)
            ++failures;
          TSQLiteStatement read(*db, "SELECT COUNT(*) AS C FROM T");
          if (db->Step()) {
            const int c = db->ColumnInt("C");
            int prev = lastSeenMax.load();
            // Keeps the largest count any thread saw. compare_exchange_weak reloads prev on
            // failure, and the loop stops once a larger value is stored.
            while (c > prev && !lastSeenMax.compare_exchange_weak(prev, c)) {
            }
          }
          read.Finalize();
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  for (auto& w : workers)
    w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db->LockCount(), 0);
  // The last count must equal all rows, which holds only if no insert was lost.
  EXPECT_EQ(lastSeenMax.load(), Threads * PerThread);

  TSQLiteDBEx::TLockGuard lock(*db);
  // Cells 0 to 2 are the column names, so 3 to 5 are the values.
  db->GetTable("SELECT COUNT(*), COUNT(DISTINCT THREAD), SUM(N) FROM T");
  EXPECT_EQ(db->GetTableCell(3), std::to_string(Threads * PerThread));
  EXPECT_EQ(db->GetTableCell(4), std::to_string(Threads));
  // SUM(N) is 8 × (0 + … + 199) = 8 × 19900 = 159200.
  EXPECT_EQ(db->GetTableCell(5), std::to_string(Threads * (PerThread - 1) * PerThread / 2));
}
