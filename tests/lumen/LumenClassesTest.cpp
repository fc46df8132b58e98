/*
 * Tests the framework's counted objects and the two lists that hold them. The probe classes record
 * each destruction in a shared journal, so tests can check when objects die and in what order.
 * Further probes take references on themselves during construction and destruction.
 * TLumenRefCntIntfObject tests cover Free, QueryInterface and the destroying count. A fixture
 * fills a TLumenInterfaceList with three items only it holds, then checks how each list operation
 * releases them. The last tests cover owning and non-owning TLumenRefCntIntfObjectList and its
 * create and destroy hooks.
 */
#include "LumenClasses.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Tag lets a test read back which object a reference points at.
class IProbe : public virtual IInterface {
public:
  virtual int Tag() = 0;
};

// Records its destruction in a journal, so tests see when and in which order
// objects die. Built on the platform's counted base and, as the kind of item
// TLumenInterfaceList holds from elsewhere, on the framework's ordinary one.
template <class TBase>
class TTagged : public TBase, public IProbe {
public:
  TTagged(std::vector<int>& Journal, int Tag) : FJournal(Journal), FTag(Tag) {}
  ~TTagged() override { FJournal.push_back(FTag); }
  int Tag() override { return FTag; }

private:
  std::vector<int>& FJournal;
  int FTag;
};
class TProbe : public TTagged<TLumenRefCntIntfObject> {
  using TTagged::TTagged;
};
using TItem = TTagged<TInterfacedObject>;

// Takes a counted reference on Intf and drops it on return, so the count ends where it started.
void TakeAndDrop(IInterface* Intf) { Ref<IInterface> Held(Intf); }

// Hands itself out as a reference while its constructor runs.
class TSelfReferencing : public TLumenRefCntIntfObject {
public:
  explicit TSelfReferencing(int& CountSeen) {
    // The test expects 1 here, after the drop. The count stays above zero while the constructor
    // runs, so dropping this reference does not destroy the half-built object.
    TakeAndDrop(this);
    CountSeen = GetRefCount();
  }
};

// Takes and drops a reference on itself while it is being destroyed.
class TTouchedInDestructor : public TLumenRefCntIntfObject {
public:
  explicit TTouchedInDestructor(int& Destroyed, int& CountSeen) : FDestroyed(Destroyed), FCountSeen(CountSeen) {}
  ~TTouchedInDestructor() override {
    FCountSeen = GetRefCount();
    TakeAndDrop(this);
    ++FDestroyed;
  }

private:
  int& FDestroyed;
  int& FCountSeen;
};

}  // namespace

// ---------------------------------------------------------------------------
// TLumenRefCntIntfObject

TEST(LumenRefCntIntfObject, SurvivesAReferenceTakenDuringConstructionAndEndsAtZero) {
  int CountSeen = -1;
  auto* Obj = New<TSelfReferencing>(CountSeen);
  EXPECT_EQ(CountSeen, 1);
  // Once New returns, nothing holds the object and its count is 0, so it must be freed by hand.
  EXPECT_EQ(Obj->GetRefCount(), 0);
  Obj->Free();
}

TEST(LumenRefCntIntfObject, LastReleaseDestroysAndFreeDestroysAnUnheldObject) {
  std::vector<int> Journal;
  {
    Ref<IProbe> Held(New<TProbe>(Journal, 1));
    EXPECT_EQ(Held->Tag(), 1);
    EXPECT_TRUE(Journal.empty());
  }
  EXPECT_EQ(Journal, std::vector<int>{1});

  New<TProbe>(Journal, 2)->Free();
  EXPECT_EQ(Journal, (std::vector<int>{1, 2}));
}

TEST(LumenRefCntIntfObject, FreeOfAHeldObjectIsRefusedAndLeavesItUsable) {
  std::vector<int> Journal;
  auto* Obj = New<TProbe>(Journal, 7);
  Ref<IProbe> Held(Obj);
  try {
    // With one holder, Free throws an Exception naming the class and the count 1. The object stays
    // alive and usable.
    Obj->Free();
    FAIL() << "Free of a held object was accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "对象[TProbe]引用计数[1]不为零");
  }
  EXPECT_TRUE(Journal.empty());
  EXPECT_EQ(Obj->GetRefCount(), 1);
  EXPECT_EQ(Held->Tag(), 7);
  Held.reset();
  EXPECT_EQ(Journal, std::vector<int>{7});
}

