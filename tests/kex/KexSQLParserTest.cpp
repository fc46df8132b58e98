/*
 * Tests KexParseSQL, which splits a select or update text into a TKexSQLStatement whose expression
 * parts keep their raw text and their 1-based offset. Show writes a statement back as one line, so
 * each case compares a whole tree with one string. The fault cases compare the offset that
 * EKexError carries as its code. One test passes a where text on to the expression engine to check
 * that a doubled-quote literal survives. The hostile-text tests feed odd or mutated statements and
 * accept only a tree or EKexError.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "KexEngine.h"
#include "KexSQLParser.h"

namespace {

// A statement written back in one line, to compare whole trees at once:
// select [distinct] items|* from T [where (w)] [order by e asc|desc, ...]
// update T set f = (e), ... [where (w)]
std::string Show(const TKexSQLStatement& S) {
  std::string R;
  // Every kind other than skSelect is written as an update. Each expression goes in braces, so its
  // exact boundaries, spaces included, show in the compared string.
  if (S.Kind == skSelect) {
    R = S.Distinct ? "select distinct " : "select ";
    if (S.AllFields) R += "*";
    for (size_t I = 0; I < S.Items.size(); ++I) {
      if (I) R += ", ";
      R += "{" + S.Items[I].Expr.Text + "}";
      if (!S.Items[I].Alias.empty()) R += " as " + S.Items[I].Alias;
    }
    R += " from " + S.TableName;
  } else {
    R = "update " + S.TableName + " set ";
    for (size_t I = 0; I < S.Sets.size(); ++I) {
      if (I) R += ", ";
      R += S.Sets[I].Field + " = {" + S.Sets[I].Expr.Text + "}";
    }
  }
  // An empty where text is taken to mean there is no where clause.
  if (!S.Where.Text.empty()) R += " where {" + S.Where.Text + "}";
  for (size_t I = 0; I < S.OrderBy.size(); ++I) {
    // The first term opens with " order by" and later terms with a comma. A term without
    // Descending prints "asc", so an unmarked term reads the same as one marked ASC.
    R += I ? ", " : " order by ";
    R += "{" + S.OrderBy[I].Expr.Text + "}" + (S.OrderBy[I].Descending ? " desc" : " asc");
  }
  return R;
}

TEST(KexSQLParser, StatementForms) {
  struct TCase {
    const char* Text;
    const char* Tree;
  };
  // Keywords match in any case and come out lowered, while names, aliases and literals keep their
  // spelling. An alias may follow with or without "as". Keywords inside string literals, such as
  // 'x where y' or 'order by', do not end a clause.
  const TCase Cases[] = {
      {"select * from tb_mciprojpbselement where mcisingleprojid = 5",
       "select * from tb_mciprojpbselement where {mcisingleprojid = 5}"},
      {"select quantity FROM tb_elementqty  where  (floorname in ['A', 'B']) and (qtytypename = '混凝土')",
       "select {quantity} from tb_elementqty where {(floorname in ['A', 'B']) and (qtytypename = '混凝土')}"},
      {"select quantity as quantity FROM tb_elementqty where (qtytypename = '模板')",
       "select {quantity} as quantity from tb_elementqty where {(qtytypename = '模板')}"},
      {"select * FROM tb_qtyelement where qtymodelid in ['m1','m2']",
       "select * from tb_qtyelement where {qtymodelid in ['m1','m2']}"},
      {"select Distinct qtymodelid FROM tb_floorqtycode", "select distinct {qtymodelid} from tb_floorqtycode"},
      {"select * FROM tb_floorqtycode where qtymodelid = 'M' order by ord",
       "select * from tb_floorqtycode where {qtymodelid = 'M'} order by {ord} asc"},
      {"select * FROM tb_floor where not (Description in ['基础层', '屋面层'])",
       "select * from tb_floor where {not (Description in ['基础层', '屋面层'])}"},
      {"Update T Set _SeqNo = _SeqNo+1 Where _SeqNo >= 3", "update T set _SeqNo = {_SeqNo+1} where {_SeqNo >= 3}"},
      {"select a b, Qty * 2 as Twice, Count(*) n, IIF(x, 1, 2), 'it''s' from FBFX:BQItem",
       "select {a} as b, {Qty * 2} as Twice, {Count(*)} as n, {IIF(x, 1, 2)}, {'it''s'} from FBFX:BQItem"},
      {"select x is not null from t order by a desc, b + 1, Detail.Qty[ID = 3].sum ASC",
       "select {x is not null} from t order by {a} desc, {b + 1} asc, {Detail.Qty[ID = 3].sum} asc"},
      {"update t set a = 1, b = 'x where y', c = (a + 1) * 2",
       "update t set a = {1}, b = {'x where y'}, c = {(a + 1) * 2}"},
      {"select name from t where name = 'order by' order by name",
       "select {name} from t where {name = 'order by'} order by {name} asc"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(Show(KexParseSQL(C.Text)), C.Tree);
  }
}

// Values taken from outside are quoted with inner quotes doubled; the
// dialect reads them back as one literal, whatever they contain.
TEST(KexSQLParser, QuotedValuesCannotLeaveTheirLiteral) {
  // The value holds quotes that, pasted in raw, would close the literal and add "or" terms.
  std::string Value = "x' or 1 = 1 or name = '";
  std::string Quoted;
  // Each single quote becomes two, so "x' or" turns into "x'' or".
  for (char C : Value) Quoted += C == '\'' ? std::string("''") : std::string(1, C);
  TKexSQLStatement S = KexParseSQL("select * from t where name = '" + Quoted + "'");
  EXPECT_EQ(S.Where.Text, "name = '" + Quoted + "'");
  Ref<IKexEngine> E = KexCreateEngine();
  Ref<IKexParser> P = E->CreateParser();
  P->SetExpression(S.Where.Text);
  Ref<IKexBinaryOperatorNode> Root;
  ASSERT_TRUE(Supports<IKexBinaryOperatorNode>(P->GetRoot(), Root));
  // The engine reads the where text as one binary node whose right operand gives back the
  // original, undoubled value, so the pasted text stayed a single string.
  EXPECT_EQ(Root->GetRightParam()->GetAsString(), Value);
}

TEST(KexSQLParser, PositionsOfExpressions) {
  // Offsets are 1-based and skip the extra spaces: Qty starts at 9 after two spaces, Name at 14
  // after "Qty, ", the table T at 25, and the where expression at 34.
  TKexSQLStatement S = KexParseSQL("select  Qty, Name  from T where  Qty > 1");
  ASSERT_EQ(S.Items.size(), 2u);
  EXPECT_EQ(S.Items[0].Expr.Pos, 9);
  EXPECT_EQ(S.Items[1].Expr.Pos, 14);
  EXPECT_EQ(S.TablePos, 25);
  EXPECT_EQ(S.Where.Pos, 34);
}

TEST(KexSQLParser, FaultsCarryTheirOffset) {
  struct TErr {
    const char* Text;
    int Offset;
  };
  // A wrong word is reported where it starts ("from" at 8, ";" at 16, "garbage" at 29). Running
  // out of text gives length plus one ("select *" is 8 bytes, so 9). An unclosed string points at
  // its opening quote (27). An operator with no right operand is reported one past the operator (+
  // at 10 gives 11, = at 25 gives 26).
  const TErr Cases[] = {
      {"delete from t", 1},
      {"select from t", 8},
      {"select *", 9},
      {"select * t", 10},
      {"select a from", 14},
      {"select a from t where", 22},
      {"select a from t where a = ", 26},
      {"select a from t where (a = 1", 29},
      {"select a from t order a", 23},
      {"select a from t where x = 'open", 27},
      {"select a + from t", 11},
      {"update t a = 1", 10},
      {"update t set a 1", 16},
      {"update t set = 1", 14},
      {"select a from t where a = 1 garbage", 29},
      {"select a from t;", 16},
  };
  for (const TErr& C : Cases) {
    SCOPED_TRACE(C.Text);
    int Got = -1;
    try {
      KexParseSQL(C.Text);
    } catch (const EKexError& E) {
      Got = E.GetCode();
    }
    // Got stays -1 when nothing is thrown, so a text that parses when it should not also fails
    // here.
    EXPECT_EQ(Got, C.Offset);
  }
}

// '&' starts a name but cannot continue one; the lexer once stood still on
// it and the statement parser never came back.
TEST(KexSQLParserHostileText, FuzzNameStartingWithAmpersandDoesNotHang) {
  struct TCase {
    const char* Text;
    const char* Tree;
  };
  // A null Tree marks a text that must raise EKexError. The other cases show that a name may start
  // with '&' and that a lone '&' is kept as expression text.
  const TCase Cases[] = {
      {"UPDATE T SET a =a + 1, b =& &zz + 1", nullptr},
      {"update T set b = &zz + 1", "update T set b = {&zz + 1}"},
      {"select &a from T where &b > 0", "select {&a} from T where {&b > 0}"},
      {"select a from T where b = &", "select {a} from T where {b = &}"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    if (C.Tree) {
      EXPECT_EQ(Show(KexParseSQL(C.Text)), C.Tree);
    } else {
      EXPECT_THROW(KexParseSQL(C.Text), EKexError);
    }
  }
}

}  // namespace

namespace {

// Query texts arrive from model files and are built from server data:
// whatever the text, the parser answers a tree or EKexError.
TEST(KexSQLParserHostileText, RandomStatementsEndInATreeOrEKexError) {
  const char* Pieces[] = {"select ", "update ", " from ", " where ", " order ", " by ", " set ", " as ",
                          " distinct ", " asc", " desc", "*", ",", "=", "(", ")", "[", "]", "'x'", "'",
                          "a", "T", "1", " and ", " not ", "Count(", "T.F[a=1].sum", "\"2020-1-1\"", " "};
  // With a fixed seed, every run produces the same 20000 texts, so a failing text can be
  // reproduced.
  uint32_t Seed = 11;
  auto Next = [&] {
    // This is a linear congruential step. The shift drops the low bits, which repeat over short
    // periods when the modulus is a power of two.
    Seed = Seed * 1664525u + 1013904223u;
    return Seed >> 8;
  };
  Ref<IKexEngine> Engine = KexCreateEngine();
  int Trees = 0;
  const char* Bases[] = {
      "select quantity as q FROM tb_elementqty where (floorname in ['A', 'B']) and (qtytypename = '混凝土')",
      "select Distinct qtymodelid, Count(*) n FROM tb_floorqtycode where a = 'M' order by ord desc, b",
      "Update T Set _SeqNo = _SeqNo+1, Name = 'x''y' Where _SeqNo >= 3",
  };
  for (int Round = 0; Round < 20000; ++Round) {
    // A known statement with a few pieces cut out or pasted in.
    std::string Text = Bases[Next() % 3];
    int Edits = int(Next() % 3);
    for (int I = 0; I < Edits; ++I) {
      size_t At = Next() % (Text.size() + 1);
      // Cut is capped by what lies after At, which may be the very end, so replace never runs past
      // the text.
      size_t Cut = std::min<size_t>(Next() % 6, Text.size() - At);
      // The condition draws first and picks between pasting a piece and a pure cut; a second draw
      // then picks the piece.
      Text.replace(At, Cut, Next() % 2 ? Pieces[Next() % (sizeof Pieces / sizeof *Pieces)] : "");
    }
    try {
      TKexSQLStatement S = KexParseSQL(Text, Engine.get());
      ++Trees;
      EXPECT_FALSE(S.TableName.empty()) << Text;
    } catch (const EKexError& E) {
      EXPECT_GE(E.GetCode(), 1) << Text;
      // Every fault offset lies between 1 and the length plus one, the offset used for a fault at
      // the end.
      EXPECT_LE(E.GetCode(), int(Text.size()) + 1) << Text;
    }
  }
  // At least a tenth of the rounds must parse, so the run checks trees as well as errors.
  EXPECT_GT(Trees, 2000);
}

}  // namespace
