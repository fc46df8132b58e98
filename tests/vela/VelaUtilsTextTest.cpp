// The text routines of the platform toolbox: splitting, groups, expression
// tokens, comments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VelaUtils.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// With TwoLevels false the split is at the last dot, with true at the second-to-last, and each
// part loses the spaces around it but not those inside: " db . tbl . fld " gives "db . tbl" and
// "fld". A name with too few dots gets an empty prefix, and a leading dot counts as a dot with
// nothing before it, so ".a.b" gives "" and "a.b".
TEST(QualifiedName, SplitsAtTheLastOrSecondToLastDot) {
  struct Case {
    const char* S;
    bool TwoLevels;
    const char* Prefix;
    const char* Name;
  } Cases[] = {
      {" db . tbl . fld ", false, "db . tbl", "fld"},
      {"db.tbl.fld", true, "db", "tbl.fld"},
      {"fld", false, "", "fld"},
      {"tbl.fld", true, "", "tbl.fld"},
      {" .x", false, "", "x"},
      {".a.b", true, "", "a.b"},
  };
  for (const auto& C : Cases) {
    // Both outputs start as "junk" so the cases show they are overwritten, the prefix too when it
    // comes out empty.
    std::string Prefix = "junk", Name = "junk";
    SplitQualifiedName(C.S, Prefix, Name, C.TwoLevels);
    EXPECT_EQ(Prefix, C.Prefix) << C.S;
    EXPECT_EQ(Name, C.Name) << C.S;
  }
  EXPECT_EQ(JoinQualifiedName(" db ", " t "), "db.t");
  // Both parts are trimmed, and a prefix that trims to nothing is left out along with its dot.
  EXPECT_EQ(JoinQualifiedName("  ", " t "), "t");
}

TEST(SplitStringTest, RespectsQuotesParenthesesAndBrackets) {
  struct Case {
    const char* S;
    std::vector<std::string> Parts;
  } Cases[] = {
      {"a, 'b,c', f(d,e)", {"a", "'b,c'", "f(d,e)"}},
      {"a,,b", {"a", "", "b"}},
      {"", {}},
      {",", {"", ""}},
      {" x[1,2] , 'it''s,' ", {"x[1,2]", "'it''s,'"}},
      // Double quotes and braces do not protect a delimiter.
      {"\"a,b\",{c,d}", {"\"a", "b\"", "{c", "d}"}},
      // An unclosed group swallows the rest of the text.
      {"a,(b,c", {"a", "(b,c"}},
      {"金额,数量", {"金额", "数量"}},
  };
  for (const auto& C : Cases) {
    // The stale entry checks that SplitString replaces the list rather than adding to it: "" gives
    // no parts, while "," gives two empty ones.
    std::vector<std::string> Parts{"stale"};
    SplitString(C.S, ',', Parts);
    EXPECT_EQ(Parts, C.Parts) << C.S;
  }
  // A set splits at any of its characters; the second call shows the parts are trimmed, "a | b"
  // giving "a" and "b".
  EXPECT_THAT(SplitToStringListBySet("a;b|c", TTextCharSet(";|")), ElementsAre("a", "b", "c"));
  EXPECT_THAT(SplitToStringList("a | b", '|'), ElementsAre("a", "b"));
}

// Only "*" alone or "* - [list]" passes, with comments and spaces allowed around the parts;
// another operator, a list without brackets, or anything after the list fails.
TEST(ParseAllFieldsExceptTest, AcceptsStarAloneOrStarMinusBracketList) {
  struct Case {
    const char* S;
    bool Result;
    std::vector<std::string> Excluded;
  } Cases[] = {
      {" * ", true, {}},
      {"* - [a, b]", true, {"a", "b"}},
      {"*-[ 名称 ]", true, {"名称"}},
      {"/* all */ * // rest\r\n", true, {}},
      {"a, b", false, {}},
      {"", false, {}},
      {"* + [a]", false, {}},
      {"* - a", false, {}},
      {"* - [a] x", false, {}},
      {"* - [a] + [b]", false, {}},
  };
  for (const auto& C : Cases) {
    // Each failing case expects an empty list, even "* - [a] x", whose list could be read before
    // the trailing word.
    std::vector<std::string> Excluded;
    EXPECT_EQ(ParseAllFieldsExcept(C.S, Excluded), C.Result) << C.S;
    EXPECT_EQ(Excluded, C.Excluded) << C.S;
  }
}

