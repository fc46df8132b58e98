// Counted base object of the platform's classes and the two lists that keep
// counted objects alive. InterfaceToObject comes from the runtime layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "Classes.h"
#include "Interfaces.h"

// A counted object that may also live free-standing: with no references its
// creator owns it like a plain object and may Free it. Create instances with
// New<T> or MakeRef<T>, which end the construction phase.
class TLumenRefCntIntfObject : public TObject, public virtual IInterface {
public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

  int32_t GetRefCount() const { return FRefCount.load(); }
  // Drops the count held during construction; the object stays alive at 0.
  void AfterConstruction();
  // Destroys an object no one holds. A held object is refused with
  // "对象[%s]引用计数[%d]不为零" and stays alive, its count unchanged.
  void Free();

  // The count while destructors run: far from 0, so a reference taken and
  // dropped there cannot start a second destruction.
  static constexpr int32_t DestroyingRefCount = int32_t(0x80000001u);

protected:
  TLumenRefCntIntfObject() = default;
  // Protected so that code holding the class itself ends an object through
  // Free or the last _Release, where a held object is refused.
  ~TLumenRefCntIntfObject() override = default;

private:
  void Destroy();
  std::atomic<int32_t> FRefCount{1};
};

class ILumenInterfaceList : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{EFD4609A-50CF-4127-AB17-ED42CBBB0F08}");
  virtual int Add(const Ref<IInterface>& Item) = 0;
  virtual int GetCount() = 0;
  virtual Ref<IInterface> GetItem(int Index) = 0;
  virtual TList* GetList() = 0;
  virtual int IndexOf(const Ref<IInterface>& Item) = 0;
  virtual int Remove(const Ref<IInterface>& Item) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  virtual void Exchange(int Index1, int Index2) = 0;
  virtual void Insert(int Index, const Ref<IInterface>& Item) = 0;
  virtual void Move(int CurIndex, int NewIndex) = 0;
  virtual void Pack() = 0;
  virtual void SetCount(int NewCount) = 0;
  virtual void SetItem(int Index, const Ref<IInterface>& Item) = 0;
};

// Each slot of the inner list holds one counted IInterface pointer or nullptr.
class TLumenInterfaceList : public TInterfacedObject, public ILumenInterfaceList {
public:
  TLumenInterfaceList() = default;
  ~TLumenInterfaceList() override;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  int Add(const Ref<IInterface>& Item) override;
  int GetCount() override;
  Ref<IInterface> GetItem(int Index) override;
  TList* GetList() override;
  int IndexOf(const Ref<IInterface>& Item) override;
  int Remove(const Ref<IInterface>& Item) override;
  void Clear() override;
  void Delete(int Index) override;
  void Exchange(int Index1, int Index2) override;
  // Index -1 appends.
  void Insert(int Index, const Ref<IInterface>& Item) override;
  void Move(int CurIndex, int NewIndex) override;
  void Pack() override;
  void SetCount(int NewCount) override;
  void SetItem(int Index, const Ref<IInterface>& Item) override;

private:
  TList FList;
};

// An ordered list of counted objects; with OwnsRefs it holds a reference on
// each item, so the list alone keeps them alive.
class TLumenRefCntIntfObjectList : public TObject {
public:
  explicit TLumenRefCntIntfObjectList(bool OwnsRefs);
  ~TLumenRefCntIntfObjectList() override;
  TLumenRefCntIntfObjectList(const TLumenRefCntIntfObjectList&) = delete;
  TLumenRefCntIntfObjectList& operator=(const TLumenRefCntIntfObjectList&) = delete;

  // Runs AfterCreate once the whole constructor chain is done, so that a
  // subclass's hook sees its own fields; New<T> calls it.
  void AfterConstruction() { AfterCreate(); }
  // Runs BeforeDestroy while the object is still whole, then destroys it.
  void Free();

  int Add(TLumenRefCntIntfObject* Item);
  // Index -1 appends; returns the index of the new slot.
  int Insert(int Index, TLumenRefCntIntfObject* Item);
  // Releases the item after its slot is gone, which may destroy it.
  void Delete(int Index);
  TLumenRefCntIntfObject* GetItem(int Index) const;
  void Move(int CurIndex, int NewIndex);
  int GetCount() const { return FList.Count(); }
  bool GetOwnsRefs() const { return FOwnsRefs; }

protected:
  virtual void AfterCreate() {}
  virtual void BeforeDestroy() {}

public:
  // Releases the items, last to first, when the list holds references.
  virtual void Clear();

private:
  bool FOwnsRefs;
  TList FList;
};
