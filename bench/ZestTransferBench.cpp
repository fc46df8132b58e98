// 50,000 generated expressions (operators, transfer functions, constant
// lists, list variables, statistics with and without conditions, master
// references over a fixture model) written out as T-SQL from their parsed
// trees, side by side with one pass of the project's tokenizer over the same
// texts. A context writes a statistic it has written before from what it
// remembers, so the statistics with a condition are also timed numbered on
// (another alias number each time) and each under an outer alias of its own
// (written whole every time). The engine's parse of the
// texts is timed on its own, and so are the translation from the bare root
// nodes, the engine's own walk over the trees and the reading of their node
// tables, which every translation from a parsed text has to pay for.
//
// Those runs share one context whose memory of statistics is primed before
// the clock starts, each statistic coming again thousands of times. The
// goal is measured as a script is translated instead: a fresh context each
// time, on texts whose statistics (two in each statistic text, over a
// thousand fields and five kinds) come again RepeatCount times each, as a
// script refers to the same totals a few times; the case where no
// statistic comes again is reported beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "BenchRatio.h"
#include "LumenTextParser.h"
#include "VelaEngineUtils.h"
#include "VelaFixture.h"
#include "ZestTransfer.h"

namespace {

constexpr int ExprCount = 50000;
// How often each statistic of the goal's texts comes again.
constexpr int RepeatCount = 5;
constexpr int StatFields = 1000;

const char* const BaseModelText = R"(
database BusinessDB
table Supplier
field SupplierID pk
field Name string
table Resource
field ResID pk
field SupplierID fk=Supplier
field Price float
field User string
table Item
field ItemID pk
field Code string
table Detail
field DetailID pk
field ItemID fk=Item
field ResID fk=Resource
field Amount float
field Qty float
field Order int
)";

// The fixture model, with the fields the goal's statistics name: F and G
// in Detail, P and U in Resource.
std::string ModelText() {
  std::string T = BaseModelText;
  std::string Detail, Resource;
  for (int F = 0; F < StatFields; ++F) {
    const std::string N = std::to_string(F);
    Detail += "field F" + N + " float\nfield G" + N + " float\n";
    Resource += "field P" + N + " float\nfield U" + N + " string\n";
  }
  T.insert(T.find("table Item"), Resource);
  T += Detail;
  return T;
}

// The goal's texts: as Expr, but the statistics of cases 4 and 5 vary, each
// one coming again Repeat times over the workload.
std::string ScriptExpr(int I, int Repeat) {
  static const char* const Kinds[] = {"Sum", "Max", "Min", "Average", "Count"};
  const int Distinct = (ExprCount / 10) / Repeat;
  const int Id = (I / 10) % Distinct;
  const std::string F = std::to_string(Id % StatFields), N = std::to_string(I % 97);
  const char* Kind = Kinds[(Id / StatFields) % 5];
  switch (I % 10) {
    case 4: return "Detail[F" + F + "]." + Kind + " + Detail[G" + F + "]." + Kind + " * " + N;
    case 5: return "Resource[P" + F + "].Average > " + N + " And Resource[U" + F + "].Exist";
    default: break;
  }
  return std::string();
}

std::string Expr(int I) {
  const std::string N = std::to_string(I % 97);
  switch (I % 10) {
    case 0: return "(Amount * " + N + " + Qty) / 2 > @f" + N + " And @i Mod 3 = 1";
    case 1: return "IIF(Qty > " + N + ", Round(Amount, 2), Coalesce(@f1, 0)) + Length(@s)";
    case 2: return "(@i In [1, 2, " + N + "]) Or (@s In ['a', 'b''c']) Or NullOrInclude(@L, @i)";
    case 3: return "(@L Is Not Null) And (@i In @L) And Not (@b Or @i > " + N + ")";
    case 4: return "Detail[Amount].Sum + Detail[Qty].Max * " + N;
    case 5: return "Resource[Price].Average > " + N + " And Resource[User].Exist";
    case 6: return "ResID.SupplierID.Name = 'S" + N + "' Or ItemID.Code <> @s";
    case 7: return "DaysBetween(@d, Now()) + IncMonth(@d, " + N + ") - EncodeDate(2020, 1, @i)";
    case 8: return "CastInteger(@f3, 8) + CastString(@i, 20) + UpperCase(Copy(@s, 1, " + N + "))";
    default: return "NullOrEqual(@i, " + N + ") And NullOrContainText(@s, 'x') And TableExists('T" + N + "')";
  }
}

