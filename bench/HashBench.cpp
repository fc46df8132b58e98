// The case-insensitive string table against std::unordered_map given the
// same hash and the same case-insensitive equality: 1M inserts, then 1M
// look-ups by keys spelt in the other case. Argument 0 varies the keys at
// their end, argument 1 gives them all one suffix, which the fixed string
// hash spreads less well (both containers pay for that alike). Both sides
// run the same iterations after an untimed run of their own (the process's
// first touch of its memory is no side's cost), their repetitions
// interleaved, and are compared by their medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BenchRatio.h"
#include "LumenHashUtils.h"

namespace {

constexpr int KeyCount = 1'000'000;

struct TKeys {
  std::vector<std::string> Stored;  // as added
  std::vector<std::string> Asked;   // the same keys in upper case
};

TKeys MakeKeys(const char* Pattern) {
  TKeys R;
  R.Stored.reserve(KeyCount);
  R.Asked.reserve(KeyCount);
  char Buf[32];
  for (int I = 0; I < KeyCount; ++I) {
    std::snprintf(Buf, sizeof Buf, Pattern, I);
    R.Stored.emplace_back(Buf);
    std::string Up = Buf;
    for (char& C : Up)
      if (C >= 'a' && C <= 'z') C = char(C - 32);
    R.Asked.push_back(std::move(Up));
  }
  return R;
}

const TKeys& Keys(int Shape) {
  static const TKeys Shapes[2] = {MakeKeys("bqItem_%07d"), MakeKeys("bq%07dItemID")};
  return Shapes[Shape];
}

struct TFoldHash {
  size_t operator()(std::string_view Key) const noexcept {
    uint32_t H = 0;
    for (unsigned char C : Key) {
      if (unsigned(C - 'a') < 26u) C = (unsigned char)(C - 32);
      H = H * 95 + C - 31;
    }
    return H;
  }
};

struct TFoldEqual {
  bool operator()(std::string_view A, std::string_view B) const noexcept {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
      unsigned char X = (unsigned char)A[I], Y = (unsigned char)B[I];
      if (unsigned(X - 'a') < 26u) X = (unsigned char)(X - 32);
      if (unsigned(Y - 'a') < 26u) Y = (unsigned char)(Y - 32);
      if (X != Y) return false;
    }
    return true;
  }
};

int64_t OurTable(const TKeys& K) {
  TStrKeyHash Table(257, false);
  for (int I = 0; I < KeyCount; ++I) Table.Add(K.Stored[size_t(I)], I);
  int64_t Sum = 0;
  for (int I = 0; I < KeyCount; ++I) Sum += Table.ValueOf(K.Asked[size_t(I)]);
  return Sum;
}

int64_t StdTable(const TKeys& K) {
  std::unordered_map<std::string, intptr_t, TFoldHash, TFoldEqual> Map(257);
  for (int I = 0; I < KeyCount; ++I) Map.emplace(K.Stored[size_t(I)], I);
  int64_t Sum = 0;
  for (int I = 0; I < KeyCount; ++I) {
    auto It = Map.find(K.Asked[size_t(I)]);
    Sum += It == Map.end() ? -1 : It->second;
  }
  return Sum;
}

void Run(benchmark::State& State, int64_t (*Work)(const TKeys&)) {
  const TKeys& K = Keys(int(State.range(0)));
  benchmark::DoNotOptimize(Work(K));
  for (auto _ : State) {
    int64_t Sum = Work(K);
    if (Sum != int64_t(KeyCount) * (KeyCount - 1) / 2) State.SkipWithError("look-ups missed keys");
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * 2 * KeyCount);
}

void BM_StrKeyHash(benchmark::State& State) { Run(State, OurTable); }
void BM_StdUnorderedMap(benchmark::State& State) { Run(State, StdTable); }

}  // namespace

BENCHMARK(BM_StrKeyHash)->Arg(0)->Arg(1)->Iterations(3)->Repetitions(5)->ComputeStatistics("min", MinOfRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap)->Arg(0)->Arg(1)->Iterations(3)->Repetitions(5)->ComputeStatistics("min", MinOfRepetitions)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"BM_StrKeyHash/0/iterations:3/repeats:5", "BM_StdUnorderedMap/0/iterations:3/repeats:5", 1.5},
                        {"BM_StrKeyHash/1/iterations:3/repeats:5", "BM_StdUnorderedMap/1/iterations:3/repeats:5", 1.5}},
                       true);
}
