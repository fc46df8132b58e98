// The grid family's key, mouse, focus, move and fill notifications passed on
// to the data-bound grid's event lists. Nothing reaches the lists while the
// grid has no setting or no open data.
#include "VelaDBCustomGrid.h"

namespace {

TMouseButton MouseButtonOf(Qt::MouseButton B) {
  switch (B) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
  }
}

}  // namespace

void TVelaDBCustomGrid::DoKeyUp(uint16_t& AKey, TShiftState AShift) {
  TLumenCustomFilterGrid::DoKeyUp(AKey, AShift);
  if (ReadyAndBound() && KeyUpList.GetCount() > 0) KeyUpList.Fire(this, AKey, AShift);
}

void TVelaDBCustomGrid::DoKeyPress(char16_t& AKey) {
  TLumenCustomFilterGrid::DoKeyPress(AKey);
  if (ReadyAndBound() && KeyPressList.GetCount() > 0) KeyPressList.Fire(this, AKey);
}

void TVelaDBCustomGrid::DblClick() {
  TLumenCustomFilterGrid::DblClick();
  if (ReadyAndBound() && DblClickList.GetCount() > 0) DblClickList.Fire(this);
}

void TVelaDBCustomGrid::DoExit() {
  TLumenCustomFilterGrid::DoExit();
  if (ReadyAndBound() && ExitList.GetCount() > 0) ExitList.Fire(this);
}

void TVelaDBCustomGrid::MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) {
  TLumenCustomFilterGrid::MouseDown(AButton, AShift, X, Y, ADouble);
  if (!ReadyAndBound() || MouseDownList.GetCount() == 0) return;
  int32_t C = -1, R = -1;
  MouseToCell(X, Y, C, R);
  MouseDownList.Fire(this, MouseButtonOf(AButton), AShift, X, Y, C, R);
}

void TVelaDBCustomGrid::MouseUp(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y) {
  TLumenCustomFilterGrid::MouseUp(AButton, AShift, X, Y);
  if (!ReadyAndBound() || MouseUpList.GetCount() == 0) return;
  int32_t C = -1, R = -1;
  MouseToCell(X, Y, C, R);
  MouseUpList.Fire(this, MouseButtonOf(AButton), AShift, X, Y, C, R);
}

bool TVelaDBCustomGrid::CanMoveCurrent(TGridCoord AOld, TGridCoord ANew, TMoveReason AReason) {
  bool Can = TLumenCustomFilterGrid::CanMoveCurrent(AOld, ANew, AReason);
  if (ReadyAndBound() && BeforeMoveCurrentList.GetCount() > 0)
    BeforeMoveCurrentList.Fire(this, AOld, ANew, AReason, Can);
  return Can;
}

void TVelaDBCustomGrid::DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) {
  TLumenCustomFilterGrid::DoMoveCurrent(AOld, AReason);
  if (!ReadyAndBound()) return;
  const TGridCoord New = Current();
  // The fixed cells that mark the current row and column follow it.
  if (New.Y != AOld.Y)
    for (int32_t C = 0; C < FixedCols(); ++C) {
      InvalidateCell(C, AOld.Y);
      InvalidateCell(C, New.Y);
    }
  if (New.X != AOld.X)
    for (int32_t R = 0; R < FixedRows(); ++R) {
      InvalidateCell(AOld.X, R);
      InvalidateCell(New.X, R);
    }
  if (MoveCurrentList.GetCount() > 0) MoveCurrentList.Fire(this, AOld, New, AReason);
}

void TVelaDBCustomGrid::DoQueryCanFill(const TGridRect& ARect, bool& ACanFill) {
  TLumenCustomFilterGrid::DoQueryCanFill(ARect, ACanFill);
  if (QueryCanFillList.GetCount() > 0) QueryCanFillList.Fire(this, ARect, ACanFill);
}
