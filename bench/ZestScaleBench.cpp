// How the script language's cost follows the size of what it reads: nested
// blocks (parse and write-back), flat statements, a main file including
// many files, files that each include the next twice, and a long chain of
// USES, each at sizes that double. Besides the time, every run counts the
// peak of the bytes held on the heap while one pass runs; after the runs the
// program prints, for each kind, the ratio of time and of peak memory from
// one size to the next (2.0 is linear); times are processor time.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>

#include "SysUtils.h"
#include "TextCodec.h"
#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

// ---------------------------------------------------------------------------
// Heap bytes held, and their peak

namespace {

std::atomic<int64_t> GLive{0};
std::atomic<int64_t> GPeak{0};

void Count(void* P) {
  if (!P) return;
  const int64_t Now = GLive.fetch_add(int64_t(malloc_usable_size(P))) + int64_t(malloc_usable_size(P));
  int64_t Peak = GPeak.load();
  while (Now > Peak && !GPeak.compare_exchange_weak(Peak, Now)) {
  }
}

void Uncount(void* P) {
  if (P) GLive.fetch_sub(int64_t(malloc_usable_size(P)));
}

void* Allocate(size_t N) {
  void* P = std::malloc(N ? N : 1);
  if (!P) throw std::bad_alloc();
  Count(P);
  return P;
}

void Release(void* P) {
  Uncount(P);
  std::free(P);
}

}  // namespace

void* operator new(size_t N) { return Allocate(N); }
void* operator new[](size_t N) { return Allocate(N); }
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, size_t) noexcept { Release(P); }
void operator delete[](void* P, size_t) noexcept { Release(P); }

