// Script files in a folder: USES loads each file once and records who uses
// whom, missing and broken files are reported, declarations of loaded files
// satisfy expression checks, and INCLUDE-style expansion puts a file's
// statements in place.
#include <gtest/gtest.h>

#include <filesystem>

#include "PathUtils.h"
#include "SmallStack.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "ZestDataStatements.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

class ZestFiles : public ::testing::Test {
protected:
  void SetUp() override { UseEngineLibrary(); }
  void Write(const std::string& Name, const std::string& Utf8) { WriteWholeFile(Dir / Name, UTF8ToCP936(Utf8)); }
  std::vector<std::string> UsesOf(const std::string& Name) {
    std::vector<std::string> R;
    if (TZestFileNode* N = Loader.Graph().Find(Dir / Name))
      for (TZestFileNode* T : N->Uses) R.push_back(ExtractFileName(T->FileName));
    return R;
  }
public:
  TTempDir Dir;
  TZestFileLoader Loader;
};

}  // namespace

TEST_F(ZestFiles, AFileThatUsesItselfLoadsOnce) {
  Write("Self.zest", "USES Self.zest;\n@a := 1;");
  Loader.LoadScriptFile(Dir / "Self.zest");
  EXPECT_EQ(Loader.LoadedCount(), 1);
  EXPECT_EQ(UsesOf("Self.zest"), std::vector<std::string>{"Self.zest"});
}

// The loader used to know a file by the caller's spelling while the files
// it named were known by their full path: a file that includes itself,
// opened by a relative name, was read twice and expanded into one statement
// more than when opened by its full path. Every spelling now reaches the
// same entry.
TEST_F(ZestFiles, AFileIsKnownByItsFullPathHoweverItIsNamed) {
  std::filesystem::create_directories(Dir / "sub");
  const std::filesystem::path Was = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());
  struct TRestore {
    std::filesystem::path To;
    ~TRestore() { std::filesystem::current_path(To); }
  } Restore{Was};
  const std::string Spellings[] = {Dir / "Self.zest", "Self.zest", "./Self.zest", "sub/../Self.zest",
                                   Dir / "./sub/../Self.zest", "sub\\..\\Self.zest"};
  struct TShape {
    const char* Name;
    std::string Text;
    std::string Expanded;
  };
  const TShape Shapes[] = {
      {"includes itself", "INCLUDE Self.zest;\n@a := 1;", "INCLUDE Self.zest;\n@a := 1;\n@a := 1;"},
      {"uses itself", "USES Self.zest;\n@a := 1;", "USES Self.zest;\n@a := 1;"},
      {"includes itself in a block", "IF @a > 0 THEN BEGIN INCLUDE Self.zest; END;",
       "IF @a > 0 THEN BEGIN IF @a > 0 THEN BEGIN INCLUDE Self.zest; END; END;"},
  };
  for (const TShape& Shape : Shapes) {
    Write("Self.zest", Shape.Text);
    for (const std::string& Spelling : Spellings) {
      SCOPED_TRACE(std::string(Shape.Name) + ", opened as " + Spelling);
      TZestFileLoader Files;
      Files.LoadScriptFile(Spelling);
      EXPECT_EQ(Files.LoadedCount(), 1);
      EXPECT_EQ(Files.Graph().Nodes().size(), 1u);
      EXPECT_EQ(Files.Graph().Nodes().at(0)->FileName, Dir / "Self.zest");
      EXPECT_TRUE(Files.IsLoaded(Spelling));
      TZestStatements* Loaded = Files.GetLoadedStatements(Spelling);
      EXPECT_EQ(Loaded, Files.GetLoadedStatements(Dir / "Self.zest"));
      Loaded->ExpandIncludes(&Files, Dir.Path());
      EXPECT_EQ(Loaded->GetText(), RoundTrip(Shape.Expanded));
    }
  }
}

