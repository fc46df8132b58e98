// The base of the data-bound grid. The filter grid below it keeps no cells
// and asks for every cell's text, look, edit style and editor; this class
// answers from the grid setting: each cell of a data row has a field
// setting naming the record field it shows, an optional display expression,
// a cell format and the rules of its band. It knows no rows by itself:
// everything that depends on the row layout goes through a handler object
// that the concrete grid creates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LumenFilterGrid.h"
#include "VelaDB.h"
#include "VelaDBGridSetting.h"
#include "VelaGridEventContainer.h"

class TVelaDBCustomGrid;

// Raises one of the grid's busy flags for a scope and lowers it on every way
// out, exceptions included.
class TVelaBusyFlag {
 public:
  explicit TVelaBusyFlag(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TVelaBusyFlag() { FFlag = false; }
  TVelaBusyFlag(const TVelaBusyFlag&) = delete;
  TVelaBusyFlag& operator=(const TVelaBusyFlag&) = delete;

 private:
  bool& FFlag;
};
class IKexVarNode;

// What the grid tells the actions registered with it: WParam the grid,
// LParam the kind (the data components' kinds; 5 destroying).
class IVelaGridActionClient {
public:
  virtual void GridNotify(QObject* Sender, int Kind) = 0;

protected:
  ~IVelaGridActionClient() = default;
};

// An evaluation that asked for a record variable where the row has none.
class EVelaEvalException : public EVelaException {
public:
  using EVelaException::EVelaException;
};

// Grid coordinates throughout; the handler holds its grid.
class TVelaDBCustomGridHandler {
public:
  explicit TVelaDBCustomGridHandler(TVelaDBCustomGrid* Grid) : FGrid(Grid) {}
  virtual ~TVelaDBCustomGridHandler() = default;
  TVelaDBCustomGridHandler(const TVelaDBCustomGridHandler&) = delete;
  TVelaDBCustomGridHandler& operator=(const TVelaDBCustomGridHandler&) = delete;

  virtual std::string GetInvalidValueLabel() = 0;
  virtual TVelaDBColSetting* GetColSetting(int ACol);
  virtual TVelaDBTitleCell* GetTitleCell(int ACol, int ARow);
  // Nil outside data, header and total rows.
  virtual TVelaDBCustomFieldSetting* GetFieldSetting(int ACol, int ARow) = 0;
  virtual const TVelaDBCellFormat* GetCellFormat(int ACol, int ARow) = 0;
  virtual TVelaDBCustomGridRules* GetRules(int ARow) = 0;
  virtual TVelaDBExpandRowFieldSetting* GetHeaderFieldSetting(int ACol, int ARow);
  virtual TVelaDBExpandRowFieldSetting* GetTotalFieldSetting(int ACol, int ARow);
  virtual Ref<IVelaTable> GetRowTable(int ACol, int ARow);
  virtual Ref<IVelaRecord> GetRowRecord(int ACol, int ARow) = 0;
  virtual Ref<IVelaField> GetFilterField(int ACol);
  virtual bool GetIsLabel(int ACol, int ARow);
  virtual bool GetIsLeaf(int ACol, int ARow);
  virtual bool GetIsRoot(int ACol, int ARow);
  virtual int GetLevel(int ACol, int ARow);
  virtual bool IsHeaderRow(int ACol, int ARow);
  virtual bool IsTotalRow(int ACol, int ARow);
  virtual bool IsTitleRow(int ACol, int ARow);
  virtual bool IsFilterRow(int ACol, int ARow);
  virtual std::vector<std::string> GetTitleCaptions(int ACol);
  // The grid row of the data row a header or total row belongs to; -1 when
  // none.
  virtual int GetHeaderDataRow(int ACol, int ARow);
  virtual int GetTotalDataRow(int ACol, int ARow);
  virtual Ref<IVelaRecord> GetHeaderRecord(int ACol, int ARow);
  virtual Ref<IVelaRecord> GetTotalRecord(int ACol, int ARow);

