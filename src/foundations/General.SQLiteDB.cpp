/*
 * Wraps one SQLite connection for the program. The constructor opens the file and registers two
 * collations and the functions uupper and ulower, all built on byte order and Qt's Unicode case
 * mapping. Work runs either at once (ExecSQL, or GetTable, whose cell array stays until the next
 * call) or through the single current statement FStmt, whose result column names are cached in
 * FColumns for lookups by name. Result codes go through CheckResult and RaiseError into an
 * ESQLiteException. Runs, column reads and bindings first call CheckAccess, which is empty here
 * and checks the lock in TSQLiteDBEx.
 */
#include "General.SQLiteDB.h"

#include "RTL.SysUtils.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

bool IsAscii(const char* Text, int Len)
{
  for (int i = 0; i < Len; ++i)
    if (static_cast<unsigned char>(Text[i]) >= 0x80)
      return false;
  return true;
}

char AsciiLower(char C)
{
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

int Sign(int Value)
{
  return (Value > 0) - (Value < 0);
}

// Byte order of UTF-8 is code point order.
int CompareBytes(const char* A, int LenA, const char* B, int LenB)
{
  // memcmp decides on the common prefix; when that ties, the shorter text sorts first, so "ab" <
  // "abc". Sign turns memcmp's result into -1, 0 or 1.
  const int common = LenA < LenB ? LenA : LenB;
  const int c = common > 0 ? std::memcmp(A, B, static_cast<std::size_t>(common)) : 0;
  if (c != 0)
    return Sign(c);
  return Sign(LenA - LenB);
}

int CollateUser(void*, int LenA, const void* A, int LenB, const void* B)
{
  return CompareBytes(static_cast<const char*>(A), LenA, static_cast<const char*>(B), LenB);
}

// Both texts in lower case, then in code point order.
int CollateUserNoCase(void*, int LenA, const void* A, int LenB, const void* B)
{
  const auto* a = static_cast<const char*>(A);
  const auto* b = static_cast<const char*>(B);
  // When both sides are pure ASCII, the QString round trip is skipped and A to Z are folded byte
  // by byte. For example, "B" against "a" compares 'b' with 'a' and gives 1.
  if (IsAscii(a, LenA) && IsAscii(b, LenB)) {
    const int common = LenA < LenB ? LenA : LenB;
    for (int i = 0; i < common; ++i) {
      const char ca = AsciiLower(a[i]), cb = AsciiLower(b[i]);
      if (ca != cb)
        return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    }
    return Sign(LenA - LenB);
  }
  // Other texts are lower-cased by Qt first. Their byte lengths may change, so the bytes are
  // compared only afterwards.
  const QByteArray la = QString::fromUtf8(a, LenA).toLower().toUtf8();
  const QByteArray lb = QString::fromUtf8(b, LenB).toLower().toUtf8();
  return CompareBytes(la.constData(), static_cast<int>(la.size()), lb.constData(),
                      static_cast<int>(lb.size()));
}

void CaseMap(sqlite3_context* Context, sqlite3_value* Arg, bool Upper)
{
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(Arg));
  if (!text) {
    sqlite3_result_text(Context, "", -1, SQLITE_TRANSIENT);
    return;
  }
  const QString s = QString::fromUtf8(text);
  const QByteArray mapped = (Upper ? s.toUpper() : s.toLower()).toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the text, because mapped is destroyed on return.
  sqlite3_result_text(Context, mapped.constData(), -1, SQLITE_TRANSIENT);
}

void FuncUpper(sqlite3_context* Context, int, sqlite3_value** Args)
{
  CaseMap(Context, Args[0], true);
}

void FuncLower(sqlite3_context* Context, int, sqlite3_value** Args)
{
  CaseMap(Context, Args[0], false);
}

// Only ASCII letters fold; column names of the system are plain identifiers, others compare as UTF-8
// after lower-casing.
bool SameName(const std::string& A, const std::string& B)
{
  // Equal lengths are tried with ASCII folding first. Two ASCII names that fail it differ, and
  // only names with other bytes reach Qt's case-insensitive compare.
  if (A.size() == B.size()) {
    std::size_t i = 0;
    while (i < A.size() && AsciiLower(A[i]) == AsciiLower(B[i]))
      ++i;
    if (i == A.size())
      return true;
  }
  if (IsAscii(A.data(), static_cast<int>(A.size())) &&
      IsAscii(B.data(), static_cast<int>(B.size())))
    return false;
  return QString::fromUtf8(A.data(), static_cast<qsizetype>(A.size()))
             .compare(QString::fromUtf8(B.data(), static_cast<qsizetype>(B.size())),
                      Qt::CaseInsensitive) == 0;
}

