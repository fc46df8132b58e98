// What reading computed fields costs in memory, and what running out of it
// does: models made in code with an expression engine of their own, whose
// extra functions look at the heap or fail as an exhausted heap does.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../engine/VelaEngineFixture.h"
#include "../kex/KexTestUtils.h"
#include "KexIntf.h"
#include "VelaModel.h"
#include "VelaModelXML.h"
#include "VelaRecordBinder.h"

namespace {

size_t GHeapSeen = 0;

int GCalls = 0;

// "Probe()" notes the heap in use and gives an empty text; "Exhaust()"
// fails as an allocation does when memory runs out; "Next()" gives 1, 2, 3
// ... as text, one more each time it is called.
class TTestFunction final : public TKexTestTextFunction {
public:
  using TKexTestTextFunction::TKexTestTextFunction;
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override {
    if (FName == "Exhaust") throw std::bad_alloc();
    if (FName == "Next") return Result->SetAsString(std::to_string(++GCalls));
    GHeapSeen = KexHeapBytesInUse();
    Result->SetAsString("");
  }
};

class ExprMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    Kex = VelaDefaultEngine()->CreateKexEngine();
    for (const char* Name : {"Probe", "Exhaust", "Next"})
      Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TTestFunction>(Name)));
  }

  static void AddCalc(const Ref<IVelaTable>& T, const std::string& Name, TVelaDataType Type, const std::string& Expr) {
    auto F = T->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
    F->SetFieldName(Name);
    F->SetDataType(Type);
    Ref<IVelaCalcFieldSchema> C;
    if (Supports(F, C)) C->SetCalcExpr(Expr);
  }

  // A model file of one table whose calculated text fields compute the
  // given expressions, with one record, read into a model of Kex.
  Ref<IVelaRecord> ReadModelFile(const std::vector<std::pair<std::string, std::string>>& Fields) {
    auto Made = VelaDefaultEngine()->CreateModel(false, Kex);
    auto T = AddTable(AddDatabase(Made, "BusinessDB"), "", "Item", {{"ID", fkPrimaryKey, dtLongInt}});
    for (const auto& [Name, Expr] : Fields) AddCalc(T, Name, dtText, Expr);
    Made->SetMode(gmRuntime);
    T->Append(T->NewRecord());
    const std::string File = TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(Made.get()));
    Model = VelaDefaultEngine()->CreateModel(false, Kex);
    TVelaModelXMLReader::ReadText(File, dynamic_cast<TVelaModel*>(Model.get()));
    Model->SetMode(gmRuntime);
    return Model->FindTable("", "Item")->GetRecords(0);
  }

  // Table Item (ID, N a number, S a text) of three records in a model of
  // Kex, with the given calculated fields (name, type, text).
  Ref<IVelaTable> Items(const std::vector<std::tuple<std::string, TVelaDataType, std::string>>& Fields) {
    Model = VelaDefaultEngine()->CreateModel(false, Kex);
    auto T = AddTable(AddDatabase(Model, "BusinessDB"), "", "Item",
                      {{"ID", fkPrimaryKey, dtLongInt}, {"N", fkNormalData, dtDouble}, {"S", fkNormalData, dtString}});
    for (const auto& [Name, Type, Expr] : Fields) AddCalc(T, Name, Type, Expr);
    Model->SetMode(gmRuntime);
    for (int I = 1; I <= 3; ++I) {
      auto R = T->NewRecord();
      R->SetAsFloat("N", I);
      R->SetAsString("S", "s" + std::to_string(I));
      T->Append(R);
    }
    return T;
  }
  size_t KeptBytes() { return VelaCalcKeptBytes(dynamic_cast<TVelaModel*>(Model.get())->CalcCache()); }

  Ref<IKexEngine> Kex;
  Ref<IVelaModel> Model;
};

// What a model may keep of its parses, set for a test.
class TCalcBudget {
public:
  explicit TCalcBudget(size_t Bytes) : FSaved(VelaSetCalcBudget(Bytes)) {}
  ~TCalcBudget() { VelaSetCalcBudget(FSaved); }
  TCalcBudget(const TCalcBudget&) = delete;
  TCalcBudget& operator=(const TCalcBudget&) = delete;

private:
  size_t FSaved;
};

// First, then Next Terms - 1 times.
std::string Chain(const std::string& First, const std::string& Next, int Terms) {
  std::string Text = First;
  for (int I = 1; I < Terms; ++I) Text += Next;
  return Text;
}

