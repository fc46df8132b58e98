#include "VelaSchemas.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "SysUtils.h"
#include "VelaModel.h"
#include "VelaException.h"
#include "VelaField.h"
#include "VelaFirstError.h"
#include "VelaRecordBinder.h"
#include "VelaValues.h"

void RaiseVelaIndexError() { throw EVelaException("下标访问越界", -1); }

// ---------------------------------------------------------------------------

std::atomic<uint64_t> GVelaSchemaStamp{0};

namespace {
std::atomic<uint64_t> GDataStamp{0};

bool AnyTableHoldsRecords(TVelaTableSchema* Schema) {
  bool Held = false;
  Schema->ForEachTable([&](TVelaTable* T) { Held = Held || T->GetRecordCount() > 0; });
  return Held;
}

// Keys and enumerations are integers: the model file's reader refuses such
// a field of another type.
void CheckIntegerKind(const TVelaFieldSchema* F, TVelaFieldKind Kind, TVelaDataType Type) {
  const TVelaBaseDataType Base = BaseDataTypeOf(Type);
  if ((Kind == fkPrimaryKey || Kind == fkForeignKey || Kind == fkEnum) && Base != bdtInteger && Base != bdtInt64)
    throw EVelaException(Format("字段[%s]必须是整数类型", F->FFieldName.c_str()), -1);
}
}  // namespace

uint64_t VelaSchemaChanged() { return GVelaSchemaStamp.fetch_add(1, std::memory_order_relaxed) + 1; }
void VelaDataChanged() { GDataStamp.fetch_add(1, std::memory_order_relaxed); }
uint64_t VelaDataStamp() { return GDataStamp.load(std::memory_order_relaxed); }

int TVelaConstDefs::IndexOf(const std::string& Code) {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I]->FCode, Code)) return int(I);
  return -1;
}

Ref<IVelaConstDef> TVelaConstDefs::Find(const std::string& Code) {
  int I = IndexOf(Code);
  return I < 0 ? nullptr : Ref<IVelaConstDef>(FItems[size_t(I)].get());
}

// ---------------------------------------------------------------------------

void TVelaAfterUpdateFieldEventList::Attach(const TVelaFieldUpdateEvent& Handler, const std::string& Description,
                                            bool AllowDuplicate) {
  if (!AllowDuplicate && Exist(Handler)) return;
  FHandlers.push_back({Handler, Description});
}

void TVelaAfterUpdateFieldEventList::Detach(const TVelaFieldUpdateEvent& Handler) {
  for (size_t I = FHandlers.size(); I-- > 0;)
    if (FHandlers[I].Handler.SameAs(Handler)) {
      FHandlers.erase(FHandlers.begin() + long(I));
      return;
    }
}

bool TVelaAfterUpdateFieldEventList::Exist(const TVelaFieldUpdateEvent& Handler) {
  for (auto& E : FHandlers)
    if (E.Handler.SameAs(Handler)) return true;
  return false;
}

// Every handler hears of the write, whatever one before it raised.
void TVelaAfterUpdateFieldEventList::Fire(IVelaField* Field) {
  auto Snapshot = FHandlers;
  TVelaFirstError Error;
  for (auto& E : Snapshot)
    if (E.Handler.Call) Error.Run([&] { E.Handler.Call(Field); });
  Error.Raise();
}

TVelaAfterUpdateFieldEventList* TVelaFieldEventContainer::List() {
  if (!FList) FList = MakeRef<TVelaAfterUpdateFieldEventList>();
  return FList.get();
}

// ---------------------------------------------------------------------------

TVelaFieldSchema::TVelaFieldSchema(TVelaFieldKind Kind)
    : FFieldKind(Kind), FExtPropDefs(MakeRef<TVelaExtPropDefs>()),
      FEvents(MakeRef<TVelaFieldEventContainer>()) {
  if (Kind == fkPrimaryKey || Kind == fkForeignKey || Kind == fkEnum) FDataType = dtLongInt;
  if (Kind == fkNestedTable) FDataType = dtTable;
}

TVelaFieldSchema::~TVelaFieldSchema() = default;

Ref<TVelaFieldSchema> TVelaFieldSchema::Create(TVelaFieldKind Kind) {
  switch (Kind) {
    case fkForeignKey: return MakeRef<TVelaForeignKeyFieldSchema>();
    case fkEnum: return MakeRef<TVelaEnumFieldSchema>();
    case fkCalc: return MakeRef<TVelaCalcFieldSchema>();
    case fkExpr:
    case fkNullExprData: return MakeRef<TVelaNullExprDataFieldSchema>(Kind);
    case fkNestedTable: return MakeRef<TVelaNestedTableFieldSchema>();
    case fkPrimaryKey:
    case fkNormalData: return MakeRef<TVelaFieldSchema>(Kind);
  }
  throw EVelaException(Format("字段类型 %d 无效", int(Kind)), -1);
}

