// Tables of the engine and the table list of a database: records in order,
// IDs, index files, views and observers, the table's data block, and the
// undo log entries of the model's transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KexIntf.h"
#include "VelaIndexFiles.h"
#include "VelaIntf.h"
#include "VelaRecord.h"
#include "VelaSchemas.h"
#include "VelaValues.h"
#include "VelaView.h"

class TVelaModel;
class TVelaDatabase;

// Whether a non-null cell is a value a field of type DataType stores, as
// the model file's reader and the data block's take one: of the type's
// kind, an integer within its range (a Boolean 0 or 1), a finite float,
// text that TextCellFault lets through.
bool CellFitsType(TVelaDataType DataType, const TVelaCell& Cell);
// The type a cell is read as by its own kind, the field's aside.
inline TVelaDataType OwnCellType(const TVelaCell& Cell) {
  return Cell.index() == 1 ? dtInt64 : Cell.index() == 2 ? dtDouble : dtText;
}
// A cell of a field of type From as a cell of type To, as writing the value
// it reads as into a field of type To would convert it (text: the text it
// reads as); false when To cannot hold it.
bool VelaRetypeCell(TVelaDataType From, const TVelaCell& Cell, TVelaDataType To, TVelaCell& Out);
// A cell of another kind than a field of type DataType stores, converted as
// VelaRetypeCell does, read by its own kind (the type it had is not known
// any more); false, the cell as it was, when it does not convert.
bool VelaSettleCell(TVelaDataType DataType, TVelaCell& Cell);
// The cells of field Index in every table of Schema, stored as From, become
// cells of To: all of them, or none when one does not convert
// (EVelaException naming the field and the value).
void VelaRetypeField(TVelaTableSchema* Schema, int Index, TVelaDataType From, TVelaDataType To);
// Raises (EVelaException naming the field) unless every record of every
// table of Schema holds its own ID in field Index: what a primary key there
// would have to hold for the records to keep their IDs, one each.
void VelaCheckKeyValues(TVelaTableSchema* Schema, int Index);

// A table's records by ID. IDs are mostly counted up from a small number,
// so those sit in a plain array indexed by the ID (8 bytes a record); the
// rest (negative, or far beyond the count) in a hash map. A million records
// in nodes of a hash map cost about 40 MB.
class TVelaIDMap {
public:
  TVelaRecord* Find(int64_t ID) const {
    if (ID >= 0 && uint64_t(ID) < FDense.size()) return FDense[size_t(ID)];
    if (FSparse.empty()) return nullptr;
    auto It = FSparse.find(ID);
    return It == FSparse.end() ? nullptr : It->second;
  }
  bool Contains(int64_t ID) const { return Find(ID) != nullptr; }
  // ID is not in the map yet; Rec is not nil.
  void Add(int64_t ID, TVelaRecord* Rec);
  void Erase(int64_t ID);
  void Clear();
  void Reserve(size_t Count);

private:
  std::vector<TVelaRecord*> FDense;
  std::unordered_map<int64_t, TVelaRecord*> FSparse;
  size_t FCount = 0;
};

class TVelaTable : public TInterfacedObject, public IVelaTable, public IVelaTableStream, public IVelaPropTable {
public:
  TVelaTable(TVelaTableKind Kind, Ref<TVelaTableSchema> Schema);
  ~TVelaTable() override;

  // IVelaView
  Ref<IVelaTable> GetTable() override { return Ref<IVelaTable>(this); }
  int GetRecordCount() override { return int(FRecords.size()); }
  Ref<IVelaRecord> GetRecords(int Index) override;
  int IndexOf(const Ref<IVelaRecord>& Record) override;
  void Insert(int Index, const Ref<IVelaRecord>& Record) override;
  std::string GetFilter() override { return std::string(); }
  void SetFilter(const std::string& Filter) override;
  void Sort(const std::string& FieldExpr) override;
  int Seek(const Variant& Value, TVelaSeekOption Option) override;
  Ref<IVelaView> CreateStaticView(const std::string& Filter) override;
  void Refresh() override {}
  void AttachObserver(const Ref<IVelaViewObserver>& Observer) override;
  void DetachObserver(const Ref<IVelaViewObserver>& Observer) override;
  bool ObserverExist(const Ref<IVelaViewObserver>& Observer) override;