// The first read of a calculated field that joins a long chain of texts
// holds the text about once while it computes, not once per operator.
TEST_F(ExprMemoryTest, CalculatedTextChainsOfAModelFileHoldTheirTextOnce) {
  const int Pieces = 2000;
  const std::string Piece = "'" + std::string(40, 'x') + "'";
  std::string Chain = Piece;
  for (int I = 1; I < Pieces; ++I) Chain += " + " + Piece;
  const size_t Text = size_t(Pieces) * 40;
  auto R = ReadModelFile({{"Joined", Chain}, {"Probed", Chain + " + Probe()"}});
  EXPECT_TRUE(R->GetAsString("Joined") == std::string(Text, 'x'));
  const size_t Before = KexHeapBytesInUse();
  EXPECT_EQ(R->GetAsString("Probed").size(), Text);
  // Seen at the end of the chain: the parsed chain (a few hundred bytes an
  // operand) and the text so far; a copy per operator would be 80 MB.
  const size_t Held = GHeapSeen - Before;
  EXPECT_LE(Held, 3 * Text + size_t(Pieces) * 1024) << Held << " bytes held";
}

// A name costs a kept parse about what a literal does, however often it is
// written: every place of one name reads the one variable it is bound to.
// Each place still reads the value itself.
TEST_F(ExprMemoryTest, ANameCostsAKeptParseAboutWhatALiteralDoes) {
  const int Terms = 10000;
  const struct {
    const char* Term;
    TVelaDataType Type;
    std::string Value;  // of record 1
    size_t Bound;       // bytes per term
  } Cases[] = {
      // Two cells of 40 bytes and the tokens.
      {" + 1", dtDouble, std::to_string(Terms), 96},
      {" + N", dtDouble, std::to_string(Terms), 96},
      {" + S", dtText, Chain("s1", "s1", Terms), 112},
      {" + Item.N.sum", dtDouble, std::to_string(6 * Terms), 112},
      {" + Item.N[ID = 1].sum", dtDouble, std::to_string(Terms), 112},
      {" + N * 2", dtDouble, std::to_string(2 * Terms), 192},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Term);
    const std::string Term = C.Term;
    const std::string First = Term.substr(3), Text = Chain(First, Term, Terms);
    auto R = Items({{"F", C.Type, Text}})->GetRecords(0);
    const size_t Before = KexHeapBytesInUse();
    ASSERT_FALSE(R->GetFieldByName("F")->GetIsInvalid());
    const size_t Held = KexHeapBytesInUse() - Before;
    EXPECT_EQ(R->GetAsString("F"), C.Value);
    EXPECT_LE(Held / Terms, C.Bound) << Held << " bytes held";
  }
  // A field whose every read is another value, read twice in one
  // expression: each place has its own.
  auto T = Items({{"Step", dtLongInt, "Next()"}});
  GCalls = 0;
  EXPECT_EQ(T->GetRecords(0)->EvalExpr("Step - Step * 10 + Step")->GetAsInteger(), 1 - 20 + 3);
  EXPECT_EQ(T->CreateRecordList("Step = Step", {})->GetCount(), 0);
  // A place renamed is read under its new name, the others keep theirs:
  // the first place, whose variable the others read, and one a walk gave
  // its object.
  auto* Own = dynamic_cast<TVelaTable*>(T.get());
  TVelaBoundExpr E(Own->Schema(), Own, dynamic_cast<TVelaModel*>(Model.get()), false, "N + N * 10 + N * 100");
  Ref<IKexBinaryOperatorNode> Root;
  ASSERT_TRUE(Supports(E.Parser()->GetRoot(), Root));
  auto* First = dynamic_cast<IKexBinaryOperatorNode*>(Root->GetLeftParam())->GetLeftParam();
  dynamic_cast<IKexVarNode*>(First)->SetVarCode("ID");
  T->GetRecords(1)->SetAsFloat("N", 5);
  EXPECT_EQ(E.Eval(Own->ByID(2)).AsInteger(), 2 + 5 * 10 + 5 * 100);
  std::vector<IKexVarNode*> Places;
  E.Parser()->VisitNode(
      toPreOrder,
      [&](void*, IKexNode* N, bool&) {
        if (auto* V = dynamic_cast<IKexVarNode*>(N)) Places.push_back(V);
      },
      nullptr);
  ASSERT_EQ(Places.size(), 3u);
  Places[1]->SetVarCode("Step");
  GCalls = 0;
  EXPECT_EQ(E.Eval(Own->ByID(2)).AsInteger(), 2 + 1 * 10 + 5 * 100);
  EXPECT_EQ(E.Parser()->GetExpression(), "ID + Step * 10 + N * 100");
}

