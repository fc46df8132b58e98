// Cells made many at a time share pieces of memory; every way a cell can
// leave (alone, out of order, the last of its piece, a constructor that
// throws) must free exactly what it took. The sanitizers of the test build
// report any cell freed twice or never.
#include "DBGridFixture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>

#include "VelaDBCellBlock.h"

namespace {

int GLiving = 0;

class TProbe : public TVelaDBBlockCell {
public:
  explicit TProbe(int Value, bool Throw = false) : FValue(Value) {
    if (Throw) throw std::runtime_error("refused");
    ++GLiving;
  }
  virtual ~TProbe() { --GLiving; }
  int Value() const { return FValue; }

private:
  int FValue;
  char FPayload[200] = {};
};

// Larger than the size a block was made for: it must not land inside it.
class TBigProbe : public TProbe {
public:
  using TProbe::TProbe;

private:
  char FMore[300] = {};
};

}  // namespace

TEST(DBGridCellBlock, CellsLeaveInAnyOrderAndEachPieceGoesWithItsLast) {
  // None, one, within one piece, just over one (a piece holds a few hundred
  // probes) and many pieces.
  for (size_t Count : {size_t(0), size_t(1), size_t(250), size_t(300), size_t(1500)}) {
    SCOPED_TRACE(Count);
    std::vector<std::unique_ptr<TProbe>> Cells;
    {
      TVelaDBCellBlock Block(Count, sizeof(TProbe));
      for (size_t I = 0; I < Count; ++I) Cells.emplace_back(new (Block) TProbe(int(I)));
      // One past the count: memory of its own.
      Cells.emplace_back(new (Block) TProbe(-1));
    }
    std::set<const void*> Seen;
    for (const auto& C : Cells) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(C.get()) % alignof(std::max_align_t), 0u);
      EXPECT_TRUE(Seen.insert(C.get()).second);
    }
    EXPECT_EQ(GLiving, int(Count) + 1);
    std::vector<size_t> Order(Cells.size());
    std::iota(Order.begin(), Order.end(), size_t(0));
    std::shuffle(Order.begin(), Order.end(), std::mt19937(unsigned(Count)));
    for (size_t I : Order) {
      EXPECT_EQ(Cells[I]->Value(), I < Count ? int(I) : -1);
      Cells[I].reset();
    }
    EXPECT_EQ(GLiving, 0);
  }
}

TEST(DBGridCellBlock, OversizedCellsAndThrowingConstructorsTakeNothingFromTheBlock) {
  std::vector<std::unique_ptr<TProbe>> Cells;
  {
    TVelaDBCellBlock Block(3, sizeof(TProbe));
    Cells.emplace_back(new (Block) TProbe(1));
    Cells.emplace_back(new (Block) TBigProbe(2));
    EXPECT_THROW(new (Block) TProbe(3, true), std::runtime_error);
    Cells.emplace_back(new (Block) TProbe(4));
  }
  Cells.emplace_back(new TBigProbe(5));
  Cells.emplace_back(std::make_unique<TProbe>(6));
  EXPECT_EQ(GLiving, 5);
  Cells.erase(Cells.begin());
  Cells.clear();
  EXPECT_EQ(GLiving, 0);
}

// A wide setting's rows span several pieces; column edits then delete,
// move and add single cells among them.
TEST_F(GridSettingTest, ColumnEditsOnAWideSettingKeepEveryCellInPlace) {
  const int Cols = 700;
  Shape(Cols, {"Bill", "Item"});
  Setting->TitleRows().Add(-1);  // made at full width, unlike the first one
  for (int B = 0; B < 2; ++B) {
    Band(B)->AddHeaderRow(-1);
    Band(B)->AddTotalRow(-1);
  }
  for (int C = 0; C < Cols; ++C) {
    const std::string Name = "f" + std::to_string(C);
    Setting->TitleRows().Items(1)->Cells(C)->SetCaption(Name);
    for (int B = 0; B < 2; ++B) {
      Field(B, C)->SetEditFieldName(Name);
      Band(B)->TotalRows(0)->Cells(C)->SetValue(Name);
    }
  }
  std::vector<std::string> Expected;
  for (int C = 0; C < Cols; ++C) Expected.push_back("f" + std::to_string(C));
  for (int C = Cols - 1; C >= 0; C -= 3) {
    Setting->ColSettings().Delete(C);
    Expected.erase(Expected.begin() + C);
  }
  Setting->ColSettings().Move(0, int(Expected.size()) - 1);
  std::rotate(Expected.begin(), Expected.begin() + 1, Expected.end());
  Setting->ColSettings().Add(5);
  Expected.insert(Expected.begin() + 5, "");

  const int N = int(Expected.size());
  ASSERT_EQ(Setting->TitleRows().Items(1)->Count(), N);
  for (int C = 0; C < N; ++C) {
    SCOPED_TRACE(C);
    EXPECT_EQ(Setting->TitleRows().Items(1)->Cells(C)->GetCaption(), Expected[size_t(C)]);
    for (int B = 0; B < 2; ++B) {
      EXPECT_EQ(Field(B, C)->GetEditFieldName(), Expected[size_t(C)]);
      EXPECT_EQ(Band(B)->TotalRows(0)->Cells(C)->GetValue(), Expected[size_t(C)]);
      EXPECT_EQ(Band(B)->HeaderRows(0)->Cells(C)->GetValue(), "");
    }
  }
  // Rows shrink and grow again: the new cells come from new pieces.
  Band(0)->TotalRows(0)->SetCellCount(10);
  Band(0)->TotalRows(0)->SetCellCount(N);
  EXPECT_EQ(Band(0)->TotalRows(0)->Cells(9)->GetValue(), Expected[9]);
  EXPECT_EQ(Band(0)->TotalRows(0)->Cells(N - 1)->GetValue(), "");
}
