// Tokenizing a large script against the memory-speed limit: a plain pass over
// the same buffer that only classifies each byte. Both run in one program so
// that their ratio is measured on the same machine state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "LumenTextParser.h"

namespace {

const std::string& ScriptText() {
  static const std::string Text = [] {
    const char* const Lines[] = {
        "Update FBFX:NormItem Set Amount = Quantity * Price, Rate = 1.05e2 Where Code = 'A01''x';\r\n",
        "// 按清单汇总工程量\r\n",
        "Begin\n  @total := @total + Round(Amount * 0.35, 2); /* keep two decimals */\n  x[1] := \"名称\";\nEnd;\n",
        "If (@a >= 10) And (@b <> 'text with (brackets)') Then Message('金额超限: ' + @a);\n",
        "Try Insert Into Detail(Code, Name, Qty) Values ('001', '混凝土', 12.5) End;\r\n",
        "{ a brace comment } Select * - [Memo, Remark] From Items Where Level = 2 Or IsNull(Parent);\n",
    };
    std::string T;
    T.reserve(10u << 20);
    for (size_t I = 0; T.size() < (10u << 20); ++I) T += Lines[I % (sizeof(Lines) / sizeof(Lines[0]))];
    return T;
  }();
  return Text;
}

// The byte classes a tokenizer needs to tell apart: blank, digit, delimiter,
// word character.
void BM_ClassifyBytes(benchmark::State& State) {
  const std::string& Text = ScriptText();
  uint8_t Class[256];
  const TTextCharSet Delims = DefaultTextDelimiters();
  for (int C = 0; C < 256; ++C)
    Class[C] = C < 33 ? 0 : (C >= '0' && C <= '9') ? 1 : Delims.Contains(static_cast<unsigned char>(C)) ? 2 : 3;
  for (auto _ : State) {
    uint64_t Counts[4] = {};
    for (unsigned char C : Text) ++Counts[Class[C]];
    benchmark::DoNotOptimize(Counts);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}
BENCHMARK(BM_ClassifyBytes)->Unit(benchmark::kMillisecond);

void Tokenize(benchmark::State& State, TTextParserOptions Options) {
  const std::string& Text = ScriptText();
  auto Parser = CreateTextParser(Text, Options);
  int64_t Tokens = 0;
  for (auto _ : State) {
    Parser->SetPosition(1);
    for (;;) {
      std::string T = Parser->NextToken();
      if (Parser->GetTokenKind() == ttEnd) break;
      benchmark::DoNotOptimize(T.data());
      ++Tokens;
    }
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
  State.counters["tokens"] = benchmark::Counter(double(Tokens) / double(State.iterations()));
}

void BM_NextToken(benchmark::State& State) { Tokenize(State, 0); }
BENCHMARK(BM_NextToken)->Unit(benchmark::kMillisecond);

// The statement options of the query language: groups and blocks whole,
// comments skipped.
void BM_NextTokenStatementOptions(benchmark::State& State) {
  Tokenize(State, tpoParenGroup | tpoBracketGroup | tpoBlocks | tpoSkipComments);
}
BENCHMARK(BM_NextTokenStatementOptions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
