/*
 * Runs one SQL statement against one table: a select builds a new temporary table of computed
 * rows, and an update writes computed values into the records that match. VelaExecuteSQL parses
 * the text, finds the table and passes it to Select or Update. Both bind every expression of the
 * statement to that table's records through TVelaBoundExpr. Select keeps the records that pass the
 * where test, evaluates each column and each order key for them, sorts, drops duplicate rows for
 * distinct, and then builds the result's schema and loads its rows.
 */
#include "VelaSQL.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "KexFunctions.h"
#include "KexSQLParser.h"
#include "SysUtils.h"
#include "VelaRecordBinder.h"

namespace {

// An expression of the statement bound to the source table; faults carry
// their offset in the statement.
std::unique_ptr<TVelaBoundExpr> Bind(TVelaTable* T, TVelaModel* M, const TKexSQLExpr& E) {
  try {
    return std::make_unique<TVelaBoundExpr>(T->Schema(), T, M, false, E.Text);
  } catch (const EKexError& Err) {
    // The fault's code is taken as a 1-based offset in E.Text, at least 1, and moved into the
    // statement: an expression at Pos 20 faulting at 3 reports 22, and a code of 0 reports 20.
    RaiseKexErrorAt(Err, E.Pos + std::max(Err.GetCode(), 1) - 1);
  }
}

TVelaDataType DataTypeOfExpr(uint8_t Type) {
  uint8_t T = KexBaseType(Type);
  // A list maps by its element type, and any type not listed becomes dtString.
  if (KexIsListType(T)) T = KexElementType(T);
  switch (T) {
    case edtInteger: return dtLongInt;
    case edtInt64: return dtInt64;
    case edtFloat: return dtDouble;
    case edtBoolean: return dtBoolean;
    case edtDatetime: return dtDateTime;
    case edtBlob: return dtBlob;
    default: return dtString;
  }
}

// The name a select item gives its column: the alias, the last part of a
// plain name, else ExprN.
std::string ColumnName(const TKexSQLSelectItem& Item, TVelaBoundExpr& E, size_t N) {
  if (!Item.Alias.empty()) return Item.Alias;
  Ref<IKexNode> Root = E.Parser()->GetRoot();
  // A plain name is cut at its first '[' and after its last '.', then loses leading ~, ? and @
  // marks: "~Detail.Qty[Qty>1]" gives "Qty", and "@" gives nothing, so the third item becomes
  // "Expr3".
  if (Root && Root->GetNodeType() == ntVar) {
    std::string Code = Root->GetToken();
    size_t Br = Code.find('[');
    if (Br != std::string::npos) Code.resize(Br);
    size_t Dot = Code.rfind('.');
    if (Dot != std::string::npos) Code = Code.substr(Dot + 1);
    while (!Code.empty() && (Code[0] == '~' || Code[0] == '?' || Code[0] == '@')) Code.erase(0, 1);
    if (!Code.empty()) return Code;
  }
  return Format("Expr%d", int(N + 1));
}

struct TColumn {
  std::string Name;
  TVelaFieldSchema* Source = nullptr;  // * columns and plain own fields
  int SourceIndex = -1;
  std::unique_ptr<TVelaBoundExpr> Expr;
  TVelaDataType DataType = dtString;
  bool Key = false;
};

struct TRow {
  TVelaRecord* Source;
  std::vector<TVelaCell> Cells;
  std::vector<TKexValue> Keys;
};

int CompareKeys(const TKexValue& A, const TKexValue& B) {
  bool NA = A.IsNull || A.IsInvalid, NB = B.IsNull || B.IsInvalid;
  // Null and invalid keys sort before any value and equal each other.
  if (NA || NB) return NA == NB ? 0 : (NA ? -1 : 1);
  return KexCompare(A, B);
}

// An integer answer past its type's range is the wider value, 64 bits and
// then a float: a computed column takes it rather than losing it, and the
// rows before keep theirs.
void WidenColumn(TColumn& C, size_t Index, const TKexValue& Whole, std::vector<TRow>& Rows) {
  // A list's column holds its first element.
  if (Whole.IsList() && Whole.Items.empty()) return;
  const TKexValue& Value = Whole.IsList() ? Whole.Items.front() : Whole;
  if (Value.IsNull || Value.IsInvalid) return;
  const bool Int32 = C.DataType == dtLongInt, Int64 = C.DataType == dtInt64;
  // Rows already stored keep integers that still fit in 64 bits, so only the column's type
  // changes.
  if (Int32 && Value.Type == edtInt64 &&
      (Value.I < std::numeric_limits<int32_t>::min() || Value.I > std::numeric_limits<int32_t>::max())) {
    C.DataType = dtInt64;
  } else if ((Int32 || Int64) && Value.Type == edtFloat) {
    C.DataType = dtDouble;
    // Earlier integer cells of the column are rewritten as doubles; one that does not convert
    // becomes an empty cell.
    for (TRow& Row : Rows) {
      TVelaCell& Cell = Row.Cells[Index];
      if (Cell.index() == 1) {
        TKexValue Earlier;
        Earlier.SetFloat(double(Cell.Int()));
        if (!VelaCellFromValue(dtDouble, Earlier, Cell)) Cell = TVelaCell();
      }
    }
  }
}

Ref<IVelaTable> Select(TVelaModel* M, TVelaTable* T, const TKexSQLStatement& S) {
  std::vector<TColumn> Cols;
  TVelaFieldSchemas* Src = T->Schema()->Fields();
  if (S.AllFields) {
    for (int I = 0; I < Src->Count(); ++I) {
      TVelaFieldSchema* F = Src->Item(I);
      if (F->FFieldKind == fkNestedTable) continue;
      TColumn C;
      C.Name = F->FFieldName;
      C.Source = F;
      C.SourceIndex = I;
      C.DataType = F->FDataType;
      // A key column is kept only when distinct is off.
      C.Key = F->FFieldKind == fkPrimaryKey && !S.Distinct;
      Cols.push_back(std::move(C));
    }
  }
  for (size_t I = 0; I < S.Items.size(); ++I) {
    TColumn C;
    C.Expr = Bind(T, M, S.Items[I].Expr);
    C.Name = ColumnName(S.Items[I], *C.Expr, I);
    int Own = Src->IndexOf(C.Name);
    Ref<IKexNode> Root = C.Expr->Parser()->GetRoot();
    // A column takes the source field's type and properties only when its text is exactly that
    // field's name: "Qty" or "Qty as Qty" does, while "Price as Qty" is computed.
    if (Own >= 0 && Root && Root->GetNodeType() == ntVar && SameText(Root->GetToken(), Src->Item(Own)->FFieldName)) {
      C.Source = Src->Item(Own);
      C.DataType = C.Source->FDataType;
    } else {
      C.DataType = DataTypeOfExpr(C.Expr->ResultType());
    }
    Cols.push_back(std::move(C));
  }
  // Column names stay unique: later ones get a number.
  for (size_t I = 0; I < Cols.size(); ++I) {
    std::string Base = Cols[I].Name, Name = Base;
    // Repeated names get _2, _3 and so on, checked against all earlier columns regardless of case:
    // Qty, Qty, Qty become Qty, Qty_2, Qty_3.
    for (int N = 2;; ++N) {
      bool Taken = false;
      for (size_t J = 0; J < I; ++J) Taken = Taken || SameText(Cols[J].Name, Name);
      if (!Taken) break;
      Name = Format("%s_%d", Base.c_str(), N);
    }
    Cols[I].Name = Name;
  }

  std::unique_ptr<TVelaBoundExpr> Where;
  if (!S.Where.Text.empty()) Where = Bind(T, M, S.Where);
  std::vector<std::unique_ptr<TVelaBoundExpr>> Order;
  for (auto& O : S.OrderBy) Order.push_back(Bind(T, M, O.Expr));

  std::vector<Ref<TVelaRecord>> Records = T->Records();
  std::vector<TRow> Rows;
  TKexValue V;
  for (auto& R : Records) {
    if (Where && !Where->Test(R.get())) continue;
    TRow Row;
    Row.Source = R.get();
    for (size_t I = 0; I < Cols.size(); ++I) {
      TColumn& C = Cols[I];
      TVelaCell Cell;
      if (C.Expr) {
        const TKexValue& Value = C.Expr->Eval(R.get());
        // The column is widened before this value converts, so the value fits the new type; Rows
        // does not yet hold the current row.
        if (!C.Source) WidenColumn(C, I, Value, Rows);
        if (!VelaCellFromValue(C.DataType, Value, Cell)) Cell = TVelaCell();
        // A column read from a field holds what the field held; one that is
        // computed meets the rule of every text cell.
        TVelaTextRoom Room;
        // A computed text cell that breaks the text rule of its type raises EVelaException naming
        // the column and stops the whole select.
        const char* Fault = Cell.index() == 3 ? TextCellFault(C.DataType, Cell.Text(Room)) : nullptr;
        if (Fault) throw EVelaException(Format("查询结果的字段[%s]的文本%s", C.Name.c_str(), Fault), -1);
      } else {
        VelaReadFieldValue(*R, C.SourceIndex, V);
        if (!VelaCellFromValue(C.DataType, V, Cell)) Cell = TVelaCell();
      }
      Row.Cells.push_back(std::move(Cell));
    }
    // Order keys are evaluated once per kept record. The stable sort below keeps table order among
    // rows with equal keys.
    for (auto& O : Order) Row.Keys.push_back(O->Eval(R.get()));
    Rows.push_back(std::move(Row));
  }
  if (!Order.empty())
    std::stable_sort(Rows.begin(), Rows.end(), [&](const TRow& A, const TRow& B) {
      for (size_t K = 0; K < Order.size(); ++K) {
        int C = CompareKeys(A.Keys[K], B.Keys[K]);
        if (C != 0) return S.OrderBy[K].Descending ? C > 0 : C < 0;
      }
      return false;
    });
  if (S.Distinct) {
    std::vector<TRow> Kept;
    // Distinct runs after sorting and compares whole rows of cells, keeping the first of each. The
    // cost is quadratic in the row count.
    for (auto& Row : Rows) {
      bool Seen = false;
      for (auto& K : Kept)
        if (K.Cells == Row.Cells) {
          Seen = true;
          break;
        }
      if (!Seen) Kept.push_back(std::move(Row));
    }
    Rows.swap(Kept);
  }

  auto Result = MakeRef<TVelaTable>(tkTempTable, nullptr);
  Result->Schema()->FName = T->GetName();
  Result->Schema()->FNameSpace = T->Schema()->FNameSpace;
  Result->FModel = M;
  Result->FTempModel = M;
  for (auto& C : Cols) {
    // Enum and key fields keep their kind; every other column becomes normal data.
    bool Copy = C.Source && (C.Source->FFieldKind == fkEnum || C.Key);
    TVelaFieldKind Kind = C.Key ? fkPrimaryKey : Copy ? C.Source->FFieldKind : fkNormalData;
    Ref<IVelaFieldSchema> F = Result->Schema()->Fields()->Add(Kind);
    auto* FS = dynamic_cast<TVelaFieldSchema*>(F.get());
    if (C.Source) {
      FS->AssignProperties(C.Source);
      // The copied field loses its calculation, null expression and master table, so the result
      // holds only stored values.
      FS->FCalcExpr.clear();
      FS->FNullExpr.clear();
      FS->FMasterTableName.clear();
    }
    FS->FFieldName = C.Name;
    FS->FDataType = C.DataType;
  }
  // Names were written after Add, so the name index is dropped before the schema change is
  // announced.
  Result->Schema()->Fields()->DropNameIndex();
  Result->Schema()->SchemaChanged();
  Result->Reserve(Rows.size());
  for (auto& Row : Rows) {
    Ref<TVelaRecord> R = Result->BlankRecord();
    // Cells were already converted to each column's type and are moved in raw.
    for (size_t I = 0; I < Row.Cells.size(); ++I) R->SetCellRaw(int(I), std::move(Row.Cells[I]));
    Result->AppendLoaded(R);
  }
  return Ref<IVelaTable>(Result.get());
}

void Update(TVelaModel* M, TVelaTable* T, const TKexSQLStatement& S) {
  struct TSet {
    int Field;
    std::unique_ptr<TVelaBoundExpr> Expr;
  };
  std::vector<TSet> Sets;
  for (auto& It : S.Sets) {
    int F = T->Schema()->Fields()->IndexOf(It.Field);
    if (F < 0) RaiseKexErrorFmt(It.FieldPos, "数据表[%s]没有字段[%s]", T->GetFullName().c_str(), It.Field.c_str());
    Sets.push_back({F, Bind(T, M, It.Expr)});
  }
  std::unique_ptr<TVelaBoundExpr> Where;
  if (!S.Where.Text.empty()) Where = Bind(T, M, S.Where);
  // Which records change is decided before any of them does.
  std::vector<Ref<TVelaRecord>> Hits;
  for (auto& R : T->Records())
    if (!Where || Where->Test(R.get())) Hits.push_back(R);
  for (auto& R : Hits) {
    // All set values of a record are computed before any is written, so each set reads the old
    // values: "A = B, B = A" swaps the two fields.
    std::vector<TVelaCell> Cells(Sets.size());
    std::vector<bool> Ok(Sets.size());
    std::vector<std::string> Shown(Sets.size());
    for (size_t I = 0; I < Sets.size(); ++I) {
      TVelaFieldSchema* FS = T->Schema()->Fields()->Item(Sets[I].Field);
      const TKexValue& V = Sets[I].Expr->Eval(R.get());
      // An expression field takes its new value as text.
      Ok[I] = VelaCellFromValue(FS->FFieldKind == fkExpr ? dtText : FS->FDataType, V, Cells[I]);
      // For a value that does not convert, its text ("(invalid)" for an invalid one) goes to
      // WriteConverted with the failed flag.
      if (!Ok[I]) Shown[I] = V.IsInvalid ? std::string("(invalid)") : V.AsString();
    }
    for (size_t I = 0; I < Sets.size(); ++I) R->WriteConverted(Sets[I].Field, Ok[I], std::move(Cells[I]), Shown[I]);
  }
}

}  // namespace

Ref<IVelaTable> VelaExecuteSQL(TVelaModel* Model, TVelaTable* Self, const std::string& SQL) {
  // The expression engine comes from the model when there is one, else from Self.
  Ref<IKexEngine> Engine = Model ? Model->GetKexEngine() : (Self ? Self->GetKexEngine() : nullptr);
  TKexSQLStatement S = KexParseSQL(SQL, Engine.get());
  TVelaTable* T = Model ? Model->FindQualified(S.TableName) : nullptr;
  // Self is used only when the model does not resolve the name, and it matches by full or short
  // name, ignoring case.
  if (!T && Self && (SameText(Self->GetFullName(), S.TableName) || SameText(Self->GetName(), S.TableName))) T = Self;
  if (!T) RaiseKexErrorFmt(S.TablePos, "数据表[%s]不存在", S.TableName.c_str());
  // Hold keeps the table referenced while the statement runs.
  Ref<TVelaTable> Hold(T);
  if (S.Kind == skUpdate) {
    Update(Model, T, S);
    // An update returns no table.
    return nullptr;
  }
  return Select(Model, T, S);
}
