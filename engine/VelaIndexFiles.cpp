/*
 * Keeps, per indexed field of a table, a map from each cell value to the records holding it. An
 * index is built from the table's records on its first look-up and is then kept current by Add and
 * Remove, which TVelaIndexFiles calls as the table reports records added, removed or changed.
 * TVelaIndexFiles declares an index for each primary-key, foreign-key or flagged field once per
 * schema version, and makes others on demand through Find. Look-ups convert the key to the field's
 * cell type and return records in table order.
 */
#include "VelaIndexFiles.h"

#include <algorithm>

#include "SysUtils.h"
#include "VelaException.h"
#include "VelaModel.h"
#include "VelaTable.h"

// ---------------------------------------------------------------------------
// Index files.

size_t TVelaIndexFile::TCellHash::operator()(const TVelaCell& C) const {
  // Cells of the other alternatives all hash to one constant and are told apart by equality alone.
  switch (C.index()) {
    case 1: return std::hash<int64_t>()(C.Int());
    case 2: return std::hash<double>()(C.Float());
    case 3: {
      // Room is declared here so that it outlives the hashing of the view Text returns.
      TVelaTextRoom Room;
      return std::hash<std::string_view>()(C.Text(Room));
    }
    default: return 0x9e3779b9u;
  }
}

TVelaIndexFile::TVelaIndexFile(TVelaTable* Table, int FieldIndex) : FTable(Table), FFieldIndex(FieldIndex) {}

std::string TVelaIndexFile::GetFieldName() {
  if (!FTable) return std::string();
  return FTable->Schema()->Fields()->Item(FFieldIndex)->FFieldName;
}

void TVelaIndexFile::Build() {
  FMap.clear();
  // The records are read in table order, so every bucket starts in record-number order, which is
  // why FInOrder is set.
  for (auto& R : FTable->Records()) FMap[R->Cell(FFieldIndex)].push_back(R.get());
  FBuilt = true;
  FInOrder = true;
}

void TVelaIndexFile::Add(TVelaRecord* Rec) {
  // An index not yet built ignores changes, because Build will read the current values anyway.
  if (!FBuilt) return;
  auto& V = FMap[Rec->Cell(FFieldIndex)];
  // For example, if a bucket holds records 3 and 7 and record 5 is added, then 7 > 5, so look-ups
  // must check and sort again.
  if (!V.empty() && V.back()->FRecNo > Rec->FRecNo) FInOrder = false;
  V.push_back(Rec);
}

// Key is passed separately because the record's cell may already hold its new value, as in
// ValueChanged.
void TVelaIndexFile::Remove(TVelaRecord* Rec, const TVelaCell& Key) {
  if (!FBuilt) return;
  auto It = FMap.find(Key);
  if (It == FMap.end()) return;
  auto& V = It->second;
  V.erase(std::remove(V.begin(), V.end(), Rec), V.end());
  // Empty buckets are erased, so a look-up misses and returns nil instead of an empty list.
  if (V.empty()) FMap.erase(It);
}

const std::vector<TVelaRecord*>* TVelaIndexFile::Lookup(const Variant& Key) {
  if (!FTable) return nullptr;
  if (!FBuilt) Build();
  TVelaCell C;
  // A key that does not convert to the field's type matches no record.
  if (!CellFromVariant(CellTypeOf(FTable->Schema()->Fields()->Item(FFieldIndex)), Key, C)) return nullptr;
  auto It = FMap.find(C);
  if (It == FMap.end()) return nullptr;
  auto& V = It->second;
  if (!FInOrder) {
    auto ByRecNo = [](TVelaRecord* A, TVelaRecord* B) { return A->FRecNo < B->FRecNo; };
    // The is_sorted check is cheaper than sorting. FInOrder stays false because other buckets are
    // not checked.
    if (!std::is_sorted(V.begin(), V.end(), ByRecNo)) std::sort(V.begin(), V.end(), ByRecNo);
  }
  return &V;
}

Ref<IVelaRecordList> TVelaIndexFile::GetRecords(const Variant& Key) {
  auto L = MakeRef<TVelaRecordListImpl>();
  if (const auto* V = Lookup(Key))
    for (TVelaRecord* R : *V) L->Add(Ref<IVelaRecord>(R));
  return Ref<IVelaRecordList>(L.get());
}

void TVelaIndexFile::PeekRecords(const Variant& Key, std::vector<IVelaRecord*>& Records) {
  Records.clear();
  if (const auto* V = Lookup(Key)) Records.assign(V->begin(), V->end());
}

Ref<IVelaRecord> TVelaIndexFile::Find(const Variant& Key) {
  if (!FTable) return nullptr;
  TVelaFieldSchema* FS = FTable->Schema()->Fields()->Item(FFieldIndex);
  TVelaCell C;
  // Key fields skip the map and resolve the record by ID in the owning or master table.
  if (FS->FFieldKind == fkPrimaryKey) {
    if (!CellFromVariant(FS->FDataType, Key, C) || CellIsNull(C)) return nullptr;
    return Ref<IVelaRecord>(FTable->ByID(CellToInt64(FS->FDataType, C)));
  }
  if (FS->FFieldKind == fkForeignKey) {
    if (!CellFromVariant(FS->FDataType, Key, C) || CellIsNull(C)) return nullptr;
    TVelaModel* M = FTable->Model();
    TVelaTable* Master = M ? M->FindQualified(FS->FMasterTableName) : nullptr;
    // A master name not found in the model falls back to this table when it names the table
    // itself.
    if (!Master && SameText(FS->FMasterTableName, FTable->GetFullName())) Master = FTable;
    return Master ? Ref<IVelaRecord>(Master->ByID(CellToInt64(FS->FDataType, C))) : nullptr;
  }
  const auto* V = Lookup(Key);
  return V && !V->empty() ? Ref<IVelaRecord>(V->front()) : nullptr;
}

void TVelaIndexFiles::EnsureDeclared() {
  if (!FTable) return;
  TVelaFieldSchemas* L = FTable->Schema()->Fields();
  // Declaring runs once per schema version. The ~0u value, also set by DropAll, makes it run
  // again.
  if (FDeclaredFor == FTable->Schema()->Version()) return;
  for (int I = 0; I < L->Count(); ++I) {
    TVelaFieldSchema* F = L->Item(I);
    // Indexes already made by Find are not added twice.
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
  // Nested-table fields get no index. An index made here stays in FItems and is kept current from
  // then on.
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
  for (auto& I : FItems) I->Remove(Rec, Rec->Cell(I->FieldIndex()));
}

void TVelaIndexFiles::ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old) {
  TVelaIndexFile* I = ForField(FieldIndex);
  // An index not yet built is left alone, since it reads current values when it is built.
  if (I && I->Built()) {
    I->Remove(Rec, Old);
    I->Add(Rec);
  }
}

void TVelaIndexFiles::OrderChanged() {
  for (auto& I : FItems) I->OrderChanged();
}

void TVelaIndexFiles::ResetAll() {
  for (auto& I : FItems) I->Reset();
}

void TVelaIndexFiles::DropAll() {
  // Each index is detached first, so a reference held elsewhere returns nil from its look-ups
  // instead of reading the table.
  for (auto& I : FItems) I->Detach();
  FItems.clear();
  FDeclaredFor = ~0u;
}

void TVelaIndexFiles::Detach() {
  DropAll();
  FTable = nullptr;
}
