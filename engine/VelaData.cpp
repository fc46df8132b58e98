/*
 * Holds an in-memory data model: a model owns databases, a database owns tables, and a table owns
 * its records in order along with an ID map. Each record keeps one variant cell per schema field
 * (index 0 Null, 1 integer, 2 float, 3 text), plus field objects and nested tables made on first
 * use. Every value write passes through TVelaRecord::WriteCell, which keeps the ID map, index
 * files, undo log, field events, observers and views in step. Inserts, deletes, moves, clears and
 * sorts go through TVelaTable and reach observers and views through Changed or AnnounceRebuild.
 * Views keep their own filtered, ordered copy of the table's list and catch up lazily in Sync.
 */
#include "VelaData.h"

#include <algorithm>
#include <cstring>

#include "Classes.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "VelaEngineRoot.h"
#include "VelaException.h"
#include "VelaRecordBinder.h"
#include "VelaSQL.h"

namespace {

// The data type a field's cells are stored as: expression fields keep their
// expression text; nested-table fields keep nothing.
TVelaDataType CellTypeOf(TVelaFieldSchema* F) {
  if (F->FFieldKind == fkExpr) return dtText;
  return F->FDataType;
}

// Orders Null before numbers and numbers before text. Two integers compare exactly; any other pair
// of numbers compares as doubles, so integers above 2^53 stay distinct from each other.
int CompareCells(const TVelaCell& A, const TVelaCell& B) {
  // Null against 5 gives 0 - 1 = -1, 5 against Null gives 1, and two Nulls give 0.
  if (A.index() == 0 || B.index() == 0) return int(A.index() != 0) - int(B.index() != 0);
  if (A.index() == 3 || B.index() == 3) {
    if (A.index() == 3 && B.index() == 3) return std::get<std::string>(A).compare(std::get<std::string>(B));
    return A.index() == 3 ? 1 : -1;
  }
  if (A.index() == 1 && B.index() == 1) {
    int64_t X = std::get<int64_t>(A), Y = std::get<int64_t>(B);
    return X < Y ? -1 : X > Y;
  }
  double X = A.index() == 1 ? double(std::get<int64_t>(A)) : std::get<double>(A);
  double Y = B.index() == 1 ? double(std::get<int64_t>(B)) : std::get<double>(B);
  return X < Y ? -1 : X > Y;
}

// Splits on ';', trims each part and drops empty ones: "A; ;B;" gives A and B, and "" gives
// nothing. Start may reach size(), so the part after the last ';' is still read.
std::vector<std::string> SplitNames(const std::string& Names) {
  std::vector<std::string> R;
  size_t Start = 0;
  while (Start <= Names.size()) {
    size_t End = Names.find(';', Start);
    if (End == std::string::npos) End = Names.size();
    std::string N = Trim(std::string_view(Names).substr(Start, End - Start));
    if (!N.empty()) R.push_back(N);
    Start = End + 1;
  }
  return R;
}

[[noreturn]] void RaiseNoTable() { throw EVelaException("记录所属的数据表已不存在", -1); }

}  // namespace

// ---------------------------------------------------------------------------

int TVelaRecordListImpl::Add(const Ref<IVelaRecord>& Rec) {
  FItems.push_back(Rec);
  return int(FItems.size()) - 1;
}

int TVelaRecordListImpl::Insert(int Index, const Ref<IVelaRecord>& Rec) {
  // -1 appends, and the returned index is then the new last one.
  if (Index == -1) return Add(Rec);
  if (Index < 0 || Index > GetCount()) RaiseVelaIndexError();
  FItems.insert(FItems.begin() + Index, Rec);
  return Index;
}

void TVelaRecordListImpl::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) RaiseVelaIndexError();
  FItems.erase(FItems.begin() + Index);
}

void TVelaRecordListImpl::Remove(const Ref<IVelaRecord>& Rec) {
  int I = IndexOf(Rec);
  if (I >= 0) Delete(I);
}

// ToIndex is the final position: the record is erased first and then inserted into the shortened
// list, so moving 0 to 2 in [a,b,c] gives [b,c,a].
void TVelaRecordListImpl::Move(int FromIndex, int ToIndex) {
  if (FromIndex < 0 || FromIndex >= GetCount() || ToIndex < 0 || ToIndex >= GetCount()) RaiseVelaIndexError();
  auto R = FItems[size_t(FromIndex)];
  FItems.erase(FItems.begin() + FromIndex);
  FItems.insert(FItems.begin() + ToIndex, R);
}

// Matches by record identity, not by field values; the first occurrence wins.
int TVelaRecordListImpl::IndexOf(const Ref<IVelaRecord>& Rec) {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I] == Rec) return int(I);
  return -1;
}

Ref<IVelaRecord> TVelaRecordListImpl::GetRecords(int Index) {
  if (Index < 0 || Index >= GetCount()) RaiseVelaIndexError();
  return FItems[size_t(Index)];
}

// ---------------------------------------------------------------------------
// Records.

TVelaRecord::TVelaRecord(TVelaTable* Table) : FTable(Table), FTableHold(Table) {
  // Makes one Null cell per current field. FTableHold holds the table while the record is outside
  // it: InsertAt clears it once the table's list holds the record, and RemoveAt and Clear set it
  // again.
  FCells.resize(size_t(Table->Schema()->Fields()->Count()));
}

TVelaRecord::~TVelaRecord() {
  // Field objects and nested tables can outlive the record through references that callers hold.
  // Clearing their back pointers makes TVelaField::Rec raise instead of reaching this record.
  for (auto& F : FFields)
    if (F) F->FRecord = nullptr;
  for (auto& N : FNested)
    if (N) N->FOwnerRecord = nullptr;
}

TVelaTableSchema* TVelaRecord::Schema() const {
  // The table's destructor clears FTable on every record it still held.
  if (!FTable) RaiseNoTable();
  return FTable->Schema();
}

Ref<IVelaTable> TVelaRecord::GetTable() { return Ref<IVelaTable>(FTable); }

int TVelaRecord::IndexOfField(const std::string& FieldName) {
  int I = Schema()->Fields()->IndexOf(FieldName);
  if (I < 0)
    throw EVelaException(Format("数据表[%s]没有字段[%s]", FTable->GetFullName().c_str(), FieldName.c_str()), -1);
  return I;
}

const TVelaCell& TVelaRecord::Cell(int Index) {
  // The cells may be fewer than the fields, because InsertCell leaves a short vector alone, so
  // reading past the end grows it with Nulls. The returned reference points into FCells, and a
  // later growth moves it.
  if (size_t(Index) >= FCells.size()) FCells.resize(size_t(Index) + 1);
  return FCells[size_t(Index)];
}

// Keeps the three per-field vectors aligned with a field inserted at Index. Field objects at Index
// and after get their FIndex raised before the empty slot goes in, so the loop walks their old
// positions. A vector shorter than Index is left to grow on demand.
void TVelaRecord::InsertCell(int Index) {
  if (size_t(Index) <= FCells.size()) FCells.insert(FCells.begin() + Index, TVelaCell());
  if (size_t(Index) <= FNested.size()) FNested.insert(FNested.begin() + Index, nullptr);
  for (size_t I = size_t(Index); I < FFields.size(); ++I)
    if (FFields[I]) ++FFields[I]->FIndex;
  if (size_t(Index) <= FFields.size()) FFields.insert(FFields.begin() + Index, nullptr);
}

// The removed field object and nested table are detached, and later field objects move down one:
// after erasing field 2, the object for field 4 answers for field 3.
void TVelaRecord::EraseCell(int Index) {
  if (size_t(Index) < FCells.size()) FCells.erase(FCells.begin() + Index);
  if (size_t(Index) < FNested.size()) {
    if (FNested[size_t(Index)]) FNested[size_t(Index)]->FOwnerRecord = nullptr;
    FNested.erase(FNested.begin() + Index);
  }
  if (size_t(Index) < FFields.size()) {
    if (FFields[size_t(Index)]) FFields[size_t(Index)]->FRecord = nullptr;
    FFields.erase(FFields.begin() + Index);
    for (size_t I = size_t(Index); I < FFields.size(); ++I)
      if (FFields[I]) --FFields[I]->FIndex;
  }
}

TVelaField* TVelaRecord::FieldObject(int Index) {
  // There is one field object per index, made on first request and kept, so repeated calls return
  // the same object.
  if (FFields.size() <= size_t(Index)) FFields.resize(size_t(Index) + 1);
  auto& F = FFields[size_t(Index)];
  if (!F) F = MakeRef<TVelaField>(this, Index);
  return F.get();
}

// Non-nested fields give null. The nested table is made on first use from the field's nested
// schema, which every record's nested table for that field shares. It records its owner so it can
// reach the model.
TVelaTable* TVelaRecord::Nested(int Index) {
  TVelaFieldSchema* FS = Schema()->Fields()->Item(Index);
  if (FS->FFieldKind != fkNestedTable) return nullptr;
  if (FNested.size() <= size_t(Index)) FNested.resize(size_t(Index) + 1);
  auto& N = FNested[size_t(Index)];
  if (!N) {
    N = MakeRef<TVelaTable>(tkNestedTable, FS->FNestedSchema);
    N->FOwnerRecord = this;
    N->FOwnerFieldIndex = Index;
  }
  return N.get();
}

void TVelaRecord::RaiseFieldError(int Index, const std::string& Msg) {
  throw EVelaFieldException(Msg, Ref<IInterface>(static_cast<IVelaField*>(FieldObject(Index))), -1);
}

void TVelaRecord::WriteCell(int Index, TVelaCell&& Value, TVelaField* Field) {
  TVelaTableSchema* S = Schema();
  TVelaFieldSchema* FS = S->Fields()->Item(Index);
  // Calculated and nested-table fields refuse every write, including the Null writes of SetIsNull.
  if (FS->FFieldKind == fkCalc || FS->FFieldKind == fkNestedTable)
    RaiseFieldError(Index, Format("字段[%s]是只读字段", FS->FFieldName.c_str()));
  const TVelaCell& Cur = Cell(Index);
  // An equal value changes nothing, so no index update, undo entry or event follows.
  if (Cur == Value) return;
  // For the primary key the ID map changes first. A Null key, or an ID another record already
  // uses, raises before the cell changes; the table's error comes back as a field error on this
  // field.
  if (Index == S->PKIndex()) {
    if (CellIsNull(Value)) RaiseFieldError(Index, Format("主键字段[%s]不能为空", FS->FFieldName.c_str()));
    int64_t NewID = CellToInt64(FS->FDataType, Value);
    // A record outside a table only takes the new ID; InsertAt registers it later.
    if (FInTable && FTable) {
      try {
        FTable->IDChanging(this, NewID);
      } catch (const EVelaException& E) {
        RaiseFieldError(Index, E.what());
      }
    }
    FID = NewID;
  }
  // The previous value is kept for the undo entry and for ValueChanged, whose index update finds
  // the record's old entry by it.
  TVelaCell Old = std::move(FCells[size_t(Index)]);
  FCells[size_t(Index)] = std::move(Value);
  if (FInTable && FTable) {
    if (TVelaModel* M = FTable->Model(); M && M->Logging()) {
      TVelaModel::TUndo U{TVelaModel::TUndo::Update, FTable, this, Index};
      U.Old = Old;
      M->Log(std::move(U));
    }
    FTable->ValueChanged(this, Index, Old, Field);
  }
}

// Shown serves only the error text, as the value the caller gave.
void TVelaRecord::WriteConverted(int Index, bool Ok, TVelaCell&& Value, const std::string& Shown) {
  if (!Ok) {
    TVelaFieldSchema* FS = Schema()->Fields()->Item(Index);
    RaiseFieldError(Index, Format("字段[%s]的值[%s]无效", FS->FFieldName.c_str(), Shown.c_str()));
  }
  WriteCell(Index, std::move(Value), nullptr);
}

