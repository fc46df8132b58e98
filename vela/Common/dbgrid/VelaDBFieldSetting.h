// What one cell of a band shows and how its edit is written back (field
// settings), and the cells of a band's header and total rows (expand-row
// field settings). Texts are kept as written; Prepare compiles them against
// the band's table when the setting enters the run state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "VelaClasses.h"
#include "VelaDBCellBlock.h"
#include "VelaDBCellFormat.h"
#include "VelaDBGridSettingParser.h"
#include "VelaDBGridTypes.h"

class TVelaDBCustomFieldSetting : public TVelaDBBlockCell {
public:
  TVelaDBCustomFieldSetting();
  virtual ~TVelaDBCustomFieldSetting();
  TVelaDBCustomFieldSetting(const TVelaDBCustomFieldSetting&) = delete;
  TVelaDBCustomFieldSetting& operator=(const TVelaDBCustomFieldSetting&) = delete;

  virtual void Prepare();
  virtual void Unprepare();
  virtual uint8_t GetResultDataType() = 0;
  virtual bool GetIsLabel() const { return false; }
  virtual void SetIsLabel(bool) {}
  virtual bool InDesignState() const = 0;
  virtual int GetColIndex() const = 0;
  virtual int GetBandIndex() const = 0;
  virtual std::string GetBandDisplayName() const = 0;
  virtual void NotifyChanged() = 0;
  virtual TVelaDBGridSetting* GetGridSetting() const = 0;
  virtual std::string GetCellIdentity() const { return FCellIdentity; }
  virtual Ref<IVelaTable> GetTable() const = 0;
  virtual Ref<IVelaTableSchema> GetTableSchema() const = 0;
  virtual void ReadFromStream(TStream& Stream);
  virtual void WriteToStream(TStream& Stream) const;

  bool IsPlainField() const;
  std::string GetSourceFieldName() const;
  Ref<IVelaFieldSchema> GetSourceFieldSchema() const;
  Ref<IVelaFieldSchema> FindFieldSchema(const std::string& Name) const;
  bool IsEnumExprOrDateField(const std::string& Name) const;
  bool FieldExists(const std::string& Name) const { return bool(FindFieldSchema(Name)); }
  int GetVarCodeCount() const;
  const std::string& GetVarCodes(int Index) const;
  Ref<IVelaVarInfo> GetVarInfos(int Index) const;
  TVelaDBGridSettingParser* GetDisplayParser() const { return FDisplayParser.get(); }
  TVelaDBGridSettingParser* GetSaveRuleParser() const { return FSaveRuleParser.get(); }
  bool GetIsFieldRef() const { return FIsFieldRef; }

  VELADB_PROPERTY(int32_t, MergeID, 0)
  VELADB_STR_PROPERTY(NullValDisplayStr)
  VELADB_STR_PROPERTY(ExtData)
  VELADB_PROPERTY(bool, EditTextIsDisplayText, true)

public:
  const std::string& GetEditFieldName() const { return FEditFieldName; }
  void SetEditFieldName(const std::string& Value) { FEditFieldName = Trim(Value); }
  const std::string& GetDisplayExpr() const { return FDisplayExpr; }
  void SetDisplayExpr(const std::string& Value) { FDisplayExpr = Trim(Value); }
  const std::string& GetSaveFieldName() const { return FSaveFieldName; }
  void SetSaveFieldName(const std::string& Value) { FSaveFieldName = Trim(Value); }
  const std::string& GetSaveRule() const { return FSaveRule; }
  void SetSaveRule(const std::string& Value) { FSaveRule = Trim(Value); }
  const std::string& GetEditorName() const { return FEditorName; }
  void SetEditorName(const std::string& Value) { FEditorName = Trim(Value); }
  // The stored identity, without the column-title fallback.
  const std::string& GetStoredCellIdentity() const { return FCellIdentity; }
  void SetCellIdentity(const std::string& Value) { FCellIdentity = Trim(Value); }
  TVelaDBCellFormat& GetCellFormat() { return FCellFormat; }
  const TVelaDBCellFormat& GetCellFormat() const { return FCellFormat; }
  // Made on first use: most cells of a large setting never have any.
  TVelaExtPropDefs* GetExtPropDefs() const;
  bool HasExtPropDefs() const { return FExtPropDefs && FExtPropDefs->GetCount() > 0; }

protected:
  [[noreturn]] void RaiseFieldError(int Kind, const char* Fmt, const std::string& Text) const;
  void CheckFieldName(const std::string& Name, int Kind, const char* Message);

