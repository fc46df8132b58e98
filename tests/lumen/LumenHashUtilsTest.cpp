#include "LumenHashUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Behaviour every table shares, run once per table through a small adapter
// that makes the I-th distinct key and tells how the tables print it.

struct StrKeyAdapter {
  using Table = TStrKeyHash;
  static void Add(Table& T, int I) { T.Add("key" + std::to_string(I), I); }
  // Keys are added in lower case and looked up in upper case, so Has only succeeds because string
  // tables match case-insensitively by default.
  static bool Has(const Table& T, int I) { return T.Find("KEY" + std::to_string(I)) != nullptr; }
  static std::string Text(int I) { return "key" + std::to_string(I); }
};
struct IntKeyAdapter {
  using Table = TIntKeyHash;
  // I * 7 - 3 keeps the keys distinct and makes the first one negative, e.g. I = 0 gives -3 and I
  // = 1 gives 4.
  static void Add(Table& T, int I) { T.Add(I * 7 - 3, I); }
  static bool Has(const Table& T, int I) { return T.Find(I * 7 - 3) != nullptr; }
  static std::string Text(int I) { return std::to_string(I * 7 - 3); }
};
struct IntKeyStrAdapter {
  using Table = TIntKeyStrHash;
  // Keys are 0, -1, -2, ..., so all but the first are negative integers.
  static void Add(Table& T, int I) { T.Add(-I, std::to_string(I)); }
  static bool Has(const Table& T, int I) { return T.Find(-I) != nullptr; }
  static std::string Text(int I) { return std::to_string(-I); }
};
struct StrKeyStrAdapter {
  using Table = TStrKeyStrHash;
  // The keys start with non-ASCII UTF-8 bytes, which case folding must leave alone.
  static void Add(Table& T, int I) { T.Add("名称" + std::to_string(I), "v"); }
  static bool Has(const Table& T, int I) { return T.Find("名称" + std::to_string(I)) != nullptr; }
  static std::string Text(int I) { return "名称" + std::to_string(I); }
};
// Gives ObjKeyAdapter 1000 distinct addresses to use as keys, so no test may add more than 1000
// object keys.
char Objects[1000];
struct ObjKeyAdapter {
  using Table = TObjKeyHash;
  static void Add(Table& T, int I) { T.Add(&Objects[I], nullptr); }
  static bool Has(const Table& T, int I) { return T.Find(&Objects[I]) != nullptr; }
  // Object keys appear in messages as their address printed as a decimal integer.
  static std::string Text(int I) { return std::to_string(reinterpret_cast<intptr_t>(&Objects[I])); }
};

// An empty fixture; TYPED_TEST_SUITE runs every TYPED_TEST below once for each adapter in
// Adapters.
template <class A>
class HashTableTest : public ::testing::Test {};
using Adapters = ::testing::Types<StrKeyAdapter, IntKeyAdapter, IntKeyStrAdapter, StrKeyStrAdapter, ObjKeyAdapter>;
TYPED_TEST_SUITE(HashTableTest, Adapters);

}  // namespace

// Growth happens before an add whose count would exceed the bucket count. From 1 bucket, the
// second add (count 2 > 1) grows the table to 5, and the sixth add (6 > 5) grows it to 9. A table
// created with 2 buckets has 3, and its fourth add grows it to 7.
TYPED_TEST(HashTableTest, BucketCountIsOddAndGrowsBeforeTheAddThatWouldOverfillIt) {
  using T = typename TypeParam::Table;
  struct Case {
    int Created, Adds;
    std::vector<int> Expected;  // bucket count after each add
  };
  const Case Cases[] = {
      {0, 9, {1, 5, 5, 5, 5, 9, 9, 9, 9}},
      {2, 4, {3, 3, 3, 7}},
      {65, 66, {}},
      {257, 258, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Created);
    T Table(C.Created, false);
    // A requested count of 0 becomes 1 bucket, and even counts are made odd by | 1: 2 becomes 3,
    // while 65 and 257 stay as they are.
    EXPECT_EQ(Table.GetBucketCount(), C.Created == 0 ? 1 : C.Created | 1);
    std::vector<int> Seen;
    for (int I = 0; I < C.Adds; ++I) {
      TypeParam::Add(Table, I);
      Seen.push_back(Table.GetBucketCount());
    }
    // The large cases check only the final count: the 66th add into 65 buckets ends at 97, and the
    // 258th add into 257 buckets ends at 385.
    if (!C.Expected.empty()) {
      EXPECT_EQ(Seen, C.Expected);
    }
    EXPECT_EQ(Table.GetCount(), C.Adds);
    if (C.Created == 65) {
      EXPECT_EQ(Seen.back(), 97);
    }
    if (C.Created == 257) {
      EXPECT_EQ(Seen.back(), 385);
    }
    for (int I = 0; I < C.Adds; ++I) EXPECT_TRUE(TypeParam::Has(Table, I)) << I;

    // Clear removes every node and returns to the bucket count the table was created with, not the
    // grown one.
    Table.Clear();
    EXPECT_EQ(Table.GetCount(), 0);
    EXPECT_EQ(Table.GetBucketCount(), C.Created == 0 ? 1 : C.Created | 1);
    EXPECT_FALSE(TypeParam::Has(Table, 0));
  }
}