// The parses a model keeps are counted as what they hold, not by their
// text: past the bound the least recently read go, whatever the shapes of
// the texts, and what is held stays within it. Calculated fields and the
// texts of an expression field (one parse kept per text) alike.
TEST_F(ExprMemoryTest, KeptParsesStayWithinTheBoundWhateverTheirText) {
  const size_t Budget = size_t(2) << 20;
  const TCalcBudget Bound(Budget);
  const int Terms = 1000, EachShape = 4;
  const std::pair<const char*, TVelaDataType> Shapes[] = {
      {" + N", dtDouble},
      {" + N * 2", dtDouble},
      {" + S", dtText},
      {" + 'b'", dtText},
      {" + Item.N[ID = 1].sum", dtDouble},
      {" + IIF(N > 0, 1, 2)", dtDouble},
  };
  std::vector<std::tuple<std::string, TVelaDataType, std::string>> Fields;
  for (const auto& [Term, Type] : Shapes)
    for (int I = 0; I < EachShape; ++I)
      Fields.emplace_back("F" + std::to_string(Fields.size()), Type, std::to_string(I) + Chain("", Term, Terms + 1));
  auto T = Items(Fields);
  Model->SetMode(gmDesign);
  auto E = T->GetTableSchema()->GetFieldSchemas()->Add(fkExpr);
  E->SetFieldName("E");
  E->SetDataType(dtDouble);
  Model->SetMode(gmRuntime);
  for (int Rec = 0; Rec < 3; ++Rec)
    T->GetRecords(Rec)->GetFieldByName("E")->SetExpression(std::to_string(Rec) + Chain("", " + N * ID", Terms + 1));
  const size_t Before = KexHeapBytesInUse();
  for (int Round = 0; Round < 2; ++Round)
    for (int Rec = 0; Rec < 3; ++Rec) {
      for (const auto& F : Fields) ASSERT_FALSE(T->GetRecords(Rec)->GetFieldByName(std::get<0>(F))->GetIsInvalid());
      EXPECT_EQ(T->GetRecords(Rec)->GetAsFloat("E"), Rec + (Rec + 1.0) * (Rec + 1) * Terms);
    }
  const size_t Held = KexHeapBytesInUse() - Before;
  EXPECT_LE(KeptBytes(), Budget);
  // Beside the parses: the blocks the heap keeps for reuse.
  EXPECT_LE(Held, Budget + Budget / 8) << Held << " bytes held";
  EXPECT_EQ(T->GetRecords(2)->GetAsString("F0"), std::to_string(3 * Terms));
}

// A text whose one parse holds more than a model may keep is read as any
// other, and not kept: each read parses it again.
TEST_F(ExprMemoryTest, ATextWhoseParsePassesTheBoundIsReadWithoutBeingKept) {
  const size_t Budget = size_t(1) << 20;
  const TCalcBudget Bound(Budget);
  const int Terms = 5000;
  auto T = Items({{"Big", dtDouble, Chain("0", " + IIF(N > 1, 1, 2)", Terms + 1)},
                  {"Small", dtDouble, "N * 2"}});
  const size_t Before = KexHeapBytesInUse();
  for (int Rec = 0; Rec < 3; ++Rec) {
    EXPECT_EQ(T->GetRecords(Rec)->GetAsFloat("Small"), 2.0 * (Rec + 1));
    const size_t Parses = VelaCalcParseCount();
    EXPECT_EQ(T->GetRecords(Rec)->GetAsFloat("Big"), Rec == 0 ? 2.0 * Terms : Terms);
    EXPECT_EQ(T->GetRecords(Rec)->GetAsFloat("Big"), Rec == 0 ? 2.0 * Terms : Terms);
    EXPECT_EQ(VelaCalcParseCount() - Parses, 2u);
  }
  const size_t Held = KexHeapBytesInUse() - Before;
  EXPECT_LE(KeptBytes(), Budget);
  EXPECT_LE(Held, Budget) << Held << " bytes held";
}

