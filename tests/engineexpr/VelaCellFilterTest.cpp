// Filters decided on the records' cells: every record a list or a view
// selects is the one the evaluator selects, under both null rules, for
// filters decided on the cells and for those left to the evaluator.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExprFixture.h"
#include "VelaRecord.h"
#include "VelaRecordBinder.h"
#include "VelaTable.h"

namespace {

const char* CellFilterFixture() {
  return R"(
database BusinessDB
table Item
field ID pk
field N int
field B int64
field Q float
field D date
field F bool
field S string
rows ID N B Q D F S
row 1 5 3000000000 10 2020-01-02 True "C30混凝土12"
row 2 -3 -1 10.000000000001 null False "C15混凝土垫层96"
row 3 null null null null null null
row 4 0 0 9.999999999999 2021-06-01 True ""
row 5 10 10 -0.5 null null "混凝土"
row 6 2147483647 9223372036854775807 1e300 null null "0123456789ABCD4F0123456789ABCDEF"
row 7 1 -9223372036854775807 10 null null "模板混凝土"
row 8 -2147483648 2 1e-300 null null "钢筋钢筋钢筋钢筋混凝土"
row 9 3 4 0 null null "ABCD4"
row 10 null 5 -2 null null "混凝土"
row 11 4 null null null null null
row 12 null null 5 null null "砂浆"
)";
}

class CellFilterTest : public ExprFixture {
protected:
  void SetUp() override {
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), CellFilterFixture());
    Model->SetMode(gmRuntime);
    AddField("Item", "C", fkCalc, dtDouble, "Q * 2");
    Items = Table("Item");
  }
  // The IDs the evaluator selects, one record at a time.
  std::string Evaluated(const std::string& Filter) {
    std::string Ids;
    for (int I = 0; I < Items->GetRecordCount(); ++I) {
      auto R = Items->GetRecords(I);
      Ref<IKexData> V = R->EvalExpr(Filter);
      if (!V->GetIsInvalid() && !V->GetIsNull() && V->GetAsBoolean()) Ids += std::to_string(R->GetID()) + " ";
    }
    return Ids;
  }
  std::string Listed(const std::string& Filter) {
    auto L = Items->CreateRecordList(Filter, {});
    std::string Ids;
    for (int I = 0; I < L->GetCount(); ++I) Ids += std::to_string(L->GetRecords(I)->GetID()) + " ";
    return Ids;
  }
  std::string Viewed(const std::string& Filter) {
    auto V = Items->CreateView(Filter, {});
    std::string Ids;
    for (int I = 0; I < V->GetRecordCount(); ++I) Ids += std::to_string(V->GetRecords(I)->GetID()) + " ";
    return Ids;
  }
  bool OnCells(const std::string& Filter) {
    auto* T = dynamic_cast<TVelaTable*>(Items.get());
    TVelaBoundExpr E(T->Schema(), T, T->Model(), false, Filter);
    return !TVelaPlainFilter(E).Empty();
  }
  // Each filter, decided on the cells, lists what the evaluator selects
  // under both null rules.
  void ExpectListedAsEvaluated(const std::vector<std::string>& Filters) {
    Ref<IKexEngine> Engine = Model->GetKexEngine();
    const bool Was = Engine->GetAnsiNulls();
    for (bool Ansi : {false, true}) {
      Engine->SetAnsiNulls(Ansi);
      for (const std::string& F : Filters) {
        SCOPED_TRACE(F + (Ansi ? " (nulls unknown)" : " (nulls plain)"));
        EXPECT_TRUE(OnCells(F));
        EXPECT_EQ(Listed(F), Evaluated(F));
      }
    }
    Engine->SetAnsiNulls(Was);
  }
  Ref<IVelaTable> Items;
};

