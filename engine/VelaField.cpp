/*
 * Reads and writes one value of a record by its position, converting between stored cells, text,
 * numbers, booleans, variants and streams. Each field delegates to its owning record, which stores
 * the cells and refuses bad conversions in WriteConverted. Calculated, expression and
 * null-expression values come from VelaComputeCell on every read rather than from storage. Lookup
 * fields also build pick lists from a line list, a table, a select query or enum captions.
 * TablePickItems binds the lookup condition to the owning record so that it can name that record's
 * fields.
 */
#include "VelaField.h"

#include <cctype>
#include <memory>

#include "Classes.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "VelaException.h"
#include "VelaModel.h"
#include "VelaRecord.h"
#include "VelaRecordBinder.h"
#include "VelaTable.h"

namespace {

bool IsComputed(TVelaFieldSchema* FS) { return FS->FFieldKind == fkCalc || FS->FFieldKind == fkExpr; }

}  // namespace

// ---------------------------------------------------------------------------
// Typed access by index, shared by records and fields.

bool NeedsCompute(TVelaRecord& R, TVelaFieldSchema* FS, int I) {
  // A null-expression field computes only while its stored cell is Null and it has an expression.
  // Once data is written, the stored value is read instead.
  return IsComputed(FS) || (FS->FFieldKind == fkNullExprData && CellIsNull(R.Cell(I)) && !FS->FNullExpr.empty());
}

std::string ReadString(TVelaRecord& R, int I) {
  TVelaFieldSchema* FS = R.Schema()->Fields()->Item(I);
  if (NeedsCompute(R, FS, I)) {
    TVelaCell C;
    // When the computation fails, an empty string is returned rather than an error.
    return VelaComputeCell(R, I, C) ? CellToString(FS->FDataType, C) : std::string();
  }
  const TVelaCell& C = R.Cell(I);
  // An enum cell that holds its Int() alternative reads as its caption. A value with no caption
  // falls through to the plain text conversion.
  if (FS->FFieldKind == fkEnum && C.index() == 1) {
    std::string Caption;
    if (static_cast<TVelaEnumFieldSchema*>(FS)->CaptionOf(C.Int(), Caption)) return Caption;
  }
  return CellToString(FS->FDataType, C);
}

void WriteString(TVelaRecord& R, int I, const std::string& Text) {
  TVelaFieldSchema* FS = R.Schema()->Fields()->Item(I);
  TVelaCell C;
  // An expression field stores the text as given, with no conversion, because the text is the
  // expression itself.
  if (FS->FFieldKind == fkExpr) {
    R.WriteCell(I, TVelaCell(Text), nullptr);
    return;
  }
  if (FS->FFieldKind == fkEnum) {
    int V;
    // The trimmed text is matched against the enum captions. Text that matches none is converted
    // as ordinary data below, so a numeric value can still be written.
    if (static_cast<TVelaEnumFieldSchema*>(FS)->GetEnumValues(Trim(Text), V)) {
      R.WriteConverted(I, CellFromInt64(FS->FDataType, V, C), std::move(C), Text);
      return;
    }
  }
  R.WriteConverted(I, CellFromString(FS->FDataType, Text, C), std::move(C), Text);
}

TVelaFieldSchema* FieldSchemaOf(TVelaRecord& R, int I) { return R.Schema()->Fields()->Item(I); }

const TVelaCell& ValueCell(TVelaRecord& R, int I) {
  if (!NeedsCompute(R, FieldSchemaOf(R, I), I)) return R.Cell(I);
  thread_local TVelaCell Computed;
  TVelaCell C;
  // A failed computation reads as an empty cell, which is Null.
  if (!VelaComputeCell(R, I, C)) C = TVelaCell();
  Computed = std::move(C);
  return Computed;
}

// ---------------------------------------------------------------------------
// Fields.

TVelaRecord& TVelaField::Rec() {
  // The record clears FRecord when it goes, so any later access through the field throws here.
  if (!FRecord) throw EVelaException("字段所属的记录已不存在", -1);
  return *FRecord;
}

