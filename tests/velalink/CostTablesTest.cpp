// The cost-table reader against hand-made bytes, our writer, and damaged files.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "CostTableFixture.h"
#include "LumenFileUtils.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uCostTables.h"

using namespace cost_fixture;

namespace {

struct TRead {
  TCostTableList Lists;
  TCostValueList Values;
  bool ListsOk = false;
  bool ValuesOk = false;
};

// As the export reads them: the value part only after a good list part.
void ReadCost(const std::string& Bytes, const TDataIncludeSet& Includes, TRead& R) {
  TMemoryStream S(Bytes);
  R.Lists.UserDataIncludes = Includes;
  R.ListsOk = R.Lists.Serialize(&S, soRead);
  if (R.ListsOk) R.ValuesOk = R.Values.Serialize(&S, soRead);
}

TDataIncludeSet Flags(const std::vector<int>& F) { return DataIncludesFromBytes(DataInfoBytes(F)); }

// One list "费用" (InnCode 3, SubList "a,b", memo "m") with one row
// ("人工费", "A", "", "基数"), one value (InnCode 3 of list 3, RowValue "R1=12.5").
const unsigned char HandMade[] = {
    0x05, 0, 0, 0,                                   // MaxInnCode 5
    0x01, 0, 0, 0,                                   // one list
    0x03, 0, 0, 0,                                   // InnCode 3
    0x04, 0xB7, 0xD1, 0xD3, 0xC3,                    // "费用"
    0x03, 'a', ',', 'b',                             // SubList
    0x01, 'm',                                       // Memo
    0x01, 0, 0, 0,                                   // one row
    0x06, 0xC8, 0xCB, 0xB9, 0xA4, 0xB7, 0xD1,        // "人工费"
    0x01, 'A', 0x00, 0x04, 0xBB, 0xF9, 0xCA, 0xFD,   // FExpr, CalExpr, Caption "基数"
    0x01, 0, 0, 0,                                   // one value
    0x03, 0, 0, 0, 0x03, 0, 0, 0,                    // InnCode, CostListInnCode
    0x00, 0x00,                                      // ItemValue ""
    0x07, 0x00, 'R', '1', '=', '1', '2', '.', '5'};  // RowValue

TCostSpec HandMadeSpec() {
  TCostSpec S;
  S.MaxInnCode = 5;
  S.Lists.push_back({3, "费用", "a,b", "m", {{"人工费", "A", "", "基数", ""}}});
  S.Values.push_back({3, 3, "", "R1=12.5"});
  return S;
}

TEST(CostTables, WriterAndReaderAgreeWithHandMadeBytes) {
  std::string Hand(reinterpret_cast<const char*>(HandMade), sizeof HandMade);
  EXPECT_EQ(CostTableBytes(HandMadeSpec()), Hand);
  // Flags 4, 6 and 40: bits 0x10 and 0x40 of byte 0, 0x01 of byte 5.
  EXPECT_EQ(DataInfoBytes({FlagCostRowGuid, FlagReadForPrjManage, FlagCostRowMemo}),
            std::string("\x50\0\0\0\0\x01\0", 7));

  TRead R;
  ReadCost(Hand, {}, R);
  ASSERT_TRUE(R.ListsOk);
  ASSERT_TRUE(R.ValuesOk);
  EXPECT_EQ(R.Lists.MaxInnCode, 5);
  ASSERT_EQ(R.Lists.GetCount(), 1);
  TCostList& L = R.Lists.GetItems(0);
  EXPECT_EQ(L.InnCode, 3);
  EXPECT_EQ(L.Name, "费用");
  ASSERT_EQ(L.SubList.GetCount(), 2);
  EXPECT_EQ(L.SubList.GetStrings(1), "b");
  EXPECT_EQ(L.Memo, "m");
  ASSERT_EQ(L.GetCount(), 1);
  EXPECT_EQ(L.GetItems(0).Name, "人工费");
  EXPECT_EQ(L.GetItems(0).FExpr, "A");
  EXPECT_EQ(L.GetItems(0).Caption, "基数");
  ASSERT_EQ(R.Values.GetCount(), 1);
  EXPECT_EQ(R.Values.GetItems(0).GetRowValue(0), 12.5);
}

TEST(CostTables, DataInfoNeedsSevenBytes) {
  TTempDir Dir;
  TDataIncludeSet Includes;
  Includes.set(3);
  EXPECT_FALSE(LoadUserDataIncludes(Dir / "none.bin", Includes));
  EXPECT_TRUE(Includes.none());
  WriteWholeFile(Dir / "short.bin", std::string(6, '\xFF'));
  EXPECT_FALSE(LoadUserDataIncludes(Dir / "short.bin", Includes));
  WriteWholeFile(Dir / "long.bin", DataInfoBytes({diCostRowMemo, diUnknow55}) + "\xFF\xFF");
  ASSERT_TRUE(LoadUserDataIncludes(Dir / "long.bin", Includes));
  EXPECT_EQ(Includes.count(), 2u);
  EXPECT_TRUE(Includes.test(diCostRowMemo));
  EXPECT_TRUE(Includes.test(diUnknow55));
}

// Every combination of the three layout flags, over a list with the
// project-management InnCode and one without.
TEST(CostTables, RoundTripOverTheLayoutFlags) {
  for (int Mask = 0; Mask < 8; ++Mask) {
    for (int32_t SpecialInn : {7, 2147483647}) {
      TCostSpec S;
      if (Mask & 1) S.Flags.push_back(FlagCostRowGuid);
      if (Mask & 2) S.Flags.push_back(FlagReadForPrjManage);
      if (Mask & 4) S.Flags.push_back(FlagCostRowMemo);
      SCOPED_TRACE(std::to_string(Mask) + " " + std::to_string(SpecialInn));
      S.MaxInnCode = 9;
      TRowSpec A{"直接费", "A+B", "x", "基数", "备注一", std::string(16, '\x5A'), 1.5};
      TRowSpec B{"税金", "", "", "", "", std::string(16, '\x01'), -2};
      S.Lists.push_back({SpecialInn, "总表", "\"a,b\",c", "", {A, B}});
      S.Lists.push_back({1, "分表", "", "说明", {B}});
      S.Values.push_back({SpecialInn, SpecialInn, "X=1", RowValueText({"10", "20.25"})});
      S.Values.push_back({2, 1, "", RowValueText({"3"})});
      TRead R;
      ReadCost(CostTableBytes(S), Flags(S.Flags), R);
      ASSERT_TRUE(R.ListsOk);
      ASSERT_TRUE(R.ValuesOk);
      ASSERT_EQ(R.Lists.GetCount(), 2);
      const TCostList& L = R.Lists.GetItems(0);
      EXPECT_EQ(L.InnCode, SpecialInn);
      ASSERT_EQ(L.SubList.GetCount(), 2);
      EXPECT_EQ(L.SubList.GetStrings(0), "a,b");
      ASSERT_EQ(L.GetCount(), 2);
      EXPECT_EQ(L.GetItems(1).Name, "税金");
      EXPECT_EQ(L.GetItems(1).InnCode, 1);
      EXPECT_EQ(L.GetItems(0).FMemo, (Mask & 4) ? "备注一" : "");
      EXPECT_EQ(L.GetItems(0).FGUID[15], (Mask & 1) ? 0x5A : 0);
      EXPECT_EQ(R.Lists.GetItems(1).Memo, "说明");
      ASSERT_EQ(R.Values.GetCount(), 2);
      EXPECT_EQ(R.Values.IndexOfInnCode(2), 1);
      EXPECT_EQ(R.Values.IndexOfInnCode(99), -1);
      EXPECT_EQ(R.Values.GetItems(0).GetRowValue(1), 20.25);
      EXPECT_EQ(R.Values.GetItems(0).ItemValue.GetValueByIndex(0), "1");
    }
  }
}

// A file cut anywhere answers false in the part it was cut in, and reads
// nothing beyond the cut (the sanitizers watch every read).
TEST(CostTables, AFileCutAtEveryOffsetAnswersFalse) {
  TCostSpec S;
  S.Flags = {FlagCostRowGuid, FlagReadForPrjManage, FlagCostRowMemo};
  S.Lists.push_back({2147483647, "总表", "a", "b", {{"甲", "A", "", "c", "memo"}, {"乙", "", "", "", ""}}});
  S.Values.push_back({2147483647, 2147483647, "", RowValueText({"1", "2"})});
  const std::string Bytes = CostTableBytes(S);
  TRead Full;
  ReadCost(Bytes, Flags(S.Flags), Full);
  ASSERT_TRUE(Full.ValuesOk);
  for (size_t Cut = 0; Cut < Bytes.size(); ++Cut) {
    SCOPED_TRACE(Cut);
    TRead R;
    ReadCost(Bytes.substr(0, Cut), Flags(S.Flags), R);
    EXPECT_FALSE(R.ListsOk && R.ValuesOk);
  }
}

TEST(CostTables, HugeCountsAndLengthsAreRefusedBeforeAllocating) {
  struct TCase {
    const char* Name;
    size_t Offset;  // of a 32-bit field in the hand-made file
    uint32_t Value;
    bool ListPartFails;
  } Cases[] = {
      {"list count", 4, 0x7FFFFFFF, true},
      {"negative list count", 4, 0x80000000, true},
      {"row count", 23, 0x7FFFFFFF, true},
      {"value count", 42, 0x7FFFFFFF, false},
      {"negative value count", 42, 0xFFFFFFFF, false},
  };
  std::string Hand(reinterpret_cast<const char*>(HandMade), sizeof HandMade);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string B = Hand;
    for (int I = 0; I < 4; ++I) B[C.Offset + size_t(I)] = char((C.Value >> (8 * I)) & 0xFF);
    TRead R;
    ReadCost(B, {}, R);
    EXPECT_EQ(R.ListsOk, !C.ListPartFails);
    EXPECT_FALSE(R.ValuesOk);
  }
  // A row memo whose length runs far beyond the file.
  TCostSpec S;
  S.Flags = {FlagCostRowMemo};
  S.Lists.push_back({1, "L", "", "", {{"r", "", "", "", "memo"}}});
  std::string B = CostTableBytes(S);
  size_t MemoLen = B.find("memo") - 4;
  B[MemoLen + 3] = '\x7F';
  TRead R;
  ReadCost(B, Flags(S.Flags), R);
  EXPECT_FALSE(R.ListsOk);
  // A 16-bit RowValue length beyond the end.
  std::string V = Hand;
  V[V.size() - 8] = '\xFF';
  TRead R2;
  ReadCost(V, {}, R2);
  EXPECT_TRUE(R2.ListsOk);
  EXPECT_FALSE(R2.ValuesOk);
}