namespace {

// A text of a schema that names fields, and where its names are read.
struct TSchemaText {
  std::string* Text;
  TVelaNameScope Scope;
  TVelaTableSchema* Owner;
  // A field's name alone, not an expression: read as the field of that
  // name in Scope's schema.
  bool Plain = false;
  // ?f names the fields of Owner's record (a lookup's condition).
  bool ReadsOwner = false;
};

// The table a lookup field's records come from, found as its pick list
// finds it.
TVelaTable* LookupTableOf(TVelaFieldSchema* F, TVelaTableSchema* S, TVelaModel* Model) {
  if (F->FLookupKind != lkTable || !Model) return nullptr;
  const std::string Name = Trim(F->FLookupTableName);
  const size_t Dot = Name.find('.');
  if (Dot != std::string::npos) return Model->FindTableImpl(Trim(Name.substr(0, Dot)), Trim(Name.substr(Dot + 1)));
  TVelaTable* Ctx = S->ContextTable();
  if (TVelaDatabase* Db = Ctx ? Ctx->Database() : nullptr)
    return dynamic_cast<TVelaTable*>(Db->FindTable(Name).get());
  return Model->FindTableImpl("", Name);
}

// Every text of S (and of its nested schemas) that names fields. Constants'
// values are not among them: their text is a literal or text, never read
// for names.
void CollectTexts(TVelaTableSchema* S, TVelaModel* Model, std::vector<TSchemaText>& Out) {
  const TVelaNameScope Own{S, S->FTable, Model, nullptr};
  auto Expr = [&](std::string& T, const TVelaNameScope& Scope) {
    if (!T.empty()) Out.push_back({&T, Scope, S});
  };
  auto Plain = [&](std::string& T, const TVelaNameScope& Scope) {
    if (!Trim(T).empty()) Out.push_back({&T, Scope, S, true});
  };
  for (int I = 0; I < S->Fields()->Count(); ++I) {
    TVelaFieldSchema* F = S->Fields()->Item(I);
    for (std::string* T : {&F->FCalcExpr, &F->FNullExpr, &F->FDefaultExpr, &F->FReadonlyExpr, &F->FConstraint})
      Expr(*T, Own);
    if (TVelaTable* L = LookupTableOf(F, S, Model)) {
      // The condition reads the lookup's records, ?f the field's own.
      const TVelaNameScope Lookup{L->Schema(), L, Model, nullptr};
      if (!F->FLookupCondition.empty()) Out.push_back({&F->FLookupCondition, Lookup, S, false, true});
      Plain(F->FLookupResult, Lookup);
      if (L->Schema()->Fields()->IndexOf(Trim(F->FLookupDescription)) >= 0)
        Plain(F->FLookupDescription, Lookup);
      else
        Expr(F->FLookupDescription, Lookup);
    }
    if (F->FFieldKind == fkNestedTable && F->FNestedSchema) CollectTexts(F->FNestedSchema.get(), Model, Out);
  }
  for (auto& M : S->Macros()->Items()) Expr(M->FValueExpr, Own);
  for (int K = 0; K < 4; ++K)
    for (auto& R : S->Rules(K)->Items()) Expr(R->FConstraint, Own);
  for (auto& R : S->ReadonlyRules()->Items()) {
    Expr(R->FRecordConstraint, Own);
    Expr(R->FFieldConstraint, Own);
  }
  TVelaKeyValueMacroDef* KV = S->KeyValueMacro();
  for (std::string* T : {&KV->FCodeFieldName, &KV->FDescriptionFieldName, &KV->FValueFieldName}) Plain(*T, Own);
}

// T with R applied; T itself when it does not read as a text of names.
std::string Renamed(const TSchemaText& T, TVelaFieldRename& R) {
  if (T.Plain) {
    const int I = T.Scope.Schema->Fields()->IndexOf(Trim(*T.Text));
    TVelaFieldSchema* F = I < 0 ? nullptr : T.Scope.Schema->Fields()->Item(I);
    char B[32];
    std::snprintf(B, sizeof B, "F%p", static_cast<void*>(F));
    R.Meanings.emplace_back(F ? B : "-");
    return F && F == R.Target ? R.New : *T.Text;
  }
  // A lookup condition's ?f reads the record of the field it belongs to.
  TVelaNameScope Scope = T.Scope;
  const TVelaNameScope Own{T.Owner, T.Owner->FTable, T.Scope.Model, nullptr};
  if (T.ReadsOwner) Scope.Outer = &Own;
  try {
    return VelaRenameFieldIn(*T.Text, Scope, R);
  } catch (const EKexError&) {
    R.Meanings.assign(1, "-");
    return *T.Text;
  }
}

// Whether names read After as they read Before, name by name; a name that
// (in part) meant nothing before may come to mean a field, as a text
// waiting for it would.
bool SameMeanings(const std::vector<std::string>& Before, const std::vector<std::string>& After) {
  if (Before.size() != After.size()) return false;
  for (size_t I = 0; I < Before.size(); ++I)
    if (Before[I] != After[I] && Before[I].find('-') == std::string::npos) return false;
  return true;
}

}  // namespace

