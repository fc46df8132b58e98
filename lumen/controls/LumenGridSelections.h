// A grid's selection as a list of selection objects (whole rows, whole
// columns, cell ranges, everything), so that Ctrl can add one kind to
// another. Window-free: the owner hands in its layout for the editable
// area and the merged blocks, and hears of every change.
#pragma once

#include <memory>
#include <vector>

#include "LumenGridLayout.h"

// Declared ahead so that each selection can hold a back pointer to the list that contains it.
class TSelections;

// What the list asks of the grid that holds it.
class IGridSelectionOwner {
public:
  virtual ~IGridSelectionOwner() = default;
  virtual const TGridLayout& SelectionLayout() const = 0;
  // Receives each selection together with whether it was added (snAdded) or deleted (snDeleted).
  virtual void SelectionChanged(class TGridSelection* ASelection, TSelectoinNotification AAction) = 0;
  // Whether the range-fill handle may be offered for the current list.
  virtual bool SelectionsCanFill() const { return true; }
};

class TGridSelection {
public:
  virtual ~TGridSelection() = default;
  // Fills ARect with the selection's cells as an inclusive cell range; Rect() wraps this call so
  // it can be used as a value.
  virtual void GetRect(TGridRect& ARect) = 0;
  // ACellRect is a pixel rectangle; the result is a 6 × 6 pixel square for the fill handle. The
  // row, column and range subclasses each place it on a different edge of that rectangle.
  virtual void GetHandleRect(const TRect& ACellRect, TRect& ARect) const = 0;
  // Answers whether the selection covers a whole row or column. A row selection ignores the
  // column, a range answers false everywhere, and a full selection answers true everywhere.
  virtual bool ContainsIndex(int32_t ACol, int32_t ARow) const = 0;
  // The base returns null, so a subclass that does not override this cannot be copied.
  virtual std::unique_ptr<TGridSelection> Clone() const { return nullptr; }
  virtual bool ContainsCell(const TGridCoord& ACell);

  TGridRect Rect() {
    TGridRect R;
    GetRect(R);
    return R;
  }
  // Non-owning back pointer to the containing list; it stays null until something sets it.
  TSelections* Owner = nullptr;

protected:
  const TGridLayout* Layout() const;
};

class TRowSelection : public TGridSelection {
public:
  // Stores the bounds in order, so TRowSelection(7, 3) keeps rows 3 to 7.
  TRowSelection(int32_t ARow1, int32_t ARow2)
      : FirstRow(ARow1 < ARow2 ? ARow1 : ARow2), LastRow(ARow1 < ARow2 ? ARow2 : ARow1) {}
  void GetRect(TGridRect& ARect) override;
  void GetHandleRect(const TRect& R, TRect& ARect) const override {
    // Centred on the cell rectangle's bottom edge near its left side: for R = {10, 20, 60, 40} the
    // handle is {12, 37, 18, 43}.
    ARect = {R.Left + 2, R.Bottom - 3, R.Left + 8, R.Bottom + 3};
  }
  bool ContainsIndex(int32_t, int32_t ARow) const override { return ARow >= FirstRow && ARow <= LastRow; }
  std::unique_ptr<TGridSelection> Clone() const override;
  int32_t FirstRow, LastRow;
};

class TColSelection : public TGridSelection {
public:
  TColSelection(int32_t ACol1, int32_t ACol2)
      : FirstCol(ACol1 < ACol2 ? ACol1 : ACol2), LastCol(ACol1 < ACol2 ? ACol2 : ACol1) {}
  void GetRect(TGridRect& ARect) override;
  void GetHandleRect(const TRect& R, TRect& ARect) const override {
    // Centred on the right edge near the top: for R = {10, 20, 60, 40} the handle is {57, 22, 63,
    // 28}.
    ARect = {R.Right - 3, R.Top + 2, R.Right + 3, R.Top + 8};
  }
  bool ContainsIndex(int32_t ACol, int32_t) const override { return ACol >= FirstCol && ACol <= LastCol; }
  std::unique_ptr<TGridSelection> Clone() const override;
  int32_t FirstCol, LastCol;
};

class TRangeSelection : public TGridSelection {
public:
  TRangeSelection(TGridRect ARect, bool AAdjustMerged);
  void GetRect(TGridRect& ARect) override;
  void GetHandleRect(const TRect& R, TRect& ARect) const override {
    ARect = {R.Right - 3, R.Bottom - 3, R.Right + 3, R.Bottom + 3};
  }
  // A cell range never counts as a whole row or column, even when it spans the grid.
  bool ContainsIndex(int32_t, int32_t) const override { return false; }
  std::unique_ptr<TGridSelection> Clone() const override;
  TGridRect FRect;
  bool Adjusted;
};

class TFullSelection : public TGridSelection {
public:
  void GetRect(TGridRect& ARect) override;
  void GetHandleRect(const TRect& R, TRect& ARect) const override {
    ARect = {R.Right - 3, R.Bottom - 3, R.Right + 3, R.Bottom + 3};
  }
  bool ContainsIndex(int32_t, int32_t) const override { return true; }
  std::unique_ptr<TGridSelection> Clone() const override;
};

class TSelections {
public:
  explicit TSelections(IGridSelectionOwner* AGrid);
  virtual ~TSelections() = default;
  // Copying is deleted because the list owns its selections through unique_ptr; Clone() gives a
  // separate copy instead.
  TSelections(const TSelections&) = delete;
  TSelections& operator=(const TSelections&) = delete;

  virtual void Changed(TGridSelection* ASelection, TSelectoinNotification AAction);

  void Add(std::unique_ptr<TGridSelection> ASelection, bool AClear = false);
  void SetRange(const TGridRect& ARect, bool AClear);
  void Delete(int32_t AIndex);
  void Clear();
  void ReplaceLast(std::unique_ptr<TGridSelection> ASelection);
  int32_t Count() const { return int32_t(FList.size()); }
  bool IsEmpty() const { return FList.empty(); }
  TGridSelection* GetItem(int32_t AIndex) const;
  // Falls back to the anchor range when the list is empty; that anchor may itself be null, so
  // callers must check the result.
  TGridSelection* Current() const { return FList.empty() ? FAnchor.get() : FList.back().get(); }
  bool ContainsCell(const TGridCoord& ACell) const;
  bool ContainsRowOrCol(int32_t ACol, int32_t ARow) const;
  bool CoversLine(int32_t ACol, int32_t ARow) const;
  // A copy without notifications, for comparing before and after a move.
  std::unique_ptr<TSelections> Clone() const;

  IGridSelectionOwner* Grid() const { return FGrid; }
  bool CanFill = true;

private:
  IGridSelectionOwner* FGrid;
  std::vector<std::unique_ptr<TGridSelection>> FList;
  // Owned apart from FList, so it is neither counted by Count() nor reached through GetItem().
  std::unique_ptr<TRangeSelection> FAnchor;
};

// Pixel hit tests on a selection's rectangle.
bool IsOnSelectionBorder(const TRect& ARect, TPoint P);
// ASelection is passed so that the handle's position can come from its GetHandleRect for the
// rectangle ARect.
bool IsOnFillHandle(const TGridSelection& ASelection, const TRect& ARect, TPoint P);