TEST_F(CellFilterTest, ListsAndViewsSelectWhatTheEvaluatorSelects) {
  struct TCase {
    const char* Filter;
    bool OnCells;
  };
  const TCase Cases[] = {
      // integers against integers and floats, at the ends of their ranges
      {"N > 1", true},
      {"N >= 0", true},
      {"N = 10", true},
      {"N <> 10", true},
      {"N < 1.5", true},
      {"N <= 3", true},
      {"N > 2147483646.5", true},
      {"B > 2147483647", true},
      {"B < 0", true},
      {"B >= 9223372036854775807", true},
      {"B > 9.2e18", true},
      // floats near the number: within 1e-12 of their size they are equal
      {"Q > 10", true},
      {"Q = 10", true},
      {"Q >= 10", true},
      {"Q < 10", true},
      {"Q <> 10", true},
      {"Q = 10.0", true},
      {"Q > 0", true},
      // a negative number is an operator on a number: the evaluator's
      {"Q > -1", false},
      {"N <= -3", false},
      {"Q = 0", true},
      {"Q < 1e-299", true},
      // a written text looked for in a text: short, long, packed, empty
      {"Pos('混凝土', S) > 0", true},
      {"Pos('混凝土', S) = 1", true},
      {"Pos('混凝土', S) >= 3", true},
      {"Pos('混凝土', S) = 9", true},
      {"Pos('混凝土', S) > 0.5", true},
      {"Pos('ABCD4', S) > 0", true},
      {"Pos('4F01', S) = 15", true},
      {"Pos('', S) = 0", true},
      {"Pos('C30混凝土12', S) = 1", true},
      // numbers beyond any place in a text, and one between two places
      {"Pos('混凝土', S) < 1099511627776", true},
      {"Pos('混凝土', S) >= 1099511627777", true},
      {"Pos('混凝土', S) <= 1e300", true},
      {"Pos('混凝土', S) <> 1.5", true},
      // And and Or over them, a name read at several places
      {"(Q > 10) and (Pos('混凝土', S) > 0)", true},
      {"Q > 1 and Q < 11", true},
      {"N > 1 or Q < 0", true},
      {"(N > 1 or Pos('模板', S) > 0) and B <> 0", true},
      {"N < 0 or N > 5 or Pos('钢筋', S) = 1", true},
      // a null on one side: the other side alone does not decide
      {"N <> 1 or Q < 0", true},
      {"Q < 0 or N <> 1", true},
      {"N <> 1 and Q < 0", true},
      {"Q <= 0 and N >= 1", true},
      {"Pos('混凝土', S) = 0 or B > 3", true},
      {"B > 3 and Pos('混凝土', S) = 0", true},
      {"not (N > 1)", false},
      // left to the evaluator: other types, other shapes
      {"D > 43000", false},
      {"F = 1", false},
      {"C > 10", false},
      {"1 < N", false},
      {"N + 1 > 2", false},
      {"N > 1 and C > 2", false},
      {"S = 'ABCD4'", false},
      {"Pos(S, 'ABCD4') > 0", false},
      {"Pos('混凝土', S + '') > 0", false},
      {"N > 1 and S Is Null", false},
  };
  Ref<IKexEngine> Engine = Model->GetKexEngine();
  const bool Was = Engine->GetAnsiNulls();
  for (bool Ansi : {false, true}) {
    Engine->SetAnsiNulls(Ansi);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Filter) + (Ansi ? " (nulls unknown)" : " (nulls plain)"));
      EXPECT_EQ(OnCells(C.Filter), C.OnCells);
      const std::string Want = Evaluated(C.Filter);
      EXPECT_EQ(Listed(C.Filter), Want);
      EXPECT_EQ(Viewed(C.Filter), Want);
    }
  }
  Engine->SetAnsiNulls(Was);
  // The evaluator's answers the cases stand on, so that none of them
  // selects nothing or everything by accident.
  EXPECT_EQ(Listed("(Q >= 10) and (Pos('混凝土', S) > 0)"), "1 2 7 ");
  EXPECT_EQ(Listed("(Q > 10) and (Pos('混凝土', S) > 0)"), "");
  EXPECT_EQ(Listed("Q = 10"), "1 2 4 7 ");
  EXPECT_EQ(Listed("Pos('混凝土', S) = 9"), "8 ");
}