TYPED_TEST(HashTableTest, GrowthRunsThroughTheFixedSequence) {
  typename TypeParam::Table Table(1, false);
  std::vector<int> Counts{Table.GetBucketCount()};
  for (int I = 0; I < 200; ++I) {
    TypeParam::Add(Table, I);
    // Records each distinct bucket count reached, so Counts lists the growth steps taken from 1
    // bucket over 200 adds.
    if (Table.GetBucketCount() != Counts.back()) Counts.push_back(Table.GetBucketCount());
    // After every add, the count stays at or below the bucket count.
    EXPECT_LE(Table.GetCount(), Table.GetBucketCount());
  }
  EXPECT_EQ(Counts, (std::vector<int>{1, 5, 9, 25, 41, 57, 73, 109, 163, 244 | 1}));
  for (int I = 0; I < 200; ++I) EXPECT_TRUE(TypeParam::Has(Table, I)) << I;
}

// The second constructor argument allows duplicates. A refused duplicate throws a message that
// embeds the key text ("node for key [...] already exists") and leaves the count at 1.
TYPED_TEST(HashTableTest, DuplicateKeyIsRefusedUnlessAllowed) {
  typename TypeParam::Table Strict(5, false);
  TypeParam::Add(Strict, 1);
  try {
    TypeParam::Add(Strict, 1);
    FAIL() << "duplicate accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "键[" + TypeParam::Text(1) + "]对应的节点已存在");
  }
  EXPECT_EQ(Strict.GetCount(), 1);

  typename TypeParam::Table Lenient(5, true);
  TypeParam::Add(Lenient, 1);
  TypeParam::Add(Lenient, 1);
  EXPECT_EQ(Lenient.GetCount(), 2);
  // GetNodes fills a container of the same type that GetBuckets returns; a lenient table keeps
  // both nodes for the repeated key.
  std::remove_cvref_t<decltype(Lenient.GetBuckets())> Nodes;
  Lenient.GetNodes(Nodes);
  EXPECT_EQ(Nodes.size(), 2u);
}

// SetBucketCount asserts on 0 or a negative count and leaves the buckets and nodes unchanged. The
// constructor asserts on a negative count, but a count of 0 is allowed and gives 1 bucket.
TYPED_TEST(HashTableTest, ZeroOrNegativeBucketCountIsAnAssertionFailure) {
  typename TypeParam::Table Table(3, false);
  TypeParam::Add(Table, 1);
  for (int N : {0, -4}) {
    try {
      Table.SetBucketCount(N);
      ADD_FAILURE() << "accepted " << N;
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.FileName(), "LumenHashUtils.cpp");
    }
  }
  EXPECT_EQ(Table.GetBucketCount(), 3);
  EXPECT_TRUE(TypeParam::Has(Table, 1));
  EXPECT_THROW(typename TypeParam::Table(-1, false), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// String tables

TEST(LumenHashUtils, StringHashFoldsOnlyAsciiLettersUnlessCaseSensitive) {
  // Folded is the hash in the default case-insensitive mode, and Exact is the hash after
  // SetCaseSensitive(true). "ab" and "Ab" share the folded value 3265 but differ when exact, and
  // the empty key hashes to 0 in both modes.
  struct Case {
    const char* Key;
    uint32_t Folded, Exact;
  };
  const Case Cases[] = {
      {"", 0, 0},
      {"a", 34, 66},
      {"ab", 3265, 6337},
      {"Ab", 3265, 3297},
      {"ZZZZZZZ", 1667754459u, 1667754459u},  // wraps around 32 bits
      {"Key-é", 11222388u, 2645078388u},      // the UTF-8 bytes of é are not folded
  };
  // Both string-keyed table types must produce the same hash for the same key in each mode.
  TStrKeyHash Str(1, false);
  TStrKeyStrHash StrStr(1, false);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Key);
    EXPECT_EQ(Str.Hash(C.Key), C.Folded);
    EXPECT_EQ(StrStr.Hash(C.Key), C.Folded);
  }
  Str.SetCaseSensitive(true);
  StrStr.SetCaseSensitive(true);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Key);
    EXPECT_EQ(Str.Hash(C.Key), C.Exact);
    EXPECT_EQ(StrStr.Hash(C.Key), C.Exact);
  }
}

