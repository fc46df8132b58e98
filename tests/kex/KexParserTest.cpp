#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AddressChecker.h"
#include "KexData.h"
#include "KexEngine.h"
#include "KexParser.h"
#include "KexTestUtils.h"
#include "SmallStack.h"

namespace {

struct TCase {
  const char* Text;
  uint8_t Type;
  const char* Value;
};

class KexParser : public ::testing::Test {
protected:
  Ref<IKexEngine> Engine = KexCreateEngine();

  void Check(const TCase& C) {
    SCOPED_TRACE(C.Text);
    TKexOutcome R = KexEval(Engine.get(), C.Text);
    EXPECT_EQ(R.Text, C.Value);
    EXPECT_EQ(int(R.Type), int(C.Type));
  }
};

TEST_F(KexParser, OperatorsPriorityAndTypes) {
  const TCase Cases[] = {
      {"1 + 2 * 3", edtInteger, "7"},
      {"(1 + 2) * 3", edtInteger, "9"},
      {"2 - 3 - 4", edtInteger, "-5"},
      {"-2 * 3", edtInteger, "-6"},
      {"- -2", edtInteger, "2"},
      {"7 / 2", edtFloat, "3.5"},
      {"7 Div 2", edtInteger, "3"},
      {"-7 div 2", edtInteger, "-3"},
      {"7 MOD 3", edtInteger, "1"},
      {"1 + 2.5", edtFloat, "3.5"},
      {"1.5e2", edtFloat, "150"},
      {"3000000000", edtInt64, "3000000000"},
      {"2147483647 + 1", edtInteger, "2147483648"},
      {"'a' + 'b'", edtString, "ab"},
      {"'a' + 1", edtString, "a1"},
      {"'it''s'", edtString, "it's"},
      {"'混凝土' + '模板'", edtString, "混凝土模板"},
      {"1 < 2 And 2 < 3", edtBoolean, "True"},
      {"True Or False And False", edtBoolean, "True"},
      {"(True Or False) And False", edtBoolean, "False"},
      {"Not True Or True", edtBoolean, "True"},
      {"Not (True Or True)", edtBoolean, "False"},
      {"Not 1 = 2", edtBoolean, "True"},
      {"true and FALSE", edtBoolean, "False"},
      {"6 And 3", edtInteger, "2"},
      {"6 Or 1", edtInteger, "7"},
      {"'b' > 'a'", edtBoolean, "True"},
      {"'B' = 'b'", edtBoolean, "False"},
      {"'10' = 10", edtBoolean, "True"},
      {"1.0 = 1", edtBoolean, "True"},
      {"0.1 + 0.2 = 0.3", edtBoolean, "True"},
      {"1 <> 1", edtBoolean, "False"},
      {"2 >= 2", edtBoolean, "True"},
      {"2 <= 1", edtBoolean, "False"},
      {"1 Is Null", edtBoolean, "False"},
      {"Null Is Null", edtBoolean, "True"},
      {"NullInteger Is Not Null", edtBoolean, "False"},
  };
  for (const TCase& C : Cases) Check(C);
}

TEST_F(KexParser, DateLiterals) {
  const TCase Cases[] = {
      {"\"2020-01-02\"", edtDatetime, "2020-01-02"},
      {"\"2020/1/2\"", edtDatetime, "2020-01-02"},
      {"\"2020-01-02 13:45:10\"", edtDatetime, "2020-01-02 13:45:10"},
      {"\"2020-01-02\" > \"2020-01-01\"", edtBoolean, "True"},
      {"\"2020-01-02\" - \"2020-01-01\"", edtFloat, "1"},
      {"\"2020-01-31\" + 1", edtDatetime, "2020-02-01"},
      {"\"2020-03-01\" - 1", edtDatetime, "2020-02-29"},
      {"\"2020-01-02\" = '2020-01-02'", edtBoolean, "True"},
      {"[\"2020-1-1\", \"2020-1-2\"]", edtDatetimeList, "2020-01-01"},
  };
  for (const TCase& C : Cases) Check(C);
}

TEST_F(KexParser, ListsAndIn) {
  const TCase Cases[] = {
      {"3 In [1, 2, 3]", edtBoolean, "True"},
      {"'x' In ['a', 'b']", edtBoolean, "False"},
      {"'b' in ['a', 'b']", edtBoolean, "True"},
      {"2.0 In [1, 2]", edtBoolean, "True"},
      {"1 In []", edtBoolean, "False"},
      {"Not (1 In [2])", edtBoolean, "True"},
      {"-1 In [-1, 5]", edtBoolean, "True"},
      {"[1, 2, 3]", edtIntegerList, "1"},
      {"[1, 2.5]", edtFloatList, "1"},
      {"['a', 'b']", edtStringList, "a"},
      {"[True]", edtBooleanList, "True"},
      {"[]", edtNullList, ""},
      {"[] Is Null", edtBoolean, "True"},
      {"[1] Is Not Null", edtBoolean, "True"},
  };
  for (const TCase& C : Cases) Check(C);

  // Long constant lists are searched sorted; the answers stay those of a scan.
  std::string Ints = "[", Texts = "[";
  for (int I = 40; I > 0; --I) {
    Ints += std::to_string(I * 3) + (I > 1 ? ", " : "]");
    Texts += "'k" + std::to_string(I * 3) + (I > 1 ? "', " : "']");
  }
  for (int X = -1; X <= 125; ++X) {
    bool Member = X > 0 && X % 3 == 0 && X <= 120;
    EXPECT_EQ(KexEval(Engine.get(), std::to_string(X) + " In " + Ints).Text, Member ? "True" : "False") << X;
    EXPECT_EQ(KexEval(Engine.get(), "'k" + std::to_string(X) + "' In " + Texts).Text, Member ? "True" : "False")
        << X;
  }
  EXPECT_EQ(KexEval(Engine.get(), "6.0 In " + Ints).Text, "True");
  EXPECT_EQ(KexEval(Engine.get(), "'6' In " + Ints).Text, "True");

  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("[NullInteger, 1, -2]");
  P->Evaluate();
  Ref<IKexListData> L;
  ASSERT_TRUE(Supports<IKexListData>(P->GetResult(), L));
  ASSERT_EQ(L->GetCount(), 3);
  EXPECT_TRUE(L->GetNullValues(0));
  EXPECT_EQ(L->GetIntegerValues(1), 1);
  EXPECT_EQ(L->GetIntegerValues(2), -2);
  EXPECT_THROW(L->GetIntegerValues(3), EKexError);
}

TEST_F(KexParser, TypedNulls) {
  const TCase Cases[] = {
      {"Null", edtNull, "null"},
      {"NullInteger", edtInteger, "null"},
      {"NullFloat", edtFloat, "null"},
      {"NullString", edtString, "null"},
      {"NullBoolean", edtBoolean, "null"},
      {"NullDatetime", edtDatetime, "null"},
      {"NullInt64", edtInt64, "null"},
      {"nullinteger + 1", edtInteger, "null"},
      {"NullFloat * 2", edtFloat, "null"},
      {"-NullInteger", edtInteger, "null"},
      {"[NullString, 'a']", edtStringList, ""},
  };
  for (const TCase& C : Cases) Check(C);
}

// Each row: expression, result without ANSI nulls, result with them.
TEST_F(KexParser, NullSemanticsFollowTheEngineFlag) {
  struct TNullCase {
    const char* Text;
    const char* Plain;
    const char* Ansi;
  };
  const TNullCase Cases[] = {
      {"Null = Null", "True", "null"},
      {"Null <> 1", "True", "null"},
      {"NullInteger = 1", "False", "null"},
      {"NullInteger < 1", "False", "null"},
      {"Not NullBoolean", "True", "null"},
      {"NullBoolean And False", "False", "False"},
      {"NullBoolean And True", "False", "null"},
      {"NullBoolean Or True", "True", "True"},
      {"NullBoolean Or False", "False", "null"},
      {"NullInteger + 1", "null", "null"},
      {"NullString + 'a'", "a", "null"},
      {"NullInteger In [1, NullInteger]", "True", "null"},
      {"2 In [1, NullInteger]", "False", "null"},
      {"1 In [1, NullInteger]", "True", "True"},
      {"NullInteger Is Null", "True", "True"},
      {"IsNull(NullInteger)", "True", "True"},
      {"Coalesce(NullInteger, 5)", "5", "5"},
      {"Length(NullString)", "0", "null"},
      {"Pos('a', NullString)", "0", "null"},
      {"NullOrEqual(NullInteger, 3)", "True", "True"},
  };
  for (bool Ansi : {false, true}) {
    Engine->SetAnsiNulls(Ansi);
    for (const TNullCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Text) + (Ansi ? " (ANSI)" : ""));
      EXPECT_EQ(KexEval(Engine.get(), C.Text).Text, Ansi ? C.Ansi : C.Plain);
    }
  }
}