  // IVelaTable
  std::string GetName() override { return FSchema->FName; }
  void SetName(const std::string& Name) override { FSchema->SetName(Name); }
  std::string GetFullName() override { return FSchema->GetFullName(); }
  Ref<IVelaModel> GetModel() override;
  Ref<IVelaDatabase> GetDatabase() override;
  TVelaTableKind GetTableKind() override { return FKind; }
  Ref<IVelaTableSchema> GetTableSchema() override { return FSchema; }
  TVelaMode GetMode() override;
  Ref<IKexEngine> GetKexEngine() override;
  Ref<IVelaRecord> NewRecord() override;
  Ref<IVelaRecord> NewRecord(const std::string& FieldNames, const std::vector<Variant>& Values) override;
  int Append(const Ref<IVelaRecord>& Record) override;
  void Move(int FromIndex, int ToIndex) override;
  void Delete(int Index) override;
  void Clear() override;
  Ref<IVelaRecord> FindByID(int ID) override;
  Ref<IVelaRecord> Locate(const std::string& FieldName, const Variant& Value) override;
  Ref<IVelaRecord> Locate(const std::string& FieldNames, const std::vector<Variant>& Values) override;
  Variant Lookup(const std::string& KeyField, const Variant& KeyValue, const std::string& ResultField) override;
  Ref<IVelaIndexFiles> GetIndexFiles() override;
  Ref<IVelaView> CreateView(const std::string& Filter, const TVelaRecordEvent& RecordEvent) override;
  Ref<IVelaRecordList> CreateRecordList(const std::string& Filter, const TVelaRecordEvent& RecordEvent) override;
  Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool Flag) override;
  Ref<IKexData> EvalExpr(const std::string& Expr) override;
  Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) override;
  Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) override;
  bool InPauseEvents() override;
  Ref<IVelaField> GetOwnerField() override;

  // IVelaTableStream
  void SaveToStream(TStream& Stream, bool AFlag, bool AWide) override;
  void LoadFromStream(TStream& Stream, bool AFlag) override;
  // IVelaPropTable
  std::string GetAsString(const std::string& FieldName) override;

  // Engine side.
  TVelaTableSchema* Schema() const { return FSchema.get(); }
  TVelaModel* Model() const;
  TVelaDatabase* Database() const;
  const std::vector<Ref<TVelaRecord>>& Records() const { return FRecords; }
  TVelaRecord* RecordAt(int Index);
  TVelaRecord* ByID(int64_t ID) const;
  // A detached record of this table with every field Null and no ID yet.
  // Room: cells for the first Room slots only, the rest made when written
  // (a reader makes no more than a row fills); -1 for every slot.
  Ref<TVelaRecord> BlankRecord(int Room = -1);
  // The slot of the field at Index (TVelaFieldSchemas::Slots).
  int SlotOf(int Index);
  // Appends a record that the caller filled (the model-file reader): the
  // ID comes from the primary key, the counter, or the table's own number.
  void AppendLoaded(const Ref<TVelaRecord>& Rec);
  // Takes in records read as one block in place of the table's, each
  // already set up as the table's record of its number (IDs: theirs, in
  // order, none twice): all of them, or none when the IDs cannot be given
  // (EVelaException, the table as it was). The records change places at
  // once, the change is logged, and then told as one rebuild: a listener
  // that raises leaves the block the table's and is said after. Quiet: a
  // nested table of a record still out of any table, which logs and
  // tells nothing. The records are touched again only for an ID: a large
  // block's records are long out of the cache by now.
  void TakeBlock(std::vector<Ref<TVelaRecord>>&& Recs, const std::vector<int64_t>& IDs, bool Quiet);
  void InsertAt(int Index, TVelaRecord* Rec);
  void IDChanging(TVelaRecord* Rec, int64_t NewID);
  void ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old, TVelaField* Field);
  // Long text equal to the last long text that went into the same field
  // takes a share of that one's block: the columns of a large table repeat
  // the same key or file id row after row.
  void ShareText(int FieldIndex, TVelaCell& Value);
  void FieldInserted(int Index);
  void FieldErased(int Index, bool Held);
  void FieldHoldsValue(int Index, bool Holds);
  // The cells of the field at Index were converted to another type;
  // OrderKept: they sort as before (numbers stayed numbers).
  void FieldRetyped(int Index, bool OrderKept);
  void Reserve(size_t Count) {
    FRecords.reserve(Count);
    FIDs.Reserve(Count);
  }
  int64_t NextID() const { return FNextID; }
  void SetNextID(int64_t Value) { FNextID = Value; }
  // Observers and views hear of every change after it happened, unless the
  // model is loading (nothing is announced) or holds observers back (one
  // rebuild follows when the hold ends).
  enum TChange { chInsert, chDelete, chMove, chUpdate };
  void Changed(TChange Kind, TVelaRecord* Rec, int A, int B, TVelaField* Field);
  void AnnounceRebuild();
  void UpdateBracket(bool Begin);
  void LockEnded();
  bool Quiet() const;
  bool Listened() const { return !FObservers.Empty() || !FViews.empty(); }
  void AddView(TVelaView* V) { FViews.push_back(V); }
  void RemoveView(TVelaView* V);
  int SortField() const { return FSortField; }
  bool FNeedRebuild = false;

  TVelaMode FMode = gmDesign;  // when the table belongs to no model
  TVelaDatabase* FDatabase = nullptr;
  TVelaModel* FModel = nullptr;  // temporary tables
  Ref<TVelaModel> FTempModel;  // keeps a temporary table's model alive
  TVelaRecord* FOwnerRecord = nullptr;  // nested tables
  int FOwnerFieldIndex = -1;

  void RemoveAt(size_t Index);
  // A record of this table that may be read or come in again while out of
  // it (new, or taken out while someone holds it) is listed, so that a
  // design edit moves its cells as it moves the table's.
  void ListOutside(TVelaRecord* Rec);
  void UnlistOutside(TVelaRecord* Rec);
  const std::unordered_set<TVelaRecord*>& Outside() const { return FOutside; }
  // Puts back an order the records had and the sort that gave it (undo of
  // a sort): Field, Descending, Text and Stamp as the sort's fields were,
  // but a field (Field >= 0) by its name Text as of Stamp, whose cells
  // were text or not as TextKey says.
  void RestoreOrder(const std::vector<Ref<TVelaRecord>>& Records, int Field, bool Descending, const std::string& Text,
                    uint64_t Stamp, bool TextKey);
  // The lists lent this table's records (TVelaRecordListImpl::LendFrom).
  const std::shared_ptr<TVelaLentLists>& LentLists();

