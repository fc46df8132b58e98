// Index files of a table: per indexed field, its records by value, built on
// first use and kept current as records come, go and change.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "VelaIntf.h"
#include "VelaValues.h"

class TVelaTable;
class TVelaRecord;

class TVelaIndexFile : public TInterfacedObject, public IVelaIndexFile, public IVelaIndexPeek {
public:
  TVelaIndexFile(TVelaTable* Table, int FieldIndex);
  std::string GetFieldName() override;
  Ref<IVelaRecordList> GetRecords(const Variant& Key) override;
  Ref<IVelaRecord> Find(const Variant& Key) override;
  void PeekRecords(const Variant& Key, std::vector<IVelaRecord*>& Records) override;

  struct TCellHash {
    size_t operator()(const TVelaCell& C) const;
  };
  void Add(TVelaRecord* Rec);
  void Remove(TVelaRecord* Rec, const TVelaCell& Key);
  void Reset() {
    FMap.clear();
    FBuilt = false;
  }
  // The table's records changed places among themselves.
  void OrderChanged() { FInOrder = false; }
  bool Built() const { return FBuilt; }
  int FieldIndex() const { return FFieldIndex; }
  void Detach() { FTable = nullptr; }

private:
  void Build();
  // Records under Key in table order; nil when Key is no value of the field.
  const std::vector<TVelaRecord*>* Lookup(const Variant& Key);
  TVelaTable* FTable;
  int FFieldIndex;
  bool FBuilt = false;
  // Every key's records are known to be in table order: built so, and
  // each added one came after those under its key. Otherwise a look-up
  // checks the order of the records it reads, which costs a read of each.
  bool FInOrder = false;
  std::unordered_map<TVelaCell, std::vector<TVelaRecord*>, TCellHash> FMap;
};

class TVelaIndexFiles : public TInterfacedObject, public IVelaIndexFiles {
public:
  explicit TVelaIndexFiles(TVelaTable* Table) : FTable(Table) {}
  int GetCount() override;
  Ref<IVelaIndexFile> GetItems(int Index) override;
  int IndexOf(const std::string& FieldName) override;
  Ref<IVelaIndexFile> Find(const std::string& FieldName) override;

  // Indexes whose field is a primary key, a foreign key or flagged.
  void EnsureDeclared();
  TVelaIndexFile* ForField(int FieldIndex) const;
  void RecordAdded(TVelaRecord* Rec);
  // No index is kept up to date (none declared or built yet).
  bool NoneKept() const { return FItems.empty(); }
  void RecordRemoved(TVelaRecord* Rec);
  void ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old);
  // The table's records changed places among themselves (moved, sorted).
  void OrderChanged();
  void ResetAll();
  // Field schemas changed: positions are no longer valid.
  void DropAll();
  void Detach();

private:
  TVelaTable* FTable;
  std::vector<Ref<TVelaIndexFile>> FItems;
  unsigned FDeclaredFor = ~0u;
};