// A list is decided a block of records at a time: blocks where the cells
// decide every record, a block where nulls leave some to the evaluator
// (at its first and last place too), and a short block at the end, all
// select what the evaluator selects, in table order.
TEST_F(CellFilterTest, ListsDecidedBlockByBlockSelectWhatTheEvaluatorSelects) {
  constexpr int Block = int(TVelaPlainFilter::BlockSize);
  const char* Texts[] = {"C30混凝土12", "C15混凝土垫层96", "模板", "0123456789ABCD4F0123456789ABCDEF", "钢筋混凝土", ""};
  // The fixture's twelve records stand first; these fill three more blocks
  // and part of a fourth.
  const int Count = 3 * Block + 7;
  auto InOpenBlock = [&](int I) { return (I + 12) / Block == 2; };
  for (int I = 0; I < Count; ++I) {
    auto R = Items->NewRecord();
    const int Place = I + 12;
    const bool Edge = Place % Block == 0 || Place % Block == Block - 1;
    if (!(InOpenBlock(I) && (I % 5 == 0 || Edge))) R->SetAsInteger("N", (I * 7) % 11 - 5);
    if (!(InOpenBlock(I) && I % 7 == 3)) R->SetAsFloat("Q", (I % 9) * 2.5);
    if (!(InOpenBlock(I) && I % 11 == 4)) R->SetAsString("S", Texts[I % 6]);
    R->SetAsString("B", std::to_string(int64_t(I - 200) * 1000000007));
    Items->Append(R);
  }
  const char* Filters[] = {
      "(Q > 10) and (Pos('混凝土', S) > 0)",
      "Q >= 10 and Pos('混凝土', S) > 0",
      "N <> 1 or Q < 0",
      "B > 3 and Pos('混凝土', S) = 0",
      "Q = 10",
      "Pos('4F01', S) = 15",
      "(N > 1 or Pos('模板', S) > 0) and B <> 0",
      "N < 0 or N > 5 or Pos('钢筋', S) = 1",
  };
  Ref<IKexEngine> Engine = Model->GetKexEngine();
  const bool Was = Engine->GetAnsiNulls();
  for (bool Ansi : {false, true}) {
    Engine->SetAnsiNulls(Ansi);
    for (const char* F : Filters) {
      SCOPED_TRACE(std::string(F) + (Ansi ? " (nulls unknown)" : " (nulls plain)"));
      ASSERT_TRUE(OnCells(F));
      EXPECT_EQ(Listed(F), Evaluated(F));
    }
  }
  Engine->SetAnsiNulls(Was);
  // Neither none nor all of the records: the lists above had to choose.
  const int Selected = Items->CreateRecordList("(Q > 10) and (Pos('混凝土', S) > 0)", {})->GetCount();
  EXPECT_GT(Selected, Block / 4);
  EXPECT_LT(Selected, Count / 2);
}

// While a block is decided the records of the next one are asked of
// memory: only those handed in are read, however many follow, and the
// answers stay the cells' own. The blocks lie in arrays of exactly their
// size, so that the address checker sees a read past either of them.
TEST_F(CellFilterTest, ABlockReadsNoRecordOfTheNextBeyondThoseItIsGiven) {
  constexpr size_t Block = TVelaPlainFilter::BlockSize;
  for (int I = 0; I < int(2 * Block); ++I) {
    auto R = Items->NewRecord();
    R->SetAsFloat("Q", (I % 9) * 2.5);
    R->SetAsString("S", I % 3 ? "C30混凝土12" : "模板");
    Items->Append(R);
  }
  auto* T = dynamic_cast<TVelaTable*>(Items.get());
  const std::vector<Ref<TVelaRecord>>& All = T->Records();
  auto Copy = [&](size_t From, size_t Count) {
    auto Out = std::make_unique<Ref<TVelaRecord>[]>(Count);
    for (size_t I = 0; I < Count; ++I) Out[I] = All[From + I];
    return Out;
  };
  const auto First = Copy(0, Block);
  // The first condition reads the whole block; the ones after it ask.
  for (const char* Filter : {"(Q > 10) and (Pos('混凝土', S) > 0)", "(Q < 5) or (Pos('混凝土', S) = 0)", "Q > 10",
                             "(Pos('混凝土', S) > 0) and (Q > 10) and (Pos('C30', S) = 1)"}) {
    SCOPED_TRACE(Filter);
    TVelaBoundExpr E(T->Schema(), T, T->Model(), false, Filter);
    const TVelaPlainFilter Plain(E);
    ASSERT_FALSE(Plain.Empty());
    // The fixture's records stand first, nulls among them: those stay
    // undecided.
    uint64_t True = 0, False = 0;
    for (size_t I = 0; I < Block; ++I) {
      const int One = Plain.Decide(*First[I]);
      True |= uint64_t(One == 1) << I;
      False |= uint64_t(One == 0) << I;
    }
    ASSERT_NE(True, 0u);
    ASSERT_NE(False, 0u);
    for (size_t Next : {size_t(0), size_t(1), size_t(2), Block - 1, Block}) {
      const auto Following = Copy(Block, Next);
      const TVelaPlainFilter::TDecided D = Plain.DecideBlock(First.get(), Block, Following.get(), Next);
      EXPECT_EQ(D.True, True) << Next << " records following";
      EXPECT_EQ(D.False, False) << Next << " records following";
    }
  }
}

