#pragma once
// The program's only road to SQLite: one connection with at most one current prepared statement,
// columns read and parameters bound by index or by name, dates in fixed text forms, and every
// failure raised as ESQLiteException.

#include "General.DateTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class ESQLiteException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// A concrete database derives from TSQLiteDB (or TSQLiteDBEx), takes a TCreateKey as the first
// constructor argument and passes it on, and overrides CreateSchema:
//
//   class TMyDb : public TSQLiteDB {
//   public:
//     TMyDb(TCreateKey Key, const std::string& FileName) : TSQLiteDB(Key, FileName) {}
//   protected:
//     void CreateSchema() override { ExecSQL("CREATE TABLE IF NOT EXISTS ..."); }
//   };
//   auto db = TSQLiteDB::Create<TMyDb>(FileName);
//
// Create runs CreateSchema as the last step of construction, on the complete object. If any step
// raises, nothing is left behind: the connection is closed and the error passes on.
class TSQLiteDB
{
public:
  class TCreateKey
  {
    friend class TSQLiteDB;
    TCreateKey() = default;
  };

  template <class T, class... TArgs>
  static std::unique_ptr<T> Create(TArgs&&... Args)
  {
    static_assert(std::is_base_of_v<TSQLiteDB, T>);
    auto db = std::make_unique<T>(TCreateKey{}, std::forward<TArgs>(Args)...);
    static_cast<TSQLiteDB&>(*db).CreateSchema();
    return db;
  }

  // Opens FileName read-write (created when missing) and registers the collations "USER" and
  // "USERNOCASE" and the functions "uupper" and "ulower".
  TSQLiteDB(TCreateKey Key, const std::string& FileName);
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;
  // Closes the connection. A statement still current is finalized first, so the close succeeds.
  virtual ~TSQLiteDB();

  const std::string& FileName() const { return FFileName; }
  // Asks SQLite: a failed write (disk full, I/O error, out of memory) may have ended the
  // transaction already, and a failed COMMIT may have left it open.
  bool InTransaction() const;
  // Result column names of the current statement.
  const std::vector<std::string>& Columns() const { return FColumns; }

  // When set, BindText of an empty text binds NULL.
  bool NullEmptyText = false;
  // When set, BindDate/BindDateTime of the zero date bind NULL.
  bool NullZeroDate = false;

  void SetBusyTimeout(int Milliseconds);

  // Statements run at once.
  void ExecSQL(const std::string& SQL);
  void GetTable(const std::string& SQL);
  // Cell Index of the last GetTable result, the column names first; NULL gives "". An index
  // outside the last result raises.
  std::string GetTableCell(int Index) const;
  int UserVersion();
  void SetUserVersion(int Value);
  void BeginTransaction();
  void Commit();
  void Rollback();
  void Vacuum();
  std::int64_t Changes();

  // The current statement. Prepare needs no statement to be current. Step never raises: a failed
  // step reads as the end of the rows and its error is raised by the following Reset/Finalize.
  void Prepare(const std::string& SQL);
  bool Step();
  void ExecPrepared();
  void Reset();
  void Finalize();
  bool HasStatement() const { return FStmt != nullptr; }

  // Column reads on the current row. A name is looked up ignoring case, the first match winning;
  // an unknown name or index reads as NULL.
  std::string ColumnText(int Index);
  std::string ColumnText(const std::string& Name);
  int ColumnInt(int Index);
  int ColumnInt(const std::string& Name);
  bool ColumnBool(int Index);
  bool ColumnBool(const std::string& Name);
  bool ColumnIsNull(int Index);
  TDateTime ColumnDate(int Index);
  TDateTime ColumnDateTime(int Index);
  TDateTime ColumnDateTime(const std::string& Name);
  int ColumnIndex(const std::string& Name) const;

  // Bindings on the current statement; names are given without their colon.
  void BindInt(int Index, int Value);
  void BindInt(const std::string& Name, int Value);
  void BindBool(int Index, bool Value);
  void BindBool(const std::string& Name, bool Value);
  void BindText(int Index, const std::string& Value);
  void BindText(const std::string& Name, const std::string& Value);
  void BindNull(int Index);
  void BindDate(int Index, TDateTime Value);
  void BindDate(const std::string& Name, TDateTime Value);
  void BindDateTime(int Index, TDateTime Value);
  void BindDateTime(const std::string& Name, TDateTime Value);
  // Index of parameter ":Name"; 0 when the statement has none.
  int ParamIndex(const std::string& Name) const;