namespace {

// ---------------------------------------------------------------------------
// Measurements kept for the ratios

struct TMeasure {
  double Seconds = 0;
  double PeakBytes = 0;
};

std::map<std::string, std::map<int64_t, TMeasure>>& Results() {
  static std::map<std::string, std::map<int64_t, TMeasure>> R;
  return R;
}

// The process's processor time: the machine may be busy with other work.
double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

// Runs Pass once per iteration, timing it (processor time) and taking the peak of the heap
// bytes it held beyond what was held when it started.
template <class F>
void Measure(benchmark::State& State, const std::string& Kind, int64_t Size, F&& Pass) {
  double Seconds = 0, Peak = 0;
  int64_t Runs = 0;
  for (auto _ : State) {
    const int64_t Base = GLive.load();
    GPeak.store(Base);
    const double T0 = CpuSeconds();
    Pass();
    Seconds += CpuSeconds() - T0;
    Peak = std::max(Peak, double(GPeak.load() - Base));
    ++Runs;
  }
  State.counters["size"] = double(Size);
  State.counters["peak_MB"] = Peak / 1e6;
  if (Runs) Results()[Kind][Size] = {Seconds / double(Runs), Peak};
}

void UseEngine() {
  setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
  TZestParser::GetKexEngine();
}

std::string Repeat(int64_t Count, const std::string& S) {
  std::string R;
  R.reserve(size_t(Count) * S.size());
  for (int64_t I = 0; I < Count; ++I) R += S;
  return R;
}

// Blocks nested 100 deep, Copies of them one after the other.
std::string NestedScript(int64_t Copies) {
  constexpr int Depth = 100;
  const std::string One = Repeat(Depth, "IF @a > 0 THEN BEGIN ") + "@a := @a + 1; @b := 2" +
                          Repeat(Depth, " END") + ";\n" + Repeat(Depth, "TRY ") + "@c := 1" +
                          Repeat(Depth, " EXCEPT @d := 2 END") + ";\n";
  return Repeat(Copies, One);
}

std::string FlatScript(int64_t Statements) {
  std::string S;
  for (int64_t I = 0; I < Statements; ++I)
    S += "@a" + std::to_string(I % 50) + " := @b + " + std::to_string(I) + " * 2;\n";
  return S;
}

void BM_NestedParse(benchmark::State& State) {
  UseEngine();
  const std::string Script = NestedScript(State.range(0));
  Measure(State, "nested parse", int64_t(Script.size()), [&] {
    auto List = TZestParser::Parse(Script, nullptr, 1);
    benchmark::DoNotOptimize(List->Count());
  });
}

void BM_NestedWriteBack(benchmark::State& State) {
  UseEngine();
  auto List = TZestParser::Parse(NestedScript(State.range(0)), nullptr, 1);
  const int64_t Size = int64_t(List->GetText().size());
  Measure(State, "nested write-back", Size, [&] { benchmark::DoNotOptimize(List->GetText().size()); });
}

// Nesting far past the limit: 4,000 BEGIN, 2,000 IF ... THEN BEGIN, 2,000
// TRY, refused once the limit is reached.
void BM_DeepRefused(benchmark::State& State) {
  UseEngine();
  const int64_t Kind = State.range(0);
  const std::string Script = Kind == 0   ? Repeat(4000, "BEGIN ") + "@a := 1" + Repeat(4000, " END")
                             : Kind == 1 ? Repeat(2000, "IF @a > 0 THEN BEGIN ") + "@a := 1; @b := 2" +
                                               Repeat(2000, " END")
                                         : Repeat(2000, "TRY ") + "@a := 1" + Repeat(2000, " EXCEPT @b := 2 END");
  static const char* const Names[] = {"4000 BEGIN refused", "2000 IF-BEGIN refused", "2000 TRY refused"};
  Measure(State, Names[Kind], int64_t(Script.size()), [&] {
    try {
      TZestParser::Parse(Script, nullptr, 1);
      State.SkipWithError("not refused");
    } catch (const EZestException&) {
    }
  });
}

void BM_FlatParseAndCheck(benchmark::State& State) {
  UseEngine();
  const std::string Script = FlatScript(State.range(0));
  Measure(State, "flat parse+check", int64_t(Script.size()), [&] {
    TZestMapInfos Map;
    auto List = TZestParser::Parse(Script, &Map, 1);
    List->Check("", nullptr, &Map);
    benchmark::DoNotOptimize(List->Count());
  });
}

// A folder of script files, removed with the object.
class TScriptFolder {
public:
  TScriptFolder() {
    char Template[] = "/tmp/zestscale.XXXXXX";
    FPath = mkdtemp(Template);
  }
  ~TScriptFolder() {
    std::error_code Ec;
    std::filesystem::remove_all(FPath, Ec);
  }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }
  void Write(const std::string& Name, const std::string& Text) const {
    std::ofstream(*this / Name, std::ios::binary) << UTF8ToCP936(Text);
  }

private:
  std::string FPath;
};

std::string FileName(int64_t I) { return "F" + std::to_string(I) + ".zest"; }

// Main includes every file; each file declares a function. The check looks
// the last one up, so that every file is read and searched.
void BM_WideInclude(benchmark::State& State) {
  UseEngine();
  const int64_t Files = State.range(0);
  TScriptFolder Dir;
  std::string Main;
  for (int64_t I = 0; I < Files; ++I) {
    Dir.Write(FileName(I), "DECLARE FUNCTION Fn" + std::to_string(I) + "(@x: Integer): Integer;");
    Main += "INCLUDE " + FileName(I) + ";\n";
  }
  Main += "@a := Fn" + std::to_string(Files - 1) + "(1);\n";
  Dir.Write("Main.zest", Main);
  Measure(State, "wide include load+expand+check", Files, [&] {
    TZestFileLoader Loader;
    Loader.LoadScriptFile(Dir / "Main.zest");
    TZestMapInfos Map;
    auto List = TZestParser::Parse(Main, &Map, 1);
    List->Check(Dir.Path(), nullptr, &Map);
    Loader.GetLoadedStatements(Dir / "Main.zest")->ExpandIncludes(&Loader, Dir.Path());
    benchmark::DoNotOptimize(Loader.LoadedCount());
  });
}

