/*
 * Tests MergeSortList on a TList of pointers with a void* comparison, checking stability in both
 * directions against std::stable_sort. Also tests QuickSortInts on int32 vectors, over the whole
 * array or an inclusive index range, with extreme and adverse inputs and with out-of-range bounds
 * that must assert.
 */
#include "LumenSortUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Seq records each item's original position, so a stable sort must keep equal keys in ascending
// Seq order.
struct TItem {
  int Key;
  int Seq;
};

// Returns -1, 0 or 1 by comparing the keys, rather than subtracting them.
int CompareKeys(void* A, void* B) {
  int KA = static_cast<TItem*>(A)->Key, KB = static_cast<TItem*>(B)->Key;
  return KA < KB ? -1 : (KA > KB ? 1 : 0);
}

// A fixed seed makes each run produce the same items; keys fall in [0, KeyRange).
std::vector<TItem> MakeItems(int Count, int KeyRange, unsigned Seed) {
  std::mt19937 Gen(Seed);
  std::vector<TItem> Items;
  for (int I = 0; I < Count; ++I) Items.push_back({int(Gen() % unsigned(KeyRange)), I});
  return Items;
}

// Reads the sorted pointers back as (Key, Seq) pairs so they can be compared with the expected
// order.
std::vector<std::pair<int, int>> Sorted(TList& List) {
  std::vector<std::pair<int, int>> R;
  for (int I = 0; I < List.Count(); ++I) {
    auto* It = static_cast<TItem*>(List[I]);
    R.push_back({It->Key, It->Seq});
  }
  return R;
}

}  // namespace

TEST(MergeSortList, SortsStablyBothWays) {
  // The counts cover the empty list, a single item and sizes on either side of several powers of
  // two.
  for (int Count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 64, 100, 257}) {
    for (bool Ascending : {true, false}) {
      // With only 5 distinct keys, every count above 5 has ties, so stability is actually tested.
      std::vector<TItem> Items = MakeItems(Count, 5, unsigned(Count));
      TList List;
      for (TItem& It : Items) List.Add(&It);
      MergeSortList(&List, Ascending, CompareKeys);

      std::vector<TItem> Expected = Items;
      std::stable_sort(Expected.begin(), Expected.end(), [&](const TItem& A, const TItem& B) {
        return Ascending ? A.Key < B.Key : A.Key > B.Key;
      });
      std::vector<std::pair<int, int>> Want;
      for (const TItem& It : Expected) Want.push_back({It.Key, It.Seq});
      EXPECT_EQ(Sorted(List), Want) << Count << (Ascending ? " ascending" : " descending");
    }
  }
}

// Keys stay below 1000, so a comparison by subtraction cannot overflow here.
TEST(MergeSortList, AcceptsDifferencesAsComparison) {
  std::vector<TItem> Items = MakeItems(50, 1000, 7);
  TList List;
  for (TItem& It : Items) List.Add(&It);
  MergeSortList(&List, true, [](void* A, void* B) {
    return static_cast<TItem*>(A)->Key - static_cast<TItem*>(B)->Key;
  });
  for (int I = 1; I < List.Count(); ++I)
    EXPECT_LE(static_cast<TItem*>(List[I - 1])->Key, static_cast<TItem*>(List[I])->Key);
}

TEST(MergeSortList, NeedsListAndComparison) {
  TList List;
  EXPECT_THROW(MergeSortList(nullptr, true, CompareKeys), EAssertionFailed);
  EXPECT_THROW(MergeSortList(&List, true, nullptr), EAssertionFailed);
}

TEST(QuickSortInts, SortsWholeArrayOrRange) {
  for (int Count : {1, 2, 3, 10, 1000}) {
    std::mt19937 Gen{unsigned(Count)};
    std::vector<int32_t> V(static_cast<size_t>(Count));
    for (auto& X : V) X = int32_t(Gen() % 50) - 25;
    std::vector<int32_t> Want = V;
    std::sort(Want.begin(), Want.end());
    // Passing INT_MAX for both bounds sorts the whole array.
    QuickSortInts(V, INT_MAX, INT_MAX);
    EXPECT_EQ(V, Want) << Count;
  }
  std::vector<int32_t> Part = {9, 8, 7, 6, 5, 4};
  // Both bounds are inclusive indices: items 1 to 4 (8, 7, 6, 5) become 5, 6, 7, 8, and 9 and 4
  // stay where they are.
  QuickSortInts(Part, 1, 4);
  EXPECT_EQ(Part, (std::vector<int32_t>{9, 5, 6, 7, 8, 4}));
  std::vector<int32_t> Tail = {3, 2, 1, 0};
  // An upper bound of INT_MAX means the last index, so only 1, 0 at indices 2 and 3 get sorted.
  QuickSortInts(Tail, 2, INT_MAX);
  EXPECT_EQ(Tail, (std::vector<int32_t>{3, 2, 0, 1}));
  // Mixes INT32_MIN and INT32_MAX, where a comparison by difference would overflow.
  std::vector<int32_t> Extremes = {INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN};
  QuickSortInts(Extremes);
  EXPECT_EQ(Extremes, (std::vector<int32_t>{INT32_MIN, INT32_MIN, 0, INT32_MAX, INT32_MAX}));
  std::vector<int32_t> Empty;
  QuickSortInts(Empty);
}

TEST(QuickSortInts, LargeAdverseInputs) {
  std::vector<int32_t> Same(200000, 4);
  QuickSortInts(Same);
  EXPECT_TRUE(std::is_sorted(Same.begin(), Same.end()));
  // Organ pipe and sawtooth shapes push a middle pivot towards its worst case.
  std::vector<int32_t> Pipe;
  for (int I = 0; I < 20000; ++I) Pipe.push_back(I);
  for (int I = 20000; I > 0; --I) Pipe.push_back(I);
  QuickSortInts(Pipe);
  EXPECT_TRUE(std::is_sorted(Pipe.begin(), Pipe.end()));
}

// A bound of -1 or 3 on a three-item array asserts; the upper bound must be a valid index unless
// it is INT_MAX.
TEST(QuickSortInts, RangeOutsideTheArrayIsAnAssertion) {
  std::vector<int32_t> V = {3, 1, 2};
  EXPECT_THROW(QuickSortInts(V, -1, 2), EAssertionFailed);
  EXPECT_THROW(QuickSortInts(V, 0, 3), EAssertionFailed);
}