// Pos is 1-based and points at the opening mark going forward or at the closing mark going
// backward; the length counts what lies between. A doubled quote counts as two characters
// ("'a''b'" gives 4), quoted or nested marks do not end a group ("(')')" gives 3), and an unclosed
// group runs to the end or start of the text ("'abc" gives 3).
TEST(GroupLengths, CountTheCharactersBetweenTheMarks) {
  struct Case {
    const char* S;
    int Pos;
    bool Forward;
    int Length;
  } Quoted[] = {
      {"'abc'", 1, true, 3},      {"'a''b' x", 1, true, 4}, {"''", 1, true, 0},
      {"'abc", 1, true, 3},       {"x 'a''b'", 8, false, 4}, {"abc'", 4, false, 3},
  };
  for (const auto& C : Quoted) EXPECT_EQ(QuotedStrLength(C.S, C.Pos, C.Forward), C.Length) << C.S;

  Case Paren[] = {
      {"(a(b)c)", 1, true, 5},  {"(')')", 1, true, 3},  {"(a", 1, true, 1},
      {"(a(b)c)", 7, false, 5}, {"x('(')", 6, false, 3}, {"a)", 2, false, 1},
  };
  for (const auto& C : Paren) EXPECT_EQ(ParenGroupLength(C.S, C.Pos, C.Forward), C.Length) << C.S;
  EXPECT_EQ(BracketGroupLength("[a[1]]", 1, true), 4);
  EXPECT_EQ(BracketGroupLength("x[a[1]]", 7, false), 4);

  // A position outside the text, or one not on the expected mark, throws instead of returning a
  // length: in "a(b)" position 1 is 'a', not '('.
  EXPECT_THROW(ParenGroupLength("", 1, true), EAssertionFailed);
  EXPECT_THROW(ParenGroupLength("a(b)", 1, true), EAssertionFailed);
  EXPECT_THROW(BracketGroupLength("a]", 1, false), EAssertionFailed);
  EXPECT_THROW(QuotedStrLength("ab", 5, true), EAssertionFailed);
}