TEST(LumenRefCntIntfObject, AReferenceTakenByTheDestructorDoesNotDestroyTwice) {
  int Destroyed = 0, CountSeen = 0;
  {
    Ref<IInterface> Held(New<TTouchedInDestructor>(Destroyed, CountSeen));
  }
  EXPECT_EQ(Destroyed, 1);
  // During destruction the count sits at this large negative value. Taking and dropping a
  // reference there moves it without reaching zero, so destruction does not start again.
  EXPECT_EQ(CountSeen, TLumenRefCntIntfObject::DestroyingRefCount);
  EXPECT_EQ(CountSeen, -2147483647);
}

TEST(LumenRefCntIntfObject, QueryInterfaceAndInterfaceToObject) {
  std::vector<int> Journal;
  auto* Obj = New<TProbe>(Journal, 3);
  Ref<IProbe> Held(Obj);
  void* P = nullptr;
  // A successful query adds a reference, raising the count from 1 to 2; the next line returns it.
  ASSERT_EQ(Held->QueryInterface(IInterface::IID, &P), S_OK);
  EXPECT_EQ(Obj->GetRefCount(), 2);
  static_cast<IInterface*>(P)->_Release();
  // For an interface the object lacks, the query gives E_NOINTERFACE and sets the out pointer to
  // null.
  EXPECT_EQ(Held->QueryInterface(ILumenInterfaceList::IID, &P), E_NOINTERFACE);
  EXPECT_EQ(P, nullptr);
  EXPECT_EQ(InterfaceToObject(Held), static_cast<TObject*>(Obj));
}

// ---------------------------------------------------------------------------
// TLumenInterfaceList

namespace {

class LumenInterfaceListTest : public ::testing::Test {
protected:
  // Three items held only by the list, tagged 1..3.
  void SetUp() override {
    // MakeRef hands each item straight to the list, so the list is its only holder and releasing a
    // slot destroys the item.
    for (int Tag = 1; Tag <= 3; ++Tag) List->Add(MakeRef<TItem>(Journal, Tag));
  }
  std::vector<int> Tags() {
    std::vector<int> Result;
    for (int I = 0; I < List->GetCount(); ++I) {
      Ref<IProbe> P;
      Ref<IInterface> Item = List->GetItem(I);
      // A null slot, or an item without IProbe, shows as 0.
      Result.push_back(Supports(Item, P) ? P->Tag() : 0);
    }
    return Result;
  }

  std::vector<int> Journal;
  Ref<ILumenInterfaceList> List = MakeRef<TLumenInterfaceList>();
};

}  // namespace

TEST_F(LumenInterfaceListTest, HoldsAReferenceOnEachItem) {
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(Journal.empty());
  Ref<IInterface> Second = List->GetItem(1);
  // Delete drops only the list's reference; Second keeps item 2 alive until it is reset.
  List->Delete(1);
  EXPECT_TRUE(Journal.empty()) << "an item still held elsewhere died";
  Second.reset();
  EXPECT_EQ(Journal, std::vector<int>{2});
}

TEST_F(LumenInterfaceListTest, InsertAtMinusOneAppendsAndOtherIndexesInsert) {
  List->Insert(-1, MakeRef<TItem>(Journal, 4));
  List->Insert(0, MakeRef<TItem>(Journal, 5));
  EXPECT_EQ(Tags(), (std::vector<int>{5, 1, 2, 3, 4}));
  // Index 9 is past the count of 5, so Insert throws EListError. The temporary reference then
  // dies, which destroys item 6.
  EXPECT_THROW(List->Insert(9, MakeRef<TItem>(Journal, 6)), EListError);
  EXPECT_EQ(Journal, std::vector<int>{6}) << "a refused item must not stay referenced";
  EXPECT_EQ(List->GetCount(), 5);
}

TEST_F(LumenInterfaceListTest, IndexOfAndRemoveUsePointerIdentity) {
  Ref<IInterface> Second = List->GetItem(1);
  Ref<IProbe> AsProbe;
  ASSERT_TRUE(Supports(Second, AsProbe));
  EXPECT_EQ(List->IndexOf(AsProbe), 1);

  Ref<IInterface> Stranger = MakeRef<TItem>(Journal, 2);
  // A different object with the same tag is not found. Remove of it returns -1 and leaves the
  // count at 3.
  EXPECT_EQ(List->IndexOf(Stranger), -1);
  EXPECT_EQ(List->Remove(Stranger), -1);
  EXPECT_EQ(List->GetCount(), 3);

  EXPECT_EQ(List->Remove(Second), 1);
  EXPECT_EQ(Tags(), (std::vector<int>{1, 3}));
}

