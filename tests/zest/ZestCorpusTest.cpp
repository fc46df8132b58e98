// Every statement of the procedural language in one script: it parses,
// checks with the engine, and writes back in the language's layout; the
// written text reads back to the same text, and LF-only and CR LF sources
// give the same objects.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TextCodec.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// The source that every test in this file reads. Its lines end in LF only, and declarations have
// no space before their parameter list. The block comment's second line is indented, and the final
// DROP has no ';'. Each of these differences from Expected is therefore made by the writer.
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

// The layout the language writes: groups of USES and DECLARE PARAMETER
// set apart, blank lines around block statements, ";" behind every statement
// but a comment, a trailing comment kept on its line, BEGIN/END around
// multi-statement branches.
const char* const Expected =
    "// 计算脚本\r\n"
    "USES Lib.zest;\r\n"
    "\r\n"
    "DECLARE PARAMETER @Rate: Float = 1.5;\r\n"
    "DECLARE PARAMETER @Unit: String(20) = '平方米';\r\n"
    "\r\n"
    "DEFINE MaxCount = 100;\r\n"
    "DEFINE Title = '指标';\r\n"
    "DECLARE @a, @b: Integer = 0;\r\n"
    "DECLARE @list: IntegerList = (1, 2, 3);\r\n"
    "DECLARE @s: String(50);\r\n"
    "DECLARE @e: Exception;\r\n"
    "DECLARE FUNCTION Area (@w, @h: Float): Float;\r\n"
    "\r\n"
    "CREATE FUNCTION Twice (@x: Integer = 0): Integer\r\n"
    "BEGIN\r\n"
    "  @x := @x * 2;\r\n"
    "END;\r\n"
    "\r\n"
    "DECLARE PROCEDURE Report (OUT @r: String(10));\r\n"
    "\r\n"
    "CREATE PROCEDURE ClearAll\r\n"
    "BEGIN\r\n"
    "  @a := 0;\r\n"
    "  @b := 0;\r\n"
    "END;\r\n"
    "\r\n"
    "DECLARE MACRO M1(@t: Symbol)\r\n"
    "BEGIN\r\n"
    "  @a := @a + 1\r\n"
    "END;\r\n"
    "\r\n"
    "DECLARE TEXT MACRO M2\r\n"
    "BEGIN\r\n"
    "  abc def\r\n"
    "END;\r\n"
    "\r\n"
    "USE ProjectDB;\r\n"
    "\r\n"
    "BEGINTRANS;\r\n"
    "@a := Area(2.0, 3.0) + Twice(4) + LibTwice(1); // 面积\r\n"
    "@s := UpperCase(@Unit) + IntToStr(@a);\r\n"
    "\r\n"
    "IF @a > 10 THEN\r\n"
    "  @b := 1\r\n"
    "ELSE IF @a > 5 THEN\r\n"
    "BEGIN\r\n"
    "  @b := 2;\r\n"
    "  BREAK;\r\n"
    "END\r\n"
    "ELSE \r\n"
    "  CONTINUE;\r\n"
    "\r\n"
    "/*多行\r\n"
    "注释*/\r\n"
    "TRY\r\n"
    "  EXECUTE SQL ('update T set A = 1');\r\n"
    "\r\n"
    "  EXECUTE PROCEDURE Report (@s);\r\n"
    "EXCEPT\r\n"
    "  ROLLBACK;\r\n"
    "  RAISE @e;\r\n"
    "END;\r\n"
    "\r\n"
    "COMMIT;\r\n"
    "DROP FUNCTION Area, Twice;\r\n"
    "DROP PROCEDURE Report;";

// Puts a CR before every LF and keeps all other characters, so "a\nb" becomes "a\r\nb". Text that
// already holds CR LF would end up with CR CR LF, so it is given only LF-only text such as Corpus.
std::string WithCRLF(const std::string& S) {
  std::string R;
  for (char C : S) {
    if (C == '\n') R += '\r';
    R += C;
  }
  return R;
}

// Prepares what the USES line of Corpus needs: Lib.zest is written in CP936 and loaded, and its
// LibTwice is added to Context for the check. The load must come before GetLoadedStatements, whose
// result is dereferenced.
class ZestCorpus : public ::testing::Test {
protected:
  void SetUp() override {
    UseEngineLibrary();
    WriteWholeFile(Dir / "Lib.zest", UTF8ToCP936("DECLARE FUNCTION LibTwice(@v: Integer): Integer;\r\n"));
    Loader.LoadScriptFile(Dir / "Lib.zest");
    Context.AddFunctions(*Loader.GetLoadedStatements(Dir / "Lib.zest"));
  }
  // Dir holds the written library file and is the folder handed to Check; Loader keeps the
  // statements read from Lib.zest.
  TTempDir Dir;
  TZestFileLoader Loader;
  TZestCheckContext Context;
};

}  // namespace

TEST_F(ZestCorpus, ParsesChecksWithTheEngineAndPrintsInTheLanguagesLayout) {
  auto P = ParseScript(Corpus);
  // Check gets the fixture's folder, the context holding LibTwice and the position map that came
  // with the parse.
  EXPECT_NO_THROW(P->List->Check(Dir.Path(), &Context, &P->Map));
  // Compared byte for byte, so any change the writer makes to spacing, blank lines or line ends
  // fails here.
  EXPECT_EQ(P->List->GetText(), Expected);
}

TEST_F(ZestCorpus, WrittenTextIsAFixedPoint) {
  // One write turns Corpus into the written layout. Reading and writing that text again must give
  // it back unchanged, and the written text must still pass the check.
  const std::string Once = RoundTrip(Corpus);
  EXPECT_EQ(RoundTrip(Once), Once);
  auto P = ParseScript(Once);
  EXPECT_NO_THROW(P->List->Check(Dir.Path(), &Context, &P->Map));
}

TEST_F(ZestCorpus, LineEndsDoNotChangeTheObjects) {
  auto Lf = ParseScript(Corpus), CrLf = ParseScript(WithCRLF(Corpus));
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
  ASSERT_EQ(Lf->List->Count(), CrLf->List->Count());
  for (int32_t I = 0; I < Lf->List->Count(); ++I) {
    EXPECT_EQ(Lf->List->Statements(I)->Kind(), CrLf->List->Statements(I)->Kind());
    // Each statement's own text is compared, and the index is streamed into the message to name
    // the statement that differs.
    EXPECT_EQ(Lf->List->Items(I)->GetText(), CrLf->List->Items(I)->GetText()) << I;
  }
}

TEST_F(ZestCorpus, CloneWritesTheSameTextAndOwnsItsParts) {
  auto P = ParseScript(Corpus);
  // Clone returns an owned copy with no parent. Resetting P destroys the parsed list before the
  // copy is written, so the copy must hold its own parts for GetText to match Expected.
  std::unique_ptr<TZestObject> Copy = P->List->Clone();
  EXPECT_EQ(Copy->GetParent(), nullptr);
  P.reset();
  EXPECT_EQ(Copy->GetText(), Expected);
}
