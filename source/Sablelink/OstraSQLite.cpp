/*
 * Wraps the SQLite C API for the local project database. A connection opens an existing file
 * read-write, a guard object rolls back a transaction its scope did not commit, and a query class
 * prepares one statement in its constructor, then binds, runs or steps through rows as often as
 * needed. Every failure becomes ESQLiteError carrying SQLite's message and the SQL text. Open must
 * come before Next, and Next resets the statement itself after the last row. Transactions are
 * plain begin/commit/rollback statements, and InTransaction reads SQLite's autocommit state.
 */
#include "OstraSQLite.h"

#include <sqlite3.h>

#include "PathUtils.h"

namespace {

// sqlite3_open_v2 can leave the handle null when it cannot allocate one, so there is no connection
// to ask for a message; that case is reported as out of memory.
std::string Message(sqlite3* DB) { return DB ? sqlite3_errmsg(DB) : "out of memory"; }

}  // namespace

TOstraConnection::TOstraConnection(const std::string& FileName) : FFileName(FileName) {
  // The open flags lack SQLITE_OPEN_CREATE, so SQLite would refuse a missing file anyway; this
  // check only gives that case its own message.
  if (!FileExists(FileName)) throw ESQLiteError(Format("本地数据库 %s 不存在", FileName.c_str()));
  int RC = sqlite3_open_v2(FileName.c_str(), &FDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (RC != SQLITE_OK) {
    // The text is read before the close, because closing frees the handle that holds it. The close
    // is still needed, since a failed open may have allocated a handle.
    std::string Text = Message(FDB);
    sqlite3_close(FDB);
    FDB = nullptr;
    throw ESQLiteError(Format("无法打开本地数据库 %s：%s", FileName.c_str(), Text.c_str()));
  }
  // While another connection holds a lock, statements wait up to 5 s before failing as busy.
  sqlite3_busy_timeout(FDB, 5000);
  // Extended codes only refine error codes; SQLITE_OK, SQLITE_ROW and SQLITE_DONE, which the code
  // below compares against, are unchanged.
  sqlite3_extended_result_codes(FDB, 1);
  // Every local table is keyed by a random id, so a large extraction's
  // inserts touch its key indexes all over: with SQLite's small default
  // cache the same pages were written out and read back again and again.
  // 64 MiB at most, taken only as pages are used.
  sqlite3_exec(FDB, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
}

TOstraConnection::~TOstraConnection() {
  if (!FDB) return;
  // An open transaction is rolled back explicitly before the close. close_v2 defers the close
  // until the remaining statements are finalized.
  if (InTransaction()) sqlite3_exec(FDB, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close_v2(FDB);
}

void TOstraConnection::ExecSQL(const std::string& SQL) {
  char* Err = nullptr;
  // The error text from sqlite3_exec is allocated by SQLite and must go back through sqlite3_free.
  // When there is none, the connection's message is used instead.
  if (sqlite3_exec(FDB, SQL.c_str(), nullptr, nullptr, &Err) != SQLITE_OK) {
    std::string Text = Err ? Err : Message(FDB);
    sqlite3_free(Err);
    throw ESQLiteError(Format("本地数据库语句失败：%s（%s）", Text.c_str(), SQL.c_str()));
  }
}

void TOstraConnection::StartTransaction() { ExecSQL("begin"); }
void TOstraConnection::Commit() { ExecSQL("commit"); }
void TOstraConnection::Rollback() {
  // Does nothing outside a transaction, so a guard may call it after a failed begin or commit
  // without raising.
  if (InTransaction()) ExecSQL("rollback");
}
// Autocommit off means a begin is in effect; a null handle counts as no transaction.
bool TOstraConnection::InTransaction() const { return FDB && sqlite3_get_autocommit(FDB) == 0; }

TOstraTransaction::TOstraTransaction(TOstraConnection& Connection) : FConnection(Connection) {
  FConnection.StartTransaction();
}

// A scope left without Commit, whether by an exception or an early return, rolls back. The catch
// keeps the destructor from throwing during unwinding.
TOstraTransaction::~TOstraTransaction() {
  if (FDone) return;
  try {
    FConnection.Rollback();
  } catch (...) {
    // The failure that brought us here is the one to report.
  }
}

// FDone is set only after the commit succeeded, so a failing commit still leaves the rollback to
// the destructor.
void TOstraTransaction::Commit() {
  FConnection.Commit();
  FDone = true;
}

TOstraQuery::TOstraQuery(TOstraConnection& Connection, const std::string& SQL) : FConnection(Connection), FSQL(SQL) {
  if (sqlite3_prepare_v2(Connection.Handle(), SQL.c_str(), int(SQL.size()), &FStmt, nullptr) != SQLITE_OK) {
    std::string Text = Message(Connection.Handle());
    // A failed prepare leaves FStmt null, and finalizing null does nothing in SQLite.
    sqlite3_finalize(FStmt);
    FStmt = nullptr;
    throw ESQLiteError(Format("本地数据库语句失败：%s（%s）", Text.c_str(), SQL.c_str()));
  }
  // Column names are captured once at prepare time, so ColumnIndex works even before the first
  // row.
  int N = sqlite3_column_count(FStmt);
  for (int I = 0; I < N; ++I) FNames.push_back(sqlite3_column_name(FStmt, I));
}

TOstraQuery::~TOstraQuery() { sqlite3_finalize(FStmt); }

void TOstraQuery::Fail(const char* What) const {
  throw ESQLiteError(
      Format("本地数据库语句失败（%s）：%s（%s）", What, Message(FConnection.Handle()).c_str(), FSQL.c_str()));
}

void TOstraQuery::BindText(int Index, const std::string& Value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so Value may be destroyed before the statement
  // runs.
  if (sqlite3_bind_text(FStmt, Index, Value.data(), int(Value.size()), SQLITE_TRANSIENT) != SQLITE_OK) Fail("bind");
}
void TOstraQuery::BindInt(int Index, int64_t Value) {
  if (sqlite3_bind_int64(FStmt, Index, Value) != SQLITE_OK) Fail("bind");
}
void TOstraQuery::BindFloat(int Index, double Value) {
  if (sqlite3_bind_double(FStmt, Index, Value) != SQLITE_OK) Fail("bind");
}
void TOstraQuery::BindNull(int Index) {
  if (sqlite3_bind_null(FStmt, Index) != SQLITE_OK) Fail("bind");
}
void TOstraQuery::ClearBindings() { sqlite3_clear_bindings(FStmt); }

void TOstraQuery::Reset() {
  // Bindings survive a reset; only ClearBindings turns them back into NULL.
  sqlite3_reset(FStmt);
  FOpen = false;
}

// Steps once and resets right away, so the statement holds no read and can run again with new
// bindings. A statement that yields rows has only its first row stepped, and that row is dropped.
void TOstraQuery::Execute() {
  Reset();
  int RC = sqlite3_step(FStmt);
  sqlite3_reset(FStmt);
  if (RC != SQLITE_DONE && RC != SQLITE_ROW) Fail("execute");
}

void TOstraQuery::Open() {
  Reset();
  FOpen = true;
}

// After the last row or an error, the statement is reset and marked closed, so a further Next
// trips the assertion until Open is called again.
bool TOstraQuery::Next() {
  LUMEN_ASSERT(FOpen, "Next without Open");
  int RC = sqlite3_step(FStmt);
  if (RC == SQLITE_ROW) return true;
  FOpen = false;
  sqlite3_reset(FStmt);
  if (RC != SQLITE_DONE) Fail("step");
  return false;
}

int TOstraQuery::ColumnIndex(const std::string& Name) const {
  // A case-insensitive linear search: with duplicate column names, the first one wins.
  for (size_t I = 0; I < FNames.size(); ++I)
    if (SameText(FNames[I], Name)) return int(I);
  throw ESQLiteError(Format("查询结果中没有列 %s（%s）", Name.c_str(), FSQL.c_str()));
}

bool TOstraQuery::IsNullOf(int Index) const { return sqlite3_column_type(FStmt, Index) == SQLITE_NULL; }
std::string TOstraQuery::AsTextOf(int Index) const {
  const unsigned char* P = sqlite3_column_text(FStmt, Index);
  // The text is fetched before its byte count, and the count is used so that embedded nul bytes
  // are kept. A NULL column gives "".
  return P ? std::string(reinterpret_cast<const char*>(P), size_t(sqlite3_column_bytes(FStmt, Index))) : "";
}
double TOstraQuery::AsFloatOf(int Index) const { return sqlite3_column_double(FStmt, Index); }
int64_t TOstraQuery::AsIntOf(int Index) const { return sqlite3_column_int64(FStmt, Index); }

bool TOstraQuery::IsNull(const std::string& Name) const { return IsNullOf(ColumnIndex(Name)); }
std::string TOstraQuery::AsText(const std::string& Name) const { return AsTextOf(ColumnIndex(Name)); }
int64_t TOstraQuery::AsInt(const std::string& Name) const { return AsIntOf(ColumnIndex(Name)); }
double TOstraQuery::AsFloat(const std::string& Name) const { return AsFloatOf(ColumnIndex(Name)); }

// Both "no row" and a NULL value give 0. For example, "select sum(x) from t" on an empty table
// returns one row holding NULL, so the result is 0.
double QueryFloat(TOstraConnection& Connection, const std::string& SQL) {
  TOstraQuery Q(Connection, SQL);
  Q.Open();
  double V = Q.Next() ? Q.AsFloatOf(0) : 0;
  Q.Reset();
  return V;
}