TEST_F(KexParser, ErrorsCarryTheOffsetOfTheFault) {
  struct TErr {
    const char* Text;
    int Offset;
  };
  const TErr Cases[] = {
      {"1 +", 4},
      {"(1 + 2", 7},
      {"1 + * 2", 5},
      {"'abc", 1},
      {"1 + \"2020-13-45\"", 5},
      {"1 + \"2020", 5},
      {"Foo(1)", 1},
      {"1 + Pos(1)", 5},
      {"1 2", 3},
      {"'x' * 2", 5},
      {"True + 1", 6},
      {"[1, 'a']", 5},
      {"[1, x]", 5},
      {"1 In 2", 3},
      {"x Is 5", 6},
      {"1 ! 2", 3},
      {"T.F[a = 1", 4},
      {"1 / 0", 3},
      {"5 mod 0", 3},
      {"'混凝土' + )", 15},
      {"And", 1},
      {"", -1},
  };
  Ref<IKexParser> P = Engine->CreateParser();
  for (const TErr& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(KexErrorOffset(P.get(), C.Text), C.Offset);
  }
}

TEST_F(KexParser, HostileNestingEndsInAnErrorNotAStackOverflow) {
  const std::string Texts[] = {
      std::string(100000, '(') + "1" + std::string(100000, ')'),
      std::string(100000, '-') + "1",
      [] {
        std::string S;
        for (int I = 0; I < 50000; ++I) S += "Not ";
        return S + "True";
      }(),
      std::string(50000, '[') + "1",
      "Pos(" + std::string(50000, '(') + "'a'",
  };
  Ref<IKexParser> P = Engine->CreateParser();
  for (const std::string& T : Texts) EXPECT_THROW(P->SetExpression(T), EKexError);

  // Moderate depth still parses.
  std::string S = "1";
  for (int I = 0; I < 500; ++I) S += "+1";
  P->SetExpression(std::string(100, '(') + S + std::string(100, ')'));
  P->Evaluate();
  EXPECT_EQ(P->GetResult()->GetAsInteger(), 501);
}

// Nesting spread over texts parsed inside each other, or parsed while an
// evaluation holds its levels, has the one bound: a parse counts on from
// what encloses it, and knows how deep it went, those inside included.
TEST_F(KexParser, NestingCountsOnFromWhatEnclosesTheParse) {
  auto Levels = [&](const std::string& Text) {
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetExpression(Text);
    return dynamic_cast<TKexParser*>(P.get())->Levels();
  };
  const std::string Deep = std::string(200, '(') + "1" + std::string(200, ')');
  EXPECT_EQ(Levels("1 + 2"), 1);
  EXPECT_EQ(Levels(Deep), 201);
  {
    const TKexNesting Held(50, 1);
    EXPECT_EQ(Levels(Deep), 201);
    const TKexNesting More(10, 1);
    EXPECT_THROW(Levels(Deep), EKexError);
    EXPECT_THROW(TKexNesting(200, 1), EKexError);
  }
  // What was held is given back, after an error too.
  EXPECT_EQ(Levels(Deep), 201);
  {
    const TKexNesting Held(KexMaxDepth - 1, 1);
    EXPECT_EQ(Levels("1"), 1);
    EXPECT_THROW(Levels("(1)"), EKexError);
  }
  // Writing back whose token callback parses the condition of each name
  // and writes that back in turn, as callers collect the names inside
  // conditions: the nesting error ends it, not the stack.
  std::function<int(const std::string&)> NamesWithin = [&](const std::string& Text) {
    Ref<IKexParser> P = Engine->CreateParser();
    P->RegisterIgnoreCodeDelimiter('[', ']');
    P->SetExpression(Text);
    int Names = 0;
    P->GetExpression([&](void*, IKexNode* Node, std::string& Token) {
      if (!Node || Node->GetNodeType() != ntVar) return;
      ++Names;
      const size_t Open = Token.find('['), Close = Token.rfind(']');
      if (Open != std::string::npos && Close > Open) Names += NamesWithin(Token.substr(Open + 1, Close - Open - 1));
    });
    return Names;
  };
  auto Brackets = [](int Depth) {
    std::string S;
    for (int I = 0; I < Depth; ++I) S += "a[";
    return S + "b" + std::string(size_t(Depth), ']');
  };
  EXPECT_EQ(NamesWithin(Brackets(100)), 101);
  EXPECT_THROW(NamesWithin(Brackets(5000)), EKexError);
}

// A chain of one operator is no nesting: it parses at any length, and
// evaluating, writing back, walking, flattening and freeing it take no
// stack per operand. The long chains are far past the nesting bound and run
// on a small stack, where a frame per operand would overflow; the address
// checker's unoptimised build walks the shorter of them.
#if defined(OSTRA_ADDRESS_CHECKER)
constexpr int LongChain = 40000;
#else
constexpr int LongChain = 100000;
#endif
static_assert(LongChain > 100 * KexMaxDepth);

TEST_F(KexParser, FlatChainsOfAnyLengthAreNoNesting) {
  struct TChain {
    const char* First;
    const char* Next;  // the operator and the operand appended each time
    uint8_t Type;
    std::string (*Value)(int Operands);
  };
  const TChain Chains[] = {
      {"1", " + 1", edtInteger, [](int N) { return std::to_string(N); }},
      {"'a'", " + 'b'", edtString, [](int N) { return "a" + std::string(size_t(N - 1), 'b'); }},
      {"True", " And True", edtBoolean, [](int) { return std::string("True"); }},
      {"False", " Or False", edtBoolean, [](int) { return std::string("False"); }},
      // A decided left operand still skips every right operand up the chain.
      {"False", " And 1 Div 0 = 0", edtBoolean, [](int) { return std::string("False"); }},
      {"True", " Or 1 Div 0 = 0", edtBoolean, [](int) { return std::string("True"); }},
      {"100", " - 1", edtInteger, [](int N) { return std::to_string(101 - N); }},
  };
  for (const int Operands : {5000, LongChain}) {
    for (const TChain& C : Chains) small_stack::OnASmallStack([&] {
      const std::string Next = C.Next;
      std::string Text;
      Text.reserve(Next.size() * size_t(Operands));
      Text = C.First;
      for (int I = 1; I < Operands; ++I) Text += Next;
      SCOPED_TRACE(Next + " x " + std::to_string(Operands));
      Ref<IKexParser> P = Engine->CreateParser();
      ASSERT_NO_THROW(P->SetExpression(Text));
      EXPECT_EQ(int(P->GetResultDataType()), int(C.Type));
      P->Evaluate();
      EXPECT_EQ(KexShow(P->GetResult().get()), C.Value(Operands));
      EXPECT_TRUE(P->GetExpression() == Text);
      // In order the operators come between their operands; post order
      // ends at the root.
      std::string Tokens;
      Tokens.reserve(Text.size());
      P->VisitNode(toInOrder, [](void* D, IKexNode* N, bool&) { *static_cast<std::string*>(D) += N->GetToken(); },
                   &Tokens);
      std::string Expected = Text;
      std::erase(Expected, ' ');
      EXPECT_TRUE(Tokens == Expected);
      IKexNode* Last = nullptr;
      P->VisitNode(toPostOrder, [](void* D, IKexNode* N, bool&) { *static_cast<IKexNode**>(D) = N; }, &Last);
      EXPECT_EQ(Last, P->GetRoot().get());
      const TKexNodeTable& T = P->GetNodeTable();
      ASSERT_FALSE(T.Records.empty());
      EXPECT_EQ(size_t(T.Records[0].End), T.Records.size());
      EXPECT_EQ(T.Records[0].ParamCount, 2);
      // A node held past its parser evaluates alone and goes when let go.
      Ref<IKexNode> Root = P->GetRoot();
      P = nullptr;
      Root->Evaluate();
      EXPECT_EQ(Root->GetAsString(), C.Value(Operands));
    });
  }
}