struct TWorkload {
  Ref<IVelaModel> Model;
  TZestTransferContext Context;
  std::vector<std::string> Texts;
  std::string Joined;
  std::vector<Ref<IKexParser>> Parsed;
};

// Both ways in give the same text for every expression; a digest of all
// of them tells a changed translation at a glance (ZEST_TRANSFER_DUMP names
// a file that receives the texts, one a line).
void CheckTranslations(TWorkload& W) {
  TZestTransferContext& C = W.Context;
  uint64_t Digest = 14695981039346656037ull;
  std::FILE* Dump = std::getenv("ZEST_TRANSFER_DUMP") ? std::fopen(std::getenv("ZEST_TRANSFER_DUMP"), "w") : nullptr;
  for (size_t I = 0; I < W.Parsed.size(); ++I) {
    std::string FromTree, FromRoot;
    C.AliasCounter = 0;
    C.ReferencedFields.clear();
    TransferNode(C, W.Parsed[I].get(), ztmCondition, FromTree);
    C.AliasCounter = 0;
    C.ReferencedFields.clear();
    TransferNode(C, W.Parsed[I]->GetRoot().get(), ztmCondition, FromRoot);
    if (FromTree != FromRoot) {
      std::fprintf(stderr, "translations differ for %s:\n  %s\n  %s\n", W.Texts[I].c_str(), FromTree.c_str(),
                   FromRoot.c_str());
      std::abort();
    }
    for (char Ch : FromTree) Digest = (Digest ^ (unsigned char)Ch) * 1099511628211ull;
    Digest = (Digest ^ '\n') * 1099511628211ull;
    if (Dump) std::fprintf(Dump, "%s\n", FromTree.c_str());
  }
  if (Dump) std::fclose(Dump);
  std::fprintf(stderr, "translation digest %016llx\n", (unsigned long long)Digest);
  // The statistics numbered on, as BM_TransferStatisticsNumberedOn writes
  // them, and what they reference: twice, the second time after the
  // context has seen them all once.
  for (int Round = 0; Round < 2; ++Round) {
    uint64_t Numbered = 14695981039346656037ull;
    auto Add = [&Numbered](std::string_view S) {
      for (char Ch : S) Numbered = (Numbered ^ (unsigned char)Ch) * 1099511628211ull;
      Numbered = (Numbered ^ '\n') * 1099511628211ull;
    };
    C.AliasCounter = 1000000 - 7;
    for (size_t I = 4; I < W.Parsed.size(); I += 10) {
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, W.Parsed[I].get(), ztmCondition, Text);
      Add(Text);
      for (const std::string& F : C.ReferencedFields) Add(F);
      Add(std::to_string(C.AliasCounter));
    }
    std::fprintf(stderr, "numbered-on digest %016llx\n", (unsigned long long)Numbered);
  }
}

TWorkload& Workload() {
  static TWorkload* W = [] {
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
    auto* W = new TWorkload;
    W->Model = BuildFixtureModel(VelaEngine(), ModelText());
    W->Model->SetMode(gmRuntime);
    TZestTransferContext& C = W->Context;
    C.Model = W->Model;
    C.MainTable = W->Model->FindTable("", "Detail")->GetTableSchema();
    C.MainAlias = "D";
    C.MacroConditions["Detail"] = "(ItemID = ?ItemID) And (ResID.Price > 0)";
    C.SecondTable = C.MainTable;
    C.SecondAlias = "D0";
    for (int I = 0; I < 97; ++I) C.Variables["@f" + std::to_string(I)] = edtFloat;
    C.Variables["@i"] = edtInteger;
    C.Variables["@s"] = edtString;
    C.Variables["@b"] = edtBoolean;
    C.Variables["@d"] = edtDatetime;
    C.Variables["@L"] = edtIntegerList;
    for (int I = 0; I < ExprCount; ++I) {
      W->Texts.push_back(Expr(I));
      W->Joined += W->Texts.back();
      W->Joined += '\n';
    }
    for (const std::string& T : W->Texts) W->Parsed.push_back(ParseForTransfer(T, C));
    CheckTranslations(*W);
    return W;
  }();
  return *W;
}

