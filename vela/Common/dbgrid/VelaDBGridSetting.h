// The grid setting: how a data-bound grid shows a data source. N columns;
// title rows, filter rows, and per view one band with its field settings,
// rules, header rows and total rows, every row of every kind holding exactly
// N cells. Column edits change every row in the same step, so the matrix is
// never out of shape.
//
// The setting is a data component: it is loaded from a file or from XML text
// kept in the form, tells its grids of activation and updates, and is
// either in the design state (editable, nothing compiled) or in the run
// state (every expression compiled against the bound views).
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "VelaClasses.h"
#include "VelaDB.h"
#include "VelaDBCellFormat.h"
#include "VelaDBFieldSetting.h"
#include "VelaDBGridRule.h"
#include "VelaDBGridSettingParser.h"
#include "VelaDBGridTypes.h"

// --- columns

class TVelaDBColSetting {
public:
  // One column of the setting, owned by its TVelaDBColSettings through a unique_ptr in that
  // collection, so it must never be deleted directly; FOwner is a plain back-pointer.
  explicit TVelaDBColSetting(TVelaDBColSettings* Owner);
  ~TVelaDBColSetting();

  TVelaDBGridSetting* GetGridSetting() const;
  int IndexOf() const;
  bool IsFixed() const;
  // Both flags must hold, so a column with Available false stays hidden whatever Visible says.
  bool IsShown() const { return FAvailable && FVisible; }

  int GetDisplayWidth() const { return FDisplayWidth; }
  // Clamped below at 0; sets Width too.
  void SetDisplayWidth(int Value);
  const std::string& GetVisibleCondition() const { return FVisibleCondition; }
  // Trimmed; design state only.
  void SetVisibleCondition(const std::string& Value);
  // Made on first use: most columns of a large setting never have any.
  TVelaExtPropDefs* GetExtPropDefs() const;
  // Tests for properties without creating the defs, unlike GetExtPropDefs, which builds them on
  // first call; it is false both when nothing was ever made and when the made list is empty.
  bool HasExtPropDefs() const { return FExtPropDefs && FExtPropDefs->GetCount() > 0; }

  VELADB_PROPERTY(int32_t, Width, 80)
  VELADB_PROPERTY(TVelaCellSuitType, AutoWrapType, cstFixed)
  VELADB_PROPERTY(bool, Visible, true)
  VELADB_PROPERTY(bool, Available, true)
  VELADB_STR_PROPERTY(Identity)
  VELADB_STR_PROPERTY(ExtData)
  // Recorded on activation.
  VELADB_PROPERTY(int32_t, ActivationWidth, 80)
  VELADB_PROPERTY(int32_t, ActivationIndex, -1)
  // The width the grid measured (kept for the grid).
  VELADB_PROPERTY(int32_t, MeasuredWidth, -1)

private:
  // Not owned; the collection outlives each of its columns.
  TVelaDBColSettings* FOwner;
  int FDisplayWidth = 80;
  std::string FVisibleCondition;
  // Mutable so the const GetExtPropDefs can create it lazily; stays null for columns whose defs
  // were never asked for.
  mutable Ref<TVelaExtPropDefs> FExtPropDefs;
};

using TVelaDBColSettingDynArray = std::vector<TVelaDBColSetting*>;

// Owns the columns in order; a column's position in FItems is the column number that every title,
// filter, header and total row indexes its cells by.
class TVelaDBColSettings {
public:
  explicit TVelaDBColSettings(TVelaDBGridSetting* Owner);
  ~TVelaDBColSettings();

