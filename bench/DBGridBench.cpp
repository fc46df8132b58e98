// The data-bound grid side by side with Qt's table view:
// - a grid over 100,000 records of an engine table (8 columns: seven plain
//   fields and one display expression, with a font rule making every fifth
//   row bold) opened, its first page painted and then paged down to the end
//   painting every page, against QTableView over a QAbstractTableModel that
//   reads the same fields of the same records (and computes the same
//   product, bold on the same rows) doing the same;
// - a title-click sort of 1,000,000 records by a float column against
//   std::stable_sort of the same (key, index) pairs, both sides the same
//   five iterations (the first of each pays for its fresh temporaries);
//   the grid's keys, ordering and view reorder are reported apart.
#include <benchmark/benchmark.h>

#include "SysUtils.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "KexIntf.h"
#include "LumenControlUtils.h"
#include "VelaDB.h"
#include "VelaDBGrid.h"
#include "VelaEngineRoot.h"

namespace {

// PageRecords fills the "Page" table that the paging pair reads, and SortRecords fills the "Big"
// table that the sorting pair reads.
constexpr int PageRecords = 100000;
constexpr int SortRecords = 1000000;
// ViewW and ViewH size the grid, the QTableView and the image that Paint renders into. RowH and
// ColW give QTableView the same 18-pixel rows and 110-pixel columns that PageSetting writes into
// the grid's XML, so a page on either side holds at most 38 full rows of a 700-pixel view.
constexpr int ViewW = 1000, ViewH = 700, RowH = 18, ColW = 110;

// BuildModel picks Names by I % 10 and Units by I % 5, so record names repeat every ten records
// and units every five.
const char* const Names[] = {"平整场地", "挖基坑土方", "回填方", "混凝土垫层", "混凝土基础",
                             "现浇混凝土矩形柱", "钢筋制作安装", "砌块墙", "块料楼地面", "墙面一般抹灰"};
const char* const Units[] = {"m2", "m3", "t", "个", "项"};

// Adds one field of the given kind to T's schema, then names and types it. The schema is returned,
// though every caller here ignores it.
Ref<IVelaFieldSchema> AddField(const Ref<IVelaTable>& T, TVelaFieldKind Kind, const char* Name, TVelaDataType Type) {
  Ref<IVelaFieldSchema> F = T->GetTableSchema()->GetFieldSchemas()->Add(Kind);
  F->SetFieldName(Name);
  F->SetDataType(Type);
  return F;
}

// The schema is added in gmDesign mode and the records are appended in gmLoad mode. The model is
// switched to gmRuntime before it is returned, and both the grids and TPageModel read it in that
// mode.
Ref<IVelaModel> BuildModel() {
  Ref<IVelaModel> M = VelaDefaultEngine()->CreateModel(false, nullptr);
  M->SetMode(gmDesign);
  auto D = M->New("DB", "");
  M->Add(D);
  auto Page = D->GetTables()->New(tkNormalTable);
  Page->SetName("Page");
  D->GetTables()->Add(Page);
  AddField(Page, fkPrimaryKey, "ID", dtLongInt);
  AddField(Page, fkNormalData, "code", dtString);
  AddField(Page, fkNormalData, "name", dtString);
  AddField(Page, fkNormalData, "unit", dtString);
  AddField(Page, fkNormalData, "qty", dtDouble);
  AddField(Page, fkNormalData, "price", dtDouble);
  AddField(Page, fkNormalData, "cnt", dtLongInt);
  AddField(Page, fkNormalData, "note", dtString);
  AddField(Page, fkNormalData, "flag", dtBoolean);
  auto Big = D->GetTables()->New(tkNormalTable);
  Big->SetName("Big");
  D->GetTables()->Add(Big);
  AddField(Big, fkPrimaryKey, "ID", dtLongInt);
  AddField(Big, fkNormalData, "code", dtString);
  AddField(Big, fkNormalData, "val", dtDouble);
  M->SetMode(gmLoad);
  for (int I = 1; I <= PageRecords; ++I) {
    auto R = Page->NewRecord();
    R->GetFieldByName("ID")->SetAsInteger(I);
    R->GetFieldByName("code")->SetAsString(Format("01%07d", I));
    R->GetFieldByName("name")->SetAsString(Names[I % 10]);
    R->GetFieldByName("unit")->SetAsString(Units[I % 5]);
    R->GetFieldByName("qty")->SetAsFloat(I * 0.25);
    R->GetFieldByName("price")->SetAsFloat(double(I % 977) + 0.5);
    R->GetFieldByName("cnt")->SetAsInteger(I % 1000);
    R->GetFieldByName("note")->SetAsString(I % 3 == 0 ? "备注" : "");
    R->GetFieldByName("flag")->SetAsBoolean(I % 5 == 0);
    Page->Append(R);
  }
  // The fixed seed makes every process fill Big with the same values. Dist(Rng) / 4.0 ranges from
  // 0 to 249999.75 in steps of 0.25.
  std::mt19937 Rng(7);
  std::uniform_int_distribution<int> Dist(0, 999999);
  for (int I = 1; I <= SortRecords; ++I) {
    auto R = Big->NewRecord();
    // Fields are addressed by position in the order AddField created them: 0 is ID, 1 is code and
    // 2 is val. BM_StableSortPairs reads val as field 2 in the same way.
    R->GetFields(0)->SetAsInteger(I);
    R->GetFields(1)->SetAsString("B" + std::to_string(I));
    // Two decimals and repeated values, so that stability matters.
    R->GetFields(2)->SetAsFloat(Dist(Rng) / 4.0);
    Big->Append(R);
  }
  M->SetMode(gmRuntime);
  return M;
}

// The model is built on the first call only. main calls this before any benchmark runs, so the
// build cost falls outside every measurement.
Ref<IVelaModel>& Model() {
  static Ref<IVelaModel> M = BuildModel();
  return M;
}

// Builds the paging grid's setting: eight 110-pixel columns and one 18-pixel title row whose
// captions match TPageModel::headerData. Columns 0 to 4, 6 and 7 are bound to fields of Page,
// column 5 is the display expression qty*price, and a font rule uses the condition flag.
std::string PageSetting() {
  std::string X = R"(<o:GridSetting Version="2.2.6"><c:ColSettings>)";
  for (int I = 0; I < 8; ++I) X += "<o:ColSetting DisplayWidth=\"" + std::to_string(ColW) + "\"/>";
  X += "</c:ColSettings><c:TitleRows><o:TitleRow><a:RowHeight>18</a:RowHeight><c:TitleCells>";
  const char* const Titles[] = {"编码", "名称", "单位", "数量", "单价", "合价", "次数", "备注"};
  for (int I = 0; I < 8; ++I)
    X += "<o:TitleCell Index=\"" + std::to_string(I) + "\" Caption=\"" + Titles[I] + "\"/>";
  X += "</c:TitleCells></o:TitleRow></c:TitleRows>"
       "<c:TableSettings><o:TableSetting><a:RefTableName>Page</a:RefTableName><a:DefRowHeight>18</a:DefRowHeight>"
       "<c:FieldSettings>"
       R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="name"/>)"
       R"(<o:FieldSetting Index="2" EditFieldName="unit"/><o:FieldSetting Index="3" EditFieldName="qty"/>)"
       R"(<o:FieldSetting Index="4" EditFieldName="price"/><o:FieldSetting Index="5" DisplayExpr="=qty*price"/>)"
       R"(<o:FieldSetting Index="6" EditFieldName="cnt"/><o:FieldSetting Index="7" EditFieldName="note"/>)"
       "</c:FieldSettings>"
       R"(<c:Rules><o:GridRule RuleType="grtFont" Enable="True"><a:RecordCondition>flag</a:RecordCondition>)"
       "<a:FontStyles>1</a:FontStyles></o:GridRule></c:Rules>"
       "</o:TableSetting></c:TableSettings></o:GridSetting>";
  return X;
}

