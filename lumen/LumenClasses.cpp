/*
 * Reference counting for platform objects, and two lists that hold counted items. A
 * TLumenRefCntIntfObject starts at count 1, so references taken while it is built cannot destroy
 * it. AfterConstruction drops that count to 0; after that, the last _Release or an explicit Free
 * ends the object through Destroy, which refuses an object that is still held. TLumenInterfaceList
 * holds one reference per non-null slot and drops it when the slot goes away;
 * TLumenRefCntIntfObjectList does so only when built with OwnsRefs. Both lists take slots out
 * before releasing them.
 */
#include "LumenClasses.h"

#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// TLumenRefCntIntfObject

HRESULT TLumenRefCntIntfObject::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IInterface::IID) {
    _AddRef();
    *Obj = static_cast<IInterface*>(this);
    return S_OK;
  }
  *Obj = nullptr;
  return E_NOINTERFACE;
}

int32_t TLumenRefCntIntfObject::_AddRef() { return FRefCount.fetch_add(1) + 1; }

int32_t TLumenRefCntIntfObject::_Release() {
  // Example: at count 1, fetch_sub returns 1, R is 0 and the object is destroyed; the local R is
  // what gets returned afterwards.
  int32_t R = FRefCount.fetch_sub(1) - 1;
  if (R == 0) Destroy();
  return R;
}

// The count goes from the 1 set at construction to 0 without calling Destroy, so the object lives
// on unheld until someone takes a reference or calls Free.
void TLumenRefCntIntfObject::AfterConstruction() { FRefCount.fetch_sub(1); }

void TLumenRefCntIntfObject::Free() { Destroy(); }

void TLumenRefCntIntfObject::Destroy() {
  int32_t Count = FRefCount.load();
  if (Count != 0)
    throw Exception(Format("对象[%s]引用计数[%d]不为零", ClassName().c_str(), Count));
  // With the count far from zero during delete, an _AddRef/_Release pair inside a destructor never
  // brings it back to 0 to re-enter Destroy.
  FRefCount.store(DestroyingRefCount);
  delete this;
}

// ---------------------------------------------------------------------------
// TLumenInterfaceList

namespace {

IInterface* Slot(const TList& List, int Index) { return static_cast<IInterface*>(List.List()[size_t(Index)]); }

void ReleaseItem(void* Item) {
  if (Item) static_cast<IInterface*>(Item)->_Release();
}

}  // namespace

TLumenInterfaceList::~TLumenInterfaceList() { Clear(); }

HRESULT TLumenInterfaceList::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == ILumenInterfaceList::IID) {
    _AddRef();
    *Obj = static_cast<ILumenInterfaceList*>(this);
    return S_OK;
  }
  return TInterfacedObject::QueryInterface(IID, Obj);
}

int TLumenInterfaceList::Add(const Ref<IInterface>& Item) {
  int Index = FList.Add(Item.get());
  if (Item) Item->_AddRef();
  return Index;
}

int TLumenInterfaceList::GetCount() { return FList.Count(); }

Ref<IInterface> TLumenInterfaceList::GetItem(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < FList.Count(), "Index >= 0 && Index < Count");
  return Ref<IInterface>(Slot(FList, Index));
}

TList* TLumenInterfaceList::GetList() { return &FList; }

int TLumenInterfaceList::IndexOf(const Ref<IInterface>& Item) { return FList.IndexOf(Item.get()); }

int TLumenInterfaceList::Remove(const Ref<IInterface>& Item) {
  int Index = IndexOf(Item);
  if (Index >= 0) Delete(Index);
  return Index;
}

void TLumenInterfaceList::Clear() {
  // The items leave the list before any is released: a destructor run by a
  // release must not find the list half emptied.
  std::vector<void*> Items;
  Items.swap(FList.List());
  for (void* Item : Items) ReleaseItem(Item);
}

