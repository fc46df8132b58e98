/*
 * Implements engine records and the plain record list. A record and its cells share one
 * allocation: the record comes first and its cells follow it, until a change in field count moves
 * them to a TApart block that also carries the extras pointer. Field objects and nested tables
 * live in TExtras, which is made only when first needed. Checked writes go through WriteCell,
 * which checks types, keeps the ID in step, logs undo and notifies the table. A lent list holds no
 * counts on its records: Settle makes it take them before the table lets go of a record, and Own
 * does so before its holder changes it.
 */
#include "VelaRecord.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "SysUtils.h"
#include "VelaException.h"
#include "VelaField.h"
#include "VelaModel.h"
#include "VelaRecordBinder.h"
#include "VelaTable.h"

namespace {

// Schema calls this whenever FTable is null, so every schema-based accessor raises this one
// exception instead of dereferencing null.
[[noreturn]] void RaiseNoTable() { throw EVelaException("记录所属的数据表已不存在", -1); }

}  // namespace

// ---------------------------------------------------------------------------

void TVelaLentLists::Add(TVelaRecordListImpl* List) {
  // The list is pushed at the head of the chain under the lock. Leave and Settle take the same
  // lock, so a list is never seen half-linked.
  std::lock_guard<std::mutex> Lock(FLock);
  List->FPrevLent = nullptr;
  List->FNextLent = FFirst;
  if (FFirst) FFirst->FPrevLent = List;
  FFirst = List;
  // The flag is set last, once the links are in place, because AppendLent reads it without the
  // lock.
  List->FLent.store(true, std::memory_order_relaxed);
}

// The caller holds FLock. When List is first in the chain, the head pointer stands in for the
// previous link. Clearing the flag is what Leave and AppendLent later read as settled.
void TVelaLentLists::Unlink(TVelaRecordListImpl* List) {
  (List->FPrevLent ? List->FPrevLent->FNextLent : FFirst) = List->FNextLent;
  if (List->FNextLent) List->FNextLent->FPrevLent = List->FPrevLent;
  List->FPrevLent = List->FNextLent = nullptr;
  List->FLent.store(false, std::memory_order_relaxed);
}

// Returns false when Settle already ran or the list was never lent. In that case the list owns its
// counts, so Clear must release them and Own has nothing to do.
bool TVelaLentLists::Leave(TVelaRecordListImpl* List, bool Count) {
  std::lock_guard<std::mutex> Lock(FLock);
  if (!List->FLent.load(std::memory_order_relaxed)) return false;
  // Counts are taken before unlinking and under the lock, so Settle cannot slip in between and
  // take them a second time.
  if (Count)
    for (IVelaRecord* R : List->FItems) R->_AddRef();
  Unlink(List);
  return true;
}

// Each lent list takes one count on every record it holds and is then unlinked. Afterwards no list
// depends on the table keeping those records alive.
void TVelaLentLists::Settle() {
  std::lock_guard<std::mutex> Lock(FLock);
  // Unlink advances FFirst, so the loop ends once the chain is empty.
  while (TVelaRecordListImpl* L = FFirst) {
    for (IVelaRecord* R : L->FItems) R->_AddRef();
    Unlink(L);
  }
}

// Only an empty list that is not yet lent gets lent, because a list already holding counted items
// would otherwise mix counted and uncounted records. The lender is held by shared_ptr, so it stays
// valid for as long as the list keeps it.
void TVelaRecordListImpl::LendFrom(TVelaTable& Table) {
  if (!FItems.empty() || FLent.load(std::memory_order_relaxed)) return;
  FLender = Table.LentLists();
  FLender->Add(this);
}