// A text joined over a chain is held once. The operators inside a chain keep
// no text of their own, a join in parentheses on the right lets go of its
// part once it is joined, and what an evaluation leaves behind follows the
// length of the text, not the square of the number of pieces.
TEST_F(KexParser, TextChainsHoldTheirTextOnce) {
  const int Pieces = 2000;
  const std::string Piece = "'" + std::string(40, 'x') + "'";
  auto Chain = [&](int N, const std::string& Between) {
    std::string S = Piece;
    for (int I = 1; I < N; ++I) S += Between + Piece;
    return S;
  };
  std::string LeftParens = std::string(200, '(') + Piece;
  for (int I = 0; I < 200; ++I) LeftParens += " + " + Piece + ")";
  LeftParens += " + " + Chain(Pieces - 201, " + ");
  std::string RightGroups = Piece;
  size_t RightPieces = 1;
  for (; RightPieces < size_t(Pieces); RightPieces += 4) RightGroups += " + (" + Chain(4, " + ") + ")";
  // Two hundred levels, each a chain of ten pieces and the next level.
  std::string RightNesting;
  for (int I = 0; I < 200; ++I) RightNesting += Chain(10, " + ") + (I < 199 ? " + (" : "");
  RightNesting += std::string(199, ')');
  const size_t Text = size_t(Pieces) * 40;
  std::string WithNumbers = std::string(40, 'x');
  for (int I = 1; I < Pieces; ++I) WithNumbers += "1" + std::string(40, 'x');
  const struct {
    const char* Shape;
    std::string Expr;
    uint8_t Type;
    std::string Value;
  } Cases[] = {
      {"one operator", Chain(Pieces, " + "), edtString, std::string(Text, 'x')},
      {"text and numbers", Chain(Pieces, " + 1 + "), edtString, WithNumbers},
      {"under a comparison and a logic operator", Chain(Pieces, " + ") + " <> '' And True", edtBoolean, "True"},
      {"left operands in parentheses", LeftParens, edtString, std::string(Text, 'x')},
      {"joins in parentheses on the right", RightGroups, edtString, std::string(RightPieces * 40, 'x')},
      {"nested on the right", RightNesting, edtString, std::string(Text, 'x')},
      {"operand of a function", "Length(" + Chain(Pieces, " + ") + ")", edtInteger, std::to_string(Text)},
      {"operand of a function giving text", "UpperCase(" + Chain(Pieces, " + ") + ")", edtString, std::string(Text, 'X')},
      {"value of IIF", "IIF(True, " + Chain(Pieces, " + ") + ", '')", edtString, std::string(Text, 'x')},
  };
  for (const auto& C : Cases)
    for (const bool Walked : {false, true}) {
      SCOPED_TRACE(C.Shape);
      SCOPED_TRACE(Walked ? "every node's object made by a walk" : "no node objects made");
      Ref<IKexParser> P = Engine->CreateParser();
      P->SetExpression(C.Expr);
      EXPECT_EQ(int(P->GetResultDataType()), int(C.Type));
      const size_t Nodes = P->GetNodeTable().Records.size();
      if (Walked) P->VisitNode(toPreOrder, [](void*, IKexNode*, bool&) {}, nullptr);
      const size_t Before = KexHeapBytesInUse();
      P->Evaluate();
      const size_t Held = KexHeapBytesInUse() - Before;
      EXPECT_TRUE(P->GetResult()->GetAsString() == C.Value);
      // The result (with the room a growing text keeps) and a value slot for
      // the nodes that keep one; a copy per operator would be megabytes.
      EXPECT_LE(Held, 3 * Text + 160 * Nodes) << Held << " bytes held for " << Nodes << " nodes";
    }
}

// A term of a parsed chain costs tens of bytes, whether the chain is
// evaluated or not: its operator and its operand, and no value slot.
TEST_F(KexParser, ChainTermsCostTheirNodesOnly) {
  const int Terms = 20000;
  const struct {
    const char* First;
    const char* Next;
    size_t Bound;  // bytes per term
  } Chains[] = {
      // Two cells of 40 bytes and the tokens; a number lives in its cell.
      {"1", " + 1", 96},
      {"1.5", " - 2.25", 96},
      {"True", " And False", 96},
      // A text constant holds its text as a value.
      {"'a'", " + 'b'", 200},
      {"1", " + 2 * 3", 176},
      // A variable has its node object and, once evaluated, its value.
      {"x", " + y", 360},
  };
  for (const auto& C : Chains) {
    SCOPED_TRACE(C.Next);
    std::string Text = C.First;
    for (int I = 1; I < Terms; ++I) Text += C.Next;
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetOnQueryVarValue([](void*, IKexVarNode* N) { N->GetData()->SetAsInteger(2); }, nullptr);
    const size_t Before = KexHeapBytesInUse();
    P->SetExpression(Text);
    const size_t Parsed = KexHeapBytesInUse() - Before;
    EXPECT_LE(Parsed / Terms, C.Bound) << Parsed << " bytes";
    P->Evaluate();
    const size_t Evaluated = KexHeapBytesInUse() - Before;
    EXPECT_LE(Evaluated / Terms, C.Bound) << Evaluated << " bytes";
  }
}

// Running out of memory inside the engine fails the step with the engine's
// own exception and a message for the user: never a bare std::bad_alloc,
// and never an EKexError, which callers take for a wrong expression.
class TExhaustFunction final : public TKexTestTextFunction {
public:
  TExhaustFunction(std::string Name, bool Overlong) : TKexTestTextFunction(std::move(Name)), FOverlong(Overlong) {}
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override {
    if (!FOverlong) throw std::bad_alloc();
    // A text asked to grow past the largest a text can be.
    std::string S = "x" + Result->GetAsString();
    S.append(S.max_size(), 'y');
    Result->SetAsString(S);
  }

private:
  bool FOverlong;
};

TEST_F(KexParser, RunningOutOfMemoryRaisesTheEnginesOwnError) {
  Engine->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TExhaustFunction>("Exhaust", false)));
  Engine->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TExhaustFunction>("Overlong", true)));
  auto Exhausted = [](void*, const std::string&, int32_t) -> Ref<IKexFunction> { throw std::bad_alloc(); };
  const struct {
    const char* Road;
    std::function<void()> Run;
  } Cases[] = {
      {"evaluating a chain", [&] {
         Ref<IKexParser> P = Engine->CreateParser();
         P->SetExpression("'a' + 'b' + Exhaust() + 'c'");
         P->Evaluate();
       }},
      {"evaluating a text too long", [&] {
         Ref<IKexParser> P = Engine->CreateParser();
         P->SetExpression("Length('a' + Overlong()) > 1 And True");
         P->Evaluate();
       }},
      {"evaluating a node held alone", [&] {
         Ref<IKexParser> P = Engine->CreateParser();
         P->SetExpression("IIF(True, Exhaust(), 'x')");
         Ref<IKexNode> Root = P->GetRoot();
         P = nullptr;
         Root->Evaluate();
       }},
      {"a value asked for", [&] {
         Ref<IKexParser> P = Engine->CreateParser();
         P->SetOnQueryVarValue([](void*, IKexVarNode*) { throw std::bad_alloc(); }, nullptr);
         P->SetExpression("x + 1");
         P->Evaluate();
       }},
      {"parsing", [&] { Engine->CreateParser()->SetExpression("1 + Unknown(2)", Exhausted); }},
      {"writing back", [&] {
         Ref<IKexParser> P = Engine->CreateParser();
         P->SetExpression("a + b");
         P->GetExpression([](void*, IKexNode*, std::string&) { throw std::bad_alloc(); }, nullptr);
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Road);
    try {
      C.Run();
      ADD_FAILURE() << "nothing raised";
    } catch (const EKexError& E) {
      ADD_FAILURE() << "raised as a wrong expression: " << E.what();
    } catch (const EKexOutOfMemory& E) {
      EXPECT_NE(std::string(E.what()).find("内存不足"), std::string::npos) << E.what();
    } catch (const std::exception& E) {
      ADD_FAILURE() << "raised bare: " << E.what();
    }
  }
  // The parser stays usable.
  EXPECT_EQ(KexEval(Engine.get(), "'a' + 'b' + 'c'").Text, "abc");
}

