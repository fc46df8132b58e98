/*
 * Builds two tabs of bill-of-quantities grids from a sample bill generated in code. TBillGrid
 * keeps the generated rows in Rows and answers the grid's text, attribute and row-level callbacks
 * from them, with two header rows above the bill and two total rows below it. TViewGridDemo adds
 * one grid as a tab of its own and a second grid under a label. BeforeShot and AfterShot prepare a
 * page for its screenshot, and on the freeze page they must come in pairs: BeforeShot begins the
 * freeze and rebuilds the rows, and AfterShot ends the freeze and repaints.
 */
#include "ViewGridDemo.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "LumenFilterGrid.h"
#include "LumenGridTypesQt.h"
#include "SysUtils.h"

namespace {

// The sources hold their labels as UTF-8 literals, so each label passes through here before it
// reaches Qt.
QString Q(const char* S) { return QString::fromUtf8(S); }

// A two-byte UTF-8 sequence that is joined to neighbouring literals by string concatenation, as in
// PHI "16@200".
#define PHI "\xCE\xA6"

// One row of the bill: level 0 a unit project, 1 a trade, 2 an item, 3 a
// detail of the item.
struct TBillRow {
  uint8_t Level;
  std::string Name, Code, Spec, Unit;
  double Qty, Price;
  std::string Chosen;  // "T", "F" or "" (greyed)
  std::string Note;    // rich text or plain
  std::string Comment;
};

// The bill's shape never depends on ARound: 2 units, each with 3 trades of 4 items, plus 2 detail
// rows under each second item, giving 2 × (1 + 3 × 7) = 44 rows. ARound shifts only the codes and
// quantities; for example, T=0, I=0 gives code 010502001 in round 0 and 010502011 in round 1.
std::vector<TBillRow> SampleBill(int ARound) {
  std::vector<TBillRow> B;
  const char* Units[] = {"单位工程：建筑工程", "单位工程：装饰装修工程"};
  const char* Trades[] = {"混凝土及钢筋混凝土工程", "砌筑工程", "楼地面装饰工程"};
  const char* Items[] = {"现浇混凝土矩形柱", "现浇构件钢筋", "砌块墙", "块料楼地面"};
  const char* Specs[] = {PHI "16@200", "2" PHI "16+" PHI "A", PHI "B", PHI "C12@150"};
  const char* ItemUnits[] = {"10m3", "t", "1#楼", "100m2"};
  int N = 0;
  for (int U = 0; U < 2; ++U) {
    B.push_back({0, Units[U], "", "", "", 0, 0, "T", "", ""});
    for (int T = 0; T < 3; ++T) {
      // The second trade (T == 1) gets an empty Chosen, so its check box is drawn greyed.
      B.push_back({1, Trades[T], Format("01050%d", T + 1), "", "", 0, 0, T == 1 ? "" : "T", "", ""});
      for (int I = 0; I < 4; ++I, ++N) {
        TBillRow R{2,
                   Items[I],
                   Format("0105%02d%03d", T + 2, I + 1 + ARound * 10),
                   Specs[(I + T) % 4],
                   ItemUnits[I],
                   12.5 * (I + 1) + T + ARound,
                   380.0 + 45 * I,
                   I % 3 == 2 ? "F" : "T",
                   I == 0 ? "{\\rtf1 {\\b C30} 商品混凝土，{\\cf1 泵送}{\\colortbl;\\red200\\green0\\blue0;}}" : "",
                   I == 1 ? "按设计图示钢筋长度乘单位理论质量计算" : ""};
        // Only the second item (I == 1) carries a Comment, and its two detail rows follow it
        // directly.
        B.push_back(R);
        if (I == 1) {
          B.push_back({3, "钢筋制作", "", PHI "16", "t", 3.2, 4520, "T", "", ""});
          B.push_back({3, "钢筋安装", "", PHI "A", "t", 3.2, 860, "", "", ""});
        }
      }
    }
  }
  return B;
}

// The column titles of header row 1, one per column. Heads[0] also fills the band row so that it
// can merge with the title below it.
const char* const Heads[] = {"序号", "项目名称", "项目编码", "钢筋规格", "单位", "工程量", "综合单价", "合价", "选用", "说明"};
const char* const Bands[] = {"清单项目", "计量", "金额（元）", "其他"};

// The bill as a view grid: texts, looks and levels pulled from the rows.
class TBillGrid : public TLumenCustomFilterGrid {
public:
  TBillGrid() {
    Rows = SampleBill(0);
    SetColCount(10);
    SetFixedRows(0);
    // Two header rows come before the bill, so grid row R shows Rows[R - 2].
    SetRowCount(int32_t(Rows.size()) + 2);
    SetFixedRows(2);
    SetFixedCols(1);
    const int Widths[] = {34, 190, 96, 110, 56, 70, 76, 92, 44, 200};
    for (int C = 0; C < 10; ++C) SetColWidth(C, Widths[C]);
    SetDefaultRowHeight(22);
    TGridOptions O = Options();
    SetOptions(O.Include(goShowRowNo).Include(goAllowCheckBoxGrayed).Include(goEditing));
    SetEditStyleDrawType(sdtCurrentCell);
    OnGetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, std::string& T) { Text(C, R, T); };
    OnQueryCellAttr = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, TCellAttributes, TCellAttrInfo& A) {
      Attr(C, R, A);
    };
    OnQueryRowLevel = [this](TLumenCustomViewGrid*, int32_t R, uint8_t& L) {
      // Header rows and the bottom rows fall outside this range, so their level is left as the
      // grid supplies it.
      if (R >= 2 && size_t(R - 2) < Rows.size()) L = Rows[size_t(R - 2)].Level;
    };
    SetTreeGrid(true);
    SetBottomRowCount(2);
  }
  // Only the unit column is edited through a drop-down.
  TEditStyle GetEditStyle(int32_t ACol, int32_t) override { return ACol == 4 ? esDropDown : esSimple; }

  void Rebuild(int ARound) {
    Rows = SampleBill(ARound);
    // Rebuild keeps the two header rows in the main part. The bottom rows follow, and Text and
    // Attr find them from MainRowCount.
    SetMainRowCount(int32_t(Rows.size()) + 2);
    // Row levels come from Rows through OnQueryRowLevel, so the tree memo is invalidated once Rows
    // has been replaced.
    InvalidateTreeMemo();
    InvalidateGrid();
  }

  std::vector<TBillRow> Rows;