// Typed access by index, shared by records and fields.
namespace {

bool IsComputed(TVelaFieldSchema* FS) { return FS->FFieldKind == fkCalc || FS->FFieldKind == fkExpr; }

// Calculated and expression fields, and null-expression fields without
// data, take their value from the expression language.
bool NeedsCompute(TVelaRecord& R, TVelaFieldSchema* FS, int I) {
  return IsComputed(FS) || (FS->FFieldKind == fkNullExprData && CellIsNull(R.Cell(I)) && !FS->FNullExpr.empty());
}

// A computed field that fails reads as an empty string. An enum field stored as an integer reads
// as its caption when that value has one, and as the number otherwise.
std::string ReadString(TVelaRecord& R, int I) {
  TVelaFieldSchema* FS = R.Schema()->Fields()->Item(I);
  if (NeedsCompute(R, FS, I)) {
    TVelaCell C;
    return VelaComputeCell(R, I, C) ? CellToString(FS->FDataType, C) : std::string();
  }
  const TVelaCell& C = R.Cell(I);
  if (FS->FFieldKind == fkEnum && C.index() == 1) {
    std::string Caption;
    if (static_cast<TVelaEnumFieldSchema*>(FS)->CaptionOf(std::get<int64_t>(C), Caption)) return Caption;
  }
  return CellToString(FS->FDataType, C);
}

void WriteString(TVelaRecord& R, int I, const std::string& Text) {
  TVelaFieldSchema* FS = R.Schema()->Fields()->Item(I);
  TVelaCell C;
  // Expression fields store the text itself, not a value parsed from it.
  if (FS->FFieldKind == fkExpr) {
    R.WriteCell(I, TVelaCell(Text), nullptr);
    return;
  }
  // Enum fields try the trimmed text as a caption first; text that is no caption is parsed by the
  // field's data type.
  if (FS->FFieldKind == fkEnum) {
    int V;
    if (static_cast<TVelaEnumFieldSchema*>(FS)->GetEnumValues(Trim(Text), V)) {
      R.WriteConverted(I, CellFromInt64(FS->FDataType, V, C), std::move(C), Text);
      return;
    }
  }
  R.WriteConverted(I, CellFromString(FS->FDataType, Text, C), std::move(C), Text);
}

TVelaFieldSchema* FieldSchemaOf(TVelaRecord& R, int I) { return R.Schema()->Fields()->Item(I); }

// A computed value lives until the next computation on this thread: the
// callers read it at once.
const TVelaCell& ValueCell(TVelaRecord& R, int I) {
  if (!NeedsCompute(R, FieldSchemaOf(R, I), I)) return R.Cell(I);
  // A thread_local cell lets the reference outlive the call. The next computed read on the same
  // thread overwrites it, so two computed values must not be held by reference at once.
  thread_local TVelaCell Computed;
  TVelaCell C;
  // A failed computation reads as Null.
  if (!VelaComputeCell(R, I, C)) C = TVelaCell();
  Computed = std::move(C);
  return Computed;
}

}  // namespace

Ref<IVelaField> TVelaRecord::GetFields(int Index) {
  if (Index < 0 || Index >= GetFieldCount()) RaiseVelaIndexError();
  return Ref<IVelaField>(FieldObject(Index));
}

int TVelaRecord::GetFieldCount() { return Schema()->Fields()->Count(); }

// Returns null for an unknown name, where GetFieldByName raises.
Ref<IVelaField> TVelaRecord::FindField(const std::string& FieldName) {
  int I = Schema()->Fields()->IndexOf(FieldName);
  return I < 0 ? nullptr : Ref<IVelaField>(FieldObject(I));
}

Ref<IVelaField> TVelaRecord::GetFieldByName(const std::string& FieldName) {
  return Ref<IVelaField>(FieldObject(IndexOfField(FieldName)));
}

std::string TVelaRecord::GetAsString(const std::string& N) { return ReadString(*this, IndexOfField(N)); }

int TVelaRecord::GetAsInteger(const std::string& N) {
  int I = IndexOfField(N);
  // The 64-bit value is narrowed to int.
  return int(CellToInt64(FieldSchemaOf(*this, I)->FDataType, ValueCell(*this, I)));
}

double TVelaRecord::GetAsFloat(const std::string& N) {
  int I = IndexOfField(N);
  return CellToFloat(FieldSchemaOf(*this, I)->FDataType, ValueCell(*this, I));
}

bool TVelaRecord::GetAsBoolean(const std::string& N) {
  int I = IndexOfField(N);
  return CellToBool(FieldSchemaOf(*this, I)->FDataType, ValueCell(*this, I));
}

void TVelaRecord::SetAsString(const std::string& N, const std::string& V) { WriteString(*this, IndexOfField(N), V); }

void TVelaRecord::SetAsInteger(const std::string& N, int V) {
  int I = IndexOfField(N);
  TVelaCell C;
  WriteConverted(I, CellFromInt64(CellTypeOf(FieldSchemaOf(*this, I)), V, C), std::move(C), IntToStr(V));
}

void TVelaRecord::SetAsFloat(const std::string& N, double V) {
  int I = IndexOfField(N);
  TVelaCell C;
  WriteConverted(I, CellFromFloat(CellTypeOf(FieldSchemaOf(*this, I)), V, C), std::move(C), FloatToStr(V));
}

void TVelaRecord::SetAsBoolean(const std::string& N, bool V) {
  int I = IndexOfField(N);
  TVelaCell C;
  WriteConverted(I, CellFromBool(CellTypeOf(FieldSchemaOf(*this, I)), V, C), std::move(C), V ? "True" : "False");
}

bool TVelaRecord::GetIsNull(const std::string& N) { return GetIsNullOf(IndexOfField(N)); }

Variant TVelaRecord::GetValue(const std::string& N) { return GetValueOf(IndexOfField(N)); }

Variant TVelaRecord::GetValueOf(int Index) {
  if (Index < 0 || Index >= GetFieldCount()) RaiseVelaIndexError();
  return CellToVariant(FieldSchemaOf(*this, Index)->FDataType, ValueCell(*this, Index));
}

int TVelaRecord::GetAsIntegerOf(int Index) {
  if (Index < 0 || Index >= GetFieldCount()) RaiseVelaIndexError();
  return int(CellToInt64(FieldSchemaOf(*this, Index)->FDataType, ValueCell(*this, Index)));
}

bool TVelaRecord::GetIsNullOf(int Index) {
  if (Index < 0 || Index >= GetFieldCount()) RaiseVelaIndexError();
  // A nested-table field is never Null.
  if (FieldSchemaOf(*this, Index)->FFieldKind == fkNestedTable) return false;
  return CellIsNull(ValueCell(*this, Index));
}

Ref<IVelaTable> TVelaRecord::GetAsTable(const std::string& N) { return Ref<IVelaTable>(Nested(IndexOfField(N))); }

// Copies by field name. It skips fields missing from this schema, keys and calculated fields here,
// and calculated or nested-table fields in the source. Each value goes through a Variant to this
// field's type. A value that does not convert raises with the source's text, and fields written
// before it stay written.
void TVelaRecord::Assign(const Ref<IVelaRecord>& Source) {
  auto* Src = dynamic_cast<TVelaRecord*>(Source.get());
  if (!Src) throw EVelaException("记录为空", -1);
  if (Src == this) return;
  TVelaFieldSchemas* Mine = Schema()->Fields();
  TVelaFieldSchemas* Theirs = Src->Schema()->Fields();
  for (int J = 0; J < Theirs->Count(); ++J) {
    TVelaFieldSchema* FS = Theirs->Item(J);
    int I = Mine->IndexOf(FS->FFieldName);
    if (I < 0) continue;
    TVelaFieldSchema* Dst = Mine->Item(I);
    // The key stays: it is this record's identity in its table.
    if (Dst->FFieldKind == fkPrimaryKey || Dst->FFieldKind == fkCalc) continue;
    if (Dst->FFieldKind == fkNestedTable) continue;
    if (FS->FFieldKind == fkCalc || FS->FFieldKind == fkNestedTable) continue;
    TVelaCell C;
    // Reads the stored cell, so an expression field copies its expression text.
    const TVelaCell& V = Src->Cell(J);
    bool Ok = CellFromVariant(CellTypeOf(Dst), CellToVariant(CellTypeOf(FS), V), C);
    WriteConverted(I, Ok, std::move(C), CellToString(CellTypeOf(FS), V));
  }
}

Ref<IKexData> TVelaRecord::EvalExpr(const std::string& Expr) { return VelaEvalExpr(FTable, this, Expr); }
Ref<IVelaExprEvaluator> TVelaRecord::RegisterExpr(const std::string& Code) {
  return VelaRegisterExpr(FTable, this, Code);
}
Ref<IVelaVarInfo> TVelaRecord::AnalyzeVarCode(const std::string& Code) {
  return VelaAnalyzeVarCode(Schema(), FTable, false, Code);
}

// Tree helpers: the parent key is a field holding the ID of the parent
// record of the same table; "" names the table's self-referencing key.
namespace {

// A given name must exist. With "", the parent key is the first foreign key whose master is this
// table, matched by full name or by the model's lookup; if there is none, the call raises.
int ParentKeyIndex(TVelaRecord& R, const std::string& Name) {
  TVelaTableSchema* S = R.Schema();
  if (!Name.empty()) return R.IndexOfField(Name);
  TVelaTable* T = R.Table();
  TVelaModel* M = T ? T->Model() : nullptr;
  for (int I = 0; I < S->Fields()->Count(); ++I) {
    TVelaFieldSchema* F = S->Fields()->Item(I);
    if (F->FFieldKind != fkForeignKey) continue;
    if (SameText(F->FMasterTableName, S->GetFullName()) || (M && M->FindQualified(F->FMasterTableName) == T))
      return I;
  }
  throw EVelaException(Format("数据表[%s]没有自引用的外键", S->GetFullName().c_str()), -1);
}

// A Null key, a record without a table, a key equal to the record's own ID or an ID not in the
// table each make the record a root.
TVelaRecord* ParentOf(TVelaRecord& R, int KeyIndex) {
  const TVelaCell& C = R.Cell(KeyIndex);
  if (CellIsNull(C) || !R.Table()) return nullptr;
  int64_t Key = CellToInt64(R.Schema()->Fields()->Item(KeyIndex)->FDataType, C);
  if (Key == R.FID) return nullptr;
  return R.Table()->ByID(Key);
}

}  // namespace

bool TVelaRecord::IsRoot(const std::string& ParentKeyFieldName) {
  return ParentOf(*this, ParentKeyIndex(*this, ParentKeyFieldName)) == nullptr;
}

// Asks the index on the parent key for records whose parent key equals this ID. The record itself
// is ignored, so a self-parented record with no other children is a leaf. Find creates that index
// when it is missing.
bool TVelaRecord::IsLeaf(const std::string& ParentKeyFieldName) {
  int K = ParentKeyIndex(*this, ParentKeyFieldName);
  if (!FTable) return true;
  TVelaFieldSchema* FS = Schema()->Fields()->Item(K);
  auto Index = FTable->GetIndexFiles()->Find(FS->FFieldName);
  Ref<IVelaRecordList> Children = Index->GetRecords(Variant(int64_t(FID)));
  for (int I = 0; I < Children->GetCount(); ++I)
    if (Children->GetRecords(I).get() != static_cast<IVelaRecord*>(this)) return false;
  return true;
}