// Folding treats only ASCII letters as equal across case. '[' and '{' differ in the same bit but
// are not letters. "É" and "é" are multi-byte UTF-8 and stay different. The non-ASCII prefix of
// "工程Ab" is compared byte for byte.
TEST(LumenHashUtils, KeysEqualIgnoresOnlyAsciiLetterCase) {
  struct Case {
    const char* A;
    const char* B;
    bool Folded, Exact;
  };
  const Case Cases[] = {
      {"abc", "ABC", true, false}, {"abc", "abc", true, true}, {"abc", "abcd", false, false},
      {"a[", "A{", false, false},  // '[' and '{' differ by the case bit but are no letters
      {"É", "é", false, false},    {"工程Ab", "工程aB", true, false},
  };
  TStrKeyHash Table(1, false);
  for (const Case& C : Cases) EXPECT_EQ(Table.KeysEqual(C.A, C.B), C.Folded) << C.A << " " << C.B;
  Table.SetCaseSensitive(true);
  for (const Case& C : Cases) EXPECT_EQ(Table.KeysEqual(C.A, C.B), C.Exact) << C.A << " " << C.B;
}

// Switching case sensitivity changes the hash, so existing nodes are moved to new buckets.
// Afterwards every exact-case key is still found, "NAME42" no longer matches, and "ABC" can join
// "abc" as a separate key.
TEST(LumenHashUtils, CaseSensitiveSwitchRebucketsExistingNodes) {
  TStrKeyHash Table(257, false);
  for (int I = 0; I < 300; ++I) Table.Add("name" + std::to_string(I), I);
  EXPECT_EQ(Table.ValueOf("NAME42"), 42);

  Table.Add("abc", 1);
  EXPECT_THROW(Table.Add("ABC", 2), Exception);
  Table.SetCaseSensitive(true);
  for (int I = 0; I < 300; ++I) ASSERT_EQ(Table.ValueOf("name" + std::to_string(I)), I);
  EXPECT_EQ(Table.Find("NAME42"), nullptr);
  Table.Add("ABC", 2);
  EXPECT_EQ(Table.ValueOf("abc"), 1);
  EXPECT_EQ(Table.ValueOf("ABC"), 2);

  // An absent key in a string-valued table gives an empty string rather than an error.
  TStrKeyStrHash Strings(5, false);
  Strings.Add("Code", "A1");
  Strings.SetCaseSensitive(true);
  EXPECT_EQ(Strings.ValueOf("Code"), "A1");
  EXPECT_EQ(Strings.ValueOf("CODE"), "");
}

// With one bucket and growth off, all nodes share one chain, and each Add puts the newest node at
// its head, giving "cba". Rebucketing walks the chain and pushes each node onto its new head,
// which reverses the order to "abc".
TEST(LumenHashUtils, ChainOrderNewestFirstAndReversedByRebucketing) {
  TStrKeyHash Table(1, true);
  Table.SetAutoGrow(false);
  for (const char* K : {"a", "b", "c"}) Table.Add(K, 0);
  auto Keys = [&] {
    TStrKeyHashNodeArray Nodes;
    Table.GetNodes(Nodes);
    std::string S;
    for (auto* N : Nodes) S += N->Key;
    return S;
  };
  EXPECT_EQ(Keys(), "cba");
  Table.SetBucketCount(1);
  EXPECT_EQ(Keys(), "abc");

  // With duplicates, Find gives the newest node until a re-bucketing reverses the chain.
  TStrKeyHash Dups(1, true);
  Dups.SetAutoGrow(false);
  Dups.Add("k", 1);
  Dups.Add("K", 2);
  EXPECT_EQ(Dups.ValueOf("k"), 2);
  // A request for 2 buckets gives 3. "k" and "K" fold to the same bucket, so their order reverses
  // and Find now gives the older value, 1.
  Dups.SetBucketCount(2);
  EXPECT_EQ(Dups.GetBucketCount(), 3);
  EXPECT_EQ(Dups.ValueOf("k"), 1);
  // Remove deletes the node that Find would give, so the newer value 2 is left. Removing from an
  // empty table throws "node for key [k] does not exist".
  Dups.Remove("k");
  EXPECT_EQ(Dups.ValueOf("k"), 2);
  Dups.Remove("k");
  EXPECT_EQ(Dups.GetCount(), 0);
  try {
    Dups.Remove("k");
    FAIL() << "removing an absent key succeeded";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "键[k]对应的节点不存在");
  }
}