void TVelaRecordListImpl::AppendLent(const Ref<TVelaRecord>* Recs, uint64_t Taken) {
  // Count is the number of set bits. For example, Taken = 0b1011 appends Recs[0], Recs[1] and
  // Recs[3]. No count is taken on them while the list is lent.
  const size_t At = FItems.size(), Count = size_t(__builtin_popcountll(Taken));
  // Capacity grows to at least double, so many small batches do not reallocate on every call.
  if (FItems.capacity() - At < Count) FItems.reserve(std::max(2 * At, At + Count));
  // Taken &= Taken - 1 clears the lowest set bit, so each chosen record is appended exactly once,
  // in ascending index order.
  for (; Taken; Taken &= Taken - 1) FItems.push_back(Recs[__builtin_ctzll(Taken)].get());
  // Settled on the way (the walk changed the table after all): the list
  // counts what it lists.
  if (!FLent.load(std::memory_order_relaxed)) [[unlikely]]
    for (size_t I = At; I < FItems.size(); ++I) FItems[I]->_AddRef();
}

void TVelaRecordListImpl::Append(IVelaRecord* Rec) {
  // Own runs before the push. If the list was lent, it takes counts for the existing items only,
  // and the new item is counted just below.
  Own();
  FItems.push_back(Rec);
  // A null Rec is stored as a null item and takes no count.
  if (Rec) Rec->_AddRef();
}

void TVelaRecordListImpl::Append(Ref<IVelaRecord>&& Rec) {
  // The caller's reference is kept by detaching it, so no count is taken here and none is given
  // back.
  Own();
  FItems.push_back(Rec.get());
  Rec.detach();
}

void TVelaRecordListImpl::Clear() {
  // Lent, the list holds no count to give back.
  if (FLender && FLender->Leave(this, false)) {
    FItems.clear();
    return;
  }
  // The records of a long list lie apart in memory and were read long ago:
  // each release waits on its count unless the counts a few records ahead
  // are already on their way.
  constexpr size_t Ahead = 16;
  // Prefetching from 16 records ahead starts those loads early, while earlier records are still
  // being released.
  const size_t N = FItems.size();
  for (size_t I = 0; I < N; ++I) {
    if (I + Ahead < N) {
      // The count lies within a few words of the interface's place.
      const uintptr_t P = reinterpret_cast<uintptr_t>(FItems[I + Ahead]);
      // P - 32 through P + 31 covers the 64 bytes around the interface pointer, where the comment
      // above places the count. The 1 asks for write access, since _Release writes the count.
      __builtin_prefetch(reinterpret_cast<const void*>(P - 32), 1);
      __builtin_prefetch(reinterpret_cast<const void*>(P + 31), 1);
    }
    // The slot is emptied before _Release runs, so the list never holds a pointer whose count it
    // has already given back.
    if (IVelaRecord* R = std::exchange(FItems[I], nullptr)) R->_Release();
  }
  FItems.clear();
}

int TVelaRecordListImpl::Add(const Ref<IVelaRecord>& Rec) {
  // Copying the reference takes the count, which Append keeps by detaching it. The new item is
  // last, so its index is the count minus one.
  Append(Ref<IVelaRecord>(Rec));
  return int(FItems.size()) - 1;
}

int TVelaRecordListImpl::Insert(int Index, const Ref<IVelaRecord>& Rec) {
  // -1 means append. Any other index in [0, Count] inserts before that position, and Count itself
  // appends.
  if (Index == -1) return Add(Rec);
  if (Index < 0 || Index > GetCount()) RaiseVelaIndexError();
  Own();
  FItems.insert(FItems.begin() + Index, Rec.get());
  if (Rec) Rec->_AddRef();
  return Index;
}

void TVelaRecordListImpl::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) RaiseVelaIndexError();
  Own();
  // The pointer is erased from the list before its release, so the list no longer holds it if the
  // release ends the record.
  IVelaRecord* R = FItems[size_t(Index)];
  FItems.erase(FItems.begin() + Index);
  if (R) R->_Release();
}

void TVelaRecordListImpl::Remove(const Ref<IVelaRecord>& Rec) {
  // Only the first occurrence is removed, and a record that is not listed is ignored.
  int I = IndexOf(Rec);
  if (I >= 0) Delete(I);
}

