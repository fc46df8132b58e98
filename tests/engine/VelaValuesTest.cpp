/*
 * Tests the engine's cell values. It covers text parsed into each data type or refused, cells read
 * back as text, integers, floats, booleans and variants, and exact text forms of floats and dates
 * that read back to the same bits. It also checks how a cell keeps its text across copies, moves
 * and overwrites, including the packed form of row id text. Cells are compared with ==,
 * CompareCells and TextOf against plain std::string results.
 */
#include "VelaValues.h"

#include <gtest/gtest.h>

#include <cmath>

#include "DateUtils.h"

namespace {

// Reads a cell's text through a local TVelaTextRoom and copies it into a std::string before Room
// goes out of scope.
std::string TextOf(const TVelaCell& C) {
  TVelaTextRoom Room;
  return std::string(C.Text(Room));
}

struct TFromStringCase {
  TVelaDataType Type;
  const char* Text;
  bool Ok;
  // Only read when Ok is true; refused cases leave it default.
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
    // Seeded with a value no case expects, so a conversion that reports success without writing
    // the cell fails the comparison, e.g. an empty dtLongInt text must leave Null, not -999.
    TVelaCell Cell = int64_t(-999);
    // Type and text go in the failure message so a failing row of Cases can be found.
    bool Ok = CellFromString(C.Type, C.Text, Cell);
    EXPECT_EQ(Ok, C.Ok) << int(C.Type) << " '" << C.Text << "'";
    // Expected is compared only when both sides agree on success; a mismatch in Ok is already
    // reported above.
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
  // Text that does not parse reads as 0 rather than failing.
  EXPECT_EQ(CellToInt64(dtString, TVelaCell(std::string("x"))), 0);
  EXPECT_DOUBLE_EQ(CellToFloat(dtLongInt, TVelaCell(int64_t(3))), 3.0);
  EXPECT_TRUE(CellToBool(dtString, TVelaCell(std::string("True"))));
  EXPECT_TRUE(CellToVariant(dtLongInt, TVelaCell()).IsNull());
  EXPECT_EQ(CellToVariant(dtDateTime, TVelaCell(2.5)).VarType(), varDate);
  // Blob bytes come out as a byte array, not as a string variant.
  EXPECT_EQ(CellToVariant(dtBlob, TVelaCell(std::string("\x01\x02"))).VarType(), varByteArray);
}

TEST(VelaValues, VariantsIntoCells) {
  TVelaCell C;
  EXPECT_TRUE(CellFromVariant(dtDouble, Variant(int32_t(3)), C));
  EXPECT_TRUE(C == TVelaCell(3.0));
  EXPECT_TRUE(CellFromVariant(dtLongInt, Variant::Null(), C));
  EXPECT_TRUE(CellIsNull(C));
  // 2.6 into a long integer gives 3, not the truncated 2.
  EXPECT_TRUE(CellFromVariant(dtLongInt, Variant(2.6), C));  // rounded to the nearest integer
  EXPECT_TRUE(C == TVelaCell(int64_t(3)));
  // 300 lies outside dtByte, so the variant is refused rather than wrapped.
  EXPECT_FALSE(CellFromVariant(dtByte, Variant(int32_t(300)), C));
  EXPECT_FALSE(CellFromVariant(dtLongInt, Variant(std::vector<Variant>{Variant(1)}), C));
  // NaN has no cell form and is refused.
  EXPECT_FALSE(CellFromFloat(dtDouble, std::nan(""), C));
}

TEST(VelaValues, ExactTextFormsReadBackToTheSameBits) {
  // Extremes, a value with more digits than a double holds, and both zeros.
  const double Floats[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e300, 123456789.123456789, 0.0, -0.0};
  for (double D : Floats) {
    double Back = 1;
    ASSERT_TRUE(ExactStrToFloat(FloatToExactStr(D), Back)) << FloatToExactStr(D);
    // Checked apart from == because 0.0 == -0.0 would hide a lost sign.
    EXPECT_EQ(std::signbit(Back), std::signbit(D));
    EXPECT_EQ(Back, D);
  }
  // Fractions below a millisecond and a negative day must also come back equal, so the exact text
  // carries more than the shown seconds.
  const double Dates[] = {EncodeDate(2020, 2, 29), EncodeDate(2020, 2, 29) + EncodeTime(23, 59, 58, 0),
                          EncodeDate(1999, 12, 31) + EncodeTime(1, 2, 3, 456), 44000.123456789, -1.25};
  for (double D : Dates) {
    double Back = 0;
    std::string T = DateTimeToExactStr(D);
    ASSERT_TRUE(ExactStrToDateTime(T, Back)) << T;
    EXPECT_EQ(Back, D) << T;
  }
  // A whole day is written as the date alone.
  EXPECT_EQ(DateTimeToExactStr(EncodeDate(2020, 2, 29)), "2020-02-29");
  double D;
  // 30 February is refused, not rolled into March.
  EXPECT_FALSE(ExactStrToDateTime("2020-02-30", D));
  EXPECT_FALSE(ExactStrToFloat("1.5x", D));
  EXPECT_FALSE(ExactStrToFloat("", D));
  EXPECT_FALSE(ExactStrToFloat("inf", D));
}

// Text changes representation at 14 bytes (inline / one heap block); each
// side of that line must survive copies, moves, overwrites and bytes that
// C strings cannot hold.
TEST(VelaValues, CellsKeepTextAcrossCopiesAndMoves) {
  // Texts on both sides of 14 bytes, one with an embedded NUL, a 32-digit id text of the packed
  // form, and a 70000-byte text.
  const std::string Texts[] = {"", "a", std::string("nul\0inside", 10), "fourteen bytes", "fifteen bytes!!",
                               "0F5C2A7E-1B3D-4C8E-9A6F-2D4B7E1C3A5F", "0F5C2A7E1B3D9C4E9A6F2D4B7E1C3A5F",
                               std::string(70000, 'x')};
  for (const std::string& T : Texts) {
    TVelaCell C(T);
    // Alternative 3 is the text kind, whatever form holds it.
    EXPECT_EQ(C.index(), 3u);
    EXPECT_EQ(TextOf(C), T);
    TVelaCell Copy(C);
    EXPECT_TRUE(Copy == C);
    TVelaCell Moved(std::move(Copy));
    EXPECT_EQ(TextOf(Moved), T);
    EXPECT_TRUE(CellIsNull(Copy));  // NOLINT(bugprone-use-after-move): a moved-from cell is Null
    Moved = TVelaCell(int64_t(5));  // frees a long text
    EXPECT_EQ(Moved.Int(), 5);
    Moved = C;
    const TVelaCell& Same = Moved;
    // Assigning a cell to itself through a reference must not free its own text first.
    Moved = Same;
    EXPECT_EQ(TextOf(Moved), T);
    // Overwriting the source must leave the earlier copy's text intact.
    C = TVelaCell("other text beyond fourteen");
    EXPECT_EQ(TextOf(Moved), T);  // copies own their text
  }
  // Long text copies share one block, which outlives the cell it came from.
  auto* First = new TVelaCell(std::string(40, 'g'));
  // Copying a long text is expected to share the block, which SharesText confirms.
  TVelaCell Shared(*First);
  EXPECT_TRUE(Shared.SharesText(*First));
  delete First;
  EXPECT_EQ(TextOf(Shared), std::string(40, 'g'));
  EXPECT_FALSE(TVelaCell("abc") == TVelaCell("abd"));
  // Equality checks the kind before the value.
  EXPECT_FALSE(TVelaCell(int64_t(1)) == TVelaCell(1.0));  // kinds differ
  // Doubles compare by value, so the two zeros are equal.
  EXPECT_TRUE(TVelaCell(0.0) == TVelaCell(-0.0));
  // Every form, packed row ids included, must fit in 16 bytes.
  EXPECT_EQ(sizeof(TVelaCell), 16u);
}

// The system's row id text is packed into the cell: no block of its own,
// and read, compared, ordered and hashed exactly as the same text held any
// other way. Near misses keep the ordinary form.
TEST(VelaValues, RowIdTextPacksIntoTheCellAndReadsAsText) {
  struct TCase {
    std::string Text;
    bool Packed;
  };
  // Only 32 upper-case hex digits with a 4 as the fifteenth character are packed; each near miss
  // changes one of these.
  const TCase Cases[] = {
      {"0123456789ABCD4F0123456789ABCDEF", true},
      {"00000000000000400000000000000000", true},
      {"FFFFFFFFFFFFFF4FFFFFFFFFFFFFFFFF", true},
      {"9B1E07C3D2A85F4C8E61B0D3F7A2C9E5", true},
      {"0123456789abcd4f0123456789abcdef", false},  // lower case: kept as written
      {"0123456789ABCD5F0123456789ABCDEF", false},  // no "4" where ids have it
      {"0123456789ABCD4F0123456789ABCDE", false},   // 31 digits
      {"0123456789ABCD4F0123456789ABCDEF0", false},  // 33 digits
      {"0123456789ABCD4F0123456789ABCDEG", false},  // not a digit
      {std::string("0123456789ABCD4F0123456789ABCDE\0", 32), false},
  };
  std::vector<TVelaCell> Cells;
  for (const TCase& C : Cases) {
    TVelaCell Cell(C.Text);
    EXPECT_EQ(Cell.index(), 3u) << C.Text;
    EXPECT_EQ(TextOf(Cell), C.Text);
    // A packed text has no long-text block.
    EXPECT_EQ(Cell.IsLongText(), !C.Packed) << C.Text;
    TVelaCell Copy(Cell), Again(C.Text);
    EXPECT_TRUE(Copy == Cell);
    EXPECT_TRUE(Again == Cell);
    EXPECT_EQ(CompareCells(Again, Cell), 0);
    std::string Shown = CellToString(dtString, Cell);
    EXPECT_EQ(Shown, C.Text);
    Cells.push_back(std::move(Cell));
  }
  // Order and equality between every pair, packed or not, follow the bytes.
  Cells.emplace_back("0123456789ABCD4F");
  Cells.emplace_back("short");
  for (const TVelaCell& A : Cells)
    for (const TVelaCell& B : Cells) {
      std::string TA = TextOf(A), TB = TextOf(B);
      // The expected order comes from std::string byte order.
      int Want = TA < TB ? -1 : TA > TB ? 1 : 0;
      int Got = CompareCells(A, B);
      // Only the sign of CompareCells is compared, since its size is not fixed.
      EXPECT_EQ((Got > 0) - (Got < 0), Want) << TA << " / " << TB;
      EXPECT_EQ(A == B, TA == TB) << TA << " / " << TB;
    }
}

}  // namespace