// With 7 buckets, key % 7 puts 13 in bucket 6, 1 and 8 in bucket 1, and 3 in bucket 3. GetNodes
// walks buckets 0 to 6 and each chain from newest to oldest, so 8 comes before 1.
TEST(LumenHashUtils, GetNodesWalksBucketsInOrder) {
  TIntKeyHash Table(7, false);
  for (int K : {13, 1, 8, 3}) Table.Add(K, K);  // buckets 6, 1, 1, 3
  TIntKeyHashNodeArray Nodes;
  Table.GetNodes(Nodes);
  std::vector<int> Keys;
  for (auto* N : Nodes) Keys.push_back(N->Key);
  EXPECT_EQ(Keys, (std::vector<int>{8, 1, 3, 13}));
}

// Absent keys give -1 from an integer-valued string table, "" from string-valued tables and
// nullptr from Find and GetObject, without throwing.
TEST(LumenHashUtils, AbsentKeysAreNoErrors) {
  TStrKeyHash Str(257, false);
  TIntKeyStrHash IntStr(257, false);
  TStrKeyStrHash StrStr(257, false);
  TStrKeyObjHash StrObj(257, false);
  EXPECT_EQ(Str.ValueOf("x"), -1);
  EXPECT_EQ(Str.Find("x"), nullptr);
  EXPECT_EQ(IntStr.ValueOf(1), "");
  EXPECT_EQ(StrStr.ValueOf("x"), "");
  EXPECT_EQ(StrObj.GetObject("x"), nullptr);
}

TEST(LumenHashUtils, ValuesHoldPointersAndChangeInPlace) {
  TStrKeyHash Str(257, false);
  int Target = 0;
  // Add returns the new node, and its intptr_t value can carry a pointer. Writing Node->Value
  // changes what ValueOf returns, and "P" finds "p" because of case folding.
  auto* Node = Str.Add("p", reinterpret_cast<intptr_t>(&Target));
  EXPECT_EQ(reinterpret_cast<int*>(Str.ValueOf("P")), &Target);
  Node->Value = 5;
  EXPECT_EQ(Str.ValueOf("p"), 5);

  TIntKeyHash Int(257, false);
  Int.Add(1, reinterpret_cast<intptr_t>(&Target));
  EXPECT_EQ(reinterpret_cast<int*>(Int.Find(1)->Value), &Target);

  TStrKeyStrHash StrStr(257, false);
  StrStr.Add("Code", "01")->Value = "02";
  EXPECT_EQ(StrStr.ValueOf("CODE"), "02");
}

// ---------------------------------------------------------------------------
// Integer and pointer tables

TEST(LumenHashUtils, NegativeIntegerKeysHashAsUnsigned) {
  // -1 is hashed as the unsigned value 4294967295, and 4294967295 % 7 = 3, so the node sits in
  // bucket 3.
  TIntKeyHash Table(7, false);
  Table.Add(-1, 10);
  ASSERT_NE(Table.GetBuckets()[4294967295u % 7], nullptr);  // bucket 3
  EXPECT_EQ(Table.GetBuckets()[4294967295u % 7]->Key, -1);
  EXPECT_EQ(Table.Find(-1)->Value, 10);
  try {
    Table.Remove(-2);
    FAIL() << "removing an absent key succeeded";
  } catch (const Exception& E) {
    // The message prints the key as a signed integer, "-2".
    EXPECT_EQ(E.Message(), "键[-2]对应的节点不存在");
  }
  Table.Remove(-1);
  EXPECT_EQ(Table.GetCount(), 0);

  TIntKeyStrHash Strings(7, false);
  Strings.Add(-1, "minus one");
  EXPECT_EQ(Strings.ValueOf(-1), "minus one");
}

// Pointer keys match by address only: A and B hold equal values, but &B is neither found nor
// removable.
TEST(LumenHashUtils, ObjectKeysCompareByIdentity) {
  TObjKeyHash Table(257, false);
  int A = 0, B = 0;
  Table.Add(&A, &B);
  EXPECT_EQ(Table.Find(&A)->Value, &B);
  EXPECT_EQ(Table.Find(&B), nullptr);
  EXPECT_THROW(Table.Remove(&B), Exception);
  Table.Remove(&A);
  EXPECT_EQ(Table.GetCount(), 0);
}