// Exactly Len decimal digits.
bool ReadDigits(const std::string& Text, std::size_t Pos, std::size_t Len, int& Value)
{
  // The caller checks the length first; Pos + Len must lie inside Text.
  Value = 0;
  for (std::size_t i = Pos; i < Pos + Len; ++i) {
    const char c = Text[i];
    if (c < '0' || c > '9')
      return false;
    Value = Value * 10 + (c - '0');
  }
  return true;
}

} // namespace

// ---- RAII deleters ----

void TSQLiteDB::TCloseHandle::operator()(sqlite3* Db) const
{
  // The close fails only while a statement is prepared; the destructor finalizes it first.
  if (sqlite3_close(Db) != SQLITE_OK) {
    // A deleter runs inside unique_ptr's destructor, where an escaping exception would end the
    // program, so a failed report is dropped.
    try {
      RecordFailure(std::string("closing the database failed: ") + sqlite3_errmsg(Db));
    } catch (...) {
      // Out of memory: nothing is left to write it with.
    }
  }
}

void TSQLiteDB::TFinalizeStmt::operator()(sqlite3_stmt* Stmt) const
{
  sqlite3_finalize(Stmt);
}

void TSQLiteDB::TFreeTable::operator()(char** Table) const
{
  sqlite3_free_table(Table);
}

// ---- Connection ----

TSQLiteDB::TSQLiteDB(TCreateKey, const std::string& FileName) : FFileName(FileName)
{
  sqlite3* db = nullptr;
  const int rc = sqlite3_open(FFileName.c_str(), &db);
  // Even a failed open usually hands back a handle, which carries the message and must be closed.
  FHandle.reset(db);
  // Without a handle there is no message to read, so only the code is raised. Otherwise
  // CheckResult adds the handle's message, and FHandle, already a constructed member, is closed as
  // the exception leaves the constructor.
  if (rc != SQLITE_OK) {
    if (!FHandle)
      RaiseError(rc, nullptr, false);
    CheckResult(rc);
  }
  // this is passed as user data, but the callbacks ignore it. A failed registration raises, and
  // the connection closes as described above.
  CheckResult(sqlite3_create_collation(db, "USER", SQLITE_UTF8, this, CollateUser));
  CheckResult(sqlite3_create_collation(db, "USERNOCASE", SQLITE_UTF8, this, CollateUserNoCase));
  // SQLITE_DETERMINISTIC declares that equal arguments give equal results, which SQLite requires
  // before a function may appear in an index expression.
  CheckResult(sqlite3_create_function(db, "uupper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this,
                                      FuncUpper, nullptr, nullptr));
  CheckResult(sqlite3_create_function(db, "ulower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this,
                                      FuncLower, nullptr, nullptr));
}

TSQLiteDB::~TSQLiteDB()
{
  FColumns.clear();
  FStmt.reset();
  FTable.reset();
  FHandle.reset();
}

void TSQLiteDB::SetBusyTimeout(int Milliseconds)
{
  CheckResult(sqlite3_busy_timeout(FHandle.get(), Milliseconds));
}

// ---- Errors ----

std::string TSQLiteDB::ResultCodeText(int Code)
{
  static const char* const Texts[] = {
      "Successful result",
      "SQL error or missing database",
      "An internal logic error in SQLite",
      "Access permission denied",
      "Callback routine requested an abort",
      "The database file is locked",
      "A table in the database is locked",
      "A malloc() failed",
      "Attempt to write a readonly database",
      "Operation terminated by sqlite_interrupt()",
      "Disk I/O error occurred",
      "The database disk image is malformed",
      "(Internal Only) Table or record not found",
      "Insertion failed because database is full",
      "Unable to open the database file",
      "Database lock protocol error",
      "(Internal Only) Database table is empty",
      "The database schema changed",
      "Too much data for one row of a table",
      "Abort due to constraint violation",
      "Data type mismatch",
      "Library used incorrectly",
      "Used OS features not supported on host",
      "Authorization denied",
  };
  // Primary codes 0 to 23 index the table directly; for example, 5 gives "The database file is
  // locked". SQLITE_ROW and SQLITE_DONE get their own texts, and any other code shows its number.
  if (Code >= 0 && Code < static_cast<int>(std::size(Texts)))
    return Texts[Code];
  if (Code == SQLITE_ROW)
    return "sqlite_step() has another row ready";
  if (Code == SQLITE_DONE)
    return "sqlite_step() has finished executing";
  return "Unknown DB error (" + std::to_string(Code) + ")";
}