  TVelaDBCustomGrid* GetGrid() const { return FGrid; }

protected:
  TVelaDBCustomGrid* FGrid;
};

// The cell's field: the filter condition's field on a filter row, else the
// record field that the field setting names (its save field when asked and
// set), without one leading '&' or '#'.
Ref<IVelaField> GetCellField(TVelaDBCustomGridHandler* Handler, int ACol, int ARow, bool UseSaveField);
// The text trimmed, without one leading '#', '&' or '@'.
std::string StripFieldPrefix(const std::string& Text);
// A number pattern of the setting files: '0' and '#' digit places, ','
// thousands, '.' decimals, "E+00" exponents, quoted and other literal
// text, up to three ';' sections (positive, negative, zero). The pattern is
// never handed to a printf-style formatter.
std::string FormatFloat(const std::string& Pattern, double Value);
// "%s" stands for the value and "%%" for a percent sign; nothing else of
// the pattern is read as a directive.
std::string FormatDisplayPattern(const std::string& Pattern, const std::string& Value);
// Whether text reads as True ("True", "T", "Yes", "Y" or a non-zero
// number, ignoring case); False for anything else.
bool DisplayStrToBool(const std::string& Text);
// Thousands separators out of a number typed by a user: a ',' only where
// it stands after every third digit counted from the decimal point.
std::string RemoveThousandSeparators(const std::string& Text);
// The edit style of a cell for an edit-style rule value (0 without rule)
// and its field.
TEditStyle EditStyleOfRule(const Ref<IVelaField>& Field, int RuleValue);

class TVelaDBCustomGrid : public TLumenCustomFilterGrid, public IVelaDBGridSettingClient {
  Q_OBJECT
public:
  explicit TVelaDBCustomGrid(QWidget* AParent = nullptr);
  ~TVelaDBCustomGrid() override;

  // ---- what the concrete grid fills in
  virtual TVelaDBComponent* GetDataComponent() = 0;
  virtual TVelaDBGridSetting* GetGridSetting() = 0;
  virtual bool GetCellFillEditField() = 0;
  virtual int GetTextRowOffset() { return 0; }
  virtual const TVelaDBCellFormat* GetCellFormat(int ACol, int ARow);
  virtual int GetRowNo(int ARow);
  virtual int GetCurrentRowNo();
  virtual void GetTitleText(int ACol, std::string& Text, int ARow);
  virtual void AdjustColWidths(int ACol) = 0;
  virtual void DoBeginBind();
  virtual void DoEndBind();
  virtual bool IsReady() { return FSettingLoaded; }
  virtual int GetOrderNo(int ARow) { return GetRowNo(ARow); }
  virtual void GetCellValue(int ACol, std::string& Text, bool& FromRule, int ARow);
  virtual void GetCellRuleAttrs(int ACol, TCellAttrInfo& Attrs, TCellAttributes Mask, int ARow);
  virtual void DoQueryCellAttribute(int ACol, TCellAttrInfo& Attrs, TCellAttributes Mask, int ARow);
  virtual void QueryExprVarValue(int ARow, int ACol, TLumenInterfaceList* RefList, IVelaRecord* Record,
                                 IKexVarNode* Node);
  // The shown text of a cell, title rows included.
  virtual void GetCellText(int ACol, std::string& Text, int ARow);
  using TLumenCustomViewGrid::GetCellText;
  virtual void FormatLongText(const std::string& Text, std::string& Result) { Result = Text; }
  virtual void DoQueryReadOnly(int ACol, bool& ReadOnly, int ARow);
  virtual void DoQueryEditorMode(int ACol, char16_t AChar, bool& CanShow, int ARow);
  virtual void DoQueryEditorModeNoField(int ACol, char16_t AChar, bool& CanShow, int ARow);
  virtual void ReloadSetting() = 0;

