// libFuzzer harness for the expression language and its query dialect:
// expressions come from model files, settings and the clipboard. Whatever
// the text, parsing, evaluating and writing back may only succeed or raise
// EKexError (or another EVelaException); a text that parsed must be written
// back as one that parses again and is written back the same.
//
// The first byte picks the road and options, the rest is the text:
//   bits 0-1  0, 1 expression, 2 query statement, 3 a value read from a stream
//   bit 2     ANSI nulls
//   bit 3     '{' '}' comments and '[' ']' name groups registered
// For the stream road the second byte is the value's data type.
// With FUZZ_WRITE_SEEDS=<dir> the program writes seeds into <dir> and stops.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Classes.h"
#include "KexEngine.h"
#include "KexIntf.h"
#include "KexSQLParser.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "KexFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

Ref<IKexEngine> GEngine;
Ref<IKexEngine> GAnsiEngine;

// Types follow the name's first letter so that one text meets every kind of
// operand; values follow its length, and every fifth name is null. The
// condition of a name (the text of its [...] group) is parsed while the name
// is bound and evaluated with its value, as a record's names are.
class TFuzzBinder final : public TInterfacedObject, public virtual IKexBinder {
public:
  explicit TFuzzBinder(bool Ansi) : FAnsi(Ansi) {}
  bool BindVar(IKexVarNode* Node) override {
    static const uint8_t Types[] = {edtInteger, edtFloat, edtString, edtBoolean, edtDatetime, edtInt64};
    std::string Code = Node->GetVarCode();
    unsigned char First = Code.empty() ? 0 : (unsigned char)Code[0];
    Node->SetDataType(Types[First % (sizeof Types / sizeof *Types)]);
    const size_t Open = Code.find('['), Close = Code.rfind(']');
    if (Open != std::string::npos && Close != std::string::npos && Close > Open) {
      Ref<IKexParser> Inner = (FAnsi ? GAnsiEngine : GEngine)->CreateParser();
      Inner->SetBinder(Ref<IKexBinder>(MakeRef<TFuzzBinder>(FAnsi).get()));
      Inner->SetExpression(Code.substr(Open + 1, Close - Open - 1));
      FConditions.emplace_back(Node, Inner);
    }
    return true;
  }
  void GetVarValue(IKexVarNode* Node, IKexData* Value) override {
    std::string Code = Node->GetVarCode();
    for (const auto& [Named, Condition] : FConditions)
      if (Named == Node) Condition->Evaluate();
    if (Code.size() % 5 == 4) {
      Value->SetIsNull(true);
      return;
    }
    switch (Value->GetDataType()) {
      case edtString: Value->SetAsString(Code); break;
      case edtBoolean: Value->SetAsBoolean(Code.size() % 2 == 0); break;
      case edtFloat:
      case edtDatetime: Value->SetAsFloat(double(Code.size()) * 1.5); break;
      case edtInt64: Value->SetAsInt64(int64_t(Code.size()) << 33); break;
      default: Value->SetAsInteger(int32_t(Code.size()) - 2); break;
    }
  }

private:
  bool FAnsi;
  std::vector<std::pair<IKexVarNode*, Ref<IKexParser>>> FConditions;
};

Ref<IKexParser> NewParser(bool Ansi, bool Delimiters) {
  Ref<IKexParser> P = (Ansi ? GAnsiEngine : GEngine)->CreateParser();
  if (Delimiters) {
    P->RegisterCommentDelimiter('{', '}');
    P->RegisterIgnoreCodeDelimiter('[', ']');
  }
  P->SetBinder(Ref<IKexBinder>(MakeRef<TFuzzBinder>(Ansi).get()));
  return P;
}

void Expression(const std::string& Text, bool Ansi, bool Delimiters) {
  Ref<IKexParser> P = NewParser(Ansi, Delimiters);
  try {
    P->SetExpression(Text);
  } catch (const EKexError& E) {
    if (E.GetCode() < 0 || E.GetCode() > int(Text.size()) + 1) Die("error offset outside the text", Text);
    return;
  }
  (void)P->GetResultDataType();
  std::string Back = P->GetExpression();
  try {
    P->Evaluate();
    if (Ref<IKexData> R = P->GetResult()) (void)R->GetAsString();
  } catch (const EVelaException&) {
  }
  Ref<IKexParser> Again = NewParser(Ansi, Delimiters);
  try {
    Again->SetExpression(Back);
  } catch (const EKexError& E) {
    Die("the written-back text does not parse", Text + "\n--- written back as ---\n" + Back + "\n--- error ---\n" +
                                                    E.what());
  }
  std::string Twice = Again->GetExpression();
  if (Twice != Back) Die("writing back is not stable", Text + "\n---\n" + Back + "\n---\n" + Twice);
}

