/*
 * Linear first-match searches over int and string sequences that return the index or -1. The
 * string forms compare with SameText and share one template over any range.
 */
#include "LumenValueUtils.h"

#include "SysUtils.h"

int IndexOfInt(int32_t Value, std::span<const int32_t> Values) {
  for (size_t I = 0; I < Values.size(); ++I)
    if (Values[I] == Value) return int(I);
  return -1;
}

template <class Range>
static int IndexOfText(std::string_view Value, const Range& Values) {
  int I = 0;
  // The position is counted alongside the range-for, so the template needs only iteration, not
  // indexing.
  for (const auto& S : Values) {
    if (SameText(Value, S)) return I;
    ++I;
  }
  return -1;
}

int IndexOfStr(std::string_view Value, std::span<const std::string> Values) {
  return IndexOfText(Value, Values);
}

int IndexOfStr(std::string_view Value, std::initializer_list<std::string_view> Values) {
  return IndexOfText(Value, Values);
}