// Builds the sorting grid's setting: sorting is allowed and there are two columns, over code and
// val of Big. Sort(1) in BM_DBGridTitleSort therefore sorts by val.
std::string SortSetting() {
  return R"(<o:GridSetting Version="2.2.6"><a:AllowSort>True</a:AllowSort><c:ColSettings>)"
         R"(<o:ColSetting DisplayWidth="110"/><o:ColSetting DisplayWidth="110"/></c:ColSettings>)"
         R"(<c:TitleRows><o:TitleRow><a:RowHeight>18</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/>)"
         R"(<o:TitleCell Index="1" Caption="值"/></c:TitleCells></o:TitleRow></c:TitleRows>)"
         R"(<c:TableSettings><o:TableSetting><a:RefTableName>Big</a:RefTableName><a:DefRowHeight>18</a:DefRowHeight>)"
         R"(<c:FieldSettings><o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="val"/>)"
         R"(</c:FieldSettings></o:TableSetting></c:TableSettings></o:GridSetting>)";
}

// A grid over one table of the model, with its own proxy and data source.
struct TGridOver {
  // The proxy and the data source are parented to Owner and live exactly as long as it does. Only
  // the grid is held by pointer ownership.
  TGridOver(const char* TableName, const std::string& XML) {
    auto* Proxy = new TVelaTableProxy(&Owner);
    Proxy->SetTable(Model()->FindTable("DB", TableName));
    Ds = new TVelaDBDataSource(&Owner);
    // CreateItem returns a base item, which is cast so that the proxy can be attached as the data
    // source's one flat, non-tree view.
    auto* Item = static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem());
    Item->SetView(Proxy);
    Item->SetIsTree(false);
    Grid = std::make_unique<TVelaDBGrid>();
    Grid->setFont(LumenDefaultFont());
    Grid->resize(ViewW, ViewH);
    // The XML setting is applied before the data source is attached. SetActive is left to each
    // benchmark, so that opening happens inside its clock.
    Grid->SetPersistentStyle(psFromDFM);
    Grid->SetPersistentValue(XML);
    Grid->SetDataSource(Ds);
    // The grid is shown like the QTableView side, so both are laid out at ViewW x ViewH on the
    // offscreen platform that main selects.
    Grid->show();
  }
  // The grid is released in the destructor body, before the members are destroyed, so it goes
  // before Owner takes the proxy and the data source it uses.
  ~TGridOver() { Grid.reset(); }
  QObject Owner;
  TVelaDBDataSource* Ds = nullptr;
  std::unique_ptr<TVelaDBGrid> Grid;
};