  std::string FEditFieldName, FDisplayExpr, FSaveFieldName, FSaveRule, FEditorName, FCellIdentity;
  TVelaDBCellFormat FCellFormat;
  mutable Ref<TVelaExtPropDefs> FExtPropDefs;
  std::unique_ptr<TVelaDBGridSettingParser> FDisplayParser;
  std::unique_ptr<TVelaDBGridSettingParser> FSaveRuleParser;
  bool FIsFieldRef = false;
};

// The field setting of column i of a band.
class TVelaDBFieldSetting : public TVelaDBCustomFieldSetting {
public:
  explicit TVelaDBFieldSetting(TVelaDBFieldSettings* Owner) : FOwner(Owner) {}

  uint8_t GetResultDataType() override;
  bool InDesignState() const override;
  int GetColIndex() const override;
  int GetBandIndex() const override;
  std::string GetBandDisplayName() const override;
  void NotifyChanged() override;
  TVelaDBGridSetting* GetGridSetting() const override;
  std::string GetCellIdentity() const override;
  Ref<IVelaTable> GetTable() const override;
  Ref<IVelaTableSchema> GetTableSchema() const override;

  TVelaDBTableSetting* GetBand() const;
  // Left out by the files: nothing differs from a new field setting.
  bool IsDefault() const;
  // The identity a cell has without one of its own: the column's title text.
  std::string GetCellIdentityDefault() const;

private:
  TVelaDBFieldSettings* FOwner;
};

// A field setting of a record form (label and value positions). No owner
// of this kind exists here; it stands alone with an optional table.
class TVelaDBRecordFieldSetting : public TVelaDBCustomFieldSetting {
public:
  explicit TVelaDBRecordFieldSetting(TVelaDBGridSetting* Setting = nullptr, Ref<IVelaTable> Table = nullptr);

  uint8_t GetResultDataType() override;
  bool GetIsLabel() const override { return FIsLabel; }
  void SetIsLabel(bool Value) override { FIsLabel = Value; }
  bool InDesignState() const override;
  int GetColIndex() const override { return FPosition; }
  int GetBandIndex() const override { return -1; }
  std::string GetBandDisplayName() const override;
  void NotifyChanged() override {}
  TVelaDBGridSetting* GetGridSetting() const override { return FSetting; }
  Ref<IVelaTable> GetTable() const override { return FTable; }
  Ref<IVelaTableSchema> GetTableSchema() const override;
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) const override;

  VELADB_STR_PROPERTY(Condition)
  VELADB_PROPERTY(int32_t, Position, 0)

private:
  TVelaDBGridSetting* FSetting;
  Ref<IVelaTable> FTable;
  bool FIsLabel = false;
};

// The N field settings of a band, one per column.
class TVelaDBFieldSettings {
public:
  explicit TVelaDBFieldSettings(TVelaDBTableSetting* Band) : FBand(Band) {}
  int Count() const { return int(FItems.size()); }
  TVelaDBFieldSetting* Items(int Index) const;
  int IndexOf(const TVelaDBFieldSetting* Item) const;
  TVelaDBTableSetting* GetBand() const { return FBand; }
  // Matrix edits; only the column operations of the setting call them.
  TVelaDBFieldSetting* Insert(int Index);
  // N new field settings at the end (a new band's, one per column).
  void Append(int N);
  void Delete(int Index);
  void Move(int CurIndex, int NewIndex);

private:
  TVelaDBTableSetting* FBand;
  std::vector<std::unique_ptr<TVelaDBFieldSetting>> FItems;
};

// One cell of a header or total row.
class TVelaDBExpandRowFieldSetting : public TVelaDBBlockCell {
public:
  explicit TVelaDBExpandRowFieldSetting(TVelaDBExpandRowFieldSettings* Owner);
  virtual ~TVelaDBExpandRowFieldSetting();
  TVelaDBExpandRowFieldSetting(const TVelaDBExpandRowFieldSetting&) = delete;
  TVelaDBExpandRowFieldSetting& operator=(const TVelaDBExpandRowFieldSetting&) = delete;