  // ---- editing: the editor's text, and a text committed into the field
  virtual void GetEditFieldText(int ACol, std::string& Text, int ARow);
  // Commits Text into the cell's field; with ReportErrors a failure is
  // reported and Accepted turns False, else it propagates.
  virtual void SetCellText(int ACol, bool ReportErrors, bool& Accepted, const std::string& Text, int ARow);
  using TLumenCustomViewGrid::SetCellText;
  void SaveCellText(int ACol, Ref<IVelaRecord>& Record, const std::string& Text, int ARow);
  virtual void AssignFieldText(int ACol, int ARow, const std::string& Text, const Ref<IVelaField>& Field);
  // A write made by code: failures propagate.
  void WriteCellText(int ACol, int ARow, const std::string& Text);
  void ReportInputError(int ACol, int ARow, bool& Accepted, const std::string& Message, const std::string& Fmt,
                        int ErrorCode);
  virtual void GetFallbackSaveField(int, int, Ref<IVelaField>&) {}
  std::string GetEditText(int32_t ACol, int32_t ARow) override;
  // A number cell takes no line break.
  bool CanEditMultiLine() override;
  // The height a cell's text needs at Width pixels, margins included; 0 for
  // an empty text.
  int MeasureCellHeight(int ACol, int ARow, const std::string& Text, int Width);
  // The width a cell's content needs, margins included; at least 10.
  int MeasureCellWidth(int ACol, int ARow, const std::string& Text);
  // Stretches the fit columns so that all columns fill the client width;
  // without fit columns, or when the columns are wider already, the wanted
  // widths stay. Writes the widths.
  void FitColWidths(std::vector<int> Widths, const std::vector<int>& FitCols);
  bool QueryEditHide(int32_t ACol, int32_t ARow, const std::string& AText) override;

  // ---- fill, clearing and the text clipboard
  virtual bool CanFillCell(int ACol, int ARow);
  // A write by code whose failure is the caller's to ignore.
  void WriteCellTextQuiet(int ACol, int ARow, const std::string& Text) { WriteCellText(ACol, ARow, Text); }
  virtual void PasteCellText(int ACol, int ARow, const std::string& Text);
  // Empties the selected cells (or the open editor); returns how many
  // cells refused.
  int ClearCells();
  // The selection as tab-separated lines; False unless exactly one
  // selection.
  bool CopyToClipboard();
  // Tab-separated lines into the cells from the current one on, inside one
  // transaction of the edit model: a failing line takes all back.
  bool PasteFromClipboard();
  // Fills Dest from Src by copy or by series; returns how many cells
  // refused.
  int FillRange(const TGridRect& Src, const TGridRect& Dest, bool Ctrl);
  void DoFillChanged(const TGridRect& ASrc, const TGridRect& ADes) override;
  void DoKeyDown(uint16_t& AKey, TShiftState AShift) override;
  virtual Ref<IVelaModel> GetEditModel() { return nullptr; }
  // Whether AppendRows would add rows now: a paste longer than the rows
  // left offers them only then.
  virtual bool CanAppendRows() { return false; }
  virtual void AppendRows(int) {}
  // The refusal of a pasted block of Lines lines where only RowsLeft rows
  // are left from its first row (ARow) on, in a grid that cannot add rows.
  virtual std::string PasteLongerThanRowsText(int Lines, int ARow, int RowsLeft);
  // Whether a pasted text brings nothing a cell could keep: past the
  // grid's edges such a text (an empty one here) carries nothing that could
  // be lost, and so does not make a block too long or too wide.
  virtual bool PasteTextBringsNothing(const std::string& Text) { return Text.empty(); }