// Real nesting is still bounded: 255 levels inside the outermost parse, and
// the deepest such tree (four levels a parenthesis) still evaluates and
// writes back; one level more is refused.
TEST_F(KexParser, RealNestingPastTheLimitIsRefused) {
  struct TNest {
    const char* Open;
    int Levels;
    bool Refused;
  };
  const TNest Cases[] = {
      {"(", 255, false},
      {"(", 256, true},
      {"1 Or 1 And 1 + 1 * (", 255, false},
      {"1 Or 1 And 1 + 1 * (", 256, true},
      {"-(", 200, true},
  };
  Ref<IKexParser> P = Engine->CreateParser();
  for (const TNest& C : Cases) {
    std::string Text;
    for (int I = 0; I < C.Levels; ++I) Text += C.Open;
    Text += "1" + std::string(size_t(C.Levels), ')');
    SCOPED_TRACE(std::string(C.Open) + " x " + std::to_string(C.Levels));
    if (C.Refused) {
      try {
        P->SetExpression(Text);
        ADD_FAILURE() << "parsed";
      } catch (const EKexError& E) {
        EXPECT_EQ(E.Message(), "表达式嵌套过深");
      }
      continue;
    }
    ASSERT_NO_THROW(P->SetExpression(Text));
    P->Evaluate();
    EXPECT_EQ(KexShow(P->GetResult().get()), "1");
    // Parentheses around one operand write back as one pair.
    if (C.Open[0] != '(') {
      EXPECT_TRUE(P->GetExpression() == Text);
    }
  }
}

TEST_F(KexParser, CommentsAndIgnoredCode) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->RegisterCommentDelimiter('{', '}');
  P->RegisterIgnoreCodeDelimiter('[', ']');
  std::vector<std::string> Codes;
  P->SetExpression("{total} T.Qty[(a = ']') and (b = ?f)].sum + 1 {end}", {}, {}, nullptr, nullptr,
                   [&](void*, IKexVarNode* N) {
                     Codes.push_back(N->GetVarCode());
                     N->SetDataType(edtFloat);
                   });
  EXPECT_EQ(Codes, std::vector<std::string>{"T.Qty[(a = ']') and (b = ?f)].sum"});
  EXPECT_EQ(P->GetExpression(), "T.Qty[(a = ']') and (b = ?f)].sum + 1");
  EXPECT_EQ(KexErrorOffset(P.get(), "1 + {open"), 5);
}

// The parser API as the grid and the query language use it.
TEST_F(KexParser, VariableCallbacksTypeTagAndValue) {
  Ref<IKexParser> P = Engine->CreateParser();
  TKexNodeMap Map;
  P->SetExpression(
      "(Qty * 2 > @Limit) And (qty < 100)", {}, {}, nullptr, &Map,
      [](void* Data, IKexVarNode* N) {
        EXPECT_EQ(Data, reinterpret_cast<void*>(42));
        N->SetDataType(SameText(N->GetVarCode(), "@Limit") ? edtInteger : edtFloat);
        N->SetTag(SameText(N->GetVarCode(), "@Limit") ? -2 : 7);
      },
      reinterpret_cast<void*>(42));
  EXPECT_EQ(P->GetResultDataType(), edtBoolean);
  ASSERT_EQ(Map.size(), 2u);
  EXPECT_EQ(Map["QTY"].size(), 2u);
  int Calls = 0;
  P->SetOnQueryVarValue(
      [&](void*, IKexVarNode* N) {
        ++Calls;
        if (N->GetTag() == -2) N->GetData()->SetAsInteger(10);
        else N->GetData()->SetAsFloat(6);
      },
      nullptr);
  P->Evaluate();
  EXPECT_EQ(KexShow(P->GetResult().get()), "True");
  EXPECT_EQ(Calls, 3);
}

TEST_F(KexParser, UntypedVariablesFollowTheirValues) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("a + b");
  EXPECT_EQ(P->GetResultDataType(), edtUnknown);
  std::map<std::string, std::string> Values = {{"a", "x"}, {"b", "y"}};
  P->SetOnQueryVarValue([&](void*, IKexVarNode* N) { N->GetData()->SetAsString(Values[N->GetVarCode()]); },
                        nullptr);
  P->Evaluate();
  EXPECT_EQ(KexShow(P->GetResult().get()), "xy");
  P->SetOnQueryVarValue([](void*, IKexVarNode* N) { N->GetData()->SetAsInteger(N->GetVarCode() == "a" ? 2 : 3); },
                        nullptr);
  P->Evaluate();
  EXPECT_EQ(KexShow(P->GetResult().get()), "5");
}

// Every prefix starts a name of its own, '&' included, which cannot continue
// one; the lexer once made no progress on it.
TEST_F(KexParser, FuzzEveryNamePrefixStartsAName) {
  const char* Names[] = {"@a", "#a", "&a", ":a", "$a", "~a", "?a", "&", "&[x = 1].sum"};
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    Ref<IKexParser> P = Engine->CreateParser();
    TKexNodeMap Map;
    P->SetExpression(std::string(Name) + " * 2", {}, {}, nullptr, &Map);
    ASSERT_EQ(Map.size(), 1u);
    EXPECT_EQ(Map.begin()->first, Name);
    P->SetOnQueryVarValue([](void*, IKexVarNode* N) { N->GetData()->SetAsInteger(21); }, nullptr);
    P->Evaluate();
    EXPECT_EQ(KexShow(P->GetResult().get()), "42");
  }
  Ref<IKexParser> P = Engine->CreateParser();
  EXPECT_EQ(KexErrorOffset(P.get(), "a & b"), 3);
}

TEST_F(KexParser, ConstantCallbackReplacesAnIdentifier) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("@Ds1.Field In X", {},
                   [](void*, const std::string& Name, std::string& Text) {
                     if (Name == "@Ds1.Field") Text = "'b'";
                     else Text = "['a', 'b']";
                     return true;
                   });
  P->Evaluate();
  EXPECT_EQ(KexShow(P->GetResult().get()), "True");
  EXPECT_EQ(P->GetExpression(), "'b' In ['a', 'b']");
  EXPECT_THROW(P->SetExpression("X", {}, [](void*, const std::string&, std::string& Text) {
                 Text = "Y + 1";
                 return true;
               }),
               EKexError);
}

TEST_F(KexParser, CallbackErrorsReachTheCaller) {
  Ref<IKexParser> P = Engine->CreateParser();
  EXPECT_THROW(P->SetExpression("Bad + 1", {}, {}, nullptr, nullptr,
                                [](void*, IKexVarNode* N) { RaiseKexErrorFmt(0, "非法引用代码[%s]", N->GetVarCode().c_str()); }),
               EKexError);
  EXPECT_FALSE(P->GetRoot());
  EXPECT_FALSE(P->GetResult());
}

TEST_F(KexParser, WritingBackRoundTrips) {
  struct TRender {
    const char* Text;
    const char* Written;
  };
  const TRender Cases[] = {
      {"a+b*c", "a + b * c"},
      {"(a+b)*c", "(a + b) * c"},
      {"(F >= \"2020-01-01\") and (F <= \"2020-02-01\")", "(F >= \"2020-01-01\") and (F <= \"2020-02-01\")"},
      {"F In [1,2]", "F In [1,2]"},
      {"NOT (F)", "NOT (F)"},
      {"(Pos('x', F) > 0) OR (Pos('y''z', F) > 0)", "(Pos('x', F) > 0) OR (Pos('y''z', F) > 0)"},
      {"-x", "-x"},
      {"not not x", "not not x"},
      {"x Is Not Null", "x Is Not Null"},
      {"T.F[a = 1].sum+1", "T.F[a = 1].sum + 1"},
      {"IIF(a, NullInteger, 1.50)", "IIF(a, NullInteger, 1.50)"},
      {"a - (b - c)", "a - (b - c)"},
  };
  for (const TRender& C : Cases) {
    SCOPED_TRACE(C.Text);
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetExpression(C.Text);
    std::string Written = P->GetExpression();
    EXPECT_EQ(Written, C.Written);
    P->SetExpression(Written);
    EXPECT_EQ(P->GetExpression(), Written);
  }
}

TEST_F(KexParser, TokenCallbackRewritesTokens) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("(@ > 5) and (Name = 'x')");
  std::string Out = P->GetExpression(
      [](void* Data, IKexNode* N, std::string& Token) {
        EXPECT_EQ(Data, reinterpret_cast<void*>(7));
        if (N->GetNodeType() == ntVar && Token == "@") Token = "(Qty * 2)";
        if (N->GetNodeType() == ntVar && Token == "Name") Token = "T.Name";
        if (N->GetNodeType() == ntBinaryOperator) Token = UpperCase(Token);
      },
      reinterpret_cast<void*>(7));
  EXPECT_EQ(Out, "((Qty * 2) > 5) AND (T.Name = 'x')");
}