// ToIndex is the position in the final list, because the item is erased before it is reinserted.
// With 5 items, Move(0, 4) puts the first item last. No counts change.
void TVelaRecordListImpl::Move(int FromIndex, int ToIndex) {
  if (FromIndex < 0 || FromIndex >= GetCount() || ToIndex < 0 || ToIndex >= GetCount()) RaiseVelaIndexError();
  Own();
  IVelaRecord* R = FItems[size_t(FromIndex)];
  FItems.erase(FItems.begin() + FromIndex);
  FItems.insert(FItems.begin() + ToIndex, R);
}

int TVelaRecordListImpl::IndexOf(const Ref<IVelaRecord>& Rec) {
  // Items are compared as interface pointers, so only the same object matches. Returns -1 when the
  // record is absent.
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I] == Rec.get()) return int(I);
  return -1;
}

std::vector<Ref<IVelaRecord>> TVelaRecordListImpl::GetRecordArray() {
  return std::vector<Ref<IVelaRecord>>(FItems.begin(), FItems.end());
}

Ref<IVelaRecord> TVelaRecordListImpl::GetRecords(int Index) {
  if (Index < 0 || Index >= GetCount()) RaiseVelaIndexError();
  return Ref<IVelaRecord>(FItems[size_t(Index)]);
}

// ---------------------------------------------------------------------------
// Records.

namespace {
// What a record's count of cells holds.
constexpr size_t MaxCells = (size_t(1) << 24) - 1;
}  // namespace

void* TVelaRecord::operator new(size_t Size, TCellRoom Room) {
  static_assert(sizeof(TVelaRecord) % alignof(TVelaCell) == 0);
  static_assert(sizeof(TVelaRecord) <= 56);
  static_assert(sizeof(TApart) % alignof(TVelaCell) == 0);
  // MaxCells is 2^24 - 1, the largest value the 24-bit FCellCount can hold, so a larger count is
  // refused before any memory is allocated.
  if (Room.Count > MaxCells) throw std::length_error("too many fields");
  // Size is the record's own size, and Room.Count cells follow it in the same block. The asserts
  // above keep those cells aligned right after the record and right after TApart.
  return ::operator new(Size + Room.Count * sizeof(TVelaCell));
}

// This is the placement form C++ calls when the constructor throws after operator new(Size, Room)
// succeeded.
void TVelaRecord::operator delete(void* P, TCellRoom) noexcept { ::operator delete(P); }
void TVelaRecord::operator delete(void* P) noexcept { ::operator delete(P); }

TVelaRecord::TVelaRecord(TVelaTable* Table, TCellRoom Room) : FTable(Table) {
  if (Room.Count > MaxCells) throw std::length_error("too many fields");
  // Cells are built in the room operator new left after the record. The record then holds its
  // table, since it starts outside it.
  std::uninitialized_default_construct_n(InlineCells(), Room.Count);
  FCellCount = uint32_t(Room.Count);
  FBySlot = Room.BySlot;
  HoldTable(true);
}

TVelaRecord::TApart* TVelaRecord::TApart::Make(size_t Count) {
  // The header and its Count cells share one raw block, with the cells right after the header.
  // Free must be given the same Count that Make was.
  auto* A = new (::operator new(sizeof(TApart) + Count * sizeof(TVelaCell))) TApart;
  std::uninitialized_default_construct_n(A->Cells(), Count);
  return A;
}

void TVelaRecord::TApart::Free(TApart* A, size_t Count) {
  std::destroy_n(A->Cells(), Count);
  ::operator delete(A);
}

void TVelaRecord::HoldTable(bool Hold) {
  // FHoldsTable records whether a count on the table is held, so repeated calls take it once and
  // give it back once. Without a table nothing happens.
  if (Hold == FHoldsTable || !FTable) return;
  FHoldsTable = Hold;
  if (Hold)
    FTable->_AddRef();
  else
    FTable->_Release();
}

