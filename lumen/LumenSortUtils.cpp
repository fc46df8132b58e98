/*
 * Sorts a list of pointers with a caller's comparison, and a range of 32-bit integers in place.
 * MergeSortList merges bottom-up between the list's storage and one scratch array, two passes per
 * round, so the items end up back in the list; ties take the left item, so equal items keep their
 * order.
 */
#include "LumenSortUtils.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using TItems = std::vector<void*>;

int Sign(int V) { return V > 0 ? 1 : (V < 0 ? -1 : 0); }

// Merges neighbouring runs of Width items from Src into Dst.
template <class Cmp>
void MergePass(const TItems& Src, TItems& Dst, size_t Width, Cmp Compare) {
  const size_t Count = Src.size();
  size_t I = 0;
  // A merge needs a full left run and at least one right item; a lone last run falls to the copy
  // below, e.g. Count 5, Width 2 merges items 0 to 3 and copies item 4.
  for (; I + Width < Count; I += 2 * Width) {
    size_t L = I, LEnd = I + Width;
    size_t R = LEnd, REnd = std::min(I + 2 * Width, Count);
    size_t K = I;
    while (L < LEnd && R < REnd) {
      // The right item goes first only when it is strictly smaller.
      if (Compare(Src[L], Src[R]) == 1)
        Dst[K++] = Src[R++];
      else
        Dst[K++] = Src[L++];
    }
    while (L < LEnd) Dst[K++] = Src[L++];
    while (R < REnd) Dst[K++] = Src[R++];
  }
  for (; I < Count; ++I) Dst[I] = Src[I];
}

void QuickSort(std::span<int32_t> V, int Lo, int Hi) {
  // Recurse into the smaller side and loop over the larger one, so the
  // depth stays logarithmic whatever the data.
  while (Lo < Hi) {
    int I = Lo, J = Hi;
    int32_t Pivot = V[size_t(Lo + (Hi - Lo) / 2)];
    while (I <= J) {
      while (V[size_t(I)] < Pivot) ++I;
      while (Pivot < V[size_t(J)]) --J;
      if (I <= J) {
        std::swap(V[size_t(I)], V[size_t(J)]);
        ++I;
        --J;
      }
    }
    if (J - Lo < Hi - I) {
      QuickSort(V, Lo, J);
      Lo = I;
    } else {
      QuickSort(V, I, Hi);
      Hi = J;
    }
  }
}

}  // namespace

void MergeSortList(TList* List, bool Ascending, const TListSortCompareMethod& Compare) {
  LUMEN_ASSERT(List != nullptr, "MergeSortList: List is nil");
  LUMEN_ASSERT(bool(Compare), "MergeSortList: Compare is not assigned");
  TItems& Items = List->List();
  const size_t Count = Items.size();
  auto Cmp = [&](void* A, void* B) {
    int C = Sign(Compare(A, B));
    return Ascending ? C : -C;
  };
  TItems Other(Count);
  // Each round widens runs from W to 4W, e.g. Count 5: runs of 2, then 4 back in Items, then 8 and
  // a plain copy back; Count 0 or 1 skips the loop.
  for (size_t W = 1; W < Count; W *= 4) {
    MergePass(Items, Other, W, Cmp);
    MergePass(Other, Items, 2 * W, Cmp);
  }
}

void QuickSortInts(std::span<int32_t> Values, int Lo, int Hi) {
  if (Values.empty()) return;
  // INT_MAX stands for the array's first or last index; a range of one item or less returns before
  // the bounds check.
  if (Lo == INT_MAX) Lo = 0;
  if (Hi == INT_MAX) Hi = int(Values.size()) - 1;
  if (Lo >= Hi) return;
  LUMEN_ASSERT(Lo >= 0 && size_t(Hi) < Values.size(), "QuickSortInts: range outside the array");
  QuickSort(Values, Lo, Hi);
}