int TVelaRecord::Level(const std::string& ParentKeyFieldName) {
  int K = ParentKeyIndex(*this, ParentKeyFieldName);
  int L = 0;
  // A root is level 0 and its child 1. Limit is the table's record count: on a cycle the loop
  // stops once L passes it, so a cycle in a three-record table returns 4.
  size_t Limit = FTable ? FTable->Records().size() : 0;
  // A cycle of parent keys would never reach a root: stop after every record.
  for (TVelaRecord* P = ParentOf(*this, K); P && size_t(L) <= Limit; P = ParentOf(*P, K)) ++L;
  return L;
}

// The master table is looked up by its qualified name in the model, falling back to this table
// when the name is this table's own. A non-foreign-key field, a Null key, an unfound table or an
// unused ID gives null.
Ref<IVelaRecord> TVelaRecord::GetMasterRecord(int ForeignKeyFieldIndex) {
  if (ForeignKeyFieldIndex < 0 || ForeignKeyFieldIndex >= GetFieldCount()) RaiseVelaIndexError();
  TVelaFieldSchema* FS = FieldSchemaOf(*this, ForeignKeyFieldIndex);
  if (FS->FFieldKind != fkForeignKey || !FTable) return nullptr;
  const TVelaCell& C = Cell(ForeignKeyFieldIndex);
  if (CellIsNull(C)) return nullptr;
  TVelaModel* M = FTable->Model();
  TVelaTable* Master = M ? M->FindQualified(FS->FMasterTableName) : nullptr;
  if (!Master && SameText(FS->FMasterTableName, FTable->GetFullName())) Master = FTable;
  if (!Master) return nullptr;
  return Ref<IVelaRecord>(Master->ByID(CellToInt64(FS->FDataType, C)));
}

// ---------------------------------------------------------------------------
// Fields.

TVelaRecord& TVelaField::Rec() {
  // FRecord is cleared when the record is destroyed or when this field is erased from the schema.
  if (!FRecord) throw EVelaException("字段所属的记录已不存在", -1);
  return *FRecord;
}

std::string TVelaField::GetFieldName() { return FieldSchemaOf(Rec(), FIndex)->FFieldName; }
Ref<IVelaFieldSchema> TVelaField::GetFieldSchema() { return Ref<IVelaFieldSchema>(FieldSchemaOf(Rec(), FIndex)); }
TVelaFieldKind TVelaField::GetFieldKind() { return FieldSchemaOf(Rec(), FIndex)->FFieldKind; }
TVelaDataType TVelaField::GetDataType() { return FieldSchemaOf(Rec(), FIndex)->FDataType; }

Ref<IVelaRecord> TVelaField::GetRecord() {
  // A record removed from its table reads here as no record, though the field's other methods
  // still reach it.
  if (!FRecord || FRecord->FDeleted) return nullptr;
  return Ref<IVelaRecord>(FRecord);
}

std::string TVelaField::GetAsString() { return ReadString(Rec(), FIndex); }
void TVelaField::SetAsString(const std::string& Value) { WriteString(Rec(), FIndex, Value); }
int TVelaField::GetAsInteger() { return Rec().GetAsIntegerOf(FIndex); }

void TVelaField::SetAsInteger(int Value) {
  TVelaCell C;
  Rec().WriteConverted(FIndex, CellFromInt64(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C), std::move(C),
                       IntToStr(Value));
}

double TVelaField::GetAsFloat() { return CellToFloat(GetDataType(), ValueCell(Rec(), FIndex)); }

void TVelaField::SetAsFloat(double Value) {
  TVelaCell C;
  Rec().WriteConverted(FIndex, CellFromFloat(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C), std::move(C),
                       FloatToStr(Value));
}

bool TVelaField::GetAsBoolean() { return CellToBool(GetDataType(), ValueCell(Rec(), FIndex)); }

void TVelaField::SetAsBoolean(bool Value) {
  TVelaCell C;
  Rec().WriteConverted(FIndex, CellFromBool(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C), std::move(C),
                       Value ? "True" : "False");
}

Variant TVelaField::GetAsVariant() { return Rec().GetValueOf(FIndex); }

void TVelaField::SetAsVariant(const Variant& Value) {
  TVelaCell C;
  Rec().WriteConverted(FIndex, CellFromVariant(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C), std::move(C),
                       Value.IsArray() ? std::string("(array)") : Value.AsString());
}

std::u16string TVelaField::GetAsWideString() { return UTF8ToUTF16(GetAsString()); }
void TVelaField::SetAsWideString(const std::u16string& Value) { SetAsString(UTF16ToUTF8(Value)); }
bool TVelaField::GetIsNull() { return Rec().GetIsNullOf(FIndex); }

void TVelaField::SetIsNull(bool Value) {
  // Only true does anything; clearing Null needs a value.
  if (Value) Rec().WriteCell(FIndex, TVelaCell(), this);
}

bool TVelaField::GetDataIsNull() {
  // Reads the stored cell, unlike GetIsNull, which reads the computed value of computed fields.
  if (FieldSchemaOf(Rec(), FIndex)->FFieldKind == fkNestedTable) return false;
  return CellIsNull(Rec().Cell(FIndex));
}

void TVelaField::SetDataIsNull(bool Value) {
  if (Value) Rec().WriteCell(FIndex, TVelaCell(), this);
}

// A computed value that cannot be had (an error, a cycle between fields)
// reads as Null and invalid.
bool TVelaField::GetIsInvalid() {
  TVelaFieldSchema* FS = FieldSchemaOf(Rec(), FIndex);
  // Non-computed fields are never invalid. The value is computed again here, not taken from an
  // earlier read.
  if (!NeedsCompute(Rec(), FS, FIndex)) return false;
  TVelaCell C;
  return !VelaComputeCell(Rec(), FIndex, C);
}

bool TVelaField::GetReadonly() {
  TVelaFieldKind K = GetFieldKind();
  return K == fkCalc || K == fkNestedTable;
}

std::string TVelaField::GetExpression() {
  if (GetFieldKind() != fkExpr) return std::string();
  return CellToString(dtText, Rec().Cell(FIndex));
}

void TVelaField::SetExpression(const std::string& Text) {
  if (GetFieldKind() != fkExpr)
    Rec().RaiseFieldError(FIndex, Format("字段[%s]不是表达式字段", GetFieldName().c_str()));
  Rec().WriteCell(FIndex, TVelaCell(Text), this);
}

Ref<IVelaTable> TVelaField::GetAsTable() { return Ref<IVelaTable>(Rec().Nested(FIndex)); }

void TVelaField::SaveToStream(TStream& Stream) {
  TVelaFieldSchema* FS = FieldSchemaOf(Rec(), FIndex);
  // Writes the stored cell as text, so computed values are not written.
  Stream.WriteString(CellToString(CellTypeOf(FS), Rec().Cell(FIndex)));
}

void TVelaField::LoadFromStream(TStream& Stream) {
  std::string Bytes = Stream.ReadToEnd();
  TVelaFieldSchema* FS = FieldSchemaOf(Rec(), FIndex);
  // Text-stored fields take the bytes as they are. Others parse them through SetAsString, so an
  // enum field accepts a caption.
  if (StorageOf(CellTypeOf(FS)) == TVelaStorage::Text)
    Rec().WriteCell(FIndex, TVelaCell(std::move(Bytes)), this);
  else
    SetAsString(Bytes);
}

void TVelaField::Assign(const Ref<IVelaField>& Source) {
  if (!Source) throw EVelaException("字段为空", -1);
  // Between two expression fields the expression text is copied. In every other case the value,
  // computed or stored, is copied through a Variant.
  if (Source->GetFieldKind() == fkExpr && GetFieldKind() == fkExpr) {
    SetExpression(Source->GetExpression());
    return;
  }
  SetAsVariant(Source->GetAsVariant());
}

std::vector<TVelaPickItem> TVelaField::GetPickList() {
  TVelaFieldSchema* FS = FieldSchemaOf(Rec(), FIndex);
  std::vector<TVelaPickItem> R;
  // Lookup pick lists are not built here. Enum fields list each caption with its value; other
  // fields give an empty list.
  if (FS->FLookupKind != lkNone) RaiseNotImplemented("IVelaField.GetPickList");
  if (FS->FFieldKind == fkEnum) {
    auto* E = static_cast<TVelaEnumFieldSchema*>(FS);
    for (auto& C : E->GetEnumCaptions()) {
      int V = 0;
      E->GetEnumValues(C, V);
      R.push_back({C, Variant(int32_t(V))});
    }
  }
  return R;
}

// ---------------------------------------------------------------------------
// Index files.

size_t TVelaIndexFile::TCellHash::operator()(const TVelaCell& C) const {
  // Hashes by the held alternative; every Null hashes to one constant.
  switch (C.index()) {
    case 1: return std::hash<int64_t>()(std::get<int64_t>(C));
    case 2: return std::hash<double>()(std::get<double>(C));
    case 3: return std::hash<std::string>()(std::get<std::string>(C));
    default: return 0x9e3779b9u;
  }
}

TVelaIndexFile::TVelaIndexFile(TVelaTable* Table, int FieldIndex) : FTable(Table), FFieldIndex(FieldIndex) {}

std::string TVelaIndexFile::GetFieldName() {
  if (!FTable) return std::string();
  return FTable->Schema()->Fields()->Item(FFieldIndex)->FFieldName;
}

// Indexes are built on their first Lookup. Until then Add and Remove skip, so an index nobody
// queries costs nothing on writes.
void TVelaIndexFile::Build() {
  FMap.clear();
  for (auto& R : FTable->Records()) FMap[R->Cell(FFieldIndex)].push_back(R.get());
  FBuilt = true;
}

void TVelaIndexFile::Add(TVelaRecord* Rec) {
  if (FBuilt) FMap[Rec->Cell(FFieldIndex)].push_back(Rec);
}

// The key comes from the caller because the record's cell may already hold the new value. A key
// left with no records is dropped from the map.
void TVelaIndexFile::Remove(TVelaRecord* Rec, const TVelaCell& Key) {
  if (!FBuilt) return;
  auto It = FMap.find(Key);
  if (It == FMap.end()) return;
  auto& V = It->second;
  V.erase(std::remove(V.begin(), V.end(), Rec), V.end());
  if (V.empty()) FMap.erase(It);
}

// The key is first converted to the field's stored type, and a key that does not convert finds
// nothing. Lists grow in insertion order, so they are put into table order here; is_sorted skips
// the sort when nothing has disturbed it.
std::vector<TVelaRecord*> TVelaIndexFile::Lookup(const Variant& Key) {
  if (!FTable) return {};
  if (!FBuilt) Build();
  TVelaCell C;
  if (!CellFromVariant(CellTypeOf(FTable->Schema()->Fields()->Item(FFieldIndex)), Key, C)) return {};
  auto It = FMap.find(C);
  if (It == FMap.end()) return {};
  auto& V = It->second;
  auto ByRecNo = [](TVelaRecord* A, TVelaRecord* B) { return A->FRecNo < B->FRecNo; };
  if (!std::is_sorted(V.begin(), V.end(), ByRecNo)) std::sort(V.begin(), V.end(), ByRecNo);
  return V;
}

Ref<IVelaRecordList> TVelaIndexFile::GetRecords(const Variant& Key) {
  auto L = MakeRef<TVelaRecordListImpl>();
  for (TVelaRecord* R : Lookup(Key)) L->Add(Ref<IVelaRecord>(R));
  return Ref<IVelaRecordList>(L.get());
}