  // "yyyy-mm-dd hh:nn:ss" when WithTime, else "yyyy-mm-dd"; fractions of a second dropped.
  static std::string DateTimeToSQL(TDateTime Value, bool WithTime);
  // Parses the 19- or 10-character form (separator positions not examined); anything else,
  // or a field that does not make a valid date or time, gives 0.
  static TDateTime SQLToDateTime(const std::string& Text);
  static std::string ResultCodeText(int Code);

protected:
  virtual void CheckAccess() {}
  virtual void CreateSchema() = 0;

  void CheckResult(int Code);
  [[noreturn]] void RaiseError(int Code, const char* ErrText, bool FreeErrText);
  sqlite3* Handle() const { return FHandle.get(); }

private:
  struct TCloseHandle { void operator()(sqlite3* Db) const; };
  struct TFinalizeStmt { void operator()(sqlite3_stmt* Stmt) const; };
  struct TFreeTable { void operator()(char** Table) const; };

  void BindTextUnchecked(int Index, const std::string& Value);

  // Declared first so it is closed last, after the statement and the table are released.
  std::unique_ptr<sqlite3, TCloseHandle> FHandle;
  std::unique_ptr<char*, TFreeTable> FTable;
  int FTableCells = 0;
  std::unique_ptr<sqlite3_stmt, TFinalizeStmt> FStmt;
  std::vector<std::string> FColumns;
  std::string FFileName;
};

// Finalizes the current statement when it leaves scope by an error; on the normal path call
// Finalize, which raises the error of a failed step. Typical use:
//   TSQLiteStatement stmt(db, "SELECT ...");
//   while (db.Step()) ...;
//   stmt.Finalize();
class TSQLiteStatement
{
public:
  TSQLiteStatement(TSQLiteDB& Db, const std::string& SQL) : FDb(Db) { FDb.Prepare(SQL); }
  TSQLiteStatement(const TSQLiteStatement&) = delete;
  TSQLiteStatement& operator=(const TSQLiteStatement&) = delete;
  ~TSQLiteStatement();
  void Finalize() { FDb.Finalize(); }

private:
  TSQLiteDB& FDb;
};

// One transaction for the scope: Commit ends it; leaving the scope without Commit (by an error)
// rolls back what SQLite has not rolled back itself. A failing rollback is swallowed, so the first
// error is the one that travels on.
//   TSQLiteTransaction tx(db);
//   ... writes ...
//   tx.Commit();
class TSQLiteTransaction
{
public:
  explicit TSQLiteTransaction(TSQLiteDB& Db) : FDb(Db) { FDb.BeginTransaction(); }
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
  ~TSQLiteTransaction();
  void Commit();

private:
  TSQLiteDB& FDb;
  bool FDone = false;
};

// A connection shared by several threads: every access lies between Lock and Unlock (or inside a
// TLockGuard); an access without a lock raises "Database access requires locking".
class TSQLiteDBEx : public TSQLiteDB
{
public:
  TSQLiteDBEx(TCreateKey Key, const std::string& FileName) : TSQLiteDB(Key, FileName) {}

  // Recursive: one thread may nest them. An Unlock on a thread that holds no Lock only lowers
  // the count (so the next access raises "Database locking is not balanced"); it never releases
  // another thread's lock.
  void Lock();
  void Unlock();
  int LockCount() const { return FLockCount.load(std::memory_order_acquire); }

  class TLockGuard
  {
  public:
    explicit TLockGuard(TSQLiteDBEx& Db) : FDb(Db) { FDb.Lock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;
    ~TLockGuard() { FDb.Unlock(); }

  private:
    TSQLiteDBEx& FDb;
  };

protected:
  void CheckAccess() override;

private:
  std::recursive_mutex FCritSect;
  std::atomic<std::int32_t> FLockCount{0};
  // The holder of FCritSect and its nesting depth; changed only by the holder.
  std::atomic<std::thread::id> FOwner{};
  int FOwnerDepth = 0;
};