TEST_F(ZestFiles, ACycleLoadsEachFileOnceWithBothEdges) {
  Write("A.zest", "USES B.zest;\nDECLARE FUNCTION FromA(@x: Integer): Integer;");
  Write("B.zest", "USES A.zest;\nDECLARE FUNCTION FromB(@x: Integer): Integer;");
  Loader.LoadScriptFile(Dir / "A.zest");
  EXPECT_EQ(Loader.LoadedCount(), 2);
  EXPECT_EQ(UsesOf("A.zest"), std::vector<std::string>{"B.zest"});
  EXPECT_EQ(UsesOf("B.zest"), std::vector<std::string>{"A.zest"});
}

// Loading used to recurse once per file and find each file by a linear
// search: 20,000 files in a chain took seconds and then ran out of stack.
// On a thread with a small stack, a chain far longer than that stack could
// hold one frame per file for loads in full.
TEST_F(ZestFiles, ALongChainOfUsesLoadsOnASmallStack) {
  constexpr int Files = 1500;
  auto Name = [](int I) { return "F" + std::to_string(I) + ".zest"; };
  for (int I = 0; I < Files; ++I) Write(Name(I), I + 1 < Files ? "USES " + Name(I + 1) + ";" : "USES F0.zest;");
  small_stack::OnASmallStack([&] { Loader.LoadScriptFile(Dir / Name(0)); });
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(Loader.LoadedCount(), Files);
  ASSERT_EQ(Loader.Graph().Nodes().size(), size_t(Files));
  for (int I = 0; I < Files; ++I) {
    const TZestFileNode& N = *Loader.Graph().Nodes()[size_t(I)];
    ASSERT_EQ(N.FileName, Dir / Name(I));
    ASSERT_EQ(N.Uses.size(), 1u) << N.FileName;
    ASSERT_EQ(N.Uses[0]->FileName, Dir / Name((I + 1) % Files));
  }
}

// Files load in the order a depth-first walk meets them, each once, and
// every edge is recorded once however often it is named.
TEST_F(ZestFiles, UsedFilesLoadDepthFirstWithEachEdgeOnce) {
  Write("Main.zest", "USES A.zest, B.zest;\nINCLUDE B.zest;\nUSES A.zest;");
  Write("A.zest", "USES C.zest;");
  Write("B.zest", "USES C.zest, A.zest;");
  Write("C.zest", "@c := 1;");
  Loader.LoadScriptFile(Dir / "Main.zest");
  std::vector<std::string> Order;
  for (const auto& N : Loader.Graph().Nodes()) Order.push_back(ExtractFileName(N->FileName));
  EXPECT_EQ(Order, (std::vector<std::string>{"Main.zest", "A.zest", "C.zest", "B.zest"}));
  EXPECT_EQ(UsesOf("Main.zest"), (std::vector<std::string>{"A.zest", "B.zest"}));
  EXPECT_EQ(UsesOf("B.zest"), (std::vector<std::string>{"C.zest", "A.zest"}));
  EXPECT_EQ(UsesOf("C.zest"), std::vector<std::string>{});
}

TEST_F(ZestFiles, AMissingFileIsReportedAtPositionOne) {
  Write("Main.zest", "@a := 1;\nUSES Gone.zest;");
  try {
    Loader.LoadScriptFile(Dir / "Main.zest");
    FAIL() << "no error";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "文件[" + Dir / "Gone.zest" + "]不存在");
    EXPECT_EQ(E.GetPosition(), 1);
  }
  EXPECT_EQ(ErrorMessage<EZestException>([&] { TZestFileLoader::CheckFileExists(Dir / "x.zest"); }),
            "文件[" + Dir / "x.zest" + "]不存在");
  EXPECT_FALSE(TZestFileLoader::CheckFileExists(""));
}

TEST_F(ZestFiles, ASyntaxErrorInAUsedFileCarriesItsPositionThere) {
  const std::string Used = "// 中文说明\n@a := 1;\nIF @a > 1 @b := 2;";
  Write("Used.zest", Used);
  Write("Main.zest", "USES Used.zest;\n@c := 3;");
  try {
    Loader.LoadScriptFile(Dir / "Main.zest");
    FAIL() << "no error";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "缺Then子句");
    EXPECT_EQ(E.GetPosition(), int32_t(Used.find("IF")) + 1) << "a byte offset of the used file's UTF-8 text";
  }
}