// ---------------------------------------------------------------------------
// Enumerators

TEST(LumenHashUtils, EnumeratorsWalkASnapshotOfTheNodes) {
  // An enumerator over an empty table keeps returning false from MoveNext, and GetCurrent asserts
  // when no node was ever reached.
  TStrKeyHash Empty(257, false);
  auto None = Empty.GetEnumerator();
  EXPECT_FALSE(None->MoveNext());
  EXPECT_FALSE(None->MoveNext());
  EXPECT_THROW(None->GetCurrent(), EAssertionFailed);

  TStrKeyHash Str(3, false);
  for (const char* K : {"x", "y", "z", "w"}) Str.Add(K, 0);
  TStrKeyHashNodeArray Expected;
  Str.GetNodes(Expected);
  // The enumerator works on the nodes as they were when it was created, in GetNodes order, so
  // "late" is never yielded.
  auto E = Str.GetEnumerator();
  Str.Add("late", 0);  // not in the snapshot
  TStrKeyHashNodeArray Seen;
  while (E->MoveNext()) Seen.push_back(E->GetCurrent());
  EXPECT_EQ(Seen, Expected);
  EXPECT_FALSE(E->MoveNext());
  // Once MoveNext has run past the end, GetCurrent still gives the last node.
  EXPECT_EQ(E->GetCurrent(), Expected.back());

  TObjKeyHash Obj(257, false);
  int A = 0;
  Obj.Add(&A, nullptr);
  auto O = Obj.GetEnumerator();
  ASSERT_TRUE(O->MoveNext());
  EXPECT_EQ(O->GetCurrent()->Key, &A);
  EXPECT_FALSE(O->MoveNext());
}

// ---------------------------------------------------------------------------
// TStrKeyObjHash

namespace {

// Increments the referenced counter on construction and decrements it on destruction, so the
// counter tracks how many instances are alive.
class TCounted : public TObject {
public:
  explicit TCounted(int& Alive) : FAlive(Alive) { ++FAlive; }
  ~TCounted() override { --FAlive; }

private:
  // A reference, so the counter must outlive every TCounted that uses it.
  int& FAlive;
};

class TWithIntf : public TInterfacedObject {};

}  // namespace

// An owning table frees its objects on Clear and on destruction, and tolerates null values. A
// borrowing table frees nothing, so Kept is still counted as alive afterwards.
TEST(LumenHashUtils, StrKeyObjHashFreesItsObjectsOnlyWhenOwning) {
  int Alive = 0;
  {
    TStrKeyObjHash Owning(257, true);
    Owning.Add("a", new TCounted(Alive));
    Owning.Add("b", nullptr);
    Owning.Clear();
    EXPECT_EQ(Alive, 0);
    EXPECT_EQ(Owning.GetObject("a"), nullptr);
    Owning.Add("c", new TCounted(Alive));
  }
  EXPECT_EQ(Alive, 0);

  TCounted Kept(Alive);
  {
    TStrKeyObjHash Borrowing(257, false);
    Borrowing.Add("k", &Kept);
    // GetItems matches keys case-insensitively, so adding "K" counts as a duplicate of "k" and
    // throws.
    EXPECT_EQ(Borrowing.GetItems("K"), &Kept);
    EXPECT_THROW(Borrowing.Add("K", &Kept), Exception);
    Borrowing.Clear();
  }
  EXPECT_EQ(Alive, 1);
}

TEST(LumenHashUtils, StrKeyObjHashGivesInterfacesAndKeys) {
  TStrKeyObjHash Table(5, false);
  Ref<IInterface> Held = MakeRef<TWithIntf>();
  TObject Plain;
  Table.Add("intf", InterfaceToObject(Held));
  Table.Add("plain", &Plain);
  Table.Add("nil", nullptr);

  // Got still holds Held when the loop starts, so the nullptr checks show that GetIntf resets its
  // output for a plain object, a null value and an absent key.
  Ref<IInterface> Got;
  Table.GetIntf("INTF", Got);
  EXPECT_EQ(Got, Held);
  for (const char* Key : {"plain", "nil", "absent"}) {
    Table.GetIntf(Key, Got);
    EXPECT_EQ(Got, nullptr) << Key;
  }

  // GetKeys gives every key in no defined order, so the keys are sorted before comparing.
  std::vector<std::string> Keys = Table.GetKeys();
  ASSERT_EQ(Keys.size(), 3u);
  std::vector<std::string> Sorted = Keys;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(Sorted, (std::vector<std::string>{"intf", "nil", "plain"}));
}