// Plain Qt model over the same Page records, in the order they were appended. Every data() call
// fetches its record by row number, whatever the role.
class TPageModel : public QAbstractTableModel {
public:
  TPageModel() {
    FTable = Model()->FindTable("DB", "Page");
    // The row count is read once, because the table does not change while it is being paged.
    FRows = FTable->GetRecordCount();
  }
  // The table is flat: a valid parent has no rows and no columns.
  int rowCount(const QModelIndex& P = {}) const override { return P.isValid() ? 0 : FRows; }
  int columnCount(const QModelIndex& P = {}) const override { return P.isValid() ? 0 : 8; }
  QVariant headerData(int S, Qt::Orientation O, int Role) const override {
    static const char* const Titles[] = {"编码", "名称", "单位", "数量", "单价", "合价", "次数", "备注"};
    if (Role == Qt::DisplayRole && O == Qt::Horizontal && S >= 0 && S < 8) return QString::fromUtf8(Titles[S]);
    return QAbstractTableModel::headerData(S, O, Role);
  }
  QVariant data(const QModelIndex& I, int Role) const override {
    Ref<IVelaRecord> R = FTable->GetRecords(I.row());
    switch (Role) {
      case Qt::DisplayRole: {
        // The null entry at index 5 is never read, because column 5 returns the product before
        // this lookup.
        static const char* const Fields[] = {"code", "name", "unit", "qty", "price", nullptr, "cnt", "note"};
        if (I.column() == 5)
          return QString::number(R->GetFieldByName("qty")->GetAsFloat() * R->GetFieldByName("price")->GetAsFloat());
        return QString::fromStdString(R->GetFieldByName(Fields[I.column()])->GetAsString());
      }
      case Qt::FontRole: {
        // A new font is built on every call, bold exactly when the record's flag is true, which
        // mirrors the grid's rule on every fifth record.
        QFont F = LumenDefaultFont();
        F.setBold(R->GetFieldByName("flag")->GetAsBoolean());
        return F;
      }
      default: return {};
    }
  }

private:
  Ref<IVelaTable> FTable;
  int FRows = 0;
};

