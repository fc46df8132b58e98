// The code maps of the model-table export.
#include <gtest/gtest.h>

#include "uExportMaps.h"
#include "uExportToVela.h"

namespace {

// Bytes 0 to 15 map to the listed ids, e.g. byte 3 gives 13, while 16, 17 and 255 all fall back to
// 1.
TEST(ExportMaps, ProjectTypes) {
  const int Expected[] = {1, 4, 6, 13, 5, 7, 3, 14, 15, 16, 17, 18, 19, 20, 21, 22, 1, 1};
  for (uint32_t Byte = 0; Byte <= 17; ++Byte) EXPECT_EQ(GetMapPrjType(Byte), Expected[Byte]) << Byte;
  EXPECT_EQ(GetMapPrjType(255), 1);
}

TEST(ExportMaps, NormTypeWords) {
  const struct {
    const char* Word;
    int Id;
  } Cases[] = {{"土建", 1},  {"市政", 4},  {"房修", 6},  {"水利", 13}, {"园林", 5},  {"人防", 7},  {"安装", 3},
               {"公用", 14}, {"冶金", 15}, {"给水", 16}, {"轨道", 17}, {"智能", 18}, {"市养", 19}, {"水养", 20},
               {"路养", 21}, {"市护", 22}, {"", 1},      {"土建 ", 1}, {"临时", 1},  {"市", 1}};
  // Words match whole: the trailing space in "土建 ", the empty word, the prefix "市" and an unknown
  // word all give the fallback 1.
  for (const auto& C : Cases) EXPECT_EQ(GetMapDeType(C.Word), C.Id) << C.Word;
}

TEST(ExportMaps, MaterialKinds) {
  const struct {
    const char* SortType;
    int SbKind, ClStyle, Kind;
  } Cases[] = {{"1", 1, 1, 1}, {"3", 0, 0, 3}, {"2", 1, 1, 4}, {"2", 0, 1, 5},
               {"2", 0, 0, 2}, {"4", 1, 1, 2}, {"", 0, 0, 2},  {"12", 0, 0, 2}};
  // Sort type "2" is the only one here whose kind turns on the flags: (1,1) gives 4, (0,1) gives 5
  // and (0,0) gives 2. "4", "" and "12" give 2 even with flags set, so "12" is not read by its
  // first character.
  for (const auto& C : Cases)
    EXPECT_EQ(GetKind(C.SortType, C.SbKind, C.ClStyle), C.Kind) << C.SortType << C.SbKind << C.ClStyle;
  EXPECT_EQ(GetKindByType("人工"), 1);
  EXPECT_EQ(GetKindByType("机械"), 3);
  EXPECT_EQ(GetKindByType("材料"), 2);
  // The empty type falls back to 2, as material does.
  EXPECT_EQ(GetKindByType(""), 2);
}

TEST(ExportMaps, MixKinds) {
  const struct {
    const char* Name;
    const char* Kind;
    int JpKind;
  } Cases[] = {
      {"混凝土", "1", 5},              // no "*": no mix whatever the name
      {"混凝土C30", "*", 0},
      {"商品砼C30", "*", 1},
      {"商品混凝土", "2*", 1},
      {"混凝土砂浆", "*", 0},          // concrete is asked before mortar
      {"商品混凝土砂浆", "*", 1},
      {"水泥砂浆", "*", 2},
      {"商品砂浆", "*", 3},
      {"环氧胶泥", "*", 2},
      {"沥青底料", "*", 2},
      {"石灰膏", "*", 4},
      {"商品石灰膏", "*", 4},
  };
  // Without "*" in Kind the answer is 5 whatever the name, and "2*" counts as having it. With it,
  // 商品 turns concrete from 0 to 1 and mortar from 2 to 3, while 石灰膏 stays 4 either way.
  for (const auto& C : Cases) EXPECT_EQ(GetJpKind(C.Name, C.Kind), C.JpKind) << C.Name << " " << C.Kind;
}

TEST(ExportMaps, FeeRowKindsTakeTheFirstMatch) {
  const struct {
    const char* Name;
    int Kind;  // 0: none
  } Cases[] = {{"人工费", 100},        {"直接人工费", 100},  {"材料费", 200},          {"机械费", 300},
               {"生活型设备费", 400},  {"主材费", 500},      {"规费", 800},            {"税金", 900},
               {"人工费及材料费", 100}, {"材料费中规费", 200}, {"规费税金", 800},       {"利润", 0},
               {"", 0},                {"人工", 0}};
  for (const auto& C : Cases) {
    auto Kind = GetRowKind(C.Name);
    // value_or(0) reads a name with no kind as 0. A name holding two fee words gets one kind, e.g.
    // "规费税金" gives 800, and "人工" without 费 gives none.
    EXPECT_EQ(Kind.value_or(0), C.Kind) << C.Name;
  }
}

}  // namespace

// Material codes: each keeps the id it came with first, through the growth
// of the table, codes that differ only in case or length stay apart, and a
// cleared table knows none.
TEST(ExportMaps, MaterialCodesKeepTheirFirstIDs) {
  TCodeIDMap Map;
  EXPECT_EQ(Map.Find("0101"), nullptr);
  for (int I = 0; I < 5000; ++I) Map.Add("M" + std::to_string(I), I);
  // The repeated Add would store -I if it replaced, but the check below expects I, so only the
  // first id may stand; for I = 0, -0 equals 0 and proves nothing.
  for (int I = 0; I < 5000; I += 7) Map.Add("M" + std::to_string(I), -I);  // a code met again
  Map.Add("m1", 77);
  Map.Add("", 88);
  for (int I = 0; I < 5000; ++I) {
    const int* ID = Map.Find("M" + std::to_string(I));
    ASSERT_NE(ID, nullptr) << I;
    EXPECT_EQ(*ID, I);
  }
  EXPECT_EQ(*Map.Find("m1"), 77);
  EXPECT_EQ(*Map.Find(""), 88);
  EXPECT_EQ(Map.Find("M5000"), nullptr);
  // No trimming: a trailing space makes another code.
  EXPECT_EQ(Map.Find("M1 "), nullptr);
  Map.Clear();
  EXPECT_EQ(Map.Find("M1"), nullptr);
  Map.Add("M1", 5);
  EXPECT_EQ(*Map.Find("M1"), 5);
}