  TVelaDBGridSetting* GetGridSetting() const { return FOwner; }
  int Count() const { return int(FItems.size()); }
  TVelaDBColSetting* Items(int Index) const;
  int IndexOf(const TVelaDBColSetting* Column) const;
  TVelaDBColSetting* Add(int Index = -1);
  void Delete(int Index);
  void Clear();
  void Move(int CurIndex, int NewIndex);
  int VisibleCount() const;
  int FixedCount() const;
  std::vector<int> SuitRowHeightColumns() const;
  std::vector<int> SuitColWidthColumns() const;
  void EvaluateVisible(TVelaDBColSetting* Column, int VisibleIndex);
  void Prepare();
  void Unprepare();
  // The shared parsers and, parallel to them, the columns that use each.
  int ParserCount() const { return int(FParsers.size()); }
  // No range check here: Index must lie in 0..ParserCount()-1, since a negative int turns into a
  // huge size_t; ParserColumns has the same rule.
  TVelaDBGridSettingParser* Parser(int Index) const { return FParsers[size_t(Index)].get(); }
  const std::vector<TVelaDBColSetting*>& ParserColumns(int Index) const { return FParserColumns[size_t(Index)]; }
  TVelaDBGridSettingParser* ParserOf(const TVelaDBColSetting* Column) const;

private:
  TVelaDBGridSetting* FOwner;
  // Removing an item destroys the column, so any TVelaDBColSetting* held elsewhere, including
  // inside FParserColumns, dangles afterwards.
  std::vector<std::unique_ptr<TVelaDBColSetting>> FItems;
  // FParsers and FParserColumns are parallel: entry i of FParserColumns lists the columns that
  // share parser i, so the two vectors must always grow and shrink together.
  std::vector<std::unique_ptr<TVelaDBGridSettingParser>> FParsers;
  std::vector<std::vector<TVelaDBColSetting*>> FParserColumns;
};

// --- title and filter rows

// A title or filter caption: constant text, or "=" and an expression that
// binds context and data-source variables only.
class TVelaDBCaptionCell : public TVelaDBBlockCell {
public:
  // HorzAlignment seeds the cell format; title cells pass 3 and filter cells 0, and each
  // subclass's IsDefault checks the format against that same value.
  explicit TVelaDBCaptionCell(int HorzAlignment) : FCellFormat(HorzAlignment) {}
  virtual ~TVelaDBCaptionCell();
  // Copying is disabled; the cell owns its parser through FParser.
  TVelaDBCaptionCell(const TVelaDBCaptionCell&) = delete;
  TVelaDBCaptionCell& operator=(const TVelaDBCaptionCell&) = delete;

  const std::string& GetCaption() const { return FCaption; }
  // The base only stores the text; it does not notify, recompile or call Changed.
  virtual void SetCaption(const std::string& Value) { FCaption = Value; }
  bool GetIsConst() const { return FIsConst; }
  TVelaDBGridSettingParser* GetParser() const { return FParser.get(); }
  TVelaDBCellFormat& GetCellFormat() { return FCellFormat; }
  const TVelaDBCellFormat& GetCellFormat() const { return FCellFormat; }
  void Prepare(TVelaDBGridSetting* Setting);
  void Unprepare();
  // The shown text: the caption, or the evaluated expression
  // (InvalidLabel when it fails).
  std::string GetDisplayText(const std::string& InvalidLabel, const TVelaDBGridQueryValueEvent& Callback);

  VELADB_PROPERTY(int32_t, MergeID, 0)

protected:
  // Hook for subclasses, empty in the base; TVelaDBTitleCell overrides it.
  virtual void Changed() {}

  std::string FCaption;
  TVelaDBCellFormat FCellFormat;
  bool FIsConst = true;
  // Owned by the cell and destroyed with it; GetParser returns null while it is empty.
  std::unique_ptr<TVelaDBGridSettingParser> FParser;
};

class TVelaDBTitleCell : public TVelaDBCaptionCell {
public:
  using TRow = TVelaDBTitleRow;
  // Alignment 3 here must match the 3 in IsDefault, or a fresh title cell would never count as
  // default.
  explicit TVelaDBTitleCell(TVelaDBTitleRow* Owner) : TVelaDBCaptionCell(3), FOwner(Owner) {}
  TVelaDBTitleRow* GetOwner() const { return FOwner; }
  // True only while nothing was set: no merge group, empty caption and a format still at its
  // initial alignment.
  bool IsDefault() const { return GetMergeID() == 0 && FCaption.empty() && FCellFormat.IsDefault(3); }

protected:
  void Changed() override;

private:
  TVelaDBTitleRow* FOwner;
};