// One static image, reused by every call on both sides, so painting a page allocates no new
// target.
void Paint(QAbstractScrollArea& A) {
  static QImage Img(ViewW, ViewH, QImage::Format_ARGB32_Premultiplied);
  A.viewport()->render(&Img);
}

// Holds the page count of the last iteration and is reported as a counter after the loop.
int GPages = 0;

void BM_DBGridOpenAndPageDown(benchmark::State& S) {
  for (auto _ : S) {
    TGridOver G("Page", PageSetting());
    G.Grid->SetActive(true);
    // If the grid did not bind, the benchmark is marked skipped and leaves the loop.
    if (!G.Grid->IsBound()) {
      S.SkipWithError("the grid did not open");
      return;
    }
    Paint(*G.Grid);
    int Pages = 1;
    for (;;) {
      // Paging stops when PageDown no longer moves TopRow, that is, once the last page is showing;
      // that page is not painted a second time.
      const int Top = G.Grid->TopRow();
      G.Grid->ModifyScrollBar(Qt::Vertical, TScrollCode::PageDown, 0);
      if (G.Grid->TopRow() == Top) break;
      Paint(*G.Grid);
      ++Pages;
    }
    GPages = Pages;
    S.PauseTiming();
    // Only the grid's destruction is paused out of the clock. The later reset in ~TGridOver then
    // finds a null pointer.
    G.Grid.reset();
    S.ResumeTiming();
  }
  S.counters["pages"] = GPages;
}

// The same open, paint and page-down flow on QTableView. The rows are fixed and scrolling is per
// item, so one page step moves a page of rows.
void BM_QTableViewOpenAndPageDown(benchmark::State& S) {
  int Pages = 0;
  for (auto _ : S) {
    QTableView V;
    V.setFont(LumenDefaultFont());
    V.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    V.verticalHeader()->setDefaultSectionSize(RowH);
    V.horizontalHeader()->setDefaultSectionSize(ColW);
    V.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    V.resize(ViewW, ViewH);
    V.show();
    TPageModel M;
    V.setModel(&M);
    Paint(V);
    Pages = 1;
    QScrollBar* B = V.verticalScrollBar();
    // Paging ends once the scroll bar reaches its maximum, and each step up to that point is
    // painted.
    while (B->value() < B->maximum()) {
      B->triggerAction(QAbstractSlider::SliderPageStepAdd);
      Paint(V);
      ++Pages;
    }
    S.PauseTiming();
    // Detaching is done outside the clock. M is destroyed before V at the end of the iteration,
    // because it is declared after V.
    V.setModel(nullptr);
    S.ResumeTiming();
  }
  S.counters["pages"] = Pages;
}

// ---------------------------------------------------------------- sorting

double GKeysMs = 0, GOrderMs = 0, GReorderMs = 0, GSortMs = 0;

// For each iteration, outside the clock: Big is put back in ID order, and a fresh grid is built
// and activated. Only Sort(1) is timed. GSortMs and the phase breakdown keep the last iteration's
// values.
void BM_DBGridTitleSort(benchmark::State& S) {
  for (auto _ : S) {
    S.PauseTiming();
    // The table back in its ID order, so every run sorts the same input.
    Model()->FindTable("DB", "Big")->Sort("ID");
    auto G = std::make_unique<TGridOver>("Big", SortSetting());
    G->Grid->SetActive(true);
    if (!G->Grid->IsBound()) {
      S.SkipWithError("the grid did not open");
      return;
    }
    S.ResumeTiming();
    QElapsedTimer Clock;
    Clock.start();
    G->Grid->Sort(1);
    // Nanoseconds become milliseconds here; for example, 250,000,000 ns gives 250.0 ms.
    GSortMs = double(Clock.nsecsElapsed()) / 1e6;
    S.PauseTiming();
    const TVelaSortTimings& T = G->Grid->LastSortTimings();
    GKeysMs = double(T.KeysNs) / 1e6;
    GOrderMs = double(T.OrderNs) / 1e6;
    GReorderMs = double(T.ReorderNs) / 1e6;
    G.reset();
    S.ResumeTiming();
  }
  S.counters["keys_ms"] = GKeysMs;
  S.counters["order_ms"] = GOrderMs;
  S.counters["reorder_ms"] = GReorderMs;
}

