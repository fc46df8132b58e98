// The view grid side by side with Qt's views over models of the same data:
// - one screen of a 1,000,000-row grid painted through the pull chain
//   (texts, fonts, colours, alignments, word wrap) against QTableView with
//   its default delegate over a model giving the same values through its
//   roles;
// - a tree of 1,000,400 rows (levels 0 to 3, nine children each):
//   collapsing all, expanding all, and 1,000 page-downs of a tree with every
//   other level-1 node collapsed, against QTreeView over a model of the same
//   tree; each step timed apart, each followed by one paint of the viewport.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>

#include "LumenControlUtils.h"
#include "LumenGridTypesQt.h"
#include "LumenViewGrid.h"
#include "PaintPages.h"

namespace {

using paintpages::PageDowns;
using paintpages::Paint;

// Data dimensions. Each grid gets one extra row and column, row 0 and column 0, which the
// callbacks leave empty, so data cell (C, R) sits at grid cell (C + 1, R + 1).
constexpr int32_t Rows = 1000000;
constexpr int32_t Cols = 8;
// Both sides get the same viewport size, row height and column width, so each paints the same
// number of cells per screen.
constexpr int ViewW = 1000, ViewH = 700, RowH = 36, ColW = 110;

// Names are picked by (R + C) % 10 for the table and by I % 10 for the tree, so the same rows get
// the same texts on both sides.
const char* const Names[] = {"平整场地", "挖基坑土方", "回填方", "混凝土垫层", "混凝土基础",
                             "现浇混凝土矩形柱，C30 商品混凝土，泵送", "钢筋制作安装", "砌块墙",
                             "块料楼地面，600×600 地砖，水泥砂浆结合层", "墙面一般抹灰"};

// The values of one cell, the same for both sides.
QString CellText(int32_t C, int32_t R) {
  // Every fourth column (C = 0 and C = 4) holds a number. For example, C = 0, R = 2 gives "14.50".
  // The largest value, 999999 * 7 + 4, still fits in int32_t.
  if (C % 4 == 0) return QString::number(R * 7 + C) + QStringLiteral(".50");
  return QString::fromUtf8(Names[(R + C) % 10]);
}
// Each attribute depends only on the row or only on the column. Both sides call these same
// functions, so bold, colours and right alignment fall on the same cells.
bool CellBold(int32_t R) { return R % 5 == 0; }
TColor CellBack(int32_t R) { return R % 3 == 0 ? TColor(0xF0E8E0) : clWhite; }
TColor CellFore(int32_t C) { return C % 4 == 0 ? TColor(0x800000) : clBlack; }
bool CellRight(int32_t C) { return C % 4 == 0; }

// A flat model: a valid parent has no rows or columns. data computes every role on demand for each
// request, as the grid's callbacks do.
class TTableModel : public QAbstractTableModel {
public:
  int rowCount(const QModelIndex& P = {}) const override { return P.isValid() ? 0 : Rows; }
  int columnCount(const QModelIndex& P = {}) const override { return P.isValid() ? 0 : Cols; }
  QVariant data(const QModelIndex& I, int Role) const override {
    const int C = I.column(), R = I.row();
    switch (Role) {
      case Qt::DisplayRole: return CellText(C, R);
      case Qt::FontRole: {
        // The font is built anew for each request, from the same default font that main sets on
        // every widget.
        QFont F = LumenDefaultFont();
        F.setBold(CellBold(R));
        return F;
      }
      case Qt::BackgroundRole: return QBrush(ToQColor(CellBack(R)));
      case Qt::ForegroundRole: return QBrush(ToQColor(CellFore(C)));
      case Qt::TextAlignmentRole:
        // Both flags are combined into an int, the form Qt reads for TextAlignmentRole.
        return int((CellRight(C) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
      default: return {};
    }
  }
};

// The grid is built once on first use and kept for the whole run. It is shown so that Paint has a
// visible widget.
TLumenCustomViewGrid& Grid() {
  static TLumenCustomViewGrid* G = [] {
    auto* G = new TLumenCustomViewGrid;
    G->SetColCount(Cols + 1);
    G->SetRowCount(Rows + 1);
    G->SetDefaultColWidth(ColW);
    G->SetDefaultRowHeight(RowH);
    G->OnGetCellText = [](TLumenCustomViewGrid*, int32_t C, int32_t R, std::string& T) {
      if (C > 0 && R > 0) T = CellText(C - 1, R - 1).toStdString();
    };
    G->OnQueryCellAttr = [](TLumenCustomViewGrid*, int32_t C, int32_t R, TCellAttributes, TCellAttrInfo& A) {
      if (C == 0 || R == 0) return;
      if (CellBold(R - 1)) A.FontStyles = {fsBold};
      A.BackColor = CellBack(R - 1);
      A.FontColor = CellFore(C - 1);
      // HorzAlign is 2 where the Qt model answers AlignRight and 1 where it answers AlignLeft.
      A.HorzAlign = CellRight(C - 1) ? 2 : 1;
    };
    G->SelectionTint = false;
    G->resize(ViewW, ViewH);
    G->show();
    return G;
  }();
  return *G;
}

// ScrollPerItem makes the vertical scroll bar's value a row index, which BM_QTableViewPaintScreen
// relies on.
QTableView& Table() {
  static QTableView* V = [] {
    auto* V = new QTableView;
    V->setModel(new TTableModel);
    V->setWordWrap(true);
    // Fixed sections at RowH keep every row at the grid's height instead of sizing rows to their
    // wrapped text.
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

// ---------------------------------------------------------------- the tree

// Preorder rows of a regular tree: every node of levels 0 to 2 has nine
// children; a level-0 subtree holds 820 rows.
constexpr int32_t Fan = 9, Sub2 = 1 + Fan, Sub1 = 1 + Fan * Sub2, Sub0 = 1 + Fan * Sub1;
// Sub2 = 10, Sub1 = 91 and Sub0 = 820, so TreeRows = 1220 * 820 = 1,000,400 preorder rows.
constexpr int32_t Roots = 1220, TreeRows = Roots * Sub0;

// Level of preorder row I. For example, I = 0 gives level 0, I = 1 gives 1, I = 2 gives 2 and I =
// 3 gives 3. I = 12 is level 2 because (11 - 1) % 10 = 0, and I = 92 is level 1 because 91 % 91 =
// 0.
uint8_t LevelOf(int32_t I) {
  const int32_t A = I % Sub0;
  if (A == 0) return 0;
  const int32_t B = (A - 1) % Sub1;
  if (B == 0) return 1;
  return (B - 1) % Sub2 == 0 ? 2 : 3;
}

// Preorder row of I's parent, or -1 for a root. For example, I = 3 gives 3 - ((2 - 1) % 10) = 2,
// and I = 12 gives 12 - 11 = 1.
int32_t ParentOf(int32_t I) {
  const int32_t A = I % Sub0;
  switch (LevelOf(I)) {
    case 0: return -1;
    case 1: return I - A;
    case 2: return I - (A - 1) % Sub1;
    default: return I - ((A - 1) % Sub1 - 1) % Sub2;
  }
}

int32_t RowInParent(int32_t I) {
  const int32_t A = I % Sub0;
  switch (LevelOf(I)) {
    case 0: return I / Sub0;
    case 1: return (A - 1) / Sub1;
    case 2: return ((A - 1) % Sub1 - 1) / Sub2;
    default: return ((A - 1) % Sub1 - 1) % Sub2 - 1;
  }
}

QString TreeText(int32_t I, int C) {
  if (C == 0) return QString::fromUtf8(Names[I % 10]);
  return QString::number(I);
}

// The same tree for QTreeView; an index's internal id is its row + 1.
class TTreeModel : public QAbstractItemModel {
public:
  // A child's preorder row is the parent's row + 1 + Row times the size of a subtree at the
  // child's level; children of level-2 nodes are leaves, so their step is 1. For example, parent
  // id 1 (row 0) with Row 1 gives row 0 + 1 + 91 = 92, id 93.
  QModelIndex index(int Row, int Col, const QModelIndex& P) const override {
    if (!P.isValid()) return createIndex(Row, Col, quintptr(Row * Sub0 + 1));
    const int32_t Parent = int32_t(P.internalId() - 1);
    const uint8_t L = LevelOf(Parent);
    const int32_t Step = L == 0 ? Sub1 : L == 1 ? Sub2 : 1;
    return createIndex(Row, Col, quintptr(Parent + 1 + Row * Step + 1));
  }
  // The parent index always uses column 0, with its row found from the parent's own position among
  // its siblings.
  QModelIndex parent(const QModelIndex& I) const override {
    if (!I.isValid()) return {};
    const int32_t P = ParentOf(int32_t(I.internalId() - 1));
    if (P < 0) return {};
    return createIndex(RowInParent(P), 0, quintptr(P + 1));
  }
  int rowCount(const QModelIndex& P) const override {
    if (!P.isValid()) return Roots;
    // Only column 0 carries children, and only nodes above level 3 have any.
    if (P.column() != 0) return 0;
    return LevelOf(int32_t(P.internalId() - 1)) < 3 ? Fan : 0;
  }
  int columnCount(const QModelIndex&) const override { return 3; }
  QVariant data(const QModelIndex& I, int Role) const override {
    if (Role == Qt::DisplayRole) return TreeText(int32_t(I.internalId() - 1), I.column());
    return {};
  }
};

constexpr int TreeRowH = 20;

// The grid is given only each row's level. Its row R is tree row R - 1, and its columns 1 to 3
// match the model's three columns.
TLumenCustomViewGrid& TreeGrid() {
  static TLumenCustomViewGrid* G = [] {
    auto* G = new TLumenCustomViewGrid;
    G->SetColCount(4);
    G->SetRowCount(TreeRows + 1);
    G->SetDefaultColWidth(200);
    G->SetDefaultRowHeight(TreeRowH);
    G->OnGetCellText = [](TLumenCustomViewGrid*, int32_t C, int32_t R, std::string& T) {
      if (C > 0 && R > 0) T = TreeText(R - 1, C - 1).toStdString();
    };
    G->OnQueryRowLevel = [](TLumenCustomViewGrid*, int32_t R, uint8_t& L) { L = LevelOf(R - 1); };
    G->SetTreeGrid(true);
    G->resize(ViewW, ViewH);
    G->show();
    return G;
  }();
  return *G;
}

QTreeView& Tree() {
  static QTreeView* V = [] {
    auto* V = new QTreeView;
    V->setModel(new TTreeModel);
    // Uniform row heights let QTreeView size rows from one row instead of asking about each.
    V->setUniformRowHeights(true);
    V->header()->setDefaultSectionSize(200);
    V->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    V->resize(ViewW, ViewH);
    V->show();
    return V;
  }();
  return *V;
}

// ---------------------------------------------------------------- one screen

void BM_ViewGridPaintScreen(benchmark::State& S) {
  TLumenCustomViewGrid& G = Grid();
  // Grid row 500000 is data row 499999. The Qt side scrolls to that same data row through the
  // per-item scroll bar value.
  G.SetTopRow(500000);
  for (auto _ : S) Paint(G);
}

void BM_QTableViewPaintScreen(benchmark::State& S) {
  QTableView& V = Table();
  V.verticalScrollBar()->setValue(500000 - 1);
  for (auto _ : S) Paint(V);
}

// ---------------------------------------------------------------- the tree

void BM_TreeGridCollapseAll(benchmark::State& S) {
  // Each iteration expands everything untimed, so every timed collapse starts from a fully
  // expanded tree. Row 0 is left out because it is the header.
  TLumenCustomViewGrid& G = TreeGrid();
  for (auto _ : S) {
    S.PauseTiming();
    G.SetRowsExpanded(1, G.RowCount() - 1, true);
    S.ResumeTiming();
    G.SetRowsExpanded(1, G.RowCount() - 1, false);
    Paint(G);
  }
}

void BM_QTreeViewCollapseAll(benchmark::State& S) {
  QTreeView& V = Tree();
  for (auto _ : S) {
    // The untimed paint settles the expanded view, so only the collapse and its own paint are
    // timed.
    S.PauseTiming();
    V.expandAll();
    Paint(V);
    S.ResumeTiming();
    V.collapseAll();
    Paint(V);
  }
}

void BM_TreeGridExpandAll(benchmark::State& S) {
  TLumenCustomViewGrid& G = TreeGrid();
  for (auto _ : S) {
    S.PauseTiming();
    // The untimed collapse gives every timed expand the same starting state.
    G.SetRowsExpanded(1, G.RowCount() - 1, false);
    S.ResumeTiming();
    G.SetRowsExpanded(1, G.RowCount() - 1, true);
    Paint(G);
  }
}

void BM_QTreeViewExpandAll(benchmark::State& S) {
  QTreeView& V = Tree();
  for (auto _ : S) {
    S.PauseTiming();
    V.collapseAll();
    Paint(V);
    S.ResumeTiming();
    V.expandAll();
    Paint(V);
  }
}

void BM_TreeGridPageDowns(benchmark::State& S) {
  TLumenCustomViewGrid& G = TreeGrid();
  // Every other level-1 node collapsed, everything else expanded.
  G.BeginUpdate();
  std::vector<bool> Flags(size_t(G.RowCount()), true);
  int Level1 = 0;
  for (int32_t I = 0; I < TreeRows; ++I)
    if (LevelOf(I) == 1 && (Level1++ % 2) == 1) Flags[size_t(I + 1)] = false;
  G.SetRowExpandedStates(Flags);
  G.EndUpdate();
  for (auto _ : S) PageDowns(G, 1000);
}

void BM_QTreeViewPageDowns(benchmark::State& S) {
  QTreeView& V = Tree();
  V.expandAll();
  int Level1 = 0;
  // Level-1 nodes are counted root by root, in the order preorder visits them, so the same
  // odd-numbered nodes are collapsed as on the grid side.
  for (int R = 0; R < Roots; ++R) {
    const QModelIndex Root = V.model()->index(R, 0, {});
    for (int K = 0; K < Fan; ++K)
      if ((Level1++ % 2) == 1) V.collapse(V.model()->index(K, 0, Root));
  }
  for (auto _ : S) PageDowns(V, 1000);
}

// The fixed iteration counts appear in the benchmark names as "/iterations:N", which the pairs in
// main match.
BENCHMARK(BM_ViewGridPaintScreen)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_QTableViewPaintScreen)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_TreeGridCollapseAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QTreeViewCollapseAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeGridExpandAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QTreeViewExpandAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeGridPageDowns)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QTreeViewPageDowns)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // Each pair names a grid benchmark, its Qt counterpart and a factor.
  return paintpages::RunSideBySide(
      argc, argv,
      {{"BM_ViewGridPaintScreen/iterations:50", "BM_QTableViewPaintScreen/iterations:50", 1.5},
       {"BM_TreeGridCollapseAll/iterations:3", "BM_QTreeViewCollapseAll/iterations:3", 1.0},
       {"BM_TreeGridExpandAll/iterations:3", "BM_QTreeViewExpandAll/iterations:3", 1.0},
       {"BM_TreeGridPageDowns/iterations:2", "BM_QTreeViewPageDowns/iterations:2", 1.0}},
      [] {
        // Every widget gets the same font before its first paint, so both sides measure and draw
        // the same glyphs.
        for (QWidget* W : std::initializer_list<QWidget*>{&Grid(), &Table(), &TreeGrid(), &Tree()})
          W->setFont(LumenDefaultFont());
        // Every side starts with the glyph caches warm.
        Paint(Grid());
        Paint(Table());
        Paint(TreeGrid());
        Paint(Tree());
      });
}
