// A grid layout fed from small tables (row heights, merge ids, levels,
// row styles, read-only cells), as a grid subclass would answer them.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "LumenGridLayout.h"

// Row heights, merge ids and tree levels from small tables, as a subclass
// of the grid would answer them.
class TableHooks : public IGridLayoutHooks {
public:
  explicit TableHooks(TGridLayout& L) : FLayout(L) { L.SetHooks(this); }
  int32_t LayoutRowHeight(int32_t ARow) const override { return FLayout.StoredRowHeight(ARow); }
  int32_t LayoutMergeID(int32_t C, int32_t R) const override {
    auto It = Merge.find({C, R});
    return It == Merge.end() ? 0 : It->second;
  }
  bool LayoutIsTreeGrid() const override { return !Levels.empty(); }
  uint8_t LayoutRowLevel(int32_t R) const override {
    return R >= 0 && size_t(R) < Levels.size() ? Levels[size_t(R)] : 0;
  }
  void MergeBlock(int32_t Id, TGridRect R) {
    for (int32_t C = R.Left; C <= R.Right; ++C)
      for (int32_t Row = R.Top; Row <= R.Bottom; ++Row) Merge[{C, Row}] = Id;
  }
  int32_t LayoutRowStyle(int32_t R) const override { return Styles.count(R) ? Styles.at(R) : 0; }
  bool LayoutReadOnly(int32_t C, int32_t R) const override { return ReadOnlyCells.count({C, R}) != 0; }
  std::map<std::pair<int32_t, int32_t>, int32_t> Merge;
  std::map<int32_t, int32_t> Styles;
  std::set<std::pair<int32_t, int32_t>> ReadOnlyCells;
  std::vector<uint8_t> Levels;

private:
  TGridLayout& FLayout;
};

// 10 columns of 50 and 20 rows of 20 pixels, line width 1, one header row
// and column, client 300 x 150.
struct GridSetup {
  GridSetup() : Hooks(L) {
    L.ColCount = 10;
    L.RowCount = 20;
    L.DefaultColWidth = 50;
    L.DefaultRowHeight = 20;
    L.ClientRect = {0, 0, 300, 150};
  }
  void HideRow(int32_t R) {
    if (!L.RowHeights.Assigned()) L.RowHeights.Update(L.RowCount, L.DefaultRowHeight);
    L.RowHeights.Set(R, 0);
  }
  void HideCol(int32_t C) {
    if (!L.ColWidths.Assigned()) L.ColWidths.Update(L.ColCount, L.DefaultColWidth);
    L.ColWidths.Set(C, 0);
  }
  TGridLayout L;
  TableHooks Hooks;
};