void Statement(const std::string& Text, bool Ansi) {
  TKexSQLStatement S;
  try {
    S = KexParseSQL(Text, (Ansi ? GAnsiEngine : GEngine).get());
  } catch (const EKexError& E) {
    if (E.GetCode() < 0 || E.GetCode() > int(Text.size()) + 1) Die("statement error offset outside the text", Text);
    return;
  }
  auto CheckExpr = [&](const TKexSQLExpr& X) {
    if (X.Text.empty()) return;
    if (X.Pos < 0 || size_t(X.Pos) > Text.size()) Die("expression offset outside the statement", Text);
    // The record context parses each piece again; the dialect checked it.
    Ref<IKexParser> P = (Ansi ? GAnsiEngine : GEngine)->CreateParser();
    try {
      P->SetExpression(X.Text);
    } catch (const EKexError& E) {
      Die("an accepted statement holds an expression that does not parse", Text + "\n---\n" + X.Text);
    }
  };
  for (const auto& I : S.Items) CheckExpr(I.Expr);
  for (const auto& O : S.OrderBy) CheckExpr(O.Expr);
  for (const auto& Set : S.Sets) CheckExpr(Set.Expr);
  CheckExpr(S.Where);
}

void StreamValue(uint8_t Type, const std::string& Bytes) {
  Ref<IKexData> D;
  try {
    D = GEngine->GetDataTypeCenter()->CreateData(Type);
  } catch (const EVelaException&) {
    return;
  }
  if (!D) return;
  TMemoryStream S(Bytes);
  try {
    D->LoadFromStream(&S);
  } catch (const EVelaException&) {
    return;
  } catch (const EReadError&) {
    return;
  }
  try {
    (void)D->GetAsString();
  } catch (const EKexError&) {
  }
  TMemoryStream Out;
  D->SaveToStream(&Out);
}

void WriteSeeds(const std::string& Dir) {
  std::filesystem::create_directories(Dir);
  struct TSeed {
    char Mode;
    const char* Text;
  };
  const TSeed Texts[] = {
      {0, "(Qty > 10) and (Pos('混凝土', Name) > 0)"},
      {1, "IIF(a, NullInteger, 1.50) + Copy('abc', 2, 1)"},
      {4, "x Is Not Null or not (b In [1,2,3])"},
      {8, "T.F[a = ']' {note}].sum + Sum(List(1, 2.5, 3)) div 2 mod 3"},
      {0, "\"2020-01-01 10:20:30\" + 1 - \"2019/1/2\""},
      {1, "Distinct(['a','A','b'], True) + Max(1, 2) * -3 / 4.5e3"},
      {0, "@x + #y + &z + :w + $v + ~u + ?t"},
      {2, "SELECT DISTINCT a, b + 1 AS c FROM T WHERE (a > 1) and (b <> 'x') ORDER BY a DESC, b"},
      {2, "select * from 表 where Pos('y''z', F) > 0"},
      {6, "UPDATE T SET a = a + 1, b = 'x' WHERE c Is Null"},
  };
  int N = 0;
  for (const TSeed& T : Texts)
    std::ofstream(Dir + "/seed-" + std::to_string(N++), std::ios::binary) << T.Mode << T.Text;
  // Long chains, of one operator and of several, for the fuzzer to cut and
  // grow: each operator of a chain once kept a copy of the text so far.
  std::string Joined = "'x'", Numbers = "1";
  for (int I = 1; Joined.size() < 300000; ++I) {
    Joined += " + '" + std::string(size_t(I % 40), 'y') + "'" + (I % 50 ? "" : " + a");
    Numbers += (I % 3 ? " + " : " * ") + std::to_string(I);
  }
  std::ofstream(Dir + "/chain-text", std::ios::binary) << char(0) << Joined;
  // Conditions of names nested in each other, past the bound of nesting and
  // within it: each is parsed inside the one that holds it.
  for (int Depth : {40, 300, 3000}) {
    std::string Nested = "T.ID[";
    for (int I = 1; I < Depth; ++I) Nested += "Name[";
    Nested += "Name <> ''";
    Nested.append(size_t(Depth), ']');
    std::ofstream(Dir + "/nested-" + std::to_string(Depth), std::ios::binary) << char(0) << Nested + ".count";
  }
  std::ofstream(Dir + "/chain-number", std::ios::binary) << char(4) << Numbers;
  // Values as the engine itself writes them.
  const uint8_t Types[] = {edtInteger, edtFloat, edtString, edtBoolean, edtDatetime, edtInt64, edtIntegerList,
                           edtStringList, edtFloatList};
  for (uint8_t Type : Types) {
    Ref<IKexData> D = GEngine->GetDataTypeCenter()->CreateData(Type);
    if (!D) continue;
    if (Type >= edtIntegerList)
      D->SetAsString("1");
    else if (Type == edtString)
      D->SetAsString("文本 text");
    else
      D->SetAsInteger(42);
    TMemoryStream S;
    D->SaveToStream(&S);
    std::string Seed = std::string("\x03") + char(Type) + S.DataString();
    std::ofstream(Dir + "/value-" + std::to_string(Type), std::ios::binary) << Seed;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GEngine = KexCreateEngine();
  GAnsiEngine = KexCreateEngine();
  GAnsiEngine->SetAnsiNulls(true);
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const bool Ansi = Mode & 4;
  switch (Mode & 3) {
    case 0:
    case 1: Expression(Text, Ansi, Mode & 8); break;
    case 2: Statement(Text, Ansi); break;
    default:
      if (!Text.empty()) StreamValue(uint8_t(Text[0]), Text.substr(1));
      break;
  }
  return 0;
}