std::string TVelaField::GetFieldName() { return FieldSchemaOf(Rec(), FIndex)->FFieldName; }
Ref<IVelaFieldSchema> TVelaField::GetFieldSchema() { return Ref<IVelaFieldSchema>(FieldSchemaOf(Rec(), FIndex)); }
TVelaFieldKind TVelaField::GetFieldKind() { return FieldSchemaOf(Rec(), FIndex)->FFieldKind; }
TVelaDataType TVelaField::GetDataType() { return FieldSchemaOf(Rec(), FIndex)->FDataType; }

Ref<IVelaRecord> TVelaField::GetRecord() {
  // Unlike Rec, this answers null for a record that is still linked but marked deleted.
  if (!FRecord || FRecord->FDeleted) return nullptr;
  return Ref<IVelaRecord>(FRecord);
}

std::string TVelaField::GetAsString() { return ReadString(Rec(), FIndex); }
void TVelaField::SetAsString(const std::string& Value) { WriteString(Rec(), FIndex, Value); }
int TVelaField::GetAsInteger() { return Rec().GetAsIntegerOf(FIndex); }

void TVelaField::SetAsInteger(int Value) {
  TVelaCell C;
  // The value's text only serves the message of a refused value.
  bool Ok = CellFromInt64(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C);
  Rec().WriteConverted(FIndex, Ok, std::move(C), Ok ? std::string() : IntToStr(Value));
}

double TVelaField::GetAsFloat() { return CellToFloat(GetDataType(), ValueCell(Rec(), FIndex)); }

void TVelaField::SetAsFloat(double Value) {
  TVelaCell C;
  bool Ok = CellFromFloat(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C);
  Rec().WriteConverted(FIndex, Ok, std::move(C), Ok ? std::string() : FloatToStr(Value));
}

bool TVelaField::GetAsBoolean() { return CellToBool(GetDataType(), ValueCell(Rec(), FIndex)); }

void TVelaField::SetAsBoolean(bool Value) {
  TVelaCell C;
  // The boolean's text is passed even when the conversion succeeds, and it serves the error
  // message.
  Rec().WriteConverted(FIndex, CellFromBool(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C), std::move(C),
                       Value ? "True" : "False");
}

Variant TVelaField::GetAsVariant() { return Rec().GetValueOf(FIndex); }

void TVelaField::SetAsVariant(const Variant& Value) {
  TVelaCell C;
  const bool Ok = CellFromVariant(CellTypeOf(FieldSchemaOf(Rec(), FIndex)), Value, C);
  // The value as text is for the error message only.
  Rec().WriteConverted(FIndex, Ok, std::move(C),
                       Ok ? std::string() : Value.IsArray() ? std::string("(array)") : Value.AsString());
}

std::u16string TVelaField::GetAsWideString() { return UTF8ToUTF16(GetAsString()); }
void TVelaField::SetAsWideString(const std::u16string& Value) { SetAsString(UTF16ToUTF8(Value)); }
bool TVelaField::GetIsNull() { return Rec().GetIsNullOf(FIndex); }

void TVelaField::SetIsNull(bool Value) {
  // Passing false leaves the cell unchanged; only true writes an empty cell.
  if (Value) Rec().WriteCell(FIndex, TVelaCell(), this);
}

bool TVelaField::GetDataIsNull() {
  // Nested-table fields never count as null. Other fields check the stored cell and ignore any
  // computed value, unlike GetIsNull.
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
  // A field that is not computed is never invalid. A computed one is evaluated again just to learn
  // whether that succeeds.
  if (!NeedsCompute(Rec(), FS, FIndex)) return false;
  TVelaCell C;
  return !VelaComputeCell(Rec(), FIndex, C);
}

bool TVelaField::GetReadonly() {
  TVelaFieldKind K = GetFieldKind();
  // Expression fields are not read-only, because their expression text can be written.
  return K == fkCalc || K == fkNestedTable;
}

std::string TVelaField::GetExpression() {
  if (GetFieldKind() != fkExpr) return std::string();
  return CellToString(dtText, Rec().Cell(FIndex));
}

