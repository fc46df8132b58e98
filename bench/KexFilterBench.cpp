// A record filter evaluated by the expression engine against SQLite
// counting the same rows with the same predicate: 1,000,000 rows of a
// quantity and a name, (Qty > 10) and (Pos('混凝土', Name) > 0). Both sides
// hold the rows in memory before timing starts; the engine reads them
// through a binder, as a record context does.
#include <string>
#include <vector>

#include "FilterBenchRows.h"
#include "KexData.h"
#include "KexEngine.h"

namespace {

using filterbench::BM_SQLiteCount;
using filterbench::Filter;
using filterbench::Rows;
using filterbench::TRow;

class TRowBinder : public TInterfacedObject, public virtual IKexBinder {
public:
  const TRow* Row = nullptr;
  bool BindVar(IKexVarNode* Node) override {
    if (SameText(Node->GetVarCode(), "Qty")) Node->SetDataType(edtFloat), Node->SetTag(0);
    else if (SameText(Node->GetVarCode(), "Name")) Node->SetDataType(edtString), Node->SetTag(1);
    else return false;
    return true;
  }
  void GetVarValue(IKexVarNode* Node, IKexData* Value) override {
    if (Node->GetTag() == 0) Value->SetAsFloat(Row->Qty);
    else Value->SetAsString(Row->Name);
  }
};

void BM_KexFilter(benchmark::State& State) {
  const std::vector<TRow>& R = Rows();
  Ref<IKexEngine> Engine = KexCreateEngine();
  auto Binder = MakeRef<TRowBinder>();
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetBinder(Ref<IKexBinder>(Binder.get()));
  P->SetExpression(Filter);
  Ref<IKexData> Result = P->GetResult();
  int64_t Count = 0;
  for (auto _ : State) {
    Count = 0;
    for (const TRow& Row : R) {
      Binder->Row = &Row;
      P->Evaluate();
      if (Result->GetAsBoolean()) ++Count;
    }
    benchmark::DoNotOptimize(Count);
  }
  State.counters["rows"] = double(Count);
}

}  // namespace

BENCHMARK(BM_KexFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteCount)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