  // ---- answers of the grid family
  void DoQueryCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, TCellAttrInfo& AAttr) override;
  void DoQueryPartCellAttr(TLumenCustomViewGrid* ASender, int32_t ACol, int32_t ARow, TCellAttributes AMask,
                           TCellAttrInfo& AAttr) override;
  void DoGetCellText(int32_t ACol, int32_t ARow, std::string& AText) override;
  void DoGetPartCellText(TLumenCustomViewGrid* ASender, int32_t ACol, int32_t ARow, std::string& AText) override;
  TEditStyle GetEditStyle(int32_t ACol, int32_t ARow) override;
  bool QueryReadOnly(int32_t ACol, int32_t ARow) override;
  void QueryEditorMode(int32_t ACol, int32_t ARow, char16_t AChar, bool& ACanShow) override;
  void QueryColWidthChange(int32_t ACol, int32_t AOld, int32_t ANew, bool& AAccept) override;
  void DoColWidthsChanged(int32_t ACol) override;
  void VertScrollBarChanged(bool AShown) override;
  // The grid family's notifications passed on to the event lists (when
  // ready and bound).
  void DoKeyUp(uint16_t& AKey, TShiftState AShift) override;
  void DoKeyPress(char16_t& AKey) override;
  void DblClick() override;
  void DoExit() override;
  void MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) override;
  void MouseUp(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y) override;
  bool CanMoveCurrent(TGridCoord AOld, TGridCoord ANew, TMoveReason AReason) override;
  void DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) override;
  void DoQueryCanFill(const TGridRect& ARect, bool& ACanFill) override;
  // ---- pop-ups of the in-place editor
  // The pick list of a cell's field, captions and stored values index for
  // index; empty unless the field is an enumeration or its table runs.
  void LoadPickList(int ACol, int ARow, std::vector<std::string>& Values, std::vector<std::string>& Captions);
  void GetDropDownList(std::vector<std::string>& AItems, int32_t& ADropDownRows) override;
  void DoDropDownListSelected(const std::string& ASelItem) override;
  void GetTreeViewList(QTreeWidget* ANodes) override;
  void DoTreeViewListSelected(QTreeWidgetItem* ANode, std::string& ADisplayText) override;
  // The list hears the click first; unclaimed, a filter cell goes to
  // EditFilterCell and a field with an edit-form rule to the memo dialog.
  void DoEditButtonClick() override;
  virtual void EditFilterCell(int, int) {}

  // ---- command logging (VelaDBCustomGridEvents.cpp)
  // While saves are bracketed an inner commit logs nothing: the outer
  // operation logs once.
  void BeginSave() { ++FSaveCount; }
  void EndSave();
  int SaveCount() const { return FSaveCount; }
  // Hands the model's pending command to the log: through the model
  // component with AutoFetchCommand, else to OnLogCommandEx.
  void LogCellCommand(const Ref<IVelaModel>& Model, const Ref<IVelaRecord>& Record, TVelaDBCustomFieldSetting* FS,
                      const std::string& NewText, const std::string& OldText, int ARow, int ACol);
  virtual QObject* GetModelComponent() { return nullptr; }
  bool AutoFetchCommand = true;
  TVelaGridLogCommandEvent OnLogCommandEx;

  // ---- public operations
  TVelaDBCustomFieldSetting* GetCellFieldSetting(int ACol, int ARow);
  Ref<IVelaField> GetCellField(int ACol, int ARow, bool UseSaveField = false);
  Ref<IVelaField> GetCurrentField();
  Ref<IVelaRecord> GetCurrentRecord();
  static void ApplyCellFormat(const TVelaDBCellFormat& Format, TCellAttributes Mask, TCellAttrInfo& Attrs);
  // A display pattern applied to a value: check-box cells show "T", "F" or
  // nothing; others the pattern with the value in place of "%s".
  std::string FormatCellDisplay(int ACol, int ARow, const std::string& Value, const std::string& Fmt);
  // Every row covered by a selection, in the order of the selections and
  // top to bottom, each once; filter rows never, title rows on request.
  std::vector<int> GetSelectedRows(bool IncludeTitleRows);
  // "Enabled", "Visible" and "Readonly" (any letter case).
  void SetComponentState(const std::string& Name, bool Value);
  // The edit expression that makes every cell read-only while it holds.
  const std::string& GetReadonlyExpr() const { return FReadonlyExpr; }
  void SetReadonlyExpr(const std::string& Value);
  const std::string& GetEnableExpr() const { return FEnableExpr; }
  void SetEnableExpr(const std::string& Value);
  const std::string& GetVisibleExpr() const { return FVisibleExpr; }
  void SetVisibleExpr(const std::string& Value);
  TVelaDBCustomGridHandler* Handler() const { return FHandler.get(); }
  void RegisterAction(IVelaGridActionClient* Action);
  void UnregisterAction(IVelaGridActionClient* Action);
  // Tells every action still registered when its turn comes.
  void NotifyActions(int Kind);
  // Ctrl+C, Ctrl+X, Ctrl+V through the grid's own actions; False when the
  // grid has none, so that the text clipboard serves.
  virtual bool RunClipboardAction(uint16_t) { return false; }
  bool IsBound() const { return FBound; }
  bool GetActive() const { return FActive; }
  // The variable callback for compiled expressions of this grid.
  TVelaDBGridQueryValueEvent ValueCallback();

  // ---- multicast events
  TVelaGridQueryCellValueEventList QueryCellValueList;
  TVelaGridQueryCellAttributeEventList QueryCellAttributeList;
  TVelaGridQueryRowLevelEventList QueryRowLevelList;
  TVelaGridQueryReadOnlyEventList QueryReadOnlyList;
  TVelaGridQueryEditorModeEventList QueryEditorModeList;
  TVelaGridQueryEditStyleEventList QueryEditStyleList;
  TVelaGridQueryEditHideEventList QueryEditHideList;
  TVelaGridQueryFillChangedEventList QueryFillChangedList;
  TVelaGridKeyEventList KeyDownList;
  TVelaGridGetEditTextEventList GetEditTextList;
  TVelaGridQueryCanFillEventList QueryCanFillList;
  TVelaGridGetDropDownListEventList GetDropDownListList;
  TVelaGridGetTreeViewListEventList GetTreeViewListList;
  TVelaGridDropDownListSelectedEventList DropDownListSelectedList;
  TVelaGridTreeViewListSelectedEventList TreeViewListSelectedList;
  TVelaGridEditButtonClickEventList EditButtonClickList;
  TVelaGridBeforeMoveCurrentEventList BeforeMoveCurrentList;
  TVelaGridMoveCurrentEventList MoveCurrentList;
  TVelaGridKeyEventList KeyUpList;
  TVelaGridKeyPressEventList KeyPressList;
  TVelaGridMouseEventList MouseDownList;
  TVelaGridMouseEventList MouseUpList;
  TVelaGridNotifyEventList DblClickList;
  TVelaGridNotifyEventList ExitList;
  TVelaNotifyEventList BeginBindList;
  TVelaNotifyEventList EndBindList;
  TVelaInputErrorEvent OnInputError;

