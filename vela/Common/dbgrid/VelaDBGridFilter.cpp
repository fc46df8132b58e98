/*
 * Turns the text typed in a grid's filter cell into a condition over the column's field, and reads
 * stored conditions back into the values the filter editors show. TVelaCalcExprTransfer rewrites
 * the variables of a field expression into names the condition can use: foreign-key hops become
 * "~Key" segments and calc fields are expanded into their own expressions. It clears FValid when
 * it meets a grid-position variable or a macro it cannot express. TVelaDBGridFilterParser pairs a
 * column's field setting with the typed text: text holding '@' is compiled as an expression in
 * which '@' stands for the column value, and any other text is split into a comma list and written
 * as an equality, IN, substring or NOT condition chosen by the value type. Each static entry point
 * builds a fresh parser per call, and Compile has to run before the parse tree or its result type
 * is read.
 */
#include "VelaDBGridFilter.h"

#include <array>

#include "LumenStrUtils.h"
#include "SysUtils.h"
#include "VelaDB.h"
#include "VelaDBFieldSetting.h"
#include "VelaDBGridSetting.h"
#include "VelaUtils.h"
#include "ZestTransfer.h"

namespace {

// Text inside [ ] is skipped as code and text inside { } as a comment; raises when no expression
// engine is available.
Ref<IKexParser> NewFilterParser() {
  Ref<IKexEngine> Engine = VelaDBKexEngine();
  if (!Engine) throw Exception("没有表达式引擎");
  Ref<IKexParser> P = Engine->CreateParser();
  P->RegisterIgnoreCodeDelimiter('[', ']');
  P->RegisterCommentDelimiter('{', '}');
  return P;
}

// Only one leading '#' or '&' is removed: "#Code" gives "Code", "##X" gives "#X".
std::string StripRefPrefix(std::string S) {
  if (!S.empty() && (S[0] == '#' || S[0] == '&')) S.erase(0, 1);
  return S;
}

// These variables depend on where a cell sits in the grid, so WriteVar marks a transfer that meets
// one as invalid and leaves its token as it is.
bool IsContextVar(const std::string& Name) {
  static const std::array<const char*, 10> Names = {"@Level",   "@RowNo",   "@ColNo",     "@OrderNo",
                                                    "@IsRoot",  "@IsLeaf",  "@IsTotal",   "@IsLabel",
                                                    "@CellValue", "@CurrentRowNo"};
  for (const char* N : Names)
    if (SameText(Name, N)) return true;
  return false;
}

// The "_OriginFieldName" extended property when set and non-empty, else the schema's field name;
// used for foreign-key segments and for calc-mode names.
std::string OriginName(const Ref<IVelaFieldSchema>& F) {
  if (Ref<IVelaExtPropDefs> Ext = F->GetExtPropDefs())
    if (Ref<IVelaExtPropDef> D = Ext->GetExtPropByName("_OriginFieldName")) {
      const std::string V = D->GetValue();
      if (!V.empty()) return V;
    }
  return F->GetFieldName();
}

// One level of a quote character removed when the text is quoted with it.
std::string Dequote(const std::string& S, char Q) {
  // With Q = '\'', "'it''s'" copies i, t, the first of the doubled quotes (skipping the second),
  // then s, giving "it's"; text shorter than 2 or not enclosed by Q comes back unchanged.
  if (S.size() < 2 || S.front() != Q || S.back() != Q) return S;
  std::string R;
  for (size_t I = 1; I + 1 < S.size(); ++I) {
    R += S[I];
    if (S[I] == Q && I + 2 < S.size() && S[I + 1] == Q) ++I;
  }
  return R;
}

// The inverse of Dequote: it's becomes 'it''s'.
std::string Quote(const std::string& S, char Q) {
  std::string R(1, Q);
  for (char C : S) {
    R += C;
    if (C == Q) R += Q;
  }
  return R + Q;
}

std::string Join(const std::vector<std::string>& V, const char* Sep) {
  std::string R;
  for (size_t I = 0; I < V.size(); ++I) R += (I ? Sep : "") + V[I];
  return R;
}

bool IsBooleanType(uint8_t T) { return T == edtBoolean || T == edtBooleanProvider; }

}  // namespace