// Random filters over random records, the list against the evaluator (the
// same filter put where the cells cannot decide it): tables of a block's size and one either side of it,
// nulls, integers at their ends, floats near each other, -0 and texts of
// every length the search reads differently, with records deleted among
// them. Seeded, so that a failure names the table and filter it found.
TEST_F(CellFilterTest, RandomFiltersOverRandomRecordsSelectWhatTheEvaluatorSelects) {
  uint64_t Seed = 0x9E3779B97F4A7C15ull;
  auto Next = [&](uint64_t Below) {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return (Seed >> 33) % Below;
  };
  const char* Ints[] = {"0", "1", "5", "10", "2147483647", "2147483648", "9223372036854775807", "3000000000"};
  const char* Floats[] = {"0", "0.5", "10", "10.000000000001", "1e300", "1e-300", "9.2e18", "2.5"};
  const std::string Texts[] = {"",
                               "a",
                               "aaaaaaa",
                               "abcabcab",
                               "混凝土",
                               "C30混凝土12abcde",
                               "0123456789abcdef",
                               "0123456789abcdefa",
                               "钢筋钢筋钢筋钢筋混凝土",
                               "0123456789ABCD4F0123456789ABCDEF",
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                               std::string(63, 'b') + "a",
                               std::string(64, 'a'),
                               "a" + std::string(64, 'b'),
                               "模板混凝土垫层模板混凝土垫层模板混凝土垫层",
                               "acbaab混xxx土混凝土"};
  const char* Needles[] = {"a", "b", "aa", "ab", "ba", "混", "混凝土", "土", "abcdef", "0123456789abcdef",
                           "0123456789abcdefa", "4F01", "层", "bbbbbbbbbbbbbbba", "aab"};
  // A condition of at most Depth levels, mostly of the kinds decided on
  // the cells.
  std::function<std::string(int)> Condition = [&](int Depth) -> std::string {
    const char* Ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string Op = Ops[Next(6)];
    switch (Depth > 0 ? Next(8) : 4 + Next(4)) {
      case 0:
      case 1: return "(" + Condition(Depth - 1) + " and " + Condition(Depth - 1) + ")";
      case 2: return "(" + Condition(Depth - 1) + " or " + Condition(Depth - 1) + ")";
      case 3: return Next(4) ? "(" + Condition(Depth - 1) + " or " + Condition(Depth - 1) + ")"
                             : "not (" + Condition(Depth - 1) + ")";
      case 4: return std::string(Next(2) ? "N " : "B ") + Op + " " + Ints[Next(8)];
      case 5: return "Q " + Op + " " + (Next(2) ? Floats[Next(8)] : Ints[Next(8)]);
      default: {
        const char* Numbers[] = {"0", "1", "2", "3", "4", "16", "17", "0.5"};
        return "Pos('" + std::string(Needles[Next(15)]) + "', S) " + Op + " " + Numbers[Next(8)];
      }
    }
  };
  auto Fill = [&](int Count) {
    Items->Clear();
    const int64_t Big[] = {0, 1, -1, 10, INT64_MAX, INT64_MIN, 3000000000, -3000000000};
    const double Reals[] = {0.0, -0.0, 10, 10.000000000001, 9.999999999999, 1e300, -1e-300, 2.5};
    for (int I = 0; I < Count; ++I) {
      auto R = Items->NewRecord();
      if (Next(6)) R->SetAsInteger("N", int(Next(21)) - 5);
      if (Next(6)) R->SetAsString("B", std::to_string(Big[Next(8)]));
      if (Next(6)) R->SetAsFloat("Q", Reals[Next(8)]);
      if (Next(6)) R->SetAsString("S", Texts[Next(16)]);
      Items->Append(R);
    }
    // Cells of another kind than their fields' (as a retype leaves those
    // of records out of the table): the evaluator reads them by their kind.
    auto Fields = Items->GetTableSchema()->GetFieldSchemas();
    const int NAt = Fields->IndexOf("N"), BAt = Fields->IndexOf("B"), QAt = Fields->IndexOf("Q"), SAt = Fields->IndexOf("S");
    for (int K = 0; K < Count / 8; ++K) {
      auto* R = dynamic_cast<TVelaRecord*>(Items->GetRecords(int(Next(uint64_t(Count)))).get());
      switch (Next(9)) {
        case 0: R->SetCellRaw(NAt, TVelaCell(2.5)); break;
        case 1: R->SetCellRaw(NAt, TVelaCell("7")); break;
        case 2: R->SetCellRaw(BAt, TVelaCell("abc")); break;
        case 3: R->SetCellRaw(QAt, TVelaCell(int64_t(10))); break;
        case 4: R->SetCellRaw(QAt, TVelaCell(std::numeric_limits<double>::quiet_NaN())); break;
        case 5: R->SetCellRaw(SAt, TVelaCell(int64_t(5))); break;
        case 6: R->SetCellRaw(QAt, TVelaCell(std::numeric_limits<double>::infinity())); break;
        case 7: R->SetCellRaw(QAt, TVelaCell(-std::numeric_limits<double>::infinity())); break;
        default: R->SetCellRaw(SAt, TVelaCell(0.5)); break;
      }
    }
    // Records deleted from the middle close up the table.
    for (int K = 0; K < Count / 16; ++K) Items->Delete(int(Next(uint64_t(Items->GetRecordCount()))));
  };
  Ref<IKexEngine> Engine = Model->GetKexEngine();
  const bool Was = Engine->GetAnsiNulls();
  int Plain = 0, Chosen = 0;
  for (int Count : {0, 1, 127, 128, 129, 255, 256, 257, 300}) {
    Fill(Count);
    for (int Round = 0; Round < 24; ++Round) {
      const std::string F = Condition(int(Next(4)));
      Plain += OnCells(F);
      for (bool Ansi : {false, true}) {
        Engine->SetAnsiNulls(Ansi);
        SCOPED_TRACE(F + " over " + std::to_string(Count) + (Ansi ? " (nulls unknown)" : " (nulls plain)"));
        // Not twice leaves the filter to the evaluator, which reads the
        // same values as one record's EvalExpr without a parse per record.
        const std::string Want = Listed("not (not (" + F + "))");
        Chosen += !Want.empty();
        ASSERT_EQ(Listed(F), Want);
      }
    }
  }
  Engine->SetAnsiNulls(Was);
  // Most filters went the cells' way, and most lists had records to list.
  EXPECT_GT(Plain, 9 * 24 / 2);
  EXPECT_GT(Chosen, 9 * 24 / 2);
}

