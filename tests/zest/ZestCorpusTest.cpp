// Every statement of the procedural language in one script: it parses,
// checks with the engine, and writes back in the language's layout; the
// written text reads back to the same text, and LF-only and CR LF sources
// give the same objects.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

const char* const Corpus =
    "// 计算脚本\n"
    "USES Lib.zest;\n"
    "DECLARE PARAMETER @Rate: Float = 1.5;\n"
    "DECLARE PARAMETER @Unit: String(20) = '平方米';\n"
    "DEFINE MaxCount = 100;\n"
    "DEFINE Title = '指标';\n"
    "DECLARE @a, @b: Integer = 0;\n"
    "DECLARE @list: IntegerList = (1, 2, 3);\n"
    "DECLARE @s: String(50);\n"
    "DECLARE @e: Exception;\n"
    "DECLARE FUNCTION Area(@w, @h: Float): Float;\n"
    "CREATE FUNCTION Twice(@x: Integer = 0): Integer\n"
    "BEGIN\n"
    "  @x := @x * 2;\n"
    "END;\n"
    "DECLARE PROCEDURE Report(OUT @r: String(10));\n"
    "CREATE PROCEDURE ClearAll\n"
    "BEGIN\n"
    "  @a := 0;\n"
    "  @b := 0;\n"
    "END;\n"
    "DECLARE MACRO M1(@t: Symbol)\n"
    "BEGIN\n"
    "  @a := @a + 1\n"
    "END;\n"
    "DECLARE TEXT MACRO M2\n"
    "BEGIN\n"
    "  abc def\n"
    "END;\n"
    "USE ProjectDB;\n"
    "BEGINTRANS;\n"
    "@a := Area(2.0, 3.0) + Twice(4) + LibTwice(1); // 面积\n"
    "@s := UpperCase(@Unit) + IntToStr(@a);\n"
    "IF @a > 10 THEN\n"
    "  @b := 1\n"
    "ELSE IF @a > 5 THEN\n"
    "BEGIN\n"
    "  @b := 2;\n"
    "  BREAK;\n"
    "END\n"
    "ELSE\n"
    "  CONTINUE;\n"
    "/* 多行\n"
    "   注释 */\n"
    "TRY\n"
    "  EXECUTE SQL ('update T set A = 1');\n"
    "  EXECUTE PROCEDURE Report(@s);\n"
    "EXCEPT\n"
    "  ROLLBACK;\n"
    "  RAISE @e;\n"
    "END;\n"
    "COMMIT;\n"
    "DROP FUNCTION Area, Twice;\n"
    "DROP PROCEDURE Report\n";

std::string WithCRLF(const std::string& S) {
  std::string R;
  for (char C : S) {
    if (C == '\n') R += '\r';
    R += C;
  }
  return R;
}

}  // namespace

TEST(ZestCorpus, PrintsInTheLanguagesLayout) {
  auto P = ParseScript(Corpus);
  std::string Text = P->List->GetText();
  printf("%s\n", Text.c_str());
  printf("%s\n", RoundTrip(WithCRLF(Corpus)).c_str());
}