// One pass of the project's tokenizer over Text per iteration: the
// translations' baseline.
void TokenizerPasses(benchmark::State& State, const std::string& Text) {
  auto Parser = CreateTextParser(Text, 0);
  for (auto _ : State) {
    Parser->SetPosition(1);
    for (;;) {
      std::string T = Parser->NextToken();
      if (Parser->GetTokenKind() == ttEnd) break;
      benchmark::DoNotOptimize(T.data());
    }
  }
}

// The goal's texts parsed, and a context as a script's translation starts
// with: nothing remembered.
struct TScriptWorkload {
  TZestTransferContext Fresh;
  std::string Joined;
  std::vector<Ref<IKexParser>> Parsed;
};

TScriptWorkload& ScriptWorkload(int Repeat) {
  static std::map<int, TScriptWorkload*> Made;
  TScriptWorkload*& W = Made[Repeat];
  if (W) return *W;
  TWorkload& Base = Workload();
  W = new TScriptWorkload;
  W->Fresh = Base.Context;
  W->Fresh.Cache.reset();
  for (int I = 0; I < ExprCount; ++I) {
    std::string T = ScriptExpr(I, Repeat);
    if (T.empty()) T = Expr(I);
    W->Joined += T;
    W->Joined += '\n';
    W->Parsed.push_back(ParseForTransfer(T, W->Fresh));
  }
  W->Fresh.Cache.reset();
  // The untimed run of the side: the first translation of a parsed text
  // also has its tree's node table made, and the memory first touched; every
  // timed run is a later one. Without it a first run slowed down by a busy
  // machine could be the figure reported.
  {
    TZestTransferContext C = W->Fresh;
    for (const Ref<IKexParser>& P : W->Parsed) {
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, P.get(), ztmCondition, Text);
    }
  }
  return *W;
}

// A script translated from its parsed texts with a context of its own.
void BM_TransferScript(benchmark::State& State) {
  TScriptWorkload& W = ScriptWorkload(int(State.range(0)));
  for (auto _ : State) {
    TZestTransferContext C = W.Fresh;
    for (const Ref<IKexParser>& P : W.Parsed) {
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, P.get(), ztmCondition, Text);
      benchmark::DoNotOptimize(Text.data());
    }
  }
}
// The goal's sides: the least of many repetitions, interleaved (main).
BENCHMARK(BM_TransferScript)->Arg(RepeatCount)->Arg(1)->Unit(benchmark::kMillisecond)->Apply([](auto* B) {
  Steady(B);
});

// Its baseline: one pass of the project's tokenizer over the same texts.
void BM_TokenizerPassScript(benchmark::State& State) {
  TokenizerPasses(State, ScriptWorkload(int(State.range(0))).Joined);
}
BENCHMARK(BM_TokenizerPassScript)->Arg(RepeatCount)->Arg(1)->Unit(benchmark::kMillisecond)->Apply([](auto* B) {
  Steady(B);
});

void BM_TransferParsedTrees(benchmark::State& State) {
  TWorkload& W = Workload();
  size_t Bytes = 0;
  for (auto _ : State) {
    TZestTransferContext& C = W.Context;
    for (const Ref<IKexParser>& P : W.Parsed) {
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, P.get(), ztmCondition, Text);
      Bytes += Text.size();
      benchmark::DoNotOptimize(Text.data());
    }
  }
  State.counters["out_bytes_per_expr"] = double(Bytes) / double(State.iterations()) / ExprCount;
}
BENCHMARK(BM_TransferParsedTrees)->Unit(benchmark::kMillisecond);

// Where the time goes: the expressions of one generator case only (a tenth
// of the workload each).
void BM_TransferByCase(benchmark::State& State) {
  TWorkload& W = Workload();
  const size_t Case = size_t(State.range(0));
  TZestTransferContext& C = W.Context;
  for (auto _ : State) {
    for (size_t I = Case; I < W.Parsed.size(); I += 10) {
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, W.Parsed[I].get(), ztmCondition, Text);
      benchmark::DoNotOptimize(Text.data());
    }
  }
}
BENCHMARK(BM_TransferByCase)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