// The display expression without a leading '=' and reference prefix, e.g. "= #Amount" gives
// "Amount"; an empty result falls back to the edit field name, also stripped.
std::string FilterColumnFieldName(TVelaDBCustomFieldSetting* FieldSetting) {
  std::string Name = Trim(FieldSetting->GetDisplayExpr());
  if (!Name.empty() && Name[0] == '=') Name = Trim(std::string_view(Name).substr(1));
  Name = StripRefPrefix(Name);
  if (Name.empty()) Name = StripRefPrefix(FieldSetting->GetEditFieldName());
  return Name;
}

// ---- TVelaCalcExprTransfer

TVelaCalcExprTransfer::TVelaCalcExprTransfer(const std::string& Expr, const std::string& Prefix, bool CalcMode,
                                             const Ref<IVelaTable>& Table)
    : FExpr(Expr), FTable(Table), FPrefix(Prefix), FCalcMode(CalcMode) {
  if (!Table) throw Exception("TVelaCalcExprTransfer: no table");
  FParser = NewFilterParser();
  // Variables are only rewritten, never bound: every one is accepted, typed
  // as the table reads it so that operators over it check.
  Ref<IVelaTable> T = Table;
  FParser->SetExpression(Expr, {}, {}, nullptr, nullptr,
                         [T](void*, IKexVarNode* N) {
                           Ref<IVelaVarInfo> Info = T->AnalyzeVarCode(N->GetVarCode());
                           if (Info && Info->GetDataType() != edtUnknown) N->SetDataType(uint8_t(Info->GetDataType()));
                         },
                         nullptr);
}

// Only variable nodes have their token rewritten; every other node keeps the text the parser gives
// it.
std::string TVelaCalcExprTransfer::Transfer() {
  return FParser->GetExpression([this](void*, IKexNode* N, std::string& Token) {
    if (N->GetNodeType() == ntVar) WriteVar(N, Token);
  });
}

void TVelaCalcExprTransfer::WriteVar(IKexNode* Node, std::string& Token) {
  const std::string Name = Node->GetToken();
  if (IsContextVar(Name)) {
    FValid = false;
    return;
  }
  std::string MName, MField;
  uint8_t Kind = 0;
  bool IsMacro = false;
  try {
    // A macro reference found here is kept as written in calc mode and makes a non-calc transfer
    // invalid.
    IsMacro = ParseConditionMacroRef(Name, MName, MField, 1, Kind);
  } catch (const Exception&) {
    // A reference the query language cannot read is no column to filter on.
    FValid = false;
    return;
  }
  if (IsMacro) {
    if (!FCalcMode) FValid = false;
    return;
  }
  Ref<IVelaVarInfo> Info = FTable->AnalyzeVarCode(Name);
  // A name the table cannot resolve to a field keeps its token unchanged and leaves the transfer
  // valid.
  if (!Info || Info->GetFieldIndex() < 0) return;
  Ref<IVelaTableSchema> TS = Info->GetTableSchema();
  Ref<IVelaFieldSchema> F = TS ? TS->GetFieldSchemas()->GetItems(Info->GetFieldIndex()) : nullptr;
  if (!F) return;
  const int FKs = Info->GetForeignKeyCount();
  // Calc mode joins the keys' origin names: keys A and B before field F give ".~A.~B", then
  // "~A.~B" after the leading '.' is erased, and the token "~A.~B.F".
  if (FCalcMode) {
    std::string Path;
    for (int I = 0; I < FKs; ++I)
      if (Ref<IVelaForeignKeyFieldSchema> K = Info->GetForeignKeys(I)) Path += ".~" + OriginName(K);
    if (!Path.empty()) Path.erase(0, 1);
    Token = Path.empty() ? OriginName(F) : Path + "." + OriginName(F);
    return;
  }
  Ref<IVelaCalcFieldSchema> Calc;
  const bool IsCalc = F->GetFieldKind() == fkCalc && Supports(F, Calc);
  Ref<IVelaTableSchema> Own = FTable->GetTableSchema();
  // The field belongs to another table reached through foreign keys, so the token needs a path.
  if (FKs > 0 && F->GetTableSchema().get() != Own.get()) {
    std::string Path;
    // A single null foreign key makes the path the field table's schema name instead of a key
    // chain.
    if (FKs == 1 && !Info->GetForeignKeys(0)) {
      Path = TS->GetName();
    } else {
      for (int I = 0; I < FKs; ++I)
        if (Ref<IVelaForeignKeyFieldSchema> K = Info->GetForeignKeys(I)) Path += (I ? ".~" : "~") + OriginName(K);
    }
    // The prefix passed from an outer calc field goes in front, so a nested expression keeps the
    // outer path.
    if (!FPrefix.empty()) Path = FPrefix + "." + Path;
    // A calc field is replaced by its own expression, transferred under the same path and wrapped
    // in parentheses; its validity combines with this one's.
    if (IsCalc) {
      TVelaCalcExprTransfer Sub(Calc->GetCalcExpr(), Path, false, FTable);
      Token = "(" + Sub.Transfer() + ")";
      FValid = FValid && Sub.FValid;
    } else {
      Token = Path + "." + F->GetFieldName();
    }
    return;
  }
  if (IsCalc) {
    TVelaCalcExprTransfer Sub(Calc->GetCalcExpr(), FPrefix, false, FTable);
    Token = "(" + Sub.Transfer() + ")";
    FValid = FValid && Sub.FValid;
  } else {
    // A plain field of the table itself: its field name, behind the prefix when there is one.
    Token = FPrefix.empty() ? F->GetFieldName() : FPrefix + "." + F->GetFieldName();
  }
}

