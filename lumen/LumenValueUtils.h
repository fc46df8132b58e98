// Tiny choose-and-find routines over plain values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

inline int32_t IfThenInt(bool Cond, int32_t A, int32_t B) { return Cond ? A : B; }
// Both strings are taken by value, so each is built before the choice is made; the chosen one is
// then moved out.
inline std::string IfThenStr(bool Cond, std::string A, std::string B) {
  return Cond ? std::move(A) : std::move(B);
}

// First index of Value, -1 when absent.
int IndexOfInt(int32_t Value, std::span<const int32_t> Values);
// Wraps the list in a span over the list's own storage, which stays valid for the length of the
// call.
inline int IndexOfInt(int32_t Value, std::initializer_list<int32_t> Values) {
  return IndexOfInt(Value, std::span<const int32_t>(Values.begin(), Values.size()));
}
// True on any match; an empty span always gives false.
inline bool IntInArray(int32_t Value, std::span<const int32_t> Values) {
  return IndexOfInt(Value, Values) != -1;
}
inline bool IntInArray(int32_t Value, std::initializer_list<int32_t> Values) {
  return IndexOfInt(Value, Values) != -1;
}

// First index whose string equals Value, ASCII letters ignoring case; -1 when absent.
int IndexOfStr(std::string_view Value, std::span<const std::string> Values);
// This form lets callers pass string literals without first building std::string objects.
int IndexOfStr(std::string_view Value, std::initializer_list<std::string_view> Values);
inline bool StrInArray(std::string_view Value, std::span<const std::string> Values) {
  return IndexOfStr(Value, Values) != -1;
}
inline bool StrInArray(std::string_view Value, std::initializer_list<std::string_view> Values) {
  return IndexOfStr(Value, Values) != -1;
}
