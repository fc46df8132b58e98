// The job's connection to the local project database and its statements.
// Every value goes in as a bound parameter; a failure raises ESQLiteError
// with SQLite's own message and the statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SysUtils.h"

struct sqlite3;
struct sqlite3_stmt;

class ESQLiteError : public Exception {
public:
  using Exception::Exception;
};

class TOstraConnection {
public:
  // Opens an existing database file; a missing file is an error, never a new
  // empty database.
  explicit TOstraConnection(const std::string& FileName);
  ~TOstraConnection();
  TOstraConnection(const TOstraConnection&) = delete;
  TOstraConnection& operator=(const TOstraConnection&) = delete;

  void ExecSQL(const std::string& SQL);
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;
  sqlite3* Handle() const { return FDB; }
  const std::string& FileName() const { return FFileName; }

private:
  sqlite3* FDB = nullptr;
  std::string FFileName;
};

// Rolls back the connection's transaction when it is still open at the end
// of the scope, so that a failed step leaves none behind.
class TOstraTransaction {
public:
  explicit TOstraTransaction(TOstraConnection& Connection);
  ~TOstraTransaction();
  void Commit();

private:
  TOstraConnection& FConnection;
  bool FDone = false;
};

// One prepared statement. Parameters are 1-based; a statement is reset
// (keeping its bindings until rebound) by Reset or by the next Execute/Open.
class TOstraQuery {
public:
  TOstraQuery(TOstraConnection& Connection, const std::string& SQL);
  ~TOstraQuery();
  TOstraQuery(const TOstraQuery&) = delete;
  TOstraQuery& operator=(const TOstraQuery&) = delete;

  void BindText(int Index, const std::string& Value);
  void BindInt(int Index, int64_t Value);
  void BindFloat(int Index, double Value);
  void BindNull(int Index);
  void ClearBindings();

  // Runs a statement that returns no rows.
  void Execute();
  // Starts a query; Next moves to the first and every following row and
  // answers false after the last.
  void Open();
  bool Next();
  void Reset();

  // Columns of the current row by name (ignoring letter case); an unknown
  // name raises.
  int ColumnCount() const { return int(FNames.size()); }
  int ColumnIndex(const std::string& Name) const;
  bool IsNull(const std::string& Name) const;
  std::string AsText(const std::string& Name) const;
  int64_t AsInt(const std::string& Name) const;
  double AsFloat(const std::string& Name) const;
  bool IsNullOf(int Index) const;
  std::string AsTextOf(int Index) const;
  double AsFloatOf(int Index) const;
  int64_t AsIntOf(int Index) const;

private:
  [[noreturn]] void Fail(const char* What) const;
  TOstraConnection& FConnection;
  sqlite3_stmt* FStmt = nullptr;
  std::string FSQL;
  std::vector<std::string> FNames;
  bool FOpen = false;
};

// The value of the first column of the first row, Null as 0.
double QueryFloat(TOstraConnection& Connection, const std::string& SQL);