// A string counts as parenthesized only when its first parenthesis closes at its last character,
// so "(a) + (b)" does not; stripping repeats and trims, turning "( (a))" into "a", and leaves any
// other text as it was.
TEST(WholeGroups, ParenthesizedOnlyAsAWhole) {
  struct Case {
    const char* S;
    bool Paren;
    const char* Stripped;
  } Cases[] = {
      {"(a) + (b)", false, "(a) + (b)"},
      {"((a) + (b))", true, "(a) + (b)"},
      {"( (a))", true, "a"},
      {" (')') ", true, "')'"},
      {"()", true, ""},
      {"(", false, "("},
      {"a", false, "a"},
      {"(a)b", false, "(a)b"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(IsParenthesized(C.S), C.Paren) << C.S;
    EXPECT_EQ(StripParentheses(C.S), C.Stripped) << C.S;
  }
  EXPECT_TRUE(IsBracketed(" [[a], [b]] "));
  EXPECT_FALSE(IsBracketed("[a] [b]"));
  EXPECT_EQ(StripBrackets("[ [a] ]"), "a");
  EXPECT_EQ(Parenthesize("a + b"), "(a + b)");
}

// Pos is 1-based. Forward, Start is the token's first character and End one past its last;
// backward, Start is the character before the token and End its last, so "bc" in "a + bc  " spans
// 4 to 6. Positions count bytes, so "金额" ends at 6.
struct ExprCase {
  const char* S;
  int Pos;
  bool SkipComments;
  int Start;
  int End;
  const char* Token;
};

TEST(ExprToken, ForwardTokens) {
  const ExprCase Cases[] = {
      {"  a+b", 1, true, 3, 4, "a"},
      {"a >= b", 2, true, 3, 4, ">"},
      {"f(x, (y)) + 1", 2, true, 2, 10, "(x, (y))"},
      {"'it''s' x", 1, true, 1, 8, "'it''s'"},
      {"x[a b] y", 1, true, 1, 7, "x[a b]"},
      {"[a] y", 1, true, 1, 4, "[a]"},
      {"a/b", 2, true, 2, 3, "/"},
      {"/* c */ // d\r\n x", 1, true, 16, 17, "x"},
      {"/* c */ x", 1, false, 1, 8, "/* c */"},
      {"// c\r\nx", 1, false, 1, 7, "// c"},
      {"// c\nx", 1, true, 6, 7, "x"},
      // A word ends at CR and at LF; a tab does not end it.
      {"ab\rcd", 1, true, 1, 3, "ab"},
      {"ab\ncd", 1, true, 1, 3, "ab"},
      {"a\tb c", 1, true, 1, 4, "a\tb"},
      {"金额*2", 1, true, 1, 7, "金额"},
      {"   ", 1, true, 4, 4, ""},
      {"x //only", 2, true, 9, 9, ""},
  };
  for (const auto& C : Cases) {
    // The outputs are seeded so that each case shows all three get written.
    int32_t Start = -1, End = -1;
    std::string Token = "junk";
    GetExprToken(C.S, C.Pos, Start, End, C.SkipComments, true, Token);
    EXPECT_EQ(Start, C.Start) << C.S;
    EXPECT_EQ(End, C.End) << C.S;
    EXPECT_EQ(Token, C.Token) << C.S;
  }
  // NextExprToken returns only the token text, after skipping leading spaces.
  EXPECT_EQ(NextExprToken("  Fields a", 1), "Fields");
}

// Going backward, a group ending at Pos comes alone without the word before it, so "y[1]" gives
// "[1]" and "f(x, y)" gives "(x, y)", while "ab[1]c" comes back whole; a Pos past the end starts
// from the last character.
TEST(ExprToken, BackwardTokens) {
  const ExprCase Cases[] = {
      {"a + bc  ", 8, false, 4, 6, "bc"},
      {"a + bc", 3, false, 2, 3, "+"},
      {"f(x, y)", 7, false, 1, 7, "(x, y)"},
      {"x = 'a''b'", 10, false, 4, 10, "'a''b'"},
      {"x[a b]", 6, false, 1, 6, "[a b]"},
      {"ab[1]c", 6, false, 0, 6, "ab[1]c"},
      {"y[1]", 4, false, 1, 4, "[1]"},
      {"y [1", 3, false, 2, 3, "["},
      {"a\nbc", 4, false, 2, 4, "bc"},
      {"金额", 100, false, 0, 6, "金额"},
      {"   ", 3, false, 0, 0, ""},
  };
  for (const auto& C : Cases) {
    int32_t Start = -1, End = -1;
    std::string Token = "junk";
    GetExprToken(C.S, C.Pos, Start, End, C.SkipComments, false, Token);
    EXPECT_EQ(Start, C.Start) << C.S;
    EXPECT_EQ(End, C.End) << C.S;
    EXPECT_EQ(Token, C.Token) << C.S;
  }
}

TEST(StandaloneOperand, NoOperatorOnEitherSide) {
  struct Case {
    const char* S;
    int Start;
    int End;
    bool Result;
  } Cases[] = {
      // "x DO y": the keyword DO at 3..4
      {"x DO y", 3, 5, true},
      {"x + DO y", 5, 7, false},
      {"x, DO", 4, 6, false},
      {"x DO = 1", 3, 5, false},
      {"x DO - 1", 3, 5, false},
      {"x DO / 2", 3, 5, false},
      {"x DO // c", 3, 5, true},
      {"x DO /* c */", 3, 5, true},
      {"x * DO * y", 5, 7, true},
      {"DO", 1, 3, true},
      {"x / DO", 5, 7, false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsStandaloneOperand(C.S, C.Start, C.End), C.Result) << C.S;
}

TEST(Comments, Lengths) {
  EXPECT_EQ(BlockCommentLength("/**/x", 3), 0);
  EXPECT_EQ(BlockCommentLength("/* ab */", 3), 4);
  EXPECT_EQ(BlockCommentLength("/* ab", 3), 3);
  EXPECT_EQ(LineCommentLength("//ab\r\nx", 1), 6);
  EXPECT_EQ(LineCommentLength("//ab\rx", 1), 5);
  EXPECT_EQ(LineCommentLength("//ab\nx", 1), 5);
  EXPECT_EQ(LineCommentLength("//ab", 1), 4);
}

// Braces count as comments too. A line comment is removed together with its line break, leaving
// the space before it, and comment marks inside single quotes stay.
TEST(Comments, RemoveCommentsCutsOnlyComments) {
  struct Case {
    const char* S;
    const char* Result;
  } Cases[] = {
      {"a + b", "a + b"},
      {"a // c\r\nb", "a b"},
      {"a // c\nb", "a b"},
      {"a/*x*/b", "ab"},
      {"a {x} b", "a  b"},
      {"x = '//not' // yes", "x = '//not' "},
      {"x = '/*' + \"{\" /* c */", "x = '/*' + \"{\" "},
      {"a /* open", "a "},
      {"/**/", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(RemoveComments(C.S), C.Result) << C.S;
}

// Trailing semicolons and whitespace, including CR LF and tabs, are stripped until neither is
// left, and a semicolon inside the text stays; Spaces gives an empty string for zero or a negative
// count.
TEST(Statements, TrimStatementEndAndSpaces) {
  EXPECT_EQ(TrimStatementEnd("Select * From t ; \r\n;\t"), "Select * From t");
  EXPECT_EQ(TrimStatementEnd(";;"), "");
  EXPECT_EQ(TrimStatementEnd("a; b"), "a; b");
  EXPECT_EQ(Spaces(3), "   ");
  EXPECT_EQ(Spaces(0), "");
  EXPECT_EQ(Spaces(-2), "");
}

}  // namespace