  virtual void Prepare();
  void Unprepare();
  int GetColIndex() const;
  int GetBandIndex() const;
  std::string GetBandDisplayName() const;
  bool IsFixed() const;
  int GetVarCodeCount() const;
  const std::string& GetVarCodes(int Index) const;
  bool IsDefault() const;
  TVelaDBExpandRowFieldSettings* GetOwner() const { return FOwner; }
  TVelaDBGridSettingParser* GetParser() const { return FParser.get(); }
  uint8_t GetResultDataType() const { return FResultDataType; }
  bool GetIsConst() const { return FIsConst; }

  VELADB_PROPERTY(int32_t, MergeID, 0)
  VELADB_STR_PROPERTY(Value)

public:
  TVelaDBCellFormat& GetCellFormat() { return FCellFormat; }
  const TVelaDBCellFormat& GetCellFormat() const { return FCellFormat; }

protected:
  // Compiles Value; failures leave the cell without a parser and raise.
  void Compile();

  TVelaDBExpandRowFieldSettings* FOwner;
  TVelaDBCellFormat FCellFormat;
  std::unique_ptr<TVelaDBGridSettingParser> FParser;
  uint8_t FResultDataType = 12;
  bool FIsConst = true;
};

class TVelaDBHeaderRowFieldSetting : public TVelaDBExpandRowFieldSetting {
public:
  using TVelaDBExpandRowFieldSetting::TVelaDBExpandRowFieldSetting;
  void Prepare() override;
};

class TVelaDBTotalRowFieldSetting : public TVelaDBExpandRowFieldSetting {
public:
  using TVelaDBExpandRowFieldSetting::TVelaDBExpandRowFieldSetting;
  void Prepare() override;
};

// One header or total row of a band: N cells.
class TVelaDBExpandRowFieldSettings {
public:
  explicit TVelaDBExpandRowFieldSettings(TVelaDBTableSetting* Band) : FBand(Band) {}
  virtual ~TVelaDBExpandRowFieldSettings();
  TVelaDBExpandRowFieldSettings(const TVelaDBExpandRowFieldSettings&) = delete;
  TVelaDBExpandRowFieldSettings& operator=(const TVelaDBExpandRowFieldSettings&) = delete;

  // A new cell of the row's kind, inside Block when one is given.
  virtual TVelaDBExpandRowFieldSetting* CreateCell(TVelaDBCellBlock* Block = nullptr);

  int Count() const { return int(FCells.size()); }
  TVelaDBExpandRowFieldSetting* Cells(int Index) const;
  int IndexOf(const TVelaDBExpandRowFieldSetting* Cell) const;
  void SetCellCount(int N);
  std::vector<std::string> GetValues() const;
  TVelaDBTableSetting* GetBand() const { return FBand; }
  void InsertCell(int Index);
  void DeleteCell(int Index);
  void MoveCell(int CurIndex, int NewIndex);
  void Prepare();
  void Unprepare();
  void ReadFromStream(TStream& Stream);
  void WriteToStream(TStream& Stream) const;

  VELADB_PROPERTY(int32_t, RowHeight, 18)
  // Copied by the grid's data source into the row nodes it builds.
  VELADB_PROPERTY(bool, Flag, true)

private:
  TVelaDBTableSetting* FBand;
  std::vector<std::unique_ptr<TVelaDBExpandRowFieldSetting>> FCells;
};

class TVelaDBHeaderRowFieldSettings : public TVelaDBExpandRowFieldSettings {
public:
  using TVelaDBExpandRowFieldSettings::TVelaDBExpandRowFieldSettings;
  TVelaDBExpandRowFieldSetting* CreateCell(TVelaDBCellBlock* Block = nullptr) override {
    return Block ? new (*Block) TVelaDBHeaderRowFieldSetting(this) : new TVelaDBHeaderRowFieldSetting(this);
  }
};

class TVelaDBTotalRowFieldSettings : public TVelaDBExpandRowFieldSettings {
public:
  using TVelaDBExpandRowFieldSettings::TVelaDBExpandRowFieldSettings;
  TVelaDBExpandRowFieldSetting* CreateCell(TVelaDBCellBlock* Block = nullptr) override {
    return Block ? new (*Block) TVelaDBTotalRowFieldSetting(this) : new TVelaDBTotalRowFieldSetting(this);
  }
};