void TVelaFieldSchema::SetFieldName(const std::string& Value) {
  if (Value == FFieldName) return;
  if (FTableSchema) FTableSchema->Fields()->CheckChange();
  // The texts of the model that name the field follow it, so that what they
  // compute is what they computed and reads back so from the model file. A
  // rename outside design mode gets this far only while no record holds a
  // cell of the field, and is the same design edit then: left behind, a
  // text would name a field that is gone. (A field named as it is made, the
  // way a model is read, had no name a text could hold.)
  std::vector<TSchemaText> Texts;
  std::vector<std::string> NewTexts;
  if (FTableSchema && !FFieldName.empty()) {
    TVelaTable* Ctx = FTableSchema->ContextTable();
    TVelaModel* Model = Ctx ? Ctx->Model() : nullptr;
    if (Model) {
      Model->ForEachTable([&](TVelaTable* T) { CollectTexts(T->Schema(), Model, Texts); });
    } else {
      TVelaTableSchema* Root = FTableSchema;
      while (Root->FOwnerField && Root->FOwnerField->OwnerSchema()) Root = Root->FOwnerField->OwnerSchema();
      CollectTexts(Root, nullptr, Texts);
    }
    std::vector<std::vector<std::string>> Before;
    for (const TSchemaText& T : Texts) {
      TVelaFieldRename R{this, Value, {}};
      NewTexts.push_back(Renamed(T, R));
      Before.push_back(std::move(R.Meanings));
    }
    // Read the texts as they would read after the rename: one whose names
    // would then mean something else (the new name a constant's, a
    // table's or another field's it reads) refuses the rename.
    struct TTrial {
      TVelaFieldSchema* F;
      std::string Old;
      TTrial(TVelaFieldSchema* Field, const std::string& Value) : F(Field), Old(Field->FFieldName) {
        F->FFieldName = Value;
        F->FTableSchema->Fields()->DropNameIndex();
      }
      ~TTrial() {
        F->FFieldName = std::move(Old);
        F->FTableSchema->Fields()->DropNameIndex();
      }
    };
    size_t Clash = Texts.size();
    {
      const TTrial Trial(this, Value);
      for (size_t I = 0; I < Texts.size() && Clash == Texts.size(); ++I) {
        TVelaFieldRename R;
        TSchemaText After = Texts[I];
        After.Text = &NewTexts[I];
        Renamed(After, R);
        if (!SameMeanings(Before[I], R.Meanings)) Clash = I;
      }
    }
    if (Clash < Texts.size())
      throw EVelaException(Format("字段[%s]改名为[%s]后，表达式[%s]中的名称将指向别的对象，不能改名",
                                  FFieldName.c_str(), Value.c_str(), Texts[Clash].Text->c_str()),
                           -1);
    // Another field of the table holding the new name would share it with
    // the names written for this one, which would then read whichever of
    // the two comes first: a later move of a field would change them.
    bool Shared = false;
    for (int J = 0; J < FTableSchema->Fields()->Count() && !Shared; ++J) {
      TVelaFieldSchema* Other = FTableSchema->Fields()->Item(J);
      Shared = Other != this && SameText(Other->FFieldName, Value);
    }
    for (size_t I = 0; I < Texts.size() && Shared; ++I)
      if (*Texts[I].Text != NewTexts[I])
        throw EVelaException(Format("字段[%s]改名为[%s]后与另一字段同名，表达式[%s]中的名称将无法区分，不能改名",
                                    FFieldName.c_str(), Value.c_str(), Texts[I].Text->c_str()),
                             -1);
  }
  std::string Old = std::move(FFieldName);
  FFieldName = Value;
  const uint64_t Stamp = VelaSchemaChanged();
  if (!FTableSchema) return;
  FTableSchema->Fields()->NameChanged(this, Old, Stamp);
  bool TextsMoved = false;
  std::vector<TVelaTableSchema*> Owners;
  for (size_t I = 0; I < Texts.size(); ++I) {
    if (*Texts[I].Text == NewTexts[I]) continue;
    *Texts[I].Text = std::move(NewTexts[I]);
    TextsMoved = true;
    if (std::find(Owners.begin(), Owners.end(), Texts[I].Owner) == Owners.end()) Owners.push_back(Texts[I].Owner);
  }
  // The tables whose texts now read the new name are designed anew: their
  // views select and sort again, as after any other design edit.
  if (TextsMoved) VelaDataChanged();
  for (TVelaTableSchema* S : Owners)
    if (S != FTableSchema) S->SchemaChanged();
  FTableSchema->SchemaChanged();
}

// What such a field computes is as much its design as its type: views of
// its table and of the tables that read it follow the change at once.
void TVelaCalcFieldSchema::SetCalcExpr(const std::string& Value) {
  FCalcExpr = Value;
  VelaDataChanged();
  if (TVelaTableSchema* S = OwnerSchema()) S->SchemaChanged();
}

// Expressions reach the master table through the key by this name.
void TVelaForeignKeyFieldSchema::SetMasterTableName(const std::string& Value) {
  FMasterTableName = Value;
  if (TVelaTableSchema* S = OwnerSchema())
    S->NamesChanged();
  else
    VelaSchemaChanged();
}

void TVelaNullExprDataFieldSchema::SetNullExpr(const std::string& Value) {
  FNullExpr = Value;
  VelaDataChanged();
  if (TVelaTableSchema* S = OwnerSchema()) S->SchemaChanged();
}

void TVelaFieldSchema::SetDataType(TVelaDataType Value) {
  if (!IsValidDataType(Value)) throw EVelaException(Format("数据类型 %d 无效", int(Value)), -1);
  if (Value == FDataType) return;
  if (!FTableSchema) {
    FDataType = Value;
    VelaSchemaChanged();
    return;
  }
  // The records' cells are read by the field's type: they are converted
  // with it, or the type stays.
  FTableSchema->Fields()->CheckChange();
  // Records converted to a type their field's kind cannot have would be
  // written to a model file that no longer reads: keys and enumerations
  // are integers, and only a nested table's field is of type Table. (A
  // schema being built or read, with no records yet, is left to its
  // reader.)
  const bool Held = AnyTableHoldsRecords(FTableSchema);
  if (Held) CheckIntegerKind(this, FFieldKind, Value);
  if (Held && (FFieldKind == fkNestedTable) != (Value == dtTable))
    throw EVelaException("只有嵌套表字段的数据类型是 Table", -1);
  const TVelaDataType Was = CellTypeOf(this);
  const TVelaDataType Will = FFieldKind == fkExpr ? dtText : Value;
  if (TVelaFieldSchemas::HoldsValue(FFieldKind) && StorageOf(Was) != TVelaStorage::None && Was != Will)
    VelaRetypeField(FTableSchema, GetIndex(), Was, Will);
  FDataType = Value;
  FTableSchema->SchemaChanged();
}