// Every road into a filter reads the values as the evaluator does: lists
// asked for again after writes, a live view that follows the writes, a
// static view, a record event beside the filter, and a table read back
// from its data block.
TEST_F(CellFilterTest, EveryRoadReadsTheValuesAsTheEvaluatorDoes) {
  const std::string Filter = "Q >= 10 and Pos('混凝土', S) > 0";
  auto Ids = [](const Ref<IVelaView>& V) {
    std::string S;
    for (int I = 0; I < V->GetRecordCount(); ++I) S += std::to_string(V->GetRecords(I)->GetID()) + " ";
    return S;
  };
  auto Live = Items->CreateView(Filter, {});
  EXPECT_EQ(Listed(Filter), "1 2 7 ");
  auto R = Items->FindByID(5);
  R->SetAsFloat("Q", 11);
  Items->FindByID(1)->SetAsString("S", "");
  Items->FindByID(2)->GetFieldByName("Q")->SetIsNull(true);
  EXPECT_EQ(Listed(Filter), "5 7 ");
  EXPECT_EQ(Ids(Live), "5 7 ");
  // A short text grown past the cell's own room, and a long one cut short.
  R->SetAsString("S", "钢筋钢筋钢筋钢筋钢筋混凝土");
  Items->FindByID(7)->SetAsString("S", "混凝");
  EXPECT_EQ(Listed(Filter), "5 ");
  EXPECT_EQ(Ids(Live), "5 ");
  EXPECT_EQ(Listed("Pos('混凝土', S) = 11"), "5 ");
  EXPECT_EQ(Ids(Items->CreateStaticView(Filter)), "5 ");
  EXPECT_EQ(Ids(Items->CreateView("N > 0", {})->CreateStaticView("Q > 0 or Pos('ABCD', S) = 1")), "1 5 6 7 9 ");
  auto L = Items->CreateRecordList("Q > -1e9", [](IVelaRecord* Rec) { return Rec->GetID() != 4; });
  EXPECT_EQ(L->GetCount(), 8);
  // Read back from its data block, the table's cells are the engine's own
  // again: the same records, under either null rule.
  TMemoryStream Block;
  dynamic_cast<TVelaTable*>(Items.get())->SaveToStream(Block, true, true);
  const std::string Before = Listed("N <> 1 or Q < 0");
  Block.SetPosition(0);
  dynamic_cast<TVelaTable*>(Items.get())->LoadFromStream(Block, true);
  EXPECT_EQ(Listed("N <> 1 or Q < 0"), Before);
  Ref<IKexEngine> Engine = Model->GetKexEngine();
  const bool Was = Engine->GetAnsiNulls();
  for (bool Ansi : {false, true}) {
    Engine->SetAnsiNulls(Ansi);
    for (const char* F : {"N <> 1 or Q < 0", "B > 3 and Pos('混凝土', S) = 0", "Q = 10", "Pos('4F01', S) = 15"})
      EXPECT_EQ(Listed(F), Evaluated(F)) << F << (Ansi ? " (nulls unknown)" : " (nulls plain)");
  }
  Engine->SetAnsiNulls(Was);
}

