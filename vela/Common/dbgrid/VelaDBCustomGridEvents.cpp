// The grid family's key, mouse, focus, move and fill notifications passed on
// to the data-bound grid's event lists. Nothing reaches the lists while the
// grid has no setting or no open data.
#include "VelaDBCustomGrid.h"

#include <QTreeWidget>

#include <algorithm>
#include <climits>

#include "SysUtils.h"
#include "VelaDB.h"
#include "VelaDBGridRule.h"
#include "VelaMemoDialog.h"

namespace {

// Any button other than right or middle, the extra mouse buttons included, is reported as the left
// button.
TMouseButton MouseButtonOf(Qt::MouseButton B) {
  switch (B) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
  }
}

}  // namespace

// The base class handles the key first; the lists hear it only when the grid is ready and bound
// and at least one listener is registered. The same order holds for the key-press, double-click
// and exit handlers below.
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
  // Both coordinates start at -1, and the listeners see that value for any coordinate MouseToCell
  // leaves unset.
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
  // The base class gives its verdict first. The before-move listeners are handed Can, and whatever
  // Can holds after they fire is returned.
  bool Can = TLumenCustomFilterGrid::CanMoveCurrent(AOld, ANew, AReason);
  if (ReadyAndBound() && BeforeMoveCurrentList.GetCount() > 0)
    BeforeMoveCurrentList.Fire(this, AOld, ANew, AReason, Can);
  return Can;
}

void TVelaDBCustomGrid::DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) {
  TLumenCustomFilterGrid::DoMoveCurrent(AOld, AReason);
  if (!ReadyAndBound()) return;
  // Example: a move from (3,5) to (3,7) with one fixed column repaints fixed cells (0,5) and (0,7)
  // and no fixed-row cells, because the column did not change.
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
  // Unlike the other notifications, this one reaches its listeners even when the grid is not ready
  // or not bound.
  TLumenCustomFilterGrid::DoQueryCanFill(ARect, ACanFill);
  if (QueryCanFillList.GetCount() > 0) QueryCanFillList.Fire(this, ARect, ACanFill);
}

// ---------------------------------------------------------------------------
// Pop-ups of the in-place editor.

void TVelaDBCustomGrid::LoadPickList(int ACol, int ARow, std::vector<std::string>& Values,
                                     std::vector<std::string>& Captions) {
  Values.clear();
  Captions.clear();
  Ref<IVelaField> F = GetCellField(ACol, ARow);
  Ref<IVelaRecord> Record = F ? F->GetRecord() : nullptr;
  Ref<IVelaTable> Table = Record ? Record->GetTable() : nullptr;
  if (!Table) return;
  // A pick list is offered only for an enumeration field or when the table runs in runtime mode;
  // any other field returns with both lists empty.
  if (F->GetFieldKind() != fkEnum && Table->GetMode() != gmRuntime) return;
  try {
    for (const TVelaPickItem& Item : F->GetPickList()) {
      Captions.push_back(Item.Caption);
      Values.push_back(Item.Value.AsString());
    }
  } catch (const EVelaException&) {
    throw;
  } catch (const Exception& E) {
    RaiseVelaError(E.Message(), -1);
  }
}

void TVelaDBCustomGrid::GetDropDownList(std::vector<std::string>& AItems, int32_t& ADropDownRows) {
  TLumenCustomFilterGrid::GetDropDownList(AItems, ADropDownRows);
  // The stored lists are cleared before the readiness check, so a list left from an earlier cell
  // can never map a later selection.
  FPickCaptions.clear();
  FPickValues.clear();
  if (!ReadyAndBound()) return;
  const int C = Col(), R = Row();
  if (FHandler->IsTotalRow(C, R)) return;
  std::vector<std::string> Captions;
  LoadPickList(C, R, FPickValues, Captions);
  // A field without a pick list leaves what the grid family's own event
  // offered.
  if (!Captions.empty()) AItems = Captions;
  FPickCaptions = std::move(Captions);
  if (GetDropDownListList.GetCount() > 0) {
    // A negative row count reaches the listeners as 0. The count they return is capped at
    // INT32_MAX before it is written back.
    uint32_t Rows = uint32_t(std::max(ADropDownRows, 0));
    GetDropDownListList.Fire(this, C, R, GetCellField(C, R), FHandler->GetRowRecord(C, R), &AItems, &FPickValues,
                             Rows);
    ADropDownRows = int32_t(std::min<uint32_t>(Rows, INT32_MAX));
  }
}