// An empty row is four bytes of file and a couple of hundred of memory, a
// comma a string object: files that ask for far more memory than their size
// stands for are read as garbled, before the rows or entries are made.
TEST(CostTables, ListsAskingForMoreMemoryThanTheirBytesStandForAreRefused) {
  struct TCase {
    const char* Name;
    std::function<std::string()> Bytes;
    bool ListsOk;
  } Cases[] = {
      {"a million empty rows",
       [] {
         std::string B;
         PutInt32(B, 1);
         PutInt32(B, 1);
         PutInt32(B, 1);
         B += std::string(3, '\0');
         PutInt32(B, 1000000);
         B += std::string(4 * 1000000, '\0');
         PutInt32(B, 0);
         return B;
       },
       false},
      {"values whose texts are nothing but commas",
       [] {
         TCostSpec S;
         for (int I = 0; I < 40; ++I) S.Values.push_back({I, 1, "", std::string(65535, ',')});
         return CostTableBytes(S);
       },
       true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Bytes = C.Bytes();
    TRead R;
    ReadCost(Bytes, {}, R);
    EXPECT_EQ(R.ListsOk, C.ListsOk);
    EXPECT_FALSE(R.ListsOk && R.ValuesOk);
  }
  // Within the bound the same shapes read whole.
  TCostSpec S;
  S.Lists.push_back({1, "L", "", "", std::vector<TRowSpec>(1000)});
  for (int I = 0; I < 4; ++I) S.Values.push_back({I, 1, "", std::string(65535, ',')});
  TRead R;
  ReadCost(CostTableBytes(S), {}, R);
  ASSERT_TRUE(R.ValuesOk);
  EXPECT_EQ(R.Lists.GetItems(0).GetCount(), 1000);
  EXPECT_EQ(R.Values.GetItems(3).RowValue.GetCount(), 65536);
}

// A stream that runs out of memory after Bytes bytes, as a machine does.
class TStarvedStream : public TMemoryStream {
public:
  TStarvedStream(std::string Data, int64_t Bytes) : TMemoryStream(std::move(Data)), FLeft(Bytes) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    if (Count > FLeft) throw std::bad_alloc();
    FLeft -= Count;
    return TMemoryStream::Read(Buffer, Count);
  }

private:
  int64_t FLeft;
};

