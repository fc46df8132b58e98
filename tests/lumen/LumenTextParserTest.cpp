/*
 * Checks the text tokenizer made by CreateTextParser, first against tables of expected tokens and
 * then through the calls that move or inspect its scan. Tokenize drives a parser with NextToken
 * until the end kind and records each token's kind, 1-based inclusive bounds and text. On the way
 * it checks that each text is exactly the slice its bounds name. The TokenTable rows compare whole
 * token lists, one row per option or literal form. The tests after them cover block bodies, seek
 * characters, peeking, blank skipping, clamped positions, keyword matching, in-place replacing,
 * offsets, and changing the text, delimiters or options midway.
 */
#include "LumenTextParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One scanned token as the tables compare it. Equality and the stream output let gtest compare
// vectors of tokens and print a readable difference.
struct Tok {
  TTextTokenKind Kind;
  int Start;
  int End;
  std::string Text;
  friend bool operator==(const Tok& A, const Tok& B) {
    return A.Kind == B.Kind && A.Start == B.Start && A.End == B.End && A.Text == B.Text;
  }
  friend std::ostream& operator<<(std::ostream& O, const Tok& T) {
    return O << "{" << int(T.Kind) << ", " << T.Start << ", " << T.End << ", \"" << T.Text << "\"}";
  }
};

// Scans the whole text and returns its tokens. It fails the test if the end state carries text, or
// stands anywhere but one past the last byte: size + 1, since positions start at 1. The 1000-step
// guard turns a scanner that never reaches the end into a failure instead of a hang.
std::vector<Tok> Tokenize(const std::string& Text, TTextParserOptions Options) {
  auto P = CreateTextParser(Text, Options);
  std::vector<Tok> Result;
  for (int Guard = 0; Guard < 1000; ++Guard) {
    std::string T = P->NextToken();
    if (P->GetTokenKind() == ttEnd) {
      EXPECT_EQ(T, "");
      EXPECT_EQ(P->GetPosition(), int(Text.size()) + 1);
      return Result;
    }
    // The token text is always the slice between its bounds.
    EXPECT_EQ(T, Text.substr(size_t(P->GetTokenStart()) - 1, size_t(P->GetTokenEnd() - P->GetTokenStart() + 1)));
    Result.push_back({P->GetTokenKind(), P->GetTokenStart(), P->GetTokenEnd(), T});
  }
  ADD_FAILURE() << "tokenizer does not reach the end";
  return Result;
}

struct TokenCase {
  const char* Name;
  std::string Text;
  TTextParserOptions Options;
  std::vector<Tok> Expected;
};

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

// Each table row runs as its own test, named from its Name field.
TEST_P(TokenTable, GivesKindsBoundsAndTexts) {
  const TokenCase& C = GetParam();
  EXPECT_EQ(Tokenize(C.Text, C.Options), C.Expected) << C.Name;
}

// Bounds count bytes, so in the Chinese row this two-character word spans positions 1..6.
const std::string Chinese = "金额";  // 6 bytes of UTF-8