// Every resize moves the cells to a new TApart block, even when they were inline. Kept cells are
// moved, new cells start Null, and cells past Count are dropped. For example, 3 inline cells
// resized to 5: cells 0-2 move, cells 3-4 are Null, and FCellCount becomes 5.
void TVelaRecord::ResizeCells(size_t Count) {
  if (Count == FCellCount) return;
  if (Count > MaxCells) throw std::length_error("too many fields");
  TApart* Items = TApart::Make(Count);
  TVelaCell* Old = CellData();
  for (size_t I = 0; I < std::min(Count, size_t(FCellCount)); ++I) Items->Cells()[I] = std::move(Old[I]);
  // The extras pointer is copied into the new block before the old storage goes. Once FCellsApart
  // is set, ExtrasPlace reads the pointer from FApart.
  Items->Extras = ExtrasMade();
  if (FCellsApart)
    TApart::Free(FApart, FCellCount);
  else
    std::destroy_n(Old, FCellCount);
  FApart = Items;
  FCellCount = uint32_t(Count);
  FCellsApart = true;
}

TVelaRecord::~TVelaRecord() {
  // What was kept by its address must not be taken for a record made there
  // next.
  VelaDataChanged();
  if (TExtras*& X = ExtrasPlace()) {
    // Field objects and nested tables may outlive the record through other references. Their
    // back-pointers are cleared so they no longer reach it.
    for (auto& F : X->Fields)
      if (F) F->FRecord = nullptr;
    for (auto& N : X->Nested) N.second->FOwnerRecord = nullptr;
    delete std::exchange(X, nullptr);
  }
  // Cells are destroyed where they live: either in their own block, or inline after the record.
  if (FCellsApart)
    TApart::Free(FApart, FCellCount);
  else
    std::destroy_n(InlineCells(), FCellCount);
  // The record leaves the table's list of outside records before its count on the table is given
  // back, so the table still exists when it is told.
  if (FListed && FTable) FTable->UnlistOutside(this);
  HoldTable(false);
}

