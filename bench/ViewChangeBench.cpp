// What changes of a table cost beside a live view of it: 2,000 appends and
// 2,000 writes on a table of 20,000 records, alone, beside a view whose
// filter evaluates (a test of the record itself), beside one whose filter
// cannot evaluate (a field retyped under it: the last record raises), and
// beside one whose filter reads a total over the table (each change may
// change which records pass: a smaller table), all after the same design
// edit (a field retyped), which has a view select anew once. The goal
// lines hold the first two kinds of view within a small factor of the
// table alone.
#include <string>

#include "BenchRatio.h"
#include "VelaEngineRoot.h"
#include "VelaModel.h"

namespace {

enum TBeside { bsNothing, bsView, bsStaleView, bsWholeView };

struct TSetup {
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Table;
  Ref<IVelaView> View;
};

// Item (ID, F text, N integer) of Rows records, N counting up, F null but
// on the last record.
TSetup Build(int Rows, TBeside Beside) {
  TSetup S;
  S.Model = VelaDefaultEngine()->CreateModel(false, nullptr);
  auto D = S.Model->New("BusinessDB", "");
  S.Model->Add(D);
  S.Table = D->GetTables()->New(tkNormalTable);
  S.Table->SetName("Item");
  auto Fields = S.Table->GetTableSchema()->GetFieldSchemas();
  const struct {
    const char* Name;
    TVelaFieldKind Kind;
    TVelaDataType Type;
  } Defs[] = {{"ID", fkPrimaryKey, dtLongInt}, {"F", fkNormalData, dtString}, {"N", fkNormalData, dtLongInt}};
  for (const auto& Def : Defs) {
    auto F = Fields->Add(Def.Kind);
    F->SetFieldName(Def.Name);
    F->SetDataType(Def.Type);
  }
  D->GetTables()->Add(S.Table);
  S.Model->SetMode(gmLoad);
  for (int I = 1; I <= Rows; ++I) {
    auto R = S.Table->NewRecord();
    R->SetAsInteger("N", I);
    if (I == Rows) R->SetAsString("F", "True");
    S.Table->Append(R);
  }
  S.Model->SetMode(gmRuntime);
  switch (Beside) {
    case bsNothing: break;
    case bsView: S.View = S.Table->CreateView("N > 10", {}); break;
    case bsStaleView: S.View = S.Table->CreateView("F = 'abc'", {}); break;
    case bsWholeView: S.View = S.Table->CreateView("N * 4 >= Item.N.sum", {}); break;
  }
  // The same design edit for every side: each view selects anew at the
  // first change after it, and the one comparing F with a text no Boolean
  // reads as cannot evaluate any more.
  S.Model->SetMode(gmDesign);
  Fields->Find("F")->SetDataType(dtBoolean);
  S.Model->SetMode(gmRuntime);
  return S;
}

// Args: the table's records, the appends (as many writes follow).
void BM_Changes(benchmark::State& State, TBeside Beside) {
  const int Rows = int(State.range(0)), Changes = int(State.range(1));
  for (auto _ : State) {
    State.PauseTiming();
    TSetup S = Build(Rows, Beside);
    State.ResumeTiming();
    for (int I = 0; I < Changes; ++I) {
      auto R = S.Table->NewRecord();
      R->SetAsInteger("N", I);
      S.Table->Append(R);
    }
    for (int I = 0; I < Changes; ++I) S.Table->GetRecords(I)->SetAsInteger("N", Rows + I);
    State.PauseTiming();
    S = TSetup();
    State.ResumeTiming();
  }
}

void Sides(benchmark::internal::Benchmark* B, int Rows, int Changes) {
  B->Args({Rows, Changes})->Unit(benchmark::kMillisecond)->Iterations(1);
  SteadyOnce(B, 7);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Changes, Alone, bsNothing)->Apply([](auto* B) { Sides(B, 20000, 2000); });
BENCHMARK_CAPTURE(BM_Changes, BesideView, bsView)->Apply([](auto* B) { Sides(B, 20000, 2000); });
BENCHMARK_CAPTURE(BM_Changes, BesideStaleView, bsStaleView)->Apply([](auto* B) { Sides(B, 20000, 2000); });
BENCHMARK_CAPTURE(BM_Changes, SmallAlone, bsNothing)->Apply([](auto* B) { Sides(B, 2000, 200); });
BENCHMARK_CAPTURE(BM_Changes, SmallBesideWholeView, bsWholeView)->Apply([](auto* B) { Sides(B, 2000, 200); });

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"BM_Changes/BesideView/20000/2000", "BM_Changes/Alone/20000/2000", 6},
                        {"BM_Changes/BesideStaleView/20000/2000", "BM_Changes/Alone/20000/2000", 6},
                        {"BM_Changes/SmallBesideWholeView/2000/200", "BM_Changes/SmallAlone/2000/200", 0}},
                       true);
}