TVelaBaseDataType TVelaFieldSchema::GetBaseDataType() { return BaseDataTypeOf(FDataType); }

int TVelaFieldSchema::GetIndex() {
  if (!FTableSchema) return -1;
  TVelaFieldSchemas* L = FTableSchema->Fields();
  for (int I = 0; I < L->Count(); ++I)
    if (L->Item(I) == this) return I;
  return -1;
}

Ref<IVelaTableSchema> TVelaFieldSchema::GetTableSchema() { return Ref<IVelaTableSchema>(FTableSchema); }

void TVelaFieldSchema::SetIsIndexField(bool Value) {
  FIsIndexField = Value;
  if (FTableSchema) FTableSchema->SchemaChanged();
}

void TVelaFieldSchema::SetPrecision(int Value) {
  if (Value < 0 || Value > 255) throw EVelaException(Format("精度 %d 超出范围", Value), -1);
  FPrecision = Value;
}

void TVelaFieldSchema::SetStrLength(int Value) {
  if (Value < 0 || Value > 65535) throw EVelaException(Format("字符串长度 %d 超出范围", Value), -1);
  FStrLength = Value;
}

void TVelaFieldSchema::AssignProperties(TVelaFieldSchema* S) {
  FFieldName = S->FFieldName;
  FAliasName = S->FAliasName;
  FDisplayName = S->FDisplayName;
  FDataType = S->FDataType;
  FLookupKind = S->FLookupKind;
  FLookupTableName = S->FLookupTableName;
  FLookupResult = S->FLookupResult;
  FLookupDescription = S->FLookupDescription;
  FLookupCondition = S->FLookupCondition;
  FLookupNullStr = S->FLookupNullStr;
  FLookupList = S->FLookupList;
  FLookupSQL = S->FLookupSQL;
  FIsUniCode = S->FIsUniCode;
  FRequired = S->FRequired;
  FConstraintErrMsg = S->FConstraintErrMsg;
  FApplyUpdateEnabled = S->FApplyUpdateEnabled;
  FHint = S->FHint;
  FRemark = S->FRemark;
  FExtData = S->FExtData;
  FPrecision = S->FPrecision;
  FIgnoreZero = S->FIgnoreZero;
  FStrLength = S->FStrLength;
  FTrimSpace = S->FTrimSpace;
  FCaseSensitive = S->FCaseSensitive;
  FReadonlyExpr = S->FReadonlyExpr;
  FDefaultExpr = S->FDefaultExpr;
  FRequiredErrMsg = S->FRequiredErrMsg;
  FIsUnique = S->FIsUnique;
  FIsUniqueErrMsg = S->FIsUniqueErrMsg;
  FIsIndexField = S->FIsIndexField;
  FConstraint = S->FConstraint;
  FMasterTableName = S->FMasterTableName;
  FAggregate = S->FAggregate;
  FRelationship = S->FRelationship;
  FEnumNames = S->FEnumNames;
  FCalcResultApplyUpdateEnabled = S->FCalcResultApplyUpdateEnabled;
  FCalcExpr = S->FCalcExpr;
  FNullExpr = S->FNullExpr;
  FExtPropDefs->Clear();
  for (int I = 0; I < S->FExtPropDefs->GetCount(); ++I) {
    auto Src = S->FExtPropDefs->GetItems(I);
    auto Dst = FExtPropDefs->Add();
    Dst->SetCode(Src->GetCode());
    Dst->SetValue(Src->GetValue());
  }
}

Ref<IVelaTableSchema> TVelaForeignKeyFieldSchema::GetMasterTableSchema() {
  TVelaTableSchema* Owner = OwnerSchema();
  TVelaTable* T = Owner ? Owner->ContextTable() : nullptr;
  TVelaModel* M = T ? T->Model() : nullptr;
  if (!M) return nullptr;
  TVelaTable* Master = M->FindQualified(FMasterTableName);
  return Master ? Ref<IVelaTableSchema>(Master->Schema()) : nullptr;
}

void TVelaEnumFieldSchema::SetEnumNames(const std::string& Value) {
  FEnumNames = Value;
  FParsed = false;
}

const std::vector<TVelaEnumFieldSchema::TItem>& TVelaEnumFieldSchema::Items() {
  if (FParsed) return FItems;
  FItems.clear();
  size_t Start = 0;
  int Position = 0;
  while (Start <= FEnumNames.size()) {
    size_t End = FEnumNames.find(';', Start);
    if (End == std::string::npos) End = FEnumNames.size();
    std::string Part = Trim(std::string_view(FEnumNames).substr(Start, End - Start));
    if (!Part.empty()) {
      size_t Eq = Part.find('=');
      TItem I{Trim(Part.substr(0, Eq)), Position};
      if (Eq != std::string::npos) {
        int32_t V;
        if (TryStrToInt(Trim(Part.substr(Eq + 1)), V)) I.Value = V;
      }
      FItems.push_back(I);
      ++Position;
    }
    Start = End + 1;
  }
  FParsed = true;
  return FItems;
}

std::vector<std::string> TVelaEnumFieldSchema::GetEnumCaptions() {
  std::vector<std::string> R;
  for (auto& I : Items()) R.push_back(I.Caption);
  return R;
}

bool TVelaEnumFieldSchema::GetEnumValues(const std::string& Caption, int& Value) {
  for (auto& I : Items())
    if (SameText(I.Caption, Caption)) {
      Value = I.Value;
      return true;
    }
  return false;
}

