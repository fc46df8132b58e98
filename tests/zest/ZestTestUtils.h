// Shared by the script-language tests: the engine library named for the
// binding, and parsing, printing and checking in one call.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

namespace zesttest {

inline void UseEngineLibrary() { setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1); }

struct TParsed {
  TZestMapInfos Map;
  std::unique_ptr<TZestStatements> List;
};

inline std::unique_ptr<TParsed> ParseScript(const std::string& Text) {
  UseEngineLibrary();
  auto P = std::make_unique<TParsed>();
  P->List = TZestParser::Parse(Text, &P->Map, 1);
  return P;
}

inline std::string Print(TZestObject& Obj) { return Obj.GetText(); }

inline std::string RoundTrip(const std::string& Text) {
  auto P = ParseScript(Text);
  return P->List->GetText();
}

// Message and position of the EZestException that parsing and checking
// Text raise; an empty message when none is raised.
struct TFailure {
  std::string Message;
  int32_t Position = 0;
};

inline TFailure ParseAndCheckFailure(const std::string& Text, TZestCheckContext* Context = nullptr,
                                     const std::string& Dir = {}) {
  UseEngineLibrary();
  TFailure F;
  try {
    TZestMapInfos Map;
    auto List = TZestParser::Parse(Text, &Map, 1);
    List->Check(Dir, Context, &Map);
  } catch (const EZestException& E) {
    F.Message = E.Message();
    F.Position = E.GetPosition();
  }
  return F;
}

// A script that must check cleanly and be written back as Expected, which
// itself reads back unchanged, as does a clone.
struct TPrintCase {
  const char* Name;
  std::string Script;
  std::string Expected;
};

inline void PrintTo(const TPrintCase& C, std::ostream* Os) { *Os << C.Name; }

inline void ExpectWrittenBackAs(const TPrintCase& C) {
  auto P = ParseScript(C.Script);
  EXPECT_NO_THROW(P->List->Check("", nullptr, &P->Map));
  const std::string Once = P->List->GetText();
  EXPECT_EQ(Once, C.Expected);
  EXPECT_EQ(RoundTrip(Once), Once);
  EXPECT_EQ(P->List->Clone()->GetText(), Once);
}

// A script that must fail: the message it raises, at the first occurrence of
// Marker plus Offset (1-based).
struct TErrorCase {
  const char* Name;
  std::string Script;
  std::string Message;
  std::string Marker;
  int Offset = 0;
};

inline void PrintTo(const TErrorCase& C, std::ostream* Os) { *Os << C.Name; }

inline void ExpectScriptError(const TErrorCase& C) {
  const TFailure F = ParseAndCheckFailure(C.Script);
  const size_t At = C.Script.find(C.Marker);
  ASSERT_NE(At, std::string::npos) << "marker";
  EXPECT_EQ(F.Message, C.Message);
  if (!C.Message.empty()) {
    EXPECT_EQ(F.Position, int32_t(At) + 1 + C.Offset);
  }
}

}  // namespace zesttest
