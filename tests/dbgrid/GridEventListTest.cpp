// The grid's event lists: the primary handler's place, firing order and
// its end, copies of records, and the one-shot expression parser.
#include "DBGridFixture.h"

#include "VelaExprParser.h"
#include "VelaGridEventContainer.h"

TEST(GridEventList, PrimaryHandlerTakesAndLeavesIndexZero) {
  TVelaGridNotifyEventList L;
  std::vector<std::string> Log;
  auto Handler = [&](const char* Name) { return [&Log, Name](QObject*, bool&) { Log.push_back(Name); }; };
  EXPECT_FALSE(L.GetPrimary());
  L.SetPrimary(nullptr);  // nothing to remove
  EXPECT_EQ(L.GetCount(), 0);
  EXPECT_FALSE(L.Fire(nullptr));
  L.SetPrimary(Handler("a"));
  L.SetPrimary(Handler("b"));
  ASSERT_EQ(L.GetCount(), 1);
  L.Fire(nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"b"}));
  L.SetPrimary(nullptr);
  EXPECT_EQ(L.GetCount(), 0);
  EXPECT_FALSE(L.HasPrimary());
  EXPECT_FALSE(L.GetPrimary());
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { L.GetItem(0); }), "下标访问越界");
  try {
    L.GetItem(-1);
  } catch (const EVelaException& E) {
    EXPECT_EQ(E.GetCode(), 50);
  }
}

TEST(GridEventList, FiringStopsAtTheFirstHandlerThatHandles) {
  // A list with more than the primary: the grid's own handlers come after.
  struct TList : TVelaGridQueryReadOnlyEventList {
    void Append(const TEvent& E) { FHandlers.push_back(E); }
  } L;
  std::vector<int> Calls;
  L.Append([&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, bool& RO, bool&) {
    Calls.push_back(1);
    RO = true;
  });
  L.Append([&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, bool&, bool& Handled) {
    Calls.push_back(2);
    Handled = true;
  });
  L.Append([&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, bool&, bool&) {
    Calls.push_back(3);
  });
  bool ReadOnly = false;
  EXPECT_TRUE(L.Fire(nullptr, 1, 2, nullptr, nullptr, ReadOnly));
  EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ReadOnly);  // "var" parameters reach the caller

  // The primary goes in front of the others.
  Calls.clear();
  L.SetPrimary([&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, bool&, bool&) {
    Calls.push_back(0);
  });
  L.Fire(nullptr, 1, 2, nullptr, nullptr, ReadOnly);
  EXPECT_EQ(Calls, (std::vector<int>{0, 1, 2}));

  // A handler that raises ends the firing and reaches the caller.
  L.SetPrimary([&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, bool&, bool&) {
    throw EVelaException("stop", -1);
  });
  Calls.clear();
  EXPECT_THROW(L.Fire(nullptr, 1, 2, nullptr, nullptr, ReadOnly), EVelaException);
  EXPECT_TRUE(Calls.empty());
}

TEST(GridEventList, HandlersSeeCopiesOfRecordsAndTheListAsItWas) {
  struct TList : TVelaGridBeforeMoveCurrentEventList {
    void Append(const TEvent& E) { FHandlers.push_back(E); }
  } L;
  TGridCoord Old{1, 2}, New{3, 4};
  std::vector<int> Seen;
  L.Append([&](QObject*, const TGridCoord& O, const TGridCoord& N, TMoveReason R, bool& CanMove, bool&) {
    Old.X = 100;  // the caller's value changes; the handlers' copy does not
    Seen.push_back(O.X);
    Seen.push_back(N.Y);
    EXPECT_EQ(R, mrProgram);
    CanMove = false;
    // A handler that changes the list changes the next firing only.
    L.SetPrimary([&](QObject*, const TGridCoord&, const TGridCoord&, TMoveReason, bool&, bool&) { Seen.push_back(-1); });
  });
  L.Append([&](QObject*, const TGridCoord& O, const TGridCoord&, TMoveReason, bool&, bool&) { Seen.push_back(O.X); });
  bool CanMove = true;
  EXPECT_FALSE(L.Fire(nullptr, Old, New, mrProgram, CanMove));
  EXPECT_EQ(Seen, (std::vector<int>{1, 4, 1}));
  EXPECT_FALSE(CanMove);
  EXPECT_EQ(L.GetCount(), 3);
}

TEST(GridEventList, PlainNotificationsReachEveryHandler) {
  struct TList : TVelaNotifyEventList {
    void Append(const TNotifyEvent& E) { FHandlers.push_back(E); }
  } L;
  QObject Grid;
  std::vector<QObject*> Senders;
  L.SetPrimary([&](QObject* S) { Senders.push_back(S); });
  L.Append([&](QObject* S) { Senders.push_back(S); });
  L.Fire(&Grid);
  EXPECT_EQ(Senders, (std::vector<QObject*>{&Grid, &Grid}));
}

TEST(VelaExprParser, EvaluatesOnceWithBracketsAndBracesLeftAlone) {
  Ref<IKexEngine> Engine = VelaDefaultKexEngine();
  struct {
    const char* Text;
    const char* Result;
  } const Cases[] = {{"1 + 2 {a comment}", "3"}, {"'a' + 'b'", "ab"}};
  for (const auto& C : Cases) {
    TVelaCustomExprParser P(Engine, C.Text);
    P.GetParser()->Evaluate();
    EXPECT_EQ(P.GetResult()->GetAsString(), C.Result) << C.Text;
  }
  // The constant callback stands for names the engine does not know.
  TVelaCustomExprParser P(Engine, "Rate * 2", {}, [](void*, const std::string& Name, std::string& Text) {
    if (Name != "Rate") return false;
    Text = "21";
    return true;
  });
  P.GetParser()->Evaluate();
  EXPECT_EQ(P.GetResult()->GetAsInteger(), 42);
  EXPECT_THROW(TVelaCustomExprParser(nullptr, "1"), EAssertionFailed);
}
