// The query dialect of ExecuteSQL as a statement tree:
//   SELECT [DISTINCT] (* | expr [[AS] alias] {, ...}) FROM table
//     [WHERE condition] [ORDER BY expr [ASC|DESC] {, ...}]
//   UPDATE table SET field = expr {, ...} [WHERE condition]
// Keywords ignore case. Expressions stay text (with their offsets in the
// statement) for the record context that evaluates them; their syntax is
// checked here. Faults raise EKexError with the 1-based offset in the
// statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KexIntf.h"

enum TKexSQLKind : uint8_t { skSelect, skUpdate };

struct TKexSQLExpr {
  std::string Text;  // empty: none
  int32_t Pos = 0;   // offset of Text in the statement
};

struct TKexSQLSelectItem {
  TKexSQLExpr Expr;
  std::string Alias;  // empty: none given
};

struct TKexSQLOrderItem {
  TKexSQLExpr Expr;
  bool Descending = false;
};

struct TKexSQLSetItem {
  std::string Field;
  int32_t FieldPos = 0;
  TKexSQLExpr Expr;
};

struct TKexSQLStatement {
  TKexSQLKind Kind = skSelect;
  bool Distinct = false;
  bool AllFields = false;  // select *
  std::vector<TKexSQLSelectItem> Items;
  std::string TableName;
  int32_t TablePos = 0;
  TKexSQLExpr Where;
  std::vector<TKexSQLOrderItem> OrderBy;
  std::vector<TKexSQLSetItem> Sets;
};

// Expressions are checked with a parser of Engine (nil: an engine of its
// own), without resolving names.
TKexSQLStatement KexParseSQL(const std::string& Text, IKexEngine* Engine = nullptr);