// A primary-key index answers from the table's ID map. A foreign-key index returns the master
// record with that ID, not a record of this table. Any other index returns the first matching
// record in table order.
Ref<IVelaRecord> TVelaIndexFile::Find(const Variant& Key) {
  if (!FTable) return nullptr;
  TVelaFieldSchema* FS = FTable->Schema()->Fields()->Item(FFieldIndex);
  TVelaCell C;
  if (FS->FFieldKind == fkPrimaryKey) {
    if (!CellFromVariant(FS->FDataType, Key, C) || CellIsNull(C)) return nullptr;
    return Ref<IVelaRecord>(FTable->ByID(CellToInt64(FS->FDataType, C)));
  }
  if (FS->FFieldKind == fkForeignKey) {
    if (!CellFromVariant(FS->FDataType, Key, C) || CellIsNull(C)) return nullptr;
    TVelaModel* M = FTable->Model();
    TVelaTable* Master = M ? M->FindQualified(FS->FMasterTableName) : nullptr;
    if (!Master && SameText(FS->FMasterTableName, FTable->GetFullName())) Master = FTable;
    return Master ? Ref<IVelaRecord>(Master->ByID(CellToInt64(FS->FDataType, C))) : nullptr;
  }
  auto V = Lookup(Key);
  return V.empty() ? nullptr : Ref<IVelaRecord>(V.front());
}

// Declares an index for each primary key, foreign key and field marked as an index, once per
// schema version. Declared indexes stay unbuilt until they are looked up.
void TVelaIndexFiles::EnsureDeclared() {
  if (!FTable) return;
  TVelaFieldSchemas* L = FTable->Schema()->Fields();
  if (FDeclaredFor == FTable->Schema()->Version()) return;
  for (int I = 0; I < L->Count(); ++I) {
    TVelaFieldSchema* F = L->Item(I);
    if ((F->FFieldKind == fkPrimaryKey || F->FFieldKind == fkForeignKey || F->FIsIndexField) && !ForField(I))
      FItems.push_back(MakeRef<TVelaIndexFile>(FTable, I));
  }
  FDeclaredFor = FTable->Schema()->Version();
}

TVelaIndexFile* TVelaIndexFiles::ForField(int FieldIndex) const {
  for (auto& I : FItems)
    if (I->FieldIndex() == FieldIndex) return I.get();
  return nullptr;
}

int TVelaIndexFiles::GetCount() {
  EnsureDeclared();
  return int(FItems.size());
}

Ref<IVelaIndexFile> TVelaIndexFiles::GetItems(int Index) {
  EnsureDeclared();
  if (Index < 0 || Index >= int(FItems.size())) RaiseVelaIndexError();
  return Ref<IVelaIndexFile>(FItems[size_t(Index)].get());
}

int TVelaIndexFiles::IndexOf(const std::string& FieldName) {
  EnsureDeclared();
  if (!FTable) return -1;
  int F = FTable->Schema()->Fields()->IndexOf(FieldName);
  for (size_t I = 0; I < FItems.size(); ++I)
    if (F >= 0 && FItems[I]->FieldIndex() == F) return int(I);
  return -1;
}

Ref<IVelaIndexFile> TVelaIndexFiles::Find(const std::string& FieldName) {
  EnsureDeclared();
  if (!FTable) return nullptr;
  int F = FTable->Schema()->Fields()->IndexOf(FieldName);
  // Any field that is not a nested table gets an index on request, so Find on an undeclared field
  // adds one. Unknown fields give null.
  if (F < 0 || FTable->Schema()->Fields()->Item(F)->FFieldKind == fkNestedTable) return nullptr;
  TVelaIndexFile* I = ForField(F);
  if (!I) {
    FItems.push_back(MakeRef<TVelaIndexFile>(FTable, F));
    I = FItems.back().get();
  }
  return Ref<IVelaIndexFile>(I);
}

void TVelaIndexFiles::RecordAdded(TVelaRecord* Rec) {
  for (auto& I : FItems) I->Add(Rec);
}

void TVelaIndexFiles::RecordRemoved(TVelaRecord* Rec) {
  // Each index removes the record under its current cell, so this must run before the record's
  // cells change.
  for (auto& I : FItems) I->Remove(Rec, Rec->Cell(I->FieldIndex()));
}

void TVelaIndexFiles::ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old) {
  TVelaIndexFile* I = ForField(FieldIndex);
  // An unbuilt index is built from the table on its first lookup, so it needs no update here.
  if (I && I->Built()) {
    I->Remove(Rec, Old);
    I->Add(Rec);
  }
}

void TVelaIndexFiles::ResetAll() {
  for (auto& I : FItems) I->Reset();
}

void TVelaIndexFiles::DropAll() {
  // Every index is detached and forgotten. Resetting FDeclaredFor makes the next EnsureDeclared
  // run its declaration loop again for the new field positions.
  for (auto& I : FItems) I->Detach();
  FItems.clear();
  FDeclaredFor = ~0u;
}

void TVelaIndexFiles::Detach() {
  DropAll();
  FTable = nullptr;
}

// ---------------------------------------------------------------------------
// Tables.

TVelaTable::TVelaTable(TVelaTableKind Kind, Ref<TVelaTableSchema> Schema)
    : FKind(Kind), FSchema(std::move(Schema)), FNextID(INT64_MIN) {
  // FNextID starts at INT64_MIN, so the first TakeID begins at the schema's minimum.
  if (!FSchema) FSchema = MakeRef<TVelaTableSchema>(Kind);
  // A nested schema is shared by the nested tables of every owner record, so none of them
  // registers as the schema's table.
  if (Kind != tkNestedTable) FSchema->FTable = this;
  FIndexFiles = MakeRef<TVelaIndexFiles>(this);
}

TVelaTable::~TVelaTable() {
  // Records left behind lose their table, so their Schema raises; the index files stop referring
  // to the table.
  if (FSchema->FTable == this) FSchema->FTable = nullptr;
  FIndexFiles->Detach();
  for (auto& R : FRecords) {
    R->FTable = nullptr;
    R->FInTable = false;
  }
}

TVelaModel* TVelaTable::Model() const {
  // A nested table reaches its model and database through its owner record's table, at any depth.
  if (FDatabase) return FDatabase->FModel;
  if (FOwnerRecord && FOwnerRecord->Table()) return FOwnerRecord->Table()->Model();
  return FModel;
}

TVelaDatabase* TVelaTable::Database() const {
  if (FDatabase) return FDatabase;
  if (FOwnerRecord && FOwnerRecord->Table()) return FOwnerRecord->Table()->Database();
  return nullptr;
}

Ref<IVelaModel> TVelaTable::GetModel() { return Ref<IVelaModel>(Model()); }

Ref<IVelaDatabase> TVelaTable::GetDatabase() {
  // Temporary tables report no database even when one is reachable.
  return FKind == tkTempTable ? nullptr : Ref<IVelaDatabase>(Database());
}

TVelaMode TVelaTable::GetMode() {
  // The mode comes from the database first, then the model, and only then the table's own.
  if (TVelaDatabase* D = Database()) return D->GetMode();
  if (TVelaModel* M = Model()) return M->GetMode();
  return FMode;
}

Ref<IKexEngine> TVelaTable::GetKexEngine() {
  if (TVelaModel* M = Model()) return M->GetKexEngine();
  return VelaDefaultKexEngine();
}

TVelaRecord* TVelaTable::RecordAt(int Index) {
  if (Index < 0 || Index >= GetRecordCount()) RaiseVelaIndexError();
  return FRecords[size_t(Index)].get();
}

Ref<IVelaRecord> TVelaTable::GetRecords(int Index) { return Ref<IVelaRecord>(RecordAt(Index)); }

int TVelaTable::IndexOf(const Ref<IVelaRecord>& Record) {
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  // This is constant time because Renumber keeps FRecNo equal to each record's position.
  return R && R->FInTable && R->Table() == this ? R->FRecNo : -1;
}

TVelaRecord* TVelaTable::ByID(int64_t ID) const {
  auto It = FIDs.find(ID);
  return It == FIDs.end() ? nullptr : It->second;
}

Ref<TVelaRecord> TVelaTable::BlankRecord() { return MakeRef<TVelaRecord>(this); }

// A new ID from the table's counter, never below the schema's minimum.
void TVelaTable::TakeID(TVelaRecord* Rec) {
  // Takes the larger of the counter and the minimum and steps past IDs in use. With counter 5,
  // minimum 1 and IDs 5 and 6 taken, the ID is 7 and the counter becomes 8. A key type that cannot
  // hold N raises.
  int64_t N = std::max<int64_t>(FNextID, FSchema->FPrimaryKeyMinVal);
  while (FIDs.count(N)) ++N;
  FNextID = N + 1;
  Rec->FID = N;
  int PK = FSchema->PKIndex();
  if (PK >= 0) {
    TVelaCell C;
    if (!CellFromInt64(FSchema->Fields()->Item(PK)->FDataType, N, C))
      throw EVelaException(Format("数据表[%s]的主键已用尽", GetFullName().c_str()), -1);
    Rec->SetCellRaw(PK, std::move(C));
  }
}

Ref<IVelaRecord> TVelaTable::NewRecord() {
  Ref<TVelaRecord> R = BlankRecord();
  TakeID(R.get());
  return Ref<IVelaRecord>(R.get());
}

// The record gets an ID but is not added to the table. A field that does not accept its value
// raises.
Ref<IVelaRecord> TVelaTable::NewRecord(const std::string& FieldNames, const std::vector<Variant>& Values) {
  auto Names = SplitNames(FieldNames);
  if (Names.size() != Values.size())
    throw EVelaException(Format("字段数 %d 与值的个数 %d 不符", int(Names.size()), int(Values.size())), -1);
  Ref<IVelaRecord> R = NewRecord();
  for (size_t I = 0; I < Names.size(); ++I) R->GetFieldByName(Names[I])->SetAsVariant(Values[I]);
  return R;
}

void TVelaTable::InsertAt(int Index, TVelaRecord* Rec) {
  // Chooses the ID first. A duplicate ID raises before anything is registered, leaving the table
  // unchanged. Then come the ID map, counter, list, record numbers, index files, undo log and
  // notices.
  if (Rec->Table() != this || Rec->FInTable) throw EVelaException("记录不属于该数据表或已在表中", -1);
  int PK = FSchema->PKIndex();
  // With a primary key, a Null key takes a new ID and a set key is the ID. Without a key, an ID of
  // 0 or one already in use takes a new ID.
  if (PK >= 0) {
    const TVelaCell& C = Rec->Cell(PK);
    if (CellIsNull(C))
      TakeID(Rec);
    else
      Rec->FID = CellToInt64(FSchema->Fields()->Item(PK)->FDataType, C);
  } else if (Rec->FID == 0 || FIDs.count(Rec->FID)) {
    TakeID(Rec);
  }
  if (FIDs.count(Rec->FID))
    throw EVelaException(
        Format("数据表[%s]中已有ID为%lld的记录", GetFullName().c_str(), static_cast<long long>(Rec->FID)), -1);
  FIDs.emplace(Rec->FID, Rec);
  // Keeps TakeID from handing out an ID at or below one set by hand.
  if (Rec->FID >= FNextID) FNextID = Rec->FID + 1;
  FRecords.insert(FRecords.begin() + Index, Ref<TVelaRecord>(Rec));
  Rec->FInTable = true;
  Rec->FDeleted = false;
  // The table's list now holds the record, so the record stops holding the table.
  Rec->FTableHold = nullptr;
  // Records at Index and after each move up one.
  Renumber(size_t(Index));
  FIndexFiles->RecordAdded(Rec);
  if (TVelaModel* M = Model(); M && M->Logging()) M->Log({TVelaModel::TUndo::Insert, this, Rec});
  Changed(chInsert, Rec, Index, 0, nullptr);
}