void TLumenInterfaceList::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < FList.Count(), "Index >= 0 && Index < Count");
  void* Item = FList.Get(Index);
  // The slot is removed before the release, so a destructor run by the release sees the list
  // without the item.
  FList.Delete(Index);
  ReleaseItem(Item);
}

void TLumenInterfaceList::Exchange(int Index1, int Index2) { FList.Exchange(Index1, Index2); }

void TLumenInterfaceList::Insert(int Index, const Ref<IInterface>& Item) {
  if (Index == -1) {
    Add(Item);
    return;
  }
  FList.Insert(Index, Item.get());
  if (Item) Item->_AddRef();
}

void TLumenInterfaceList::Move(int CurIndex, int NewIndex) { FList.Move(CurIndex, NewIndex); }

void TLumenInterfaceList::Pack() { FList.Pack(); }

void TLumenInterfaceList::SetCount(int NewCount) {
  int OldCount = FList.Count();
  // Growing, or a negative count, only resizes. Shrinking first sets the tail aside: 5 slots cut
  // to 2 keep indices 2..4, shorten the list, then release those three.
  if (NewCount >= OldCount || NewCount < 0) {
    FList.SetCount(NewCount);
    return;
  }
  std::vector<void*> Dropped(FList.List().begin() + NewCount, FList.List().end());
  FList.SetCount(NewCount);
  for (void* Item : Dropped) ReleaseItem(Item);
}

void TLumenInterfaceList::SetItem(int Index, const Ref<IInterface>& Item) {
  LUMEN_ASSERT(Index >= 0 && Index < FList.Count(), "Index >= 0 && Index < Count");
  // The new item is referenced before the old one is released, so putting back the item already in
  // the slot cannot destroy it in between.
  if (Item) Item->_AddRef();
  void* Old = FList.Get(Index);
  FList.Put(Index, Item.get());
  ReleaseItem(Old);
}

// ---------------------------------------------------------------------------
// TLumenRefCntIntfObjectList

TLumenRefCntIntfObjectList::TLumenRefCntIntfObjectList(bool OwnsRefs) : FOwnsRefs(OwnsRefs) {}

TLumenRefCntIntfObjectList::~TLumenRefCntIntfObjectList() {
  // A subclass's Clear has run from Free or from the subclass's destructor;
  // here only the references this class took remain to be dropped.
  TLumenRefCntIntfObjectList::Clear();
}

void TLumenRefCntIntfObjectList::Free() {
  // BeforeDestroy runs before delete, while virtual calls still reach the subclass's overrides.
  BeforeDestroy();
  delete this;
}

int TLumenRefCntIntfObjectList::Add(TLumenRefCntIntfObject* Item) {
  int Index = FList.Add(Item);
  if (FOwnsRefs && Item) Item->_AddRef();
  return Index;
}

int TLumenRefCntIntfObjectList::Insert(int Index, TLumenRefCntIntfObject* Item) {
  if (Index == -1) return Add(Item);
  FList.Insert(Index, Item);
  if (FOwnsRefs && Item) Item->_AddRef();
  return Index;
}

void TLumenRefCntIntfObjectList::Delete(int Index) {
  auto* Item = static_cast<TLumenRefCntIntfObject*>(FList.Get(Index));
  FList.Delete(Index);
  if (FOwnsRefs && Item) Item->_Release();
}

TLumenRefCntIntfObject* TLumenRefCntIntfObjectList::GetItem(int Index) const {
  return static_cast<TLumenRefCntIntfObject*>(FList.Get(Index));
}

void TLumenRefCntIntfObjectList::Move(int CurIndex, int NewIndex) { FList.Move(CurIndex, NewIndex); }

void TLumenRefCntIntfObjectList::Clear() {
  std::vector<void*> Items;
  Items.swap(FList.List());
  // Without OwnsRefs the list took no references, so emptying it is all there is to do.
  if (!FOwnsRefs) return;
  for (auto It = Items.rbegin(); It != Items.rend(); ++It)
    if (*It) static_cast<TLumenRefCntIntfObject*>(*It)->_Release();
}
