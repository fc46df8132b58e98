#include "ZestTransfer.h"

#include <mutex>

#include "ZestRoutines.h"
#include "ZestStatements.h"

#include "SysUtils.h"

namespace {

constexpr const char* ZestCustomCatalog = "Zest自定义函数";

bool IsBooleanType(uint8_t T) { return T == edtBoolean || T == edtBooleanProvider; }
bool IsIntegerType(uint8_t T) { return T == edtInteger || T == edtIntegerProvider; }
bool IsFloatType(uint8_t T) { return T == edtFloat || T == edtFloatProvider; }
bool IsDatetimeType(uint8_t T) { return T == edtDatetime || T == edtDatetimeProvider; }
bool IsListType(uint8_t T) { return T >= edtIntegerList && T <= edtDatetimeList; }
bool IsConstList(IKexNode* N) {
  return N->GetNodeType() == ntConst && (N->GetDataType() == edtNullList || IsListType(N->GetDataType()));
}

// A text between single quotes, its own quotes doubled.
std::string QuoteLiteral(std::string_view S) {
  std::string R = "'";
  for (char C : S) {
    if (C == '\'') R += '\'';
    R += C;
  }
  R += '\'';
  return R;
}

bool IsNameChar(unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_'; }

const TStrKeyHash& ReservedWords() {
  // The server's reserved keywords, and the words the platform has always
  // bracketed besides.
  static const TStrKeyHash* const Words = [] {
    static const char* const List[] = {
        // platform words
        "APPLICATION", "FETCH", "OPTCCVAL", "CALL", "FETCHBUFFER", "OPTION", "CLOSE", "FOUND", "QUERYTIME",
        "CONCURRENCY", "GET", "READONLY", "CONNECT", "HOST", "SCROLLOPTION", "CONNECTION", "IMMEDIATE", "SECTION",
        "CUR_BROWSE", "INCLUDE", "SQLCA", "CUR_STANDARD", "INDICATOR", "SQLDA", "CURRENT", "KEYSET", "SQLERROR",
        "CURSOR", "LOCKCC", "SQLWARNING", "CURSORTYPE", "LOGINTIME", "USER", "DESCRIBE", "MIXED", "USING",
        "DESCRIPTOR", "NOT", "WHENEVER", "DISCONNECT", "OF", "WORK", "DYNAMIC", "OPEN", "IDENTITY", "FORWARD",
        "OPTCC", "ADD", "PRINT",
        // server keywords
        "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTHORIZATION", "BACKUP", "BEGIN", "BETWEEN", "BREAK",
        "BROWSE", "BULK", "BY", "CASCADE", "CASE", "CHECK", "CHECKPOINT", "CLUSTERED", "COALESCE", "COLLATE",
        "COLUMN", "COMMIT", "COMPUTE", "CONSTRAINT", "CONTAINS", "CONTAINSTABLE", "CONTINUE", "CONVERT", "CREATE",
        "CROSS", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE", "DBCC",
        "DEALLOCATE", "DECLARE", "DEFAULT", "DELETE", "DENY", "DESC", "DISK", "DISTINCT", "DISTRIBUTED", "DOUBLE",
        "DROP", "DUMP", "ELSE", "END", "ERRLVL", "ESCAPE", "EXCEPT", "EXEC", "EXECUTE", "EXISTS", "EXIT",
        "EXTERNAL", "FILE", "FILLFACTOR", "FOR", "FOREIGN", "FREETEXT", "FREETEXTTABLE", "FROM", "FULL",
        "FUNCTION", "GOTO", "GRANT", "GROUP", "HAVING", "HOLDLOCK", "IDENTITY_INSERT", "IDENTITYCOL", "IF", "IN",
        "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "KILL", "LEFT", "LIKE", "LINENO",
        "LOAD", "MERGE", "NATIONAL", "NOCHECK", "NONCLUSTERED", "NULL", "NULLIF", "OFF", "OFFSETS", "ON",
        "OPENDATASOURCE", "OPENQUERY", "OPENROWSET", "OPENXML", "OR", "ORDER", "OUTER", "OVER", "PERCENT", "PIVOT",
        "PLAN", "PRECISION", "PRIMARY", "PROC", "PROCEDURE", "PUBLIC", "RAISERROR", "READ", "READTEXT",
        "RECONFIGURE", "REFERENCES", "REPLICATION", "RESTORE", "RESTRICT", "RETURN", "REVERT", "REVOKE", "RIGHT",
        "ROLLBACK", "ROWCOUNT", "ROWGUIDCOL", "RULE", "SAVE", "SCHEMA", "SECURITYAUDIT", "SELECT",
        "SEMANTICKEYPHRASETABLE", "SEMANTICSIMILARITYDETAILSTABLE", "SEMANTICSIMILARITYTABLE", "SESSION_USER",
        "SET", "SETUSER", "SHUTDOWN", "SOME", "STATISTICS", "SYSTEM_USER", "TABLE", "TABLESAMPLE", "TEXTSIZE",
        "THEN", "TO", "TOP", "TRAN", "TRANSACTION", "TRIGGER", "TRUNCATE", "TRY_CONVERT", "TSEQUAL", "UNION",
        "UNIQUE", "UNPIVOT", "UPDATE", "UPDATETEXT", "USE", "VALUES", "VARYING", "VIEW", "WAITFOR", "WHEN",
        "WHERE", "WHILE", "WITH", "WITHIN", "WRITETEXT"};
    auto* S = new TStrKeyHash(257, false);
    for (const char* W : List) S->Add(W, 0);
    return S;
  }();
  return *Words;
}

const char* const StatisticKinds[] = {"",      "Sum",         "Average",       "Max",        "Min",
                                      "Count", "Exist",       "Distinct",      "First",      "DistinctSum",
                                      "DistinctCount", "DistinctAverage"};

[[noreturn]] void Fail(const TZestTransferContext& C, const std::string& Msg) { RaiseZestError(Msg, C.Position); }

// ---------------------------------------------------------------------------
// Transfers

using TFuncWriter = void (*)(IKexFunctionNode* Node, TZestTransferContext& C, std::string& Text);
using TBinaryWriter = void (*)(IKexBinaryOperatorNode* Node, TZestTransferContext& C, std::string& Text);

class TZestTableTransfer : public TZestFunctionTransfer {
public:
  explicit TZestTableTransfer(TFuncWriter F) : FFunc(F) {}
  explicit TZestTableTransfer(TBinaryWriter B) : FBinary(B) {}
  void TransferFunction(IKexFunctionNode* Node, TZestTransferContext& C, std::string& Text) const override {
    if (FFunc) FFunc(Node, C, Text); else Text.clear();
  }
  void TransferBinaryOperator(IKexBinaryOperatorNode* Node, TZestTransferContext& C,
                              std::string& Text) const override {
    if (FBinary) FBinary(Node, C, Text); else Text.clear();
  }

private:
  TFuncWriter FFunc = nullptr;
  TBinaryWriter FBinary = nullptr;
};

IKexNode* Param(IKexFunctionNode* N, TZestTransferContext& C, int32_t I) {
  if (I >= N->GetParamCount()) Fail(C, Format("函数[%s]参数个数不匹配", N->GetToken().c_str()));
  return N->GetParams(I);
}

std::string P(IKexFunctionNode* N, TZestTransferContext& C, int32_t I, int32_t Mode) {
  std::string S;
  TransferNode(C, Param(N, C, I), Mode, S);
  return S;
}

// A parameter's own constant value, not translated.
IKexNode* ConstParam(IKexFunctionNode* N, TZestTransferContext& C, int32_t I) {
  IKexNode* Node = Param(N, C, I);
  if (Node->GetNodeType() != ntConst || Node->GetIsNull())
    Fail(C, Format("函数[%s]的第%d个参数必须是常量", N->GetToken().c_str(), I + 1));
  return Node;
}
std::string R(IKexFunctionNode* N, TZestTransferContext& C, int32_t I) { return ConstParam(N, C, I)->GetAsString(); }
int32_t RInt(IKexFunctionNode* N, TZestTransferContext& C, int32_t I) {
  IKexNode* Node = ConstParam(N, C, I);
  if (!IsIntegerType(Node->GetDataType()) && Node->GetDataType() != edtInt64)
    Fail(C, Format("函数[%s]的第%d个参数必须是整数", N->GetToken().c_str(), I + 1));
  return Node->GetAsInteger();
}

std::string JoinParams(IKexFunctionNode* N, TZestTransferContext& C, int32_t Mode, const char* Sep) {
  std::string S;
  for (int32_t I = 0; I < N->GetParamCount(); ++I) {
    if (I) S += Sep;
    S += P(N, C, I, Mode);
  }
  return S;
}

bool IsNullConst(IKexNode* N) {
  return N->GetNodeType() == ntConst && (N->GetDataType() == edtNull || N->GetIsNull());
}

#define ONE(Name, Pre, Post, Mode) \
  void Name(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) { T = std::string(Pre) + P(N, C, 0, Mode) + Post; }
#define TWO(Name, Pre, Mid, Post, Mode)                                               \
  void Name(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {          \
    T = std::string(Pre) + P(N, C, 0, Mode) + Mid + P(N, C, 1, Mode) + Post;         \
  }
// The count before the date.
#define INC(Name, Unit)                                                               \
  void Name(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {          \
    std::string D = P(N, C, 0, ztmPlain);                                             \
    T = std::string("DATEADD(" Unit ", ") + P(N, C, 1, ztmPlain) + ", " + D + ")";     \
  }
#define NULLOR(Name, Op)                                                              \
  void Name(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {          \
    std::string A = P(N, C, 0, ztmValue), B = P(N, C, 1, ztmValue);                   \
    T = "((" + A + " IS NULL) OR (" + A + " " Op " " + B + "))";                     \
  }
#define FIXED(Name, Text) \
  void Name(IKexFunctionNode*, TZestTransferContext&, std::string& T) { T = Text; }

void IIF(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  const int32_t Count = N->GetParamCount();
  T = "CASE WHEN " + P(N, C, 0, ztmCondition);
  for (int32_t I = 1; I < Count; ++I) {
    if (I % 2 == 1)
      T += " THEN " + P(N, C, I, ztmValue);
    else if (I < Count - 1)
      T += " WHEN " + P(N, C, I, ztmCondition);
    else
      T += " ELSE " + P(N, C, I, ztmValue);
  }
  T += " END";
}
TWO(Pos, "CHARINDEX(CAST(", " AS VARCHAR(255)), ", ", 1)", ztmPlain)
void Copy(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  T = "SUBSTRING(" + P(N, C, 0, ztmPlain) + ", " + P(N, C, 1, ztmPlain) + ", " + P(N, C, 2, ztmPlain) + ")";
}
ONE(Length, "LEN(", ")", ztmPlain)
ONE(UpperCaseT, "UPPER(", ")", ztmPlain)
ONE(LowerCaseT, "LOWER(", ")", ztmPlain)
void MaxMin(IKexFunctionNode* N, TZestTransferContext& C, std::string& T, bool IsMax) {
  if (N->GetParamCount() == 1) {
    T = std::string(IsMax ? "MAX(" : "MIN(") + P(N, C, 0, ztmPlain) + ")";
  } else if (N->GetParamCount() == 2) {
    std::string A = P(N, C, 0, ztmPlain), B = P(N, C, 1, ztmPlain);
    T = "CASE WHEN " + A + (IsMax ? " >= " : " <= ") + B + " THEN " + A + " ELSE " + B + " END";
  } else {
    RaiseZestError(IsMax ? "MAX函数参数错误" : "MIN函数参数错误", 1);
  }
}
void Max(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) { MaxMin(N, C, T, true); }
void Min(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) { MaxMin(N, C, T, false); }

std::string Operand(IKexBinaryOperatorNode* N, TZestTransferContext& C, IKexNode* Child);
void Div(IKexBinaryOperatorNode* N, TZestTransferContext& C, std::string& T) {
  T = "CONVERT(INT, " + Operand(N, C, N->GetLeftParam()) + "/" + Operand(N, C, N->GetRightParam()) + ")";
}
// In parentheses: "%" binds as tightly as "*", so "c * (a Mod b)" must not
// come out as "c * a % b".
void Mod(IKexBinaryOperatorNode* N, TZestTransferContext& C, std::string& T) {
  T = "(" + Operand(N, C, N->GetLeftParam()) + " % " + Operand(N, C, N->GetRightParam()) + ")";
}
TWO(IdentityT, "IDENTITY(INT, ", ", ", ")", ztmPlain)
ONE(ObjectID, "OBJECT_ID(", ")", ztmPlain)
ONE(CastBoolean, "CAST(", " AS BIT)", ztmValue)
ONE(CastCurrency, "CAST(", " AS MONEY)", ztmValue)
ONE(CastDatetime, "CAST(", " AS DATETIME)", ztmValue)
void CastDecimal(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string V = P(N, C, 0, ztmValue);
  T = "CAST(" + V + " AS DECIMAL(18, " + (N->GetParamCount() >= 2 ? std::to_string(RInt(N, C, 1)) : "0") + "))";
}
ONE(CastFloat, "CAST(", " AS FLOAT)", ztmValue)
void CastInteger(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string V = P(N, C, 0, ztmValue);
  const char* Type = "INT";
  if (N->GetParamCount() >= 2) {
    const int32_t Size = RInt(N, C, 1);
    switch (Size) {
      case 0: case 4: Type = "INT"; break;
      case 1: Type = "TINYINT"; break;
      case 2: Type = "SMALLINT"; break;
      case 8: Type = "BIGINT"; break;
      default: RaiseZestErrorFmt(1, "CastInteger函数的第二个参数[%d]非法", Size);
    }
  }
  T = "CAST(" + V + " AS " + Type + ")";
}
void CastString(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string V = P(N, C, 0, ztmValue);
  T = "CAST(" + V + " AS VARCHAR(" + (N->GetParamCount() >= 2 ? std::to_string(RInt(N, C, 1)) : "255") + "))";
}
ONE(IntToStr, "CAST(", " AS VARCHAR(255))", ztmPlain)
void Coalesce(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  T = "COALESCE(" + JoinParams(N, C, ztmValue, ", ") + ")";
}
void TableExists(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string Name = R(N, C, 0);
  if (!Name.empty() && Name[0] == '#')
    T = "(OBJECT_ID(" + QuoteLiteral("TEMPDB.." + Name) + ") IS NOT NULL)";
  else
    T = "(OBJECT_ID(" + QuoteLiteral(Name) + ") IS NOT NULL)";
}
void ViewExists(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  T = "(OBJECT_ID(" + QuoteLiteral(R(N, C, 0)) + ") IS NOT NULL)";
}
void IndexExists(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  T = "EXISTS(SELECT top 1 name FROM sysindexes WHERE name = " + QuoteLiteral(R(N, C, 0)) + ")";
}
void CursorExists(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  T = "CURSOR_STATUS('global', " + QuoteLiteral(R(N, C, 0)) + ") <> -3";
}
void ObjectExists(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  T = "OBJECT_ID (N" + QuoteLiteral(R(N, C, 0)) + ") IS NOT NULL";
}
void FieldExists(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string Table = R(N, C, 0), Field = R(N, C, 1);
  T = "EXISTS(SELECT 1 FROM SYS.COLUMNS AS C  JOIN SYS.OBJECTS AS O  ON C.OBJECT_ID = O.OBJECT_ID  WHERE O.NAME = " +
      QuoteLiteral(Table) + " AND C.NAME = " + QuoteLiteral(Field) + ")";
}
FIXED(Today, "DATEADD(DAY, 0, DATEDIFF(DAY, 0, GETDATE()))")
FIXED(Now, "GETDATE()")
ONE(YearOf, "YEAR(", ")", ztmPlain)
ONE(MonthOf, "MONTH(", ")", ztmPlain)
ONE(DayOf, "DAY(", ")", ztmPlain)
ONE(HourOf, "DATEPART(HH, ", ")", ztmPlain)
ONE(MinuteOf, "DATEPART(MI, ", ")", ztmPlain)
ONE(SecondOf, "DATEPART(SS, ", ")", ztmPlain)
void EncodeDate(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string Y = P(N, C, 0, ztmPlain), M = P(N, C, 1, ztmPlain), D = P(N, C, 2, ztmPlain);
  T = "DATEADD(DAY, " + D + "-DAY(0), DATEADD(MONTH, " + M + "-MONTH(0), DATEADD(YEAR, " + Y + "-YEAR(0), 0)))";
}
TWO(YearsBetween, "DATEDIFF(YEAR, ", ", ", ")", ztmPlain)
TWO(MonthsBetween, "DATEDIFF(MONTH, ", ", ", ")", ztmPlain)
TWO(DaysBetween, "DATEDIFF(DAY, ", ", ", ")", ztmPlain)
TWO(WeeksBetween, "DATEDIFF(WEEK, ", ", ", ")", ztmPlain)
TWO(HoursBetween, "DATEDIFF(HOUR, ", ", ", ")", ztmPlain)
TWO(MinutesBetween, "DATEDIFF(MINUTE, ", ", ", ")", ztmPlain)
TWO(SecondsBetween, "DATEDIFF(SECOND, ", ", ", ")", ztmPlain)
TWO(MilliSecondsBetween, "DATEDIFF(MILLISECOND, ", ", ", ")", ztmPlain)
INC(IncYear, "YEAR")
INC(IncMonth, "MONTH")
INC(IncDay, "DAY")
INC(IncHour, "HOUR")
INC(IncMinute, "MINUTE")
INC(IncSecond, "SECOND")
ONE(DayOfWeek, "DATEPART(DW, ", ")", ztmPlain)
ONE(IsNullT, "(", ") IS NULL", ztmPlain)
void Rand(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  if (N->GetParamCount() == 0) T = "RAND()";
  else if (N->GetParamCount() == 1) T = "RAND(" + P(N, C, 0, ztmPlain) + ")";
  else RaiseZestError("Rand函数参数个数不匹配", 1);
}
ONE(Round, "Round(", ", 0)", ztmPlain)
TWO(FRound, "Round(", ", ", ")", ztmPlain)
NULLOR(NullOrEqual, "=")
NULLOR(NullOrNotEqual, "<>")
NULLOR(NullOrGreaterThan, ">")
NULLOR(NullOrGreaterEqual, ">=")
NULLOR(NullOrLessThan, "<")
NULLOR(NullOrLessEqual, "<=")
void IsSubStr(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string A = P(N, C, 0, ztmPlain), B = P(N, C, 1, ztmPlain);
  T = "(CHARINDEX(" + A + ", " + B + ", 1) > 0)";
}
void ContainText(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string A = P(N, C, 0, ztmPlain), B = P(N, C, 1, ztmPlain);
  T = "(CHARINDEX(" + B + ", " + A + ", 1) > 0)";
}
void NullOrIsSubstr(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  if (IsNullConst(Param(N, C, 0))) { T = "1=1"; return; }
  std::string A = P(N, C, 0, ztmPlain), B = P(N, C, 1, ztmPlain);
  T = "((" + A + " IS NULL) OR (CHARINDEX(" + A + ", " + B + ", 1) > 0))";
}
void NullOrContainText(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  if (IsNullConst(Param(N, C, 0))) { T = "1=1"; return; }
  std::string A = P(N, C, 0, ztmPlain), B = P(N, C, 1, ztmPlain);
  T = "((" + A + " IS NULL) OR (CHARINDEX(" + B + ", " + A + ", 1) > 0))";
}
void NullOrInList(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string A = P(N, C, 0, ztmValue), B = P(N, C, 1, ztmValue);
  T = "((" + A + " IS NULL) OR (" + A + " IN " + B + "))";
}
void NullOrNotInList(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  std::string A = P(N, C, 0, ztmValue), B = P(N, C, 1, ztmValue);
  T = "((" + A + " IS NULL) OR NOT (" + A + " IN " + B + "))";
}
void Include(IKexFunctionNode* N, TZestTransferContext& C, std::string& T, bool Negate) {
  IKexNode* List = Param(N, C, 0);
  if (List->GetDataType() == edtNull || List->GetDataType() == edtNullList) { T = "(1=1)"; return; }
  std::string L = P(N, C, 0, ztmValue), V = P(N, C, 1, ztmValue);
  std::string In = std::string(Negate ? "NOT (" : "(") + V + " IN " + L + ")";
  if (IsConstList(List))
    T = In;
  else if (C.IsDeclaredVariable(List->GetToken()))
    T = "(NOT EXISTS(SELECT TOP 1 * FROM " + List->GetToken() + ") OR " + In + ")";
  else
    T = "(NOT EXISTS(" + L + ") OR " + In + ")";
}
void NullOrInclude(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) { Include(N, C, T, false); }
void NullOrNotInclude(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) { Include(N, C, T, true); }
void List(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  T = N->GetParamCount() == 0 ? std::string("(NULL)") : "(" + JoinParams(N, C, ztmValue, ",") + ")";
}
ONE(Average, "AVG(", ")", ztmPlain)
FIXED(RowCount, "@@ROWCOUNT")
FIXED(FetchStatus, "@@FETCH_STATUS")

bool IsPlainName(std::string_view S) {
  if (S.empty() || (S[0] >= '0' && S[0] <= '9')) return false;
  for (char Ch : S)
    if (!IsNameChar((unsigned char)Ch) && (unsigned char)Ch < 0x80) return false;
  return true;
}

// The order items are names only: the text goes into the statement as
// code, so anything else could end the call.
void RowNumber(IKexFunctionNode* N, TZestTransferContext& C, std::string& T) {
  const std::string Fields = R(N, C, 0);
  std::string Items;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = Fields.find(',', Start);
    const std::string Item = Trim(std::string_view(Fields).substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
    const size_t Dot = Item.find('.');
    std::string Out;
    if (Dot == std::string::npos && IsPlainName(Item)) {
      Out = C.MainAlias.empty() ? QuoteReservedName(Item) : QuoteReservedName(C.MainAlias) + "." + QuoteReservedName(Item);
    } else if (Dot != std::string::npos && Item.find('.', Dot + 1) == std::string::npos &&
               IsPlainName(std::string_view(Item).substr(0, Dot)) && IsPlainName(std::string_view(Item).substr(Dot + 1))) {
      Out = QuoteReservedName(Item.substr(0, Dot)) + "." + QuoteReservedName(Item.substr(Dot + 1));
    } else {
      RaiseZestErrorFmt(C.Position, "RowNumber函数的排序字段[%s]非法", Item.c_str());
    }
    if (!Items.empty()) Items += ",";
    Items += Out;
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  T = "ROW_NUMBER() OVER(Order By " + Items + ")";
}
ONE(Ceil, "Ceiling(", ")", ztmPlain)

struct TRegistration {
  const char* Name;
  TFuncWriter Func;
  TBinaryWriter Binary;
};

const TRegistration Registrations[] = {
    {"IIF", IIF, nullptr}, {"Pos", Pos, nullptr}, {"Copy", Copy, nullptr}, {"Length", Length, nullptr},
    {"UpperCase", UpperCaseT, nullptr}, {"LowerCase", LowerCaseT, nullptr}, {"Max", Max, nullptr},
    {"Min", Min, nullptr}, {"Div", nullptr, Div}, {"Mod", nullptr, Mod}, {"Identity", IdentityT, nullptr},
    {"ObjectID", ObjectID, nullptr}, {"CastBoolean", CastBoolean, nullptr}, {"CastCurrency", CastCurrency, nullptr},
    {"CastDatetime", CastDatetime, nullptr}, {"CastDecimal", CastDecimal, nullptr}, {"CastFloat", CastFloat, nullptr},
    {"CastInteger", CastInteger, nullptr}, {"CastString", CastString, nullptr}, {"IntToStr", IntToStr, nullptr},
    {"Coalesce", Coalesce, nullptr}, {"TableExists", TableExists, nullptr}, {"ViewExists", ViewExists, nullptr},
    {"IndexExists", IndexExists, nullptr}, {"CursorExists", CursorExists, nullptr},
    {"FunctionExists", ObjectExists, nullptr}, {"ProcedureExists", ObjectExists, nullptr},
    {"FieldExists", FieldExists, nullptr}, {"Today", Today, nullptr}, {"Now", Now, nullptr},
    {"YearOf", YearOf, nullptr}, {"MonthOf", MonthOf, nullptr}, {"DayOf", DayOf, nullptr},
    {"HourOf", HourOf, nullptr}, {"MinuteOf", MinuteOf, nullptr}, {"SecondOf", SecondOf, nullptr},
    {"EncodeDate", EncodeDate, nullptr}, {"YearsBetween", YearsBetween, nullptr},
    {"MonthsBetween", MonthsBetween, nullptr}, {"DaysBetween", DaysBetween, nullptr},
    {"WeeksBetween", WeeksBetween, nullptr}, {"HoursBetween", HoursBetween, nullptr},
    {"MinutesBetween", MinutesBetween, nullptr}, {"SecondsBetween", SecondsBetween, nullptr},
    {"MilliSecondsBetween", MilliSecondsBetween, nullptr}, {"IncYear", IncYear, nullptr},
    {"IncMonth", IncMonth, nullptr}, {"IncDay", IncDay, nullptr}, {"IncHour", IncHour, nullptr},
    {"IncMinute", IncMinute, nullptr}, {"IncSecond", IncSecond, nullptr}, {"DayOfWeek", DayOfWeek, nullptr},
    {"IsNull", IsNullT, nullptr}, {"Rand", Rand, nullptr}, {"Round", Round, nullptr}, {"FRound", FRound, nullptr},
    {"NullOrEqual", NullOrEqual, nullptr}, {"NullOrNotEqual", NullOrNotEqual, nullptr},
    {"NullOrGreaterThan", NullOrGreaterThan, nullptr}, {"NullOrGreaterEqual", NullOrGreaterEqual, nullptr},
    {"NullOrLessThan", NullOrLessThan, nullptr}, {"NullOrLessEqual", NullOrLessEqual, nullptr},
    {"IsSubStr", IsSubStr, nullptr}, {"ContainText", ContainText, nullptr},
    {"NullOrIsSubstr", NullOrIsSubstr, nullptr}, {"NullOrContainText", NullOrContainText, nullptr},
    {"NullOrInList", NullOrInList, nullptr}, {"NullOrNotInList", NullOrNotInList, nullptr},
    {"NullOrInclude", NullOrInclude, nullptr}, {"NullOrNotInclude", NullOrNotInclude, nullptr},
    {"List", List, nullptr}, {"Average", Average, nullptr}, {"RowCount", RowCount, nullptr},
    {"FetchStatus", FetchStatus, nullptr}, {"RowNumber", RowNumber, nullptr}, {"Ceil", Ceil, nullptr},
};

// ---------------------------------------------------------------------------
// The walk

bool IsUnary(IKexNode* N) {
  return N->GetNodeType() == ntLeftParamUnaryOperator || N->GetNodeType() == ntRightParamUnaryOperator;
}

uint8_t OperatorPriority(IKexNode* N) {
  const TKexNodeType Type = N->GetNodeType();
  if (Type < ntLeftParamUnaryOperator || Type > ntBinaryOperator) return fpFunction;
  // The engine's own operators by their token: asking the node for its
  // operator costs an interface query per operand.
  const std::string Token = N->GetToken();
  if (Type == ntBinaryOperator) {
    static const std::pair<const char*, uint8_t> Known[] = {
        {"+", fpAdd}, {"-", fpAdd}, {"*", fpMultiply}, {"/", fpMultiply}, {"=", fpCompare}, {"<>", fpCompare},
        {"<", fpCompare}, {">", fpCompare}, {"<=", fpCompare}, {">=", fpCompare}, {"And", fpAnd}, {"Or", fpOr},
        {"In", fpCompare}, {"Is", fpCompare}, {"Div", fpMultiply}, {"Mod", fpMultiply}};
    for (const auto& K : Known)
      if (SameText(Token, K.first)) return K.second;
  } else if (Type == ntRightParamUnaryOperator) {
    if (Token == "-") return fpNegate;
    if (SameText(Token, "Not")) return fpNot;
  }
  if (IsUnary(N)) {
    Ref<IKexUnaryOperatorNode> U;
    if (Supports<IKexUnaryOperatorNode>(N, U) && U->GetOperator()) return U->GetOperator()->Priority();
  } else if (N->GetNodeType() == ntBinaryOperator) {
    Ref<IKexBinaryOperatorNode> B;
    if (Supports<IKexBinaryOperatorNode>(N, B) && B->GetOperator()) return B->GetOperator()->Priority();
  }
  return fpFunction;
}

std::string FunctionCatalog(IKexNode* N) {
  Ref<IKexFunctionNode> F;
  if (N->GetNodeType() == ntFunction && Supports<IKexFunctionNode>(N, F) && F->GetFunction())
    return F->GetFunction()->Catalog();
  return {};
}

bool IsExistStatistic(IKexNode* N) {
  std::string Name, Field;
  uint8_t Kind = 0;
  try {
    return ParseConditionMacroRef(N->GetToken(), Name, Field, 1, Kind) && Kind == zskExist;
  } catch (const EZestException&) {
    return false;
  }
}

bool IsBitValued(IKexNode* N) {
  const std::string Token = N->GetToken();
  switch (N->GetNodeType()) {
    case ntConst: return true;
    case ntVar: return !IsExistStatistic(N);
    case ntFunction:
      return SameText(Token, "CastBoolean") || SameText(Token, "IIF") || FunctionCatalog(N) == ZestCustomCatalog;
    default: return false;
  }
}

// The mode an operand of an operator is written in.
int32_t OperandMode(IKexNode* Parent, IKexNode* Child) {
  if (!IsBooleanType(Child->GetDataType())) return ztmPlain;
  const std::string Token = Parent->GetToken();
  if (Token == "=" || Token == "<>") return ztmValue;
  if (SameText(Token, "Not") || SameText(Token, "And") || SameText(Token, "Or")) return ztmCondition;
  return ztmPlain;
}

std::string OperandOf(IKexNode* Parent, uint8_t ParentPriority, TZestTransferContext& C, IKexNode* Child) {
  std::string S;
  TransferNode(C, Child, OperandMode(Parent, Child), S);
  if (OperatorPriority(Child) < ParentPriority) S = "(" + S + ")";
  return S;
}

std::string OperandOf(IKexNode* Parent, TZestTransferContext& C, IKexNode* Child) {
  return OperandOf(Parent, OperatorPriority(Parent), C, Child);
}

std::string Operand(IKexBinaryOperatorNode* N, TZestTransferContext& C, IKexNode* Child) {
  return OperandOf(N, C, Child);
}

bool IsNotNull(IKexNode* N) {
  if (N->GetNodeType() != ntRightParamUnaryOperator || !SameText(N->GetToken(), "Not")) return false;
  Ref<IKexUnaryOperatorNode> U;
  return Supports<IKexUnaryOperatorNode>(N, U) && U->GetParam() && U->GetParam()->GetDataType() == edtNull;
}

void TransferBinary(TZestTransferContext& C, IKexBinaryOperatorNode* N, std::string& Text) {
  const std::string Token = N->GetToken();
  IKexNode* Left = N->GetLeftParam();
  IKexNode* Right = N->GetRightParam();
  const bool LeftListVar = Left->GetNodeType() == ntVar && C.IsListVariable(Left->GetToken());
  if ((Token == "=" || Token == "<>") && Right->GetDataType() == edtNull && LeftListVar)
    RaiseZestErrorFmt(C.Position, "列表[%s]错误，不能使用@List=Null、@List<>Null，请使用@List Is Null、@List Is Not Null",
                      Left->GetToken().c_str());
  if (SameText(Token, "Is")) {
    const bool IsNullTest = Right->GetDataType() == edtNull;
    const bool IsNotNullTest = !IsNullTest && IsNotNull(Right);
    if (IsNullTest || IsNotNullTest) {
      if (Left->GetDataType() == edtNullList) {
        Text = IsNullTest ? "(1=1)" : "(1=2)";
        return;
      }
      if (IsConstList(Left)) {
        Text = IsNullTest ? "(1=2)" : "(1=1)";
        return;
      }
      if (LeftListVar) {
        Text = "((SELECT COUNT(DATA) FROM " + Left->GetToken() + (IsNullTest ? ") = 0)" : ") > 0)");
        return;
      }
      // Written whole: "Not" binds looser than "Is", so the operand walk
      // would give "x IS (NOT NULL)", which the server refuses.
      Text = "(" + OperandOf(N, C, Left) + (IsNullTest ? " IS NULL)" : " IS NOT NULL)");
      return;
    }
  }
  if (const TZestFunctionTransfer* T = ZestFunctionClassCenter().Find(Token)) {
    T->TransferBinaryOperator(N, C, Text);
    return;
  }
  const uint8_t Priority = OperatorPriority(N);
  const std::string L = OperandOf(N, Priority, C, Left), R = OperandOf(N, Priority, C, Right);
  const uint8_t LT = Left->GetDataType(), RT = Right->GetDataType();
  if (SameText(Token, "And") && IsIntegerType(LT) && IsIntegerType(RT)) {
    Text = "(" + L + " & " + R + ")";
  } else if (SameText(Token, "Or") && IsIntegerType(LT) && IsIntegerType(RT)) {
    Text = "(" + L + " | " + R + ")";
  } else if ((Token == "=" || Token == ">" || Token == ">=" || Token == "<" || Token == "<=" || Token == "<>") &&
             (IsFloatType(LT) || IsFloatType(RT)) && !IsDatetimeType(LT) && !IsDatetimeType(RT)) {
    Text = "(Round(" + L + ", 12) " + Token + " Round(" + R + ", 12))";
  } else {
    Text = "(" + L + " " + UpperCase(Token) + " " + R + ")";
  }
}

void TransferFunctionCall(TZestTransferContext& C, IKexFunctionNode* N, std::string& Text) {
  const std::string Token = N->GetToken();
  if (const TZestFunctionTransfer* T = ZestFunctionClassCenter().Find(Token)) {
    T->TransferFunction(N, C, Text);
    return;
  }
  const bool TableResult = N->GetDataType() == edtTableValue;
  std::string S = UpperCase(Token) + "(";
  for (int32_t I = 0; I < N->GetParamCount(); ++I) {
    if (I) S += ", ";
    std::string Item;
    TransferNode(C, N->GetParams(I), ztmValue, Item, TableResult);
    S += Item;
  }
  S += ")";
  if (C.IsOwnFunction(Token) || FunctionCatalog(N) == ZestCustomCatalog) S = "dbo." + S;
  Text = S;
}

const char* TypedNull(const std::string& Token) {
  static const char* const Map[][2] = {
      {"NullString", "CAST(NULL AS VARCHAR(255))"}, {"NullInteger", "CAST(NULL AS INT)"},
      {"NullInt64", "CAST(NULL AS BIGINT)"},        {"NullFloat", "CAST(NULL AS FLOAT)"},
      {"NullBoolean", "CAST(NULL AS BIT)"},         {"NullDatetime", "CAST(NULL AS DATETIME)"}};
  for (const auto& M : Map)
    if (SameText(Token, M[0])) return M[1];
  return nullptr;
}

std::string ConstList(IKexNode* N) {
  std::string S;
  Ref<IKexListData> L;
  const uint8_t Type = N->GetDataType();
  if (Type != edtNullList && Supports<IKexListData>(N->GetData(), L)) {
    for (int32_t I = 0; I < L->GetCount(); ++I) {
      if (L->GetNullValues(I)) continue;
      std::string Item;
      switch (Type) {
        case edtIntegerList: Item = std::to_string(L->GetIntegerValues(I)); break;
        case edtFloatList: Item = FloatToStr(L->GetFloatValues(I)); break;
        case edtStringList: Item = QuoteLiteral(L->GetStringValues(I)); break;
        case edtBooleanList: Item = L->GetBooleanValues(I) ? "1" : "0"; break;
        case edtDatetimeList: Item = QuoteLiteral(L->GetStringValues(I)); break;
        default: LUMEN_ASSERT(false, "known list item type");
      }
      if (!S.empty()) S += ", ";
      S += Item;
    }
  }
  return S.empty() ? std::string("(NULL)") : "(" + S + ")";
}

[[noreturn]] void BadVariable(const TZestTransferContext& C, const std::string& Token) {
  RaiseZestErrorFmt(C.Position, "非法变量%s", Token.c_str());
}

std::vector<std::string> SplitDots(const std::string& S) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t Dot = S.find('.', Start);
    Parts.push_back(Trim(std::string_view(S).substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start)));
    if (Dot == std::string::npos) return Parts;
    Start = Dot + 1;
  }
}

Ref<IVelaFieldSchema> FieldOf(const Ref<IVelaTableSchema>& T, const std::string& Name) {
  return T && !Name.empty() ? T->GetFieldSchemas()->Find(Name) : Ref<IVelaFieldSchema>();
}

std::string TableSqlName(const Ref<IVelaTableSchema>& T) { return QuoteReservedName(T->GetName()); }

std::string MasterKeyOf(const Ref<IVelaTableSchema>& T) {
  const std::string Pk = T->GetPrimaryKey();
  return QuoteReservedName(Pk.empty() ? std::string("ID") : Pk);
}

// The join level of a foreign key taken from PrevAlias; made once per
// path inside one statistic.
const TZestMasterRefCompileInfo& JoinLevel(TZestTransferContext& C, const std::string& PrevAlias,
                                           const Ref<IVelaForeignKeyFieldSchema>& Fk, const std::string& Path) {
  for (const TZestMasterRefCompileInfo& L : *C.Joins)
    if (SameText(L.Paths.front(), Path)) return L;
  TZestMasterRefCompileInfo L;
  Ref<IVelaTableSchema> Master = Fk->GetMasterTableSchema();
  L.Table = Master->GetName();
  L.Required = Fk->GetRequired();
  L.PrevTable = PrevAlias;
  L.KeyField = Fk->GetFieldName();
  L.MasterField = Master->GetPrimaryKey().empty() ? "ID" : Master->GetPrimaryKey();
  L.Alias = C.JoinPrefix + std::to_string(C.Joins->size());
  L.Paths.push_back(Path);
  C.Joins->push_back(L);
  return C.Joins->back();
}

// A field path of Table: foreign keys up to the last part, which is the
// field. False when a part is not what it must be.
bool WalkPath(const Ref<IVelaTableSchema>& Table, const std::vector<std::string>& Parts,
              std::vector<Ref<IVelaForeignKeyFieldSchema>>& Keys, Ref<IVelaTableSchema>& End) {
  End = Table;
  for (size_t I = 0; I + 1 < Parts.size(); ++I) {
    Ref<IVelaForeignKeyFieldSchema> Fk;
    if (!Supports<IVelaForeignKeyFieldSchema>(FieldOf(End, Parts[I]), Fk) || !Fk->GetMasterTableSchema()) return false;
    Keys.push_back(Fk);
    End = Fk->GetMasterTableSchema();
  }
  return bool(FieldOf(End, Parts.back()));
}

// A field reached from the current table through master links, as one
// sub-query that the server evaluates per row.
std::string MasterPathQuery(const std::vector<Ref<IVelaForeignKeyFieldSchema>>& Keys, const std::string& Field,
                            const std::string& CurrentName) {
  const size_t N = Keys.size();
  auto MasterOf = [&](size_t K) { return Keys[K]->GetMasterTableSchema(); };
  std::string S = "SELECT " + TableSqlName(MasterOf(N - 1)) + "." + QuoteReservedName(Field) + " FROM " +
                  TableSqlName(MasterOf(N - 1));
  bool AllRequired = true;
  for (size_t K = N - 1; K >= 1; --K) {
    AllRequired = AllRequired && Keys[K]->GetRequired();
    S += std::string(" ") + (AllRequired ? "INNER JOIN" : "LEFT JOIN") + " " + TableSqlName(MasterOf(K - 1)) +
         " ON " + TableSqlName(MasterOf(K - 1)) + "." + QuoteReservedName(Keys[K]->GetFieldName()) + " = " +
         TableSqlName(MasterOf(K)) + "." + MasterKeyOf(MasterOf(K));
  }
  S += " WHERE " + TableSqlName(MasterOf(0)) + "." + MasterKeyOf(MasterOf(0)) + " = " + CurrentName + "." +
       QuoteReservedName(Keys[0]->GetFieldName());
  return "(" + S + ")";
}

std::string ResolveInTable(TZestTransferContext& C, const std::string& Token, const std::string& Code,
                           const Ref<IVelaTableSchema>& Table, const std::string& Alias,
                           const TZestTableRelationMap* Relations, bool UseJoins) {
  const std::vector<std::string> Parts = SplitDots(Code);
  for (const std::string& P : Parts)
    if (P.empty()) BadVariable(C, Token);
  // Alias.Field of a table of the relation map.
  if (Parts.size() == 2 && Relations) {
    auto It = Relations->find(Parts[0]);
    if (It != Relations->end()) {
      if (!FieldOf(It->second.Table, Parts[1])) BadVariable(C, Token);
      return QuoteReservedName(It->first) + "." + QuoteReservedName(Parts[1]);
    }
  }
  const std::string CurrentName = Alias.empty() ? TableSqlName(Table) : QuoteReservedName(Alias);
  std::vector<Ref<IVelaForeignKeyFieldSchema>> Keys;
  Ref<IVelaTableSchema> End;
  if (FieldOf(Table, Parts[0]) && WalkPath(Table, Parts, Keys, End)) {
    if (Keys.empty()) {
      C.ReferencedFields.push_back(Parts[0]);
      return (Alias.empty() ? std::string() : QuoteReservedName(Alias) + ".") + QuoteReservedName(Parts[0]);
    }
    if (UseJoins && C.Joins) {
      std::string Prev = CurrentName, Path;
      for (const auto& Fk : Keys) {
        Path += (Path.empty() ? "" : ".") + Fk->GetFieldName();
        Prev = JoinLevel(C, Prev, Fk, Path).Alias;
      }
      return Prev + "." + QuoteReservedName(Parts.back());
    }
    return MasterPathQuery(Keys, Parts.back(), CurrentName);
  }
  // Table.Field of another table of the model.
  if (Parts.size() == 2 && C.Model) {
    Ref<IVelaTable> Other = C.Model->FindTable("", Parts[0]);
    if (Other && FieldOf(Other->GetTableSchema(), Parts[1])) {
      if (Other->GetTableSchema().get() == Table.get())
        return CurrentName + "." + QuoteReservedName(Parts[1]);
      return "(SELECT TOP 1 " + QuoteReservedName(Parts[1]) + " FROM " + TableSqlName(Other->GetTableSchema()) + ")";
    }
  }
  BadVariable(C, Token);
}

Ref<IVelaTableSchema> StatisticTable(TZestTransferContext& C, const std::string& Name, std::string* AliasOf) {
  if (C.Relations) {
    auto It = C.Relations->find(Name);
    if (It != C.Relations->end()) {
      if (AliasOf) *AliasOf = It->first;
      return It->second.Table;
    }
  }
  auto It = C.ScriptTables.find(Name);
  if (It == C.ScriptTables.end()) It = C.ScriptTables.find("#" + Name);
  if (It != C.ScriptTables.end()) return It->second;
  if (C.Model)
    if (Ref<IVelaTable> T = C.Model->FindTable("", Name)) return T->GetTableSchema();
  if (C.MainTable && (SameText(C.MainTable->GetName(), Name) || SameText(C.MainTable->GetFullName(), Name)))
    return C.MainTable;
  return {};
}

std::string TransferStatistic(TZestTransferContext& C, const std::string& Name, const std::string& FieldText,
                              uint8_t Kind) {
  static const char* const Items[] = {
      "%s.%s AS %s_NONE",         "SUM(%s.%s) AS %s_SUM",          "AVG(%s.%s) AS %s_AVERAGE",
      "MAX(%s.%s) AS %s_MAX",     "MIN(%s.%s) AS %s_MIN",          "COUNT(%s.%s) AS %s_COUNT",
      "TOP 1 %s.%s AS %s_EXIST",  "DISTINCT %s.%s AS %s_DISTINCT", "TOP 1 %s.%s AS %s_FIRST",
      "SUM(DISTINCT %s.%s) AS %s_SUM", "COUNT(DISTINCT %s.%s) AS %s_COUNT", "AVG(DISTINCT %s.%s) AS %s_AVERAGE"};
  static const char* const ColumnSuffix[] = {"NONE", "SUM",      "AVERAGE", "MAX", "MIN", "COUNT",
                                             "EXIST", "DISTINCT", "FIRST",  "SUM", "COUNT", "AVERAGE"};
  Ref<IVelaTableSchema> Table = StatisticTable(C, Name, nullptr);
  const std::vector<std::string> Parts = SplitDots(FieldText);
  if (Parts.size() > 2) RaiseZestErrorFmt(C.Position, "字段名[%s]错误", FieldText.c_str());
  if (!Table) RaiseZestErrorFmt(C.Position, "条件宏统计字段[%s]非法", FieldText.c_str());
  const std::string Alias = "MT_" + std::to_string(C.AliasCounter++);
  TZestMasterRefCompileInfos Joins;
  std::string FieldOwner = Alias, Field = Parts.back();
  // The statistic's table becomes the current one while its field and
  // condition are written; the outer table becomes the second ("?").
  struct TSaved {
    TZestTransferContext& C;
    Ref<IVelaTableSchema> MainTable, SecondTable;
    std::string MainAlias, SecondAlias, JoinPrefix;
    const TZestTableRelationMap *Relations, *SecondRelations;
    TZestMasterRefCompileInfos* Joins;
    explicit TSaved(TZestTransferContext& Ctx)
        : C(Ctx), MainTable(Ctx.MainTable), SecondTable(Ctx.SecondTable), MainAlias(Ctx.MainAlias),
          SecondAlias(Ctx.SecondAlias), JoinPrefix(Ctx.JoinPrefix), Relations(Ctx.Relations),
          SecondRelations(Ctx.SecondRelations), Joins(Ctx.Joins) {}
    ~TSaved() {
      C.MainTable = MainTable;
      C.SecondTable = SecondTable;
      C.MainAlias = MainAlias;
      C.SecondAlias = SecondAlias;
      C.JoinPrefix = JoinPrefix;
      C.Relations = Relations;
      C.SecondRelations = SecondRelations;
      C.Joins = Joins;
    }
  } Saved(C);
  TZestTransferContext& Inner = C;
  Inner.Joins = &Joins;
  Inner.JoinPrefix = Alias + "_Join_";
  if (Parts.size() == 2) {
    // Master.Field: a field of a direct master of the statistic's table.
    Ref<IVelaForeignKeyFieldSchema> Fk;
    for (int32_t I = 0; I < Table->GetFieldSchemas()->GetCount() && !Fk; ++I) {
      Ref<IVelaForeignKeyFieldSchema> F;
      if (Supports<IVelaForeignKeyFieldSchema>(Table->GetFieldSchemas()->GetItems(I), F) && F->GetMasterTableSchema() &&
          (SameText(F->GetMasterTableSchema()->GetName(), Parts[0]) ||
           SameText(F->GetMasterTableSchema()->GetFullName(), Parts[0])))
        Fk = F;
    }
    if (!Fk || !FieldOf(Fk->GetMasterTableSchema(), Field))
      RaiseZestErrorFmt(C.Position, "条件宏统计字段[%s]非法", FieldText.c_str());
    FieldOwner = JoinLevel(Inner, Alias, Fk, Fk->GetFieldName()).Alias;
  } else if (!FieldOf(Table, Field)) {
    RaiseZestErrorFmt(C.Position, "条件宏统计字段[%s]非法", FieldText.c_str());
  }
  std::string Condition;
  auto Cond = C.MacroConditions.find(Name);
  if (Cond != C.MacroConditions.end() && !TrimView(Cond->second).empty()) {
    TZestTableRelationMap Relations;
    Relations[Alias] = TZestTableRelation{Alias, Table, {}};
    Inner.SecondTable = Saved.MainTable;
    Inner.SecondAlias = Saved.MainAlias;
    Inner.SecondRelations = Saved.Relations;
    Inner.MainTable = Table;
    Inner.MainAlias = Alias;
    Inner.Relations = &Relations;
    Ref<IKexParser>& Tree = C.ConditionTrees[Cond->second];
    if (!Tree) Tree = ParseForTransfer(Cond->second, C);
    TransferNode(C, Tree->GetRoot().get(), ztmCondition, Condition);
  }
  const std::string Qualified = QuoteReservedName(FieldOwner) + "." + QuoteReservedName(Field);
  if (Kind == zskNone || Kind == zskDistinct)
    Condition = Condition.empty() ? Qualified + " IS NOT NULL" : "(" + Condition + ") AND (" + Qualified + " IS NOT NULL)";
  std::string Joined;
  for (const TZestMasterRefCompileInfo& L : Joins)
    Joined = " " + Joined + (L.Required ? " INNER JOIN " : " LEFT JOIN ") + QuoteReservedName(L.Table) + " AS " +
             L.Alias + " ON " + L.PrevTable + "." + QuoteReservedName(L.KeyField) + " = " + L.Alias + "." +
             QuoteReservedName(L.MasterField) + " ";
  std::string Item = Items[Kind];
  const std::string Column = QuoteReservedName(Alias + "_" + Name + "_" + ColumnSuffix[Kind]);
  Item = Format(Item.substr(0, Item.find(" AS ")).c_str(), QuoteReservedName(FieldOwner).c_str(),
                QuoteReservedName(Field).c_str()) + " AS " + Column;
  std::string Query = "SELECT " + Item + " FROM " + TableSqlName(Table) + " AS " + Alias + " " + Joined;
  if (!Condition.empty()) Query += " WHERE " + Condition;
  switch (Kind) {
    case zskExist: return " EXISTS(" + Query + ") ";
    case zskNone: case zskMax: case zskMin: case zskDistinct: case zskFirst: return " (" + Query + ") ";
    default: return " ISNULL((" + Query + "), 0) ";
  }
}

std::string TransferVariable(TZestTransferContext& C, const std::string& Token) {
  if (Token[0] == ':') {
    bool Ok = Token.size() > 1;
    for (size_t I = 1; I < Token.size(); ++I)
      if (!IsNameChar((unsigned char)Token[I])) Ok = false;
    if (!Ok) RaiseZestErrorFmt(C.Position, "非法变量%s", Token.c_str());
    return Token;
  }
  if (Token[0] == '@') {
    if (C.IsDeclaredVariable(Token)) return Token;
    RaiseZestErrorFmt(C.Position, "非法变量%s", Token.c_str());
  }
  {
    std::string Name, Field;
    uint8_t Kind = 0;
    if (ParseConditionMacroRef(Token, Name, Field, C.Position, Kind)) return TransferStatistic(C, Name, Field, Kind);
  }
  if (Token[0] == '?') {
    if (!C.SecondTable) BadVariable(C, Token);
    return ResolveInTable(C, Token, Token.substr(1), C.SecondTable, C.SecondAlias, C.SecondRelations, false);
  }
  if (C.MainTable) return ResolveInTable(C, Token, Token, C.MainTable, C.MainAlias, C.Relations, true);
  // A field of the current table, unchecked: there is no table to check it against.
  const size_t Dot = Token.find('.');
  std::string Prefix = Dot == std::string::npos ? C.MainAlias : Token.substr(0, Dot);
  std::string Field = Dot == std::string::npos ? Token : Token.substr(Dot + 1);
  if (!IsPlainName(Field) || (!Prefix.empty() && !IsPlainName(Prefix)) || Field.find('.') != std::string::npos)
    RaiseZestErrorFmt(C.Position, "非法变量%s", Token.c_str());
  C.ReferencedFields.push_back(Field);
  return Prefix.empty() ? QuoteReservedName(Field) : QuoteReservedName(Prefix) + "." + QuoteReservedName(Field);
}

void TransferLeaf(TZestTransferContext& C, IKexNode* N, bool ParamOnly, std::string& Text) {
  const std::string Token = N->GetToken();
  if (N->GetNodeType() == ntConst) {
    if (const char* Null = TypedNull(Token)) {
      Text = ParamOnly ? "NULL" : Null;
    } else if (IsDatetimeType(N->GetDataType())) {
      Text = QuoteLiteral(N->GetAsString());
    } else if (IsConstList(N)) {
      Text = ConstList(N);
    } else if (SameText(Token, "True")) {
      Text = "1";
    } else if (SameText(Token, "False")) {
      Text = "0";
    } else if (N->GetDataType() == edtNull) {
      Text = "NULL";
    } else {
      Text = Token;
    }
    return;
  }
  if (C.IsListVariable(Token)) {
    Text = "(SELECT Data FROM " + Token + ")";
    return;
  }
  Text = TransferVariable(C, Token);
}

}  // namespace

// ===========================================================================

bool TZestTransferContext::IsListVariable(const std::string& Name) const {
  auto It = Variables.find(Name);
  return It != Variables.end() && IsListType(It->second);
}

bool TZestTransferContext::IsDeclaredVariable(const std::string& Name) const {
  return Variables.find(Name) != Variables.end();
}

bool TZestTransferContext::IsOwnFunction(const std::string& Name) const {
  return Functions.find(Name) != Functions.end();
}

void TZestFunctionTransfer::TransferFunction(IKexFunctionNode*, TZestTransferContext&, std::string& Text) const {
  Text.clear();
}
void TZestFunctionTransfer::TransferUnaryOperator(IKexUnaryOperatorNode*, TZestTransferContext&,
                                                  std::string& Text) const {
  Text.clear();
}
void TZestFunctionTransfer::TransferBinaryOperator(IKexBinaryOperatorNode*, TZestTransferContext&,
                                                   std::string& Text) const {
  Text.clear();
}

void TZestFuncionClassCenter::Register(const std::string& Name, const TZestFunctionTransfer* Transfer) {
  FTable.Add(Name, reinterpret_cast<intptr_t>(Transfer));
  FNames.push_back(Name);
}

const TZestFunctionTransfer* TZestFuncionClassCenter::Find(const std::string& Name) const {
  const TStrKeyHashNode* Node = FTable.Find(Name);
  return Node ? reinterpret_cast<const TZestFunctionTransfer*>(Node->Value) : nullptr;
}

const TZestFuncionClassCenter& ZestFunctionClassCenter() {
  // Built once under the static's own guard and never freed; only read
  // afterwards, from any thread.
  static const TZestFuncionClassCenter* const Center = [] {
    auto* C = new TZestFuncionClassCenter;
    for (const TRegistration& R : Registrations) {
      const TZestFunctionTransfer* T = R.Func ? new TZestTableTransfer(R.Func) : new TZestTableTransfer(R.Binary);
      C->Register(R.Name, T);
    }
    return C;
  }();
  return *Center;
}

std::string QuoteReservedName(const std::string& Name) {
  bool Plain = !Name.empty();
  for (char Ch : Name)
    if (!IsNameChar((unsigned char)Ch)) Plain = false;
  if (Plain && !ReservedWords().Find(Name)) return Name;
  std::string S = "[";
  for (char Ch : Name) {
    S += Ch;
    if (Ch == ']') S += ']';
  }
  return S + "]";
}

bool ParseConditionMacroRef(const std::string& Text, std::string& Name, std::string& Field, int32_t Position,
                            uint8_t& Kind) {
  Name.clear();
  Field.clear();
  Kind = 0;
  const size_t Open = Text.find('[');
  if (Open == std::string::npos || Open == 0) return false;
  const size_t Close = Text.rfind(']');
  if (Close == std::string::npos || Close < Open) return false;
  Field = Trim(std::string_view(Text).substr(Open + 1, Close - Open - 1));
  std::string KindText;
  if (Close + 1 < Text.size()) {
    if (Text[Close + 1] != '.') return false;
    KindText = Trim(std::string_view(Text).substr(Close + 2));
  }
  Name = Trim(std::string_view(Text).substr(0, Open));
  for (uint8_t I = 0; I < std::size(StatisticKinds); ++I)
    if (SameText(KindText, StatisticKinds[I])) {
      Kind = I;
      return true;
    }
  RaiseZestErrorFmt(Position, "非法的条件宏统计类型[%s]", KindText.c_str());
}

void TransferNode(TZestTransferContext& Context, IKexNode* Node, int32_t Mode, std::string& Text, bool ParamOnly) {
  LUMEN_ASSERT(Node != nullptr, "Node <> nil");
  const TKexNodeType Type = Node->GetNodeType();
  LUMEN_ASSERT(Type <= ntFunction, "known node kind");
  if (ParamOnly && Type >= ntLeftParamUnaryOperator) {
    IKexNode* Parent = Node->GetParent();
    RaiseZestErrorFmt(Context.Position, "函数[%s]调用错误，参数不能是表达式",
                      Parent ? Parent->GetToken().c_str() : "");
  }
  switch (Type) {
    case ntLeftParamUnaryOperator:
    case ntRightParamUnaryOperator: {
      Ref<IKexUnaryOperatorNode> U;
      LUMEN_ASSERT(Supports<IKexUnaryOperatorNode>(Node, U), "unary node");
      if (const TZestFunctionTransfer* T = ZestFunctionClassCenter().Find(Node->GetToken())) {
        T->TransferUnaryOperator(U.get(), Context, Text);
        break;
      }
      const std::string Operand = OperandOf(Node, Context, U->GetParam());
      Text = Type == ntLeftParamUnaryOperator ? Operand + " " + UpperCase(Node->GetToken())
                                              : UpperCase(Node->GetToken()) + " " + Operand;
      break;
    }
    case ntBinaryOperator: {
      Ref<IKexBinaryOperatorNode> B;
      LUMEN_ASSERT(Supports<IKexBinaryOperatorNode>(Node, B), "binary node");
      TransferBinary(Context, B.get(), Text);
      break;
    }
    case ntFunction: {
      Ref<IKexFunctionNode> F;
      LUMEN_ASSERT(Supports<IKexFunctionNode>(Node, F), "function node");
      TransferFunctionCall(Context, F.get(), Text);
      break;
    }
    default:
      TransferLeaf(Context, Node, ParamOnly, Text);
      break;
  }
  if (!ParamOnly && IsBooleanType(Node->GetDataType())) {
    if (Mode == ztmValue && !IsBitValued(Node))
      Text = "CAST(CASE WHEN " + Text + " THEN 1 ELSE 0 END AS BIT)";
    else if (Mode == ztmCondition && IsBitValued(Node))
      Text += " = 1";
  }
}

namespace {

// Accepts any call: a name the engine does not know is still written out
// (a transfer, or a plain call of a function of the database).
class TZestTransferCallFunction : public TZestCustomFunction {
public:
  using TZestCustomFunction::TZestCustomFunction;
  TKexDataMatchType MatchParam(int32_t, const TKexNodeList&) override { return dmtExact; }
};

}  // namespace

Ref<IKexParser> ParseForTransfer(const std::string& Text, TZestTransferContext& Context) {
  Ref<IKexEngine> Engine = TZestParser::GetKexEngine();
  Ref<IKexParser> Parser = Engine->CreateParser();
  Parser->RegisterIgnoreCodeDelimiter('[', ']');
  Ref<IKexDataTypeCenter> Center = Engine->GetDataTypeCenter();
  try {
    Parser->SetExpression(
        Text,
        [&](void*, const std::string& Name, int32_t) -> Ref<IKexFunction> {
          auto It = Context.Functions.find(Name);
          const bool Own = It != Context.Functions.end();
          Ref<IKexFunction> Func(New<TZestTransferCallFunction>(Name, Own ? ZestCustomCatalog : "",
                                                                TKexDataTypeDynArray{},
                                                                Own ? It->second : edtString, false, ""));
          Func->SetDataTypeCenter(Center);
          return Func;
        },
        {}, nullptr, nullptr,
        [&](void*, IKexVarNode* Node) {
          auto It = Context.Variables.find(Node->GetToken());
          if (It != Context.Variables.end()) {
            Node->SetDataType(It->second);
            return;
          }
          // Statistics that are Booleans or counts whatever their field is;
          // a bad reference is reported by the walk.
          std::string Name, Field;
          uint8_t Kind = 0;
          try {
            if (!ParseConditionMacroRef(Node->GetToken(), Name, Field, Context.Position, Kind)) return;
          } catch (const EZestException&) {
            return;
          }
          if (Kind == zskExist) Node->SetDataType(edtBoolean);
          else if (Kind == zskCount || Kind == zskDistinctCount) Node->SetDataType(edtInteger);
        });
  } catch (const EKexError& E) {
    RaiseZestError(E.Message(), Context.Position - 1 + std::max<int32_t>(E.GetCode(), 1));
  }
  return Parser;
}

std::string TransferExpression(const std::string& Text, TZestTransferContext& Context, int32_t Mode) {
  Ref<IKexParser> Parser = ParseForTransfer(Text, Context);
  std::string Result;
  TransferNode(Context, Parser->GetRoot().get(), Mode, Result);
  return Result;
}

void FillTransferContext(TZestObject& Root, TZestTransferContext& Context) {
  if (auto* Var = dynamic_cast<TZestDeclareVarStatement*>(&Root)) {
    const uint8_t Type = KexTypeOfDataType(Var->GetDataType());
    for (int32_t I = 0; I < Var->Names->Count(); ++I) Context.Variables[Var->Names->Strings(I)] = Type;
  } else if (auto* Func = dynamic_cast<TZestDeclareFunctionStatement*>(&Root)) {
    Context.Functions[Func->FuncName] = KexTypeOfDataType(Func->GetResultType());
  } else if (auto* List = dynamic_cast<TZestObjectList*>(&Root)) {
    for (int32_t I = 0; I < List->Count(); ++I) FillTransferContext(*List->Items(I), Context);
  }
}