TEST_F(KexParser, NodeShapesForTranslators) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("(x Is Not Null) and (y In [1, 2]) and Pos('a', z) > 0");
  Ref<IKexNode> Root = P->GetRoot();
  ASSERT_EQ(Root->GetNodeType(), ntBinaryOperator);
  Ref<IKexBinaryOperatorNode> And;
  ASSERT_TRUE(Supports<IKexBinaryOperatorNode>(Root, And));
  EXPECT_EQ(And->GetOperator()->Priority(), fpAnd);
  EXPECT_EQ(And->GetOperator()->FuncType(), ftBinaryOperator);

  std::vector<IKexNode*> Nodes;
  P->VisitNode(toPreOrder, [&](void*, IKexNode* N, bool&) { Nodes.push_back(N); }, nullptr);
  // and(and(is(x, not(null)), in(y, [..])), >(pos('a', z), 0))
  ASSERT_EQ(Nodes.size(), 14u);
  IKexNode* Is = Nodes[2];
  EXPECT_EQ(Is->GetToken(), "Is");
  auto* IsNode = dynamic_cast<IKexBinaryOperatorNode*>(Is);
  ASSERT_NE(IsNode, nullptr);
  IKexNode* NotNode = IsNode->GetRightParam();
  EXPECT_EQ(NotNode->GetNodeType(), ntRightParamUnaryOperator);
  auto* Unary = dynamic_cast<IKexUnaryOperatorNode*>(NotNode);
  ASSERT_NE(Unary, nullptr);
  EXPECT_EQ(Unary->GetParam()->GetDataType(), edtNull);
  EXPECT_EQ(Unary->GetParam()->GetParent(), NotNode);

  IKexNode* List = Nodes[8];
  EXPECT_EQ(List->GetNodeType(), ntConst);
  EXPECT_EQ(List->GetDataType(), edtIntegerList);
  EXPECT_EQ(List->GetToken(), "[1, 2]");
  Ref<IKexListData> Items;
  ASSERT_TRUE(Supports<IKexListData>(List->GetData(), Items));
  EXPECT_EQ(Items->GetCount(), 2);

  IKexNode* Call = Nodes[10];
  auto* Fn = dynamic_cast<IKexFunctionNode*>(Call);
  ASSERT_NE(Fn, nullptr);
  EXPECT_EQ(Fn->GetParamCount(), 2);
  EXPECT_EQ(Fn->GetParams(0)->GetAsString(), "a");
  EXPECT_EQ(Fn->GetFunction()->Name(), "Pos");
  EXPECT_EQ(Fn->GetFunction()->Priority(), fpFunction);
}

TEST_F(KexParser, VisitOrdersAndStop) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("a + b * c");
  auto Tokens = [&](TKexTraverseOrder Order, size_t StopAfter) {
    std::string S;
    P->VisitNode(
        Order,
        [&](void*, IKexNode* N, bool& Stop) {
          S += N->GetToken();
          if (S.size() >= StopAfter) Stop = true;
        },
        nullptr);
    return S;
  };
  EXPECT_EQ(Tokens(toInOrder, 99), "a+b*c");
  EXPECT_EQ(Tokens(toPreOrder, 99), "+a*bc");
  EXPECT_EQ(Tokens(toPostOrder, 99), "abc*+");
  EXPECT_EQ(Tokens(toInOrder, 2), "a+");
}

// Grid total rows rename variables after compiling; the next evaluation
// must ask for the new name.
TEST_F(KexParser, SetVarCodeIsHonouredByTheNextEvaluation) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("GridTotalExpr_Qty_sum * 2", {}, {}, nullptr, nullptr,
                   [](void*, IKexVarNode* N) { N->SetDataType(edtFloat); });
  std::vector<std::string> Asked;
  P->SetOnQueryVarValue(
      [&](void*, IKexVarNode* N) {
        Asked.push_back(N->GetVarCode());
        N->GetData()->SetAsFloat(N->GetVarCode() == "sum(T.Qty[P = 1])" ? 5 : 1);
      },
      nullptr);
  P->VisitNode(
      toInOrder,
      [](void*, IKexNode* N, bool&) {
        Ref<IKexVarNode> V;
        if (Supports<IKexVarNode>(N, V)) V->SetVarCode("sum(T.Qty[P = 1])");
      },
      nullptr);
  P->Evaluate();
  EXPECT_EQ(Asked, std::vector<std::string>{"sum(T.Qty[P = 1])"});
  EXPECT_EQ(KexShow(P->GetResult().get()), "10");
  EXPECT_EQ(P->GetExpression(), "sum(T.Qty[P = 1]) * 2");
}

// An expression gives the same values however it is evaluated: in a fresh
// parser; again and again in one parser, whose values computed on the way
// are kept for the next evaluation; with the object of every node made
// first, by a walk or by the node table, so that operators write into their
// objects. The variable x is a number, a text, a null and a float in turn.
TEST_F(KexParser, ValuesDoNotDependOnWhichNodeObjectsExistOrOnEarlierEvaluations) {
  std::string Long = "x";
  for (int I = 0; I < 20; ++I) Long += " + 1";
  const std::string Exprs[] = {
      "x + 1 + 2 + 3",
      "x + 'a' + 'b' + x",
      "(x + 1) * (x + 2) - 3",
      "x = 5 Or x = 'ab' And Not (x Is Null)",
      "x In [1, 2, 5, 7, 9, 11, 13, 15, 17, 19]",
      "x In ['ab', 'cd', 'e1', 'e2', 'e3', 'e4', 'e5', 'e6', 'e7', 'e8']",
      "Length(x + 'xyz') + 1",
      "IIF(x Is Null, 'none', x + '') + '!'",
      "-x + 1",
      "x + ('a' + x) + ('b' + (x + 'c'))",
      "Not (x > 1) And (x < 10 Or x = 'ab')",
      Long,
  };
  struct TValue {
    int Kind;  // 0 integer, 1 text, 2 null, 3 float
  };
  const TValue Rounds[] = {{0}, {1}, {2}, {3}};
  const TValue* Current = nullptr;
  auto Give = [](void* D, IKexVarNode* N) {
    const TValue& V = **static_cast<const TValue**>(D);
    Ref<IKexData> Data = N->GetData();
    switch (V.Kind) {
      case 0: Data->SetAsInteger(5); break;
      case 1: Data->SetAsString("ab"); break;
      case 2:  // a null of its own type, whatever the round before left
        Data->SetAsInteger(0);
        Data->SetIsNull(true);
        break;
      default: Data->SetAsFloat(2.5); break;
    }
  };
  auto Outcome = [](IKexParser* P) -> std::string {
    try {
      P->Evaluate();
      return KexShow(P->GetResult().get());
    } catch (const EKexError& E) {
      return "error " + E.Message();
    }
  };
  for (const std::string& E : Exprs) {
    SCOPED_TRACE(E);
    std::vector<std::string> Expected;
    for (const TValue& V : Rounds) {
      Current = &V;
      Ref<IKexParser> P = Engine->CreateParser();
      P->SetOnQueryVarValue(Give, &Current);
      P->SetExpression(E);
      Expected.push_back(Outcome(P.get()));
    }
    for (int Way = 0; Way < 3; ++Way) {
      SCOPED_TRACE(Way == 0 ? "one parser" : Way == 1 ? "every object made by a walk" : "the node table made");
      Ref<IKexParser> P = Engine->CreateParser();
      P->SetOnQueryVarValue(Give, &Current);
      P->SetExpression(E);
      if (Way == 1) P->VisitNode(toPreOrder, [](void*, IKexNode*, bool&) {}, nullptr);
      if (Way == 2) P->GetNodeTable();
      for (int Pass = 0; Pass < 2; ++Pass)
        for (size_t R = 0; R < std::size(Rounds); ++R) {
          Current = &Rounds[R];
          EXPECT_EQ(Outcome(P.get()), Expected[R]) << "round " << R << ", pass " << Pass;
        }
    }
  }
}