// Each row gives text, options and the expected tokens. In "exponents take no sign", 1e-5 splits
// into the integer 1e, the delimiter - and 5; in these rows only a number with a dot is a float.
// Without their option, parentheses and brackets are delimiters and braces open a block comment.
// With it, a group nests and skips quoted closers; bracket and brace groups may also sit inside a
// word. Unclosed quotes, groups, comments and blocks run to the end. With tpoBlocks a nested Try
// takes the first End, so the Begin block ends at 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenTable,
    ::testing::Values(
        TokenCase{"empty", "", 0, {}},
        TokenCase{"blanks only", " \t\r\n ", 0, {}},
        TokenCase{"words delimiters numbers",
                  "a.b := 12+.5*x1",
                  0,
                  {{ttWord, 1, 3, "a.b"},
                   {ttDelimiter, 5, 5, ":"},
                   {ttDelimiter, 6, 6, "="},
                   {ttInteger, 8, 9, "12"},
                   {ttDelimiter, 10, 10, "+"},
                   {ttFloat, 11, 12, ".5"},
                   {ttDelimiter, 13, 13, "*"},
                   {ttWord, 14, 15, "x1"}}},
        TokenCase{"exponents take no sign",
                  "1e5 1.5e3 1e-5",
                  0,
                  {{ttInteger, 1, 3, "1e5"},
                   {ttFloat, 5, 9, "1.5e3"},
                   {ttInteger, 11, 12, "1e"},
                   {ttDelimiter, 13, 13, "-"},
                   {ttInteger, 14, 14, "5"}}},
        TokenCase{"booleans in any case, longer words are words",
                  "TRUE false Truely",
                  0,
                  {{ttBoolean, 1, 4, "TRUE"}, {ttBoolean, 6, 10, "false"}, {ttWord, 12, 17, "Truely"}}},
        TokenCase{"word characters",
                  "@a#b$c!d&e?f\\g_h`i~j",
                  0,
                  {{ttWord, 1, 20, "@a#b$c!d&e?f\\g_h`i~j"}}},
        TokenCase{"single quotes with doubled quote",
                  "'it''s' 'x'",
                  0,
                  {{ttSingleQuoted, 1, 7, "'it''s'"}, {ttSingleQuoted, 9, 11, "'x'"}}},
        TokenCase{"double quotes have no escape",
                  "\"a\"\"b\"",
                  0,
                  {{ttDoubleQuoted, 1, 3, "\"a\""}, {ttDoubleQuoted, 4, 6, "\"b\""}}},
        TokenCase{"unclosed quote runs to the end", "x 'abc", 0, {{ttWord, 1, 1, "x"}, {ttSingleQuoted, 3, 6, "'abc"}}},
        TokenCase{"unclosed double quote runs to the end", "\"ab", 0, {{ttDoubleQuoted, 1, 3, "\"ab"}}},
        TokenCase{"parentheses without option are delimiters",
                  "f(a)",
                  0,
                  {{ttWord, 1, 1, "f"}, {ttDelimiter, 2, 2, "("}, {ttWord, 3, 3, "a"}, {ttDelimiter, 4, 4, ")"}}},
        TokenCase{"paren group with nesting and a quoted bracket",
                  "f((a) ')' ) x",
                  tpoParenGroup,
                  {{ttWord, 1, 1, "f"}, {ttParenGroup, 2, 11, "((a) ')' )"}, {ttWord, 13, 13, "x"}}},
        TokenCase{"unclosed group runs to the end", "(a (b)", tpoParenGroup, {{ttParenGroup, 1, 6, "(a (b)"}}},
        TokenCase{"bracket inside a word with option 2", "a[1] [b]", tpoBracketGroup,
                  {{ttWord, 1, 4, "a[1]"}, {ttBracketGroup, 6, 8, "[b]"}}},
        TokenCase{"bracket without option 2",
                  "a[1]",
                  0,
                  {{ttWord, 1, 1, "a"}, {ttDelimiter, 2, 2, "["}, {ttInteger, 3, 3, "1"}, {ttDelimiter, 4, 4, "]"}}},
        TokenCase{"brace group with option 4, also inside a word",
                  "{a{b}} x{y}",
                  tpoBraceGroup,
                  {{ttBraceGroup, 1, 6, "{a{b}}"}, {ttWord, 8, 11, "x{y}"}}},
        TokenCase{"brace group without option 4 is a block comment",
                  "a{b}c",
                  0,
                  {{ttWord, 1, 1, "a"}, {ttBlockComment, 2, 4, "{b}"}, {ttWord, 5, 5, "c"}}},
        TokenCase{"block comment", "a/**/b /*x*/", 0,
                  {{ttWord, 1, 1, "a"}, {ttBlockComment, 2, 5, "/**/"}, {ttWord, 6, 6, "b"}, {ttBlockComment, 8, 12, "/*x*/"}}},
        TokenCase{"block comment needs its own star", "/*/ x", 0, {{ttBlockComment, 1, 5, "/*/ x"}}},
        TokenCase{"line comment with CR LF", "a // c\r\nb", 0,
                  {{ttWord, 1, 1, "a"}, {ttLineComment, 3, 8, "// c\r\n"}, {ttWord, 9, 9, "b"}}},
        TokenCase{"line comment with CR alone", "// c\rb", 0, {{ttLineComment, 1, 5, "// c\r"}, {ttWord, 6, 6, "b"}}},
        TokenCase{"line comment with LF alone", "// c\nb\n", 0, {{ttLineComment, 1, 5, "// c\n"}, {ttWord, 6, 6, "b"}}},
        TokenCase{"line comment at the end of text", "x //c", 0, {{ttWord, 1, 1, "x"}, {ttLineComment, 3, 5, "//c"}}},
        TokenCase{"slash alone is a delimiter", "a/b", 0, {{ttWord, 1, 1, "a"}, {ttDelimiter, 2, 2, "/"}, {ttWord, 3, 3, "b"}}},
        TokenCase{"Chinese stays inside words and literals",
                  Chinese + "=1 '" + Chinese + "'",
                  0,
                  {{ttWord, 1, 6, Chinese}, {ttDelimiter, 7, 7, "="}, {ttInteger, 8, 8, "1"}, {ttSingleQuoted, 10, 17, "'" + Chinese + "'"}}},
        TokenCase{"Begin block is one token with option 8",
                  "Begin x; Try y; End; End z",
                  tpoBlocks,
                  {{ttBeginBlock, 1, 24, "Begin x; Try y; End; End"}, {ttWord, 26, 26, "z"}}},
        TokenCase{"Try block in any case",
                  "try a end",
                  tpoBlocks,
                  {{ttTryBlock, 1, 9, "try a end"}}},
        TokenCase{"End inside a literal or comment does not close",
                  "Begin 'End' //End\r\n End",
                  tpoBlocks,
                  {{ttBeginBlock, 1, 23, "Begin 'End' //End\r\n End"}}},
        TokenCase{"unclosed block runs to the end", "Begin x", tpoBlocks, {{ttBeginBlock, 1, 7, "Begin x"}}},
        TokenCase{"Begin without option 8 is a word",
                  "Begin End",
                  0,
                  {{ttWord, 1, 5, "Begin"}, {ttWord, 7, 9, "End"}}},
        TokenCase{"option 16 skips every comment form",
                  "a //x\n/*y*/ {z} b",
                  tpoSkipComments,
                  {{ttWord, 1, 1, "a"}, {ttWord, 17, 17, "b"}}}),
    [](const ::testing::TestParamInfo<TokenCase>& Info) {
      std::string N;
      // Builds the test name from the case name, because gtest names take only letters, digits and
      // underscores. The cast keeps std::isalnum defined for bytes above 127.
      for (const char* P = Info.param.Name; *P; ++P) N += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
      return N;
    });