void TVelaCalcExprTransfer::TransferExpr(const std::string& Expr, const std::string& Prefix, bool CalcMode,
                                         const Ref<IVelaTable>& Table, std::string& Result) {
  TVelaCalcExprTransfer T(Expr, Prefix, CalcMode, Table);
  Result = T.Transfer();
}

// Calc mode accepts every column; otherwise the column's field name is transferred and its FValid
// decides, and any Exception or an empty name gives false.
bool TVelaCalcExprTransfer::IsCalcFieldFilterable(TVelaDBCustomFieldSetting* FieldSetting,
                                                  const Ref<IVelaTable>& Table, bool CalcMode) {
  if (CalcMode) return true;
  try {
    const std::string Name = FilterColumnFieldName(FieldSetting);
    if (Name.empty()) return false;
    TVelaCalcExprTransfer T(Name, "", false, Table);
    T.Transfer();
    return T.FValid;
  } catch (const Exception&) {
    return false;
  }
}

// ---- TVelaDBGridFilterParser

TVelaDBGridFilterParser::TVelaDBGridFilterParser(TVelaDBCustomFieldSetting* FieldSetting, const std::string& Text,
                                                 bool UseCalc, const Ref<IVelaTable>& Table)
    : FFieldSetting(FieldSetting), FTable(Table), FText(Trim(Text)), FUseCalc(UseCalc) {
  if (!FieldSetting || !Table) throw Exception("TVelaDBGridFilterParser: no column or table");
  FParser = NewFilterParser();
  FFieldExpr = FilterColumnFieldName(FieldSetting);
  auto* Band = dynamic_cast<TVelaDBFieldSetting*>(FieldSetting);
  // The field expression is rewritten into condition names only in calc mode or when the band uses
  // grid aggregates; otherwise it stays the column's field name.
  if (UseCalc || (Band && Band->GetBand() && Band->GetBand()->GetUsesGridAggregates()))
    TVelaCalcExprTransfer::TransferExpr(FFieldExpr, "", UseCalc, Table, FFieldExpr);
  // The value type comes from the source field schema for a field reference, else from the
  // setting's result data type.
  if (FieldSetting->GetIsFieldRef()) FFieldSchema = FieldSetting->GetSourceFieldSchema();
  if (FFieldSchema) {
    FIsEnum = FFieldSchema->GetFieldKind() == fkEnum;
    FValueType = VelaDataTypeToKexDataType(FFieldSchema->GetDataType());
  } else {
    FValueType = FieldSetting->GetResultDataType();
  }
  // Types from edtIntegerProvider to edtInt64Provider move down by 20, and edtInt64 then folds
  // into edtInteger, so every integer width takes one branch of Build's switch.
  if (FValueType >= edtIntegerProvider && FValueType <= edtInt64Provider) FValueType -= 20;
  if (FValueType == edtInt64) FValueType = edtInteger;
}