// The baseline: (val, position) pairs read once from Big in ID order. Each iteration sorts a fresh
// copy, made outside the clock, so every iteration sorts the same unsorted input.
void BM_StableSortPairs(benchmark::State& S) {
  std::vector<std::pair<double, int>> Pairs;
  Ref<IVelaTable> Big = Model()->FindTable("DB", "Big");
  Big->Sort("ID");
  for (int I = 0; I < Big->GetRecordCount(); ++I)
    Pairs.emplace_back(Big->GetRecords(I)->GetFields(2)->GetAsFloat(), I);
  for (auto _ : S) {
    S.PauseTiming();
    std::vector<std::pair<double, int>> Work = Pairs;
    S.ResumeTiming();
    // The comparison uses only the key, so std::stable_sort keeps pairs with equal val in index
    // order.
    std::stable_sort(Work.begin(), Work.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    benchmark::DoNotOptimize(Work.data());
  }
}

// The iteration counts set here form the "/iterations:N" run names that TRatioReporter::Finalize
// looks up; change both together.
BENCHMARK(BM_DBGridOpenAndPageDown)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QTableViewOpenAndPageDown)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DBGridTitleSort)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StableSortPairs)->Unit(benchmark::kMillisecond)->Iterations(5);

// A console reporter that also records each run's adjusted real time by its name and prints the
// ratio lines after the normal output.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    // The adjusted real time is the per-iteration time in the run's unit, milliseconds here. A
    // later run with the same name overwrites the earlier one.
    for (const Run& R : Runs) FTimes[R.benchmark_name()] = R.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto Ratio = [&](const char* Ours, const char* Theirs, double Goal) {
      const auto A = FTimes.find(Ours), B = FTimes.find(Theirs);
      // A pair with a missing run, such as one left out by a filter, or with a zero baseline
      // prints nothing.
      if (A == FTimes.end() || B == FTimes.end() || B->second <= 0) return;
      // For example, 300 ms against 250 ms prints "1.20x (goal at most 1.5x)".
      std::fputs(Format("%s / %s = %.2fx (goal at most %.1fx)\n", Ours, Theirs, A->second / B->second, Goal).c_str(),
                 stdout);
    };
    Ratio("BM_DBGridOpenAndPageDown/iterations:2", "BM_QTableViewOpenAndPageDown/iterations:2", 1.5);
    Ratio("BM_DBGridTitleSort/iterations:5", "BM_StableSortPairs/iterations:5", 5.0);
    // Each phase is printed both in milliseconds and as a multiple of one stable sort; keys of 50
    // ms against a 100 ms sort show "0.50x". "The rest" is whatever Sort(1) spent outside the
    // three measured phases.
    const auto B = FTimes.find("BM_StableSortPairs/iterations:5");
    if (B != FTimes.end() && B->second > 0)
      std::fputs(Format("last grid sort %.1f ms: keys %.1f ms (%.2fx), ordering %.1f ms (%.2fx), view reorder %.1f ms "
                        "(%.2fx), the rest %.1f ms\n",
                        GSortMs, GKeysMs, GKeysMs / B->second, GOrderMs, GOrderMs / B->second, GReorderMs,
                        GReorderMs / B->second, GSortMs - GKeysMs - GOrderMs - GReorderMs)
                     .c_str(),
                 stdout);
  }

private:
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is chosen unless the caller already set one, so the widgets can be
  // created and painted without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication takes Qt's own options out of argc and argv before benchmark::Initialize reads
  // the rest.
  QApplication App(argc, argv);
  QApplication::setFont(LumenDefaultFont());
  // The expression engine is installed before the model is built and removed after the benchmarks
  // have finished.
  SetVelaDBKexEngine([] { return VelaDefaultKexEngine(); });
  // Building the model here keeps its cost out of every benchmark, both its setup and its timing.
  Model();
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  SetVelaDBKexEngine(nullptr);
  return 0;
}
