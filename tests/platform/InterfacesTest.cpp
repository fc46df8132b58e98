/*
 * Tests reference-counted interface objects and GUIDs: the text form of ids, random ids that never
 * repeat across short-lived threads or across a fork, and reference counting when a constructor
 * takes and drops a reference to itself. TSquare implements two interfaces on TInterfacedObject
 * and counts live instances in Alive, so the tests can see when destruction happens. Objects come
 * from New or MakeRef and are then held through Ref handles; the object is gone once the last
 * handle is.
 */
#include "Interfaces.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class IShape : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{11111111-2222-3333-4444-555555555555}");
  virtual int Sides() = 0;
};
class INamed : public virtual IInterface {
public:
  virtual std::string Name() = 0;
};

// Live TSquare instances: the constructor raises it and the destructor lowers it, so a test reads
// 0 once an object is really destroyed.
int Alive = 0;

// Takes one counted reference and drops it at scope end; called from a constructor, it checks that
// the count falling back to zero does not destroy an object still being built.
void TakeAndDrop(IInterface* P) { Ref<IInterface> Tmp(P); }

class TSquare : public TInterfacedObject, public IShape, public INamed {
public:
  TSquare() {
    ++Alive;
    TakeAndDrop(static_cast<IShape*>(this));
  }
  ~TSquare() override { --Alive; }
  int Sides() override { return 4; }
  std::string Name() override { return "square"; }
};

}  // namespace

TEST(Interfaces, GuidText) {
  constexpr TGUID G = MakeGUID("{EFD4609A-50CF-4127-AB17-ED42CBBB0F08}");
  EXPECT_EQ(G.ToString(), "{EFD4609A-50CF-4127-AB17-ED42CBBB0F08}");
  EXPECT_EQ(TGUID::FromString("{efd4609a-50cf-4127-ab17-ed42cbbb0f08}"), G);
  EXPECT_THROW(TGUID::FromString("{EFD4609A-50CF-4127-AB17-ED42CBBB0F0}"), EConvertError);
  EXPECT_NE(TGUID::Create(), TGUID::Create());
  EXPECT_TRUE(TGUID().IsEmpty());
}

namespace {

std::string GuidKey(const TGUID& G) { return G.ToString(); }

// Version nibble 4 in the top bits of D3 and the bits 10 at the top of D4[0], the layout of a
// randomly generated id.
bool IsVersion4(const TGUID& G) { return (G.D3 >> 12) == 4 && (G.D4[0] >> 6) == 2; }

}  // namespace

// The first id of a thread is where a generator seeded per thread starts
// afresh, so each thread here makes one id and ends.
TEST(Interfaces, GuidsOfShortLivedThreadsNeverRepeat) {
  const size_t Count = 10000, Batch = 64;
  std::vector<TGUID> Ids(Count);
  // Threads start in batches of 64 and each makes exactly one id, so many fresh threads run
  // without all 10000 existing at once.
  for (size_t First = 0; First < Count; First += Batch) {
    std::vector<std::thread> Threads;
    for (size_t I = First; I < First + Batch && I < Count; ++I)
      Threads.emplace_back([&Ids, I] { Ids[I] = TGUID::Create(); });
    for (auto& T : Threads) T.join();
  }
  std::vector<std::string> Keys;
  Keys.reserve(Count);
  for (const TGUID& G : Ids) {
    ASSERT_TRUE(IsVersion4(G)) << G.ToString();
    Keys.push_back(GuidKey(G));
  }
  std::sort(Keys.begin(), Keys.end());
  auto Same = std::adjacent_find(Keys.begin(), Keys.end());
  EXPECT_EQ(Same, Keys.end()) << "repeated id " << *Same;
}

// A process started by fork() shares nothing with its parent's ids, even
// when the parent made ids on the same thread before.
TEST(Interfaces, GuidsOfTwoProcessesNeverRepeat) {
  const int Count = 2000;
  // One id is made on this thread before the fork, so the child starts with whatever state that
  // first id left behind.
  std::set<std::string> Parent{GuidKey(TGUID::Create())};
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    close(Pipe[0]);
    for (int I = 0; I < Count; ++I) {
      std::string K = GuidKey(TGUID::Create());
      if (write(Pipe[1], K.data(), K.size()) != ssize_t(K.size())) _exit(2);
    }
    _exit(0);
  }
  close(Pipe[1]);
  for (int I = 0; I < Count; ++I) Parent.insert(GuidKey(TGUID::Create()));
  std::string Got, Chunk(4096, '\0');
  // Reads until the child closes its end; because keys have a fixed length, the stream splits into
  // ids without separators.
  for (ssize_t N; (N = read(Pipe[0], Chunk.data(), Chunk.size())) > 0;) Got.append(Chunk.data(), size_t(N));
  close(Pipe[0]);
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  const size_t Len = GuidKey(TGUID()).size();
  // Every id text is as long as the empty id's text, so each of the child's ids must have arrived
  // whole.
  ASSERT_EQ(Got.size(), Count * Len);
  int Repeats = 0;
  for (size_t At = 0; At < Got.size(); At += Len) Repeats += Parent.count(Got.substr(At, Len)) ? 1 : 0;
  EXPECT_EQ(Repeats, 0);
  // The set size also shows that the parent's own ids never repeated among themselves.
  EXPECT_EQ(Parent.size(), size_t(Count) + 1);
}

TEST(Interfaces, ConstructionSurvivesAReferenceTakenInside) {
  TSquare* S = New<TSquare>();
  EXPECT_EQ(Alive, 1);
  // The count is 0 after the constructor's temporary reference was released, yet Alive shows the
  // object survived.
  EXPECT_EQ(S->RefCount(), 0);
  {
    Ref<IShape> A(S);
    Ref<INamed> B;
    EXPECT_TRUE(Supports(A, B));
    EXPECT_EQ(B->Name(), "square");
    EXPECT_EQ(S->RefCount(), 2);
    // With A and B holding two references, a direct Free throws instead of destroying the object.
    EXPECT_THROW(S->Free(), Exception);
    EXPECT_EQ(InterfaceToObject(A), static_cast<TObject*>(S));
    EXPECT_EQ(S->ClassName(), "TSquare");
  }
  EXPECT_EQ(Alive, 0);

  TSquare* Free = New<TSquare>();
  // When no reference was ever taken, Free destroys the object at once.
  Free->Free();
  EXPECT_EQ(Alive, 0);
  EXPECT_EQ(InterfaceToObject(static_cast<IInterface*>(nullptr)), nullptr);
}

TEST(Interfaces, QueryInterfaceAnswersIInterfaceOnly) {
  Ref<IShape> S = MakeRef<TSquare>();
  void* P = nullptr;
  // QueryInterface answers only IInterface::IID here; IShape's id gives E_NOINTERFACE and leaves
  // the out pointer null.
  EXPECT_EQ(S->QueryInterface(IShape::IID, &P), E_NOINTERFACE);
  EXPECT_EQ(P, nullptr);
  ASSERT_EQ(S->QueryInterface(IInterface::IID, &P), S_OK);
  // The pointer from the successful query is not held by a Ref, so its reference is released by
  // hand.
  static_cast<IInterface*>(P)->_Release();
}
