#include "uCostTables.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>

#include "SysUtils.h"
#include "TextCodec.h"

namespace {

// The InnCode of the list that carries a dropped float after each row when
// the project was read for project management.
constexpr int32_t PrjManageListInnCode = std::numeric_limits<int32_t>::max();

// Heap bytes a text of Size bytes takes beyond its string object (short
// texts live inside it), allocator overhead included.
int64_t HeapOf(size_t Size) { return Size < sizeof(std::string) / 2 ? 0 : int64_t(Size) + 1 + 16; }

// What one item of a list costs: the object, its slot in the list and the
// allocator's overhead.
template <class T>
constexpr int64_t ItemMemory() {
  return int64_t(sizeof(T) + sizeof(void*) + 16);
}

// Little-endian reads from the stream's position, each checked against the
// bytes that remain before anything is allocated, and what the lists take
// in memory against the stream's budget.
class TCostReader {
public:
  explicit TCostReader(TStream* Stream)
      : FStream(Stream), FBudget(CostTableMemoryAllowance + CostTableMemoryPerByte * Stream->GetSize()) {}

  int64_t Remaining() { return FStream->GetSize() - FStream->GetPosition(); }

  void Bytes(void* Buffer, int64_t Count) {
    if (Count < 0 || Count > Remaining()) throw ECostTableError("cost table: the file ends inside a field");
    FStream->ReadBuffer(Buffer, Count);
  }
  int32_t Int32() {
    uint8_t B[4];
    Bytes(B, 4);
    return int32_t(uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24);
  }
  uint16_t Word() {
    uint8_t B[2];
    Bytes(B, 2);
    return uint16_t(B[0] | B[1] << 8);
  }
  double Float64() {
    uint8_t B[8];
    Bytes(B, 8);
    uint64_t U = 0;
    for (int I = 7; I >= 0; --I) U = U << 8 | B[I];
    double D;
    std::memcpy(&D, &U, 8);
    return D;
  }
  // A code page 936 text of Len bytes, as UTF-8.
  std::string Text(int64_t Len) {
    if (Len < 0 || Len > Remaining()) throw ECostTableError("cost table: a text runs past the end of the file");
    std::string Raw(size_t(Len), '\0');
    FStream->ReadBuffer(Raw.data(), Len);
    std::string Text = CP936ToUTF8(Raw);
    Charge(HeapOf(Text.size()));
    return Text;
  }
  std::string ShortStr() {
    uint8_t Len;
    Bytes(&Len, 1);
    return Text(Len);
  }
  std::string LongStr() { return Text(Int32()); }
  std::string W16Str() { return Text(Word()); }
  // A count that cannot be negative, of which each item takes at least
  // MinItemSize bytes of the file and ItemMemory bytes of memory.
  int32_t Count(int64_t MinItemSize, int64_t ItemMemory) {
    int32_t N = Int32();
    if (N < 0 || N > Remaining() / MinItemSize) throw ECostTableError("cost table: a count beyond the file's size");
    Charge(int64_t(N) * ItemMemory);
    return N;
  }
  // A comma text into List: each entry is a string object, however short
  // its part of the text.
  void CommaText(TExtStringList& List, const std::string& Text) {
    Charge(int64_t(std::count(Text.begin(), Text.end(), ',') + 1) * int64_t(sizeof(std::string)));
    List.SetCommaText(Text);
    for (int I = 0; I < List.GetCount(); ++I) Charge(HeapOf(List.GetStrings(I).size()));
  }
  // Memory the lists are about to take; past the budget the file asks for
  // more than its size can stand for.
  void Charge(int64_t Bytes) {
    if (Bytes > FBudget) throw ECostTableError("cost table: the lists would take more memory than the file stands for");
    FBudget -= Bytes;
  }

private:
  TStream* FStream;
  int64_t FBudget;
};

}  // namespace

TDataIncludeSet DataIncludesFromBytes(std::string_view Bytes) {
  TDataIncludeSet Includes;
  for (size_t N = 0; N < DataIncludeCount && N / 8 < Bytes.size(); ++N)
    if (static_cast<uint8_t>(Bytes[N / 8]) & (1u << (N % 8))) Includes.set(N);
  return Includes;
}

bool LoadUserDataIncludes(const std::string& FileName, TDataIncludeSet& Includes) {
  Includes.reset();
  std::ifstream In(FileName, std::ios::binary);
  if (!In) return false;
  char Bytes[DataIncludeBytes];
  In.read(Bytes, DataIncludeBytes);
  if (In.gcount() != DataIncludeBytes) return false;
  Includes = DataIncludesFromBytes(std::string_view(Bytes, DataIncludeBytes));
  return true;
}

// --- TExtStringList -------------------------------------------------------

void TExtStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("ExtStringList Index out of range");
}

const std::string& TExtStringList::GetStrings(int Index) const {
  CheckIndex(Index);
  return FStrings[size_t(Index)];
}

void TExtStringList::Delete(int Index) {
  CheckIndex(Index);
  FStrings.erase(FStrings.begin() + Index);
}

