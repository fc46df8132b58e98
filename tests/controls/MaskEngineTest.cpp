/*
 * Tests the edit-mask engine. It covers parsing a mask with its optional save and blank fields,
 * formatting a value into edit text and back, validation, per-position acceptance, typing,
 * pasting, blanking and caret stepping. The engine works on UTF-16 strings; U and S8 convert to
 * and from UTF-8 so cases can be written as narrow literals. Each table of cases runs in a loop,
 * with the mask as the failure trace.
 */
#include <gtest/gtest.h>

#include "LumenMaskEngine.h"
#include "TextCodec.h"

namespace {

std::u16string U(const char* S) { return UTF8ToUTF16(S); }
std::string S8(const std::u16string& S) { return UTF16ToUTF8(S); }

// Fields are separated by ';': mask, save flag and blank character. In these cases only a save
// field of "0" turns saving off, and a missing or empty field leaves save on and the blank as '_'.
// '>' and '<' take no position, so ">LL<>ll" has 4 characters. '/' and ':' become the separators
// passed to the constructor, '-' and '.'.
TEST(MaskEngine, ParsesFieldsAndPositions) {
  struct Case {
    const char* Mask;
    int MaxChars;
    bool Save;
    char16_t Blank;
    bool Right;
    const char* Blanked;  // the edit text of an empty value
  } Cases[] = {
      {"000;0;_", 3, false, u'_', false, "___"},
      {"(999) 000-0000;1;_", 14, true, u'_', false, "(___) ___-____"},
      {"!999;0; ", 3, false, u' ', true, "   "},
      {">LL<>ll", 4, true, u'_', false, "____"},
      {"", 0, true, u'_', false, ""},
      {"\\", 0, true, u'_', false, ""},              // trailing "\" escapes nothing
      {"00\\", 2, true, u'_', false, "__"},
      {";;;;", 0, true, u'_', false, ""},            // empty and extra fields
      {"0;", 1, true, u'_', false, "_"},
      {"0;;", 1, true, u'_', false, "_"},
      {"0;0;", 1, false, u'_', false, "_"},
      {"0;x;*;extra;", 1, true, u'*', false, "*"},
      {"a\\;b;0;*", 3, false, u'*', false, "*;b"},    // an escaped ';' is a literal
      {"99/99:99", 8, true, u'_', false, "__-__.__"},  // separators as given
      {"€0元", 3, true, u'_', false, "€_元"},         // unknown characters are literals
  };
  for (const Case& C : Cases) {
    const TMaskEngine M(U(C.Mask), u'-', u'.');
    EXPECT_EQ(M.MaxChars(), C.MaxChars) << C.Mask;
    EXPECT_EQ(M.MaskSave(), C.Save) << C.Mask;
    EXPECT_EQ(M.MaskBlank(), C.Blank) << C.Mask;
    EXPECT_EQ(M.RightAligned(), C.Right) << C.Mask;
    EXPECT_EQ(S8(M.BlankText()), C.Blanked) << C.Mask;
  }
}

// With save on, Unformat keeps literals and turns blanks into spaces: "(123) 456-____" gives
// "(123) 456-    ". With save off, only input characters are kept, inner blanks become spaces and
// trailing ones are dropped: "(12_) 3__-____" gives "12 3". '!' right-aligns, so "7" in "!999"
// becomes "__7".
TEST(MaskEngine, FormatsAndUnformatsText) {
  struct Case {
    const char* Mask;
    const char* Value;
    const char* EditText;
    const char* TextBack;
  } Cases[] = {
      {"000;0;_", "12", "12_", "12"},
      {"000;0;_", "", "___", ""},
      {"(999) 000-0000;1;_", "(123) 456-7890", "(123) 456-7890", "(123) 456-7890"},
      {"(999) 000-0000;1;_", "(12 ) 345-6789", "(12_) 345-6789", "(12 ) 345-6789"},
      {"(999) 000-0000;1;_", "(123) 456", "(123) 456-____", "(123) 456-    "},
      {"(999) 000-0000;0;_", "1234567890", "(123) 456-7890", "1234567890"},
      {"(999) 000-0000;0;_", "12 3", "(12_) 3__-____", "12 3"},
      {"!999;0;_", "12", "_12", "12"},
      {"!999;0;_", "1 2", "1_2", "1 2"},
      {"!999;1;_", "7", "__7", "  7"},
      {"9999/99/99;1;_", "2026-12-13", "2026-12-13", "2026-12-13"},
      {"ccc;0;_", "中文", "中文_", "中文"},
  };
  for (const Case& C : Cases) {
    const TMaskEngine M(U(C.Mask));
    const std::u16string Edit = M.Format(U(C.Value));
    EXPECT_EQ(S8(Edit), C.EditText) << C.Mask << " / " << C.Value;
    EXPECT_EQ(S8(M.Unformat(Edit)), C.TextBack) << C.Mask << " / " << C.Value;
  }
}

// Validate returns the index of the first required position that is blank, or -1. Text that is
// entirely blank also gives -1. In "(___) 12_-____", the optional 9s are skipped and index 8, the
// third required digit, fails.
TEST(MaskEngine, ValidationReportsTheFirstEmptyRequiredPosition) {
  struct Case {
    const char* Mask;
    const char* EditText;
    int Failing;
  } Cases[] = {
      {"000;0;_", "12_", 2},   {"000;0;_", "123", -1},  {"000;0;_", "___", -1},  // no input passes
      {"000;0;_", "1 3", 1},   {"CCC;0;_", "1 3", -1},  // a space is allowed under C
      {"LL99;0;_", "A___", 1}, {"ll99;0;_", "_1__", -1}, {"(999) 000-0000;1;_", "(___) 12_-____", 8},
  };
  for (const Case& C : Cases) EXPECT_EQ(TMaskEngine(U(C.Mask)).Validate(U(C.EditText)), C.Failing) << C.Mask;
}

// Accept returns the character stored at that position, or 0 when refused. At a literal position
// it returns the literal: "0-" at 1 gives '-'. A position past the mask's end is refused. In
// "><>L", "<>" cancels the upper-casing, so 'q' stays lower case.
TEST(MaskEngine, AcceptsCharactersByPositionKind) {
  struct Case {
    const char* Mask;
    int Pos;
    char16_t In;
    char16_t Out;  // 0: refused
  } Cases[] = {
      {"0", 0, u'7', u'7'},       {"0", 0, u'a', 0},         {"9", 0, u'٣', u'٣'},  // digits of any script
      {"L", 0, u'中', u'中'},     {"L", 0, u'5', 0},         {"A", 0, u'5', u'5'},
      {"a", 0, u'-', 0},          {"C", 0, u'-', u'-'},      {"c", 0, 0xD83D, 0},  // half a pair
      {"#", 0, u'+', u'+'},       {"#", 0, u' ', u' '},      {"#", 0, u'x', 0},
      {">L", 0, u'a', u'A'},      {"<L", 0, u'Q', u'q'},     {"><>L", 0, u'q', u'q'},
      {">L<>L", 1, u'b', u'b'},   {"0-", 1, u'x', u'-'},     {"0", 5, u'1', 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(TMaskEngine(U(C.Mask)).Accept(C.Pos, C.In), C.Out) << C.Mask;
}

// Filling position 2, the last input before '-', moves the caret over the literal to 4. Typing the
// literal itself at 1 leaves the text unchanged but also moves the caret behind the matching '-'.
TEST(MaskEngine, TypingMovesTheCaretAndJumpsBehindAMatchingLiteral) {
  const TMaskEngine M(U("000-000"));
  auto T = M.Type(U("___-___"), 0, u'5');
  EXPECT_TRUE(T.Accepted);
  EXPECT_EQ(S8(T.Text), "5__-___");
  EXPECT_EQ(T.Caret, 1);
  T = M.Type(U("5__-___"), 2, u'7');
  EXPECT_EQ(T.Caret, 4);  // over the literal
  T = M.Type(U("5__-___"), 1, u'x');
  EXPECT_FALSE(T.Accepted);
  EXPECT_EQ(S8(T.Text), "5__-___");
  T = M.Type(U("5__-___"), 1, u'-');
  EXPECT_TRUE(T.Accepted);
  EXPECT_EQ(S8(T.Text), "5__-___");
  EXPECT_EQ(T.Caret, 4);
  T = M.Type(U("5__-___"), 6, u'9');
  EXPECT_EQ(T.Caret, 7);  // behind the end
  // A literal at the end keeps the caret on the last input.
  const TMaskEngine Unit(U("00元"));
  // The caret stays at 1 because only a literal follows the last input.
  EXPECT_EQ(Unit.Type(U("1_元"), 1, u'2').Caret, 1);
}

// Pasting overlays from Pos and skips literals. A character matching a literal is consumed by it,
// and a refused character leaves a blank. For example, "12-3" at 0 puts 1 and 2 at positions 0–1,
// turns '-' into a blank at input 2, skips the literal at 3 and puts 3 at 4, leaving the caret at
// 5. An empty clip changes nothing and the caret stays at Pos.
TEST(MaskEngine, PasteOverlaysFromTheCaretAndStopsAtMaxChars) {
  struct Case {
    const char* Mask;
    const char* Before;
    int Pos;
    const char* Clip;
    const char* After;
    int Caret;
  } Cases[] = {
      {"(999) 000-0000;1;_", "(___) ___-____", 1, "12345678901234", "(123) 456-7890", 14},
      {"(999) 000-0000;1;_", "(___) ___-____", 0, "(12)", "(12_) ___-____", 4},
      {"000-000", "___-___", 0, "12-3", "12_-3__", 5},   // '-' at an input becomes blank
      {"000-000", "987-654", 4, "x1", "987-_14", 6},
      {"ccc", "___", 0, "a\xF0\x9F\x98\x80" "b", "a_b", 3},  // a non-BMP character is one refused one
      {"00", "__", 0, "", "__", 0},
  };
  for (const Case& C : Cases) {
    const auto R = TMaskEngine(U(C.Mask)).Paste(U(C.Before), C.Pos, U(C.Clip));
    EXPECT_EQ(S8(R.Text), C.After) << C.Mask << " / " << C.Clip;
    EXPECT_EQ(R.Caret, C.Caret) << C.Mask << " / " << C.Clip;
  }
}

TEST(MaskEngine, BlankingKeepsLiteralsAndCaretPositionsSkipThem) {
  const TMaskEngine M(U("(999) 000"));
  // Blank(text, 2, 5) covers positions 2–6: inputs 2, 3 and 6 become '_', and the literals ')' and
  // ' ' at 4 and 5 are kept.
  EXPECT_EQ(S8(M.Blank(U("(123) 456"), 2, 5)), "(1__) _56");
  EXPECT_EQ(M.FirstInput(), 1);
  EXPECT_EQ(M.NextInput(4), 6);
  EXPECT_EQ(M.PrevInput(5), 3);
  // At the end of the text, NextInput returns the text length 9; before the first position,
  // PrevInput returns -1.
  EXPECT_EQ(M.NextInput(9), 9);
  EXPECT_EQ(M.PrevInput(0), -1);
  EXPECT_EQ(M.NextLiteral(1), u')');
}

}  // namespace