void TVelaField::SetExpression(const std::string& Text) {
  if (GetFieldKind() != fkExpr)
    Rec().RaiseFieldError(FIndex, Format("字段[%s]不是表达式字段", GetFieldName().c_str()));
  // Reached only for expression fields; the text is stored as the new expression.
  Rec().WriteCell(FIndex, TVelaCell(Text), this);
}

Ref<IVelaTable> TVelaField::GetAsTable() { return Ref<IVelaTable>(Rec().Nested(FIndex)); }

void TVelaField::SaveToStream(TStream& Stream) {
  TVelaFieldSchema* FS = FieldSchemaOf(Rec(), FIndex);
  // The stored cell is written, never a computed value, so an expression field saves its
  // expression text.
  Stream.WriteString(CellToString(CellTypeOf(FS), Rec().Cell(FIndex)));
}

void TVelaField::LoadFromStream(TStream& Stream) {
  std::string Bytes = Stream.ReadToEnd();
  TVelaFieldSchema* FS = FieldSchemaOf(Rec(), FIndex);
  // Text storage takes the bytes as they are. Any other storage parses them through SetAsString,
  // which also matches enum captions.
  if (StorageOf(CellTypeOf(FS)) == TVelaStorage::Text)
    Rec().WriteCell(FIndex, TVelaCell(std::move(Bytes)), this);
  else
    SetAsString(Bytes);
}

void TVelaField::Assign(const Ref<IVelaField>& Source) {
  if (!Source) throw EVelaException("字段为空", -1);
  // Between two expression fields the expression text is copied, not its computed value.
  if (Source->GetFieldKind() == fkExpr && GetFieldKind() == fkExpr) {
    SetExpression(Source->GetExpression());
    return;
  }
  SetAsVariant(Source->GetAsVariant());
}

// ---------------------------------------------------------------------------
// Pick lists of lookup fields.

namespace {

// Each trimmed, non-empty line is caption and value.
void ListPickItems(const std::string& Text, std::vector<TVelaPickItem>& Items) {
  size_t Start = 0;
  // Splits on CR, LF or CRLF. For example, "a\r\nb" gives "a" and "b": at the CR, End moves onto
  // the LF so the pair counts as one break. Empty text passes once with an empty line and adds
  // nothing.
  while (Start <= Text.size()) {
    size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Trim(std::string_view(Text).substr(Start, End - Start));
    if (!Line.empty()) Items.push_back({Line, Variant(Line)});
    if (End + 1 < Text.size() && Text[End] == '\r' && Text[End + 1] == '\n') ++End;
    Start = End + 1;
  }
}

// A statement of the query dialect that only reads: the first word is select.
bool IsSelectStatement(const std::string& SQL) {
  std::string_view S = TrimView(SQL);
  const std::string_view Word = "select";
  if (S.size() < Word.size() || !SameText(S.substr(0, Word.size()), Word)) return false;
  // The word must stand alone. "select *" and "select*" pass, while "selection" and "select_x"
  // fail because a letter, digit or underscore follows.
  return S.size() == Word.size() || !(std::isalnum(uint8_t(S[Word.size()])) || S[Word.size()] == '_');
}

// The records of Source that meet the condition (?f naming Owner's fields):
// caption from the description (a field, else an expression on the lookup
// record), value from the result field (the first column without a name).
void TablePickItems(TVelaRecord& Owner, TVelaFieldSchema& FS, TVelaTable& Source,
                    std::vector<TVelaPickItem>& Items) {
  TVelaTableSchema* Schema = Source.Schema();
  TVelaModel* Model = Source.Model() ? Source.Model() : Owner.Table()->Model();
  // The binder points at the owning record, so the condition's field references read that record's
  // values while the condition is tested against each source record.
  auto Outer = MakeRef<TVelaRecordBinder>(Owner.Schema(), Owner.Table(), Owner.Table()->Model(), false);
  Outer->FRecord = &Owner;
  const std::string CondText = Trim(FS.FLookupCondition);
  std::unique_ptr<TVelaBoundExpr> Cond;
  if (!CondText.empty())
    Cond = std::make_unique<TVelaBoundExpr>(Schema, &Source, Model, false, CondText, Outer.get());
  const int FieldCount = Schema->Fields()->Count();
  const std::string ResultName = Trim(FS.FLookupResult);
  // With no result name, the first column is used. A source with no fields gives -1, and the error
  // below follows.
  const int ResultIndex = ResultName.empty() ? (FieldCount > 0 ? 0 : -1) : Schema->Fields()->IndexOf(ResultName);
  if (ResultIndex < 0) RaiseVelaErrorFmt(-1, "查找结果字段[%s]不存在", ResultName.c_str());
  const std::string DescText = Trim(FS.FLookupDescription);
  // The description defaults to the result column. A description that names no field is compiled
  // as an expression instead, and it is bound without the owning record.
  const int DescIndex = DescText.empty() ? ResultIndex : Schema->Fields()->IndexOf(DescText);
  std::unique_ptr<TVelaBoundExpr> Desc;
  if (DescIndex < 0) Desc = std::make_unique<TVelaBoundExpr>(Schema, &Source, Model, false, DescText);
  for (const Ref<TVelaRecord>& R : std::vector<Ref<TVelaRecord>>(Source.Records())) {
    if (Cond && !Cond->Test(R.get())) continue;
    // The caption is the description as text, and the value is the result column's variant.
    std::string Caption = Desc ? Desc->Eval(R.get()).AsString() : ReadString(*R, DescIndex);
    Items.push_back({std::move(Caption), R->GetValueOf(ResultIndex)});
  }
}

}  // namespace

