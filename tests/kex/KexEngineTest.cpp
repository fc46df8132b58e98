/*
 * Tests the engine object. It covers the process-wide default engine seen from several threads,
 * null semantics that each engine keeps for itself, and registries shared while threads parse and
 * plug-ins register. It also shows how a binder supplies variable types at parse time and values
 * at each evaluation. The binder test drives a parsed filter over several records by swapping the
 * record the binder points at between evaluations. It then renames a variable in the tree to show
 * that only the renamed node is bound again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "KexData.h"
#include "KexEngine.h"
#include "KexTestUtils.h"

namespace {

TEST(KexEngine, DefaultEngineIsOneInstanceForEveryThread) {
  std::vector<IKexEngine*> Seen(8);
  std::vector<std::thread> Threads;
  for (size_t I = 0; I < Seen.size(); ++I)
    Threads.emplace_back([&Seen, I] { Seen[I] = KexGetDefaultEngine().get(); });
  for (std::thread& T : Threads) T.join();
  // All eight threads must see the same default instance, while KexCreateEngine returns a separate
  // engine.
  for (IKexEngine* E : Seen) EXPECT_EQ(E, Seen[0]);
  EXPECT_NE(KexCreateEngine().get(), Seen[0]);
}

TEST(KexEngine, EnginesKeepTheirOwnNullSemantics) {
  Ref<IKexEngine> A = KexCreateEngine(), B = KexCreateEngine();
  A->SetAnsiNulls(true);
  // Setting ANSI nulls on the engine is reflected in its data type center.
  EXPECT_TRUE(A->GetDataTypeCenter()->GetAnsiNulls());
  EXPECT_EQ(KexEval(A.get(), "Null = Null").Text, "null");
  // With ANSI nulls on, Null = Null is null. The other engine keeps the default and gives True.
  EXPECT_EQ(KexEval(B.get(), "Null = Null").Text, "True");
}

class TCountFunction : public TInterfacedObject, public virtual IKexFunction {
public:
  explicit TCountFunction(std::string Name) : FName(std::move(Name)) {}
  std::string Name() override { return FName; }
  std::string Catalog() override { return std::string(); }
  std::string Description() override { return std::string(); }
  TKexFuncType FuncType() override { return ftFunction; }
  uint8_t Priority() override { return fpFunction; }
  uint8_t ResultDataType() override { return edtInteger; }
  bool IsAbstract() override { return false; }
  Ref<IKexDataTypeCenter> GetDataTypeCenter() override { return FCenter; }
  void SetDataTypeCenter(const Ref<IKexDataTypeCenter>& Value) override { FCenter = Value; }
  std::string ParamProposal() override { return std::string(); }
  // The function matches only a call with no arguments, and it always yields 1.
  TKexDataMatchType MatchParam(int32_t Count, const TKexNodeList&) override { return Count == 0 ? dmtExact : dmtNone; }
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override { Result->SetAsInteger(1); }

private:
  std::string FName;
  Ref<IKexDataTypeCenter> FCenter;
};

// Jobs on several threads parse on the shared engine while plug-ins are
// registered; run under the sanitizers this shows the registries hold.
TEST(KexEngine, SharedRegistriesStandConcurrentUse) {
  Ref<IKexEngine> Engine = KexCreateEngine();
  std::atomic<bool> Failed{false};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 200; ++I) {
        Ref<IKexParser> P = Engine->CreateParser();
        // Length('abc') + 2 is 5 > 4 and Pos('b', 'abc') is 2, so every run must be True. A False
        // from any thread marks the failure.
        P->SetExpression("(Length('abc') + 2 > 4) And (Pos('b', 'abc') = 2)");
        P->Evaluate();
        if (!P->GetResult()->GetAsBoolean()) Failed = true;
      }
    });
  Threads.emplace_back([&] {
    for (int I = 0; I < 200; ++I)
      Engine->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TCountFunction>("F" + std::to_string(I % 20))));
  });
  for (std::thread& T : Threads) T.join();
  EXPECT_FALSE(Failed);
  // After all threads have joined, a registered name resolves and runs.
  EXPECT_EQ(KexEval(Engine.get(), "F3()").Text, "1");
}

// A record context as the data-platform engine provides one: a binder that
// knows the fields of the current record.
class TMapBinder : public TInterfacedObject, public virtual IKexBinder {
public:
  // Both maps compare keys case-blindly, so the expression's "qty" finds "Qty".
  std::map<std::string, uint8_t, TKexCaseBlindLess> Types;
  std::map<std::string, Variant, TKexCaseBlindLess>* Record = nullptr;
  int Binds = 0;

  // BindVar is called at parse time. It counts each call, gives a known name its field type, and
  // returns false for an unknown name.
  bool BindVar(IKexVarNode* Node) override {
    ++Binds;
    auto It = Types.find(Node->GetVarCode());
    if (It == Types.end()) return false;
    Node->SetDataType(It->second);
    return true;
  }
  void GetVarValue(IKexVarNode* Node, IKexData* Value) override {
    // The value to fill must be the node's own data object.
    EXPECT_EQ(Value, Node->GetData().get());
    // std::map operator[] inserts a default-constructed Variant for a field that the row lacks.
    Value->SetAsVariant((*Record)[Node->GetVarCode()]);
  }
};

TEST(KexEngine, BinderResolvesVariablesPerRecord) {
  Ref<IKexEngine> Engine = KexCreateEngine();
  auto Binder = MakeRef<TMapBinder>();
  Binder->Types = {{"Qty", edtFloat}, {"Name", edtString}, {"Other", edtFloat}};
  std::vector<std::map<std::string, Variant, TKexCaseBlindLess>> Rows = {
      {{"Qty", Variant(12.0)}, {"Name", Variant("C30混凝土")}},
      {{"Qty", Variant(8.0)}, {"Name", Variant("混凝土")}},
      {{"Qty", Variant(20.0)}, {"Name", Variant("模板")}},
      {{"Qty", Variant::Null()}, {"Name", Variant("混凝土")}},
      {{"Qty", Variant(11.0)}, {"Name", Variant::Null()}},
      {{"Qty", Variant(30.0)}, {"Name", Variant("混凝土垫层")}},
  };
  Ref<IKexParser> P = Engine->CreateParser();
  // The binder has to be set before SetExpression, because variables are bound while the text is
  // parsed.
  P->SetBinder(Ref<IKexBinder>(Binder.get()));
  P->SetExpression("(qty > 10) and (Pos('混凝土', Name) > 0)");
  EXPECT_EQ(P->GetResultDataType(), edtBoolean);
  std::string Hits;
  for (size_t I = 0; I < Rows.size(); ++I) {
    Binder->Record = &Rows[I];
    P->Evaluate();
    if (P->GetResult()->GetAsBoolean()) Hits += std::to_string(I);
  }
  // Row 0 (12, a name containing the text) and row 5 (30) pass. Row 1 has Qty 8 and row 2 a
  // different name. Rows 3 and 4 have a null Qty or Name, so the condition is not true.
  EXPECT_EQ(Hits, "05");

  // A renamed variable is bound again before it is read.
  int Before = Binder->Binds;
  P->VisitNode(
      toInOrder,
      [](void*, IKexNode* N, bool&) {
        Ref<IKexVarNode> V;
        // Only the variable named qty, matched case-blindly, is renamed to Other.
        if (Supports<IKexVarNode>(N, V) && SameText(V->GetVarCode(), "qty")) V->SetVarCode("Other");
      },
      nullptr);
  Rows[0]["Other"] = Variant(1.0);
  Binder->Record = &Rows[0];
  P->Evaluate();
  // Other is 1.0 in row 0, so 1 > 10 makes the whole condition false.
  EXPECT_FALSE(P->GetResult()->GetAsBoolean());
  // Exactly one new BindVar call shows that only the renamed node was bound again.
  EXPECT_EQ(Binder->Binds, Before + 1);

  // A name the context does not know is an error at its position.
  EXPECT_EQ(KexErrorOffset(P.get(), "Qty + Missing"), 7);
}

}  // namespace