// Only the variable "@" is typed, with the column's value type, so operators applied to it
// type-check; other variables are left untyped.
void TVelaDBGridFilterParser::Compile() {
  const uint8_t T = FValueType;
  FParser->SetExpression(FText, {}, {}, nullptr, nullptr,
                         [T](void*, IKexVarNode* N) {
                           if (N->GetVarCode() == "@") N->SetDataType(T);
                         },
                         nullptr);
}

// "[1, 'a,b', 3]" loses its brackets and gives "1", "'a,b'" and "3", quotes kept; blank text gives
// no values, "1," gives "1" and "", and an unclosed quote takes the rest of the text.
void TVelaDBGridFilterParser::SplitFilterValues(const std::string& Text, std::vector<std::string>& Values) {
  Values.clear();
  std::string S = Trim(Text);
  if (S.size() >= 2 && S.front() == '[' && S.back() == ']') S = S.substr(1, S.size() - 2);
  if (Trim(S).empty()) return;
  // A comma inside quotes belongs to the value.
  std::string Cur;
  char InQuote = 0;
  for (char C : S) {
    if (InQuote) {
      if (C == InQuote) InQuote = 0;
    } else if (C == '\'' || C == '"') {
      InQuote = C;
    } else if (C == ',') {
      Values.push_back(Trim(Cur));
      Cur.clear();
      continue;
    }
    Cur += C;
  }
  Values.push_back(Trim(Cur));
}

// All or nothing: a field without an enum schema, or one name the enum does not know, leaves
// Values empty and returns false.
bool TVelaDBGridFilterParser::ReadEnum(std::vector<int>& Values) {
  Values.clear();
  Ref<IVelaEnumFieldSchema> E;
  if (!FFieldSchema || !Supports(FFieldSchema, E)) return false;
  std::vector<std::string> List;
  SplitFilterValues(FText, List);
  for (const std::string& V : List) {
    int N = 0;
    if (!E->GetEnumValues(V, N)) {
      Values.clear();
      return false;
    }
    Values.push_back(N);
  }
  return true;
}

