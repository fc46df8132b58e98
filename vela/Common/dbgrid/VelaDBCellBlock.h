// Memory for the cells of a grid setting. Cells made many at a time (a new
// row's, a new band's) share one block: a large setting holds tens of
// thousands of them, and the general heap would spend more on them one by
// one than reading the setting costs. A cell made alone has memory of its
// own. Either kind is freed by delete; a block goes with the last of its
// cells.
#pragma once

#include <cstddef>

struct TVelaDBCellBlockData;

// Room for Count cells of Size bytes, taken in pieces small enough for the
// heap to keep and hand out again (larger ones would be mapped and unmapped,
// fresh pages each time). The maker holds the piece it fills, for the span of
// one creation of many cells; the cells hold their pieces after. A cell
// larger than Size, or one past Count, gets memory of its own.
class TVelaDBCellBlock {
public:
  TVelaDBCellBlock(std::size_t Count, std::size_t Size);
  ~TVelaDBCellBlock();
  TVelaDBCellBlock(const TVelaDBCellBlock&) = delete;
  TVelaDBCellBlock& operator=(const TVelaDBCellBlock&) = delete;

  void* Allocate(std::size_t Size);

private:
  TVelaDBCellBlockData* FData = nullptr;  // the piece being filled
  std::size_t FLeft;                      // cells still to come after it
  std::size_t FSlot;
};

// Base of the cell classes: their new and delete go through the blocks.
// A block is not shared between threads; neither is a setting.
class TVelaDBBlockCell {
public:
  static void* operator new(std::size_t Size);
  static void* operator new(std::size_t Size, TVelaDBCellBlock& Block) { return Block.Allocate(Size); }
  static void operator delete(void* P) noexcept;
  // For a constructor that throws inside a block.
  static void operator delete(void* P, TVelaDBCellBlock&) noexcept { operator delete(P); }
};
