// A stable merge sort for pointer lists and a quicksort for integer arrays.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <span>

#include "Classes.h"

// Compares two list items: -1, 0 or 1 (any negative or positive result counts as -1 or 1).
using TListSortCompareMethod = std::function<int(void* Item1, void* Item2)>;

// Stable: equal items keep their order, ascending and descending alike.
void MergeSortList(TList* List, bool Ascending, const TListSortCompareMethod& Compare);

// Sorts Values[Lo..Hi] ascending (not stable). Lo given as INT_MAX means 0, Hi
// given as INT_MAX means the last index.
void QuickSortInts(std::span<int32_t> Values, int Lo = INT_MAX, int Hi = INT_MAX);