TEST_F(ExprMemoryTest, RunningOutOfMemoryFailsTheReadNotTheValue) {
  auto R = ReadModelFile({{"Note", "'a' + 'b' + Exhaust()"}, {"Outer", "Note + 'c'"}, {"Broken", "1 Div 0"}});
  const struct {
    const char* Road;
    std::function<void()> Run;
    const char* Named;  // what the message names
  } Cases[] = {
      {"reading the field", [&] { (void)R->GetAsString("Note"); }, "Note"},
      {"asking whether it can be computed", [&] { (void)R->GetFieldByName("Note")->GetIsInvalid(); }, "Note"},
      {"a field computed from it", [&] { (void)R->GetAsString("Outer"); }, "Outer"},
      {"an expression on the record", [&] { (void)R->EvalExpr("UpperCase(Exhaust())"); }, ""},
      {"a filter", [&] { (void)Model->FindTable("", "Item")->CreateRecordList("Exhaust() = ''"); }, ""},
      {"a query", [&] { (void)Model->ExecuteSQL("select ID from Item where Note = ''", false); }, "Note"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Road);
    try {
      C.Run();
      ADD_FAILURE() << "nothing raised";
    } catch (const EKexOutOfMemory& E) {
      EXPECT_NE(std::string(E.what()).find("内存不足"), std::string::npos) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.Named), std::string::npos) << E.what();
    } catch (const std::exception& E) {
      ADD_FAILURE() << "raised as something else: " << E.what();
    }
  }
  // A value that cannot be computed is still only that.
  EXPECT_TRUE(R->GetFieldByName("Broken")->GetIsInvalid());
}


// A sorted table looks after a design edit whether its records are still
// in its order: memory running out while it looks fails that Seek, and the
// next one looks again.
TEST_F(ExprMemoryTest, ASortLookedAtWhenMemoryRanOutIsLookedAtAgain) {
  auto T = Items({{"Key", dtDouble, "N"}});
  T->Sort("Key");
  Model->SetMode(gmDesign);
  Ref<IVelaCalcFieldSchema> C;
  ASSERT_TRUE(Supports(T->GetTableSchema()->GetFieldSchemas()->Find("Key"), C));
  C->SetCalcExpr("IIF(S = 'x', Length(Exhaust()), -N)");
  Model->SetMode(gmRuntime);
  const auto Seek = [&]() -> std::string {
    try {
      return std::to_string(T->Seek(Variant(-2.0), gsoFirst));
    } catch (const EKexOutOfMemory&) {
      return "out of memory";
    } catch (const std::exception& E) {
      return E.what();
    }
  };
  T->GetRecords(0)->SetAsString("S", "x");
  EXPECT_EQ(Seek(), "out of memory");
  T->GetRecords(0)->SetAsString("S", "s1");
  EXPECT_EQ(Seek(), "数据视图未排序");
}

// A sort whose key runs out of memory raises and leaves what it sorted in
// the order, and with the sort, it had: Seek still finds by the sort
// before, or refuses when there was none.
TEST_F(ExprMemoryTest, ASortThatRunsOutOfMemoryLeavesTheOrderItHad) {
  const struct {
    const char* Name;
    std::function<Ref<IVelaView>(const Ref<IVelaTable>&)> Of;
  } Sorted[] = {
      {"the table", [](const Ref<IVelaTable>& T) { return Ref<IVelaView>(T.get()); }},
      {"a live view", [](const Ref<IVelaTable>& T) { return T->CreateView("", {}); }},
      {"a static view", [](const Ref<IVelaTable>& T) { return T->CreateStaticView(""); }},
  };
  for (const auto& S : Sorted)
    for (const bool Before : {false, true}) {
      SCOPED_TRACE(std::string(S.Name) + (Before ? ", sorted before" : ", not sorted"));
      auto V = S.Of(Items({}));
      if (Before) V->Sort("N Desc");
      EXPECT_THROW(V->Sort("IIF(N = 2, Length(Exhaust()), N)"), EKexOutOfMemory);
      std::string Order;
      for (int I = 0; I < V->GetRecordCount(); ++I) Order += V->GetRecords(I)->GetAsString("N");
      EXPECT_EQ(Order, Before ? "321" : "123");
      if (Before) {
        EXPECT_EQ(V->Seek(Variant(1.0), gsoFirst), 2);
      } else {
        EXPECT_THROW(V->Seek(Variant(1.0), gsoFirst), EVelaException);
      }
    }
}

}  // namespace