private:
  // Only item rows (level 2) are summed. The detail rows have their own quantity and price, and
  // adding them would count the rebar twice.
  double Total() const {
    double S = 0;
    for (const TBillRow& R : Rows)
      if (R.Level == 2) S += R.Qty * R.Price;
    return S;
  }

  void Text(int32_t C, int32_t R, std::string& T) {
    if (R == 0) {
      if (C == 0) T = Heads[0];
      else if (C <= 3) T = Bands[0];
      else if (C <= 5) T = Bands[1];
      else if (C <= 7) T = Bands[2];
      else T = Bands[3];
      return;
    }
    if (R == 1) {
      T = Heads[C];
      return;
    }
    const int32_t Main = MainRowCount();
    if (R >= Main) {  // the bottom part's rows
      if (C == 1) T = R == Main ? "合计" : "其中：钢筋工程";
      // The second bottom row shows a fixed 31% of the total, for example 0.31 × 10000 = 3100.00.
      if (C == 7) T = Format("%.2f", R == Main ? Total() : Total() * 0.31);
      return;
    }
    const TBillRow& B = Rows[size_t(R - 2)];
    switch (C) {
      case 1: T = B.Name; break;
      case 2: T = B.Code; break;
      case 3: T = B.Spec; break;
      case 4: T = B.Unit; break;
      // Unit and trade rows have a quantity of 0, so their number cells stay empty.
      case 5: T = B.Qty > 0 ? Format("%.3f", B.Qty) : ""; break;
      case 6: T = B.Price > 0 ? Format("%.2f", B.Price) : ""; break;
      case 7: T = B.Qty > 0 ? Format("%.2f", B.Qty * B.Price) : ""; break;
      case 8: T = B.Chosen; break;
      case 9: T = B.Note; break;
      default: break;
    }
  }

  void Attr(int32_t C, int32_t R, TCellAttrInfo& A) {
    if (R == 0) {
      // The band: one merged block per group.
      A.MergeID = C == 0 ? 100 : C <= 3 ? 101 : C <= 5 ? 102 : C <= 7 ? 103 : 104;
      if (C == 0) A.MergeID = 100;
      return;
    }
    if (R == 1) {
      // Merge ID 100 on column 0 in both header rows joins the 序号 cells into one block two rows
      // high.
      if (C == 0) A.MergeID = 100;
      return;
    }
    const int32_t Main = MainRowCount();
    if (R >= Main) {
      A.BackColor = 0xE8F4FF;
      A.FontStyles = {fsBold};
      if (C == 7) A.DataType = cdtNumber;
      return;
    }
    const TBillRow& B = Rows[size_t(R - 2)];
    if (B.Level == 0) {
      A.FontStyles = {fsBold};
      A.BackColor = 0xF3E9DF;
      A.BottomLine = 2;
    } else if (B.Level == 1) {
      A.FontStyles = {fsBold};
      A.FontColor = 0x703000;
    }
    if (C == 3 || C == 4) A.HandleSymbol = true;
    if (C >= 5 && C <= 7) A.DataType = cdtNumber;
    if (C == 8) A.DataType = cdtCheckBox;
    // Only a note that begins with '{', the RTF note on the first item, is treated as rich text.
    // Other notes stay plain.
    if (C == 9 && !B.Note.empty() && B.Note[0] == '{') A.DataType = cdtRichText;
    if (C == 9 && B.Level == 1) A.Diagonal = 1;
    if (C == 7 && B.Level == 2) A.RightLine = 2;
    if (C == 1 && !B.Comment.empty()) {
      A.ShowComment = true;
      A.Comment = B.Comment;
    }
    // 200 + R is unique per row and, since R ≥ 2, never meets the band's IDs 100–104. The result
    // is one block over the code and spec columns of each unit row.
    if (C == 2 && B.Level == 0) A.MergeID = 200 + R;  // code, spec: one block on unit rows
    if (C == 3 && B.Level == 0) A.MergeID = 200 + R;
  }
};

}  // namespace