TEST_F(LumenInterfaceListTest, SetCountReleasesDroppedItemsAndPackRemovesNilSlots) {
  // Growing the count pads with null slots; Pack removes them and keeps the three items in order.
  List->SetCount(5);
  EXPECT_EQ(List->GetCount(), 5);
  EXPECT_EQ(List->GetItem(4), nullptr);
  List->Pack();
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 3}));

  // Shrinking to 1 releases the dropped slots in index order: 2, then 3.
  List->SetCount(1);
  EXPECT_EQ(Journal, (std::vector<int>{2, 3}));
  List->SetCount(0);
  EXPECT_EQ(Journal, (std::vector<int>{2, 3, 1}));
  EXPECT_THROW(List->SetCount(-1), EListError);
}

TEST_F(LumenInterfaceListTest, SetItemReplacesAndReleasesTheOldItem) {
  Ref<IInterface> Same = List->GetItem(0);
  List->SetItem(0, Same);  // storing the item over itself must not free it
  Same.reset();
  EXPECT_TRUE(Journal.empty());

  // Replacing slot 0 releases item 1. Storing null in slot 1 releases item 2 and leaves an empty
  // slot, which Tags shows as 0.
  List->SetItem(0, MakeRef<TItem>(Journal, 9));
  EXPECT_EQ(Journal, std::vector<int>{1});
  List->SetItem(1, nullptr);
  EXPECT_EQ(Journal, (std::vector<int>{1, 2}));
  EXPECT_EQ(Tags(), (std::vector<int>{9, 0, 3}));
}

TEST_F(LumenInterfaceListTest, ClearAndDestructionReleaseFirstToLast) {
  List->Clear();
  EXPECT_EQ(Journal, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(List->GetCount(), 0);

  List->Add(MakeRef<TItem>(Journal, 4));
  List->Add(nullptr);
  List->Add(MakeRef<TItem>(Journal, 5));
  // Dropping the fixture's only reference destroys the list. It releases 4 and 5 in order and
  // passes over the null slot.
  List.reset();
  EXPECT_EQ(Journal, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(LumenInterfaceListTest, ExchangeAndMove) {
  List->Exchange(0, 2);
  EXPECT_EQ(Tags(), (std::vector<int>{3, 2, 1}));
  // Move takes tag 3 from index 0 and reinserts it at 2, so {3,2,1} becomes {2,1,3}.
  List->Move(0, 2);
  EXPECT_EQ(Tags(), (std::vector<int>{2, 1, 3}));
  // Index 3 equals the count. Bad indexes to Exchange and Move throw EListError and release
  // nothing.
  EXPECT_THROW(List->Exchange(0, 3), EListError);
  EXPECT_THROW(List->Move(-1, 0), EListError);
  EXPECT_TRUE(Journal.empty());
}

TEST_F(LumenInterfaceListTest, BadIndexesAreAssertionFailuresThatChangeNothing) {
  struct Case {
    const char* Name;
    std::function<void()> Call;
  };
  // These calls report bad indexes as EAssertionFailed rather than the EListError that Insert,
  // Exchange and Move throw.
  const Case Cases[] = {
      {"GetItem(-1)", [&] { List->GetItem(-1); }},
      {"GetItem(Count)", [&] { List->GetItem(3); }},
      {"SetItem(Count)", [&] { List->SetItem(3, MakeRef<TItem>(Journal, 8)); }},
      {"Delete(-1)", [&] { List->Delete(-1); }},
      {"Delete(Count)", [&] { List->Delete(3); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Call();
      ADD_FAILURE() << "no assertion failure";
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.FileName(), "LumenClasses.cpp");
      EXPECT_GT(E.Line(), 0);
    }
    EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 3}));
  }
  // The item offered to the refused SetItem had no other holder, so it died. No item already in
  // the list did.
  EXPECT_EQ(Journal, std::vector<int>{8}) << "only the refused new item died";
}