// An integer sum or product that overflows becomes a float. The bitwise
// operators read such an operand as Div and Mod do (refusing a value no
// integer holds), logic and comparisons as the number it is: never what an
// integer field held before, whichever node objects exist. x is an Int64,
// the largest one (x * 2 and x + 1 overflow, -x - 2 lands on the smallest)
// or 3 (nothing overflows).
TEST_F(KexParser, OverflowedOperandsAreReadAsTheirValue) {
  const struct {
    const char* Expr;
    const char* Big;    // x = 9223372036854775807
    const char* Small;  // x = 3
  } Cases[] = {
      // Bitwise: integers on both sides, either of them overflowed.
      {"-4 And x * 2", "error", "4"},
      {"x * 2 And -4", "error", "4"},
      {"-5 Or x + 1", "error", "-1"},
      {"x + 1 Or -5", "error", "-1"},
      {"x * 2 And x + 1", "error", "4"},
      {"3000000000 Or x * 2", "error", "3000000006"},
      {"-x - 2 And -1", "-9223372036854775808", "-5"},
      {"NullInteger And x * 2", "null", "null"},
      {"x * 2 Or NullInt64", "null", "null"},
      {"Not (x * 2)", "error", "-7"},
      {"Not (-x - 2)", "9223372036854775807", "4"},
      // Logic: a truth value on the other side.
      {"True And x * 2", "True", "True"},
      {"x * 2 And False", "False", "False"},
      {"False Or x + 1", "True", "True"},
      {"Null Or x * 2", "True", "True"},
      // Comparisons against every kind of operand, on either side.
      {"x * 2 > 5", "True", "True"},
      {"5 < x * 2", "True", "True"},
      {"x * 2 > 3000000000", "True", "False"},
      {"x * 2 = 18446744073709551614.0", "True", "False"},
      {"x * 2 < 1.5", "False", "False"},
      {"x * 2 > \"2020-01-01\"", "True", "False"},
      {"x * 2 = '18446744073709551614'", "True", "False"},
      {"x * 2 = True", "True", "False"},
      {"x * 2 = Null", "False", "False"},
      {"x * 2 <> NullInteger", "True", "True"},
      {"x + 1 < x * 2", "True", "True"},
      {"x * 2 In [6, 7]", "False", "True"},
  };
  const int64_t Values[] = {std::numeric_limits<int64_t>::max(), 3};
  const int64_t* X = nullptr;
  auto Give = [](void* D, IKexVarNode* N) { N->GetData()->SetAsInt64(**static_cast<const int64_t**>(D)); };
  auto Parse = [&](const char* Expr) {
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetOnQueryVarValue(Give, &X);
    P->SetExpression(Expr, {}, {}, nullptr, nullptr, [](void*, IKexVarNode* N) { N->SetDataType(edtInt64); });
    return P;
  };
  auto Outcome = [](IKexParser* P) -> std::string {
    try {
      P->Evaluate();
      return KexShow(P->GetResult().get());
    } catch (const EKexError&) {
      return "error";
    }
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expr);
    const char* Expected[] = {C.Big, C.Small};
    for (int R = 0; R < 2; ++R) {
      X = &Values[R];
      EXPECT_EQ(Outcome(Parse(C.Expr).get()), Expected[R]) << "a fresh parser, x = " << *X;
    }
    for (int Way = 0; Way < 3; ++Way) {
      SCOPED_TRACE(Way == 0 ? "one parser" : Way == 1 ? "every object made by a walk" : "the node table made");
      Ref<IKexParser> P = Parse(C.Expr);
      if (Way == 1) P->VisitNode(toPreOrder, [](void*, IKexNode*, bool&) {}, nullptr);
      if (Way == 2) P->GetNodeTable();
      // Small, big, small, big: each after the other's leftovers.
      for (int Step = 0; Step < 4; ++Step) {
        const int R = 1 - Step % 2;
        X = &Values[R];
        EXPECT_EQ(Outcome(P.get()), Expected[R]) << "step " << Step << ", x = " << *X;
      }
    }
  }
}

// The smallest integer of each width has no opposite. Divided by -1 it is
// promoted as a product by -1 is (to 64 bits past 32, to a float past 64);
// Mod -1 is 0 and traps nothing; its negation is the product too. Ordinary
// quotients and remainders keep their width. x is an Integer or an Int64;
// each case holds in a fresh parser, again in one parser after the other
// values, with every node object made by a walk and after the node table.
TEST_F(KexParser, DivAndModByMinusOneOfTheSmallestIntegerArePromotedAsProducts) {
  constexpr int64_t Min32 = std::numeric_limits<int32_t>::min(), Min64 = std::numeric_limits<int64_t>::min();
  const struct {
    uint8_t Type;  // of x
    int64_t X;
  } Values[] = {
      {edtInteger, Min32}, {edtInt64, Min64}, {edtInt64, Min32}, {edtInteger, 7},
      {edtInteger, -7},    {edtInt64, -9},    {edtInteger, std::numeric_limits<int32_t>::max()},
  };
  // Each expression beside one that must give the same value and type, or
  // a literal outcome ("type:text").
  const struct {
    const char* Expr;
    const char* SameAs;
  } Cases[] = {
      {"x Div -1", "x * -1"},
      {"-x", "x * -1"},
      {"x Div 1", "x"},
      {"x Mod -1", "x - x"},
      {"x Mod 1", "x - x"},
      {"x Div 2 * 2 + x Mod 2", "x"},
  };
  const TKexValue* X = nullptr;
  auto Give = [](void* D, IKexVarNode* N) {
    const TKexValue& V = **static_cast<const TKexValue**>(D);
    if (V.Type == edtInt64) N->GetData()->SetAsInt64(V.I);
    else N->GetData()->SetAsInteger(int32_t(V.I));
  };
  auto Parse = [&](const char* Expr) {
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetOnQueryVarValue(Give, &X);
    P->SetExpression(Expr, {}, {}, nullptr, nullptr,
                     [](void* D, IKexVarNode* N) { N->SetDataType((*static_cast<const TKexValue**>(D))->Type); }, &X);
    return P;
  };
  // The type of the value itself (the result's data has the parse's).
  auto ValueType = [](IKexParser* P) { return int(dynamic_cast<TKexNode*>(P->GetRoot().get())->Eval().Type); };
  auto Outcome = [&](IKexParser* P) -> std::string {
    try {
      P->Evaluate();
      return std::to_string(ValueType(P)) + ":" + KexShow(P->GetResult().get());
    } catch (const EKexError& E) {
      return "error " + E.Message();
    }
  };
  std::vector<TKexValue> Xs;
  for (const auto& V : Values) {
    TKexValue T;
    T.SetInt(V.X, V.Type);
    Xs.push_back(T);
  }
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expr);
    std::vector<std::string> Expected;
    for (const TKexValue& V : Xs) {
      X = &V;
      Expected.push_back(Outcome(Parse(C.SameAs).get()));
      EXPECT_EQ(Outcome(Parse(C.Expr).get()), Expected.back()) << "a fresh parser, x = " << V.I << " of type " << int(V.Type);
    }
    for (int Way = 0; Way < 3; ++Way)
      for (uint8_t Type : {edtInteger, edtInt64}) {
        SCOPED_TRACE(Way == 0 ? "one parser" : Way == 1 ? "every object made by a walk" : "the node table made");
        const TKexValue Typed = [&] {
          TKexValue T;
          T.SetInt(0, Type);
          return T;
        }();
        X = &Typed;
        Ref<IKexParser> P = Parse(C.Expr);
        if (Way == 1) P->VisitNode(toPreOrder, [](void*, IKexNode*, bool&) {}, nullptr);
        if (Way == 2) P->GetNodeTable();
        for (int Pass = 0; Pass < 2; ++Pass)
          for (size_t I = 0; I < Xs.size(); ++I) {
            if (Xs[I].Type != Type) continue;
            X = &Xs[I];
            EXPECT_EQ(Outcome(P.get()), Expected[I]) << "pass " << Pass << ", x = " << Xs[I].I;
          }
      }
  }
  // The values themselves, from literals: the parse gives the operand's
  // width, the value the promoted one.
  const struct {
    const char* Expr;
    uint8_t Type;       // the parse's
    uint8_t ValueType;  // the value's
    const char* Value;
  } Literals[] = {
      {"(-2147483647 - 1) Div -1", edtInteger, edtInt64, "2147483648"},
      {"(-2147483647 - 1) Mod -1", edtInteger, edtInteger, "0"},
      {"-(-2147483647 - 1)", edtInteger, edtInt64, "2147483648"},
      {"(-9223372036854775807 - 1) Div -1", edtInt64, edtFloat, "9.22337203685478E18"},
      {"(-9223372036854775807 - 1) Mod -1", edtInt64, edtInt64, "0"},
      {"-7 Div 2", edtInteger, edtInteger, "-3"},
      {"-7 Mod 2", edtInteger, edtInteger, "-1"},
      {"7 Mod -2", edtInteger, edtInteger, "1"},
      {"3000000000 Div -1", edtInt64, edtInt64, "-3000000000"},
      {"5000000000.0 Div 2", edtInteger, edtInt64, "2500000000"},
  };
  for (const auto& L : Literals) {
    SCOPED_TRACE(L.Expr);
    for (int Way = 0; Way < 3; ++Way) {
      Ref<IKexParser> P = Engine->CreateParser();
      try {
        P->SetExpression(L.Expr);
      } catch (const EKexError& E) {
        ADD_FAILURE() << E.Message();
        continue;
      }
      if (Way == 1) P->VisitNode(toPreOrder, [](void*, IKexNode*, bool&) {}, nullptr);
      if (Way == 2) P->GetNodeTable();
      P->Evaluate();
      EXPECT_EQ(int(P->GetResultDataType()), int(L.Type)) << Way;
      EXPECT_EQ(ValueType(P.get()), int(L.ValueType)) << Way;
      EXPECT_EQ(KexShow(P->GetResult().get()), L.Value) << Way;
    }
  }
}