// Where a record's cells lie changes after it was made: a field removed
// from the end and another added there (the cells leave the record's block,
// and what the removed field held stays behind in it), a calculated field
// put before the stored ones (records made after keep cells by slot, one
// place before their fields' indexes, where a field of the same kind lies),
// and a table with more fields than a byte counts. Every filter reads the
// cells where the record keeps them now.
TEST_F(CellFilterTest, CellsAreReadWhereTheRecordKeepsThemNow) {
  auto Build = [&](const std::string& Text) {
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), Text);
    Model->SetMode(gmRuntime);
    Items = Table("Item");
  };
  auto Fields = [&] { return Items->GetTableSchema()->GetFieldSchemas(); };
  Build("database BusinessDB\ntable Item\nfield ID pk\nfield N int\nfield P int\nfield Q float\nfield S string\n");
  auto Fill = [&](int From, int Count, const char* TextField) {
    for (int I = From; I < From + Count; ++I) {
      auto R = Items->NewRecord();
      if (I % 5) R->SetAsInteger("N", I % 9);
      R->SetAsInteger("P", 8 - I % 9);
      if (I % 6) R->SetAsFloat("Q", (I % 7) * 0.5);
      if (I % 4) R->SetAsString(TextField, std::string(size_t(I % 23), 'a') + (I % 3 ? "混凝土" : "b"));
      Items->Append(R);
    }
  };
  Fill(0, 70, "S");
  // S goes and T comes at its place: the records made before hold T's
  // cells apart, and the texts S held are no longer theirs to read.
  Model->SetMode(gmDesign);
  Fields()->Delete(Fields()->IndexOf("S"));
  auto T = Fields()->Add(fkNormalData);
  T->SetFieldName("T");
  T->SetDataType(dtString);
  Model->SetMode(gmRuntime);
  for (int I = 0; I < 70; I += 3) Items->GetRecords(I)->SetAsString("T", I % 2 ? "模板" : "混凝土垫层");
  const std::vector<std::string> Filters = {"N > 3", "P <= 2", "Q < 2.5", "Pos('混凝土', T) > 0", "Pos('混凝土', T) = 0",
                                            "N > 3 or Q <= 1 and Pos('模板', T) = 1"};
  ExpectListedAsEvaluated(Filters);
  Model->SetMode(gmDesign);
  auto C = Fields()->Insert(1, fkCalc);
  C->SetFieldName("C");
  C->SetDataType(dtDouble);
  Ref<IVelaCalcFieldSchema> Calc;
  ASSERT_TRUE(Supports(C, Calc));
  Calc->SetCalcExpr("Q * 2");
  Model->SetMode(gmRuntime);
  Fill(100, 70, "T");
  ExpectListedAsEvaluated(Filters);
  // Fields at the 255th index and past it are read in full.
  std::string Wide = "database BusinessDB\ntable Item\nfield ID pk\n";
  for (int I = 1; I < 258; ++I) Wide += "field F" + std::to_string(I) + (I % 2 ? " int\n" : " string\n");
  Build(Wide);
  for (int I = 0; I < 65; ++I) {
    auto R = Items->NewRecord();
    for (int F : {1, 253, 254, 255, 256, 257})
      if ((I + F) % 5) {
        const std::string Name = "F" + std::to_string(F);
        if (F % 2) R->SetAsInteger(Name, (I * 7 + F) % 13);
        else R->SetAsString(Name, std::string(size_t((I + F) % 20), 'x') + ((I + F) % 3 ? "混凝土" : ""));
      }
    Items->Append(R);
  }
  ExpectListedAsEvaluated({"F253 > 5", "F255 < 6", "F257 >= 7", "Pos('混凝土', F254) > 0", "Pos('混凝土', F256) = 0",
                           "F255 > 2 and Pos('x', F256) = 1 or F1 = 4"});
}