int TVelaTable::Append(const Ref<IVelaRecord>& Record) {
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  if (!R) throw EVelaException("记录为空", -1);
  InsertAt(GetRecordCount(), R);
  return GetRecordCount() - 1;
}

void TVelaTable::AppendLoaded(const Ref<TVelaRecord>& Rec) { InsertAt(GetRecordCount(), Rec.get()); }

void TVelaTable::Insert(int Index, const Ref<IVelaRecord>& Record) {
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  if (!R) throw EVelaException("记录为空", -1);
  if (Index == -1) Index = GetRecordCount();
  if (Index < 0 || Index > GetRecordCount()) RaiseVelaIndexError();
  InsertAt(Index, R);
}

void TVelaTable::Renumber(size_t From) {
  for (size_t I = From; I < FRecords.size(); ++I) FRecords[I]->FRecNo = int(I);
}

void TVelaTable::RemoveAt(size_t Index) {
  // R keeps the record alive to the end of the call. The index files drop it first, while its
  // cells still hold the keys it was filed under.
  Ref<TVelaRecord> R = FRecords[Index];
  FIndexFiles->RecordRemoved(R.get());
  FIDs.erase(R->FID);
  FRecords.erase(FRecords.begin() + long(Index));
  R->FInTable = false;
  R->FDeleted = true;
  R->FRecNo = -1;
  // The deleted record holds its table again, so undo can reinsert it.
  R->FTableHold = this;
  Renumber(Index);
  if (TVelaModel* M = Model(); M && M->Logging()) M->Log({TVelaModel::TUndo::Delete, this, R.get(), int(Index)});
  Changed(chDelete, R.get(), int(Index), 0, nullptr);
}

void TVelaTable::RestoreOrder(const std::vector<Ref<TVelaRecord>>& Records) {
  // An order of a different length no longer matches the table and is ignored.
  if (Records.size() != FRecords.size()) return;
  FRecords = Records;
  Renumber(0);
  AnnounceRebuild();
}

void TVelaTable::Delete(int Index) {
  if (Index < 0 || Index >= GetRecordCount()) RaiseVelaIndexError();
  RemoveAt(size_t(Index));
}

void TVelaTable::Move(int FromIndex, int ToIndex) {
  if (FromIndex < 0 || FromIndex >= GetRecordCount() || ToIndex < 0 || ToIndex >= GetRecordCount())
    RaiseVelaIndexError();
  if (FromIndex == ToIndex) return;
  auto R = FRecords[size_t(FromIndex)];
  FRecords.erase(FRecords.begin() + FromIndex);
  FRecords.insert(FRecords.begin() + ToIndex, R);
  // Only positions between the two ends shift, so renumbering starts at the smaller one.
  Renumber(size_t(std::min(FromIndex, ToIndex)));
  if (TVelaModel* M = Model(); M && M->Logging()) M->Log({TVelaModel::TUndo::Move, this, R.get(), FromIndex, ToIndex});
  Changed(chMove, R.get(), FromIndex, ToIndex, nullptr);
}

void TVelaTable::Clear() {
  // The whole list goes into one undo entry. The indexes are reset rather than updated per record,
  // and observers hear one rebuild instead of one delete per record.
  if (FRecords.empty()) return;
  if (TVelaModel* M = Model(); M && M->Logging()) {
    TVelaModel::TUndo U{TVelaModel::TUndo::Clear, this, nullptr};
    U.Records = FRecords;
    M->Log(std::move(U));
  }
  auto Old = std::move(FRecords);
  FRecords.clear();
  FIDs.clear();
  FIndexFiles->ResetAll();
  for (auto& R : Old) {
    R->FInTable = false;
    R->FDeleted = true;
    R->FRecNo = -1;
    R->FTableHold = this;
  }
  AnnounceRebuild();
}

Ref<IVelaRecord> TVelaTable::FindByID(int ID) { return Ref<IVelaRecord>(ByID(ID)); }

Ref<IVelaRecord> TVelaTable::Locate(const std::string& FieldName, const Variant& Value) {
  int F = FSchema->Fields()->IndexOf(FieldName);
  if (F < 0)
    throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), FieldName.c_str()), -1);
  TVelaFieldSchema* FS = FSchema->Fields()->Item(F);
  // A built index answers directly, except on key fields, whose index Find answers by ID or from
  // the master table. Otherwise the records are scanned in table order for the first equal stored
  // cell. A value that does not convert to the field's type finds nothing.
  if (TVelaIndexFile* I = FIndexFiles->ForField(F); I && I->Built() && FS->FFieldKind != fkPrimaryKey &&
                                                    FS->FFieldKind != fkForeignKey)
    return I->Find(Value);
  TVelaCell C;
  if (!CellFromVariant(CellTypeOf(FS), Value, C)) return nullptr;
  for (auto& R : FRecords)
    if (R->Cell(F) == C) return Ref<IVelaRecord>(R.get());
  return nullptr;
}

Ref<IVelaRecord> TVelaTable::Locate(const std::string& FieldNames, const std::vector<Variant>& Values) {
  auto Names = SplitNames(FieldNames);
  // Every named field must match, and the first record in table order wins. Empty names or a count
  // mismatch raise; a value that does not convert gives null.
  if (Names.size() != Values.size() || Names.empty())
    throw EVelaException(Format("字段数 %d 与值的个数 %d 不符", int(Names.size()), int(Values.size())), -1);
  std::vector<int> Idx;
  std::vector<TVelaCell> Keys(Names.size());
  for (size_t I = 0; I < Names.size(); ++I) {
    int F = FSchema->Fields()->IndexOf(Names[I]);
    if (F < 0)
      throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), Names[I].c_str()), -1);
    if (!CellFromVariant(CellTypeOf(FSchema->Fields()->Item(F)), Values[I], Keys[I])) return nullptr;
    Idx.push_back(F);
  }
  for (auto& R : FRecords) {
    size_t I = 0;
    while (I < Idx.size() && R->Cell(Idx[I]) == Keys[I]) ++I;
    if (I == Idx.size()) return Ref<IVelaRecord>(R.get());
  }
  return nullptr;
}

Variant TVelaTable::Lookup(const std::string& KeyField, const Variant& KeyValue, const std::string& ResultField) {
  Ref<IVelaRecord> R = Locate(KeyField, KeyValue);
  // A missing record gives Null, but a result field the table lacks still raises.
  if (!R) {
    if (FSchema->Fields()->IndexOf(ResultField) < 0)
      throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), ResultField.c_str()), -1);
    return Variant::Null();
  }
  return R->GetValue(ResultField);
}

Ref<IVelaIndexFiles> TVelaTable::GetIndexFiles() {
  FIndexFiles->EnsureDeclared();
  return FIndexFiles;
}

Ref<IVelaView> TVelaTable::CreateView(const std::string& Filter, const TVelaRecordEvent& RecordEvent) {
  // Building the test also checks the filter, so a faulty one raises before the view exists. A
  // filter that yields no test leaves the view unfiltered.
  TVelaRecordEvent Test = VelaFilterEvent(this, Filter);
  auto V = MakeRef<TVelaView>(this, true, RecordEvent);
  if (Test) V->ApplyFilter(Filter);
  return Ref<IVelaView>(V.get());
}

Ref<IVelaView> TVelaTable::CreateStaticView(const std::string& Filter) {
  VelaFilterEvent(this, Filter);  // a faulty filter raises before anything is made
  auto V = MakeRef<TVelaView>(this, false, TVelaRecordEvent());
  if (!TrimView(Filter).empty()) V->ApplyFilter(Filter);
  return Ref<IVelaView>(V.get());
}

Ref<IVelaRecordList> TVelaTable::CreateRecordList(const std::string& Filter, const TVelaRecordEvent& RecordEvent) {
  return VelaCreateRecordList(this, Filter, RecordEvent);
}

Ref<IVelaTable> TVelaTable::ExecuteSQL(const std::string& SQL, bool) { return VelaExecuteSQL(Model(), this, SQL); }
Ref<IKexData> TVelaTable::EvalExpr(const std::string& Expr) { return VelaEvalExpr(this, nullptr, Expr); }
Ref<IVelaExprEvaluator> TVelaTable::RegisterExpr(const std::string& Code) { return VelaRegisterExpr(this, nullptr, Code); }
Ref<IVelaVarInfo> TVelaTable::AnalyzeVarCode(const std::string& Code) {
  return VelaAnalyzeVarCode(FSchema.get(), this, true, Code);
}

bool TVelaTable::InPauseEvents() { return GetMode() == gmLoad; }

Ref<IVelaField> TVelaTable::GetOwnerField() {
  if (!FOwnerRecord) return nullptr;
  return Ref<IVelaField>(FOwnerRecord->FieldObject(FOwnerFieldIndex));
}

void TVelaTable::SetFilter(const std::string& Filter) {
  // A table takes only an empty filter.
  if (!TrimView(Filter).empty()) RaiseNotImplemented("IVelaView.SetFilter");
}

void TVelaTable::Sort(const std::string& FieldExpr) {
  // Sorts the table itself, by one field or by "@Tag" with case ignored; other expressions are not
  // implemented. The old order goes into the undo log. The sort is stable, so equal keys keep
  // their order. FSortField remembers the key for Seek.
  std::string Key = Trim(FieldExpr);
  int F;
  if (SameText(Key, "@Tag"))
    F = -1;
  else {
    F = FSchema->Fields()->IndexOf(Key);
    if (F < 0) RaiseNotImplemented("IVelaView.Sort");
  }
  TVelaModel* M = Model();
  if (M && M->Logging()) {
    TVelaModel::TUndo U{TVelaModel::TUndo::Order, this, nullptr};
    U.Records = FRecords;
    M->Log(std::move(U));
  }
  // The pause bracket is closed on both the normal and the thrown path.
  if (M) M->BeginPauseCommand();
  try {
    if (F == -1)
      std::stable_sort(FRecords.begin(), FRecords.end(), [](auto& A, auto& B) { return A->FTag < B->FTag; });
    else
      std::stable_sort(FRecords.begin(), FRecords.end(),
                       [F](auto& A, auto& B) { return CompareCells(A->Cell(F), B->Cell(F)) < 0; });
    Renumber(0);
    FSortField = F;
  } catch (...) {
    if (M) M->EndPauseCommand();
    throw;
  }
  if (M) M->EndPauseCommand();
  AnnounceRebuild();
}

int SeekSorted(const std::vector<Ref<TVelaRecord>>& Records, TVelaTableSchema* Schema, int Field,
               const Variant& Value) {
  // Binary search over records already ordered by CompareCells on the key: -2 means no sort and
  // raises, and -1 means the tag. It finds the first equal key: for keys 1,3,3,7, seeking 3 gives
  // 1, while 4 lands on 7 and gives -1. A value that does not convert also gives -1.
  if (Field == -2) throw EVelaException("数据视图未排序", -1);
  TVelaCell Key;
  TVelaDataType T = Field == -1 ? dtLongInt : CellTypeOf(Schema->Fields()->Item(Field));
  if (!CellFromVariant(T, Value, Key)) return -1;
  auto CellOf = [Field](TVelaRecord* R) { return Field == -1 ? TVelaCell(int64_t(R->FTag)) : R->Cell(Field); };
  auto It = std::partition_point(Records.begin(), Records.end(),
                                 [&](const Ref<TVelaRecord>& R) { return CompareCells(CellOf(R.get()), Key) < 0; });
  if (It == Records.end() || CompareCells(CellOf(It->get()), Key) != 0) return -1;
  return int(It - Records.begin());
}

int TVelaTable::Seek(const Variant& Value, TVelaSeekOption) {
  return SeekSorted(FRecords, FSchema.get(), FSortField, Value);
}

