// Our reader and writer against pxlib, an independent implementation of the
// format: tables pxlib writes (file version 7, the $FF00FF00 mark at 0x25,
// code page 936 names and texts) read value for value, and tables of our
// writer read back by pxlib value for value.
#include <gtest/gtest.h>

#include <cmath>

#include "DateUtils.h"
#include "ParadoxTable.h"
#include "ParadoxWriter.h"
#include "PxlibTables.h"
#include "TestSupport.h"

namespace {

// Days from 0001-01-01 (day 1 of the format's dates) to 1899-12-30.
constexpr double DateDelta = 693594;

struct TColumn {
  const char* Name;         // UTF-8
  const char* StoredName;   // its code page 936 bytes, written out by hand
  TParadoxFieldType Type;
  int Size;
};

// Every field type the reader reads, Chinese names before, between and
// after plain ones.
const TColumn Columns[] = {
    {"编号", "\xB1\xE0\xBA\xC5", pxfAlpha, 10},     {"Name", "Name", pxfAlpha, 24},
    {"数量", "\xCA\xFD\xC1\xBF", pxfShort, 2},      {"Id", "Id", pxfLong, 4},
    {"单价", "\xB5\xA5\xBC\xDB", pxfNumber, 8},     {"Cost", "Cost", pxfCurrency, 8},
    {"已用", "\xD2\xD1\xD3\xC3", pxfLogical, 1},    {"日期", "\xC8\xD5\xC6\xDA", pxfDate, 4},
};
constexpr int FieldCount = int(std::size(Columns));

// Row I of the test table, in pxlib's terms; each field is blank in some
// rows, and the extremes of each type turn up.
TPxlibRow RowOf(int I) {
  using V = TPxlibValue;
  static const char* const Texts[] = {"钢筋", "C30混凝土", "水泥 P.O 42.5", "标准砖", "a&b"};
  TPxlibRow R(FieldCount);
  R[0] = I % 9 == 4 ? V::Blank() : V::Of("编" + std::to_string(I));
  R[1] = I % 7 == 3 ? V::Blank() : V::Of(std::string(Texts[I % 5]) + "-" + std::to_string(I));
  R[2] = I % 5 == 2 ? V::Blank() : V::Of(I == 1 ? -32767 : I == 3 ? 32767 : (I * 331) % 32000 - 16000);
  R[3] = I % 6 == 5 ? V::Blank() : V::Of(I == 1 ? -2147483647.0 : I == 3 ? 2147483647.0 : (I - 65) * 32000000.0);
  R[4] = I % 4 == 2 ? V::Blank() : V::Of(I == 0 ? 0.0 : (I - 50) * 1.125 + I * 1e-7);
  R[5] = I % 8 == 6 ? V::Blank() : V::Of(I == 0 ? 0.0 : (I - 40) * 1234.56);
  R[6] = I % 3 == 1 ? V::Blank() : V::Of(I % 2);
  R[7] = I % 10 == 7 ? V::Blank() : V::Of(I == 0 ? DateDelta : 730120.0 + I * 37);  // 2000-01-01 on
  return R;
}

constexpr int RowCount = 130;  // several blocks of 2 KB

std::vector<TPxlibField> PxlibFields() {
  std::vector<TPxlibField> F;
  for (const TColumn& C : Columns) F.push_back({C.StoredName, int(C.Type), C.Size});
  return F;
}

// What our reader holds for one field of its current record, in pxlib's terms.
TPxlibValue ReadValue(const TParadoxField& F) {
  if (F.IsNull()) return TPxlibValue::Blank();
  switch (F.GetDataType()) {
    case pxfAlpha:
      return TPxlibValue::Of(F.AsString());
    case pxfLogical:
      return TPxlibValue::Of(F.AsBoolean() ? 1 : 0);
    case pxfDate:
      return TPxlibValue::Of(F.AsDateTime() + DateDelta);
    default:
      return TPxlibValue::Of(F.AsFloat());
  }
}

void ExpectSame(const TPxlibValue& Got, const TPxlibValue& Want, const std::string& Where) {
  EXPECT_EQ(Got.Null, Want.Null) << Where;
  EXPECT_EQ(Got.Text, Want.Text) << Where;
  EXPECT_EQ(Got.Number, Want.Number) << Where;
}

TEST(ParadoxPxlib, TablesOfPxlibReadValueForValue) {
  TTempDir Dir;
  std::vector<TPxlibRow> Rows;
  for (int I = 0; I < RowCount; ++I) Rows.push_back(RowOf(I));
  PxlibWriteTable(Dir / "PX.DB", PxlibFields(), Rows);
  // pxlib marks the table as one of version 4.0 on.
  const std::string Bytes = ReadWholeFile(Dir / "PX.DB");
  ASSERT_EQ(Bytes.substr(0x25, 4), std::string("\x00\xFF\x00\xFF", 4));
  // Its first bytes alone tell how many records it holds and how much of
  // the file they fill.
  TParadoxHead H;
  ASSERT_TRUE(ReadParadoxHead(std::string_view(Bytes).substr(0, ParadoxHeadSize), H));
  EXPECT_EQ(H.Records, RowCount);
  EXPECT_LE(H.RecordBytes(), int64_t(Bytes.size()));
  EXPECT_LE(int64_t(Bytes.size()), 2 * H.RecordBytes());
  EXPECT_FALSE(ReadParadoxHead(std::string_view(Bytes).substr(0, ParadoxHeadSize - 1), H));

  TParadoxTable T;
  T.SetTableName(Dir / "PX.DB");
  T.Open();
  ASSERT_EQ(T.GetFieldCount(), FieldCount);
  for (int C = 0; C < FieldCount; ++C) {
    EXPECT_EQ(T.GetField(C)->GetFieldName(), Columns[C].Name);
    EXPECT_EQ(T.GetField(C)->GetDataType(), Columns[C].Type) << Columns[C].Name;
    EXPECT_EQ(T.GetField(C)->GetSize(), Columns[C].Size) << Columns[C].Name;
    EXPECT_EQ(&T.FieldByName(Columns[C].Name), T.GetField(C));
  }
  ASSERT_EQ(T.GetRecordCount(), RowCount);
  int I = 0;
  for (T.First(); !T.Eof(); T.Next(), ++I)
    for (int C = 0; C < FieldCount; ++C)
      ExpectSame(ReadValue(*T.GetField(C)), Rows[size_t(I)][size_t(C)],
                 "row " + std::to_string(I) + " field " + Columns[C].Name);
  EXPECT_EQ(I, RowCount);
  // Ordered and ranged by a field after the Chinese names.
  T.SetIndexFieldNames("Id");
  T.SetRange({"-2147483647"});
  EXPECT_EQ(T.GetRecordCount(), 1);
  EXPECT_EQ(T.FieldByName("数量").AsInteger(), -32767);
}

TEST(ParadoxPxlib, TablesOfOurWriterReadByPxlibValueForValue) {
  std::vector<TParadoxFieldDef> Defs;
  for (const TColumn& C : Columns) Defs.push_back({C.Name, C.Type, C.Size});
  std::vector<TPxlibRow> Want;
  std::vector<TParadoxRow> Rows;
  for (int I = 0; I < RowCount; ++I) {
    Want.push_back(RowOf(I));
    TParadoxRow Row;
    for (int C = 0; C < FieldCount; ++C) {
      const TPxlibValue& V = Want.back()[size_t(C)];
      if (V.Null)
        Row.emplace_back();
      else if (Columns[C].Type == pxfAlpha)
        Row.emplace_back(V.Text);
      else if (Columns[C].Type == pxfDate)
        Row.emplace_back(V.Number - DateDelta);
      else
        Row.emplace_back(V.Number);
    }
    Rows.push_back(std::move(Row));
  }
  TTempDir Dir;
  WriteParadoxTable(Dir / "OURS.DB", Defs, Rows);

  std::vector<TPxlibField> Fields;
  const std::vector<TPxlibRow> Read = PxlibReadTable(Dir / "OURS.DB", &Fields);
  ASSERT_EQ(Fields.size(), size_t(FieldCount));
  for (int C = 0; C < FieldCount; ++C) {
    EXPECT_EQ(Fields[size_t(C)].Name, Columns[C].StoredName) << Columns[C].Name;
    EXPECT_EQ(Fields[size_t(C)].Type, int(Columns[C].Type)) << Columns[C].Name;
    EXPECT_EQ(Fields[size_t(C)].Size, Columns[C].Size) << Columns[C].Name;
  }
  ASSERT_EQ(Read.size(), size_t(RowCount));
  // pxlib tells blank numbers and dates from values by reading eight bytes
  // where four are given, so its answer for a blank is no answer on this
  // machine: blanks are checked by the bytes below.
  for (int I = 0; I < RowCount; ++I)
    for (int C = 0; C < FieldCount; ++C) {
      const TPxlibValue& W = Want[size_t(I)][size_t(C)];
      if (!W.Null || Columns[C].Type == pxfAlpha || Columns[C].Type == pxfShort || Columns[C].Type == pxfLogical)
        ExpectSame(Read[size_t(I)][size_t(C)], W, "row " + std::to_string(I) + " field " + Columns[C].Name);
    }
  // Every record as pxlib itself stores the same values.
  PxlibWriteTable(Dir / "PX.DB", PxlibFields(), Want);
  const std::vector<std::string> Ours = PxlibRecordBytes(Dir / "OURS.DB"), Theirs = PxlibRecordBytes(Dir / "PX.DB");
  ASSERT_EQ(Ours.size(), size_t(RowCount));
  for (size_t I = 0; I < Ours.size(); ++I) EXPECT_EQ(Ours[I], Theirs[I]) << "record " << I;
}

// pxlib enciphers a table given a password and keeps its code at 0x5C.
TEST(ParadoxPxlib, TableProtectedByPxlibIsRefusedAsProtected) {
  TTempDir Dir;
  PxlibWriteTable(Dir / "PW.DB", PxlibFields(), {RowOf(0)}, "secret");
  TParadoxTable T;
  T.SetTableName(Dir / "PW.DB");
  const std::string Msg = ErrorMessage<EParadoxError>([&] { T.Open(); });
  EXPECT_NE(Msg.find("protected by a password and none is known"), std::string::npos) << Msg;
  EXPECT_FALSE(T.GetActive());
}

}  // namespace
