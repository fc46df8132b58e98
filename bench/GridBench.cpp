// The grid core side by side with Qt's table view over a model of the same
// size, texts, font and viewport:
// - painting one screen of a 1,000,000 x 20 grid whose cells draw Chinese
//   texts (our OnDrawCell against the view's delegate);
// - 1,000 page-downs, each followed by a synchronous paint of the viewport
//   (render: the offscreen platform skips repaint() of an unexposed window);
// - widening a range of 1,000,000 rows x 4 columns over staggered merged
//   blocks (some 10,000 rows tall) until no block is cut, against one plain
//   pass that reads every merge id of the same range once.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>

#include "LumenControlUtils.h"
#include "LumenGrid.h"
#include "PaintPages.h"

namespace {

using paintpages::PageDowns;
using paintpages::Paint;

constexpr int32_t Rows = 1000000;
constexpr int32_t Cols = 20;
constexpr int ViewW = 1000, ViewH = 700, RowH = 20, ColW = 72;

const char* const Names[] = {"平整场地", "挖基坑土方", "回填方", "混凝土垫层", "混凝土基础",
                             "混凝土矩形柱", "钢筋制作安装", "砌块墙", "块料楼地面", "墙面一般抹灰"};

// The same text for a cell on both sides, made on demand as a model would.
QString CellText(int32_t C, int32_t R) {
  if (C % 3 == 0) return QString::number(R * 7 + C);
  return QString::fromUtf8(Names[(R + C) % 10]);
}

class TBenchModel : public QAbstractTableModel {
public:
  int rowCount(const QModelIndex& P = {}) const override { return P.isValid() ? 0 : Rows; }
  int columnCount(const QModelIndex& P = {}) const override { return P.isValid() ? 0 : Cols; }
  QVariant data(const QModelIndex& I, int Role) const override {
    if (Role == Qt::DisplayRole) return CellText(I.column(), I.row());
    return {};
  }
};

TLumenCustomDrawGrid& Grid() {
  static TLumenCustomDrawGrid* G = [] {
    auto* G = new TLumenCustomDrawGrid;
    G->SetColCount(Cols + 1);
    G->SetRowCount(Rows + 1);
    G->SetDefaultColWidth(ColW);
    G->SetDefaultRowHeight(RowH);
    G->OnDrawCell = [](TLumenCustomDrawGrid*, QPainter& P, int32_t C, int32_t R, const TRect& Rc, TGridDrawState,
                       bool& H) {
      P.drawText(QRect(Rc.Left + 2, Rc.Top, Rc.Right - Rc.Left - 4, Rc.Bottom - Rc.Top), Qt::AlignVCenter,
                 C == 0 || R == 0 ? QString::number(C + R) : CellText(C - 1, R - 1));
      H = true;
    };
    G->resize(ViewW, ViewH);
    G->show();
    return G;
  }();
  return *G;
}

QTableView& View() {
  static QTableView* V = [] {
    auto* V = new QTableView;
    V->setModel(new TBenchModel);
    V->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    V->verticalHeader()->setDefaultSectionSize(RowH);
    V->horizontalHeader()->setDefaultSectionSize(ColW);
    V->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    V->resize(ViewW, ViewH);
    V->show();
    return V;
  }();
  return *V;
}

void BM_GridPaintScreen(benchmark::State& S) {
  TLumenCustomDrawGrid& G = Grid();
  for (auto _ : S) Paint(G);
}

void BM_QTableViewPaintScreen(benchmark::State& S) {
  QTableView& V = View();
  for (auto _ : S) Paint(V);
}

void BM_GridPageDowns(benchmark::State& S) {
  TLumenCustomDrawGrid& G = Grid();
  for (auto _ : S) PageDowns(G, 1000);
}

void BM_QTableViewPageDowns(benchmark::State& S) {
  QTableView& V = View();
  for (auto _ : S) PageDowns(V, 1000);
}

// Staggered single-column blocks: column c's blocks start c * 2,500 rows
// later than column 0's, every third block is 10,000 rows tall, the others
// 1,000, so the widening runs down a chain from column to column.
class TMergeHooks : public IGridLayoutHooks {
public:
  int32_t LayoutRowHeight(int32_t) const override { return RowH; }
  int32_t LayoutMergeID(int32_t C, int32_t R) const override {
    const int32_t P = R + C * 2500;
    const int32_t Cycle = P / 12000, In = P % 12000;
    const int32_t Block = In < 10000 ? 0 : 1 + (In - 10000) / 1000;
    return (C + 1) * 10000000 + Cycle * 4 + Block;
  }
};

TGridLayout& MergeLayout() {
  static TMergeHooks Hooks;
  static TGridLayout L(&Hooks);
  L.ColCount = 4;
  L.RowCount = Rows;
  L.FixedCols = 0;
  L.FixedRows = 0;
  L.Options.Include(goCellMerge);
  return L;
}

const TGridRect WidenRange{0, 3000, 3, Rows - 3000};

void BM_GridWidenStaggered(benchmark::State& S) {
  TGridLayout& L = MergeLayout();
  for (auto _ : S) benchmark::DoNotOptimize(L.WidenToMergedBlocks(WidenRange));
}

void BM_PlainPassOverMergeIds(benchmark::State& S) {
  TGridLayout& L = MergeLayout();
  for (auto _ : S) {
    int64_t Sum = 0;
    for (int32_t R = WidenRange.Top; R <= WidenRange.Bottom; ++R)
      for (int32_t C = WidenRange.Left; C <= WidenRange.Right; ++C) Sum += L.MergeID(C, R);
    benchmark::DoNotOptimize(Sum);
  }
}

BENCHMARK(BM_GridPaintScreen)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_QTableViewPaintScreen)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_GridPageDowns)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QTableViewPageDowns)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GridWidenStaggered)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainPassOverMergeIds)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return paintpages::RunSideBySide(
      argc, argv,
      {{"BM_GridPaintScreen/iterations:50", "BM_QTableViewPaintScreen/iterations:50", 1.2},
       {"BM_GridPageDowns/iterations:2", "BM_QTableViewPageDowns/iterations:2", 1.2},
       {"BM_GridWidenStaggered/iterations:10", "BM_PlainPassOverMergeIds/iterations:10", 3.0}},
      [] {
        Grid().setFont(LumenDefaultFont());
        View().setFont(LumenDefaultFont());
        // Both sides start with the glyph caches warm.
        Paint(Grid());
        Paint(View());
      });
}