class TVelaDBFilterCell : public TVelaDBCaptionCell {
public:
  using TRow = TVelaDBFilterRow;
  // Filter cells start at alignment 0, and IsDefault also needs an empty editor name.
  explicit TVelaDBFilterCell(TVelaDBFilterRow* Owner) : TVelaDBCaptionCell(0), FOwner(Owner) {}
  TVelaDBFilterRow* GetOwner() const { return FOwner; }
  const std::string& GetEditorName() const { return FEditorName; }
  // Trimming means a name of only spaces is stored empty and still counts as default.
  void SetEditorName(const std::string& Value) { FEditorName = Trim(Value); }
  bool IsDefault() const {
    return GetMergeID() == 0 && FCaption.empty() && FEditorName.empty() && FCellFormat.IsDefault(0);
  }

private:
  TVelaDBFilterRow* FOwner;
  std::string FEditorName;
};

// Base of title and filter rows: owns its TCell cells through unique_ptr, and TRows is the
// collection type that owns the row.
template <class TCell, class TRows>
class TVelaDBCaptionRow {
public:
  explicit TVelaDBCaptionRow(TRows* Owner) : FOwner(Owner) {}
  int Count() const { return int(FCells.size()); }
  // Index is checked only by LUMEN_ASSERT; the pointer stays owned by the row.
  TCell* Cells(int Index) const {
    LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
    return FCells[size_t(Index)].get();
  }
  // Linear scan by pointer identity; gives -1 for a cell of another row or for null.
  int IndexOf(const TCell* Cell) const {
    for (size_t I = 0; I < FCells.size(); ++I)
      if (FCells[I].get() == Cell) return int(I);
    return -1;
  }
  void SetCellCount(int N);
  void InsertCell(int Index);
  // Removes and destroys the cell in this row only; the other rows keep their counts, so the
  // matrix stays in shape only if each row gets the same call.
  void DeleteCell(int Index) {
    LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
    FCells.erase(FCells.begin() + Index);
  }
  void MoveCell(int CurIndex, int NewIndex);
  TRows* GetOwner() const { return FOwner; }

  VELADB_PROPERTY(int32_t, RowHeight, 20)

private:
  TRows* FOwner;
  std::vector<std::unique_ptr<TCell>> FCells;
};

// TOwnerRows names the owning collection type for code that is generic over row kinds; the
// constructor is inherited unchanged.
class TVelaDBTitleRow : public TVelaDBCaptionRow<TVelaDBTitleCell, TVelaDBTitleRows> {
public:
  using TOwnerRows = TVelaDBTitleRows;
  using TVelaDBCaptionRow::TVelaDBCaptionRow;
};
// Same shape as TVelaDBTitleRow, with filter cells and TVelaDBFilterRows as the owner.
class TVelaDBFilterRow : public TVelaDBCaptionRow<TVelaDBFilterCell, TVelaDBFilterRows> {
public:
  using TOwnerRows = TVelaDBFilterRows;
  using TVelaDBCaptionRow::TVelaDBCaptionRow;
};

// Owns its rows through unique_ptr; Delete and Clear destroy them, so row pointers held elsewhere
// dangle afterwards.
template <class TRow>
class TVelaDBCaptionRows {
public:
  explicit TVelaDBCaptionRows(TVelaDBGridSetting* Owner) : FOwner(Owner) {}
  virtual ~TVelaDBCaptionRows() = default;
  int Count() const { return int(FItems.size()); }
  TRow* Items(int Index) const {
    LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
    return FItems[size_t(Index)].get();
  }
  int IndexOf(const TRow* Row) const {
    for (size_t I = 0; I < FItems.size(); ++I)
      if (FItems[I].get() == Row) return int(I);
    return -1;
  }
  // Index -1 (or any index while there is no row) appends.
  TRow* Add(int Index = -1);
  void Delete(int Index) {
    LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
    FItems.erase(FItems.begin() + Index);
  }
  // Pops from the back, so rows are destroyed last-first.
  void Clear() {
    while (!FItems.empty()) FItems.pop_back();
  }
  TVelaDBGridSetting* GetGridSetting() const { return FOwner; }

protected:
  TVelaDBGridSetting* FOwner;
  std::vector<std::unique_ptr<TRow>> FItems;
};

