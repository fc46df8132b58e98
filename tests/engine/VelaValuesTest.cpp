#include "VelaValues.h"

#include <gtest/gtest.h>

#include <cmath>

#include "DateUtils.h"

namespace {

struct TFromStringCase {
  TVelaDataType Type;
  const char* Text;
  bool Ok;
  TVelaCell Expected;
};

TEST(VelaValues, TextIntoEachTypeConvertsOrRefuses) {
  const TFromStringCase Cases[] = {
      {dtLongInt, "", true, std::monostate{}},  // empty text is Null, not 0
      {dtDouble, "  ", true, std::monostate{}},
      {dtDateTime, "", true, std::monostate{}},
      {dtBoolean, "", true, std::monostate{}},
      {dtString, "", true, std::string()},  // text stays text
      {dtLongInt, "42", true, int64_t(42)},
      {dtLongInt, " -7 ", true, int64_t(-7)},
      {dtLongInt, "12.0", true, int64_t(12)},
      {dtLongInt, "12.5", false, {}},
      {dtLongInt, "abc", false, {}},
      {dtLongInt, "2147483648", false, {}},  // beyond 32 bits
      {dtInt64, "2147483648", true, int64_t(2147483648LL)},
      {dtByte, "256", false, {}},
      {dtShortInt, "-129", false, {}},
      {dtWord, "65535", true, int64_t(65535)},
      {dtDouble, "1.25", true, 1.25},
      {dtDouble, "1,25", false, {}},  // never the locale's comma
      {dtBoolean, "true", true, int64_t(1)},
      {dtBoolean, "0", true, int64_t(0)},
      {dtBoolean, "maybe", false, {}},
      {dtDateTime, "2020-01-02", true, EncodeDate(2020, 1, 2)},
      {dtDateTime, "2020-01-02T03:04:05", true, EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0)},
      {dtDateTime, "not a date", false, {}},
      {dtTable, "x", false, {}},
  };
  for (const auto& C : Cases) {
    TVelaCell Cell = int64_t(-999);
    bool Ok = CellFromString(C.Type, C.Text, Cell);
    EXPECT_EQ(Ok, C.Ok) << int(C.Type) << " '" << C.Text << "'";
    if (Ok && C.Ok) {
      EXPECT_TRUE(Cell == C.Expected) << int(C.Type) << " '" << C.Text << "'";
    }
  }
}

TEST(VelaValues, ReadsConvertBetweenTypes) {
  EXPECT_EQ(CellToString(dtBoolean, TVelaCell(int64_t(1))), "True");
  EXPECT_EQ(CellToString(dtDouble, TVelaCell(0.1)), "0.1");
  EXPECT_EQ(CellToString(dtDateTime, TVelaCell(EncodeDate(2021, 3, 4))), "2021-03-04");
  EXPECT_EQ(CellToString(dtLongInt, TVelaCell()), "");
  EXPECT_EQ(CellToInt64(dtString, TVelaCell(std::string("17"))), 17);
  EXPECT_EQ(CellToInt64(dtString, TVelaCell(std::string("x"))), 0);
  EXPECT_DOUBLE_EQ(CellToFloat(dtLongInt, TVelaCell(int64_t(3))), 3.0);
  EXPECT_TRUE(CellToBool(dtString, TVelaCell(std::string("True"))));
  EXPECT_TRUE(CellToVariant(dtLongInt, TVelaCell()).IsNull());
  EXPECT_EQ(CellToVariant(dtDateTime, TVelaCell(2.5)).VarType(), varDate);
  EXPECT_EQ(CellToVariant(dtBlob, TVelaCell(std::string("\x01\x02"))).VarType(), varByteArray);
}

