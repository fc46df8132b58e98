// libFuzzer harness for the cost-table reader: the first byte of an input
// gives the three layout flags of "DataInfo.bin" (bit 0 row GUIDs, bit 1
// project management, bit 2 row memos), the rest is a "CostTable.ctf". Only
// false may come of a bad file: no exception leaves Serialize, and nothing
// read may be longer than the file. What was read is walked whole, every
// row value converted (a value that is no number may raise EConvertError,
// nothing else).
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes files of the test writer
// into <dir> and stops (seeds for the corpus).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CostTableFixture.h"
#include "SysUtils.h"
#include "uCostTables.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "CostTableFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

void WriteSeed(const std::string& Dir, const std::string& Name, char Flags, const cost_fixture::TCostSpec& S) {
  std::ofstream(Dir + "/" + Name, std::ios::binary) << Flags << cost_fixture::CostTableBytes(S);
}

void WriteSeeds(const std::string& Dir) {
  using namespace cost_fixture;
  std::filesystem::create_directories(Dir);
  TCostSpec S;
  S.Lists.push_back({1, "工程造价", "\"a,b\",c", "", {{"人工费", "A", "", "基数", "备注"}, {"税金", "B", "", "", ""}}});
  S.Lists.push_back({2147483647, "管理", "", "m", {{"合计", "A+B", "x", "", ""}}});
  S.Values.push_back({1, 1, "X=1", RowValueText({"10.5", "2"})});
  S.Values.push_back({3, 2147483647, "", "R1=\"1,5\",R2=x"});
  WriteSeed(Dir, "plain", 0, S);
  S.Flags = {FlagCostRowGuid, FlagReadForPrjManage, FlagCostRowMemo};
  WriteSeed(Dir, "all-flags", 7, S);
  WriteSeed(Dir, "empty", 0, TCostSpec{});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  TCostTableList Lists;
  if (Data[0] & 1) Lists.UserDataIncludes.set(diCostRowGuid);
  if (Data[0] & 2) Lists.UserDataIncludes.set(diReadForPrjManage);
  if (Data[0] & 4) Lists.UserDataIncludes.set(diCostRowMemo);
  const std::string Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  TMemoryStream Stream(Bytes);
  TCostValueList Values;
  bool Ok = false;
  try {
    Ok = Lists.Serialize(&Stream, soRead) && Values.Serialize(&Stream, soRead);
  } catch (const std::exception& E) {
    Die("an exception left Serialize", E.what());
  }
  (void)Ok;
  size_t Read = 0;
  for (int L = 0; L < Lists.GetCount(); ++L) {
    const TCostList& List = Lists.GetItems(L);
    Read += List.Name.size() + List.Memo.size();
    for (int J = 0; J < List.GetCount(); ++J) Read += List.GetItems(J).Name.size() + List.GetItems(J).FMemo.size();
    for (int J = 0; J < List.SubList.GetCount(); ++J) (void)List.SubList.GetValueByIndex(J);
  }
  for (int I = 0; I < Values.GetCount(); ++I) {
    const TCostValue& V = Values.GetItems(I);
    for (int J = -1; J <= V.RowValue.GetCount(); ++J) {
      try {
        (void)V.GetRowValue(J);
      } catch (const EConvertError&) {
      }
    }
    if (Values.IndexOfInnCode(V.InnCode) > I) Die("IndexOfInnCode passed over a value", "");
  }
  // A code page 936 byte becomes at most three bytes of UTF-8 (0x80, the
  // euro sign).
  if (Read > Bytes.size() * 3) Die("more text than the file holds", std::to_string(Read));
  return 0;
}