// Files 0 to Files - 1 each include the next twice; the last holds Last.
void WriteDiamond(const TScriptFolder& Dir, int64_t Files, const std::string& Last) {
  for (int64_t I = 0; I < Files; ++I)
    Dir.Write(FileName(I), "INCLUDE " + FileName(I + 1) + ";\nINCLUDE " + FileName(I + 1) + ";");
  Dir.Write(FileName(Files), Last);
}

// Each file includes the next twice; the last declares the function looked up.
void BM_DiamondInclude(benchmark::State& State) {
  UseEngine();
  const int64_t Files = State.range(0);
  TScriptFolder Dir;
  WriteDiamond(Dir, Files, "DECLARE FUNCTION Last(@x: Integer): Integer;");
  const std::string Main = "INCLUDE F0.zest;\n@a := Last(1);\n";
  Measure(State, "diamond include check", Files, [&] {
    TZestMapInfos Map;
    auto List = TZestParser::Parse(Main, &Map, 1);
    List->Check(Dir.Path(), nullptr, &Map);
    benchmark::DoNotOptimize(List->Count());
  });
}

// Each level's file includes the next twice: loading the files and
// expanding every one of them, one file's statements per INCLUDE. The
// statements the expansions make are counted; both should grow with the
// number of levels, not with the 2^levels paths through them.
void BM_DiamondExpand(benchmark::State& State) {
  UseEngine();
  const int64_t Levels = State.range(0);
  TScriptFolder Dir;
  WriteDiamond(Dir, Levels, "@z := 1;");
  Dir.Write("Main.zest", "INCLUDE F0.zest;\n@a := 1;");
  int64_t Statements = 0;
  Measure(State, "diamond include load+expand", Levels, [&] {
    TZestFileLoader Loader;
    Loader.LoadScriptFile(Dir / "Main.zest");
    Statements = 0;
    for (int64_t K = -1; K <= Levels; ++K) {
      TZestStatements* List = Loader.GetLoadedStatements(K < 0 ? Dir / "Main.zest" : Dir / FileName(K));
      List->ExpandIncludes(&Loader, Dir.Path());
      Statements += List->Count();
    }
    benchmark::DoNotOptimize(Statements);
  });
  State.counters["statements"] = double(Statements);
}

void BM_UsesChain(benchmark::State& State) {
  UseEngine();
  const int64_t Files = State.range(0);
  TScriptFolder Dir;
  for (int64_t I = 0; I < Files; ++I)
    Dir.Write(FileName(I), I + 1 < Files ? "USES " + FileName(I + 1) + ";\n@a := 1;" : "@a := 1;");
  Measure(State, "uses chain load", Files, [&] {
    TZestFileLoader Loader;
    Loader.LoadScriptFile(Dir / FileName(0));
    benchmark::DoNotOptimize(Loader.LoadedCount());
  });
}

void PrintRatios() {
  std::printf("\nRatios from one size to the next (size doubles; 2.0 is linear):\n");
  for (const auto& [Kind, Sizes] : Results()) {
    std::printf("  %-32s", Kind.c_str());
    const TMeasure* Prev = nullptr;
    int64_t PrevSize = 0;
    for (const auto& [Size, M] : Sizes) {
      if (Prev)
        std::fputs(Format("  x%.2f size: time x%.2f, peak x%.2f;", double(Size) / double(PrevSize),
                          M.Seconds / Prev->Seconds, Prev->PeakBytes > 0 ? M.PeakBytes / Prev->PeakBytes : 0.0)
                       .c_str(),
                   stdout);
      Prev = &M;
      PrevSize = Size;
    }
    std::printf("\n");
  }
}

}  // namespace

BENCHMARK(BM_NestedParse)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedWriteBack)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepRefused)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatParseAndCheck)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideInclude)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiamondInclude)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiamondExpand)->Arg(10)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsesChain)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