TEST_F(KexParser, RootOutlivesItsParser) {
  Ref<IKexNode> Root;
  {
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetExpression("Length('abc') + 1");
    Root = P->GetRoot();
  }
  Root->Evaluate();
  EXPECT_EQ(Root->GetAsInteger(), 4);

  // A node kept holds its whole tree: once every other reference is gone
  // its parent is still there, with the value it was evaluated to.
  Ref<IKexNode> Child(dynamic_cast<IKexBinaryOperatorNode*>(Root.get())->GetRightParam());
  IKexNode* const Parent = Root.get();
  EXPECT_EQ(Child->GetParent(), Parent);
  Root = nullptr;
  ASSERT_EQ(Child->GetParent(), Parent);
  EXPECT_EQ(Child->GetParent()->GetAsInteger(), 4);
  EXPECT_EQ(Child->GetToken(), "1");
  Child->GetParent()->Evaluate();
  EXPECT_EQ(Child->GetParent()->GetAsInteger(), 4);
}

// The node table is the tree as the node interfaces show it: every node
// once, in pre-order, each with its children, token, types, operator and
// the objects behind it.
void ExpectTableIsTheTree(IKexParser* P) {
  const TKexNodeTable& T = P->GetNodeTable();
  // The objects as the table gives them before a walk has made any.
  std::vector<TKexNodeObjects> Objects;
  for (size_t I = 0; I < T.Records.size(); ++I) Objects.push_back(T.Object(I));
  std::vector<IKexNode*> Nodes;
  P->VisitNode(toPreOrder, [&](void*, IKexNode* N, bool&) { Nodes.push_back(N); }, nullptr);
  ASSERT_EQ(T.Records.size(), Nodes.size());
  ASSERT_EQ(T.Objects.size(), Nodes.size());
  for (size_t I = 0; I < Nodes.size(); ++I) {
    const TKexNodeRecord& R = T.Records[I];
    IKexNode* N = Nodes[I];
    SCOPED_TRACE(N->GetToken());
    ASSERT_EQ(Objects[I].Node, N);
    EXPECT_EQ(T.Token(R), N->GetToken());
    EXPECT_EQ(R.NodeType, N->GetNodeType());
    EXPECT_EQ(R.DataType, N->GetDataType());
    EXPECT_EQ(bool(R.Flags & knfNullConst), N->GetNodeType() == ntConst && N->GetIsNull());
    Ref<IKexListData> Items;
    const bool ConstList = N->GetNodeType() == ntConst &&
                           (N->GetDataType() == edtNullList || KexIsListType(N->GetDataType())) &&
                           Supports<IKexListData>(N->GetData(), Items);
    EXPECT_EQ(Objects[I].Items, ConstList ? Items.get() : nullptr);
    // The children, as the node interfaces list them, start right after
    // the node and each next one at the end of the one before.
    std::vector<IKexNode*> Children;
    Ref<IKexCustomFunction> Op;
    IKexFunction* Function = nullptr;
    if (auto* B = dynamic_cast<IKexBinaryOperatorNode*>(N)) {
      Children = {B->GetLeftParam(), B->GetRightParam()};
      Op = B->GetOperator();
    } else if (auto* U = dynamic_cast<IKexUnaryOperatorNode*>(N)) {
      Children = {U->GetParam()};
      Op = U->GetOperator();
    } else if (auto* F = dynamic_cast<IKexFunctionNode*>(N)) {
      for (int32_t K = 0; K < F->GetParamCount(); ++K) Children.push_back(F->GetParams(K));
      Function = F->GetFunction().get();
    }
    EXPECT_EQ(Objects[I].Function, Function);
    ASSERT_EQ(R.ParamCount, int32_t(Children.size()));
    int32_t K = int32_t(I) + 1;
    for (IKexNode* Child : Children) {
      ASSERT_LT(size_t(K), T.Records.size());
      EXPECT_EQ(Objects[size_t(K)].Node, Child);
      EXPECT_EQ(Child->GetParent(), N);
      K = T.Records[size_t(K)].End;
    }
    EXPECT_EQ(R.End, K);
    EXPECT_EQ(R.Priority, Op ? Op->Priority() : fpFunction);
    EXPECT_EQ(R.Operator == kopNone, !Op);
  }
}

TEST_F(KexParser, NodeTableHoldsTheTreeInPreOrder) {
  const char* Texts[] = {
      "1",
      "(x Is Not Null) and (y In [1, 2]) and Pos('a', z) > 0",
      "-a * (b - 1) Mod 3 >= Length(Copy('abc', 1, 2)) Or Not c = NullInteger",
      "IIF(q > 1, 'a', 'b') + LowerCase(UpperCase('s' + q)) <> \"2020-01-02\" Or Null Is Null",
      "Coalesce(a, b, c, d, 1) Div 2 + Now() - 1.5 / 3",
      "T.Qty[ResID = 5].sum + Length('x') * 0",
  };
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text);
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetExpression(Text, {}, {}, nullptr, nullptr, [](void*, IKexVarNode* N) { N->SetDataType(edtInteger); });
    ExpectTableIsTheTree(P.get());
  }
}

TEST_F(KexParser, NodeTableNamesOperatorsAndSpans) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("-a - (b + 1) * 2 > 0 Or x Is Not Null", {}, {}, nullptr, nullptr,
                   [](void*, IKexVarNode* N) { N->SetDataType(edtInteger); });
  // or(>(-(neg(a), *(+(b, 1), 2)), 0), is(x, not(null)))
  struct TExpect {
    const char* Token;
    TKexOperatorCode Op;
    int32_t End, Count;
    uint8_t Priority, Flags;
  };
  const TExpect Want[] = {
      {"Or", kopOr, 15, 2, fpOr, 0},        {">", kopGt, 11, 2, fpCompare, 0},
      {"-", kopSub, 10, 2, fpAdd, 0},        {"-", kopNeg, 5, 1, fpNegate, 0},
      {"a", kopNone, 5, 0, fpFunction, 0},   {"*", kopMul, 10, 2, fpMultiply, 0},
      {"+", kopAdd, 9, 2, fpAdd, knfParenthesized},
      {"b", kopNone, 8, 0, fpFunction, 0},   {"1", kopNone, 9, 0, fpFunction, 0},
      {"2", kopNone, 10, 0, fpFunction, 0},  {"0", kopNone, 11, 0, fpFunction, 0},
      {"Is", kopIs, 15, 2, fpCompare, 0},    {"x", kopNone, 13, 0, fpFunction, 0},
      {"Not", kopNot, 15, 1, fpNot, 0},     {"Null", kopNone, 15, 0, fpFunction, knfNullConst},
  };
  const TKexNodeTable& T = P->GetNodeTable();
  ASSERT_EQ(T.Records.size(), std::size(Want));
  for (size_t I = 0; I < std::size(Want); ++I) {
    SCOPED_TRACE(I);
    const TKexNodeRecord& R = T.Records[I];
    EXPECT_EQ(T.Token(R), Want[I].Token);
    EXPECT_EQ(R.Operator, Want[I].Op);
    EXPECT_EQ(R.End, Want[I].End);
    EXPECT_EQ(R.ParamCount, Want[I].Count);
    EXPECT_EQ(R.Priority, Want[I].Priority);
    EXPECT_EQ(R.Flags, Want[I].Flags);
  }
  EXPECT_EQ(T.Records[4].DataType, edtInteger);
  EXPECT_EQ(T.Records[0].DataType, edtBoolean);
}