std::string TVelaDBGridFilterParser::Build() {
  // Text with '@' must compile to a Boolean result; each '@' is then replaced by the field
  // expression in parentheses, e.g. "(Qty)" for field Qty.
  if (FText.find('@') != std::string::npos) {
    Compile();
    if (!IsBooleanType(FParser->GetResultDataType())) throw Exception("输入非法，结果不是布尔类型");
    const std::string FE = FFieldExpr;
    return FParser->GetExpression([&FE](void*, IKexNode* N, std::string& Token) {
      if (N->GetNodeType() == ntVar && N->GetToken() == "@") Token = "(" + FE + ")";
    });
  }
  std::vector<std::string> Values;
  SplitFilterValues(FText, Values);
  // An empty string returned from any branch means no condition.
  switch (FValueType) {
    // Enum names become numbers: one gives "F = n", several give "F In [n1,n2]"; a name the enum
    // does not know raises.
    case edtInteger:
      if (FIsEnum) {
        std::vector<int> Nums;
        if (!ReadEnum(Nums)) throw Exception(Format("查询条件非法，[%s]不是合法的枚举", FText.c_str()));
        if (Nums.empty()) return {};
        if (Nums.size() == 1) return Format("%s = %d", FFieldExpr.c_str(), Nums[0]);
        std::vector<std::string> S;
        for (int N : Nums) S.push_back(std::to_string(N));
        return Format("%s In [%s]", FFieldExpr.c_str(), Join(S, ",").c_str());
      }
      [[fallthrough]];
    // Every value must parse as an integer or float or the first bad one raises; the values are
    // then written as typed, "3,5" giving "F IN [3,5]".
    case edtFloat: {
      for (const std::string& V : Values) {
        int32_t I;
        double D;
        if (FValueType == edtInteger && !TryStrToInt(V, I))
          throw Exception(Format("查询条件非法，[%s]不是合法的整数", V.c_str()));
        if (FValueType == edtFloat && !TryStrToFloat(V, D))
          throw Exception(Format("查询条件非法，[%s]不是合法的数字", V.c_str()));
      }
      if (Values.empty()) return {};
      if (Values.size() == 1) return Format("%s = %s", FFieldExpr.c_str(), Values[0].c_str());
      return Format("%s IN [%s]", FFieldExpr.c_str(), Join(Values, ",").c_str());
    }
    // Each value is unquoted, requoted and tested as a substring: "ab, 'c'" gives "(Pos('ab', F) >
    // 0) OR (Pos('c', F) > 0)"; blank text gives no condition.
    case edtString: {
      std::vector<std::string> Parts;
      for (const std::string& V : Values)
        Parts.push_back(Format("(Pos(%s, %s) > 0)", Quote(Dequote(V, '\''), '\'').c_str(), FFieldExpr.c_str()));
      return Join(Parts, " OR ");
    }
    // The whole text is compared here, not the split list; any other word gives no condition.
    case edtBoolean:
      if (FText == "是" || SameText(FText, "True")) return FFieldExpr;
      if (FText == "否" || SameText(FText, "False")) return Format("NOT (%s)", FFieldExpr.c_str());
      return {};
    // One level of double quotes and then single quotes is stripped; the date must parse, and it
    // is written back in double quotes as an equality.
    case edtDatetime: {
      if (FText.empty()) return {};
      const std::string D = Dequote(Dequote(FText, '"'), '\'');
      try {
        StrToDateTimeEx(D);
      } catch (const Exception&) {
        throw Exception(Format("查询条件非法，[%s]不是合法的时间日期", FText.c_str()));
      }
      return Format("%s = %s", FFieldExpr.c_str(), Quote(D, '"').c_str());
    }
    default:
      throw Exception("未处理的数据类型");
  }
}

// Only text with '@' is checked here; plain value lists pass unchecked and are validated later by
// Build.
void TVelaDBGridFilterParser::CheckFilterInput(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                                               const std::string& Text, bool UseCalc) {
  if (Text.find('@') == std::string::npos) return;
  TVelaDBGridFilterParser P(FieldSetting, Text, UseCalc, Table);
  P.Compile();
  if (!IsBooleanType(P.FParser->GetResultDataType())) throw Exception("输入非法，结果不是布尔类型");
}

void TVelaDBGridFilterParser::BuildFilterText(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                                              std::string& Filter, const std::string& Text, bool UseCalc) {
  TVelaDBGridFilterParser P(FieldSetting, Text, UseCalc, Table);
  Filter = P.Build();
}

void TVelaDBGridFilterParser::ParseBooleanFilter(TVelaDBCustomFieldSetting*, const Ref<IVelaTable>&, int& State,
                                                 const std::string& Text, bool) {
  // Blank text gives 2, yes-words and unknown text give 0, and no-words or text starting "NOT" (as
  // Build writes "NOT (F)") give 1.
  const std::string S = Trim(Text);
  // A stored "False" reads back like 否: both mean the field is not set.
  if (S.empty())
    State = 2;
  else if (S == "是" || SameText(S, "True"))
    State = 0;
  else if (S == "否" || SameText(S, "False") || (S.size() >= 3 && SameText(S.substr(0, 3), "NOT")))
    State = 1;
  else
    State = 0;
}

