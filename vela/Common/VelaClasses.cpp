/*
 * Implements the extended-property items and their list, an adapter that keeps records in an
 * interface list, and a delimiter-separated string list. Each item keeps a raw pointer to its
 * list. Every change to an item or to the list's order calls Changing, does the work, drops the
 * code index where codes or positions move, and then calls Changed. BuildIndex rebuilds the index,
 * and LoadFromXML calls it. IndexOf uses the index when it exists and otherwise searches the items
 * in order.
 */
#include "VelaClasses.h"

#include "VelaException.h"
#include "VelaUtils.h"

namespace {

const char* const SIndexOutOfBounds = "下标访问越界";

}  // namespace

// ---------------------------------------------------------------------------
// TVelaExtPropDef

TVelaExtPropDef::TVelaExtPropDef(TVelaExtPropDefs* Owner) : FOwner(Owner) {
  // The list sets this pointer to nil itself when it lets the item go, in Delete or ReleaseItems.
  LUMEN_ASSERT(Owner, "Owner <> nil");
}

HRESULT TVelaExtPropDef::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IVelaExtPropDef::IID) {
    _AddRef();
    *Obj = static_cast<IVelaExtPropDef*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}

// An item the list has let go of (deleted, or the list is gone) may still be
// held by a caller; it then changes alone instead of notifying a list that
// may no longer exist.
void TVelaExtPropDef::SetCode(const std::string& Code) {
  TVelaExtPropDefs* Owner = FOwner;
  if (Owner) Owner->Changing();
  std::string Trimmed = Trim(Code);
  CheckStringLength(Trimmed);
  FCode = std::move(Trimmed);
  if (Owner) {
    // The code is the index key, so the index must go; otherwise IndexOf would still find the item
    // by its old code.
    Owner->ClearIndex();
    Owner->Changed();
  }
}

void TVelaExtPropDef::SetValue(const std::string& Value) {
  TVelaExtPropDefs* Owner = FOwner;
  if (Owner) Owner->Changing();
  // Only codes are indexed, so a value change keeps the index.
  FValue = Trim(Value);
  if (Owner) Owner->Changed();
}

std::string TVelaExtPropDef::GetAsString() { return FCode + "=" + FValue; }

void TVelaExtPropDef::SetAsString(const std::string& Text) {
  // Only the first "=" splits. "a=b=c" gives code "a" and value "b=c". "x" gives code "x" and an
  // empty value. Each setter sends its own Changing/Changed pair.
  const size_t Eq = Text.find('=');
  if (Eq == std::string::npos) {
    SetCode(Text);
    SetValue("");
    return;
  }
  SetCode(Text.substr(0, Eq));
  SetValue(Text.substr(Eq + 1));
}

// ---------------------------------------------------------------------------
// TVelaExtPropDefs

TVelaExtPropDefs::TVelaExtPropDefs() = default;

// Items that callers still hold lose their owner here, before the list is freed, so they stop
// notifying it.
TVelaExtPropDefs::~TVelaExtPropDefs() { ReleaseItems(); }

HRESULT TVelaExtPropDefs::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IVelaExtPropDefs::IID) {
    _AddRef();
    *Obj = static_cast<IVelaExtPropDefs*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}

void TVelaExtPropDefs::CheckRange(int Index) {
  // Delete, Move and GetItem all check through this, so Find, GetItems and GetAsString raise the
  // same error for a bad index.
  if (Index < 0 || Index >= GetCount()) RaiseVelaError(SIndexOutOfBounds, -1);
}

void TVelaExtPropDefs::ReleaseItems() {
  for (int I = 0; I < FItems.GetCount(); ++I) static_cast<TVelaExtPropDef*>(FItems.GetItem(I))->FOwner = nullptr;
  FItems.Clear();
}

TVelaExtPropDef* TVelaExtPropDefs::CreateItem() { return New<TVelaExtPropDef>(this); }

void TVelaExtPropDefs::Insert(int Index, Ref<IVelaExtPropDef>& Def) {
  Changing();
  TVelaExtPropDef* Item = CreateItem();
  Def = Item;
  // An Index equal to Count also appends. With 3 items, Index 3 becomes -1, while Index 1 puts the
  // new item before the old item 1.
  FItems.Insert(Index >= 0 && Index < GetCount() ? Index : -1, Item);
  ClearIndex();
  Changed();
}

Ref<IVelaExtPropDef> TVelaExtPropDefs::Insert(int Index) {
  Ref<IVelaExtPropDef> Def;
  Insert(Index, Def);
  return Def;
}

Ref<IVelaExtPropDef> TVelaExtPropDefs::Add() { return Insert(-1); }

void TVelaExtPropDefs::Delete(int Index) {
  CheckRange(Index);
  Changing();
  // Only the deleted item is cut loose; the others keep their owner.
  static_cast<TVelaExtPropDef*>(FItems.GetItem(Index))->FOwner = nullptr;
  FItems.Delete(Index);
  ClearIndex();
  Changed();
}