void TSQLiteDB::CheckResult(int Code)
{
  // SQLITE_ROW and SQLITE_DONE pass as success, so sqlite3_step results can be checked directly.
  if (Code == SQLITE_OK || Code == SQLITE_ROW || Code == SQLITE_DONE)
    return;
  // sqlite3_errmsg describes the latest failure on this connection and is owned by SQLite, hence
  // FreeErrText is false.
  RaiseError(Code, sqlite3_errmsg(FHandle.get()), false);
}

void TSQLiteDB::RaiseError(int Code, const char* ErrText, bool FreeErrText)
{
  std::string message = ResultCodeText(Code);
  if (ErrText) {
    message += ": ";
    message += ErrText;
    // The text is already copied into message, and it must be freed here because the throw below
    // ends the function.
    if (FreeErrText)
      sqlite3_free(const_cast<char*>(ErrText));
  }
  throw ESQLiteException(message);
}

// ---- Statements run at once ----

void TSQLiteDB::ExecSQL(const std::string& SQL)
{
  CheckAccess();
  char* err = nullptr;
  // On failure SQLite allocates err, and RaiseError frees it.
  const int rc = sqlite3_exec(FHandle.get(), SQL.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK)
    RaiseError(rc, err, true);
  // A successful run leaves no message, but release one just in case.
  sqlite3_free(err);
}

void TSQLiteDB::GetTable(const std::string& SQL)
{
  CheckAccess();
  // The previous result is dropped before running, so after a failure GetTableCell raises instead
  // of reading stale cells.
  FTable.reset();
  FTableCells = 0;
  char** table = nullptr;
  int rows = 0, cols = 0;
  char* err = nullptr;
  const int rc = sqlite3_get_table(FHandle.get(), SQL.c_str(), &table, &rows, &cols, &err);
  // Ownership is taken before rc is checked, so an array returned along with an error is freed
  // too.
  FTable.reset(table);
  if (rc != SQLITE_OK)
    RaiseError(rc, err, true);
  sqlite3_free(err);
  // The first row holds the column names: one row of one column gives 2 cells, the name at 0 and
  // the value at 1.
  FTableCells = (rows + 1) * cols;
}

std::string TSQLiteDB::GetTableCell(int Index) const
{
  if (!FTable || Index < 0 || Index >= FTableCells)
    throw std::out_of_range("Table cell " + std::to_string(Index) + " is outside the last result");
  const char* cell = FTable.get()[Index];
  return cell ? cell : "";
}

int TSQLiteDB::UserVersion()
{
  GetTable("PRAGMA user_version");
  const std::string cell = GetTableCell(1);
  try {
    // stoi reads a leading number and ignores trailing text. Text with no number, or a number out
    // of int range, lands in the catch.
    return std::stoi(cell);
  } catch (const std::exception&) {
    throw ESQLiteException("'" + cell + "' is not a valid integer value");
  }
}

void TSQLiteDB::SetUserVersion(int Value)
{
  ExecSQL("PRAGMA user_version = " + std::to_string(Value));
}

bool TSQLiteDB::InTransaction() const
{
  // Autocommit off means a transaction is open; with no handle the answer is false.
  return FHandle && sqlite3_get_autocommit(FHandle.get()) == 0;
}

void TSQLiteDB::BeginTransaction()
{
  ExecSQL("BEGIN");
}

void TSQLiteDB::Commit()
{
  ExecSQL("COMMIT");
}

void TSQLiteDB::Rollback()
{
  ExecSQL("ROLLBACK");
}

void TSQLiteDB::Vacuum()
{
  ExecSQL("VACUUM");
}

std::int64_t TSQLiteDB::Changes()
{
  CheckAccess();
  return sqlite3_changes64(FHandle.get());
}

// ---- The current statement ----

void TSQLiteDB::Prepare(const std::string& SQL)
{
  CheckAccess();
  // One statement at a time: the previous one must be finalized first, which TSQLiteStatement does
  // on every path.
  if (FStmt)
    throw ESQLiteException("A statement is still prepared");
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(FHandle.get(), SQL.c_str(), -1, &stmt, nullptr);
  // Owned before the check. SQLite leaves the pointer null on failure, so a failed Prepare keeps
  // no statement.
  FStmt.reset(stmt);
  CheckResult(rc);
  // FColumns is rebuilt only after a successful prepare, so name lookups follow this statement.
  FColumns.clear();
  const int count = sqlite3_column_count(stmt);
  FColumns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    FColumns.emplace_back(name ? name : "");
  }
}