void TVelaDBCustomGrid::DoDropDownListSelected(const std::string& ASelItem) {
  TLumenCustomFilterGrid::DoDropDownListSelected(ASelItem);
  if (!ReadyAndBound()) return;
  const int C = Col(), R = Row();
  std::string Text = ASelItem;
  // The list shows captions; the cell takes the stored value of the item.
  if (!FPickValues.empty()) {
    // Example: with captions {"Yes","No"} and values {"1","0"}, choosing "No" finds index 1 and
    // commits "0". A caption that is not found, or an index past the values, leaves Text as the
    // caption itself.
    const auto It = std::find(FPickCaptions.begin(), FPickCaptions.end(), ASelItem);
    const size_t I = size_t(It - FPickCaptions.begin());
    if (It != FPickCaptions.end() && I < FPickValues.size()) Text = FPickValues[I];
  }
  Ref<IVelaRecord> Record = FHandler->GetRowRecord(C, R);
  Ref<IVelaTable> Table = Record ? Record->GetTable() : nullptr;
  Ref<IVelaModel> Model = Table ? Table->GetModel() : nullptr;
  // A read-only model stops here with error 62, before any text is read or the save count changes.
  if (Model && Model->GetReadonly()) RaiseVelaError("当前操作不允许在只读模式下执行", 62);
  // The old text is read before anything commits, so the log gets both sides of the change.
  const std::string OldText = GetEditText(C, R);
  BeginSave();
  // The commit below logs nothing inside the bracket; the choice logs once.
  auto Finish = [&] {
    // The destructor runs EndSave even if HideEditor throws, keeping BeginSave and EndSave
    // balanced. The command is logged only after the count has dropped again.
    struct TEnd {
      TVelaDBCustomGrid* G;
      ~TEnd() { G->EndSave(); }
    };
    {
      TEnd End{this};
      // The editor closes, committing its text, only when QueryEditHideText accepts the chosen
      // value.
      if (EditorMode() && QueryEditHideText(Text)) HideEditor();
      FPickValues.clear();
    }
    if (Model) LogCellCommand(Model, Record, FHandler->GetFieldSetting(C, R), Text, OldText, R, C);
  };
  // Finish runs on the normal path and on the error path alike; on the error path the exception is
  // rethrown after it.
  try {
    if (DropDownListSelectedList.GetCount() > 0)
      DropDownListSelectedList.Fire(this, C, R, FHandler->IsTotalRow(C, R) ? nullptr : GetCellField(C, R), Record,
                                    Text);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TVelaDBCustomGrid::GetTreeViewList(QTreeWidget* ANodes) {
  TLumenCustomFilterGrid::GetTreeViewList(ANodes);
  if (!ReadyAndBound() || GetTreeViewListList.GetCount() == 0) return;
  const int C = Col(), R = Row();
  if (FHandler->IsTotalRow(C, R)) return;
  GetTreeViewListList.Fire(this, C, R, GetCellField(C, R), FHandler->GetRowRecord(C, R), ANodes);
}

void TVelaDBCustomGrid::DoTreeViewListSelected(QTreeWidgetItem* ANode, std::string& ADisplayText) {
  TLumenCustomFilterGrid::DoTreeViewListSelected(ANode, ADisplayText);
  if (!ReadyAndBound()) return;
  const int C = Col(), R = Row();
  Ref<IVelaRecord> Record = FHandler->GetRowRecord(C, R);
  Ref<IVelaTable> Table = Record ? Record->GetTable() : nullptr;
  Ref<IVelaModel> Model = Table ? Table->GetModel() : nullptr;
  if (Model && Model->GetReadonly()) RaiseVelaError("当前操作不允许在只读模式下执行", 62);
  const std::string OldText = GetEditText(C, R);
  BeginSave();
  // Here EndSave runs before logging, matching the drop-down path: the choice logs once, outside
  // the bracket.
  auto Finish = [&] {
    EndSave();
    if (Model) LogCellCommand(Model, Record, FHandler->GetFieldSetting(C, R), ADisplayText, OldText, R, C);
  };
  try {
    // What was typed before the pop-up opened is committed first.
    if (EditorMode() && CanHideEditor()) HideEditor();
    if (TreeViewListSelectedList.GetCount() > 0)
      TreeViewListSelectedList.Fire(this, C, R, FHandler->IsTotalRow(C, R) ? nullptr : GetCellField(C, R), Record,
                                    ANode, ADisplayText);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TVelaDBCustomGrid::DoEditButtonClick() {
  TLumenCustomFilterGrid::DoEditButtonClick();
  if (!ReadyAndBound()) return;
  const int C = Col(), R = Row();
  const bool Filter = FHandler->IsFilterRow(C, R);
  Ref<IVelaField> F;
  if (Filter)
    F = FHandler->GetFilterField(C);
  else if (!FHandler->IsTotalRow(C, R))
    F = GetCellField(C, R);
  // A filter cell's record is the one that holds the conditions.
  Ref<IVelaRecord> Record = Filter ? (F ? F->GetRecord() : nullptr) : FHandler->GetRowRecord(C, R);
  // A listener that returns True claims the click, and nothing below it runs.
  if (EditButtonClickList.GetCount() > 0 && EditButtonClickList.Fire(this, C, R, F, Record)) return;
  if (Filter) {
    EditFilterCell(C, R);
    return;
  }
  if (!F) return;
  // FindRule is asked for the edit-form rule kind, and the result is used as that rule type. A
  // missing or disabled rule leaves the click with no effect.
  auto* EF = static_cast<TVelaDBEditFormRule*>(FindRule(grtEditForm, FHandler->GetFieldSetting(C, R), F, C, R));
  if (!EF || !EF->GetFormEnable()) return;
  // In a read-only cell the memo dialog still shows the text, but the edited text is never written
  // back (see the check after the dialog).
  const bool ReadOnly = GetEditStyle(C, R) == esEllipsisReadOnly;
  // When the editor is open, its text is used so that typing not yet committed appears in the
  // dialog.
  std::string Text = EditorMode() ? GetEditorText() : GetEditText(C, R);
  Ref<IVelaFieldSchema> Schema = F->GetFieldSchema();
  if (!ShowMemoDialog(Schema ? Schema->GetDisplayName() : std::string(), Text, ReadOnly)) return;
  if (ReadOnly) return;
  // The editor is opened so the dialog's text can go through the normal commit path. If it still
  // does not open, the text is dropped.
  if (!EditorMode()) ShowEditor();
  if (!EditorMode()) return;
  SetEditorText(Text);
  if (CanHideEditor()) HideEditor();
}

// ---------------------------------------------------------------------------
// Command logging.

void TVelaDBCustomGrid::EndSave() {
  // Every EndSave must pair with an earlier BeginSave; the count may never go below zero.
  LUMEN_ASSERT(FSaveCount > 0, "EndSave without BeginSave");
  --FSaveCount;
}

void TVelaDBCustomGrid::LogCellCommand(const Ref<IVelaModel>& Model, const Ref<IVelaRecord>& Record,
                                       TVelaDBCustomFieldSetting* FS, const std::string& NewText,
                                       const std::string& OldText, int ARow, int ACol) {
  // With AutoFetchCommand set, the model component fetches and logs the command itself, and
  // OnLogCommandEx is never called.
  if (AutoFetchCommand) {
    FetchAndLogCommand(this, GetModelComponent(), true);
    return;
  }
  // Nothing is logged without a handler, a model or a pending command.
  if (!OnLogCommandEx || !Model) return;
  Ref<IVelaCommand> Command = Model->FetchCommand();
  if (!Command) return;
  std::vector<std::string> Titles;
  // Title captions are looked up only for a cell inside the grid. Example: ACol -1 passes an empty
  // caption list.
  if (ACol >= 0 && ACol < ColCount() && ARow >= 0 && ARow < RowCount()) Titles = FHandler->GetTitleCaptions(ACol);
  OnLogCommandEx(this, ACol, ARow, OldText, NewText, Record, &Titles, FS, Command);
}
