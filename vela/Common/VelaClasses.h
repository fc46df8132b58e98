// Small classes the platform code hands to the engine or keeps beside it:
// extended-property lists, the program's own record list, and a delimited
// string list with trimming.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LumenClasses.h"
#include "LumenHashUtils.h"
#include "LumenXMLIntf.h"
#include "VelaIntf.h"

class TVelaExtPropDefs;

// One code/value pair of an extended-property list.
class TVelaExtPropDef : public TLumenRefCntIntfObject, public IVelaExtPropDef {
public:
  explicit TVelaExtPropDef(TVelaExtPropDefs* Owner);

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return TLumenRefCntIntfObject::_AddRef(); }
  int32_t _Release() override { return TLumenRefCntIntfObject::_Release(); }

  std::string GetCode() override { return FCode; }
  // Trimmed; more than 255 bytes raises code 27.
  void SetCode(const std::string& Code) override;
  std::string GetValue() override { return FValue; }
  void SetValue(const std::string& Value) override;
  // "Code=Value".
  std::string GetAsString() override;
  // Splits at the first "="; without one the whole text is the code.
  void SetAsString(const std::string& Text) override;
  int GetTag() override { return FTag; }
  void SetTag(int Tag) override { FTag = Tag; }

  // nil once the list has let go of the item.
  TVelaExtPropDefs* GetOwner() const { return FOwner; }

private:
  friend class TVelaExtPropDefs;
  TVelaExtPropDefs* FOwner;
  std::string FCode;
  std::string FValue;
  int FTag = 0;
};

// An ordered list of extended properties with a case-insensitive index of
// their codes, built on demand and dropped by every change.
class TVelaExtPropDefs : public TLumenRefCntIntfObject, public IVelaExtPropDefs {
public:
  TVelaExtPropDefs();
  ~TVelaExtPropDefs() override;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return TLumenRefCntIntfObject::_AddRef(); }
  int32_t _Release() override { return TLumenRefCntIntfObject::_Release(); }

  Ref<IVelaExtPropDef> Add() override;
  Ref<IVelaExtPropDef> Insert(int Index) override;
  // Outside 0..Count-1 raises "下标访问越界" (code -1).
  void Delete(int Index) override;
  void Remove(const std::string& Code) override;
  void Move(int FromIndex, int ToIndex) override;
  void Clear() override;
  Ref<IVelaExtPropDef> Find(const std::string& Code) override;
  // Uses the code index when it exists; never builds it.
  int IndexOf(const std::string& Code) override;
  int GetCount() override { return FItems.GetCount(); }
  Ref<IVelaExtPropDef> GetItems(int Index) override;
  // The items' "Code=Value" joined by " | ".
  std::string GetAsString() override;
  // Parts split at "|" outside quotes and brackets, each one item.
  void SetAsString(const std::string& Text) override;
  Ref<IVelaExtPropDef> GetExtPropByName(const std::string& Code) override;
  int GetTag() override { return FTag; }
  void SetTag(int Tag) override { FTag = Tag; }

  TVelaExtPropDef* GetItem(int Index);
  // Raises for an empty or a repeated code; a failure leaves no index.
  void BuildIndex();
  void ClearIndex();
  void CheckIndex();
  bool HasIndex() const { return bool(FCodeIndex); }
  // Every child of Node becomes an item from its "Code" and "Value".
  void LoadFromXML(const Ref<IXMLNode>& Node);
  // One "o:ExtPropDef" child per item; empty attributes are left out.
  void SaveToXML(const Ref<IXMLNode>& Node);

  virtual TVelaExtPropDef* CreateItem();
  virtual void Changing() {}
  virtual void Changed() {}
  // Index outside 0..Count-1 appends.
  virtual void Insert(int Index, Ref<IVelaExtPropDef>& Def);

private:
  void CheckRange(int Index);
  void ReleaseItems();

  TLumenRefCntIntfObjectList FItems{true};
  std::unique_ptr<TStrKeyHash> FCodeIndex;
  int FTag = 0;
};

// The program's own record list, passed to engine operations.
class TVelaRecordList : public TLumenRefCntIntfObject, public IVelaRecordList {
public:
  TVelaRecordList();

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return TLumenRefCntIntfObject::_AddRef(); }
  int32_t _Release() override { return TLumenRefCntIntfObject::_Release(); }

  int Add(const Ref<IVelaRecord>& Rec) override;
  int Insert(int Index, const Ref<IVelaRecord>& Rec) override;
  void Delete(int Index) override;
  void Remove(const Ref<IVelaRecord>& Rec) override;
  void Move(int FromIndex, int ToIndex) override;
  void Clear() override;
  int IndexOf(const Ref<IVelaRecord>& Rec) override;
  std::vector<Ref<IVelaRecord>> GetRecordArray() override;
  int GetCount() override;
  // An index out of range is a programming error.
  Ref<IVelaRecord> GetRecords(int Index) override;

private:
  Ref<TLumenInterfaceList> FRecords;
};

Ref<IVelaRecordList> NewVelaRecordList();

// A list of strings read from and written as one delimited text. Only the
// delimiter splits (blanks do not); double quotes group as in the framework's
// delimited text.
class TVelaDelimiterStrings : public TObject {
public:
  TVelaDelimiterStrings(char Delimiter, bool TrimItems, bool SkipEmpty);

  void SetText(const std::string& Text);
  // The items joined by the delimiter and one blank.
  std::string GetText() const;
  int GetCount() const { return int(FItems.size()); }
  const std::vector<std::string>& GetItems() const { return FItems; }
  char GetDelimiter() const { return FDelimiter; }

private:
  std::vector<std::string> FItems;
  char FDelimiter;
  bool FTrimItems;
  bool FSkipEmpty;
};