bool TSQLiteDB::Step()
{
  CheckAccess();
  return sqlite3_step(FStmt.get()) == SQLITE_ROW;
}

void TSQLiteDB::ExecPrepared()
{
  CheckAccess();
  CheckResult(sqlite3_step(FStmt.get()));
  // The reset readies the statement to run again with its bindings kept, so ExecPrepared can be
  // called once per set of values.
  CheckResult(sqlite3_reset(FStmt.get()));
}

void TSQLiteDB::Reset()
{
  CheckAccess();
  CheckResult(sqlite3_reset(FStmt.get()));
}

void TSQLiteDB::Finalize()
{
  CheckAccess();
  // The pointer is released before finalizing, so FStmt is empty even when the finalize reports
  // the error of an earlier failed step.
  const int rc = sqlite3_finalize(FStmt.release());
  FColumns.clear();
  CheckResult(rc);
}

TSQLiteTransaction::~TSQLiteTransaction()
{
  // After Commit, or when SQLite has already ended the transaction, a ROLLBACK would only fail.
  if (FDone || !FDb.InTransaction())
    return;
  try {
    FDb.Rollback();
  } catch (...) {
    // Already unwinding from the first error, which is the one to report.
  }
}

void TSQLiteTransaction::Commit()
{
  FDb.Commit();
  // Set only after COMMIT succeeds. A failed COMMIT leaves FDone false, so the destructor can roll
  // back whatever stays open.
  FDone = true;
}

TSQLiteStatement::~TSQLiteStatement()
{
  if (!FDb.HasStatement())
    return;
  try {
    FDb.Finalize();
  } catch (...) {
    // Already unwinding from the first error, which is the one to report.
  }
}

// ---- Column reads ----

int TSQLiteDB::ColumnIndex(const std::string& Name) const
{
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (SameName(FColumns[i], Name))
      return static_cast<int>(i);
  return -1;
}

std::string TSQLiteDB::ColumnText(int Index)
{
  CheckAccess();
  // Copied at once, because SQLite's text pointer lasts only until the next step or reset.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt.get(), Index));
  return text ? text : "";
}

std::string TSQLiteDB::ColumnText(const std::string& Name)
{
  return ColumnText(ColumnIndex(Name));
}

int TSQLiteDB::ColumnInt(int Index)
{
  CheckAccess();
  return sqlite3_column_int(FStmt.get(), Index);
}

int TSQLiteDB::ColumnInt(const std::string& Name)
{
  return ColumnInt(ColumnIndex(Name));
}

bool TSQLiteDB::ColumnBool(int Index)
{
  return ColumnInt(Index) != 0;
}

bool TSQLiteDB::ColumnBool(const std::string& Name)
{
  return ColumnBool(ColumnIndex(Name));
}

bool TSQLiteDB::ColumnIsNull(int Index)
{
  CheckAccess();
  return sqlite3_column_type(FStmt.get(), Index) == SQLITE_NULL;
}

TDateTime TSQLiteDB::ColumnDate(int Index)
{
  // A NULL column gives the zero date, and text not in a fixed form also gives 0 through
  // SQLToDateTime.
  if (ColumnIsNull(Index))
    return 0;
  return DateOf(SQLToDateTime(ColumnText(Index)));
}

TDateTime TSQLiteDB::ColumnDateTime(int Index)
{
  if (ColumnIsNull(Index))
    return 0;
  return SQLToDateTime(ColumnText(Index));
}

TDateTime TSQLiteDB::ColumnDateTime(const std::string& Name)
{
  return ColumnDateTime(ColumnIndex(Name));
}

// ---- Bindings ----

int TSQLiteDB::ParamIndex(const std::string& Name) const
{
  const std::string param = ":" + Name;
  // An unknown name gives 0. SQLite rejects index 0 with SQLITE_RANGE, so binding by an unknown
  // name raises.
  return sqlite3_bind_parameter_index(FStmt.get(), param.c_str());
}

void TSQLiteDB::BindInt(int Index, int Value)
{
  CheckAccess();
  CheckResult(sqlite3_bind_int(FStmt.get(), Index, Value));
}