TVelaTableSchema* TVelaRecord::Schema() const {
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

int TVelaRecord::SlotOf(int Index) {
  // A record by index uses the field index directly. A record by slot maps it through the schema,
  // and an index past the slot table maps to itself.
  if (!FBySlot) return Index;
  const std::vector<int32_t>& Slots = Schema()->Fields()->Slots();
  return size_t(Index) < Slots.size() ? Slots[size_t(Index)] : Index;
}

// Reading makes no cell: a field without one is Null until written.
const TVelaCell& TVelaRecord::FarCell(int Index) {
  // One static Null serves every field without a cell. It is returned only as a const reference.
  static const TVelaCell Null;
  int Slot = SlotOf(Index);
  // A negative slot, or one past the cells held, reads as Null. So a record made with few cells
  // needs no cell for a field that was never written.
  return Slot >= 0 && uint32_t(Slot) < FCellCount ? CellData()[Slot] : Null;
}

TVelaCell& TVelaRecord::Place(int Index) {
  int Slot = SlotOf(Index);
  // A negative slot means the field has no value of its own, so a write to it is refused with a
  // message naming the field.
  if (Slot < 0) throw EVelaException(Format("字段[%s]不能有值", Schema()->Fields()->Item(Index)->FFieldName.c_str()), -1);
  if (uint32_t(Slot) >= FCellCount) {
    // At least doubled, within the table's fields: writing the fields of a
    // record made with few cells one after another moves them a few times,
    // not once per field.
    size_t Want = std::max(size_t(Slot) + 1, size_t(FCellCount) * 2);
    if (FTable) {
      TVelaFieldSchemas* L = FTable->Schema()->Fields();
      Want = std::min(Want, size_t(FBySlot ? L->SlotCount() : L->Count()));
    }
    // However low the table's count, the result never drops below Slot + 1, so the cell being
    // written always exists.
    ResizeCells(std::max(Want, size_t(Slot) + 1));
  }
  return CellData()[Slot];
}

void TVelaRecord::SlotChanged(int Slot, bool Holds) {
  if (!FBySlot) return;
  // Gaining a slot inserts a Null cell at Slot and shifts later cells up by one. Losing a slot
  // removes that cell and shifts later cells down. A slot past the cells held needs no move, since
  // such cells already read as Null.
  if (Holds && size_t(Slot) <= FCellCount) {
    ResizeCells(size_t(FCellCount) + 1);
    TVelaCell* C = CellData();
    // Cells are shifted from the end so none is overwritten before it has moved. For example, with
    // 4 cells and Slot 1, growing to 5 moves cells 1-3 to 2-4, and cell 1 is reset.
    for (size_t I = FCellCount - 1; I > size_t(Slot); --I) C[I] = std::move(C[I - 1]);
    C[Slot] = TVelaCell();
  } else if (!Holds && size_t(Slot) < FCellCount) {
    TVelaCell* C = CellData();
    for (size_t I = size_t(Slot); I + 1 < FCellCount; ++I) C[I] = std::move(C[I + 1]);
    ResizeCells(size_t(FCellCount) - 1);
  }
}

void TVelaRecord::InsertCell(int Index, int Slot) {
  // A record by slot changes its cells only when the new field holds a value. A record by index
  // gets a Null cell at Index.
  if (FBySlot) {
    if (Slot >= 0) SlotChanged(Slot, true);
  } else if (size_t(Index) <= FCellCount) {
    ResizeCells(size_t(FCellCount) + 1);
    TVelaCell* C = CellData();
    for (size_t I = FCellCount - 1; I > size_t(Index); --I) C[I] = std::move(C[I - 1]);
    C[Index] = TVelaCell();
  }
  TExtras* X = ExtrasMade();
  if (!X) return;
  auto& FNested = X->Nested;
  auto& FFields = X->Fields;
  for (auto& N : FNested)
    if (N.first >= Index) N.second->FOwnerFieldIndex = ++N.first;
  for (size_t I = size_t(Index); I < FFields.size(); ++I)
    if (FFields[I]) ++FFields[I]->FIndex;
  // A null placeholder keeps FFields indexed by field. A shorter vector is left alone, because
  // FieldObject grows it on demand.
  if (size_t(Index) <= FFields.size()) FFields.insert(FFields.begin() + Index, nullptr);
}

void TVelaRecord::EraseCell(int Index, int Slot) {
  if (FBySlot) {
    if (Slot >= 0) SlotChanged(Slot, false);
  } else if (size_t(Index) < FCellCount) {
    TVelaCell* C = CellData();
    for (size_t I = size_t(Index); I + 1 < FCellCount; ++I) C[I] = std::move(C[I + 1]);
    ResizeCells(size_t(FCellCount) - 1);
  }
  // The extras mirror InsertCell in reverse. The erased field's nested table loses its owner and
  // is dropped, its field object is detached, and later indexes move down by one.
  TExtras* X = ExtrasMade();
  if (!X) return;
  auto& FNested = X->Nested;
  auto& FFields = X->Fields;
  // The walk runs backwards so that erasing an entry does not skip the one after it.
  for (size_t I = FNested.size(); I-- > 0;) {
    if (FNested[I].first > Index) {
      FNested[I].second->FOwnerFieldIndex = --FNested[I].first;
    } else if (FNested[I].first == Index) {
      FNested[I].second->FOwnerRecord = nullptr;
      FNested.erase(FNested.begin() + long(I));
    }
  }
  if (size_t(Index) < FFields.size()) {
    if (FFields[size_t(Index)]) FFields[size_t(Index)]->FRecord = nullptr;
    FFields.erase(FFields.begin() + Index);
    for (size_t I = size_t(Index); I < FFields.size(); ++I)
      if (FFields[I]) --FFields[I]->FIndex;
  }
}

TVelaRecord::TExtras& TVelaRecord::Extras() {
  TExtras*& X = ExtrasPlace();
  // The extras are made on first need, in the place ExtrasPlace names: FExtras while the cells are
  // inline, FApart->Extras once they moved.
  if (!X) X = new TExtras;
  return *X;
}

TVelaField* TVelaRecord::FieldObject(int Index) {
  auto& FFields = Extras().Fields;
  // The vector grows with null entries to cover Index. A field object is made only for an index
  // that is actually asked for, and is then cached.
  if (FFields.size() <= size_t(Index)) FFields.resize(size_t(Index) + 1);
  auto& F = FFields[size_t(Index)];
  if (!F) F = MakeRef<TVelaField>(this, Index);
  return F.get();
}

TVelaTable* TVelaRecord::Nested(int Index) {
  TVelaFieldSchema* FS = Schema()->Fields()->Item(Index);
  // A field that is not a nested-table field gives null. Otherwise the table already made for
  // Index is returned, or a new one with the field's nested schema, owned by this record at Index.
  if (FS->FFieldKind != fkNestedTable) return nullptr;
  auto& FNested = Extras().Nested;
  for (auto& N : FNested)
    if (N.first == Index) return N.second.get();
  auto N = MakeRef<TVelaTable>(tkNestedTable, FS->FNestedSchema);
  N->FOwnerRecord = this;
  N->FOwnerFieldIndex = Index;
  FNested.emplace_back(Index, N);
  return N.get();
}

TVelaTable* TVelaRecord::NestedMade(int Index) const {
  TExtras* X = ExtrasMade();
  if (!X) return nullptr;
  for (auto& N : X->Nested)
    if (N.first == Index) return N.second.get();
  return nullptr;
}

void TVelaRecord::SettleCells() {
  TVelaFieldSchemas* L = Schema()->Fields();
  // Every cell is checked before any changes: a record refused stays as it
  // was.
  std::vector<std::pair<int, TVelaCell>> Settled;
  for (int I = 0; I < L->Count(); ++I) {
    TVelaFieldSchema* FS = L->Item(I);
    // Fields without a value of their own have no cell to settle.
    if (!TVelaFieldSchemas::HoldsValue(FS->FFieldKind)) continue;
    const TVelaCell& C = Cell(I);
    // Null cells and cells that already fit are left as they are. The rest are converted in a
    // copy, so the record is untouched until the whole loop has passed.
    if (CellIsNull(C) || CellFitsType(CellTypeOf(FS), C)) continue;
    TVelaCell Out = C;
    if (!VelaSettleCell(CellTypeOf(FS), Out))
      RaiseFieldError(I, Format("字段[%s]的值[%s]无效", FS->FFieldName.c_str(),
                                CellToString(OwnCellType(C), C).c_str()));
    Settled.emplace_back(I, std::move(Out));
  }
  // Values are stored through SetCellRaw, which skips the type check, ID upkeep and undo log,
  // since they only change form.
  for (auto& S : Settled) SetCellRaw(S.first, std::move(S.second));
}

void TVelaRecord::RaiseFieldError(int Index, const std::string& Msg) {
  // The exception carries the field object, which FieldObject makes here if none was made yet.
  throw EVelaFieldException(Msg, Ref<IInterface>(static_cast<IVelaField*>(FieldObject(Index))), -1);
}

void TVelaRecord::SetCellRaw(int Index, TVelaCell&& Value) {
  // The table sees the value before it is stored. No type check, key check, undo entry or
  // ValueChanged call happens on this path.
  if (FTable) FTable->ShareText(Index, Value);
  Place(Index) = std::move(Value);
  // A record being filled is out of every table, where no value is read
  // over it yet.
  if (FInTable) VelaDataChanged();
}

void TVelaRecord::WriteCell(int Index, TVelaCell&& Value, TVelaField* Field) {
  TVelaTableSchema* S = Schema();
  TVelaFieldSchema* FS = S->Fields()->Item(Index);
  // Calculated and nested-table fields hold no value to write, so every write to them is refused.
  if (FS->FFieldKind == fkCalc || FS->FFieldKind == fkNestedTable)
    RaiseFieldError(Index, Format("字段[%s]是只读字段", FS->FFieldName.c_str()));
  // Every write of a value comes here, so text that no model file or data
  // block could carry never reaches a cell (and the copy of it on the
  // clipboard never fails to paste).
  const TVelaDataType Type = CellTypeOf(FS);
  // A text value for a field stored as text is checked by TextCellFault, whose answer names the
  // fault. A non-null value of another type is converted, or refused.
  if (Value.index() == 3 && StorageOf(Type) == TVelaStorage::Text) {
    TVelaTextRoom Room;
    if (const char* Fault = TextCellFault(Type, Value.Text(Room)))
      RaiseFieldError(Index, Format("字段[%s]的文本%s", FS->FFieldName.c_str(), Fault));
  } else if (!CellIsNull(Value) && !CellFitsType(Type, Value)) {
    // A cell made for the field's type before it was retyped (a value a
    // rollback puts back): converted as a write of that value would be, or
    // refused as such a write is.
    const std::string Shown = CellToString(OwnCellType(Value), Value);
    if (!VelaSettleCell(Type, Value))
      RaiseFieldError(Index, Format("字段[%s]的值[%s]无效", FS->FFieldName.c_str(), Shown.c_str()));
  }
  const TVelaCell& Cur = Cell(Index);
  // A value equal to the current one is no change: there is no key check, undo entry or event.
  if (Cur == Value) return;
  // A primary key may not become Null. For a record in its table, IDChanging is asked before
  // anything changes, and a refusal is raised again as an error on this field.
  if (Index == S->PKIndex()) {
    if (CellIsNull(Value)) RaiseFieldError(Index, Format("主键字段[%s]不能为空", FS->FFieldName.c_str()));
    int64_t NewID = CellToInt64(FS->FDataType, Value);
    if (FInTable && FTable) {
      try {
        FTable->IDChanging(this, NewID);
      } catch (const EVelaException& E) {
        RaiseFieldError(Index, E.what());
      }
    }
    // FID follows the key even for a record outside its table, where IDChanging is not asked.
    FID = NewID;
  }
  if (FTable) FTable->ShareText(Index, Value);
  TVelaCell& At = Place(Index);
  // The old value is kept for the undo entry and for ValueChanged, which also receives Field,
  // possibly null.
  TVelaCell Old = std::move(At);
  At = std::move(Value);
  VelaDataChanged();
  // Undo logging and the table's upkeep happen only for a record in its table. A record outside it
  // just takes the value.
  if (FInTable && FTable) {
    if (TVelaModel* M = FTable->Model(); M && M->Logging()) {
      TVelaModel::TUndo U{TVelaModel::TUndo::Update, FTable, this, Index};
      U.Old = Old;
      M->Log(std::move(U));
    }
    FTable->ValueChanged(this, Index, Old, Field);
  }
}

void TVelaRecord::WriteConverted(int Index, bool Ok, TVelaCell&& Value, const std::string& Shown) {
  // Ok false means the conversion failed, and Shown is the value's text for the message. Otherwise
  // the converted value goes through WriteCell.
  if (!Ok) {
    TVelaFieldSchema* FS = Schema()->Fields()->Item(Index);
    RaiseFieldError(Index, Format("字段[%s]的值[%s]无效", FS->FFieldName.c_str(), Shown.c_str()));
  }
  WriteCell(Index, std::move(Value), nullptr);
}


Ref<IVelaField> TVelaRecord::GetFields(int Index) {
  if (Index < 0 || Index >= GetFieldCount()) RaiseVelaIndexError();
  return Ref<IVelaField>(FieldObject(Index));
}

int TVelaRecord::GetFieldCount() { return Schema()->Fields()->Count(); }

Ref<IVelaField> TVelaRecord::FindField(const std::string& FieldName) {
  int I = Schema()->Fields()->IndexOf(FieldName);
  // Returns null for an unknown name, whereas GetFieldByName raises through IndexOfField.
  return I < 0 ? nullptr : Ref<IVelaField>(FieldObject(I));
}

Ref<IVelaField> TVelaRecord::GetFieldByName(const std::string& FieldName) {
  return Ref<IVelaField>(FieldObject(IndexOfField(FieldName)));
}

// The named getters raise for an unknown name. Each converts the cell using the field's declared
// data type.
std::string TVelaRecord::GetAsString(const std::string& N) { return ReadString(*this, IndexOfField(N)); }

int TVelaRecord::GetAsInteger(const std::string& N) {
  int I = IndexOfField(N);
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

void TVelaRecord::SetAsString(const std::string& N, const std::string& V) { SetAsStringOf(IndexOfField(N), V); }

void TVelaRecord::SetAsStringOf(int I, const std::string& V) {
  if (I < 0 || I >= GetFieldCount()) RaiseVelaIndexError();
  WriteString(*this, I, V);
}

void TVelaRecord::SetAsInteger(const std::string& N, int V) { SetAsIntegerOf(IndexOfField(N), V); }

void TVelaRecord::SetAsIntegerOf(int I, int V) {
  if (I < 0 || I >= GetFieldCount()) RaiseVelaIndexError();
  TVelaCell C;
  // The value's text only serves the message of a refused value.
  bool Ok = CellFromInt64(CellTypeOf(FieldSchemaOf(*this, I)), V, C);
  WriteConverted(I, Ok, std::move(C), Ok ? std::string() : IntToStr(V));
}

void TVelaRecord::SetAsFloat(const std::string& N, double V) { SetAsFloatOf(IndexOfField(N), V); }

void TVelaRecord::SetAsFloatOf(int I, double V) {
  if (I < 0 || I >= GetFieldCount()) RaiseVelaIndexError();
  TVelaCell C;
  bool Ok = CellFromFloat(CellTypeOf(FieldSchemaOf(*this, I)), V, C);
  WriteConverted(I, Ok, std::move(C), Ok ? std::string() : FloatToStr(V));
}

void TVelaRecord::SetAsBoolean(const std::string& N, bool V) {
  int I = IndexOfField(N);
  TVelaCell C;
  // There is no index form of SetAsBoolean here. The shown text is passed even on success, where
  // WriteConverted does not use it.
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
  // A nested-table field is never Null, even though its cell reads as Null.
  if (FieldSchemaOf(*this, Index)->FFieldKind == fkNestedTable) return false;
  return CellIsNull(ValueCell(*this, Index));
}

Ref<IVelaTable> TVelaRecord::GetAsTable(const std::string& N) { return Ref<IVelaTable>(Nested(IndexOfField(N))); }

// Values are copied by matching field name, and fields missing on this side are skipped. Each
// value is converted through a Variant from the source type to this record's type, and one that
// does not convert raises after the earlier fields were written.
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

// With a name, that field is the parent key. With an empty name, it is the first foreign key whose
// master is this table, matched by full name or by the model's lookup. If there is none, it
// raises.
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

// There is no parent when the key is Null, the record has no table, the key equals the record's
// own ID, or no record with that ID is in the table.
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

// Children are found through the table's index on the parent-key field, looked up by the record's
// ID. Any record listed there other than this one makes it a non-leaf.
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
  size_t Limit = FTable ? FTable->Records().size() : 0;
  // A cycle of parent keys would never reach a root: stop after every record.
  for (TVelaRecord* P = ParentOf(*this, K); P && size_t(L) <= Limit; P = ParentOf(*P, K)) ++L;
  return L;
}

Ref<IVelaRecord> TVelaRecord::GetMasterRecord(int ForeignKeyFieldIndex) {
  if (ForeignKeyFieldIndex < 0 || ForeignKeyFieldIndex >= GetFieldCount()) RaiseVelaIndexError();
  TVelaFieldSchema* FS = FieldSchemaOf(*this, ForeignKeyFieldIndex);
  // A field that is not a foreign key, a missing table or a Null key gives null.
  if (FS->FFieldKind != fkForeignKey || !FTable) return nullptr;
  const TVelaCell& C = Cell(ForeignKeyFieldIndex);
  if (CellIsNull(C)) return nullptr;
  TVelaModel* M = FTable->Model();
  TVelaTable* Master = M ? M->FindQualified(FS->FMasterTableName) : nullptr;
  // The model's qualified lookup comes first. The record's own table is used only when the master
  // name equals its full name, and the master record is then found by ID.
  if (!Master && SameText(FS->FMasterTableName, FTable->GetFullName())) Master = FTable;
  if (!Master) return nullptr;
  return Ref<IVelaRecord>(Master->ByID(CellToInt64(FS->FDataType, C)));
}