class TVelaDBTitleRows : public TVelaDBCaptionRows<TVelaDBTitleRow> {
public:
  using TVelaDBCaptionRows::TVelaDBCaptionRows;
  void SetCount(int N);
  // Row 0's caption of the column and, for every later row whose caption
  // differs (ignoring case) from the row before it, "|" and that caption.
  std::string GetTitleText(int Col) const;
};

class TVelaDBFilterRows : public TVelaDBCaptionRows<TVelaDBFilterRow> {
public:
  using TVelaDBCaptionRows::TVelaDBCaptionRows;
};

// --- bands

class TVelaDBTableSetting {
public:
  // One band: a view with its field settings, rules, header rows and total rows; FOwner is the
  // band collection, not the grid setting.
  explicit TVelaDBTableSetting(TVelaDBTableSettings* Owner);
  ~TVelaDBTableSetting();

  TVelaDBTableSettings* GetOwner() const { return FOwner; }
  TVelaDBGridSetting* GetGridSetting() const;
  int IndexOf() const;
  std::string GetDisplayName() const;
  void SetView(const Ref<IVelaView>& View);
  const Ref<IVelaView>& GetView() const { return FView; }
  // Returns a copy of the Ref, so the caller keeps the table alive even after the band changes it.
  Ref<IVelaTable> GetTable() const { return FTable; }
  Ref<IVelaTableSchema> GetTableSchema() const;

  TVelaDBFieldSettings& FieldSettings() { return FFieldSettings; }
  const TVelaDBFieldSettings& FieldSettings() const { return FFieldSettings; }
  TVelaDBGridRules& Rules() { return FRules; }
  const TVelaDBGridRules& Rules() const { return FRules; }
  int HeaderRowCount() const { return int(FHeaderRows.size()); }
  TVelaDBHeaderRowFieldSettings* HeaderRows(int Index) const;
  TVelaDBHeaderRowFieldSettings* AddHeaderRow(int Index = -1);
  void DeleteHeaderRow(int Index);
  int TotalRowCount() const { return int(FTotalRows.size()); }
  TVelaDBTotalRowFieldSettings* TotalRows(int Index) const;
  TVelaDBTotalRowFieldSettings* AddTotalRow(int Index = -1);
  void DeleteTotalRow(int Index);
  void ClearExpandRows();
  bool HasHeaderRows() const { return !FHeaderRows.empty(); }
  bool HasTotalRows() const { return !FTotalRows.empty(); }
  TVelaExtPropDefs* GetExtPropDefs() const { return FExtPropDefs.get(); }

  const std::string& GetRefTableName() const { return FRefTableName; }
  // Design state only.
  void SetRefTableName(const std::string& Value);
  bool GetUsesGridAggregates() const { return FUsesGridAggregates; }
  void SetUsesGridAggregates(bool Value) { FUsesGridAggregates = Value; }

  // Column edits of the setting, applied to every row of the band.
  void InsertColumn(int Index);
  void DeleteColumn(int Index);
  void MoveColumn(int CurIndex, int NewIndex);
  void Prepare();
  void Unprepare();