TEST_F(ZestFiles, TextThatIsNotCodePage936IsRefusedNamingTheFile) {
  WriteWholeFile(Dir / "Bad.zest", std::string("@a := '\x81\x20';"));
  try {
    Loader.LoadScriptFile(Dir / "Bad.zest");
    FAIL() << "no error";
  } catch (const EZestException& E) {
    EXPECT_NE(E.Message().find(Dir / "Bad.zest"), std::string::npos) << E.Message();
    EXPECT_EQ(E.GetPosition(), 1);
  }
}

TEST_F(ZestFiles, DeclarationsOfLoadedFilesSatisfyChecks) {
  Write("Lib.zest", "DECLARE FUNCTION Area(@w, @h: Float): Float;");
  Loader.LoadScriptFile(Dir / "Lib.zest");
  TZestCheckContext Context;
  Context.AddFunctions(*Loader.GetLoadedStatements(Dir / "Lib.zest"));
  EXPECT_EQ(ParseAndCheckFailure("@a := Area(1.0, 2.5);", &Context).Message, "");
  EXPECT_EQ(ParseAndCheckFailure("@a := Area(1.0, 2.5);").Message,
            "表达式[Area(1.0, 2.5)]错误\r\n\r\n详细信息：未知函数[Area]")
      << "without the context the name is unknown";
  // The engine reports the call at offset 1 of "Area(1)"; the statement's
  // expression starts at byte 20.
  const std::string Script = "@x := '中文';\n@a :=  Area(1) * 2;";
  const TFailure F = ParseAndCheckFailure(Script, &Context);
  EXPECT_EQ(F.Message, "表达式[Area(1) * 2]错误\r\n\r\n详细信息：函数[Area]的参数不匹配");
  EXPECT_EQ(F.Position, int32_t(Script.find("Area")) + 1);
}

TEST_F(ZestFiles, ADeclaredFunctionInTheScriptSatisfiesTheCheck) {
  EXPECT_EQ(ParseAndCheckFailure("DECLARE FUNCTION Half(@x: Float): Float;\n"
                                 "IF Half(3.0) > 1 THEN\n"
                                 "BEGIN\n"
                                 "  @a := Half(@a);\n"
                                 "END;")
                .Message,
            "");
}

TEST_F(ZestFiles, ExpandingIncludesPutsTheFilesStatementsInPlace) {
  Write("Part.zest", "@b := 2;\n@c := 3;");
  Loader.LoadScriptFile(Dir / "Part.zest");
  auto P = ParseScript("@a := 1;\n@d := 4;");
  auto Include = TZestObject::Create<TZestIncludeStatement>(nullptr, "INCLUDE Part.zest");
  P->List->Insert(1, std::move(Include));
  P->List->ExpandIncludes(&Loader, Dir.Path());
  EXPECT_EQ(P->List->GetText(), "@a := 1;\r\n@b := 2;\r\n@c := 3;\r\n@d := 4;");
  EXPECT_EQ(P->List->Items(1)->GetParent(), P->List.get());
  EXPECT_EQ(Loader.GetLoadedStatements(Dir / "Part.zest")->Count(), 2) << "the loaded file keeps its statements";
}

TEST_F(ZestFiles, UsesChecksFilesAgainstTheScriptsFolder) {
  Write("Lib.zest", "@a := 1;");
  EXPECT_EQ(ParseAndCheckFailure("USES Lib.zest,\n     Other.zest;", nullptr, Dir.Path()).Message,
            "文件[Other.zest]不存在");
  EXPECT_EQ(ParseAndCheckFailure("USES Lib.zest;", nullptr, Dir.Path()).Message, "");
  EXPECT_EQ(RoundTrip("USES Lib.zest, Other.zest"), "USES Lib.zest,\r\n     Other.zest;");
}