bool TVelaEnumFieldSchema::CaptionOf(int64_t Value, std::string& Caption) {
  for (auto& I : Items())
    if (I.Value == Value) {
      Caption = I.Caption;
      return true;
    }
  return false;
}

TVelaNestedTableFieldSchema::TVelaNestedTableFieldSchema() : TVelaFieldSchema(fkNestedTable) {
  FNestedSchema = MakeRef<TVelaTableSchema>(tkNestedTable);
  FNestedSchema->FOwnerField = this;
}

TVelaNestedTableFieldSchema::~TVelaNestedTableFieldSchema() {
  if (FNestedSchema) FNestedSchema->FOwnerField = nullptr;
}

Ref<IVelaTableSchema> TVelaNestedTableFieldSchema::GetNestedTableSchema() { return FNestedSchema; }

// ---------------------------------------------------------------------------

Ref<IVelaFieldSchema> TVelaFieldSchemas::GetItems(int Index) {
  if (Index < 0 || Index >= Count()) RaiseVelaIndexError();
  return Ref<IVelaFieldSchema>(FItems[size_t(Index)].get());
}

namespace {

uint32_t FoldedNameHash(std::string_view Name) {
  uint64_t H = 0xcbf29ce484222325ull;
  for (char C : Name) H = (H ^ uint8_t(UpCase(C))) * 0x100000001b3ull;
  return uint32_t(H ^ (H >> 32));
}

}  // namespace

int TVelaFieldSchemas::IndexOf(const std::string& FieldName) {
  if (FNameSlots.empty()) {
    if (FItems.empty()) return -1;
    BuildNameIndex();
  }
  const uint32_t H = FoldedNameHash(FieldName);
  const size_t Mask = FNameSlots.size() - 1;
  for (size_t I = H & Mask;; I = (I + 1) & Mask) {
    const TNameSlot& S = FNameSlots[I];
    if (S.Index < 0) return -1;
    if (S.Hash == H && SameText(FItems[size_t(S.Index)]->FFieldName, FieldName)) return S.Index;
  }
}

void TVelaFieldSchemas::BuildNameIndex() {
  size_t Size = 8;
  while (Size < FItems.size() * 2) Size *= 2;
  FNameSlots.assign(Size, TNameSlot{0, -1});
  FNameCount = 0;
  for (size_t I = 0; I < FItems.size(); ++I) AddName(int(I));
}

void TVelaFieldSchemas::AddName(int Index) {
  if ((FNameCount + 1) * 2 > FNameSlots.size()) {
    BuildNameIndex();  // takes in every field, Index among them
    return;
  }
  const std::string& Name = FItems[size_t(Index)]->FFieldName;
  const uint32_t H = FoldedNameHash(Name);
  const size_t Mask = FNameSlots.size() - 1;
  for (size_t I = H & Mask;; I = (I + 1) & Mask) {
    TNameSlot& S = FNameSlots[I];
    if (S.Index < 0) {
      S = {H, Index};
      ++FNameCount;
      return;
    }
    if (S.Hash == H && SameText(FItems[size_t(S.Index)]->FFieldName, Name)) return;
  }
}

// Takes out the slot of field Index under Name, if it has one, moving the
// slots after it back so that every name stays reachable from its home.
void TVelaFieldSchemas::RemoveName(const std::string& Name, int Index) {
  const size_t Mask = FNameSlots.size() - 1;
  size_t I = FoldedNameHash(Name) & Mask;
  for (;; I = (I + 1) & Mask) {
    if (FNameSlots[I].Index < 0) return;
    if (FNameSlots[I].Index == Index) break;
  }
  for (size_t J = (I + 1) & Mask; FNameSlots[J].Index >= 0; J = (J + 1) & Mask) {
    const size_t Home = FNameSlots[J].Hash & Mask;
    // Slot J may move to I unless its home lies in (I, J], cyclically.
    const bool HomeBetween = I <= J ? (Home > I && Home <= J) : (Home > I || Home <= J);
    if (!HomeBetween) {
      FNameSlots[I] = FNameSlots[J];
      I = J;
    }
  }
  FNameSlots[I] = {0, -1};
  --FNameCount;
}