TEST(TextParser, BlockBodyIsTheTrimmedTextBetweenBeginAndEnd) {
  const std::string Text = "Begin x; Try y; End; End";
  auto P = CreateTextParser(Text, tpoBlocks);
  P->NextToken();
  ASSERT_EQ(P->GetTokenKind(), ttBeginBlock);
  int32_t S = -1, E = -1;
  // The body runs from the first byte after "Begin " (7) to the ';' at 20. The blank before the
  // closing End at 22..24 is left out.
  EXPECT_EQ(P->GetBlockBody(S, E), "x; Try y; End;");
  EXPECT_EQ(S, 7);
  EXPECT_EQ(E, 20);
  // The call leaves the scanner where it was.
  EXPECT_EQ(P->GetTokenKind(), ttBeginBlock);
  EXPECT_EQ(P->GetTokenStart(), 1);
  EXPECT_EQ(P->GetTokenEnd(), 24);
  EXPECT_EQ(P->GetPosition(), 25);
}

TEST(TextParser, BlockBodyEdgeForms) {
  int32_t S = -1, E = -1;
  auto Empty = CreateTextParser("Begin \r\n End", tpoBlocks);
  Empty->NextToken();
  // A body of only blanks and a line break trims to the empty string.
  EXPECT_EQ(Empty->GetBlockBody(S, E), "");

  // An unclosed block keeps its whole text; nothing is cut as if it were "End".
  auto Open = CreateTextParser("Begin a := b", tpoBlocks);
  Open->NextToken();
  EXPECT_EQ(Open->GetBlockBody(S, E), "a := b");
  EXPECT_EQ(S, 7);
  EXPECT_EQ(E, 12);

  // Other kinds give nothing and leave the outs untouched.
  for (auto Options : {TTextParserOptions(tpoBlocks), TTextParserOptions(0)}) {
    auto Try = CreateTextParser("Try x End", Options);
    Try->NextToken();
    // The sentinel -7 shows that the out parameters are not written.
    S = E = -7;
    EXPECT_EQ(Try->GetBlockBody(S, E), "");
    EXPECT_EQ(S, -7);
    EXPECT_EQ(E, -7);
  }
}

