// A filter over the records of an engine table against SQLite finding the
// same rows with the same predicate: 1,000,000 records of a quantity and a
// name, (Qty > 10) and (Pos('混凝土', Name) > 0). The engine side is the
// record list a caller asks the table for (names bound to the table's
// fields); the SQLite side an in-memory table whose matching rowids are
// collected into a vector, the same result list.
#include <string>

#include "BenchRatio.h"
#include "FilterBenchRows.h"
#include "VelaModel.h"
#include "VelaEngineRoot.h"

namespace {

using filterbench::BM_SQLiteRowids;
using filterbench::Filter;
using filterbench::RowCount;

Ref<IVelaModel> BuildModel() {
  Ref<IVelaModel> M = VelaDefaultEngine()->CreateModel(false, nullptr);
  auto D = M->New("BusinessDB", "");
  M->Add(D);
  auto T = D->GetTables()->New(tkNormalTable);
  T->SetName("Item");
  auto S = T->GetTableSchema()->GetFieldSchemas();
  auto Id = S->Add(fkPrimaryKey);
  Id->SetFieldName("ID");
  Id->SetDataType(dtLongInt);
  auto Qty = S->Add(fkNormalData);
  Qty->SetFieldName("Qty");
  Qty->SetDataType(dtDouble);
  auto Name = S->Add(fkNormalData);
  Name->SetFieldName("Name");
  Name->SetDataType(dtString);
  D->GetTables()->Add(T);
  M->SetMode(gmLoad);
  auto* Impl = dynamic_cast<TVelaTable*>(T.get());
  Impl->Reserve(RowCount);
  for (const filterbench::TRow& Row : filterbench::Rows()) {
    auto R = T->NewRecord();
    R->SetAsFloat("Qty", Row.Qty);
    R->SetAsString("Name", Row.Name);
    T->Append(R);
  }
  M->SetMode(gmRuntime);
  return M;
}

void BM_RecordFilter(benchmark::State& State) {
  static Ref<IVelaModel> M = BuildModel();
  Ref<IVelaTable> T = M->FindTable("", "Item");
  int64_t Count = 0;
  for (auto _ : State) {
    Count = T->CreateRecordList(Filter, {})->GetCount();
    benchmark::DoNotOptimize(Count);
  }
  State.counters["rows"] = double(Count);
}

}  // namespace

// One stretch of half a second per side read anywhere from 0.25x to 0.53x:
// the least of many shorter ones, the two sides' interleaved.
BENCHMARK(BM_RecordFilter)->Unit(benchmark::kMillisecond)->Apply([](auto* B) { Steady(B); });
BENCHMARK(BM_SQLiteRowids)->Unit(benchmark::kMillisecond)->Apply([](auto* B) { Steady(B); });

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv, {{"BM_RecordFilter", "BM_SQLiteRowids", 0.2}}, true);
}