// The pointers are views into widgets that the tab widget owns once addTab has run.
class TViewGridDemoPages {
public:
  QWidget* BillPage = nullptr;
  QWidget* FreezePage = nullptr;
  TBillGrid* Bill = nullptr;
  TBillGrid* Frozen = nullptr;
  QLabel* FreezeNote = nullptr;
};

TViewGridDemo::TViewGridDemo(QTabWidget* ATabs) : FPages(new TViewGridDemoPages) {
  FPages->Bill = new TBillGrid;
  // The bill page is the grid itself, and BeforeShot identifies the page by this pointer.
  FPages->BillPage = FPages->Bill;
  ATabs->addTab(FPages->BillPage, Q("清单视图"));
  auto* Page = new QWidget;
  auto* Box = new QVBoxLayout(Page);
  FPages->FreezeNote = new QLabel(Q("冻结前：第一轮数据"));
  FPages->Frozen = new TBillGrid;
  Box->addWidget(FPages->FreezeNote);
  Box->addWidget(FPages->Frozen, 1);
  FPages->FreezePage = Page;
  ATabs->addTab(Page, Q("冻结重建"));
  // The bill opens on an item with its comment showing.
  FPages->Bill->SetRowExpanded(12, false);
}

// Only the holder is deleted. The page widgets belong to the tab widget.
TViewGridDemo::~TViewGridDemo() { delete FPages; }

void TViewGridDemo::BeforeShot(QWidget* APage) {
  if (APage == FPages->BillPage) {
    TBillGrid* G = FPages->Bill;
    G->setFocus();
    // Column 4, row 6 is the unit cell of the detail 钢筋制作. With sdtCurrentCell, its drop-down
    // shows there.
    G->GoToCell(4, 6);
    // The mouse over the commented item name shows its comment.
    const TRect C = G->CellRect(1, 5);
    // The point lies 20 px right of and 5 px below the cell's corner, inside its 190 × 22 area.
    // The event uses it as a viewport position and maps it to global coordinates from there.
    const QPointF At(C.Left + 20, C.Top + 5);
    QMouseEvent Move(QEvent::MouseMove, At, G->viewport()->mapToGlobal(At), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(G->viewport(), &Move);
  } else if (APage == FPages->FreezePage) {
    TBillGrid* G = FPages->Frozen;
    G->BeginFreeze();
    // Rebuilt behind the snapshot: codes and quantities change, the screen
    // keeps the old picture until the freeze ends.
    G->Rebuild(1);
    // Every row from the first bill row down is collapsed while the screen still shows the frozen
    // picture.
    G->SetRowsExpanded(2, G->RowCount() - 1, false);
    FPages->FreezeNote->setText(Q("冻结中：行已重建并全部折叠，屏幕仍显示冻结前的快照"));
  }
}

void TViewGridDemo::AfterShot(QWidget* APage) {
  if (APage == FPages->FreezePage) {
    FPages->Frozen->EndFreeze();
    // Ending the freeze alone is not followed by a repaint here, so the grid is invalidated to
    // show the rebuilt rows.
    FPages->Frozen->InvalidateGrid();
    FPages->FreezeNote->setText(Q("解冻后：显示重建后的行"));
  }
}
