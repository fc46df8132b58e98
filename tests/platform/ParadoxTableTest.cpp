/*
 * Tests a reader and a writer for a fixed-record table format against a table built byte by byte.
 * The writer must reproduce that table exactly, and the reader must decode each field type,
 * blanks, and Chinese text in code page 936. Damaged or password-protected copies must be refused
 * with messages that name the table and the place. Further tests order rows by index fields,
 * narrow them with ranges and Locate, link a detail table to its master's current row, and
 * round-trip a thousand rows through a file. Open feeds bytes to TParadoxTable and turns an
 * EParadoxError into its message, with an empty string meaning success.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DateUtils.h"
#include "ParadoxTable.h"
#include "ParadoxWriter.h"
#include "TestSupport.h"

namespace {

// A table made by hand from the format's public description, byte by byte:
// seven fields, one of each type read, two records in one 2 KB block.
std::string HandMadeTable() {
  // Two 2048-byte parts: the header, whose size is stored at offset 2, and one data block starting
  // at 0x800.
  std::string B(4096, '\0');
  // Writes the given bytes in order from At onward; header numbers go low byte first, so 33 is
  // written as 0x21, 0x00.
  auto Put = [&](size_t At, std::initializer_list<int> Bytes) {
    for (int V : Bytes) B[At++] = char(V);
  };
  // Replaces in place without changing the buffer's size, so the text lands at a fixed offset.
  auto PutText = [&](size_t At, const std::string& S) { B.replace(At, S.size(), S); };
  Put(0x00, {0x21, 0x00});              // record size 33
  Put(0x02, {0x00, 0x08});              // header size 2048
  Put(0x04, {0x02});                    // data table without key
  Put(0x05, {0x02});                    // 2 KB blocks
  Put(0x06, {0x02, 0x00, 0x00, 0x00});  // two records
  Put(0x0A, {0x01, 0x00});              // next free block
  Put(0x0C, {0x01, 0x00});              // blocks in the file
  Put(0x0E, {0x01, 0x00});              // first block
  Put(0x10, {0x01, 0x00});              // last block
  Put(0x21, {0x07, 0x00});              // seven fields
  Put(0x39, {0x09});                    // file version 9
  Put(0x6A, {0xA8, 0x03});              // code page 936
  // Type and size: alpha 6, short, long, number, currency, logical, date.
  Put(0x78, {0x01, 0x06, 0x03, 0x02, 0x04, 0x04, 0x06, 0x08, 0x05, 0x08, 0x09, 0x01, 0x02, 0x04});
  // 4 + 7 * 4 bytes of pointers, then the table name in 79 bytes.
  PutText(0xA6, "HAND.DB");
  // The explicit length of 33 keeps every embedded NUL that ends a name, which a plain literal
  // would cut at the first one.
  PutText(0xF5, std::string("Code\0Qty\0Id\0Price\0Cost\0Used\0Day\0", 33));
  // The block: no next, no previous, last record at offset 33.
  Put(0x800, {0x00, 0x00, 0x00, 0x00, 0x21, 0x00});
  // Records start right after the block's six-byte header, with fields packed in declaration
  // order: 6+2+4+8+8+1+4 = 33 bytes per record.
  Put(0x806, {0x41, 0x31, 0x00, 0x00, 0x00, 0x00,                  // "A1"
              0x7F, 0xFE,                                          // -2
              0x80, 0x00, 0x00, 0x07,                              // 7
              0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,      // 2.5
              0x40, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,      // -1.25
              0x81,                                                // true
              0x80, 0x0B, 0x46, 0x47});                            // 2024-01-02
  // The second record sits 33 bytes on, at 0x827 (2087); its all-zero fields read as blanks, while
  // Price's bytes are not all zero and read as 0.
  Put(0x827, {0xD6, 0xD0, 0x00, 0x00, 0x00, 0x00,                  // "中" in code page 936
              0x00, 0x00,                                          // blank
              0x00, 0x00, 0x00, 0x00,                              // blank
              0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,      // 0
              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,      // blank
              0x80,                                                // false
              0x00, 0x00, 0x00, 0x00});                            // blank
  return B;
}

// The field list that ParadoxTableBytes needs to rebuild HandMadeTable; each size matches the
// header's type and size bytes.
std::vector<TParadoxFieldDef> HandMadeFields() {
  return {{"Code", pxfAlpha, 6},   {"Qty", pxfShort, 2},    {"Id", pxfLong, 4},  {"Price", pxfNumber, 8},
          {"Cost", pxfCurrency, 8}, {"Used", pxfLogical, 1}, {"Day", pxfDate, 4}};
}

// Values in field order; a default TParadoxValue is a blank, which the byte-for-byte test shows is
// written as all-zero bytes.
std::vector<TParadoxRow> HandMadeRows() {
  return {{"A1", -2, 7, 2.5, -1.25, true, EncodeDate(2024, 1, 2)},
          {"中", TParadoxValue(), TParadoxValue(), 0.0, TParadoxValue(), false, TParadoxValue()}};
}

// The last part of the path is the table name that error messages cite; the table then opens from
// memory rather than from disk.
std::string Open(TParadoxTable& T, const std::string& Bytes, const std::string& Name = "HAND.DB") {
  T.SetTableName("/some/folder/" + Name);
  try {
    T.OpenFromBytes(Bytes);
  } catch (const EParadoxError& E) {
    return E.Message();
  }
  return "";
}

TEST(ParadoxTable, ReadsTheHandMadeTable) {
  TParadoxTable T;
  ASSERT_EQ(Open(T, HandMadeTable()), "");
  ASSERT_EQ(T.GetFieldCount(), 7);
  EXPECT_EQ(T.GetRecordCount(), 2);
  // Field names are looked up without regard to case.
  EXPECT_EQ(T.FieldByName("price").GetDataType(), pxfNumber);
  ASSERT_FALSE(T.Eof());
  EXPECT_EQ(T.FieldByName("Code").AsString(), "A1");
  EXPECT_EQ(T.FieldByName("Qty").AsInteger(), -2);
  EXPECT_EQ(T.FieldByName("Id").AsInteger(), 7);
  EXPECT_DOUBLE_EQ(T.FieldByName("Price").AsFloat(), 2.5);
  EXPECT_DOUBLE_EQ(T.FieldByName("Cost").AsFloat(), -1.25);
  EXPECT_TRUE(T.FieldByName("Used").AsBoolean());
  EXPECT_EQ(T.FieldByName("Day").AsString(), "2024-01-02");
  EXPECT_DOUBLE_EQ(T.FieldByName("Day").AsDateTime(), EncodeDate(2024, 1, 2));
  T.Next();
  ASSERT_FALSE(T.Eof());
  EXPECT_EQ(T.FieldByName("Code").AsString(), "中");
  for (const char* Blank : {"Qty", "Id", "Cost", "Day"}) {
    EXPECT_TRUE(T.FieldByName(Blank).IsNull()) << Blank;
    EXPECT_EQ(T.FieldByName(Blank).AsString(), "") << Blank;
  }
  EXPECT_FALSE(T.FieldByName("Price").IsNull());  // a stored zero is no blank
  EXPECT_EQ(T.FieldByName("Price").AsString(), "0");
  EXPECT_EQ(T.FieldByName("Used").AsString(), "False");
  T.Next();
  // Eof turns true only after Next steps past the last record.
  EXPECT_TRUE(T.Eof());
}

TEST(ParadoxWriter, WritesTheHandMadeTableByteForByte) {
  std::string Written = ParadoxTableBytes("HAND.DB", HandMadeFields(), HandMadeRows());
  std::string Expected = HandMadeTable();
  // Sizes are compared first so the byte loop cannot run past the shorter buffer; the loop stops
  // at the first differing offset and names it.
  ASSERT_EQ(Written.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); ++I)
    ASSERT_EQ(uint8_t(Written[I]), uint8_t(Expected[I])) << "at offset " << I;
}

TEST(ParadoxWriter, RefusesWhatTheFormatCannotHold) {
  // Each case breaks one limit: text wider than its field once encoded, a value beyond a short's
  // range, a row with fewer values than fields, or a fixed-size type declared with another size.
  struct TCase {
    const char* Name;
    std::vector<TParadoxFieldDef> Fields;
    std::vector<TParadoxRow> Rows;
    const char* Message;
  } Cases[] = {
      {"text too long", {{"A", pxfAlpha, 2}}, {{"中文"}}, "longer than the 2 bytes"},
      {"short overflow", {{"S", pxfShort, 2}}, {{40000}}, "cannot hold 40000"},
      {"row too narrow", {{"S", pxfShort, 2}, {"T", pxfShort, 2}}, {{1}}, "1 values for 2 fields"},
      {"wrong fixed size", {{"N", pxfNumber, 4}}, {}, "impossible size 4"},
  };
  for (const TCase& C : Cases) {
    // ErrorMessage runs the call and yields the EParadoxError text; each case needs only a
    // fragment of that text to appear.
    std::string Msg = ErrorMessage<EParadoxError>([&] { ParadoxTableBytes("X.DB", C.Fields, C.Rows); });
    EXPECT_NE(Msg.find(C.Message), std::string::npos) << C.Name << ": " << Msg;
  }
}

TEST(ParadoxTable, RefusesDamagedFilesNamingTableAndPlace) {
  // Each case damages a fresh copy of the hand-made table by changing one byte or its length.
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Damage;
    const char* Message;
  } Cases[] = {
      {"cut inside the header", [](std::string& B) { B.resize(60); }, "the header needs 88 bytes"},
      {"cut inside the block", [](std::string& B) { B.resize(2100); }, "cannot fit the 0 blocks"},
      {"memo field", [](std::string& B) { B[0x7A] = 0x0C; }, "field Qty has type 0x0C"},
      {"field sizes disagree", [](std::string& B) { B[0x00] = 0x22; }, "the fields take 33 bytes"},
      {"block beyond the file", [](std::string& B) { B[0x0E] = 5; }, "block 5 of the chain"},
      {"more records counted", [](std::string& B) { B[0x06] = 3; }, "counts 3 records, the blocks hold 2"},
      {"fewer records counted", [](std::string& B) { B[0x06] = 1; }, "more records than the header's 1"},
      {"last record misplaced", [](std::string& B) { B[0x804] = 0x20; }, "claims a last record at 32"},
      {"header size too big", [](std::string& B) { B[0x03] = 0x20; }, "header size 8192 at offset 2"},
      {"names run off", [](std::string& B) { B.replace(0xF5, 0x800 - 0xF5, 0x800 - 0xF5, 'x'); },
       "runs past the header end"},
      {"block chain in a circle",
       [](std::string& B) {
         // Four records are counted and the block's next pointer is set to block 1, the block
         // itself, so following the chain would never end unless the reader notices the repeat.
         B[0x06] = 4;
         B[0x800] = 1;
       },
       "the block chain runs in a circle"},
      {"protected", [](std::string& B) { B[0x25] = 0x5A; }, "protected by a password"},
      {"unknown version", [](std::string& B) { B[0x39] = 0x20; }, "file version 32 at offset 57"},
  };
  for (const TCase& C : Cases) {
    std::string Bytes = HandMadeTable();
    C.Damage(Bytes);
    TParadoxTable T;
    std::string Msg = Open(T, Bytes);
    EXPECT_NE(Msg.find("Paradox table HAND.DB: "), std::string::npos) << C.Name << ": " << Msg;
    EXPECT_NE(Msg.find(C.Message), std::string::npos) << C.Name << ": " << Msg;
    // A refused open leaves the table inactive rather than half open.
    EXPECT_FALSE(T.GetActive()) << C.Name;
  }
}

TEST(ParadoxTable, RefusesAProtectedTableEvenWithAKnownPassword) {
  std::string Bytes = HandMadeTable();
  Bytes[0x5C] = 1;  // the second encryption word of newer files
  TParadoxTable T;
  // Even a supplied password does not open such a table.
  T.SetKnownPasswords({"secret"});
  std::string Msg = Open(T, Bytes);
  EXPECT_NE(Msg.find("does not give its cipher"), std::string::npos) << Msg;
  // The message must not repeat any known password.
  EXPECT_EQ(Msg.find("secret"), std::string::npos);
}

// From version 4.0 on a table keeps its password code at 0x5C and marks the
// long at 0x25 with $FF00FF00; before, the code stands at 0x25 itself.
TEST(ParadoxTable, PasswordCodeIsReadWhereTheTablesVersionKeepsIt) {
  // Stores V low byte first at At.
  auto Put32 = [](std::string& B, size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) B[At + size_t(I)] = char((V >> (8 * I)) & 0xFF);
  };
  // The hand-made table as version 3.5 writes it: no 32 bytes from 0x58.
  auto Version35 = [] {
    std::string B = HandMadeTable();
    // Removing 32 bytes from 0x58 and padding the same number just before 0x800 keeps the data
    // block at its offset.
    B.erase(0x58, 0x20);
    B.insert(0x800 - 0x20, 0x20, '\0');
    B[0x39] = 4;
    return B;
  };
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Make;
    bool Protected;
  } const Cases[] = {
      {"4.0 on, marked, no code", [&](std::string& B) { Put32(B, 0x25, 0xFF00FF00u); }, false},
      {"4.0 on, marked, a code", [&](std::string& B) {
         Put32(B, 0x25, 0xFF00FF00u);
         Put32(B, 0x5C, 0x6E2544A1u);
       },
       true},
      {"4.0 on, a code at 0x25", [&](std::string& B) { Put32(B, 0x25, 0x6E2544A1u); }, true},
      {"4.0 on, unmarked, a code at 0x5C", [&](std::string& B) { Put32(B, 0x5C, 0x6E2544A1u); }, true},
      {"3.5, no code", [&](std::string& B) { B = Version35(); }, false},
      {"3.5, the mark is a code there", [&](std::string& B) {
         B = Version35();
         Put32(B, 0x25, 0xFF00FF00u);
       }, true},
  };
  for (const TCase& C : Cases) {
    std::string Bytes = HandMadeTable();
    C.Make(Bytes);
    TParadoxTable T;
    const std::string Msg = Open(T, Bytes);
    // A protected case only needs the refusal; the other cases read both records to show the
    // fields still stand where they did.
    if (C.Protected) {
      EXPECT_NE(Msg.find("protected by a password"), std::string::npos) << C.Name << ": " << Msg;
      continue;
    }
    ASSERT_EQ(Msg, "") << C.Name;
    EXPECT_EQ(T.FieldByName("Code").AsString(), "A1") << C.Name;
    EXPECT_DOUBLE_EQ(T.FieldByName("Cost").AsFloat(), -1.25) << C.Name;
    T.Next();
    EXPECT_EQ(T.FieldByName("Code").AsString(), "中") << C.Name;
  }
}

// Field names are stored as code page 936 text, each ended by NUL: the
// next name follows the stored bytes, whatever the length of their UTF-8.
TEST(ParadoxTable, FieldNamesAfterChineseNamesAreReadWhereTheyStand) {
  // Names stored as code page 936 bytes; each case pairs the stored names with the UTF-8 names the
  // reader must give.
  const std::string Bian = "\xB1\xE0\xBA\xC5", Ming = "\xC3\xFB\xB3\xC6", Dan = "\xB5\xA5\xBC\xDB",
                    Yi = "\xD2\xD1\xD3\xC3", Ri = "\xC8\xD5\xC6\xDA";
  struct TCase {
    std::vector<std::string> Stored;
    std::vector<std::string> Read;
  } const Cases[] = {
      {{Bian, "Qty", "Id", "Price", "Cost", "Used", "Day"}, {"编号", "Qty", "Id", "Price", "Cost", "Used", "Day"}},
      {{Bian, Ming, "Id", Dan, "Cost", Yi, Ri}, {"编号", "名称", "Id", "单价", "Cost", "已用", "日期"}},
      {{"A" + Bian, Ming + "2", "Id", "P" + Dan + "x", "Cost", "Used", Ri}, {"A编号", "名称2", "Id", "P单价x", "Cost", "Used", "日期"}},
  };
  for (const TCase& C : Cases) {
    std::string Bytes = HandMadeTable();
    std::string Names;
    for (const std::string& N : C.Stored) Names += N + '\0';
    // Overwrites the names in place from 0xF5 without changing the buffer's size.
    Bytes.replace(0xF5, Names.size(), Names);
    TParadoxTable T;
    ASSERT_EQ(Open(T, Bytes), "") << C.Read[1];
    std::vector<std::string> Read;
    for (int I = 0; I < T.GetFieldCount(); ++I) Read.push_back(T.GetField(I)->GetFieldName());
    EXPECT_EQ(Read, C.Read);
    for (const std::string& N : C.Read) EXPECT_NE(T.FindField(N), nullptr) << N;
    // The second and seventh names sit where Qty and Day do, so these lookups show each name maps
    // to the right column.
    EXPECT_EQ(T.FieldByName(C.Read[1]).AsInteger(), -2);
    EXPECT_EQ(T.FieldByName(C.Read[6]).AsString(), "2024-01-02");
  }
  // Written by our writer: every name after a Chinese one is found.
  TParadoxTable T;
  ASSERT_EQ(Open(T, ParadoxTableBytes("N.DB", {{"编号", pxfAlpha, 6}, {"Name", pxfShort, 2}, {"Qty", pxfLong, 4}},
                                      {{"甲", 3, 4}}),
                 "N.DB"),
            "");
  EXPECT_EQ(T.FieldByName("Name").AsInteger(), 3);
  EXPECT_EQ(T.FieldByName("Qty").AsInteger(), 4);
  EXPECT_EQ(T.FieldByName("编号").AsString(), "甲");
}

TEST(ParadoxTable, TextThatIsNoCodePage936NamesFieldAndOffset) {
  std::string Bytes = HandMadeTable();
  Bytes[0x827] = char(0xFF);  // no lead byte
  TParadoxTable T;
  ASSERT_EQ(Open(T, Bytes), "");
  T.Next();
  std::string Msg = ErrorMessage<EParadoxError>([&] { T.FieldByName("Code").AsString(); });
  EXPECT_NE(Msg.find("HAND.DB: field Code"), std::string::npos) << Msg;
  // 2087 is 0x827, where the second record and its Code field begin.
  EXPECT_NE(Msg.find("offset 2087"), std::string::npos) << Msg;
}

// Rows stored out of order, with blanks and several blocks.
std::string ItemsTable() {
  std::vector<TParadoxRow> Rows;
  // Every third row has a blank Grp and the names run from k149 down to k0, so the stored order is
  // not the index order.
  for (int I = 0; I < 150; ++I) Rows.push_back({I % 3 ? TParadoxValue(I % 7) : TParadoxValue(), "k" + std::to_string(149 - I), double(I)});
  Rows.push_back({5, "B", -1.0});
  Rows.push_back({5, "a", -2.0});
  Rows.push_back({5, "中", -3.0});
  return ParadoxTableBytes("ITEMS.DB", {{"Grp", pxfLong, 4}, {"Name", pxfAlpha, 10}, {"Val", pxfNumber, 8}}, Rows);
}

TEST(ParadoxTable, OrdersByIndexFieldsNumbersByValueTextsByBytesBlanksFirst) {
  TParadoxTable T;
  // Set before opening, so the first current row already follows Grp then Name, which puts a blank
  // Grp first.
  T.SetIndexFieldNames("Grp;Name");
  ASSERT_EQ(Open(T, ItemsTable(), "ITEMS.DB"), "");
  EXPECT_EQ(T.GetRecordCount(), 153);
  EXPECT_TRUE(T.FieldByName("Grp").IsNull());
  std::vector<std::string> Last;
  double PrevGrp = -1e9;
  std::string PrevName;
  int Count = 0;
  for (T.First(); !T.Eof(); T.Next()) {
    // A blank counts as lower than every number, matching the order the test requires.
    double G = T.FieldByName("Grp").IsNull() ? -1e9 : T.FieldByName("Grp").AsFloat();
    // Names are compared as stored bytes, the order the index uses for text.
    std::string N(T.FieldByName("Name").RawBytes());
    ASSERT_TRUE(G > PrevGrp || (G == PrevGrp && N >= PrevName)) << Count;
    PrevGrp = G;
    PrevName = N;
    ++Count;
  }
  EXPECT_EQ(Count, 153);
  // A range on the first index field alone keeps group 5 and leaves the cursor on its first row,
  // so the loop needs no First.
  T.SetRange({"5"});
  std::vector<std::string> Names;
  for (; !T.Eof(); T.Next()) Names.push_back(T.FieldByName("Name").AsString());
  ASSERT_GE(Names.size(), 3u);
  // "B" (0x42) before "a" (0x61) before the double-byte text.
  EXPECT_EQ(std::vector<std::string>(Names.begin(), Names.begin() + 2), (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(Names.back(), "中");
  // A range that matches no row empties the view: Eof is true at once and the record count stays 0
  // until CancelRange.
  T.SetRange({"x"});
  EXPECT_TRUE(T.Eof());
  EXPECT_EQ(T.GetRecordCount(), 0);
  T.CancelRange();
  EXPECT_EQ(T.GetRecordCount(), 153);
  // Locate searches the whole table, past the range that was cancelled.
  ASSERT_TRUE(T.Locate("Name", {"中"}));
  EXPECT_DOUBLE_EQ(T.FieldByName("Val").AsFloat(), -3);
  EXPECT_FALSE(T.Locate("Name;Grp", {"中", "4"}));
  EXPECT_DOUBLE_EQ(T.FieldByName("Val").AsFloat(), -3);  // stays where it was
  // FieldByName throws for an unknown name, where FindField returns null.
  std::string Msg = ErrorMessage<EParadoxError>([&] { T.FieldByName("Nope"); });
  EXPECT_EQ(Msg, "Paradox table ITEMS.DB: it has no field Nope");
  // An order over a field the table lacks is refused and the old one kept.
  EXPECT_THROW(T.SetIndexFieldNames("Grp;Nope"), EParadoxError);
  EXPECT_EQ(T.GetIndexFieldNames(), "Grp;Name");
  // After the refused change the old order still applies, so group 5 starts with B.
  T.SetRange({"5"});
  EXPECT_EQ(T.FieldByName("Name").AsString(), "B");
}

TEST(ParadoxTable, DetailFollowsItsMastersCurrentRow) {
  TParadoxTable Master, Detail;
  Master.SetIndexFieldNames("Ord");
  Detail.SetIndexFieldNames("MasterNo;Code");
  // The detail shows only rows whose MasterNo equals the master's current No, and it is selected
  // again each time the master moves.
  Detail.SetMasterSource(&Master, "No");
  ASSERT_EQ(Open(Master,
                 ParadoxTableBytes("M.DB", {{"No", pxfLong, 4}, {"Ord", pxfShort, 2}},
                                   {{10, 3}, {20, 1}, {30, 2}}),
                 "M.DB"),
            "");
  // The detail's link field is a number where the master's is a long.
  ASSERT_EQ(Open(Detail,
                 ParadoxTableBytes("D.DB", {{"MasterNo", pxfNumber, 8}, {"Code", pxfAlpha, 4}},
                                   {{10.0, "b"}, {20.0, "x"}, {10.0, "a"}, {99.0, "z"}}),
                 "D.DB"),
            "");
  std::vector<std::string> Seen;
  for (Master.First(); !Master.Eof(); Master.Next()) {
    std::string Row = Master.FieldByName("No").AsString() + ":";
    for (Detail.First(); !Detail.Eof(); Detail.Next()) Row += Detail.FieldByName("Code").AsString();
    Seen.push_back(Row);
  }
  // Ord puts the masters in the order 20, 30, 10. Row 30 has no detail, row 10 shows a then b in
  // Code order, and the detail for 99 never appears.
  EXPECT_EQ(Seen, (std::vector<std::string>{"20:x", "30:", "10:ab"}));
  Master.Close();
  // Closing the master leaves the detail with no rows.
  EXPECT_TRUE(Detail.IsEmpty());
}

TEST(ParadoxTable, WriterAndReaderAgreeOnManyBlocksAndOnDisk) {
  TTempDir Dir;
  std::vector<TParadoxRow> Rows;
  for (int I = 0; I < 1000; ++I) Rows.push_back({I, "行" + std::to_string(I), I * 0.5, I % 2 == 0});
  // Goes through a file on disk and Open instead of bytes in memory; a thousand rows of this width
  // fill many blocks.
  WriteParadoxTable(Dir / "Big.DB",
                    {{"N", pxfLong, 4}, {"T", pxfAlpha, 20}, {"F", pxfCurrency, 8}, {"B", pxfLogical, 1}}, Rows);
  TParadoxTable T;
  T.SetTableName(Dir / "Big.DB");
  T.Open();
  ASSERT_EQ(T.GetRecordCount(), 1000);
  int I = 0;
  // With no index fields set, rows come back in the order they were written.
  for (; !T.Eof(); T.Next(), ++I) {
    ASSERT_EQ(T.FieldByName("N").AsInteger(), I);
    ASSERT_EQ(T.FieldByName("T").AsString(), "行" + std::to_string(I));
    ASSERT_DOUBLE_EQ(T.FieldByName("F").AsFloat(), I * 0.5);
    ASSERT_EQ(T.FieldByName("B").AsBoolean(), I % 2 == 0);
  }
  EXPECT_EQ(I, 1000);
}

}  // namespace