bool TVelaDBGridFilterParser::ParseDateRangeFilter(TVelaDBCustomFieldSetting* FieldSetting,
                                                   const Ref<IVelaTable>& Table, double& EndDate, double& StartDate,
                                                   const std::string& Text, bool UseCalc) {
  // Zero marks a bound as not found, and the return value tests both bounds for it.
  EndDate = StartDate = 0;
  TVelaDBGridFilterParser P(FieldSetting, Text, UseCalc, Table);
  P.Compile();
  Ref<IKexNode> Root = P.FParser->GetRoot();
  if (!Root) return false;
  auto Look = [&](IKexNode* N) {
    if (!N || N->GetNodeType() != ntBinaryOperator) return;
    IKexNode* R = nullptr;
    P.FParser->VisitNode(
        toPreOrder,
        [&](void*, IKexNode* C, bool& Stop) {
          // The first constant child of the operator met in pre-order ends the visit.
          if (C->GetParent() == N && C->GetNodeType() == ntConst) {
            R = C;
            Stop = true;
          }
        },
        nullptr);
    if (!R) return;
    // Only ">=" sets the start and only "<=" the end; any other operator is ignored.
    const std::string Op = N->GetToken();
    if (Op == ">=") StartDate = StrToDateTimeEx(R->GetAsString());
    if (Op == "<=") EndDate = StrToDateTimeEx(R->GetAsString());
  };
  // Only the direct children of a top-level AND are inspected; conditions nested deeper are not
  // read.
  if (SameText(Root->GetToken(), "AND")) {
    std::vector<IKexNode*> Kids;
    P.FParser->VisitNode(
        toPreOrder,
        [&](void*, IKexNode* C, bool&) {
          if (C->GetParent() == Root.get()) Kids.push_back(C);
        },
        nullptr);
    for (IKexNode* K : Kids) Look(K);
  } else {
    Look(Root.get());
  }
  return EndDate != 0 || StartDate != 0;
}

bool TVelaDBGridFilterParser::ParseEnumFilter(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                                              std::vector<int>& Values, const std::string& Text, bool UseCalc) {
  TVelaDBGridFilterParser P(FieldSetting, Text, UseCalc, Table);
  // Without '@' the text is read as enum names; with '@' the string form is parsed and only the
  // values that read as integers are kept.
  if (P.FText.find('@') == std::string::npos) return P.ReadEnum(Values);
  Values.clear();
  std::vector<std::string> S;
  if (!ParseStringFilter(FieldSetting, Table, S, Text, UseCalc)) return false;
  for (const std::string& V : S) {
    int32_t N;
    if (TryStrToInt(V, N)) Values.push_back(N);
  }
  return !Values.empty();
}

bool TVelaDBGridFilterParser::ParseStringFilter(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                                                std::vector<std::string>& Values, const std::string& Text,
                                                bool UseCalc) {
  Values.clear();
  TVelaDBGridFilterParser P(FieldSetting, Text, UseCalc, Table);
  // Without '@' the list is split and unquoted, and the result is true even when it is empty.
  if (P.FText.find('@') == std::string::npos) {
    SplitFilterValues(P.FText, Values);
    for (std::string& V : Values) V = Dequote(V, '\'');
    return true;
  }
  P.Compile();
  Ref<IKexNode> Root = P.FParser->GetRoot();
  // With '@' only a root "=" or "in" operator is understood; its last constant child in pre-order
  // supplies the values.
  if (!Root || Root->GetNodeType() != ntBinaryOperator) return false;
  const std::string Op = Root->GetToken();
  if (Op != "=" && !SameText(Op, "in")) return false;
  IKexNode* R = nullptr;
  P.FParser->VisitNode(
      toPreOrder,
      [&](void*, IKexNode* C, bool&) {
        if (C->GetParent() == Root.get() && C->GetNodeType() == ntConst) R = C;
      },
      nullptr);
  if (!R) return false;
  if (Op == "=") {
    Values.push_back(R->GetAsString());
  } else {
    // A list constant writes back as "[a,b]"; its items are the list form.
    SplitFilterValues(R->GetExpression(), Values);
    for (std::string& V : Values) V = Dequote(Dequote(V, '\''), '"');
  }
  return !Values.empty();
}