void TVelaObserverList::Detach(const Ref<IVelaViewObserver>& O) {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), O), FItems.end());
}

bool TVelaObserverList::Exist(const Ref<IVelaViewObserver>& O) const {
  return std::find(FItems.begin(), FItems.end(), O) != FItems.end();
}

void TVelaTable::AttachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Attach(Observer); }
void TVelaTable::DetachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Detach(Observer); }
bool TVelaTable::ObserverExist(const Ref<IVelaViewObserver>& Observer) { return FObservers.Exist(Observer); }

bool TVelaTable::Quiet() const { return const_cast<TVelaTable*>(this)->GetMode() == gmLoad; }

void TVelaTable::Changed(TChange Kind, TVelaRecord* Rec, int A, int B, TVelaField* Field) {
  // Structural changes notify the expression layer outside load mode; updates already did so in
  // ValueChanged. A table with no listener stops after that.
  if (Kind != chUpdate && GetMode() != gmLoad) VelaExprDataChanged(Model());
  if (!Listened()) return;
  TVelaModel* M = Model();
  // In load mode, or while observers are locked, views are only marked dirty. Only a lock also
  // marks a rebuild as due, which LockEnded later delivers.
  if (Quiet() || (M && M->InLockObserversState())) {
    bool Locked = !Quiet();
    FNeedRebuild = FNeedRebuild || Locked;
    for (TVelaView* V : FViews) {
      V->FDirty = true;
      V->FNeedRebuild = V->FNeedRebuild || Locked;
    }
    return;
  }
  // Observers and views are copied first, so one that detaches during its notice does not disturb
  // the loop.
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) {
    switch (Kind) {
      case chInsert: O->OnInsertRecord(this, A); break;
      case chDelete: O->OnDeleteRecord(this, Rec); break;
      case chMove: O->OnMoveRecord(this, A, B); break;
      case chUpdate: O->OnUpdateField(this, Field); break;
    }
  }
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views) {
    switch (Kind) {
      case chInsert: V->Inserted(Rec); break;
      case chDelete: V->Deleted(Rec); break;
      case chMove: V->Moved(Rec); break;
      case chUpdate: V->Updated(Rec, Field); break;
    }
  }
}

void TVelaTable::AnnounceRebuild() {
  // Every observer rebuilds inside a begin/end pair, and then every view rebuilds. While quiet or
  // locked, they are only marked through Changed.
  if (!Listened()) return;
  TVelaModel* M = Model();
  if (Quiet() || (M && M->InLockObserversState())) {
    Changed(chUpdate, nullptr, 0, 0, nullptr);  // marks what must catch up
    return;
  }
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnBeginUpdate();
  for (auto& O : Snapshot) O->OnRebuild(this);
  for (auto& O : Snapshot) O->OnEndUpdate();
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views) V->Rebuilt();
}

void TVelaTable::UpdateBracket(bool Begin) {
  // Nothing is bracketed in load mode.
  if (Quiet()) return;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) Begin ? O->OnBeginUpdate() : O->OnEndUpdate();
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views) Begin ? V->Begin() : V->End();
}

void TVelaTable::LockEnded() {
  // Runs once the outermost observer lock ends. A table whose notices were held back rebuilds its
  // observers once, and each marked view rebuilds. In load mode the table's mark is dropped
  // without a rebuild.
  bool Table = FNeedRebuild;
  FNeedRebuild = false;
  if (Quiet()) return;
  if (Table) {
    auto Snapshot = FObservers.Snapshot();
    for (auto& O : Snapshot) O->OnBeginUpdate();
    for (auto& O : Snapshot) O->OnRebuild(this);
    for (auto& O : Snapshot) O->OnEndUpdate();
  }
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views)
    if (V->FNeedRebuild) V->Rebuilt();
}

void TVelaTable::RemoveView(TVelaView* V) { FViews.erase(std::remove(FViews.begin(), FViews.end(), V), FViews.end()); }

void TVelaTable::IDChanging(TVelaRecord* Rec, int64_t NewID) {
  // Moves the record's entry in the ID map. An ID held by another record raises and changes
  // nothing. Raising FNextID keeps TakeID clear of the new ID.
  if (Rec->FID == NewID) return;
  auto It = FIDs.find(NewID);
  if (It != FIDs.end() && It->second != Rec)
    throw EVelaException(
        Format("数据表[%s]中已有ID为%lld的记录", GetFullName().c_str(), static_cast<long long>(NewID)), -1);
  FIDs.erase(Rec->FID);
  FIDs.emplace(NewID, Rec);
  if (NewID >= FNextID) FNextID = NewID + 1;
}

void TVelaTable::ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old, TVelaField* Field) {
  // Index files follow every write, load mode included. Events, expression notices and observers
  // do not run in load mode.
  FIndexFiles->ValueChanged(Rec, FieldIndex, Old);
  if (GetMode() == gmLoad) return;
  VelaExprDataChanged(Model());
  TVelaFieldSchema* FS = FSchema->Fields()->Item(FieldIndex);
  bool Handlers = FSchema->Events()->HasHandlers() || FS->Events()->HasHandlers();
  if (!Handlers && !Listened()) return;
  if (!Field) Field = Rec->FieldObject(FieldIndex);
  // Hold keeps a field object made here alive through the handlers, which receive it. Table
  // handlers run before field handlers.
  Ref<TVelaField> Hold(Field);
  if (FSchema->Events()->HasHandlers()) FSchema->Events()->List()->Fire(Field);
  if (FS->Events()->HasHandlers()) FS->Events()->List()->Fire(Field);
  Changed(chUpdate, Rec, 0, 0, Field);
}

void TVelaTable::FieldInserted(int Index) {
  // Field positions shift, so every record's cells move and the indexes are dropped, to be
  // declared again.
  for (auto& R : FRecords) R->InsertCell(Index);
  FIndexFiles->DropAll();
}

void TVelaTable::FieldErased(int Index) {
  for (auto& R : FRecords) R->EraseCell(Index);
  FIndexFiles->DropAll();
}

// The table's data block: "VTB1", the field layout (count, then kind and
// data type of each field) so that a block meets only a table of the same
// shape, the record count, then per record its ID and each stored value
// (tag 0 Null, 1 integer, 2 float, 3 bytes with their length); a nested
// field holds its table's own block. Little-endian. The block carries its
// own lengths, so blocks can follow each other; a damaged one raises
// EVelaException and leaves the table as it was.
namespace {

class TBlockWriter {
public:
  explicit TBlockWriter(TStream& S) : FS(S) {}
  // Each value is written as its in-memory bytes.
  void Bytes(const void* P, size_t N) { FS.WriteBuffer(P, int64_t(N)); }
  void U8(uint8_t V) { Bytes(&V, 1); }
  void I32(int32_t V) { Bytes(&V, 4); }
  void I64(int64_t V) { Bytes(&V, 8); }
  void F64(double V) { Bytes(&V, 8); }

private:
  TStream& FS;
};

class TBlockReader {
public:
  explicit TBlockReader(TStream& S) : FS(S) {}
  [[noreturn]] void Fail(const char* What) {
    throw EVelaException(Format("数据表数据块损坏：%s（位置 %lld）", What, static_cast<long long>(FS.GetPosition())),
                         -1);
  }
  int64_t Left() { return FS.GetSize() - FS.GetPosition(); }
  void Bytes(void* P, size_t N) {
    // Checking against the bytes left first makes a short stream fail with the block's own error.
    if (int64_t(N) > Left() || FS.Read(P, int64_t(N)) != int64_t(N)) Fail("数据不完整");
  }
  uint8_t U8() {
    uint8_t V;
    Bytes(&V, 1);
    return V;
  }
  int32_t I32() {
    int32_t V;
    Bytes(&V, 4);
    return V;
  }
  int64_t I64() {
    int64_t V;
    Bytes(&V, 8);
    return V;
  }
  double F64() {
    double V;
    Bytes(&V, 8);
    return V;
  }
  // A count of items that take at least MinSize bytes each.
  int32_t Count(int64_t MinSize) {
    // Checks a count before anything is reserved for it: N of 20 with MinSize 8 needs 160 bytes,
    // so with 100 bytes left it fails.
    int32_t N = I32();
    if (N < 0 || int64_t(N) * MinSize > Left()) Fail("数目超出数据块");
    return N;
  }

private:
  TStream& FS;
};

const char BlockMagic[4] = {'V', 'T', 'B', '1'};

void SaveBlock(TBlockWriter& W, TVelaTable* T, int Depth) {
  // Each nested level adds one to Depth, so a table nested 33 levels below the root raises.
  if (Depth > 32) throw EVelaException("嵌套表层数过多", -1);
  TVelaFieldSchemas* L = T->Schema()->Fields();
  W.Bytes(BlockMagic, 4);
  W.I32(L->Count());
  for (int I = 0; I < L->Count(); ++I) {
    // The layout lets LoadBlock refuse a block written for a table of another shape.
    W.U8(L->Item(I)->FFieldKind);
    W.U8(L->Item(I)->FDataType);
  }
  W.I32(T->GetRecordCount());
  for (auto& R : T->Records()) {
    W.I64(R->FID);
    for (int I = 0; I < L->Count(); ++I) {
      TVelaFieldSchema* F = L->Item(I);
      // Calculated fields store nothing. Nested fields write their table's whole block in place of
      // a value.
      if (F->FFieldKind == fkCalc) continue;
      if (F->FFieldKind == fkNestedTable) {
        SaveBlock(W, R->Nested(I), Depth + 1);
        continue;
      }
      const TVelaCell& C = R->Cell(I);
      // The tag is the variant's index, which LoadBlock reads back into the same alternative.
      W.U8(uint8_t(C.index()));
      if (C.index() == 1) W.I64(std::get<int64_t>(C));
      else if (C.index() == 2) W.F64(std::get<double>(C));
      else if (C.index() == 3) {
        const std::string& S = std::get<std::string>(C);
        if (S.size() > size_t(INT32_MAX)) throw EVelaException("文本过长", -1);
        W.I32(int32_t(S.size()));
        W.Bytes(S.data(), S.size());
      }
    }
  }
}

// Reads one block into fresh records of T (not yet in T).
std::vector<Ref<TVelaRecord>> LoadBlock(TBlockReader& Rd, TVelaTable* T, int Depth) {
  if (Depth > 32) Rd.Fail("嵌套表层数过多");
  char Magic[4];
  Rd.Bytes(Magic, 4);
  if (std::memcmp(Magic, BlockMagic, 4) != 0) Rd.Fail("标记不符");
  TVelaFieldSchemas* L = T->Schema()->Fields();
  // Each field takes two bytes in the layout, so Count(2) checks the field count against the bytes
  // left.
  if (Rd.Count(2) != L->Count()) Rd.Fail("字段数与数据表不符");
  for (int I = 0; I < L->Count(); ++I) {
    uint8_t Kind = Rd.U8(), Type = Rd.U8();
    if (Kind != L->Item(I)->FFieldKind || Type != L->Item(I)->FDataType) Rd.Fail("字段与数据表不符");
  }
  // Each record takes at least its 8-byte ID.
  int32_t N = Rd.Count(8);
  std::vector<Ref<TVelaRecord>> Recs;
  Recs.reserve(size_t(N));
  std::unordered_map<int64_t, bool> IDs;
  int PK = T->Schema()->PKIndex();
  for (int32_t K = 0; K < N; ++K) {
    Ref<TVelaRecord> R = T->BlankRecord();
    R->FID = Rd.I64();
    if (!IDs.emplace(R->FID, true).second) Rd.Fail("ID 重复");
    for (int I = 0; I < L->Count(); ++I) {
      TVelaFieldSchema* F = L->Item(I);
      if (F->FFieldKind == fkCalc) continue;
      if (F->FFieldKind == fkNestedTable) {
        TVelaTable* Nested = R->Nested(I);
        // Nested records go straight into the fresh record's nested table, which belongs to no
        // table yet.
        for (auto& Sub : LoadBlock(Rd, Nested, Depth + 1)) Nested->AppendLoaded(Sub);
        continue;
      }
      // Expression fields are stored as text, as in CellTypeOf.
      TVelaStorage St = StorageOf(F->FFieldKind == fkExpr ? dtText : F->FDataType);
      switch (Rd.U8()) {
        case 0: break;
        case 1:
          if (St != TVelaStorage::Int) Rd.Fail("值的类型与字段不符");
          R->SetCellRaw(I, TVelaCell(Rd.I64()));
          break;
        case 2:
          if (St != TVelaStorage::Float) Rd.Fail("值的类型与字段不符");
          R->SetCellRaw(I, TVelaCell(Rd.F64()));
          break;
        case 3: {
          if (St != TVelaStorage::Text) Rd.Fail("值的类型与字段不符");
          int32_t Len = Rd.Count(1);
          std::string S(size_t(Len), '\0');
          Rd.Bytes(S.data(), S.size());
          R->SetCellRaw(I, TVelaCell(std::move(S)));
          break;
        }
        default: Rd.Fail("值的标记无效");
      }
    }
    // The stored key must equal the ID read before it, so that InsertAt later takes that same ID.
    if (PK >= 0 && (CellIsNull(R->Cell(PK)) || CellToInt64(dtInt64, R->Cell(PK)) != R->FID)) Rd.Fail("主键与 ID 不符");
    Recs.push_back(R);
  }
  return Recs;
}

}  // namespace