std::vector<std::string> SplitFieldNames(const std::string& Names) {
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

std::shared_ptr<const TVelaFieldSchemas::TNameList> TVelaFieldSchemas::ResolveNameList(const std::string& FieldNames) {
  auto It = FNameLists.find(FieldNames);
  if (It != FNameLists.end()) return It->second;
  auto List = std::make_shared<TNameList>();
  List->Names = SplitFieldNames(FieldNames);
  for (const std::string& N : List->Names) List->Indexes.push_back(IndexOf(N));
  // A caller that builds a new list text per call must not grow the cache
  // without end.
  if (FNameLists.size() >= 64) FNameLists.clear();
  FNameLists.emplace(FieldNames, List);
  return List;
}

Ref<IVelaFieldSchema> TVelaFieldSchemas::Find(const std::string& FieldName) {
  int I = IndexOf(FieldName);
  return I < 0 ? nullptr : Ref<IVelaFieldSchema>(FItems[size_t(I)].get());
}

// A field appended and then named, the way a schema is read, keeps the name
// index: rebuilt for each field, reading a table of many fields would take
// time growing with their square.
void TVelaFieldSchemas::NameChanged(TVelaFieldSchema* F, const std::string& Old, uint64_t Stamp) {
  FNameLists.clear();
  // A field named for the first time (as it is made, the way a schema is
  // built or read, or later) had no name that a text could have bound: to a
  // text set before, it came in now, so that it is not taken for a field of
  // that name that went meanwhile.
  const auto Named = [&] {
    for (const TRename& R : FRenames)
      if (R.Field.get() == F) return true;
    return false;
  };
  if (!Old.empty() || (!FRenames.empty() && Named()))
    FRenames.push_back({Stamp, Ref<TVelaFieldSchema>(F), Old});
  else
    F->FBorn = FLastBorn = std::max(FLastBorn, Stamp);
  if (FNameSlots.empty()) return;
  if (FItems.empty() || FItems.back().get() != F) {
    FNameSlots.clear();
    FNameCount = 0;
    return;
  }
  const int Last = int(FItems.size()) - 1;
  RemoveName(Old, Last);
  // An earlier field of the same name stays the one found.
  AddName(Last);
}

int TVelaFieldSchemas::IndexAsOf(const std::string& FieldName, uint64_t AsOf) {
  if (FLastBorn <= AsOf && (FRenames.empty() || FRenames.back().Stamp <= AsOf)) return IndexOf(FieldName);
  for (int I = 0; I < Count(); ++I) {
    TVelaFieldSchema* F = Item(I);
    if (F->FBorn > AsOf) continue;
    const std::string* Name = &F->FFieldName;
    for (size_t K = FRenames.size(); K-- > 0 && FRenames[K].Stamp > AsOf;)
      if (FRenames[K].Field.get() == F) Name = &FRenames[K].Old;
    if (SameText(*Name, FieldName)) return I;
  }
  return -1;
}

void TVelaFieldSchemas::BuildSlots() {
  FSlots.clear();
  FSlotCount = 0;
  for (auto& F : FItems)
    if (HoldsValue(F->FFieldKind)) ++FSlotCount;
  if (size_t(FSlotCount) < FItems.size()) {
    FSlots.reserve(FItems.size());
    int32_t Next = 0;
    for (auto& F : FItems) FSlots.push_back(HoldsValue(F->FFieldKind) ? Next++ : -1);
  }
  FSlotsStale = false;
}

void TVelaFieldSchemas::CheckChange() {
  TVelaTable* Context = FOwner ? FOwner->ContextTable() : nullptr;
  if (!Context || Context->GetMode() == gmDesign) return;
  if (AnyTableHoldsRecords(FOwner)) throw EVelaException("当前操作只能在设计期执行", 45);
}

Ref<IVelaFieldSchema> TVelaFieldSchemas::Insert(int Index, TVelaFieldKind Kind) {
  if (!IsValidFieldKind(Kind)) throw EVelaException(Format("字段类型 %d 无效", int(Kind)), -1);
  CheckChange();
  // A key added now would hold no record's ID.
  if (Kind == fkPrimaryKey && FOwner && AnyTableHoldsRecords(FOwner))
    throw EVelaException("数据表已有记录，不能添加主键字段", -1);
  Ref<TVelaFieldSchema> S = TVelaFieldSchema::Create(Kind);
  S->FTableSchema = FOwner;
  if (Index < 0 || Index >= Count()) Index = Count();
  FItems.insert(FItems.begin() + Index, S);
  if (Index == Count() - 1 && !FNameSlots.empty()) {
    AddName(Index);
    FSlotsStale = true;
  } else {
    DropNameIndex();
  }
  if (FOwner) {
    FOwner->SchemaChanged();
    FOwner->ForEachTable([&](TVelaTable* T) { T->FieldInserted(Index); });
  }
  S->FBorn = FLastBorn = VelaSchemaChanged();
  return Ref<IVelaFieldSchema>(S.get());
}

Ref<IVelaFieldSchema> TVelaFieldSchemas::ChangeFieldKind(int Index, TVelaFieldKind Kind) {
  if (Index < 0 || Index >= Count()) RaiseVelaIndexError();
  if (!IsValidFieldKind(Kind)) throw EVelaException(Format("字段类型 %d 无效", int(Kind)), -1);
  CheckChange();
  TVelaFieldSchema* Old = FItems[size_t(Index)].get();
  if (Old->FFieldKind == Kind) return Ref<IVelaFieldSchema>(Old);
  if (Old->FFieldKind == fkNestedTable || Kind == fkNestedTable)
    throw EVelaException("嵌套表字段不能改变类型", -1);
  // As a retype is: records the model file would read back otherwise (or
  // not at all) refuse the edit.
  if (FOwner && AnyTableHoldsRecords(FOwner)) {
    CheckIntegerKind(Old, Kind, Old->FDataType);
    if (Kind == fkPrimaryKey && FOwner->PKIndex() >= 0) throw EVelaException("一个数据表只能有一个主键", -1);
    if (Kind == fkPrimaryKey) VelaCheckKeyValues(FOwner, Index);
  }
  const bool Held = HoldsValue(Old->FFieldKind);
  // A field that keeps its cells keeps them readable: an expression field's
  // cells hold its text, any other's a value of its type.
  const TVelaDataType Was = CellTypeOf(Old), Will = Kind == fkExpr ? dtText : Old->FDataType;
  if (FOwner && Held && HoldsValue(Kind) && StorageOf(Was) != TVelaStorage::None && Was != Will)
    VelaRetypeField(FOwner, Index, Was, Will);
  Ref<TVelaFieldSchema> S = TVelaFieldSchema::Create(Kind);
  S->AssignProperties(Old);
  // The same field, of another kind: what named it names it still.
  S->FBorn = Old->FBorn;
  for (TRename& R : FRenames)
    if (R.Field.get() == Old) R.Field = S;
  S->FTableSchema = FOwner;
  Old->FTableSchema = nullptr;
  FItems[size_t(Index)] = S;
  FSlotsStale = true;
  if (FOwner) {
    FOwner->SchemaChanged();
    if (Held != HoldsValue(Kind))
      FOwner->ForEachTable([&](TVelaTable* T) { T->FieldHoldsValue(Index, HoldsValue(Kind)); });
  }
  return Ref<IVelaFieldSchema>(S.get());
}

void TVelaFieldSchemas::Delete(int Index) {
  if (Index < 0 || Index >= Count()) RaiseVelaIndexError();
  CheckChange();
  // A nested schema's constants leave the model's count with the field.
  TVelaModel* M = FOwner && FItems[size_t(Index)]->FNestedSchema ? FOwner->DesignModel() : nullptr;
  const uint64_t Before = M ? M->DesignVersion() : 0;
  FItems[size_t(Index)]->FTableSchema = nullptr;
  const bool Held = HoldsValue(FItems[size_t(Index)]->FFieldKind);
  FItems.erase(FItems.begin() + Index);
  DropNameIndex();
  if (FOwner) {
    FOwner->SchemaChanged();
    if (M) M->DesignChangedFrom(Before);
    FOwner->ForEachTable([&](TVelaTable* T) { T->FieldErased(Index, Held); });
  }
}

void TVelaFieldSchemas::ClearAll() {
  while (Count() > 0) Delete(Count() - 1);
}

void TVelaFieldSchemas::Detach() {
  for (auto& F : FItems) F->FTableSchema = nullptr;
  FOwner = nullptr;
}

// ---------------------------------------------------------------------------

TVelaTableSchema::TVelaTableSchema(TVelaTableKind Kind)
    : FTableKind(Kind), FFieldSchemas(MakeRef<TVelaFieldSchemas>(this)),
      FExtPropDefs(MakeRef<TVelaExtPropDefs>()), FConstDefs(MakeRef<TVelaConstDefs>()),
      FCustomMacroDefs(MakeRef<TVelaCustomMacroDefs>()), FKeyValueMacroDef(MakeRef<TVelaKeyValueMacroDef>()),
      FReadonlyRuleDefs(MakeRef<TVelaReadonlyRuleDefs>()), FEvents(MakeRef<TVelaFieldEventContainer>()) {
  for (auto& R : FRuleDefs) R = MakeRef<TVelaRuleDefs>();
}

TVelaTableSchema::~TVelaTableSchema() { FFieldSchemas->Detach(); }

Ref<IVelaTable> TVelaTableSchema::GetTable() { return Ref<IVelaTable>(FTable); }

std::string TVelaTableSchema::GetFullName() { return FNameSpace.empty() ? FName : FNameSpace + ":" + FName; }

bool TVelaTableSchema::FullNameIs(std::string_view Name) const {
  if (FNameSpace.empty()) return SameText(FName, Name);
  const size_t N = FNameSpace.size();
  return Name.size() == N + 1 + FName.size() && Name[N] == ':' && SameText(Name.substr(0, N), FNameSpace) &&
         SameText(Name.substr(N + 1), FName);
}

int TVelaTableSchema::PKIndex() {
  if (FPKIndex == -2) {
    FPKIndex = -1;
    for (int I = 0; I < Fields()->Count(); ++I)
      if (Fields()->Item(I)->FFieldKind == fkPrimaryKey) {
        FPKIndex = I;
        break;
      }
  }
  return FPKIndex;
}

std::string TVelaTableSchema::GetPrimaryKey() {
  int I = PKIndex();
  return I < 0 ? std::string() : Fields()->Item(I)->FFieldName;
}

int TVelaTableSchema::GetPrimaryKeyFieldIndex() { return PKIndex(); }

void TVelaTableSchema::ForEachTable(const std::function<void(TVelaTable*)>& Fn) {
  if (FTable) {
    Fn(FTable);
    return;
  }
  TVelaFieldSchema* Owner = FOwnerField;
  TVelaTableSchema* Outer = Owner ? Owner->OwnerSchema() : nullptr;
  if (!Outer) return;
  const int Index = Owner->GetIndex();
  Outer->ForEachTable([&](TVelaTable* T) {
    for (const Ref<TVelaRecord>& R : T->Records())
      if (TVelaTable* N = R->NestedMade(Index)) Fn(N);
    // A record out of its table may come in again with its nested tables.
    for (TVelaRecord* R : T->Outside())
      if (TVelaTable* N = R->NestedMade(Index)) Fn(N);
  });
}

void TVelaTableSchema::SchemaChanged() {
  FPKIndex = -2;
  ++FVersion;
  NamesChanged();
}

void TVelaTableSchema::NamesChanged() {
  VelaSchemaChanged();
  if (TVelaModel* M = DesignModel()) M->DesignChanged();
}

// Only the model's own tables count: a query's result table, made for the
// model and reshaped as it is filled, is no design of it.
TVelaModel* TVelaTableSchema::DesignModel() const {
  TVelaTable* T = ContextTable();
  TVelaDatabase* D = T ? T->Database() : nullptr;
  return D ? D->FModel : nullptr;
}

void TVelaTableSchema::SetName(const std::string& Value) {
  FName = Value;
  NamesChanged();
}

void TVelaTableSchema::SetNameSpace(const std::string& Value) {
  FNameSpace = Value;
  NamesChanged();
}

TVelaTable* TVelaTableSchema::ContextTable() const {
  if (FTable) return FTable;
  if (FOwnerField && FOwnerField->OwnerSchema()) return FOwnerField->OwnerSchema()->ContextTable();
  return nullptr;
}

// Whether a foreign key's master name designates Target ("NS:Name", with or
// without a database in front).
static bool NamesTable(const std::string& MasterName, TVelaTable* Target) {
  if (!Target) return false;
  if (SameText(MasterName, Target->GetFullName())) return true;
  size_t Dot = MasterName.find('.');
  if (Dot == std::string::npos) return false;
  TVelaDatabase* D = Target->Database();
  return D && SameText(MasterName.substr(0, Dot), D->FName) &&
         SameText(MasterName.substr(Dot + 1), Target->GetFullName());
}

Ref<IVelaForeignKeyFieldSchema> TVelaTableSchema::FindForeignKey(const std::string& TableName) {
  TVelaTable* Self = ContextTable();
  TVelaModel* M = Self ? Self->Model() : nullptr;
  TVelaTable* Target = M ? M->FindQualified(TableName) : nullptr;
  for (int I = 0; I < Fields()->Count(); ++I) {
    TVelaFieldSchema* F = Fields()->Item(I);
    if (F->FFieldKind != fkForeignKey) continue;
    bool Match = Target ? (M->FindQualified(F->FMasterTableName) == Target)
                        : SameText(F->FMasterTableName, TableName);
    if (Match) return Ref<IVelaForeignKeyFieldSchema>(dynamic_cast<TVelaForeignKeyFieldSchema*>(F));
  }
  return nullptr;
}

std::vector<Ref<IVelaForeignKeyFieldSchema>> TVelaTableSchema::GetDirectDetailTableForeignKeys() {
  std::vector<Ref<IVelaForeignKeyFieldSchema>> R;
  TVelaTable* Self = ContextTable();
  TVelaModel* M = Self ? Self->Model() : nullptr;
  if (!M || !FTable) return R;
  M->ForEachTable([&](TVelaTable* T) {
    TVelaTableSchema* S = T->Schema();
    for (int I = 0; I < S->Fields()->Count(); ++I) {
      TVelaFieldSchema* F = S->Fields()->Item(I);
      if (F->FFieldKind == fkForeignKey && M->FindQualified(F->FMasterTableName) == FTable)
        R.push_back(Ref<IVelaForeignKeyFieldSchema>(dynamic_cast<TVelaForeignKeyFieldSchema*>(F)));
    }
  });
  return R;
}

std::vector<Ref<IVelaTableSchema>> TVelaTableSchema::GetMasterTableSchemas() {
  std::vector<Ref<IVelaTableSchema>> R;
  for (int I = 0; I < Fields()->Count(); ++I) {
    TVelaFieldSchema* F = Fields()->Item(I);
    if (F->FFieldKind != fkForeignKey) continue;
    auto S = dynamic_cast<TVelaForeignKeyFieldSchema*>(F)->GetMasterTableSchema();
    if (S && std::find(R.begin(), R.end(), S) == R.end()) R.push_back(S);
  }
  return R;
}

bool TVelaTableSchema::IsDirectMasterTable(const std::string& TableName) {
  TVelaTable* Self = ContextTable();
  TVelaModel* M = Self ? Self->Model() : nullptr;
  TVelaTable* Target = M ? M->FindQualified(TableName) : nullptr;
  if (!Target) return false;
  for (int I = 0; I < Fields()->Count(); ++I) {
    TVelaFieldSchema* F = Fields()->Item(I);
    if (F->FFieldKind == fkForeignKey && NamesTable(F->FMasterTableName, Target)) return true;
  }
  return false;
}

bool TVelaTableSchema::IsMasterTable(const std::string& TableName) {
  TVelaTable* Self = ContextTable();
  TVelaModel* M = Self ? Self->Model() : nullptr;
  TVelaTable* Target = M ? M->FindQualified(TableName) : nullptr;
  if (!Target) return false;
  // Breadth-first over the master chains; a visited set ends cycles.
  std::vector<TVelaTableSchema*> Queue{this}, Seen{this};
  for (size_t Q = 0; Q < Queue.size(); ++Q) {
    TVelaTableSchema* S = Queue[Q];
    for (int I = 0; I < S->Fields()->Count(); ++I) {
      TVelaFieldSchema* F = S->Fields()->Item(I);
      if (F->FFieldKind != fkForeignKey) continue;
      TVelaTable* Master = M->FindQualified(F->FMasterTableName);
      if (!Master) continue;
      if (Master == Target) return true;
      if (std::find(Seen.begin(), Seen.end(), Master->Schema()) == Seen.end()) {
        Seen.push_back(Master->Schema());
        Queue.push_back(Master->Schema());
      }
    }
  }
  return false;
}

Ref<IVelaNestedTableFieldSchema> TVelaTableSchema::GetOwnerFieldSchema() {
  return Ref<IVelaNestedTableFieldSchema>(dynamic_cast<TVelaNestedTableFieldSchema*>(FOwnerField));
}

bool TVelaTableSchema::CheckExpr(const std::string& Expr, TVelaDataType DataType) {
  return VelaCheckExpr(this, Expr, DataType);
}

void TVelaTableSchema::Clear() {
  FFieldSchemas->ClearAll();
  FExtPropDefs->Clear();
  FConstDefs->Clear();
  FCustomMacroDefs->Clear();
  FKeyValueMacroDef = MakeRef<TVelaKeyValueMacroDef>();
  for (auto& R : FRuleDefs) R->Clear();
  FReadonlyRuleDefs->Clear();
}