void TExtStringList::SetCommaText(std::string_view Text) {
  FStrings.clear();
  if (Text.empty()) return;
  size_t I = 0;
  while (true) {
    std::string Entry;
    if (I < Text.size() && Text[I] == '"') {
      ++I;
      while (I < Text.size()) {
        if (Text[I] == '"') {
          if (I + 1 < Text.size() && Text[I + 1] == '"') {
            Entry += '"';
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        Entry += Text[I++];
      }
    }
    size_t Comma = Text.find(',', I);
    Entry.append(Text.substr(I, Comma == std::string_view::npos ? std::string_view::npos : Comma - I));
    FStrings.push_back(std::move(Entry));
    if (Comma == std::string_view::npos) break;
    I = Comma + 1;
  }
}

std::string TExtStringList::GetValueByIndex(int Index) const {
  const std::string& S = GetStrings(Index);
  size_t Eq = S.find('=');
  return Eq == std::string::npos ? std::string() : S.substr(Eq + 1);
}

// --- lists ------------------------------------------------------------------

TCostRow& TCostList::Add() {
  auto Row = std::make_unique<TCostRow>();
  Row->Parent = this;
  Row->InnCode = GetCount();
  FRows.push_back(std::move(Row));
  return *FRows.back();
}

TCostList& TCostTableList::Add() {
  auto List = std::make_unique<TCostList>();
  List->Parent = this;
  FLists.push_back(std::move(List));
  return *FLists.back();
}

bool TCostTableList::Serialize(TStream* Stream, TSerializeOperation Operation) {
  if (Operation != soRead) return false;
  try {
    TCostReader R(Stream);
    MaxInnCode = R.Int32();
    // A list takes at least its InnCode, three empty short texts and its
    // row count; a row at least four empty short texts.
    int32_t ListCount = R.Count(4 + 3 + 4, ItemMemory<TCostList>());
    const bool HasMemo = UserDataIncludes.test(diCostRowMemo);
    const bool HasGuid = UserDataIncludes.test(diCostRowGuid);
    const bool PrjManage = UserDataIncludes.test(diReadForPrjManage);
    for (int32_t L = 0; L < ListCount; ++L) {
      TCostList& List = Add();
      List.InnCode = R.Int32();
      List.Name = R.ShortStr();
      R.CommaText(List.SubList, R.ShortStr());
      List.Memo = R.ShortStr();
      int32_t RowCount = R.Count(4, ItemMemory<TCostRow>());
      List.Reserve(size_t(RowCount));
      const bool Extra = PrjManage && List.InnCode == PrjManageListInnCode;
      for (int32_t J = 0; J < RowCount; ++J) {
        TCostRow& Row = List.Add();
        Row.Name = R.ShortStr();
        Row.FExpr = R.ShortStr();
        Row.CalExpr = R.ShortStr();
        Row.Caption = R.ShortStr();
        if (HasMemo) Row.FMemo = R.LongStr();
        if (HasGuid) R.Bytes(Row.FGUID, 16);
        if (Extra) (void)R.Float64();
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

double TCostValue::GetRowValue(int Index) const {
  if (Index < 0 || Index >= RowValue.GetCount()) return 0;
  return StrToFloat(RowValue.GetValueByIndex(Index));
}

TCostValue& TCostValueList::Add() {
  FValues.push_back(std::make_unique<TCostValue>());
  FIndexed = false;
  return *FValues.back();
}

// The InnCodes are read once their values are complete; a value changed
// through GetItems afterwards is not seen (the converter only reads them).
void TCostValueList::BuildIndex() const {
  if (FIndexed) return;
  FFirstByInnCode.clear();
  FByCostList.clear();
  for (int I = 0; I < GetCount(); ++I) {
    const TCostValue& V = *FValues[size_t(I)];
    FFirstByInnCode.emplace(V.InnCode, I);
    FByCostList[V.CostListInnCode].push_back(I);
  }
  FIndexed = true;
}

int TCostValueList::IndexOfInnCode(int32_t AInnCode) const {
  BuildIndex();
  auto It = FFirstByInnCode.find(AInnCode);
  return It == FFirstByInnCode.end() ? -1 : It->second;
}

const std::vector<int>& TCostValueList::IndexesOfCostList(int32_t AInnCode) const {
  static const std::vector<int> None;
  BuildIndex();
  auto It = FByCostList.find(AInnCode);
  return It == FByCostList.end() ? None : It->second;
}

bool TCostValueList::Serialize(TStream* Stream, TSerializeOperation Operation) {
  if (Operation != soRead) return false;
  try {
    TCostReader R(Stream);
    int32_t ValueCount = R.Count(4 + 4 + 2 + 2, ItemMemory<TCostValue>());
    FValues.reserve(FValues.size() + size_t(ValueCount));
    for (int32_t I = 0; I < ValueCount; ++I) {
      TCostValue& Value = Add();
      Value.InnCode = R.Int32();
      Value.CostListInnCode = R.Int32();
      R.CommaText(Value.ItemValue, R.W16Str());
      R.CommaText(Value.RowValue, R.W16Str());
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}