std::vector<TVelaPickItem> TVelaField::GetPickList() {
  TVelaFieldSchema* FS = FieldSchemaOf(Rec(), FIndex);
  std::vector<TVelaPickItem> R;
  switch (FS->FLookupKind) {
    case lkList:
      ListPickItems(FS->FLookupList, R);
      return R;
    case lkTable: {
      TVelaTable* Own = Rec().Table();
      const std::string Name = Trim(FS->FLookupTableName);
      Ref<IVelaTable> T;
      // A dotted name is split at its first dot, and both trimmed parts go to the model. For
      // example, "a.b" becomes FindTable("a", "b"). A plain name is looked up in the table's
      // database when it has one, and otherwise in the model with an empty first part.
      const size_t Dot = Name.find('.');
      if (Dot != std::string::npos)
        T = Own->GetModel()->FindTable(Trim(Name.substr(0, Dot)), Trim(Name.substr(Dot + 1)));
      else if (Ref<IVelaDatabase> Db = Own->GetDatabase())
        T = Db->FindTable(Name);
      else
        T = Own->GetModel()->FindTable("", Name);
      auto* Source = dynamic_cast<TVelaTable*>(T.get());
      if (!Source) RaiseVelaErrorFmt(-1, "查找表[%s]不存在", Name.c_str());
      TablePickItems(Rec(), *FS, *Source, R);
      return R;
    }
    case lkSQL: {
      // The statement comes from a model file: only a query may run.
      if (!IsSelectStatement(FS->FLookupSQL))
        RaiseVelaErrorFmt(-1, "查找SQL只能是select语句[%s]", Trim(FS->FLookupSQL).c_str());
      // The query runs through the owning table's model, and its result table supplies the items
      // just like a lookup table.
      Ref<IVelaTable> T = Rec().Table()->GetModel()->ExecuteSQL(FS->FLookupSQL, false);
      auto* Source = dynamic_cast<TVelaTable*>(T.get());
      if (!Source) RaiseVelaErrorFmt(-1, "查找SQL没有结果[%s]", Trim(FS->FLookupSQL).c_str());
      TablePickItems(Rec(), *FS, *Source, R);
      return R;
    }
    default:
      break;
  }
  // Fields with no lookup source fall back to their enum captions when they are enums. Every other
  // field gives an empty list. A caption whose value is not found keeps V at 0.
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