TEST(TextParser, SeekCharStepsFromVariableToVariable) {
  auto P = CreateTextParser("x = @a + b * @c + '@d' + $e", 0);
  // With a seek character set, NextToken jumps to the next word that starts with it. It passes
  // other tokens and the quoted '@d', and after the last match the scan ends.
  P->SetSeekChar('@');
  EXPECT_EQ(P->NextToken(), "@a");
  EXPECT_EQ(P->NextToken(), "@c");
  EXPECT_EQ(P->NextToken(), "");
  EXPECT_EQ(P->GetTokenKind(), ttEnd);
  // Going back to position 1 and changing the seek character restarts the search from the
  // beginning.
  P->SetPosition(1);
  P->SetSeekChar('$');
  EXPECT_EQ(P->NextToken(), "$e");
}

TEST(TextParser, PeekNextTokenIsRawAndRestoresState) {
  auto P = CreateTextParser("a /*c*/ Begin b End", tpoSkipComments | tpoBlocks);
  EXPECT_EQ(P->NextToken(), "a");
  EXPECT_EQ(P->PeekNextToken(), "/*c*/");  // no comment skipping
  EXPECT_EQ(P->GetTokenKind(), ttWord);
  EXPECT_EQ(P->GetTokenStart(), 1);
  EXPECT_EQ(P->GetTokenEnd(), 1);
  EXPECT_EQ(P->GetPosition(), 2);
  // The NextToken after the peek still skips the comment, since the peek restored the state it
  // started from.
  EXPECT_EQ(P->NextToken(), "Begin b End");
  // At the end the peek gives an empty string, and the kind stays that of the last real token.
  EXPECT_EQ(P->PeekNextToken(), "");
  EXPECT_EQ(P->GetTokenKind(), ttBeginBlock);
}

TEST(TextParser, PeekNextCharSkipsBlanksWithoutMoving) {
  auto P = CreateTextParser("a \r\n\t(b", 0);
  P->NextToken();
  // Blank, CR, LF and tab are passed over to find '(', while the position stays at 2, just behind
  // "a".
  EXPECT_EQ(P->PeekNextChar(), '(');
  EXPECT_EQ(P->GetPosition(), 2);
  P->NextToken();
  P->NextToken();
  // After "(" and "b" nothing is left, and the end answers 0.
  EXPECT_EQ(P->PeekNextChar(), 0);
}