  VELADB_STR_PROPERTY(RefDatabaseName)
  VELADB_PROPERTY(int32_t, DefRowHeight, 18)
  VELADB_PROPERTY(bool, CustomDataSource, false)
  VELADB_STR_PROPERTY(MasterViewName)
  VELADB_STR_PROPERTY(SelfFieldName)
  VELADB_STR_PROPERTY(MasterFieldName)
  VELADB_STR_PROPERTY(PrimaryKeyFieldName)
  VELADB_STR_PROPERTY(ParentKeyFieldName)
  VELADB_PROPERTY(bool, IsTree, true)
  VELADB_PROPERTY(bool, IsTreeWithMasterView, true)
  VELADB_PROPERTY(uint8_t, TotalStyle, 0)

private:
  TVelaDBTableSettings* FOwner;
  std::string FRefTableName;
  TVelaDBFieldSettings FFieldSettings;
  TVelaDBGridRules FRules;
  // Header and total rows are owned by the band and reached by index; Delete destroys the row.
  std::vector<std::unique_ptr<TVelaDBHeaderRowFieldSettings>> FHeaderRows;
  std::vector<std::unique_ptr<TVelaDBTotalRowFieldSettings>> FTotalRows;
  Ref<TVelaExtPropDefs> FExtPropDefs;
  Ref<IVelaView> FView;
  Ref<IVelaTable> FTable;
  bool FUsesGridAggregates = false;
};

// Owns the bands in order, with IndexOf giving a band's position.
class TVelaDBTableSettings {
public:
  explicit TVelaDBTableSettings(TVelaDBGridSetting* Owner) : FOwner(Owner) {}
  TVelaDBGridSetting* GetGridSetting() const { return FOwner; }
  int Count() const { return int(FItems.size()); }
  TVelaDBTableSetting* Items(int Index) const;
  int IndexOf(const TVelaDBTableSetting* Band) const;
  TVelaDBTableSetting* Add(int Index = -1);
  void Delete(int Index);
  void Clear();
  // Reads the stored flag and does not scan the bands, so it reflects only what was last written
  // to FHasExpandRows.
  bool HasExpandRows() const { return FHasExpandRows; }
  void Prepare();
  void Unprepare();

private:
  TVelaDBGridSetting* FOwner;
  std::vector<std::unique_ptr<TVelaDBTableSetting>> FItems;
  bool FHasExpandRows = false;
};

// --- the component

using TVelaDBGridSettingNotifyEvent = std::function<void(TVelaDBCustomGridSetting* Setting)>;
using TVelaDBGridSettingNotifyEventList = std::vector<TVelaDBGridSettingNotifyEvent>;

class TVelaDBCustomGridSetting : public TVelaDBComponent {
public:
  // Abstract base of the component: loading, saving, activation and the compile step are pure
  // virtual, while activation state, storage style, design state, notifications and the attached
  // grids live here.
  explicit TVelaDBCustomGridSetting(QObject* Owner);
  ~TVelaDBCustomGridSetting() override;

  virtual void Prepare() = 0;
  virtual void Unprepare() = 0;
  // The default extension and the file filter name the same extension; an override of one should
  // keep the other matching.
  virtual std::string GetDefaultExt() const { return "Kelp"; }
  virtual std::string GetFileFilter() const { return "GridSetting Files(*.Kelp)|*.Kelp"; }
  virtual void Activate() = 0;
  virtual void SetActive(bool Value);
  // Returns FPersistentValue unchanged, without checking FPersistentStyle.
  virtual std::string GetFileName() const { return FPersistentValue; }
  virtual void DoAfterActivate();
  virtual void DoBeforeDeactivate();
  virtual void ReadFromXML(const Ref<IXMLNode>& Node) = 0;
  virtual void LoadFromFile(const std::string& FileName) = 0;
  virtual void WriteToXML(const Ref<IXMLNode>& Node) = 0;
  virtual void Load();
  virtual void Deactivate();
  virtual void StoreXMLText();
  virtual void Clear() = 0;
  virtual Ref<IVelaModel> GetModel() = 0;
  virtual void SaveToFile(const std::string& FileName) = 0;
  virtual void ReadFromStream(TStream& Stream);
  virtual void WriteToStream(TStream& Stream);
  virtual std::string GetSettingName() const;
  virtual std::string GetSettingTitle() const { return GetSettingName(); }
  void Loaded() override;