void TVelaTable::SaveToStream(TStream& Stream, bool, bool) {
  TBlockWriter W(Stream);
  SaveBlock(W, this, 0);
}

void TVelaTable::LoadFromStream(TStream& Stream, bool) {
  TBlockReader Rd(Stream);
  auto Recs = LoadBlock(Rd, this, 0);
  // Only a whole block replaces the table's records.
  Clear();
  // Each record enters through InsertAt, so the ID map, index files, undo log and observers all
  // see the inserts.
  for (auto& R : Recs) AppendLoaded(R);
}

std::string TVelaTable::GetAsString(const std::string& FieldName) {
  // An empty table reads as "" for a known field and raises for an unknown one. Otherwise the
  // first record answers.
  if (FRecords.empty()) {
    if (FSchema->Fields()->IndexOf(FieldName) < 0)
      throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), FieldName.c_str()), -1);
    return std::string();
  }
  return FRecords.front()->GetAsString(FieldName);
}

// ---------------------------------------------------------------------------

Ref<IVelaTable> TVelaTables::New(TVelaTableKind Kind) {
  // Kinds beyond tkTempTable are refused. The new table belongs to no database until Add.
  if (Kind > tkTempTable) throw EVelaException(Format("数据表类型 %d 无效", int(Kind)), -1);
  return Ref<IVelaTable>(MakeRef<TVelaTable>(Kind, nullptr).get());
}

void TVelaTables::Add(const Ref<IVelaTable>& Table) {
  auto* T = dynamic_cast<TVelaTable*>(Table.get());
  if (!T) throw EVelaException("数据表为空", -1);
  // A table may join only one database, and a nested table none.
  if (T->FDatabase || T->FOwnerRecord || T->GetTableKind() == tkNestedTable)
    throw EVelaException(Format("数据表[%s]已属于其他数据库", T->GetFullName().c_str()), -1);
  T->FDatabase = FOwner;
  FItems.push_back(Ref<TVelaTable>(T));
}

Ref<IVelaTable> TVelaTables::GetItems(int Index) {
  if (Index < 0 || Index >= GetCount()) RaiseVelaIndexError();
  return Ref<IVelaTable>(FItems[size_t(Index)].get());
}

void TVelaTables::Clear() {
  // Tables that callers still hold stop pointing at the database.
  for (auto& T : FItems) T->FDatabase = nullptr;
  FItems.clear();
}

TVelaTable* TVelaTables::FindTable(const std::string& FullName) {
  // Matches full names, ignoring case.
  for (auto& T : FItems)
    if (SameText(T->GetFullName(), FullName)) return T.get();
  return nullptr;
}

Ref<IVelaTable> TVelaTables::Find(const std::string& TableName) { return Ref<IVelaTable>(FindTable(TableName)); }

void TVelaTables::Detach() { Clear(); }

TVelaDatabase::TVelaDatabase()
    : FTables(MakeRef<TVelaTables>(this)), FExtPropDefs(MakeRef<TVelaExtPropDefs>()),
      FConstDefs(MakeRef<TVelaConstDefs>()), FScripts(MakeRef<TVelaScripts>()) {}

// Tables still held elsewhere stop pointing at this database.
TVelaDatabase::~TVelaDatabase() { FTables->Detach(); }

Ref<IVelaModel> TVelaDatabase::GetModel() { return Ref<IVelaModel>(FModel); }

Ref<IVelaTable> TVelaDatabase::FindTable(const std::string& TableName) {
  return Ref<IVelaTable>(FTables->FindTable(TableName));
}

Ref<IVelaTable> TVelaDatabase::TableByName(const std::string& TableName) {
  TVelaTable* T = FTables->FindTable(TableName);
  if (!T) throw EVelaException(Format("数据表[%s]不存在", TableName.c_str()), -1);
  return Ref<IVelaTable>(T);
}

TVelaMode TVelaDatabase::GetMode() { return FModel ? FModel->GetMode() : FMode; }

// ---------------------------------------------------------------------------

TVelaModel::TVelaModel(bool LogCommand, const Ref<IKexEngine>& KexEngine)
    : FLogCommand(LogCommand), FKexEngine(KexEngine),
      FExtPropDefs(MakeRef<TVelaExtPropDefs>()), FConstDefs(MakeRef<TVelaConstDefs>()) {
}

TVelaModel::~TVelaModel() {
  // Databases that outlive the model stop pointing at it.
  for (auto& D : FDatabases) D->FModel = nullptr;
}

TVelaTable* TVelaModel::FindTableImpl(const std::string& DatabaseName, const std::string& TableName) {
  for (auto& D : FDatabases) {
    // An empty database name searches every database in order, and the first table found wins.
    if (!DatabaseName.empty() && !SameText(D->FName, DatabaseName)) continue;
    if (TVelaTable* T = D->Tables()->FindTable(TableName)) return T;
  }
  return nullptr;
}

TVelaTable* TVelaModel::FindQualified(const std::string& Name) {
  // "Main.Items" first looks for Items in database Main. Failing that, the whole name is looked up
  // as a table name in every database.
  size_t Dot = Name.find('.');
  if (Dot != std::string::npos)
    if (TVelaTable* T = FindTableImpl(Name.substr(0, Dot), Name.substr(Dot + 1))) return T;
  return FindTableImpl("", Name);
}

Ref<IVelaTable> TVelaModel::FindTable(const std::string& DatabaseName, const std::string& TableName) {
  return Ref<IVelaTable>(FindTableImpl(DatabaseName, TableName));
}

Ref<IVelaTable> TVelaModel::TableByName(const std::string& TableName, const std::string& DatabaseName) {
  TVelaTable* T = FindTableImpl(DatabaseName, TableName);
  if (!T) throw EVelaException(Format("数据表[%s]不存在", TableName.c_str()), -1);
  return Ref<IVelaTable>(T);
}

Ref<IVelaDatabase> TVelaModel::GetDatabases(int Index) {
  if (Index < 0 || Index >= GetDatabaseCount()) RaiseVelaIndexError();
  return Ref<IVelaDatabase>(FDatabases[size_t(Index)].get());
}

Ref<IVelaDatabase> TVelaModel::Find(const std::string& DatabaseName) {
  for (auto& D : FDatabases)
    if (SameText(D->FName, DatabaseName)) return Ref<IVelaDatabase>(D.get());
  return nullptr;
}

Ref<IVelaDatabase> TVelaModel::New(const std::string& DatabaseName, const std::string&) {
  // The database takes the model's mode but is not added; Add must follow.
  auto D = MakeRef<TVelaDatabase>();
  D->FName = DatabaseName;
  D->FMode = FMode;
  return Ref<IVelaDatabase>(D.get());
}

void TVelaModel::Add(const Ref<IVelaDatabase>& Database) {
  auto* D = dynamic_cast<TVelaDatabase*>(Database.get());
  if (!D) throw EVelaException("数据库为空", -1);
  if (D->FModel) throw EVelaException(Format("数据库[%s]已属于其他模型", D->FName.c_str()), -1);
  D->FModel = this;
  FDatabases.push_back(Ref<TVelaDatabase>(D));
}

void TVelaModel::Clear() {
  for (auto& D : FDatabases) D->FModel = nullptr;
  FDatabases.clear();
}

void TVelaModel::SetMode(TVelaMode Mode) {
  // Modes beyond gmRuntime are refused, and every database follows the model's mode.
  if (Mode > gmRuntime) throw EVelaException(Format("模型状态 %d 无效", int(Mode)), -1);
  FMode = Mode;
  for (auto& D : FDatabases) D->FMode = Mode;
  // Property tables hold their one record by the time the model runs.
  if (Mode == gmRuntime)
    ForEachTable([](TVelaTable* T) {
      if (T->GetTableKind() == tkPropTable && T->GetRecordCount() == 0) T->Append(T->NewRecord());
    });
}

Ref<IKexEngine> TVelaModel::GetKexEngine() {
  // A model created without an expression engine uses the default one.
  if (FKexEngine) return FKexEngine;
  return VelaDefaultKexEngine();
}

Ref<IVelaTable> TVelaModel::ExecuteSQL(const std::string& SQL, bool) { return VelaExecuteSQL(this, nullptr, SQL); }

Ref<IVelaModel> TVelaModel::CreateSubModel(const Ref<IVelaSubModelInfo>&, bool, bool, bool) {
  RaiseNotImplemented("IVelaModel.CreateSubModel");
}

void TVelaModel::SortTableSchemas(std::vector<Ref<IVelaTableSchema>>& Schemas) {
  // Repeatedly takes, in the given order, the first schema none of whose
  // masters is still waiting; a cycle keeps its given order.
  std::vector<Ref<IVelaTableSchema>> Waiting = Schemas, Sorted;
  while (!Waiting.empty()) {
    size_t Pick = 0;
    for (size_t I = 0; I < Waiting.size(); ++I) {
      auto Masters = Waiting[I]->GetMasterTableSchemas();
      bool Free = true;
      for (auto& M : Masters)
        if (M != Waiting[I] && std::find(Waiting.begin(), Waiting.end(), M) != Waiting.end()) Free = false;
      if (Free) {
        Pick = I;
        break;
      }
    }
    Sorted.push_back(Waiting[Pick]);
    Waiting.erase(Waiting.begin() + long(Pick));
  }
  Schemas = std::move(Sorted);
}

void TVelaModel::EndLockObservers() {
  // Locks nest. Only the outermost end lets the tables deliver what was held back.
  if (FLockObservers == 0) return;
  if (--FLockObservers > 0) return;
  ForEachTable([](TVelaTable* T) { T->LockEnded(); });
}

void TVelaModel::EndTransaction() {
  // Only the outermost end discards the undo log; inner ends only count down.
  if (FTransactions > 0 && --FTransactions == 0) FUndo.clear();
}

