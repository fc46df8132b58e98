// Long chains of operators (`'…' + '…' + …`, `1 + 2 + …`) at doubling sizes:
// read as the calculated field of a model file (the file read, then the
// field) and checked as an expression of a script. Time and the heap's peak
// above what was in use before (operator new counted in this program) are
// reported per size; each goal line compares one size with the half of it:
// both should grow about as the text does (about 2x).
//
// Every size runs in processes of its own, this program started again, and
// is timed there by the processor time of its work alone; the least of
// many such processes, interleaved over the run, is its time (Timing below).
//
// Hostile shapes (tests/engineexpr/HostileExprCases.h) at doubling sizes:
// conditions of names nested N deep (T.ID[Name[Name[...]]]) as a model
// file's calculated field and as a filter, refused past the bound of
// nesting, so both should grow as the text does (about 2x); and a field
// that reads its own table (C = T.Name[C <> ''].count, C = T.C) over N
// records, every field of every record read: each read ends at the first
// record that reaches itself, but a read of the list (or filter) over the
// table first gathers its N records, so the whole grows as N squared with
// a small factor (goal 4.5x).
//
// A calculated field over many records (Qty + 1 + 2 + ...), each size read
// in a process of its own (--run): per doubling of the records at a fixed
// text, and per doubling of the text at fixed records, both should grow
// about as the input does (about 2x). Beside each, the same text as a
// filter over the same records (--filter), which parses it once: reading
// the field should cost about what the filter does, not a parse per record.
//
// Fields that read their own table as cost tables hold them, each size read
// in a process of its own (every field of every record): a share of a total
// and their sum (Share = ID / T.ID.sum, Total = T.Share.sum) at 200 to
// 12,800 records, whose total is computed once, not once per share per
// record; two fields that count each other through a filter, per doubling
// of the records; and a ring of such fields over 40 records, per doubling
// of its fields. Each should grow about as its records (or fields) do,
// about 2x per doubling. A ring longer than the 48 nested computations a
// read may go through is not found as a cycle: each read ends at that
// bound instead, so the doubling across it is reported without a goal.
// The share and its total spelt with the function (Share = ID / Sum(T.ID),
// Total = Sum(T.Share)), the same over a long integer whose total passes
// 2^31 at every size (Share = N / Sum(T.N)), and a ring of 49 fields
// through whole-table sums, one past that bound, per doubling of the
// records: all about 2x too, as the total is computed once, whatever its
// type, and the fields past the bound are found so once, not by every read.
//
// The program also makes and runs the cases one at a time, for a look at
// the whole process (e.g. under /usr/bin/time -v):
//   KexChainBench --make text|number|ones BYTES FILE.vela|FILE.zest
//   KexChainBench --run FILE.vela     reads the file, then every field of it
//   KexChainBench --run FILE.zest     parses and checks the script
//   KexChainBench --filter FILE.vela  reads the file, then filters each table
//                                     by its first calculated field (>= 0)
//   KexChainBench --step NAME SIZE    repeats a step case (StepCases) and
//                                     reports its least time
// Each ends with 1 when its file cannot be written or read, or is refused
// (its time is then not the work's), and with 2 on an unknown case or size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/engineexpr/HostileExprCases.h"
#include "../tests/support/ChildPeak.h"
#include "BenchRatio.h"
#include "KexIntf.h"
#include "SysUtils.h"
#include "VelaEngineRoot.h"
#include "VelaModel.h"
#include "VelaModelXML.h"
#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

// ---------------------------------------------------------------------------
// The heap in use and its peak, as operator new sees them.