TEST(TextParser, SkipBlanksBothWays) {
  auto P = CreateTextParser("  ab  ", 0);
  P->SkipBlanks(true);
  // Forward skipping stops on the first non-blank, 'a' at 3, without starting a token.
  EXPECT_EQ(P->GetPosition(), 3);
  EXPECT_EQ(P->GetTokenKind(), ttNone);
  P->SetPosition(6);
  P->SkipBlanks(false);
  // Backward skipping from the blank at 6 stops on 'b' at 4.
  EXPECT_EQ(P->GetPosition(), 4);
  P->SetPosition(5);
  P->SkipBlanks(true);  // only blanks are left: end state
  EXPECT_EQ(P->GetTokenKind(), ttEnd);
  // The end state puts the position and both bounds one past the six bytes, at 7.
  EXPECT_EQ(P->GetPosition(), 7);
  EXPECT_EQ(P->GetTokenStart(), 7);
  EXPECT_EQ(P->GetTokenEnd(), 7);

  auto Blank = CreateTextParser("   ", 0);
  Blank->SetPosition(3);
  Blank->SkipBlanks(false);
  // Backward over a text of only blanks stops at 1 and clears both bounds to 0.
  EXPECT_EQ(Blank->GetPosition(), 1);
  EXPECT_EQ(Blank->GetTokenStart(), 0);
  EXPECT_EQ(Blank->GetTokenEnd(), 0);
}

TEST(TextParser, SetPositionClampsToTheText) {
  auto P = CreateTextParser("abc def", 0);
  P->NextToken();
  // A position inside the text resets the kind to ttNone, and the next token is scanned from
  // there.
  P->SetPosition(5);
  EXPECT_EQ(P->GetTokenKind(), ttNone);
  EXPECT_EQ(P->GetTokenStart(), 1);  // bounds kept
  EXPECT_EQ(P->NextToken(), "def");
  // A position past the end clamps to size + 1 = 8 and gives the end state.
  P->SetPosition(100);
  EXPECT_EQ(P->GetTokenKind(), ttEnd);
  EXPECT_EQ(P->GetPosition(), 8);
  // A position below 1 clamps to 1 and clears both bounds, so scanning restarts at the first word.
  P->SetPosition(-4);
  EXPECT_EQ(P->GetPosition(), 1);
  EXPECT_EQ(P->GetTokenStart(), 0);
  EXPECT_EQ(P->GetTokenEnd(), 0);
  EXPECT_EQ(P->NextToken(), "abc");
}

TEST(TextParser, MatchTokensRestoresOnMismatchAndWithoutConsume) {
  auto P = CreateTextParser("insert /*x*/ into t", tpoSkipComments);
  // Keywords match ignoring case, and with tpoSkipComments they match across the comment. Without
  // consume the position stays at 1.
  EXPECT_TRUE(P->MatchTokens({"INSERT", "INTO"}, false));
  EXPECT_EQ(P->GetPosition(), 1);
  // A match that fails on the second keyword also rewinds to where it started.
  EXPECT_FALSE(P->MatchTokens({"INSERT", "FROM"}, true));
  EXPECT_EQ(P->GetPosition(), 1);
  EXPECT_TRUE(P->MatchTokens({"Insert", "Into"}, true));
  EXPECT_EQ(P->GetPosition(), 18);
  EXPECT_EQ(P->NextToken(), "t");
  // The end of the text never matches, not even an empty keyword.
  EXPECT_FALSE(P->MatchTokens({""}, true));
}

TEST(TextParser, ReplaceTokensRewritesTheTextAndGoesOn) {
  auto P = CreateTextParser("@a + @bb * 'x' + @a", 0);
  std::vector<std::string> Seen;
  // The callback sees every token in order, delimiters and the quoted literal included, with the
  // tag passed through. Assigning to Token replaces that token's text in the result.
  P->ReplaceTokens(7, [&](std::string& Token, TTextTokenKind Kind, int32_t Tag) {
    EXPECT_EQ(Tag, 7);
    Seen.push_back(Token);
    if (Kind == ttWord && Token == "@a") Token = "[long name]";
    if (Kind == ttWord && Token == "@bb") Token = "b";
  });
  EXPECT_THAT(Seen, ::testing::ElementsAre("@a", "+", "@bb", "*", "'x'", "+", "@a"));
  // Replacements may be longer or shorter than the tokens they replace; everything between tokens
  // is kept as it was.
  EXPECT_EQ(P->GetText(), "[long name] + b * 'x' + [long name]");
  EXPECT_EQ(P->GetTokenKind(), ttEnd);

  auto Unassigned = CreateTextParser("a b", 0);
  // A null callback changes nothing and does not scan, so the kind stays ttNone.
  Unassigned->ReplaceTokens(0, nullptr);
  EXPECT_EQ(Unassigned->GetText(), "a b");
  EXPECT_EQ(Unassigned->GetTokenKind(), ttNone);
}

