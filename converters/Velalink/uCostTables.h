// The fee calculation programme of a project of the outside budget software:
// its cost lists ("CostTable.ctf") and the format flags that tell which
// optional parts those files carry ("DataInfo.bin"). The converter only reads
// them. Both files come from outside: every count and length is checked
// against the bytes that remain before anything is allocated, and a short or
// garbled file makes Serialize answer false. What the lists take in memory is
// bounded too: an empty row is four bytes of file but a couple of hundred in
// memory, so a file may ask for no more than CostTableMemoryAllowance plus
// CostTableMemoryPerByte times its own size; a file asking for more is read
// as garbled. Running out of memory is no damage of the file: it is not
// caught here.
//
// Comma texts (a list's SubList, a value's ItemValue and RowValue) are split
// at commas outside double quotes; an entry that starts with a double quote
// runs to the closing quote and may hold commas and blanks, a doubled quote
// inside standing for one; what follows the closing quote up to the next
// comma is kept as it stands. Blanks are never separators, and an empty text
// gives no entry.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Classes.h"
#include "uMyPub.h"

class ECostTableError : public Exception {
public:
  using Exception::Exception;
};

// The optional parts a project's files carry; flag n is bit (n mod 8) of
// byte (n div 8) of "DataInfo.bin".
enum TDataInclude : uint8_t {
  diFloatRate, diIsTotalValueCol, diGroupRgClJx, diLayOut, diCostRowGuid, diMMOrigCode, diReadForPrjManage,
  diOrderNo, diVisibleCg, diQtclQtJxList, diTxZl, diOther, diPercent, diThreeFloatRate, diSuperhighStyle, diAzGy,
  diXsf, diSubTree, diZhf, diMmf, diMarkInMMFx, diVisible, diSingleFloatRate, diExprSize, diModifiedNamesSize,
  diGlFxClStyle, diCorrectCost, diSerialize, diNameSize, diFixedDataCols, diPrice93, diCJbc, di93Sz, diCustomAzXs,
  diMiscStr, diExtData, diFixQtClCode, diExpandXsDetail, diLogData, diJSJ, diCostRowMemo, diPriceBid,
  diUnknow42, diUnknow43, diUnknow44, diUnknow45, diUnknow46, diUnknow47, diUnknow48, diUnknow49, diUnknow50,
  diUnknow51, diUnknow52, diUnknow53, diUnknow54, diUnknow55
};
inline constexpr int DataIncludeCount = 56;
using TDataIncludeSet = std::bitset<DataIncludeCount>;
// Bytes of the stored set.
inline constexpr int DataIncludeBytes = 7;

// The memory the lists read from one stream may take: a fixed allowance
// (real fee programmes are tens of lists of tens of rows and take well
// under a megabyte) and a few bytes per byte of the stream.
inline constexpr int64_t CostTableMemoryAllowance = int64_t(32) << 20;
inline constexpr int64_t CostTableMemoryPerByte = 2;

// The set from the first bytes of "DataInfo.bin" (the rest is not read).
// False, with Includes all clear, for a missing file or one shorter than the
// set.
bool LoadUserDataIncludes(const std::string& FileName, TDataIncludeSet& Includes);
TDataIncludeSet DataIncludesFromBytes(std::string_view Bytes);

// A string list of "name=value" entries read from a comma text.
class TExtStringList {
public:
  int GetCount() const { return int(FStrings.size()); }
  const std::string& GetStrings(int Index) const;
  void Add(std::string S) { FStrings.push_back(std::move(S)); }
  // Raises EListError "ExtStringList Index out of range".
  void Delete(int Index);
  void Clear() { FStrings.clear(); }
  void SetCommaText(std::string_view Text);
  // The text after the first "=" of entry Index ("" without one); an index
  // outside the list raises as Delete does.
  std::string GetValueByIndex(int Index) const;

private:
  void CheckIndex(int Index) const;
  std::vector<std::string> FStrings;
};

class TCostList;

class TCostRow {
public:
  std::string Name;
  std::string FExpr;    // the base expression
  std::string CalExpr;
  std::string Caption;  // remark of the base
  std::string FMemo;
  uint8_t FGUID[16] = {};
  bool FPrinted = false;
  TCostList* Parent = nullptr;
  int InnCode = 0;  // its index in the list
};

class TCostTableList;

class TCostList {
public:
  int32_t InnCode = 0;
  std::string Name;
  TExtStringList SubList;
  std::string Memo;
  TCostTableList* Parent = nullptr;
  int GetCount() const { return int(FRows.size()); }
  TCostRow& GetItems(int Index) const { return *FRows.at(size_t(Index)); }
  TCostRow& Add();
  void Reserve(size_t Count) { FRows.reserve(Count); }

private:
  std::vector<std::unique_ptr<TCostRow>> FRows;
};

class TCostTableList {
public:
  int32_t MaxInnCode = 0;
  // The flags of the project's "DataInfo.bin", which decide the row layout.
  TDataIncludeSet UserDataIncludes;
  int GetCount() const { return int(FLists.size()); }
  TCostList& GetItems(int Index) const { return *FLists.at(size_t(Index)); }
  TCostList& Add();
  void Clear() { FLists.clear(); }
  // soRead: the lists from the stream's position. False when the stream is
  // short or garbled (the lists then keep what was read); the converter
  // writes no cost tables, so soWrite answers false.
  bool Serialize(TStream* Stream, TSerializeOperation Operation);

private:
  std::vector<std::unique_ptr<TCostList>> FLists;
};

class TCostValue {
public:
  int32_t InnCode = 0;
  int32_t CostListInnCode = 0;
  TExtStringList ItemValue;
  TExtStringList RowValue;
  // The number of RowValue's entry Index; 0 for an index outside RowValue.
  // Raises EConvertError when the entry holds no number.
  double GetRowValue(int Index) const;
};

class TCostValueList {
public:
  int GetCount() const { return int(FValues.size()); }
  TCostValue& GetItems(int Index) const { return *FValues.at(size_t(Index)); }
  TCostValue& Add();
  void Clear() {
    FValues.clear();
    FIndexed = false;
  }
  // -1 when no value has that InnCode.
  int IndexOfInnCode(int32_t AInnCode) const;
  // The indexes of the values whose CostListInnCode is AInnCode, in order.
  const std::vector<int>& IndexesOfCostList(int32_t AInnCode) const;
  // As TCostTableList::Serialize, for the value part that follows the lists.
  bool Serialize(TStream* Stream, TSerializeOperation Operation);

private:
  // Both indexes are made on the first question after a change, so a fee
  // summary asks in constant time per list rather than scanning every value.
  void BuildIndex() const;
  std::vector<std::unique_ptr<TCostValue>> FValues;
  mutable bool FIndexed = false;
  mutable std::unordered_map<int32_t, int> FFirstByInnCode;
  mutable std::unordered_map<int32_t, std::vector<int>> FByCostList;
};