namespace {
std::atomic<size_t> GInUse{0}, GPeak{0};

void* Counted(size_t Size) {
  void* P = std::malloc(Size + 16);
  if (!P) throw std::bad_alloc();
  *static_cast<size_t*>(P) = Size;
  size_t Now = GInUse.fetch_add(Size, std::memory_order_relaxed) + Size;
  size_t Peak = GPeak.load(std::memory_order_relaxed);
  while (Now > Peak && !GPeak.compare_exchange_weak(Peak, Now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(P) + 16;
}

void Uncounted(void* P) {
  if (!P) return;
  char* Block = static_cast<char*>(P) - 16;
  GInUse.fetch_sub(*reinterpret_cast<size_t*>(Block), std::memory_order_relaxed);
  std::free(Block);
}
}  // namespace

void* operator new(size_t Size) { return Counted(Size); }
void* operator new[](size_t Size) { return Counted(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
  try {
    return Counted(Size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t Size, const std::nothrow_t&) noexcept {
  try {
    return Counted(Size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* P) noexcept { Uncounted(P); }
void operator delete[](void* P) noexcept { Uncounted(P); }
void operator delete(void* P, size_t) noexcept { Uncounted(P); }
void operator delete[](void* P, size_t) noexcept { Uncounted(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { Uncounted(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { Uncounted(P); }

namespace {

// ---------------------------------------------------------------------------
// The cases.

enum TKind { kText, kNumber, kOnes };

// A chain of about Bytes bytes: texts of twenty letters, the numbers
// 1, 2, 3 …, or ones, joined by " + ".
std::string ChainText(TKind Kind, size_t Bytes) {
  std::string S;
  S.reserve(Bytes + 64);
  for (int I = 1; S.size() < Bytes; ++I) {
    if (I > 1) S += " + ";
    if (Kind == kText) S += "'" + std::string(20, char('a' + I % 26)) + "'";
    else if (Kind == kOnes) S += '1';
    else S += std::to_string(I);
  }
  return S;
}

// A model file of one table Item: ID (and Qty, I * 0.5 on record I, when
// WithQty), a calculated field Name of type Type and text Expr, and Records
// records.
std::string ItemFile(const char* Name, TVelaDataType Type, const std::string& Expr, int Records, bool WithQty) {
  const Ref<IKexEngine> Nil;
  auto M = VelaDefaultEngine()->CreateModel(false, Nil);
  auto Db = M->New("BusinessDB", "");
  M->Add(Db);
  auto T = Db->GetTables()->New(tkNormalTable);
  T->SetName("Item");
  auto Fields = T->GetTableSchema()->GetFieldSchemas();
  auto Key = Fields->Add(fkPrimaryKey);
  Key->SetFieldName("ID");
  Key->SetDataType(dtLongInt);
  if (WithQty) {
    auto Qty = Fields->Add(fkNormalData);
    Qty->SetFieldName("Qty");
    Qty->SetDataType(dtDouble);
  }
  auto F = Fields->Add(fkCalc);
  F->SetFieldName(Name);
  F->SetDataType(Type);
  Ref<IVelaCalcFieldSchema> C;
  if (Supports(F, C)) C->SetCalcExpr(Expr);
  Db->GetTables()->Add(T);
  M->SetMode(gmRuntime);
  for (int I = 0; I < Records; ++I) {
    auto R = T->NewRecord();
    if (WithQty) R->SetAsFloat("Qty", I * 0.5);
    T->Append(R);
  }
  return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get()));
}

// A model file of one table with one record and a calculated field.
std::string ModelFile(TKind Kind, size_t Bytes) {
  return ItemFile("Chain", Kind == kText ? dtText : dtDouble, ChainText(Kind, Bytes), 1, false);
}

// Records records (ID, Qty) and a calculated field Qty + 1 + 2 + ... of
// about Bytes bytes.
std::string RecordsFile(int Records, size_t Bytes) {
  return ItemFile("Total", dtDouble, "Qty + " + ChainText(kNumber, Bytes), Records, true);
}

// Reads the model file and calls Fn with each of its tables.
template <class F>
void ForEachTableOf(const std::string& Text, F&& Fn) {
  const Ref<IKexEngine> Nil;
  auto M = VelaDefaultEngine()->CreateModel(false, Nil);
  TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
  M->SetMode(gmRuntime);
  for (int D = 0; D < M->GetDatabaseCount(); ++D) {
    auto Tables = M->GetDatabases(D)->GetTables();
    for (int T = 0; T < Tables->GetCount(); ++T) Fn(Tables->GetItems(T));
  }
}

// Reads the model file and filters each table by its first calculated
// field's text; the records that pass.
size_t FilterModelFile(const std::string& Text) {
  size_t Passed = 0;
  ForEachTableOf(Text, [&](const Ref<IVelaTable>& Table) {
    auto Fields = Table->GetTableSchema()->GetFieldSchemas();
    for (int F = 0; F < Fields->GetCount(); ++F) {
      Ref<IVelaCalcFieldSchema> C;
      if (!Supports(Fields->GetItems(F), C)) continue;
      Passed += size_t(Table->CreateRecordList("(" + C->GetCalcExpr() + ") >= 0")->GetCount());
      break;
    }
  });
  return Passed;
}

std::string Script(TKind Kind, size_t Bytes) {
  return std::string("DECLARE @x: ") + (Kind == kText ? "String" : "Float") + ";\n@x := " + ChainText(Kind, Bytes) +
         ";\n";
}

// Reads the model file and every field of its records; the characters of
// the values read.
size_t ReadModelFile(const std::string& Text) {
  size_t Chars = 0;
  ForEachTableOf(Text, [&](const Ref<IVelaTable>& Table) {
    for (int R = 0; R < Table->GetRecordCount(); ++R) {
      auto Rec = Table->GetRecords(R);
      for (int F = 0; F < Rec->GetFieldCount(); ++F) Chars += Rec->GetFields(F)->GetAsString().size();
    }
  });
  return Chars;
}

void CheckScript(const std::string& Text) {
  TZestMapInfos Map;
  auto List = TZestParser::Parse(Text, &Map, 1);
  TZestCheckContext Context;
  List->Check("", &Context, &Map);
}

// ---------------------------------------------------------------------------
// Timing.
//
// Measured in this process, a size's least time moved by a fifth from one
// run to the next: the repetitions of one process agreed with one another,
// but not with another process's, whose heap what ran before had laid out
// otherwise. A child's whole processor time is mostly its start, some 2 ms
// of loading beside a read of a few tenths of a millisecond, and moved by as
// much. So each size runs in many processes of its own, which time their
// work alone by the processor time (which other processes sharing the core
// do not stretch, as they do the wall time) and report it; the least of
// them is the size's time.

// The processor time of this thread, where the work runs. Not the
// process's: with a limit on a child's processor time (the shapes') the
// system keeps that clock by its ticks, milliseconds apart (4 ms at 250 Hz).
double ProcessorSeconds() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

// A value a child reported as "Key=value" in its output; -1 when it did not.
double Reported(const std::string& Output, const std::string& Key) {
  for (size_t At = Output.find(Key + "="); At != std::string::npos; At = Output.find(Key + "=", At + 1))
    if (At == 0 || Output[At - 1] == '\n') {
      const size_t From = At + Key.size() + 1;
      double Value = -1;
      return TryStrToFloat(std::string_view(Output).substr(From, Output.find('\n', From) - From), Value) ? Value : -1;
    }
  return -1;
}

// The files the children read, made once per size in a folder of this run's
// own and removed at its end: no file of another run, or of another build,
// is read for this one's.
const std::filesystem::path& CaseFolder() {
  static const struct TFolder {
    std::filesystem::path Path;
    TFolder() {
      std::string Name = (std::filesystem::temp_directory_path() / "KexChainBench.XXXXXX").string();
      if (!mkdtemp(Name.data())) {
        std::perror("KexChainBench: no folder for the cases");
        std::exit(1);
      }
      Path = Name;
    }
    ~TFolder() {
      std::error_code Ignored;
      std::filesystem::remove_all(Path, Ignored);
    }
  } Folder;
  return Folder.Path;
}

// Empty when the file could not be written whole (a full disk, a limit on
// the size of files): a cut file would be timed as the read of a refusal.
std::string CaseFile(const std::string& Name, const std::function<std::string()>& Make) {
  const std::string File = (CaseFolder() / Name).string();
  if (std::filesystem::exists(File)) return File;
  std::ofstream Out(File, std::ios::binary);
  if (Out << Make() && Out.flush()) return File;
  Out.close();
  std::remove(File.c_str());
  return {};
}

// The program the children run: this very one, by the system's link to it
// (which the child, forked from this process, has too), not by its path,
// where a build finished meanwhile may have put another program.
const std::string& Self() {
  static const std::string Path = "/proc/self/exe";
  return Path;
}

// A child's time: the processor time of its work, which it reports; the
// wall time of the whole child is shown beside it. A child that failed, or
// told no time, is told of at the end of the run (SkipWithFailure) with how
// it ended: one killed by its limit of processor time writes nothing.
bool SetChildTime(benchmark::State& State, const std::string& Name, const child_peak::TChildRun& Run,
                  const char* Key) {
  const double Seconds = Reported(Run.Output, Key);
  if (Run.ExitCode != 0 || !(Seconds > 0)) {
    const std::string How = Run.Signal                ? Format("signal %d", Run.Signal)
                            : Run.ExitCode == -1000 ? std::string("not started")
                                                    : Format("exit %d", Run.ExitCode);
    SkipWithFailure(State, Name + "/" + std::to_string(State.range(0)),
                    "child failed (" + How + ")" + (Run.Output.empty() ? "" : ": " + Run.Output.substr(0, 500)));
    return false;
  }
  State.SetIterationTime(Seconds);
  State.counters["wall_ms"] = Run.Seconds * 1e3;
  return true;
}

// ---------------------------------------------------------------------------
// Cases of one step repeated in a process (--step NAME SIZE): the step is
// made once for its size, run for a warm-up (the first touch of memory, the
// caches), then again and again, and the least time of a step is reported,
// with the heap's peak above what was in use before it. The blocks of a
// step stay the process's from one step to the next (main), so the system's
// faulting of their pages is not timed.

struct TStepCase {
  const char* Name;
  bool KBytes;  // the size is a text's in KB, reported as bytes processed
  std::function<std::function<void()>(int Size)> Make;
};

std::function<void()> ReadStep(std::string File) {
  return [File = std::move(File)] { benchmark::DoNotOptimize(ReadModelFile(File)); };
}

std::function<void()> CheckStep(std::string Text) {
  return [Text = std::move(Text)] { CheckScript(Text); };
}

std::function<void()> NestedFilterStep(int Depth) {
  return [File = hostile::ModelFile("brackets", Depth, false), Filter = hostile::Filter("brackets", Depth)] {
    const Ref<IKexEngine> Nil;
    auto M = VelaDefaultEngine()->CreateModel(false, Nil);
    TVelaModelXMLReader::ReadText(File, dynamic_cast<TVelaModel*>(M.get()));
    M->SetMode(gmRuntime);
    try {
      M->FindTable("", "T")->CreateRecordList(Filter);
    } catch (const EKexError&) {
    }
  };
}

// A hostile shape's model file (HostileExprCases.h) read, every field of
// every record.
std::function<std::function<void()>(int)> ShapeStep(const char* Shape) {
  return [Shape](int Size) { return ReadStep(hostile::ModelFile(Shape, Size, true)); };
}

const TStepCase StepCases[] = {
    {"TextChainField", true, [](int KB) { return ReadStep(ModelFile(kText, size_t(KB) * 1024)); }},
    {"NumberChainField", true, [](int KB) { return ReadStep(ModelFile(kNumber, size_t(KB) * 1024)); }},
    {"TextChainCheck", true, [](int KB) { return CheckStep(Script(kText, size_t(KB) * 1024)); }},
    {"NumberChainCheck", true, [](int KB) { return CheckStep(Script(kNumber, size_t(KB) * 1024)); }},
    {"NestedField", false, [](int Depth) { return ReadStep(hostile::ModelFile("brackets", Depth, true)); }},
    {"NestedFilter", false, NestedFilterStep},
    {"SelfReadingField", false, [](int N) { return ReadStep(hostile::ModelFile("self", N, true)); }},
    {"SelfReadingListField", false, [](int N) { return ReadStep(hostile::ModelFile("selflist", N, true)); }},
    {"ShareOfTotal", false, ShapeStep("share")},
    {"CyclePairRecords", false, ShapeStep("pair")},
    {"CycleRingFields", false, ShapeStep("ring")},
    {"SumShareOfTotal", false, ShapeStep("sumshare")},
    {"SumShareOfWideTotal", false, ShapeStep("widesumshare")},
    {"DeepRingRecords", false, ShapeStep("deepring")},
};

const TStepCase* FindStepCase(const std::string& Name) {
  for (const TStepCase& C : StepCases)
    if (Name == C.Name) return &C;
  return nullptr;
}

constexpr double WarmUpSeconds = 0.05;
constexpr double StepSeconds = 0.1;  // of steps timed, and at least MinSteps
constexpr int MinSteps = 3;

int RunSteps(const std::string& Name, int Size) {
  const TStepCase* Case = FindStepCase(Name);
  if (!Case) {
    std::fprintf(stderr, "no case %s\n", Name.c_str());
    return 2;
  }
  const std::function<void()> Step = Case->Make(Size);
  for (const double Start = ProcessorSeconds(); ProcessorSeconds() - Start < WarmUpSeconds;) Step();
  double Least = 0, Spent = 0;
  size_t Peak = 0;
  int Steps = 0;
  for (; Steps < MinSteps || Spent < StepSeconds; ++Steps) {
    const size_t Base = GInUse.load();
    GPeak.store(Base);
    const double Start = ProcessorSeconds();
    Step();
    const double Seconds = ProcessorSeconds() - Start;
    Peak = std::max(Peak, GPeak.load() - Base);
    Least = Steps == 0 ? Seconds : std::min(Least, Seconds);
    Spent += Seconds;
  }
  std::fputs(Format("least=%.9f\npeak=%zu\nsteps=%d\n", Least, Peak, Steps).c_str(), stdout);
  return 0;
}

// Benchmarks of the step cases: Arg is the size (KB of text, depth,
// records or fields); one child per iteration, stopped by the system past
// CpuSeconds of processor time (0: no limit).
void StepInChild(benchmark::State& State, const char* Name, int CpuSeconds = 0) {
  const TStepCase* Case = FindStepCase(Name);
  for (auto _ : State) {
    const child_peak::TChildRun Run = child_peak::Run({Self(), "--step", Name, std::to_string(State.range(0))},
                                                      {.MergeErrors = true, .CpuSeconds = CpuSeconds});
    if (!SetChildTime(State, std::string("BM_") + Name, Run, "least")) break;
    State.counters["peak_MB"] = Reported(Run.Output, "peak") / (1 << 20);
  }
  if (Case->KBytes) State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0) * 1024);
}

void BM_TextChainField(benchmark::State& State) { StepInChild(State, "TextChainField"); }
void BM_NumberChainField(benchmark::State& State) { StepInChild(State, "NumberChainField"); }
void BM_TextChainCheck(benchmark::State& State) { StepInChild(State, "TextChainCheck"); }
void BM_NumberChainCheck(benchmark::State& State) { StepInChild(State, "NumberChainCheck"); }
void BM_NestedField(benchmark::State& State) { StepInChild(State, "NestedField"); }
void BM_NestedFilter(benchmark::State& State) { StepInChild(State, "NestedFilter"); }
void BM_SelfReadingField(benchmark::State& State) { StepInChild(State, "SelfReadingField"); }
void BM_SelfReadingListField(benchmark::State& State) { StepInChild(State, "SelfReadingListField"); }

// ---------------------------------------------------------------------------
// Cases read once in a process of its own (--run, --filter FILE), as a
// program opens a file: the child reports the processor time from its
// reading of the file to the end of the work ("work").

// The calculated field's file read by this program in a process of its own:
// Mode "--run" reads every field, "--filter" filters.
void ReadInChild(benchmark::State& State, const char* Name, const char* Mode, int Records, size_t Bytes) {
  const std::string File = CaseFile("calc-" + std::to_string(Records) + "-" + std::to_string(Bytes) + ".vela",
                                    [&] { return RecordsFile(Records, Bytes); });
  if (File.empty()) {
    SkipWithFailure(State, Name + ("/" + std::to_string(State.range(0))), "cannot write its case file");
    return;
  }
  for (auto _ : State) {
    const child_peak::TChildRun Run = child_peak::Run({Self(), Mode, File}, {.MergeErrors = true});
    if (!SetChildTime(State, Name, Run, "work")) break;
    State.counters["PeakMiB"] = Run.PeakMiB;
  }
}

constexpr int FixedRecords = 1000;
constexpr int FixedKBytes = 16;

void BM_CalcFieldRecords(benchmark::State& State) {
  ReadInChild(State, __func__, "--run", int(State.range(0)), FixedKBytes * 1024);
}
void BM_CalcFilterRecords(benchmark::State& State) {
  ReadInChild(State, __func__, "--filter", int(State.range(0)), FixedKBytes * 1024);
}
void BM_CalcFieldSize(benchmark::State& State) {
  ReadInChild(State, __func__, "--run", FixedRecords, size_t(State.range(0)) * 1024);
}
void BM_CalcFilterSize(benchmark::State& State) {
  ReadInChild(State, __func__, "--filter", FixedRecords, size_t(State.range(0)) * 1024);
}

// The hostile shapes, each size read in processes of its own, again and
// again: a read of a few hundred records takes a few tenths of a
// millisecond, which one read in a fresh process, its code and memory
// touched for the first time, moved by a quarter from run to run. A case
// still running after a minute of processor time is reported as failed.
constexpr int ShapeCpuSeconds = 60;

void BM_ShareOfTotal(benchmark::State& State) { StepInChild(State, "ShareOfTotal", ShapeCpuSeconds); }
void BM_CyclePairRecords(benchmark::State& State) { StepInChild(State, "CyclePairRecords", ShapeCpuSeconds); }
void BM_CycleRingFields(benchmark::State& State) { StepInChild(State, "CycleRingFields", ShapeCpuSeconds); }
void BM_SumShareOfTotal(benchmark::State& State) { StepInChild(State, "SumShareOfTotal", ShapeCpuSeconds); }
void BM_SumShareOfWideTotal(benchmark::State& State) { StepInChild(State, "SumShareOfWideTotal", ShapeCpuSeconds); }
void BM_DeepRingRecords(benchmark::State& State) { StepInChild(State, "DeepRingRecords", ShapeCpuSeconds); }

const int ShareRecords[] = {200, 400, 800, 1600, 3200, 6400, 12800};
const int PairRecords[] = {80, 160, 320, 640, 1280, 2560, 5120};
const int RingFields[] = {5, 10, 20, 40, 80, 160, 320};
const int DeepRingRecords[] = {40, 80, 160, 320, 640, 1280, 2560};
constexpr int RingBound = 48;  // nested computations a read may go through
// A process of its own per run, the least of several runs spread over the
// whole run (main): one read of a few thousand records takes a few
// milliseconds, and one run of it, or the median of three, was as often
// the machine as the read.
constexpr int InChildRuns = 30;

const int CalcRecords[] = {500, 1000, 2000, 4000, 8000};
const int CalcKBytes[] = {8, 16, 32, 64, 128};

// Each size (Args) in Runs children, the least of them its time.
template <size_t N>
void InChildren(benchmark::internal::Benchmark* B, const int (&Args)[N], int Runs) {
  for (int A : Args) B->Arg(A);
  SteadyOnce(B->Unit(benchmark::kMillisecond)->UseManualTime(), Runs);
}

BENCHMARK(BM_CalcFieldRecords)->Apply([](auto* B) { InChildren(B, CalcRecords, InChildRuns); });
BENCHMARK(BM_CalcFilterRecords)->Apply([](auto* B) { InChildren(B, CalcRecords, InChildRuns); });
BENCHMARK(BM_CalcFieldSize)->Apply([](auto* B) { InChildren(B, CalcKBytes, InChildRuns); });
BENCHMARK(BM_CalcFilterSize)->Apply([](auto* B) { InChildren(B, CalcKBytes, InChildRuns); });

const int Sizes[] = {128, 256, 512, 1024, 2048};
const int Depths[] = {1250, 2500, 5000, 10000, 20000};
const int Records[] = {500, 1000, 2000, 4000, 8000};

// The step cases: each a step repeated in a process, the least of those
// processes' least steps.
constexpr int StepRuns = 12;

BENCHMARK(BM_TextChainField)->Apply([](auto* B) { InChildren(B, Sizes, StepRuns); });
BENCHMARK(BM_NumberChainField)->Apply([](auto* B) { InChildren(B, Sizes, StepRuns); });
BENCHMARK(BM_TextChainCheck)->Apply([](auto* B) { InChildren(B, Sizes, StepRuns); });
BENCHMARK(BM_NumberChainCheck)->Apply([](auto* B) { InChildren(B, Sizes, StepRuns); });
BENCHMARK(BM_NestedField)->Apply([](auto* B) { InChildren(B, Depths, StepRuns); });
BENCHMARK(BM_NestedFilter)->Apply([](auto* B) { InChildren(B, Depths, StepRuns); });
BENCHMARK(BM_SelfReadingField)->Apply([](auto* B) { InChildren(B, Records, StepRuns); });
BENCHMARK(BM_SelfReadingListField)->Apply([](auto* B) { InChildren(B, Records, StepRuns); });
BENCHMARK(BM_ShareOfTotal)->Apply([](auto* B) { InChildren(B, ShareRecords, StepRuns); });
BENCHMARK(BM_CyclePairRecords)->Apply([](auto* B) { InChildren(B, PairRecords, StepRuns); });
BENCHMARK(BM_CycleRingFields)->Apply([](auto* B) { InChildren(B, RingFields, StepRuns); });
BENCHMARK(BM_SumShareOfTotal)->Apply([](auto* B) { InChildren(B, ShareRecords, StepRuns); });
BENCHMARK(BM_SumShareOfWideTotal)->Apply([](auto* B) { InChildren(B, ShareRecords, StepRuns); });
BENCHMARK(BM_DeepRingRecords)->Apply([](auto* B) { InChildren(B, DeepRingRecords, StepRuns); });

// ---------------------------------------------------------------------------
// One case in a process of its own.

// The file's text; false when it cannot be opened (a missing file read as
// an empty one would be timed as a read).
bool ReadFile(const std::string& Name, std::string& Text) {
  std::ifstream In(Name, std::ios::binary);
  if (!In.is_open()) return false;
  std::stringstream S;
  S << In.rdbuf();
  Text = S.str();
  return !In.bad();
}

// A size on the command line: a whole number above 0, else 0 (a word or
// nothing read as 0 would make and time an empty case).
long long SizeArgument(const char* Text) {
  char* End = nullptr;
  errno = 0;
  const long long Size = std::strtoll(Text, &End, 10);
  return End != Text && *End == 0 && errno == 0 && Size > 0 ? Size : 0;
}

int RunOne(char** argv) {
  if (std::strcmp(argv[1], "--make") == 0) {
    const bool Known = std::strcmp(argv[2], "text") == 0 || std::strcmp(argv[2], "number") == 0 ||
                       std::strcmp(argv[2], "ones") == 0;
    const TKind Kind = std::strcmp(argv[2], "text") == 0 ? kText : std::strcmp(argv[2], "ones") == 0 ? kOnes : kNumber;
    const size_t Bytes = size_t(SizeArgument(argv[3]));
    if (!Known || Bytes == 0) {
      std::fprintf(stderr, "--make text|number|ones BYTES FILE, not %s %s\n", argv[2], argv[3]);
      return 2;
    }
    const std::string Name = argv[4];
    const bool IsScript = Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".zest") == 0;
    std::ofstream Out(Name, std::ios::binary);
    if (!(Out << (IsScript ? Script(Kind, Bytes) : ModelFile(Kind, Bytes))) || !Out.flush()) {
      std::perror(("cannot write " + Name).c_str());
      return 1;
    }
    return 0;
  }
  const std::string Name = argv[2];
  const double WorkStart = ProcessorSeconds();
  std::string Text;
  if (!ReadFile(Name, Text)) {
    std::perror(("cannot read " + Name).c_str());
    return 1;
  }
  const auto Start = std::chrono::steady_clock::now();
  std::string Outcome;
  bool Refused = false;
  try {
    if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".zest") == 0) {
      CheckScript(Text);
      Outcome = "checked";
    } else if (std::strcmp(argv[1], "--filter") == 0) {
      Outcome = std::to_string(FilterModelFile(Text)) + " records passed";
    } else {
      Outcome = std::to_string(ReadModelFile(Text)) + " characters read";
    }
  } catch (const std::exception& E) {
    Outcome = std::string("refused: ") + E.what();
    Refused = true;
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::fputs(Format("work=%.9f\n", ProcessorSeconds() - WorkStart).c_str(), stdout);
  std::fputs(Format("%s: %zu bytes, %.2f s, heap peak %.1f MB; %s\n", Name.c_str(), Text.size(), Seconds,
                    double(GPeak.load()) / (1 << 20), Outcome.substr(0, 200).c_str())
                 .c_str(),
             stdout);
  child_peak::ReportPeak();
  // A file refused is not the work its time is taken for: the run failed.
  return Refused ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef OSTRA_ENGINE_LIBRARY
  // The script language loads the engine as the program does.
  setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 0);
#endif
  if ((argc == 3 && (std::strcmp(argv[1], "--run") == 0 || std::strcmp(argv[1], "--filter") == 0)) ||
      (argc == 5 && std::strcmp(argv[1], "--make") == 0))
    return RunOne(argv);
  if (argc == 4 && std::strcmp(argv[1], "--step") == 0) {
    const long long Size = SizeArgument(argv[3]);
    if (Size <= 0 || Size > INT_MAX) {
      std::fprintf(stderr, "--step NAME SIZE: no size %s\n", argv[3]);
      return 2;
    }
    // The blocks of a step (some 25 MB at the largest sizes) stay this
    // process's from one step to the next, as the warm-up means them to:
    // mapped afresh for each, the system's faulting of their pages, which
    // other processes' use of memory moves by a fifth, would be timed too.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most it takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return RunSteps(argv[2], int(Size));
  }
  std::vector<TRatio> Ratios;
  for (const char* Name : {"BM_TextChainField", "BM_NumberChainField", "BM_TextChainCheck", "BM_NumberChainCheck"})
    for (size_t I = 1; I < std::size(Sizes); ++I)
      Ratios.push_back({std::string(Name) + "/" + std::to_string(Sizes[I]),
                        std::string(Name) + "/" + std::to_string(Sizes[I - 1]), 2.5});
  for (const char* Name : {"BM_NestedField", "BM_NestedFilter"})
    for (size_t I = 1; I < std::size(Depths); ++I)
      Ratios.push_back({std::string(Name) + "/" + std::to_string(Depths[I]),
                        std::string(Name) + "/" + std::to_string(Depths[I - 1]), 2.5});
  for (const char* Name : {"BM_SelfReadingField", "BM_SelfReadingListField"})
    for (size_t I = 1; I < std::size(Records); ++I)
      Ratios.push_back({std::string(Name) + "/" + std::to_string(Records[I]),
                        std::string(Name) + "/" + std::to_string(Records[I - 1]), 4.5});
  // Per doubling: a field read about as its input grows; beside the filter
  // of the same text over the same records, about as costly.
  const auto Calc = [&](const char* Name, const int (&Args)[5], const char* Baseline) {
    for (size_t I = 1; I < std::size(Args); ++I)
      Ratios.push_back({std::string(Name) + "/" + std::to_string(Args[I]),
                        std::string(Name) + "/" + std::to_string(Args[I - 1]), 2.5});
    for (int A : Args)
      Ratios.push_back({std::string(Name) + "/" + std::to_string(A),
                        std::string(Baseline) + "/" + std::to_string(A), 2.0});
  };
  Calc("BM_CalcFieldRecords", CalcRecords, "BM_CalcFilterRecords");
  Calc("BM_CalcFieldSize", CalcKBytes, "BM_CalcFilterSize");
  // Per doubling of the records or fields of tables whose fields read each
  // other.
  const auto Doubling = [&](const char* Name, const auto& Args) {
    for (size_t I = 1; I < std::size(Args); ++I)
      Ratios.push_back({std::string(Name) + "/" + std::to_string(Args[I]),
                        std::string(Name) + "/" + std::to_string(Args[I - 1]),
                        std::string(Name) == "BM_CycleRingFields" && Args[I - 1] <= RingBound && Args[I] > RingBound
                            ? 0.0
                            : 2.5});
  };
  Doubling("BM_ShareOfTotal", ShareRecords);
  Doubling("BM_CyclePairRecords", PairRecords);
  Doubling("BM_CycleRingFields", RingFields);
  Doubling("BM_SumShareOfTotal", ShareRecords);
  Doubling("BM_SumShareOfWideTotal", ShareRecords);
  Doubling("BM_DeepRingRecords", DeepRingRecords);
  return RunWithRatios(argc, argv, Ratios, true);
}