// The statistics with a condition (case 4) numbered on from one text to
// the next instead of from 0: no statistic comes again under the same
// number, what the context remembers has to take each new number.
void BM_TransferStatisticsNumberedOn(benchmark::State& State) {
  TWorkload& W = Workload();
  TZestTransferContext& C = W.Context;
  for (auto _ : State) {
    C.AliasCounter = 1000000;
    for (size_t I = 4; I < W.Parsed.size(); I += 10) {
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, W.Parsed[I].get(), ztmCondition, Text);
      benchmark::DoNotOptimize(Text.data());
    }
  }
}
BENCHMARK(BM_TransferStatisticsNumberedOn)->Unit(benchmark::kMillisecond);

// The statistics with a condition (case 4) each under an outer alias no
// text had before: no statistic comes again, each is written whole.
void BM_TransferStatisticsWhole(benchmark::State& State) {
  TWorkload& W = Workload();
  TZestTransferContext& C = W.Context;
  const std::string Alias = C.MainAlias;
  static int64_t Next = 0;  // across runs too: an alias is never used again
  for (auto _ : State) {
    for (size_t I = 4; I < W.Parsed.size(); I += 10) {
      C.MainAlias = "D";
      C.MainAlias += std::to_string(Next++);
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, W.Parsed[I].get(), ztmCondition, Text);
      benchmark::DoNotOptimize(Text.data());
    }
  }
  C.MainAlias = Alias;
}
BENCHMARK(BM_TransferStatisticsWhole)->Unit(benchmark::kMillisecond);

// The same trees handed in as their root nodes: each step down asks the
// node for its kind of node.
void BM_TransferRootNodes(benchmark::State& State) {
  TWorkload& W = Workload();
  for (auto _ : State) {
    TZestTransferContext& C = W.Context;
    for (const Ref<IKexParser>& P : W.Parsed) {
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      std::string Text;
      TransferNode(C, P->GetRoot().get(), ztmCondition, Text);
      benchmark::DoNotOptimize(Text.data());
    }
  }
}
BENCHMARK(BM_TransferRootNodes)->Unit(benchmark::kMillisecond);

// For comparison: the engine walks each tree and every node is asked once
// for its parent, kind, type and token.
void BM_EngineWalk(benchmark::State& State) {
  TWorkload& W = Workload();
  for (auto _ : State) {
    size_t Seen = 0;
    for (const Ref<IKexParser>& P : W.Parsed)
      P->VisitNode(
          toPreOrder,
          [&Seen](void*, IKexNode* N, bool&) {
            Seen += size_t(N->GetParent() != nullptr) + N->GetNodeType() + N->GetDataType() + N->GetToken().size();
          },
          nullptr);
    benchmark::DoNotOptimize(Seen);
  }
}
BENCHMARK(BM_EngineWalk)->Unit(benchmark::kMillisecond);

// The floor of a translation from the parsed trees: every node record and
// every token byte of each tree's table read once.
void BM_ReadNodeTables(benchmark::State& State) {
  TWorkload& W = Workload();
  for (auto _ : State) {
    size_t Seen = 0;
    for (const Ref<IKexParser>& P : W.Parsed) {
      const TKexNodeTable& T = P->GetNodeTable();
      for (const TKexNodeRecord& R : T.Records) {
        Seen += size_t(R.ParamCount) + R.NodeType + R.DataType + R.Operator + size_t(R.End);
        for (char Ch : T.Token(R)) Seen += (unsigned char)Ch;
      }
    }
    benchmark::DoNotOptimize(Seen);
  }
}
BENCHMARK(BM_ReadNodeTables)->Unit(benchmark::kMillisecond);

// The baseline: one pass of the project's tokenizer over the same texts.
void BM_TokenizerPass(benchmark::State& State) { TokenizerPasses(State, Workload().Joined); }
BENCHMARK(BM_TokenizerPass)->Unit(benchmark::kMillisecond);

// For reference: the engine parsing the same texts into the trees.
void BM_EngineParse(benchmark::State& State) {
  TWorkload& W = Workload();
  for (auto _ : State) {
    for (const std::string& T : W.Texts) {
      Ref<IKexParser> P = ParseForTransfer(T, W.Context);
      benchmark::DoNotOptimize(P.get());
    }
  }
}
BENCHMARK(BM_EngineParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string R = "/" + std::to_string(RepeatCount);
  return RunWithRatios(argc, argv,
                       {{"BM_TransferScript" + R, "BM_TokenizerPassScript" + R, 4.0},
                        {"BM_TransferScript/1", "BM_TokenizerPassScript/1", 0},
                        {"BM_TransferParsedTrees", "BM_TokenizerPass", 0}},
                       true);
}