// Running out of memory is no damage of the file: it leaves both readers,
// so that the conversion fails rather than goes on without the fee summary.
TEST(CostTables, RunningOutOfMemoryIsNoDamage) {
  const std::string Bytes = CostTableBytes(HandMadeSpec());
  const size_t ValuePart = Bytes.size() - 4 - 8 - 2 - 2 - 7;
  for (int64_t Starve : {int64_t(10), int64_t(ValuePart) + 6}) {
    SCOPED_TRACE(Starve);
    TStarvedStream S(Bytes, Starve);
    TCostTableList Lists;
    TCostValueList Values;
    EXPECT_THROW(Lists.Serialize(&S, soRead) && Values.Serialize(&S, soRead), std::bad_alloc);
  }
}

TEST(CostTables, TextsThatAreNoCodePage936AreAFailure) {
  std::string Hand(reinterpret_cast<const char*>(HandMade), sizeof HandMade);
  Hand[14] = '\xFF';  // inside "费用": 0xB7 0xFF is no character
  Hand[13] = '\xFF';
  TRead R;
  ReadCost(Hand, {}, R);
  EXPECT_FALSE(R.ListsOk);
}

TEST(CostTables, CommaTexts) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Entries;
  } Cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a b,c", {"a b", "c"}},
      {",", {"", ""}},
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"N=\"1,2\"", {"N=\"1", "2\""}},  // a quote counts only at an entry's start
      {"\"a\"b,c", {"ab", "c"}},
      {"\"open", {"open"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    TExtStringList L;
    L.SetCommaText(C.Text);
    std::vector<std::string> Got;
    for (int I = 0; I < L.GetCount(); ++I) Got.push_back(L.GetStrings(I));
    EXPECT_EQ(Got, C.Entries);
  }
}

TEST(CostTables, RowValuesByIndex) {
  TCostValue V;
  V.RowValue.SetCommaText("A=1.5,B,C=x,D=-2E1,E=");
  EXPECT_EQ(V.GetRowValue(0), 1.5);
  EXPECT_EQ(V.GetRowValue(3), -20);
  EXPECT_EQ(V.GetRowValue(-1), 0);
  EXPECT_EQ(V.GetRowValue(5), 0);  // fewer entries than the list has rows
  EXPECT_THROW(V.GetRowValue(2), EConvertError);
  EXPECT_THROW(V.GetRowValue(1), EConvertError);
  EXPECT_EQ(V.RowValue.GetValueByIndex(1), "");
  EXPECT_EQ(V.RowValue.GetValueByIndex(4), "");
  for (int Bad : {-1, 5}) {
    try {
      V.RowValue.GetValueByIndex(Bad);
      ADD_FAILURE() << Bad;
    } catch (const EListError& E) {
      EXPECT_STREQ(E.what(), "ExtStringList Index out of range");
    }
  }
  EXPECT_THROW(V.RowValue.Delete(5), EListError);
  V.RowValue.Delete(0);
  EXPECT_EQ(V.GetRowValue(2), -20);
}

}  // namespace