  bool GetActive() const { return FActive; }
  bool GetIsLoaded() const { return FLoaded; }
  TPersistentStyle GetPersistentStyle() const { return FPersistentStyle; }
  void SetPersistentStyle(TPersistentStyle Value);
  const std::string& GetPersistentValue() const { return FPersistentValue; }
  void SetPersistentValue(const std::string& Value);
  bool InDesignState() const { return FDesignState; }
  void SetDesignState(bool Value);
  TVelaExtPropDefs* GetExtPropDefs() const { return FExtPropDefs.get(); }
  // Returned by reference so callers can append handlers; each handler is called with this
  // setting.
  TVelaDBGridSettingNotifyEventList& AfterActivateList() { return FAfterActivate; }
  TVelaDBGridSettingNotifyEventList& BeforeDeactivateList() { return FBeforeDeactivate; }

  // The grids that show the setting: each is also a listener of its
  // notifications.
  void AttachGrid(IVelaDBGridSettingClient* Grid);
  void DetachGrid(IVelaDBGridSettingClient* Grid);
  // Raw pointers the setting does not own; a grid must be detached before it is destroyed.
  const std::vector<IVelaDBGridSettingClient*>& GetGrids() const { return FGrids; }
  void RefreshGridColumns(const std::vector<int>& Columns);
  void RefreshGridFieldSetting(TVelaDBFieldSetting* FieldSetting);
  void RefreshGridTitleCell(TVelaDBTitleCell* Cell);
  void RepaintGrids();

  VELADB_STR_PROPERTY(Description)
  VELADB_STR_PROPERTY(Remark)
  VELADB_STR_PROPERTY(Identity)
  VELADB_PROPERTY(uint8_t, LeftMargin, 2)
  VELADB_PROPERTY(uint8_t, RightMargin, 2)
  VELADB_PROPERTY(uint8_t, TopMargin, 2)
  VELADB_PROPERTY(uint8_t, BottomMargin, 2)
  VELADB_PROPERTY(uint8_t, GridLineWidth, 1)
  VELADB_PROPERTY(TColor, GridLineColor, TColor(0xC0C0C0))
  VELADB_PROPERTY(TColor, GridColor, VelaDBWindowColor)
  VELADB_PROPERTY(TColor, BoundLineColor, 0)
  VELADB_PROPERTY(uint16_t, FixedCols, 1)
  VELADB_PROPERTY(uint16_t, FixedEditCols, 0)
  VELADB_PROPERTY(uint16_t, FixedEditRows, 0)
  VELADB_PROPERTY(bool, ShowAsTree, false)
  VELADB_PROPERTY(bool, Editing, true)
  VELADB_PROPERTY(bool, VertLine, true)
  VELADB_PROPERTY(bool, HorzLine, true)
  VELADB_PROPERTY(bool, RowSizing, false)
  VELADB_PROPERTY(bool, ColSizing, true)
  VELADB_PROPERTY(bool, ColMoving, true)
  VELADB_PROPERTY(bool, AllowSelectRow, true)
  VELADB_PROPERTY(bool, AllowSelectCol, true)
  VELADB_PROPERTY(bool, AllowSelectAll, true)
  VELADB_PROPERTY(bool, MultiSelection, true)
  VELADB_PROPERTY(bool, AlwaysShowEditor, false)
  VELADB_PROPERTY(bool, RangeSelect, true)
  VELADB_PROPERTY(bool, AutoThemeAdapt, true)
  VELADB_PROPERTY(bool, ReturnKeyAsTab, false)
  VELADB_PROPERTY(bool, ShowFixedRow, true)
  VELADB_PROPERTY(bool, CellFilling, false)
  VELADB_PROPERTY(bool, FixedCellEvent, false)
  VELADB_PROPERTY(bool, Allow3DStyle, true)
  VELADB_PROPERTY(bool, AllowCopyPaste, true)
  VELADB_PROPERTY(bool, BorderStyle, true)
  VELADB_PROPERTY(bool, HideEditOnExit, false)
  VELADB_PROPERTY(bool, UseBlendColor, true)
  VELADB_PROPERTY(bool, CellFillEditField, false)

public:
  const std::string& GetInvalidValueLabel() const { return FInvalidValueLabel; }
  void SetInvalidValueLabel(const std::string& Value) { FInvalidValueLabel = Value; }

protected:
  void Reload();