protected:
  virtual std::unique_ptr<TVelaDBCustomGridHandler> CreateHandler() = 0;
  // Builds the handler; the concrete grid's constructor calls it once its
  // own state stands.
  void InitHandler() { FHandler = CreateHandler(); }
  bool ReadyAndBound() { return FBound && IsReady(); }
  void RebuildStateHandler(int Which);
  // A display expression or a rule condition failed: the setting's label.
  std::string InvalidLabel() { return FHandler->GetInvalidValueLabel(); }
  void GetExpandRowText(int ACol, std::string& Text, int ARow, bool Header);
  void GetPlainFieldText(TVelaDBCustomFieldSetting* FS, const Ref<IVelaRecord>& Record, int ACol, int ARow,
                         std::string& Text);
  std::string GetLookupDisplayText(const Ref<IVelaField>& Field, TVelaDBCustomFieldSetting* FS);
  TVelaDBGridRule* FindRule(TVelaGridRuleType Kind, TVelaDBCustomFieldSetting* FS, const Ref<IVelaField>& Field,
                            int ACol, int ARow);

  bool FSettingLoaded = false;
  bool FColWidthsLocked = false;
  bool FObserving = false;
  bool FActive = false;
  bool FBound = false;
  bool FCommitting = false;
  std::vector<std::string> FPickCaptions;
  std::vector<std::string> FPickValues;

private:
  std::unique_ptr<TVelaDBCustomGridHandler> FHandler;
  std::string FVisibleExpr, FEnableExpr, FReadonlyExpr;
  Ref<TVelaComponentStateHandler> FStateHandlers[3];
  // Cells whose Readonly field condition is being answered: the condition
  // asks the editor query again, which must not ask the condition anew.
  std::vector<std::pair<int, int>> FReadonlyGuard;
  std::vector<IVelaGridActionClient*> FActions;
  int FSaveCount = 0;
};