// An unknown code gives IndexOf -1, so Delete raises the out-of-range error rather than doing
// nothing.
void TVelaExtPropDefs::Remove(const std::string& Code) { Delete(IndexOf(Code)); }

void TVelaExtPropDefs::Move(int FromIndex, int ToIndex) {
  CheckRange(FromIndex);
  CheckRange(ToIndex);
  // Both indices are checked first, so an equal pair still raises when it is out of range; a valid
  // equal pair sends no notifications.
  if (FromIndex == ToIndex) return;
  Changing();
  FItems.Move(FromIndex, ToIndex);
  ClearIndex();
  Changed();
}

void TVelaExtPropDefs::Clear() {
  Changing();
  ReleaseItems();
  ClearIndex();
  Changed();
}

int TVelaExtPropDefs::IndexOf(const std::string& Code) {
  if (FCodeIndex) {
    const TStrKeyHashNode* Node = FCodeIndex->Find(Code);
    // The stored value is the position given by BuildIndex. Every change that moves positions
    // clears the index, so the position stays current.
    return Node ? int(Node->Value) : -1;
  }
  // The search is case-insensitive and returns the first match, so with repeated codes the lowest
  // index wins.
  for (int I = 0; I < GetCount(); ++I)
    if (SameText(GetItem(I)->GetCode(), Code)) return I;
  return -1;
}

Ref<IVelaExtPropDef> TVelaExtPropDefs::Find(const std::string& Code) {
  const int I = IndexOf(Code);
  // A missing code yields nil instead of raising.
  return I >= 0 ? Ref<IVelaExtPropDef>(GetItem(I)) : nullptr;
}

Ref<IVelaExtPropDef> TVelaExtPropDefs::GetExtPropByName(const std::string& Code) { return Find(Code); }

TVelaExtPropDef* TVelaExtPropDefs::GetItem(int Index) {
  CheckRange(Index);
  return static_cast<TVelaExtPropDef*>(FItems.GetItem(Index));
}

Ref<IVelaExtPropDef> TVelaExtPropDefs::GetItems(int Index) { return Ref<IVelaExtPropDef>(GetItem(Index)); }

std::string TVelaExtPropDefs::GetAsString() {
  std::string Result;
  for (int I = 0; I < GetCount(); ++I) {
    // For items "a"/"1" and "b"/"", this gives "a=1 | b=".
    if (I > 0) Result += " | ";
    Result += GetItem(I)->GetAsString();
  }
  return Result;
}

void TVelaExtPropDefs::SetAsString(const std::string& Text) {
  Clear();
  std::vector<std::string> Parts;
  SplitString(Text, '|', Parts);
  // Each item's setters trim the code and the value, so the blanks around " | " from GetAsString
  // drop out again when the text is read back.
  for (const auto& Part : Parts) Add()->SetAsString(Part);
}

void TVelaExtPropDefs::BuildIndex() {
  ClearIndex();
  // The index is filled in a local table and stored only at the end, so a raise part way through
  // leaves FCodeIndex empty. The table is sized at twice the count, for example 10 for 5 items.
  auto Index = std::make_unique<TStrKeyHash>(2 * GetCount(), false);
  for (int I = 0; I < GetCount(); ++I) {
    const std::string& Code = GetItem(I)->FCode;
    if (Code.empty()) RaiseVelaError("扩展属性代码不能为空", -1);
    // The repeat is found by looking up the code in the table being built, before it is added.
    if (Index->Find(Code)) RaiseVelaErrorFmt(-1, "扩展属性代码[%s]重复", Code.c_str());
    Index->Add(Code, I);
  }
  FCodeIndex = std::move(Index);
}

void TVelaExtPropDefs::ClearIndex() { FCodeIndex.reset(); }

void TVelaExtPropDefs::CheckIndex() {
  if (!FCodeIndex) BuildIndex();
}

void TVelaExtPropDefs::LoadFromXML(const Ref<IXMLNode>& Node) {
  LUMEN_ASSERT(Node, "Node <> nil");
  // The old items go first. BuildIndex runs only after every element has been added, so an empty
  // or repeated code raises with the new items already in the list.
  Clear();
  const Ref<IXMLNodeList> Children = Node->GetChildNodes();
  for (int I = 0; I < Children->GetCount(); ++I) {
    const Ref<IXMLNode> Child = Children->GetNode(I);
    // Text and comments between the elements are no items.
    if (Child->GetNodeType() != ntElement) continue;
    const Ref<IVelaExtPropDef> Def = Add();
    Def->SetCode(ReadXMLAttrStr(Child, "Code", ""));
    Def->SetValue(ReadXMLAttrStr(Child, "Value", ""));
  }
  BuildIndex();
}

void TVelaExtPropDefs::SaveToXML(const Ref<IXMLNode>& Node) {
  LUMEN_ASSERT(Node, "Node <> nil");
  for (int I = 0; I < GetCount(); ++I) {
    TVelaExtPropDef* Item = GetItem(I);
    // Children are appended; entries already under Node are not removed.
    const Ref<IXMLNode> Child = Node->AddChild("o:ExtPropDef");
    WriteXMLAttrStr(Child, "Code", Item->GetCode(), "");
    WriteXMLAttrStr(Child, "Value", Item->GetValue(), "");
  }
}

