// Records of the engine and the plain record list.
//
// A record owns its cells, its field objects and its nested tables; its
// table owns it. A record that is not in its table (new, or deleted) holds
// its table instead, so that it can still name it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KexIntf.h"
#include "VelaField.h"
#include "VelaIntf.h"
#include "VelaSchemas.h"
#include "VelaValues.h"

class TVelaTable;
class TVelaRecord;
class TVelaRecordListImpl;

// The lists lent one table's records (TVelaRecordListImpl::LendFrom). The
// table settles them before it lets go of any record it holds: each takes
// a count of its own on every record it lists, and is lent no longer.
class TVelaLentLists {
public:
  void Add(TVelaRecordListImpl* List);
  // List leaves, taking its counts first when Count; false when it was not
  // lent (any more).
  bool Leave(TVelaRecordListImpl* List, bool Count);
  void Settle();

private:
  void Unlink(TVelaRecordListImpl* List);
  std::mutex FLock;
  TVelaRecordListImpl* FFirst = nullptr;
};

class TVelaRecordListImpl : public TInterfacedObject, public IVelaRecordList {
public:
  int Add(const Ref<IVelaRecord>& Rec) override;
  int Insert(int Index, const Ref<IVelaRecord>& Rec) override;
  void Delete(int Index) override;
  void Remove(const Ref<IVelaRecord>& Rec) override;
  void Move(int FromIndex, int ToIndex) override;
  ~TVelaRecordListImpl() override { Clear(); }
  void Clear() override;
  int IndexOf(const Ref<IVelaRecord>& Rec) override;
  std::vector<Ref<IVelaRecord>> GetRecordArray() override;
  int GetCount() override { return int(FItems.size()); }
  Ref<IVelaRecord> GetRecords(int Index) override;

  // Engine side: appends taking one reference.
  void Append(IVelaRecord* Rec);
  // A reference taken by the caller (one to the record's own class is
  // taken without a virtual call).
  void Append(Ref<IVelaRecord>&& Rec);

  // A filter's list of a large table's records, lent them: a count taken
  // on each record as it is listed and given back when the list goes would
  // touch each record's memory twice more, long after the filter read it.
  // The table holds the records while they are in it, and before it lets
  // go of any (a deletion, clearing, a load, its own end) has each list it
  // lent take its own counts (TVelaLentLists::Settle); a list changed by
  // its holder takes them first. For an empty list, before a walk over the
  // table that nothing changes.
  void LendFrom(TVelaTable& Table);
  // The records of the table the list is lent from at the places Taken
  // sets (bit I: Recs[I]), in order.
  void AppendLent(const Ref<TVelaRecord>* Recs, uint64_t Taken);

private:
  friend class TVelaLentLists;
  // The list takes its own counts on its records when lent.
  void Own() {
    if (FLender) FLender->Leave(this, true);
  }
  // Each counted by the list unless it is lent.
  std::vector<IVelaRecord*> FItems;
  std::shared_ptr<TVelaLentLists> FLender;
  // Changed under the lender's lock; read without it only by the walk that
  // fills the list, when no one changes the table.
  std::atomic<bool> FLent{false};
  TVelaRecordListImpl* FPrevLent = nullptr;
  TVelaRecordListImpl* FNextLent = nullptr;
};

// ---------------------------------------------------------------------------

class TVelaRecord final : public TInterfacedObject, public IVelaRecord {
public:
  // A record and its cells are one block: the cells follow the record.
  // Made by TVelaTable::BlankRecord only. A record by slot keeps a cell only
  // for each field that holds a value of its own, at the field's slot
  // (TVelaFieldSchemas::Slots); otherwise the cell of a field is at its
  // index.
  struct TCellRoom {
    size_t Count;
    bool BySlot = false;
  };
  static void* operator new(size_t Size, TCellRoom Room);
  static void operator delete(void* P, TCellRoom Room) noexcept;
  static void operator delete(void* P) noexcept;
  TVelaRecord(TVelaTable* Table, TCellRoom Room);
  ~TVelaRecord() override;