TEST(VelaValues, VariantsIntoCells) {
  TVelaCell C;
  EXPECT_TRUE(CellFromVariant(dtDouble, Variant(int32_t(3)), C));
  EXPECT_TRUE(C == TVelaCell(3.0));
  EXPECT_TRUE(CellFromVariant(dtLongInt, Variant::Null(), C));
  EXPECT_TRUE(CellIsNull(C));
  EXPECT_TRUE(CellFromVariant(dtLongInt, Variant(2.6), C));  // rounded to the nearest integer
  EXPECT_TRUE(C == TVelaCell(int64_t(3)));
  EXPECT_FALSE(CellFromVariant(dtByte, Variant(int32_t(300)), C));
  EXPECT_FALSE(CellFromVariant(dtLongInt, Variant(std::vector<Variant>{Variant(1)}), C));
  EXPECT_FALSE(CellFromFloat(dtDouble, std::nan(""), C));
}

TEST(VelaValues, ExactTextFormsReadBackToTheSameBits) {
  const double Floats[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e300, 123456789.123456789, 0.0, -0.0};
  for (double D : Floats) {
    double Back = 1;
    ASSERT_TRUE(ExactStrToFloat(FloatToExactStr(D), Back)) << FloatToExactStr(D);
    EXPECT_EQ(std::signbit(Back), std::signbit(D));
    EXPECT_EQ(Back, D);
  }
  const double Dates[] = {EncodeDate(2020, 2, 29), EncodeDate(2020, 2, 29) + EncodeTime(23, 59, 58, 0),
                          EncodeDate(1999, 12, 31) + EncodeTime(1, 2, 3, 456), 44000.123456789, -1.25};
  for (double D : Dates) {
    double Back = 0;
    std::string T = DateTimeToExactStr(D);
    ASSERT_TRUE(ExactStrToDateTime(T, Back)) << T;
    EXPECT_EQ(Back, D) << T;
  }
  EXPECT_EQ(DateTimeToExactStr(EncodeDate(2020, 2, 29)), "2020-02-29");
  double D;
  EXPECT_FALSE(ExactStrToDateTime("2020-02-30", D));
  EXPECT_FALSE(ExactStrToFloat("1.5x", D));
  EXPECT_FALSE(ExactStrToFloat("", D));
  EXPECT_FALSE(ExactStrToFloat("inf", D));
}

// Text changes representation at 14 bytes (inline / one heap block); each
// side of that line must survive copies, moves, overwrites and bytes that
// C strings cannot hold.
TEST(VelaValues, CellsKeepTextAcrossCopiesAndMoves) {
  const std::string Texts[] = {"", "a", std::string("nul\0inside", 10), "fourteen bytes", "fifteen bytes!!",
                               "0F5C2A7E-1B3D-4C8E-9A6F-2D4B7E1C3A5F", std::string(70000, 'x')};
  for (const std::string& T : Texts) {
    TVelaCell C(T);
    EXPECT_EQ(C.index(), 3u);
    EXPECT_EQ(C.Text(), T);
    TVelaCell Copy(C);
    EXPECT_TRUE(Copy == C);
    TVelaCell Moved(std::move(Copy));
    EXPECT_EQ(Moved.Text(), T);
    EXPECT_TRUE(CellIsNull(Copy));  // NOLINT(bugprone-use-after-move): a moved-from cell is Null
    Moved = TVelaCell(int64_t(5));  // frees a long text
    EXPECT_EQ(Moved.Int(), 5);
    Moved = C;
    const TVelaCell& Same = Moved;
    Moved = Same;
    EXPECT_EQ(Moved.Text(), T);
    C = TVelaCell("other text beyond fourteen");
    EXPECT_EQ(Moved.Text(), T);  // copies own their text
  }
  // Long text copies share one block, which outlives the cell it came from.
  auto* First = new TVelaCell(std::string(40, 'g'));
  TVelaCell Shared(*First);
  EXPECT_TRUE(Shared.SharesText(*First));
  delete First;
  EXPECT_EQ(Shared.Text(), std::string(40, 'g'));
  EXPECT_FALSE(TVelaCell("abc") == TVelaCell("abd"));
  EXPECT_FALSE(TVelaCell(int64_t(1)) == TVelaCell(1.0));  // kinds differ
  EXPECT_TRUE(TVelaCell(0.0) == TVelaCell(-0.0));
  EXPECT_EQ(sizeof(TVelaCell), 16u);
}

}  // namespace