private:
  void FollowSort();
  void Renumber(size_t From);
  template <class F>
  int64_t FreeID(int64_t Counter, bool LastHandedOut, F&& InUse);
  void TakeID(TVelaRecord* Rec);
  TVelaTableKind FKind;
  Ref<TVelaTableSchema> FSchema;
  std::vector<Ref<TVelaRecord>> FRecords;
  TVelaIDMap FIDs;
  std::unordered_set<TVelaRecord*> FOutside;
  int64_t FNextID;
  // The largest ID was handed out by TakeID (an ID that came in by another
  // road is not: its record gone, the ID is free again).
  bool FLastHandedOut = false;
  Ref<TVelaIndexFiles> FIndexFiles;
  TVelaObserverList FObservers;
  std::vector<TVelaView*> FViews;
  int FSortField = -2;  // -2 unsorted, -1 by Tag, -3 by the expression FSortText
  bool FSortDescending = false;
  std::string FSortText;
  // The schema stamp FSortText names its fields as of.
  uint64_t FSortStamp = 0;
  // The design version the records were last known to be in the sort's
  // order at.
  uint64_t FSortVersion = 0, FSortSeenStamp = 0;
  std::vector<TVelaCell> FRecentText;
  // Settled before anything here lets go of a record the table holds.
  std::shared_ptr<TVelaLentLists> FLentLists;
  void SettleLent() {
    if (FLentLists) FLentLists->Settle();
  }
};

class TVelaTables : public TInterfacedObject, public IVelaTables {
public:
  explicit TVelaTables(TVelaDatabase* Owner) : FOwner(Owner) {}
  Ref<IVelaTable> New(TVelaTableKind Kind) override;
  void Add(const Ref<IVelaTable>& Table) override;
  Ref<IVelaTable> GetItems(int Index) override;
  int GetCount() override { return int(FItems.size()); }
  void Clear() override;
  Ref<IVelaTable> Find(const std::string& TableName) override;

  TVelaTable* FindTable(const std::string& FullName);
  const std::vector<Ref<TVelaTable>>& Items() const { return FItems; }
  void Detach();

private:
  TVelaDatabase* FOwner;
  std::vector<Ref<TVelaTable>> FItems;
};