// ---------------------------------------------------------------------------
// TVelaRecordList

namespace {

Ref<IVelaRecord> AsRecord(const Ref<IInterface>& Item) {
  // Entries that are not IVelaRecord come back as nil instead of raising.
  return Ref<IVelaRecord>(Item ? dynamic_cast<IVelaRecord*>(Item.get()) : nullptr);
}

Ref<IInterface> AsItem(const Ref<IVelaRecord>& Rec) { return Ref<IInterface>(static_cast<IInterface*>(Rec.get())); }

}  // namespace

TVelaRecordList::TVelaRecordList() : FRecords(MakeRef<TLumenInterfaceList>()) {}

HRESULT TVelaRecordList::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IVelaRecordList::IID) {
    _AddRef();
    *Obj = static_cast<IVelaRecordList*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}

int TVelaRecordList::Add(const Ref<IVelaRecord>& Rec) { return FRecords->Add(AsItem(Rec)); }

int TVelaRecordList::Insert(int Index, const Ref<IVelaRecord>& Rec) {
  // -1 appends and returns the index that Add gives. Any other index goes to the list unchecked
  // and is returned as given.
  if (Index == -1) return Add(Rec);
  FRecords->Insert(Index, AsItem(Rec));
  return Index;
}

void TVelaRecordList::Delete(int Index) { FRecords->Delete(Index); }
void TVelaRecordList::Remove(const Ref<IVelaRecord>& Rec) { FRecords->Remove(AsItem(Rec)); }
void TVelaRecordList::Move(int FromIndex, int ToIndex) { FRecords->Move(FromIndex, ToIndex); }
void TVelaRecordList::Clear() { FRecords->Clear(); }
int TVelaRecordList::IndexOf(const Ref<IVelaRecord>& Rec) { return FRecords->IndexOf(AsItem(Rec)); }

std::vector<Ref<IVelaRecord>> TVelaRecordList::GetRecordArray() {
  std::vector<Ref<IVelaRecord>> Result;
  Result.reserve(size_t(FRecords->GetCount()));
  // Returns a snapshot: later changes to the list do not alter the vector.
  for (int I = 0; I < FRecords->GetCount(); ++I) Result.push_back(AsRecord(FRecords->GetItem(I)));
  return Result;
}

int TVelaRecordList::GetCount() { return FRecords->GetCount(); }

Ref<IVelaRecord> TVelaRecordList::GetRecords(int Index) {
  // Delete and Move pass their indices on without this check.
  LUMEN_ASSERT(Index >= 0 && Index < FRecords->GetCount(), "Index >= 0 and Index < Count");
  return AsRecord(FRecords->GetItem(Index));
}

Ref<IVelaRecordList> NewVelaRecordList() { return Ref<IVelaRecordList>(New<TVelaRecordList>()); }

// ---------------------------------------------------------------------------
// TVelaDelimiterStrings

TVelaDelimiterStrings::TVelaDelimiterStrings(char Delimiter, bool TrimItems, bool SkipEmpty)
    : FDelimiter(Delimiter), FTrimItems(TrimItems), FSkipEmpty(SkipEmpty) {}

// With ',' as the delimiter, `a,"b,""c",d` gives a, b,"c and d. "a," gives a and "", and ",a"
// gives "" and a. An empty text gives no items.
void TVelaDelimiterStrings::SetText(const std::string& Text) {
  constexpr char Quote = '"';
  FItems.clear();
  const size_t N = Text.size();
  size_t P = 0;
  while (P < N) {
    std::string Item;
    if (Text[P] == Quote) {
      // A quoted item: a doubled quote stands for one; the item ends after
      // its closing quote (or at the end of the text).
      ++P;
      while (P < N) {
        if (Text[P] == Quote) {
          if (P + 1 < N && Text[P + 1] == Quote) {
            Item += Quote;
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Item += Text[P++];
      }
    } else {
      const size_t Start = P;
      while (P < N && Text[P] != FDelimiter) ++P;
      Item = Text.substr(Start, P - Start);
    }
    FItems.push_back(std::move(Item));
    if (P < N && Text[P] == FDelimiter) {
      // The loop stops at the end of the text, so an empty item for a trailing delimiter must be
      // added here.
      if (P + 1 == N) FItems.emplace_back();
      ++P;
    }
  }
  // Trimming runs after parsing, so blanks inside quotes are trimmed too. Skipping runs after
  // trimming, so "  " is dropped when both flags are set.
  if (FTrimItems)
    for (auto& Item : FItems) Item = Trim(Item);
  if (FSkipEmpty) std::erase_if(FItems, [](const std::string& Item) { return Item.empty(); });
}

std::string TVelaDelimiterStrings::GetText() const {
  std::string Result;
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (I > 0) {
      // Items are written as they are, without quotes. An item "a,b" with ',' as the delimiter
      // would read back as two items.
      Result += FDelimiter;
      Result += ' ';
    }
    Result += FItems[I];
  }
  return Result;
}