void TSQLiteDB::BindInt(const std::string& Name, int Value)
{
  BindInt(ParamIndex(Name), Value);
}

void TSQLiteDB::BindBool(int Index, bool Value)
{
  BindInt(Index, Value ? 1 : 0);
}

void TSQLiteDB::BindBool(const std::string& Name, bool Value)
{
  BindBool(ParamIndex(Name), Value);
}

void TSQLiteDB::BindTextUnchecked(int Index, const std::string& Value)
{
  CheckResult(sqlite3_bind_text(FStmt.get(), Index, Value.c_str(), -1, SQLITE_TRANSIENT));
}

void TSQLiteDB::BindText(int Index, const std::string& Value)
{
  CheckAccess();
  if (NullEmptyText && Value.empty())
    BindNull(Index);
  else
    BindTextUnchecked(Index, Value);
}

void TSQLiteDB::BindText(const std::string& Name, const std::string& Value)
{
  BindText(ParamIndex(Name), Value);
}

void TSQLiteDB::BindNull(int Index)
{
  CheckAccess();
  CheckResult(sqlite3_bind_null(FStmt.get(), Index));
}

void TSQLiteDB::BindDate(int Index, TDateTime Value)
{
  CheckAccess();
  if (NullZeroDate && std::fabs(Value) <= 1E-12)
    BindNull(Index);
  else
    BindTextUnchecked(Index, DateTimeToSQL(Value, false));
}

void TSQLiteDB::BindDate(const std::string& Name, TDateTime Value)
{
  BindDate(ParamIndex(Name), Value);
}

void TSQLiteDB::BindDateTime(int Index, TDateTime Value)
{
  CheckAccess();
  if (NullZeroDate && std::fabs(Value) <= 1E-12)
    BindNull(Index);
  else
    BindTextUnchecked(Index, DateTimeToSQL(Value, true));
}

void TSQLiteDB::BindDateTime(const std::string& Name, TDateTime Value)
{
  BindDateTime(ParamIndex(Name), Value);
}

// ---- Date text forms ----

std::string TSQLiteDB::DateTimeToSQL(TDateTime Value, bool WithTime)
{
  // DecodeDateTime rounds to the millisecond and raises std::out_of_range for a value outside the
  // range; the milliseconds are then left out.
  const TDateTimeParts p = DecodeDateTime(Value);
  char buf[32];
  if (WithTime)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

TDateTime TSQLiteDB::SQLToDateTime(const std::string& Text)
{
  if (Text.size() != 19 && Text.size() != 10)
    return 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The fields follow "yyyy-mm-dd hh:nn:ss": the date at 0, 5 and 8, and the time at 11, 14 and
  // 17.
  if (!ReadDigits(Text, 0, 4, year) || !ReadDigits(Text, 5, 2, month) ||
      !ReadDigits(Text, 8, 2, day))
    return 0;
  if (Text.size() == 19 && (!ReadDigits(Text, 11, 2, hour) || !ReadDigits(Text, 14, 2, minute) ||
                            !ReadDigits(Text, 17, 2, second)))
    return 0;
  TDateTime result = 0;
  // Digits that read but do not form a date, such as month 13 or day 31 of a 30-day month, give 0.
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, result))
    return 0;
  return result;
}

// ---- Locked variant ----

void TSQLiteDBEx::Lock()
{
  FCritSect.lock();
  // Only the holding thread's first lock records it as owner; nested locks raise the depth.
  if (FOwnerDepth++ == 0)
    FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  FLockCount.fetch_add(1, std::memory_order_acq_rel);
}

void TSQLiteDBEx::Unlock()
{
  // Lowered before the owner test, so a stray Unlock leaves the count below the number of locks
  // actually held.
  FLockCount.fetch_sub(1, std::memory_order_acq_rel);
  // Releasing a mutex this thread does not hold is undefined; the count alone records the fault.
  if (FOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
    return;
  // The owner is cleared before unlocking, while this thread still holds the mutex, so no other
  // holder's record is overwritten.
  if (--FOwnerDepth == 0)
    FOwner.store(std::thread::id{}, std::memory_order_relaxed);
  FCritSect.unlock();
}

void TSQLiteDBEx::CheckAccess()
{
  const std::int32_t count = FLockCount.load(std::memory_order_acquire);
  // Zero means no Lock is held; below zero means there have been more Unlocks than Locks.
  if (count == 0)
    throw ESQLiteException("Database access requires locking");
  if (count < 0)
    throw ESQLiteException("Database locking is not balanced");
}
