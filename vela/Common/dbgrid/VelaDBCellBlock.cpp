#include "VelaDBCellBlock.h"

#include <algorithm>
#include <new>

// Every cell is preceded by a head naming its block (none for a cell with
// memory of its own); the head keeps the cell at the heap's alignment.
struct alignas(alignof(std::max_align_t)) TVelaDBCellHead {
  TVelaDBCellBlockData* Block;
};

struct alignas(alignof(std::max_align_t)) TVelaDBCellBlockData {
  std::size_t Holds;  // the maker's and one per living cell
  std::size_t Used;
  std::size_t Count;
  std::size_t Slot;
};

namespace {

constexpr std::size_t HeadSize = sizeof(TVelaDBCellHead);
// Below the heap's default threshold for mapping memory of its own.
constexpr std::size_t PieceBytes = 64 * 1024;

std::size_t RoundUp(std::size_t N) {
  constexpr std::size_t A = alignof(std::max_align_t);
  return (N + A - 1) / A * A;
}

void Release(TVelaDBCellBlockData* D) noexcept {
  if (--D->Holds == 0) ::operator delete(D);
}

void* OwnMemory(std::size_t Size) {
  auto* H = static_cast<TVelaDBCellHead*>(::operator new(HeadSize + Size));
  H->Block = nullptr;
  return H + 1;
}

}  // namespace

TVelaDBCellBlock::TVelaDBCellBlock(std::size_t Count, std::size_t Size)
    : FLeft(Count), FSlot(HeadSize + RoundUp(Size)) {}

TVelaDBCellBlock::~TVelaDBCellBlock() {
  if (FData) Release(FData);
}

void* TVelaDBCellBlock::Allocate(std::size_t Size) {
  if (HeadSize + Size > FSlot) return OwnMemory(Size);
  if (!FData || FData->Used == FData->Count) {
    if (FLeft == 0) return OwnMemory(Size);
    const std::size_t Count = std::min(FLeft, std::max<std::size_t>(1, PieceBytes / FSlot));
    auto* D = static_cast<TVelaDBCellBlockData*>(::operator new(sizeof(TVelaDBCellBlockData) + Count * FSlot));
    *D = TVelaDBCellBlockData{1, 0, Count, FSlot};
    if (FData) Release(FData);
    FData = D;
    FLeft -= Count;
  }
  auto* Slots = reinterpret_cast<unsigned char*>(FData + 1);
  auto* H = reinterpret_cast<TVelaDBCellHead*>(Slots + FData->Used * FData->Slot);
  ++FData->Used;
  ++FData->Holds;
  H->Block = FData;
  return H + 1;
}

void* TVelaDBBlockCell::operator new(std::size_t Size) { return OwnMemory(Size); }

void TVelaDBBlockCell::operator delete(void* P) noexcept {
  if (!P) return;
  TVelaDBCellHead* H = static_cast<TVelaDBCellHead*>(P) - 1;
  if (H->Block)
    Release(H->Block);
  else
    ::operator delete(H);
}