  int GetID() override { return int(FID); }
  int GetRecNo() override { return FInTable ? FRecNo : -1; }
  Ref<IVelaTable> GetTable() override;
  int GetTag() override { return FOwnWord; }
  void SetTag(int Tag) override {
    if (Tag == FOwnWord) return;
    FOwnWord = Tag;
    VelaDataChanged();  // conditions may read it
  }
  int Tag() const { return FOwnWord; }
  bool IsAlone() override { return !FInTable; }
  bool IsRoot(const std::string& ParentKeyFieldName) override;
  bool IsLeaf(const std::string& ParentKeyFieldName) override;
  int Level(const std::string& ParentKeyFieldName) override;
  Ref<IVelaRecord> GetMasterRecord(int ForeignKeyFieldIndex) override;
  int GetFieldCount() override;
  Ref<IVelaField> GetFields(int Index) override;
  Ref<IVelaField> FindField(const std::string& FieldName) override;
  Ref<IVelaField> GetFieldByName(const std::string& FieldName) override;
  std::string GetAsString(const std::string& FieldName) override;
  int GetAsInteger(const std::string& FieldName) override;
  double GetAsFloat(const std::string& FieldName) override;
  bool GetAsBoolean(const std::string& FieldName) override;
  void SetAsString(const std::string& FieldName, const std::string& Value) override;
  void SetAsInteger(const std::string& FieldName, int Value) override;
  void SetAsFloat(const std::string& FieldName, double Value) override;
  void SetAsBoolean(const std::string& FieldName, bool Value) override;
  bool GetIsNull(const std::string& FieldName) override;
  Variant GetValue(const std::string& FieldName) override;
  Variant GetValueOf(int Index) override;
  int GetAsIntegerOf(int Index) override;
  bool GetIsNullOf(int Index) override;
  void SetAsStringOf(int Index, const std::string& Value) override;
  void SetAsIntegerOf(int Index, int Value) override;
  void SetAsFloatOf(int Index, double Value) override;
  Ref<IVelaTable> GetAsTable(const std::string& FieldName) override;
  void Assign(const Ref<IVelaRecord>& Source) override;
  Ref<IKexData> EvalExpr(const std::string& Expr) override;
  Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) override;
  Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) override;

  // Engine side.
  TVelaTable* Table() const { return FTable; }
  TVelaTableSchema* Schema() const;
  int IndexOfField(const std::string& FieldName);  // raises for an unknown name
  // A field without a value of its own (calculated, nested table) reads as
  // Null.
  const TVelaCell& Cell(int Index) {
    return !FBySlot && uint32_t(Index) < FCellCount ? CellData()[Index] : FarCell(Index);
  }
  // Cell for a walk over many records, which waits on memory: the cells of
  // most records follow the record, and are read there while the record
  // tells whether they are.
  const TVelaCell& CellOfMany(int Index) {
    if (uint32_t(Index) < InlineCount()) [[likely]]
      return InlineCells()[Index];
    return Cell(Index);
  }
  TVelaCell* CellData() { return FCellsApart ? FApart->Cells() : InlineCells(); }
  const TVelaCell* CellData() const { return const_cast<TVelaRecord*>(this)->CellData(); }
  size_t CellCount() const { return FCellCount; }
  // Asks memory for what CellOfMany(Index) reads, without waiting for it
  // and without reading the record: the word that tells whether its cells
  // follow it, and the place the cell has there. Wrong for a record whose cells lie
  // elsewhere, which costs a line asked for in vain.
  static void AskForCellOfMany(const TVelaRecord* R, int Index) {
    AskForLine(&R->FRecNo);  // the word after it holds the count
    AskForLine(reinterpret_cast<const char*>(R) + sizeof(TVelaRecord) + size_t(Index) * sizeof(TVelaCell));
  }
  bool BySlot() const { return FBySlot; }
  // The one way a value gets into a field: checks, ID and index upkeep,
  // events. Field may be nil (no field object made yet).
  void WriteCell(int Index, TVelaCell&& Value, TVelaField* Field);
  void WriteConverted(int Index, bool Ok, TVelaCell&& Value, const std::string& Shown);
  TVelaField* FieldObject(int Index);
  TVelaTable* Nested(int Index);  // the nested table of an fkNestedTable field
  TVelaTable* NestedMade(int Index) const;  // nil when none was made yet
  // Cells of another kind than their fields' (the record was out of its
  // table when a field was retyped) converted where they convert.
  void SettleCells();
  void SetCellRaw(int Index, TVelaCell&& Value);
  // The field at Index came or went; Slot is its slot when it holds a value,
  // else -1.
  void InsertCell(int Index, int Slot);
  void EraseCell(int Index, int Slot);
  // The field at Index (at Slot) now holds a value of its own, or no longer.
  void SlotChanged(int Slot, bool Holds);
  [[noreturn]] void RaiseFieldError(int Index, const std::string& Msg);

  // A record that is not in its table holds a reference to the table.
  void HoldTable(bool Hold);

