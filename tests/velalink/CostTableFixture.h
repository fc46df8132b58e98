// Writers of a project's "DataInfo.bin" and "CostTable.ctf" for the tests and
// the benchmark, written apart from the reader (and checked against
// hand-made bytes) so that a shared misreading cannot cancel out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "TextCodec.h"

namespace cost_fixture {

// Flag numbers the row layout depends on.
inline constexpr int FlagCostRowGuid = 4;
inline constexpr int FlagReadForPrjManage = 6;
inline constexpr int FlagCostRowMemo = 40;

struct TRowSpec {
  std::string Name, FExpr, CalExpr, Caption;  // UTF-8
  std::string Memo;                           // written when the memo flag is set
  std::string Guid = std::string(16, '\x11'); // written when the GUID flag is set
  double Extra = 0;                           // written in the project-management list
};
struct TListSpec {
  int32_t InnCode = 0;
  std::string Name, SubList, Memo;
  std::vector<TRowSpec> Rows;
};
struct TValueSpec {
  int32_t InnCode = 0, CostListInnCode = 0;
  std::string ItemValue, RowValue;  // comma texts
};
struct TCostSpec {
  int32_t MaxInnCode = 0;
  std::vector<TListSpec> Lists;
  std::vector<TValueSpec> Values;
  std::vector<int> Flags;  // of "DataInfo.bin"
};

inline std::string DataInfoBytes(const std::vector<int>& Flags) {
  std::string B(7, '\0');
  for (int F : Flags) B[size_t(F / 8)] = char(uint8_t(B[size_t(F / 8)]) | (1u << (F % 8)));
  return B;
}

inline void PutInt32(std::string& B, int32_t V) {
  uint32_t U = uint32_t(V);
  for (int I = 0; I < 4; ++I) B += char((U >> (8 * I)) & 0xFF);
}
inline void PutShort(std::string& B, const std::string& Utf8) {
  std::string T = UTF8ToCP936(Utf8);
  B += char(uint8_t(T.size()));
  B += T;
}
inline void PutW16(std::string& B, const std::string& Utf8) {
  std::string T = UTF8ToCP936(Utf8);
  B += char(T.size() & 0xFF);
  B += char((T.size() >> 8) & 0xFF);
  B += T;
}
inline void PutFloat64(std::string& B, double D) {
  uint64_t U;
  static_assert(sizeof U == sizeof D);
  __builtin_memcpy(&U, &D, 8);
  for (int I = 0; I < 8; ++I) B += char((U >> (8 * I)) & 0xFF);
}

inline bool HasFlag(const TCostSpec& S, int F) {
  for (int X : S.Flags)
    if (X == F) return true;
  return false;
}

inline std::string CostTableBytes(const TCostSpec& S) {
  std::string B;
  PutInt32(B, S.MaxInnCode);
  PutInt32(B, int32_t(S.Lists.size()));
  for (const TListSpec& L : S.Lists) {
    PutInt32(B, L.InnCode);
    PutShort(B, L.Name);
    PutShort(B, L.SubList);
    PutShort(B, L.Memo);
    PutInt32(B, int32_t(L.Rows.size()));
    for (const TRowSpec& R : L.Rows) {
      PutShort(B, R.Name);
      PutShort(B, R.FExpr);
      PutShort(B, R.CalExpr);
      PutShort(B, R.Caption);
      if (HasFlag(S, FlagCostRowMemo)) {
        std::string M = UTF8ToCP936(R.Memo);
        PutInt32(B, int32_t(M.size()));
        B += M;
      }
      if (HasFlag(S, FlagCostRowGuid)) B += R.Guid.substr(0, 16);
      if (HasFlag(S, FlagReadForPrjManage) && L.InnCode == 2147483647) PutFloat64(B, R.Extra);
    }
  }
  PutInt32(B, int32_t(S.Values.size()));
  for (const TValueSpec& V : S.Values) {
    PutInt32(B, V.InnCode);
    PutInt32(B, V.CostListInnCode);
    PutW16(B, V.ItemValue);
    PutW16(B, V.RowValue);
  }
  return B;
}

// "n1=v1,n2=v2,..." for the given values.
inline std::string RowValueText(std::initializer_list<const char*> Values) {
  std::string T;
  int N = 0;
  for (const char* V : Values) {
    if (N++) T += ",";
    T += "R" + std::to_string(N) + "=" + V;
  }
  return T;
}

}  // namespace cost_fixture