// A long text whose every token changes is rewritten in one pass, not moved
// once per token (a megabyte of tokens took minutes that way).
TEST(TextParser, ReplacingEveryTokenOfALongTextTakesOnePass) {
  std::string Text, Expected;
  // 600 000 bytes of "@a " tokens, each replaced by the longer "[x]".
  for (int I = 0; I < 200000; ++I) {
    Text += "@a ";
    Expected += "[x] ";
  }
  auto P = CreateTextParser(Text, 0);
  P->ReplaceTokens(0, [](std::string& Token, TTextTokenKind, int32_t) { Token = "[x]"; });
  EXPECT_EQ(P->GetText(), Expected);
  EXPECT_EQ(P->GetTokenKind(), ttEnd);
}

TEST(TextParser, OffsetShiftsReportedBoundsOnly) {
  auto P = CreateTextParser("ab cd", 0);
  // The offset is added only to reported bounds. "cd" sits at 4..5 and is reported at 104..105,
  // while the position stays 6.
  P->SetOffset(100);
  P->NextToken();
  P->NextToken();
  EXPECT_EQ(P->GetTokenStart(), 104);
  EXPECT_EQ(P->GetTokenEnd(), 105);
  EXPECT_EQ(P->GetPosition(), 6);
}

TEST(TextParser, SetTextResetsTheScan) {
  auto P = CreateTextParser("a b", 0);
  P->NextToken();
  // New text drops the old scan state, and scanning starts again at position 1.
  P->SetText("xyz");
  EXPECT_EQ(P->GetPosition(), 1);
  EXPECT_EQ(P->GetTokenKind(), ttNone);
  EXPECT_EQ(P->NextToken(), "xyz");
}

TEST(TextParser, DelimitersAndOptionsCanChangeMidway) {
  auto P = CreateTextParser("a#b#c (x)", 0);
  TTextCharSet D = P->GetDelimiters();
  EXPECT_EQ(D, DefaultTextDelimiters());
  // D is a local copy, so the change reaches the parser only through SetDelimiters.
  D.Include('#');
  P->SetDelimiters(D);
  EXPECT_EQ(P->NextToken(), "a");
  EXPECT_EQ(P->NextToken(), "#");
  EXPECT_EQ(P->GetTokenKind(), ttDelimiter);
  P->SetDelimiters(DefaultTextDelimiters());
  // Back on the default set, '#' is a word character again, and "b#c" is one word.
  EXPECT_EQ(P->NextToken(), "b#c");
  P->SetOptions(tpoParenGroup);
  // Options set midway govern the next token scanned.
  EXPECT_EQ(P->NextToken(), "(x)");
  EXPECT_EQ(P->GetTokenKind(), ttParenGroup);
}

TEST(TextParser, DefaultDelimitersAreExactlyTheListedOnes) {
  const TTextCharSet D = DefaultTextDelimiters();
  std::string In;
  // Collects every byte value the set holds, in ascending order, to compare with the expected
  // list.
  for (int C = 0; C < 256; ++C)
    if (D.Contains(static_cast<unsigned char>(C))) In += char(C);
  EXPECT_EQ(In, "\"%'()*+,-/:;<=>[]^{|}");
}

TEST(TextParser, BackwardScansAreProgrammingErrors) {
  auto P = CreateTextParser("a", 0);
  // Scanning backwards is refused with EAssertionFailed, both for moving and for peeking.
  EXPECT_THROW(P->PriorToken(), EAssertionFailed);
  EXPECT_THROW(P->PeekPriorToken(), EAssertionFailed);
}

}  // namespace
