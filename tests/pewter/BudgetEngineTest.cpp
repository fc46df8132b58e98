// Our budget engine over GljTotal.DB and the price list's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "PewterFixture.h"
#include "uBudgetEngine.h"
#include "uCalculateFile.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

namespace {

// While an object lives, TMPDIR names its folder, which it creates first. Temporary files made
// through TMPDIR land there, so a test can check the folder is empty afterwards. The destructor
// unsets the variable, so the setting holds only for the object's scope.
struct TTempFolder {
  explicit TTempFolder(const std::string& Dir) {
    fs::create_directories(Dir);
    setenv("TMPDIR", Dir.c_str(), 1);
  }
  ~TTempFolder() { unsetenv("TMPDIR"); }
};

// Every field type the reader knows, blanks among them.
std::vector<TParadoxFieldDef> WideSummaryFields() {
  // Eleven fields in the order each row lists its values: Price is at index 3 and Total at index
  // 4, which the expected rows below overwrite by position.
  return {{"Code", pxfAlpha, 20},     {"Name", pxfAlpha, 50},   {"Amount", pxfNumber, 8}, {"Price", pxfNumber, 8},
          {"Total", pxfNumber, 8},    {"SbKind", pxfShort, 2},  {"Seq", pxfLong, 4},      {"Fee", pxfCurrency, 8},
          {"IsMain", pxfLogical, 1},  {"Made", pxfDate, 4},     {"Memo", pxfAlpha, 30}};
}

TEST(GljBudgetEngine, SavingKeepsEveryFieldAndRowAndRecalculatesEveryTotal) {
  TTempDir Dir;
  TTempFolder Temp(Dir / "tmp");
  // The stored totals are 6, 0 and 99, summing to the 105 the engine reports before recalculating.
  // Only row C1's total equals its amount times its price; the other two must change on Calculate.
  std::vector<TParadoxRow> Rows = {
      {"C1", "水泥", 3.0, 2.0, 6.0, 1, 100, 12.5, true, 45000.0, "备注"},
      {"C2", "Steel", 0.333, 10.0, 0.0, TParadoxValue(), -7, TParadoxValue(), false, TParadoxValue(), TParadoxValue()},
      {"C3", "砂", 1.005, 1.0, 99.0, -3, 0, 0.0, TParadoxValue(), 1.0, ""},
  };
  TProject P;
  P.Tables["GljTotal.DB"] = {WideSummaryFields(), Rows};
  // The last of the 192 user-data bytes is marked. After saving, the 192 bytes that follow the
  // file's first 8 must still equal this string, so a rewritten header shows.
  std::string User = MakeCobaltUserData(0, 4);
  User[191] = 'z';
  std::vector<std::pair<std::string, std::string>> Entries;
  for (const auto& [Name, Spec] : P.Tables) Entries.push_back({Name, ParadoxTableBytes(Name, Spec.Fields, Spec.Rows)});
  // An entry the engine never reads, in a subfolder; it must come back byte for byte.
  Entries.push_back({"Sub/Extra.bin", "kept"});
  WriteCobaltArchive(Dir / "p.cbx", User, Entries);

  TGljBudgetEngine Engine;
  Engine.Initialize();
  Engine.Open(Dir / "p.cbx");
  // One node per summary row, in row order.
  ASSERT_EQ(Engine.GetNodeCount(), 3);
  EXPECT_EQ(Engine.GetNode(0).Name, "水泥");
  EXPECT_DOUBLE_EQ(Engine.GetNode(1).Price, 10);
  EXPECT_DOUBLE_EQ(Engine.GetTotalCost(), 105);  // the totals as stored
  // Node 1 is Steel. After Calculate its total is 0.333 × 1.5, and C3's total becomes 1.005 × 1.
  Engine.SetPrice(1, 1.5);
  Engine.Calculate();
  // 0.333 x 1.5 = 0.4995 and 1.005 x 1: the half constant rounds both up.
  EXPECT_DOUBLE_EQ(Engine.GetTotalCost(), 6 + 0.5 + 1.01);
  Engine.Save();
  Engine.Close();
  Engine.Finalize();

  // The expected table after saving: Steel's new price, plus every total recalculated and rounded
  // to two places.
  Rows[1][3] = 1.5;
  Rows[0][4] = 6.0;
  Rows[1][4] = 0.5;
  Rows[2][4] = 1.01;
  // The archive's entries, read back in stored order. The summary must match a table built from
  // the expected rows; every other entry must match what was written.
  auto After = EntriesOf(Dir / "p.cbx", Dir);
  ASSERT_EQ(After.size(), Entries.size());
  for (size_t I = 0; I < After.size(); ++I) {
    SCOPED_TRACE(After[I].first);
    EXPECT_EQ(After[I].first, Entries[I].first);
    const bool Summary = After[I].first == "GljTotal.DB";
    EXPECT_EQ(After[I].second, Summary ? ParadoxTableBytes("GljTotal.DB", WideSummaryFields(), Rows) : Entries[I].second);
  }
  EXPECT_EQ(ReadWholeFile(Dir / "p.cbx").substr(8, 192), User);
  // The private folder went with Close.
  EXPECT_TRUE(fs::is_empty(Dir / "tmp"));
}

// Each case must fail at Open with EBudgetEngine. Calculate afterwards must also raise, and
// nothing may be left in the temporary folder.
TEST(GljBudgetEngine, WhatCannotBeOpenedRaisesAndLeavesNothingBehind) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Write;
    // Only the first case skips Initialize; there the archive itself is sound.
    bool Initialize = true;
  } Cases[] = {
      {"not initialised", [](const std::string& F) { CementAndSteel().WriteArchive(F); }, false},
      {"no file", [](const std::string&) {}},
      {"no archive", [](const std::string& F) { WriteWholeFile(F, "plain text"); }},
      {"no summary table",
       [](const std::string& F) {
         TProject P = CementAndSteel();
         P.Tables.erase("GljTotal.DB");
         P.WriteArchive(F);
       }},
      {"a summary without prices",
       [](const std::string& F) {
         TProject P;
         // A summary with names and amounts but no Price field.
         P.Tables["GljTotal.DB"] = {{{"Name", pxfAlpha, 10}, {"Amount", pxfNumber, 8}}, {{"x", 1.0}}};
         P.WriteArchive(F);
       }},
      {"a garbled summary",
       [](const std::string& F) {
         // A sound archive whose summary entry holds bytes that are no table.
         WriteCobaltArchive(F, MakeCobaltUserData(0, 1), {{"GljTotal.DB", "not a table"}});
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    C.Write(Dir / "p.cbx");
    TGljBudgetEngine Engine;
    if (C.Initialize) Engine.Initialize();
    EXPECT_THROW(Engine.Open(Dir / "p.cbx"), EBudgetEngine);
    EXPECT_THROW(Engine.Calculate(), EBudgetEngine);
    EXPECT_TRUE(fs::is_empty(Dir / "tmp"));
  }
}

// A re-priced price or total goes into the summary's field as it is, or the
// save is refused in the user's words, the value shown as it is, with the
// project as it was. A field of a type that keeps another value (a text
// field, a logical, a date's whole days, a whole number) loses the price.
TEST(GljBudgetEngine, ARePricedValueIsSavedAsItIsOrRefused) {
  // Each case gives one field another type and size, then re-prices a single row. Refused holds
  // the value as the refusal message must show it. For example, a logical Total with amount 3 and
  // price 2 computes 6 and is refused as "6". A long Total of 2 × 2000000000 = 4000000000 is past
  // the long range and is refused.
  const struct {
    const char* Name;
    const char* Field;
    TParadoxFieldType Type;
    int Size;
    double Amount, Price;
    const char* Refused;  // the value as the refusal shows it; nullptr: saved
  } Cases[] = {
      {"a price in a text field", "Price", pxfAlpha, 12, 1, 2.5, "2.5"},
      {"a total in a text field", "Total", pxfAlpha, 12, 1, 2, "2"},
      {"a price other than 0 or 1 in a logical field", "Price", pxfLogical, 1, 1, 2.5, "2.5"},
      {"a total other than 0 or 1 in a logical field", "Total", pxfLogical, 1, 3, 2, "6"},
      {"a price with a fraction in a date field", "Price", pxfDate, 4, 1, 2.5, "2.5"},
      {"a price a hair above a whole number in a short field", "Price", pxfShort, 2, 1, 2.0000000000000004,
       "2.0000000000000004"},
      {"a total past a long field's range", "Total", pxfLong, 4, 2, 2000000000, "4000000000"},
      // An amount near the largest double: the total overflows, in any field.
      {"a total past every number in a number field", "Total", pxfNumber, 8, 1e308, 10, "超出可计算范围的数值"},
      {"a total past every number in a short field", "Total", pxfShort, 2, 1e308, 10, "超出可计算范围的数值"},
      {"a total past every number in a logical field", "Total", pxfLogical, 1, -1e308, 10, "超出可计算范围的数值"},
      {"a price of 1 in a logical field", "Price", pxfLogical, 1, 0, 1, nullptr},
      {"a whole price in a date field", "Price", pxfDate, 4, 1, 3, nullptr},
      {"a whole price in a short field", "Price", pxfShort, 2, 2, -40, nullptr},
      {"a price with a fraction in a currency field", "Price", pxfCurrency, 8, 2, 2.5, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    std::vector<TParadoxFieldDef> Fields = {
        {"Name", pxfAlpha, 20}, {"Amount", pxfNumber, 8}, {"Price", pxfNumber, 8}, {"Total", pxfNumber, 8}};
    // Only the field the case names changes type and size; the other three keep theirs.
    for (TParadoxFieldDef& F : Fields)
      if (F.Name == C.Field) F.Type = C.Type, F.Size = C.Size;
    // One row, its price and total blank, so every value the test checks comes from the
    // re-pricing.
    WriteCobaltArchive(Dir / "p.cbx", MakeCobaltUserData(0, 4),
                       {{"GljTotal.DB", ParadoxTableBytes("GljTotal.DB", Fields,
                                                          {{"水泥", C.Amount, TParadoxValue(), TParadoxValue()}})}});
    // The file's bytes before opening, compared after a refused save to show the project was left
    // as it was.
    const std::string Before = ReadWholeFile(Dir / "p.cbx");
    TGljBudgetEngine Engine;
    Engine.Initialize();
    Engine.Open(Dir / "p.cbx");
    Engine.SetPrice(0, C.Price);
    Engine.Calculate();
    std::string Refusal;
    // A refused save raises EBudgetEngine. The message is kept, and Close runs either way so the
    // engine releases its folder.
    try {
      Engine.Save();
    } catch (const EBudgetEngine& E) {
      Refusal = E.Message();
    }
    Engine.Close();
    if (C.Refused) {
      // The refusal must name the table and the field and show the re-priced value, and must not
      // mention the table format by name.
      EXPECT_NE(Refusal.find(std::string("GljTotal.DB 的 ") + C.Field + " 字段"), std::string::npos) << Refusal;
      EXPECT_NE(Refusal.find(std::string("重新计价后的 ") + C.Refused), std::string::npos) << Refusal;
      EXPECT_EQ(Refusal.find("Paradox"), std::string::npos) << Refusal;
      EXPECT_TRUE(ReadWholeFile(Dir / "p.cbx") == Before) << "the project was changed";
      continue;
    }
    EXPECT_EQ(Refusal, "");
    const auto After = EntriesOf(Dir / "p.cbx", Dir);
    ASSERT_EQ(After.size(), 1u);
    TParadoxTable Table;
    Table.SetTableName("GljTotal.DB");
    Table.OpenFromBytes(After[0].second);
    Table.First();
    // Exact equality: a saved value goes into the field unrounded. For example, the currency case
    // stores 2.5 and a total of 5.
    EXPECT_EQ(Table.FieldByName("Price").AsFloat(), C.Price);
    EXPECT_EQ(Table.FieldByName("Total").AsFloat(), C.Price * C.Amount);
  }
}

// Count answers 0 for a null list, a negative count or null items. Items answers a pointer only
// for an index from 0 up to Count, so each extreme index yields null.
TEST(VelaPrice, CountAndItemsStayInsideTheList) {
  const TVelaPriceItem Two[2] = {{"a", 1}, {"b", 2}};
  struct TCase {
    const char* Name;
    const TVelaPriceList* List;
    int32_t Count;
  };
  // The same two items, seen through a sound count, a negative count and a null item pointer.
  const TVelaPriceList Ok{2, Two}, Negative{-2, Two}, NoItems{2, nullptr};
  TCase Cases[] = {{"nil", nullptr, 0}, {"two", &Ok, 2}, {"negative", &Negative, 0}, {"no items", &NoItems, 0}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(VelaPrice::Count(C.List), C.Count);
    for (int32_t I : {-1, 0, 1, 2, INT32_MAX, INT32_MIN})
      EXPECT_EQ(VelaPrice::Items(C.List, I), I >= 0 && I < C.Count ? &Two[I] : nullptr) << I;
  }
}

// Prices count as the same within 1E-12 of their size, and never less than 1E-12 apart. For 2 the
// tolerance is 2E-12, so 1.5E-12 apart matches and 3E-12 does not. Each pair is checked in both
// orders, and NaN matches nothing.
TEST(VelaPrice, SamePriceWithinTheRelativeTolerance) {
  struct TCase {
    double A, B;
    bool Same;
  } Cases[] = {
      {2, 2, true},
      {2, 2 + 3E-12, false},          // beyond 1E-12 of 2
      {2, 2 + 1.5E-12, true},
      {0, 9E-13, true},               // at least 1E-12
      {0, 1.1E-12, false},
      {1E6, 1E6 + 9E-7, true},        // 1E-12 of a million
      {1E6, 1E6 + 2E-6, false},
      {-5, 5, false},
      {1, NAN, false},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(VelaPrice::SamePrice(C.A, C.B), C.Same) << C.A << " " << C.B;
    EXPECT_EQ(VelaPrice::SamePrice(C.B, C.A), C.Same) << C.B << " " << C.A;
  }
}

TEST(VelaPrice, TheFirstItemOfANameWinsAsciiCaseIgnored) {
  // Two code page 936 characters whose second bytes differ only as ASCII
  // letters would: folding the raw bytes would take one for the other.
  const std::string Upper("\xB0\x41", 2), Lower("\xB0\x61", 2);
  // Names are matched ASCII case ignored. "Steel" comes first, so it wins over "STEEL". The
  // unnamed item is never found, not even by an empty name.
  const TVelaPriceItem Items[] = {{"Steel", 1}, {"STEEL", 2}, {nullptr, 3}, {Upper.c_str(), 4},
                                  {"\xFF\xFF", 5}, {"水泥", 6}};
  // The index reads the list as given; its count is taken from the array.
  const TVelaPriceList List{int32_t(std::size(Items)), Items};
  TVelaPriceIndex Index(&List);
  struct TCase {
    std::string Name;  // UTF-8
    const TVelaPriceItem* Item;
  } Cases[] = {
      {"steel", &Items[0]},
      {"sTeEl", &Items[0]},
      {CP936ToUTF8(Upper), &Items[3]},
      {CP936ToUTF8(Lower), nullptr},
      {"", nullptr},                    // the item without a name
      {"水泥", nullptr},  // the item's bytes are UTF-8, not code page 936: other characters
      {"其他", nullptr},
  };
  // Find takes a UTF-8 name and answers the first matching item, or null.
  for (const TCase& C : Cases) EXPECT_EQ(Index.Find(C.Name), C.Item) << C.Name;
}

// Four nodes, two of them named 水泥. Each case opens the unsaved file afresh, so every case starts
// from prices 2, 10, 7 and 5.
TEST(VelaPrice, RePricingSetsOnlyPricesThatDiffer) {
  TTempDir Dir;
  TTempFolder Temp(Dir / "tmp");
  PricedProject({{"C1", "水泥", 1, 2}, {"C2", "Steel", 1, 10}, {"C3", "砂", 1, 7}, {"C4", "水泥", 1, 5}})
      .WriteArchive(Dir / "p.cbx");
  struct TCase {
    const char* Name;
    TPrices Prices;
    bool Changed;
    std::vector<double> After;
  } Cases[] = {
      {"nothing matches", {{"其他", 1}}, false, {2, 10, 7, 5}},
      {"equal within the tolerance", {{"Steel", 10 * (1 + 5E-13)}}, false, {2, 10, 7, 5}},
      {"one name on two nodes", {{"水泥", 3}}, true, {3, 10, 7, 3}},
      {"the first item of a name", {{"STEEL", 11}, {"steel", 12}}, true, {2, 11, 7, 5}},
      {"prices that are no number", {{"砂", NAN}, {"Steel", INFINITY}}, false, {2, 10, 7, 5}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGljBudgetEngine Engine;
    Engine.Initialize();
    Engine.Open(Dir / "p.cbx");
    // RePrice answers whether any node's price changed. A new price within the tolerance, a NaN or
    // an infinity leaves the node's price as stored.
    EXPECT_EQ(TCalculateFile::RePrice(Engine, TVelaPriceIndex(C.Prices.List())), C.Changed);
    std::vector<double> After;
    for (int I = 0; I < Engine.GetNodeCount(); ++I) After.push_back(Engine.GetNode(I).Price);
    EXPECT_EQ(After, C.After);
  }
}

}  // namespace
