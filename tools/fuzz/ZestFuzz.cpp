// libFuzzer harness for the script language: script files come from disk,
// written by anyone. Whatever the text, parsing and checking it may only
// succeed or raise EZestException at a position inside the text (0 for a
// fault without one). With FUZZ_ROUNDTRIP=1 a script that parsed must also
// be written back as text that parses to the same text again; that mode
// still reports scripts with a literal, group or Begin block left open,
// whose written text reads differently (they fail the check either way).
//
// The engine library is loaded as the program loads it; run-fuzz builds it
// beside the harness.
// With FUZZ_WRITE_SEEDS=<dir> the program writes seeds into <dir> and stops:
// the small scripts below, and large ones made from them (a few hundred KB
// of statements, many nested blocks, blocks nested far past the deepest level
// accepted, long operator chains), so that the cost of big inputs is fuzzed
// too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::string Shown;
  for (char C : Detail) Shown += C ? std::string(1, C) : std::string("\\0");
  std::fprintf(stderr, "ZestFuzz: %s\n%s\n", What, Shown.c_str());
  std::abort();
}

const char* const Seeds[] = {
    "DEFINE MaxCount = 100;\nDECLARE @a, @b: Integer = 0;\n@a := @a + 1; // 注释\n",
    "DECLARE PARAMETER @p: String(20) = '平方米';\nDECLARE @l: IntegerList = (1, 2, 3);",
    "IF @a > 10 THEN\n  @b := 1\nELSE IF @a > 5 THEN\nBEGIN\n  @b := 2;\n  BREAK;\nEND\nELSE\n  CONTINUE;",
    "DECLARE FUNCTION Area(@w, @h: Float): Float;\nCREATE FUNCTION Twice(OUT @x: Integer = 0): Integer\nBEGIN\n"
    "  @x := Area(@x, 2.0);\nEND;",
    "DECLARE MACRO M1(@t: Symbol)\nBEGIN\n  @a := @a + 1\nEND;\nDECLARE TEXT MACRO M2 BEGIN abc END;",
    "TRY\n  EXECUTE SQL ('update T set A = 1');\n  EXECUTE PROCEDURE Report(@s);\nEXCEPT\n  ROLLBACK;\n"
    "  RAISE @e;\nEND;\nCOMMIT;\nDROP FUNCTION Area, Twice;\nUSE Db;\nBEGINTRANS;",
    "/* 多行\n注释 */\nCREATE PROCEDURE p(@a: Integer)\nBEGIN\n  @a := IIF(@a > 1, 2, 3);\nEND;",
};

std::string Repeat(size_t Count, const std::string& S) {
  std::string R;
  R.reserve(Count * S.size());
  for (size_t I = 0; I < Count; ++I) R += S;
  return R;
}

// Seeds of at least 256 KB each.
std::vector<std::string> LargeSeeds() {
  constexpr size_t Big = 256 * 1024;
  std::vector<std::string> R;
  std::string All;
  for (const char* S : Seeds) All += std::string(S) + "\n";
  R.push_back(Repeat(Big / All.size() + 1, All));
  // Every level reads the levels inside it again: a text nested near the
  // limit throughout is left to the tests and the benchmark.
  const std::string Nested = Repeat(30, "IF @a > 0 THEN BEGIN ") + "@a := @a + 1; @b := 2" + Repeat(30, " END") +
                             ";\n" + Repeat(30, "TRY ") + "@c := 1" + Repeat(30, " EXCEPT @d := 2 END") + ";\n";
  R.push_back(Repeat(Big / Nested.size() + 1, Nested));
  R.push_back(Repeat(Big / 12 + 1, "BEGIN ") + "@a := 1" + Repeat(Big / 12 + 1, " END"));
  R.push_back("@a := 1" + Repeat(Big / 8 + 1, " + @a * 2") + ";\nINCLUDE Self.zest;\nUSES Self.zest;");
  return R;
}

void CheckPosition(const EZestException& E, const std::string& Text) {
  if (E.GetPosition() < 0 || E.GetPosition() > int32_t(Text.size()) + 1)
    Die("error position outside the text", Text + "\n--- " + E.Message() + " at " + std::to_string(E.GetPosition()));
}

void RunScript(const std::string& Text) {
  std::string Written;
  {
    TZestMapInfos Map;
    std::unique_ptr<TZestStatements> List;
    try {
      List = TZestParser::Parse(Text, &Map, 1);
    } catch (const EZestException& E) {
      CheckPosition(E, Text);
      return;
    }
    try {
      TZestCheckContext Context;
      List->Check("", &Context, &Map);
    } catch (const EZestException& E) {
      CheckPosition(E, Text);
    }
    Written = List->GetText();
  }
  static const bool RoundTrip = std::getenv("FUZZ_ROUNDTRIP") != nullptr;
  if (!RoundTrip) return;
  std::string Again;
  try {
    Again = TZestParser::Parse(Written, nullptr, 1)->GetText();
  } catch (const EZestException& E) {
    Die("written text does not parse", Text + "\n--- written:\n" + Written + "\n--- " + E.Message());
  }
  if (Again != Written) Die("written text is no fixed point", Written + "\n--- again:\n" + Again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Dir = std::getenv("FUZZ_WRITE_SEEDS")) {
    int N = 0;
    for (const char* S : Seeds) std::ofstream(std::string(Dir) + "/seed" + std::to_string(N++) + ".zest") << S;
    for (const std::string& S : LargeSeeds())
      std::ofstream(std::string(Dir) + "/large" + std::to_string(N++) + ".zest", std::ios::binary) << S;
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  try {
    RunScript(Text);
  } catch (const EZestException& E) {
    Die("EZestException escaped", Text + "\n--- " + E.Message());
  } catch (const std::exception& E) {
    Die("unexpected exception", Text + "\n--- " + E.what());
  }
  return 0;
}