  // A new setting is inactive, not loaded and in the design state.
  bool FActive = false;
  bool FLoaded = false;
  bool FDesignState = true;
  // Starts loading from a file, with FPersistentValue as the file name.
  TPersistentStyle FPersistentStyle = psFromFile;
  std::string FPersistentValue;
  // Shown in place of a caption whose expression fails; field parsers also read it through
  // GetInvalidValueLabel when they build title text.
  std::string FInvalidValueLabel = "!非法值";
  Ref<TVelaExtPropDefs> FExtPropDefs;
  TVelaDBGridSettingNotifyEventList FAfterActivate;
  TVelaDBGridSettingNotifyEventList FBeforeDeactivate;
  // Each attached grid is also a listener of the setting's notifications; the list holds no
  // ownership.
  std::vector<IVelaDBGridSettingClient*> FGrids;
};

// The concrete setting: owns the column list, title rows, filter rows and bands, and adds sorting
// options and the cipher key for enciphered files.
class TVelaDBGridSetting : public TVelaDBCustomGridSetting {
public:
  static constexpr const char* Version = "2.2.6";

  explicit TVelaDBGridSetting(QObject* Owner = nullptr);
  ~TVelaDBGridSetting() override;

  void Prepare() override;
  void Unprepare() override;
  void Activate() override;
  void ReadFromXML(const Ref<IXMLNode>& Node) override;
  void LoadFromFile(const std::string& FileName) override;
  void WriteToXML(const Ref<IXMLNode>& Node) override;
  void Clear() override;
  Ref<IVelaModel> GetModel() override;
  void SaveToFile(const std::string& FileName) override;
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  static std::string GetVersion() { return Version; }
  // The key that opens enciphered setting files (16 bytes); the program
  // sets it from its settings file. Empty: enciphered files are refused.
  const std::string& GetCipherKey() const { return FCipherKey; }
  void SetCipherKey(const std::string& Value) { FCipherKey = Value; }

  // These dereference without a null check, so all four parts must exist for the setting's whole
  // life.
  TVelaDBColSettings& ColSettings() { return *FColSettings; }
  TVelaDBTitleRows& TitleRows() { return *FTitleRows; }
  TVelaDBFilterRows& FilterRows() { return *FFilterRows; }
  TVelaDBTableSettings& TableSettings() { return *FTableSettings; }
  const TVelaDBColSettings& ColSettings() const { return *FColSettings; }
  const TVelaDBTitleRows& TitleRows() const { return *FTitleRows; }
  const TVelaDBFilterRows& FilterRows() const { return *FFilterRows; }
  const TVelaDBTableSettings& TableSettings() const { return *FTableSettings; }

  VELADB_PROPERTY(bool, AllowSort, false)
  VELADB_STR_PROPERTY(SortFieldNames)
  VELADB_PROPERTY(int32_t, AscImageIndex, -1)
  VELADB_PROPERTY(int32_t, DescImageIndex, -1)
  VELADB_PROPERTY(bool, TotalRowAtFooter, true)

private:
  // Members are destroyed in reverse order: bands first, then filter rows, title rows and finally
  // the columns.
  std::unique_ptr<TVelaDBColSettings> FColSettings;
  std::unique_ptr<TVelaDBTitleRows> FTitleRows;
  std::unique_ptr<TVelaDBFilterRows> FFilterRows;
  std::unique_ptr<TVelaDBTableSettings> FTableSettings;
  std::string FCipherKey;
};