// A float field against numbers of every size, with values placed just
// inside and just outside the band around the number outside which no value
// is near it, values near it by the evaluator's measure, the neighbours of
// the number, subnormals and the largest floats: the cells decide as the
// evaluator compares.
TEST_F(CellFilterTest, FloatsAtTheEdgesOfTheNumbersBandCompareAsTheEvaluatorDoes) {
  // Each number as the filter writes it and as the compiler reads it.
  const std::pair<const char*, double> Numbers[] = {{"0", 0},
                                                    {"1", 1},
                                                    {"10", 10},
                                                    {"0.5", 0.5},
                                                    {"123456789.123", 123456789.123},
                                                    {"9.2e18", 9.2e18},
                                                    {"1e300", 1e300},
                                                    {"8e307", 8e307},
                                                    {"1.7976931348623157e308", 1.7976931348623157e308},
                                                    {"4.9e-324", 4.9e-324},
                                                    {"1e-300", 1e-300},
                                                    {"9007199254740993", 9007199254740993.0}};
  const int QAt = Items->GetTableSchema()->GetFieldSchemas()->IndexOf("Q");
  for (const auto& [Number, B] : Numbers) {
    SCOPED_TRACE(Number);
    Items->Clear();
    const double Band = 1e-11 * (1 + 2 * std::fabs(B));
    const double Max = std::numeric_limits<double>::max();
    std::vector<double> Values = {B, -B, std::nextafter(B, Max), std::nextafter(B, -Max), 0.0, -0.0, Max, -Max,
                                  std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min()};
    for (double Near : {5e-13, 9e-13, 2e-12, 1e-11})
      for (int Side : {1, -1}) {
        Values.push_back(B * (1 + Side * Near));
        Values.push_back(B + Side * Near * (1 + std::fabs(B)));
      }
    for (double Edge : {0.99, 1.0, 1.01})
      for (int Side : {1, -1}) Values.push_back(B + Side * Band * Edge);
    for (double V : Values) {
      auto R = Items->NewRecord();
      Items->Append(R);
      dynamic_cast<TVelaRecord*>(Items->GetRecords(Items->GetRecordCount() - 1).get())->SetCellRaw(QAt, TVelaCell(V));
    }
    std::vector<std::string> Filters;
    for (const char* Op : {"=", "<>", "<", "<=", ">", ">="}) Filters.push_back(std::string("Q ") + Op + " " + Number);
    ExpectListedAsEvaluated(Filters);
  }
}

}  // namespace