TEST_F(LumenInterfaceListTest, AnswersItsInterfaceIdentifier) {
  void* P = nullptr;
  ASSERT_EQ(List->QueryInterface(ILumenInterfaceList::IID, &P), S_OK);
  Ref<ILumenInterfaceList> Same(static_cast<ILumenInterfaceList*>(P));
  Same->_Release();  // QueryInterface's own reference
  EXPECT_EQ(Same, List);
}

TEST_F(LumenInterfaceListTest, GetListIsTheInnerList) {
  // The inner TList's slots hold the same raw interface pointers that GetItem hands out.
  TList* Inner = List->GetList();
  ASSERT_EQ(Inner->Count(), 3);
  EXPECT_EQ(Inner->Get(0), static_cast<void*>(List->GetItem(0).get()));
}

// ---------------------------------------------------------------------------
// TLumenRefCntIntfObjectList

TEST(LumenRefCntIntfObjectList, OwningListKeepsItemsAliveAndReleasesLastToFirst) {
  std::vector<int> Journal;
  // An owning list takes a reference on each object it stores and releases it on removal.
  auto* List = New<TLumenRefCntIntfObjectList>(true);
  auto* A = New<TProbe>(Journal, 1);
  auto* B = New<TProbe>(Journal, 2);
  auto* C = New<TProbe>(Journal, 3);
  EXPECT_EQ(List->Add(A), 0);
  EXPECT_EQ(List->Add(C), 1);
  // Insert returns the index it used; -1 appends, here at index 3.
  EXPECT_EQ(List->Insert(1, B), 1);
  EXPECT_EQ(List->Insert(-1, New<TProbe>(Journal, 4)), 3);
  EXPECT_EQ(A->GetRefCount(), 1);
  EXPECT_EQ(List->GetItem(1), B);

  List->Delete(0);  // the list was A's only holder
  EXPECT_EQ(Journal, std::vector<int>{1});
  // After A is deleted the order is B, C, 4; moving index 0 to 1 gives C, B, 4.
  List->Move(0, 1);
  EXPECT_EQ(List->GetItem(0), C);
  // This list reports a bad index as EListError, not as an assertion failure.
  EXPECT_THROW(List->GetItem(3), EListError);

  // Clear releases from last to first: 4, then B (2), then C (3).
  List->Clear();
  EXPECT_EQ(Journal, (std::vector<int>{1, 4, 2, 3}));
  EXPECT_EQ(List->GetCount(), 0);
  List->Free();
}

TEST(LumenRefCntIntfObjectList, NonOwningListNeverChangesCounts) {
  std::vector<int> Journal;
  auto* Obj = New<TProbe>(Journal, 1);
  {
    // A non-owning list stores pointers without changing counts. The same object can sit in it
    // twice, and destroying the list leaves the object to be freed by hand.
    TLumenRefCntIntfObjectList List(false);
    List.Add(Obj);
    List.Insert(0, Obj);
    EXPECT_EQ(Obj->GetRefCount(), 0);
    List.Delete(0);
    EXPECT_EQ(Obj->GetRefCount(), 0);
  }
  EXPECT_TRUE(Journal.empty());
  Obj->Free();
  EXPECT_EQ(Journal, std::vector<int>{1});
}

namespace {

class THookedList : public TLumenRefCntIntfObjectList {
public:
  explicit THookedList(std::vector<std::string>& Calls) : TLumenRefCntIntfObjectList(true), FCalls(Calls) {}
  ~THookedList() override { FCalls.push_back("destructor"); }

protected:
  void AfterCreate() override { FCalls.push_back("AfterCreate"); }
  void BeforeDestroy() override { FCalls.push_back("BeforeDestroy"); }

private:
  std::vector<std::string>& FCalls;
};

}  // namespace

TEST(LumenRefCntIntfObjectList, HooksRunAfterConstructionAndBeforeDestruction) {
  std::vector<std::string> Calls;
  std::vector<int> Journal;
  auto* List = New<THookedList>(Calls);
  List->Add(New<TProbe>(Journal, 1));
  EXPECT_EQ(Calls, std::vector<std::string>{"AfterCreate"});
  // Free runs BeforeDestroy, then the destructor, and the owned probe is released along the way.
  List->Free();
  EXPECT_EQ(Calls, (std::vector<std::string>{"AfterCreate", "BeforeDestroy", "destructor"}));
  EXPECT_EQ(Journal, std::vector<int>{1});
}