private:
  friend class TVelaTable;
  const TVelaCell& FarCell(int Index);
  // The cell a value of the field is written to (made when missing).
  TVelaCell& Place(int Index);
  int SlotOf(int Index);
  // Count cells, the leading ones kept; the cells leave the record's block
  // for one of their own (the field count changed: rare).
  void ResizeCells(size_t Count);
  TVelaCell* InlineCells() { return reinterpret_cast<TVelaCell*>(reinterpret_cast<char*>(this) + sizeof(TVelaRecord)); }
  // The cells that follow the record by field index: none once they left
  // its block or for a record by slot. What a walk over many records asks
  // before it reads a cell there.
  uint32_t InlineCount() const { return FCellsApart || FBySlot ? 0 : FCellCount; }
  // GCC 12 drops a __builtin_prefetch of such places as dead code (at -O1
  // and above); an instruction written out stays where it is put.
  static void AskForLine(const void* P) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(P)));
#else
    __builtin_prefetch(P);
#endif
  }

  // Laid out to fill 56 bytes with the tag in the word the counted object
  // leaves (FOwnWord): a table of a million rows holds a million records,
  // and a walk over them reads each one's block.

  // Field objects and nested tables, made on demand: most records of a
  // large table never have either, and these would cost each of them 48
  // bytes.
  struct TExtras {
    std::vector<Ref<TVelaField>> Fields;
    // By field index; a few at most, whatever the number of fields.
    std::vector<std::pair<int, Ref<TVelaTable>>> Nested;
  };
  // Cells that left the record's block (the field count changed: rare), in
  // a block of their own after the extras' place.
  struct TApart {
    TExtras* Extras = nullptr;
    TVelaCell* Cells() { return reinterpret_cast<TVelaCell*>(this + 1); }
    static TApart* Make(size_t Count);
    static void Free(TApart* A, size_t Count);
  };
  union {
    TExtras* FExtras = nullptr;  // while the cells follow the record
    TApart* FApart;              // once they left it (FCellsApart)
  };
  TExtras*& ExtrasPlace() { return FCellsApart ? FApart->Extras : FExtras; }
  TExtras* ExtrasMade() const { return FCellsApart ? FApart->Extras : FExtras; }
  TExtras& Extras();

public:
  int FRecNo = -1;

private:
  uint32_t FCellCount : 24 = 0;

public:
  bool FInTable : 1 = false;
  bool FDeleted : 1 = false;

private:
  bool FCellsApart : 1 = false;  // in a block of their own
  bool FHoldsTable : 1 = false;
  bool FBySlot : 1 = false;
  bool FListed : 1 = false;  // in its table's list of records out of it

public:
  int64_t FID = 0;

private:
  TVelaTable* FTable;
};