// Takes back every change since the outermost BeginTransaction, newest
// first, and ends the transaction. Observers hear one rebuild per table.
void TVelaModel::Rollback() {
  // FUndoing keeps a rollback started inside one from running again. Observers stay locked
  // throughout, so each table's changes add up to one rebuild when the lock ends.
  if (FUndoing) return;
  FUndoing = true;
  BeginLockObservers();
  try {
    while (!FUndo.empty()) {
      TUndo U = std::move(FUndo.back());
      FUndo.pop_back();
      TVelaTable* T = U.Table.get();
      TVelaRecord* R = U.Rec.get();
      switch (U.Kind) {
        case TUndo::Insert:
          // Each entry checks the record's state first, so an entry whose change no longer applies
          // is skipped.
          if (R->FInTable && R->Table() == T) T->RemoveAt(size_t(R->FRecNo));
          break;
        case TUndo::Delete:
          // The saved position is clamped to the table's current length.
          if (!R->FInTable) T->InsertAt(std::min(U.A, T->GetRecordCount()), R);
          break;
        // Moving from B back to A reverses a move from A to B.
        case TUndo::Move: T->Move(U.B, U.A); break;
        case TUndo::Update: R->WriteCell(U.A, std::move(U.Old), nullptr); break;
        case TUndo::Clear:
          for (size_t I = 0; I < U.Records.size(); ++I)
            if (!U.Records[I]->FInTable) T->InsertAt(std::min(int(I), T->GetRecordCount()), U.Records[I].get());
          break;
        case TUndo::Order: T->RestoreOrder(U.Records); break;
      }
    }
  } catch (...) {
    // On a failure the rest of the log is dropped and the transaction ended, and the lock is still
    // released.
    FUndo.clear();
    FTransactions = 0;
    FUndoing = false;
    EndLockObservers();
    throw;
  }
  FTransactions = 0;
  FUndoing = false;
  EndLockObservers();
}

void TVelaModel::BeginUpdate() {
  // Calls nest. Only the first opens the bracket on every table, and only the last EndUpdate
  // closes it.
  if (FUpdates++ == 0) ForEachTable([](TVelaTable* T) { T->UpdateBracket(true); });
}

void TVelaModel::EndUpdate() {
  if (FUpdates == 0) return;
  if (--FUpdates == 0) {
    ForEachTable([](TVelaTable* T) { T->UpdateBracket(false); });
    VelaExprUpdateEnded(this);
  }
}

void TVelaModel::EndPauseCommand() {
  if (FPauseCommands > 0) --FPauseCommands;
}

void TVelaModel::BatchRemoveRecord(const Ref<IVelaRecordList>& RecordList) {
  if (!RecordList) return;
  BeginUpdate();
  try {
    for (int I = 0; I < RecordList->GetCount(); ++I) {
      auto* R = dynamic_cast<TVelaRecord*>(RecordList->GetRecords(I).get());
      // FRecNo is read at each step because every delete renumbers the records after it. Records
      // outside any table are skipped, and the update bracket is closed on both paths.
      if (R && R->FInTable && R->Table()) R->Table()->Delete(R->FRecNo);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---------------------------------------------------------------------------
// Views.

TVelaView::TVelaView(TVelaTable* Table, bool Live, TVelaRecordEvent Event)
    : FTable(Table), FLive(Live), FEvent(std::move(Event)) {
  // The view fills itself and registers with the table, which then forwards changes to it; the
  // destructor deregisters it.
  Fill();
  FTable->AddView(this);
}

TVelaView::~TVelaView() { FTable->RemoveView(this); }

void TVelaView::Fill() {
  FRecords.clear();
  for (auto& R : FTable->Records())
    if (Accepts(R.get())) FRecords.push_back(R);
  Order();
}

// Key order first, then table order among equal keys (a stable sort).
void TVelaView::Order() {
  // -2 means no sort, i.e. table order; -1 means by tag; any other value is a field index.
  if (FSortField == -2) return;
  int F = FSortField;
  std::stable_sort(FRecords.begin(), FRecords.end(), [F](const Ref<TVelaRecord>& A, const Ref<TVelaRecord>& B) {
    if (F == -1) return A->FTag < B->FTag;
    return CompareCells(A->Cell(F), B->Cell(F)) < 0;
  });
}

size_t TVelaView::PositionFor(TVelaRecord* R) const {
  // Binary search for where R belongs, assuming the view is ordered by key and then by record
  // number. An unsorted view goes by record number alone, which is table order.
  int F = FSortField;
  auto Before = [&](const Ref<TVelaRecord>& X) {
    if (F != -2) {
      int C = F == -1 ? (X->FTag < R->FTag ? -1 : X->FTag > R->FTag) : CompareCells(X->Cell(F), R->Cell(F));
      if (C != 0) return C < 0;
    }
    return X->FRecNo < R->FRecNo;
  };
  return size_t(std::partition_point(FRecords.begin(), FRecords.end(), Before) - FRecords.begin());
}

int TVelaView::Find(TVelaRecord* R) const {
  for (size_t I = 0; I < FRecords.size(); ++I)
    if (FRecords[I].get() == R) return int(I);
  return -1;
}

void TVelaView::Sync() {
  // Live views refill from the table, filter and sort included. Static views keep their own list
  // and only drop records that left the table.
  if (!FDirty) return;
  FDirty = false;
  if (FLive) {
    Fill();
  } else {
    FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                  [&](const Ref<TVelaRecord>& R) { return !R->FInTable || R->Table() != FTable.get(); }),
                   FRecords.end());
  }
}

Ref<IVelaTable> TVelaView::GetTable() { return Ref<IVelaTable>(FTable.get()); }

int TVelaView::GetRecordCount() {
  Sync();
  return int(FRecords.size());
}

Ref<IVelaRecord> TVelaView::GetRecords(int Index) {
  Sync();
  if (Index < 0 || Index >= int(FRecords.size())) RaiseVelaIndexError();
  return Ref<IVelaRecord>(FRecords[size_t(Index)].get());
}

int TVelaView::IndexOf(const Ref<IVelaRecord>& Record) {
  Sync();
  return Find(dynamic_cast<TVelaRecord*>(Record.get()));
}

void TVelaView::Insert(int Index, const Ref<IVelaRecord>& Record) {
  Sync();
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  if (!R) throw EVelaException("记录为空", -1);
  if (Index == -1) Index = int(FRecords.size());
  if (Index < 0 || Index > int(FRecords.size())) RaiseVelaIndexError();
  // In the table just before the record now at that view position.
  int TableIndex = Index < int(FRecords.size()) ? FRecords[size_t(Index)]->FRecNo : FTable->GetRecordCount();
  FTable->InsertAt(TableIndex, R);
  // A live view gets the record through the table's notice. A static view puts it at the requested
  // position itself and tells its observers, unless the table is quiet.
  if (!FLive && Find(R) < 0) {
    FRecords.insert(FRecords.begin() + Index, Ref<TVelaRecord>(R));
    if (!FTable->Quiet()) {
      auto Snapshot = FObservers.Snapshot();
      for (auto& O : Snapshot) O->OnInsertRecord(this, Index);
    }
  }
}

void TVelaView::SetFilter(const std::string& Filter) {
  ApplyFilter(Filter);
  Rebuilt();
}

void TVelaView::ApplyFilter(const std::string& Filter) {
  // The filter becomes a test before anything changes, so a faulty one leaves the view as it was.
  TVelaRecordEvent Test = VelaFilterEvent(FTable.get(), Filter);
  FFilter = Filter;
  FFilterTest = std::move(Test);
  Sync();
  if (FLive) {
    Fill();
  } else if (FFilterTest) {
    FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                  [&](const Ref<TVelaRecord>& R) { return !FFilterTest(R.get()); }),
                   FRecords.end());
  }
}

void TVelaView::Sort(const std::string& FieldExpr) {
  // Orders only this view's list. The sort is stable, so equal keys keep their previous view
  // order.
  std::string Key = Trim(FieldExpr);
  int F;
  if (SameText(Key, "@Tag")) {
    F = -1;
  } else {
    F = FTable->Schema()->Fields()->IndexOf(Key);
    if (F < 0) RaiseNotImplemented("IVelaView.Sort");
  }
  Sync();
  FSortField = F;
  Order();
  Rebuilt();
}

int TVelaView::Seek(const Variant& Value, TVelaSeekOption) {
  Sync();
  return SeekSorted(FRecords, FTable->Schema(), FSortField, Value);
}

Ref<IVelaView> TVelaView::CreateStaticView(const std::string& Filter) {
  // The new view starts from this view's current records, not the table's, and is narrowed from
  // there.
  VelaFilterEvent(FTable.get(), Filter);  // a faulty filter raises before anything is made
  Sync();
  auto V = MakeRef<TVelaView>(FTable.get(), false, FEvent);
  V->Assign(FRecords);
  if (!TrimView(Filter).empty()) V->ApplyFilter(Filter);
  return Ref<IVelaView>(V.get());
}

void TVelaView::Refresh() {
  // Forces a full catch-up: a live view refills, a static one only drops removed records, and then
  // both are sorted again.
  FDirty = true;
  Sync();
  Order();
  Rebuilt();
}

void TVelaView::AttachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Attach(Observer); }
void TVelaView::DetachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Detach(Observer); }
bool TVelaView::ObserverExist(const Ref<IVelaViewObserver>& Observer) { return FObservers.Exist(Observer); }

void TVelaView::Inserted(TVelaRecord* R) {
  Sync();
  // Static views ignore table inserts. A live view places an accepted record where its order puts
  // it.
  if (!FLive || !Accepts(R)) return;
  size_t At = PositionFor(R);
  FRecords.insert(FRecords.begin() + long(At), Ref<TVelaRecord>(R));
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnInsertRecord(this, int(At));
}

void TVelaView::Deleted(TVelaRecord* R) {
  Sync();
  int At = Find(R);
  if (At < 0) return;
  // Hold keeps the record alive while observers hear of its removal.
  Ref<TVelaRecord> Hold = FRecords[size_t(At)];
  FRecords.erase(FRecords.begin() + At);
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnDeleteRecord(this, R);
}

void TVelaView::Moved(TVelaRecord* R) {
  Sync();
  // Sorted views keep key order whatever the table does, and static views keep their own order.
  if (!FLive || FSortField != -2) return;
  int From = Find(R);
  if (From < 0) return;
  Ref<TVelaRecord> Hold = FRecords[size_t(From)];
  FRecords.erase(FRecords.begin() + From);
  size_t To = PositionFor(R);
  FRecords.insert(FRecords.begin() + long(To), Hold);
  // The record is always put back; observers hear only of a real change of position.
  if (size_t(From) == To) return;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnMoveRecord(this, From, int(To));
}

void TVelaView::Updated(TVelaRecord* R, TVelaField* F) {
  Sync();
  // Table-wide marks pass a null record and field and end here.
  if (!R || !F) return;
  // A write can take a record into a filtered live view or out of it.
  if (FLive && (FFilterTest || FEvent)) {
    bool In = Find(R) >= 0, Passes = Accepts(R);
    if (!In && Passes) return Inserted(R);
    if (In && !Passes) return Deleted(R);
  }
  // Observers hear only of writes to records in the view.
  if (Find(R) < 0) return;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnUpdateField(this, F);
}

void TVelaView::Rebuilt() {
  // Clears the rebuild mark and forces a full catch-up before observers rebuild. In load mode the
  // observers are not told.
  FNeedRebuild = false;
  FDirty = true;
  Sync();
  if (FTable->Quiet()) return;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnBeginUpdate();
  for (auto& O : Snapshot) O->OnRebuild(this);
  for (auto& O : Snapshot) O->OnEndUpdate();
}

void TVelaView::Begin() {
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnBeginUpdate();
}

void TVelaView::End() {
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnEndUpdate();
}