// Renaming or retyping a variable after the parse, an empty text and a
// text that fails: the next table follows.
TEST_F(KexParser, NodeTableFollowsChangesOfTheTree) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("Qty * 2 + Price");
  ASSERT_EQ(P->GetNodeTable().Records.size(), 5u);
  auto* Qty = dynamic_cast<IKexVarNode*>(P->GetNodeTable().Object(2).Node);
  ASSERT_NE(Qty, nullptr);
  Qty->SetVarCode("Detail.Quantity[Kind = 1].sum");
  Qty->SetDataType(edtFloat);
  {
    const TKexNodeTable& T = P->GetNodeTable();
    EXPECT_EQ(T.Token(T.Records[2]), "Detail.Quantity[Kind = 1].sum");
    EXPECT_EQ(T.Records[2].DataType, edtFloat);
    EXPECT_EQ(T.Token(T.Records[4]), "Price");
    ExpectTableIsTheTree(P.get());
  }
  P->SetExpression("  ");
  EXPECT_TRUE(P->GetNodeTable().Records.empty());
  P->SetExpression("a + b");
  EXPECT_THROW(P->SetExpression("a + (b"), EKexError);
  EXPECT_TRUE(P->GetNodeTable().Records.empty());
  EXPECT_TRUE(P->GetNodeTable().Tokens.empty());
}

// The table of a parsed tree costs its records: a reader walks them and
// asks for the few objects it needs, so making it makes no object per node
// (nor a value per constant), and a long chain's table is a few arrays.
TEST_F(KexParser, NodeTableMakesNoObjectPerNode) {
  const int Terms = 20000;
  std::string Text = "x";
  for (int I = 1; I < Terms; ++I) Text += " + 2.5 * 3";
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression(Text);
  const size_t Before = KexHeapBytesInUse();
  const TKexNodeTable& T = P->GetNodeTable();
  const size_t Held = KexHeapBytesInUse() - Before;
  ASSERT_EQ(T.Records.size(), size_t(4 * (Terms - 1) + 1));
  // A record, its objects' slot, its token and its place in the tree.
  EXPECT_LE(Held / T.Records.size(), 64u) << Held << " bytes";
  // The last operand, asked for, is the node a walk reaches last.
  IKexNode* Last = nullptr;
  P->VisitNode(toPreOrder, [&](void*, IKexNode* N, bool&) { Last = N; }, nullptr);
  EXPECT_EQ(T.Object(T.Records.size() - 1).Node, Last);
  EXPECT_EQ(Last->GetToken(), "3");
}

// Parsers are made side by side in runs, each in a block of its own that
// goes back to the heap with it. A parser kept long holds its own block and
// none of those made beside it: of many made at once and a few kept, each
// kept one holds about what a parser holds when all are kept; a parser made
// and dropped per text, on whichever thread, holds nothing more each time.
TEST_F(KexParser, AKeptParserHoldsNoRoomOfThoseMadeBesideIt) {
  const size_t PerRun = TKexParserRuns::RunParsers();
  const size_t Made = 60 * 200;
  size_t Bytes = KexHeapBytesInUse();
  std::vector<Ref<IKexParser>> Parsers;
  Parsers.reserve(Made);
  for (size_t I = 0; I < Made; ++I) Parsers.push_back(Engine->CreateParser());
  const size_t Each = (KexHeapBytesInUse() - std::min(Bytes, KexHeapBytesInUse())) / Made;
  std::vector<Ref<IKexParser>> Kept;
  for (size_t I = 0; I < Made; I += 60) Kept.push_back(Parsers[I]);
  Parsers.clear();
  Parsers.shrink_to_fit();
  const size_t Survivors = (KexHeapBytesInUse() - std::min(Bytes, KexHeapBytesInUse())) / Kept.size();
  EXPECT_LE(Survivors, Each + 256) << Survivors << " bytes a kept parser, " << Each << " a parser";
  for (size_t I = 0; I < Kept.size(); ++I) {
    Kept[I]->SetExpression("x + " + std::to_string(I));
    EXPECT_EQ(Kept[I]->GetRoot()->GetNodeType(), ntBinaryOperator);
  }
  Kept.clear();

  Bytes = KexHeapBytesInUse();
  for (int I = 0; I < 2000; ++I) {
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetExpression("1 + 2");
  }
  EXPECT_LT(KexHeapBytesInUse(), Bytes + 32 * 1024);

  // Made on one thread, dropped on another, and made and dropped on several
  // at once; each keeps its own expression.
  std::vector<Ref<IKexParser>> Handed;
  for (size_t I = 0; I < 12 * PerRun + 5; ++I) {
    Handed.push_back(Engine->CreateParser());
    Handed.back()->SetExpression("y * " + std::to_string(I));
  }
  Bytes = KexHeapBytesInUse();
  std::vector<std::thread> Threads;
  for (size_t T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (size_t I = T; I < Handed.size(); I += 4)
        if (I % 2) Handed[I] = nullptr;
      for (int Round = 0; Round < 20; ++Round) {
        std::vector<Ref<IKexParser>> Own;
        for (size_t I = 0; I < 2 * PerRun + 3; ++I) Own.push_back(Engine->CreateParser());
      }
    });
  for (std::thread& T : Threads) T.join();
  for (size_t I = 0; I < Handed.size(); I += 2) EXPECT_EQ(Handed[I]->GetExpression(), "y * " + std::to_string(I));
  EXPECT_LT(KexHeapBytesInUse(), Bytes);
}

TEST_F(KexParser, StarArgumentParsesForTheQueryLanguage) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("Count(*) > 0");
  EXPECT_EQ(P->GetResultDataType(), edtBoolean);
  EXPECT_THROW(P->SetExpression("2 * * 3"), EKexError);
}

}  // namespace

namespace {

// Expressions come from files and the clipboard: whatever the text, parsing,
// evaluating and writing back end normally or in EKexError.
TEST(KexParserHostileText, RandomTokenSoupEndsInEKexErrorOrAResult) {
  const char* Pieces[] = {"(", ")", "[", "]", ",", "+", "-", "*", "/", "=", "<>", "<=", ">", " and ", " or ",
                          " not ", " is ", " in ", " div ", " mod ", "Null", "NullInteger", "True", "1", "2.5",
                          "0", "'a'", "'混'", "\"2020-01-01\"", "\"x\"", "Qty", "T.F[a = 1].sum", "Pos(", "IIF(",
                          "Sum(", "Length(", "List(", "Copy(", "@", "?f", "'", "\"", "{", "}", " ", "1e400",
                          "9223372036854775808", "Distinct(", "Max(", "Coalesce(", "1e300", "YearOf(",
                          "IncMonth(", "DayOfWeek("};
  Ref<IKexEngine> Engine = KexCreateEngine();
  uint32_t Seed = 7;
  auto Next = [&] {
    Seed = Seed * 1664525u + 1013904223u;
    return Seed >> 8;
  };
  int Parsed = 0;
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Text;
    int Count = 1 + int(Next() % 12);
    for (int I = 0; I < Count; ++I) Text += Pieces[Next() % (sizeof Pieces / sizeof *Pieces)];
    Ref<IKexParser> P = Engine->CreateParser();
    P->RegisterCommentDelimiter('{', '}');
    try {
      P->SetExpression(Text);
      ++Parsed;
      std::string Back = P->GetExpression();
      P->SetOnQueryVarValue([](void*, IKexVarNode* N) { N->GetData()->SetAsInteger(3); }, nullptr);
      P->Evaluate();
      Ref<IKexParser> Again = Engine->CreateParser();
      Again->SetExpression(Back);
      EXPECT_EQ(Again->GetExpression(), Back) << Text;
    } catch (const EKexError& E) {
      EXPECT_GE(E.GetCode(), 0) << Text;
      EXPECT_LE(E.GetCode(), int(Text.size()) + 1) << Text;
    }
  }
  EXPECT_GT(Parsed, 500);
}

}  // namespace
