// The rules of a band: per kind, the first enabled rule whose record and
// field conditions hold for a cell (or an operation) gives the grid its
// font, colour, lines, edit state or refusal. The kind index keeps the
// enabled rules of each kind in list order so that a look-up never walks
// rules of other kinds.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "VelaDBGridSettingFieldParser.h"
#include "VelaDBGridSettingParser.h"
#include "VelaDBGridTypes.h"

class TVelaDBGridSettingFieldParser;

enum TVelaGridRuleType : uint8_t {
  grtFont = 0,
  grtBackColor,
  grtEditStyle,
  grtBoundLine,
  grtAlignment,
  grtMargin,
  grtReadonly,
  grtCanFocus,
  grtHandleSymbol,
  grtImage,
  grtComment,
  grtVisible,
  grtMerge,
  grtRejectDelete,
  grtRejectInsert,
  grtRejectInsertChild,
  grtRejectMove,
  grtRejectLevel,
  grtEditForm,
  grtClearCell,
};
constexpr int VelaGridRuleTypeCount = 20;

std::string RuleTypeToName(TVelaGridRuleType Kind);
// A whole number is the ordinal; else the enumeration name ignoring case;
// empty text gives 0 (grtFont). False for an unknown name or an ordinal out
// of range.
bool TryNameToRuleType(const std::string& Text, int& Kind);
int NameToRuleType(const std::string& Text);

// Whether a rule the look-up found is one the caller wants (the grid
// compares an operation with a reject rule's properties).
using TVelaDBGridRuleFilter = std::function<bool(TVelaDBGridRule* Rule)>;

class TVelaDBGridRule {
public:
  explicit TVelaDBGridRule(TVelaDBCustomGridRules* Owner);
  virtual ~TVelaDBGridRule();
  TVelaDBGridRule(const TVelaDBGridRule&) = delete;
  TVelaDBGridRule& operator=(const TVelaDBGridRule&) = delete;

  virtual void Prepare();
  virtual void ReadFromStream(TStream& Stream);
  virtual void WriteToStream(TStream& Stream);
  virtual bool IsDisplayRule() const { return false; }
  virtual bool Match(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaField>& Field, int Col, int Row,
                     const TVelaDBGridQueryValueEvent& Callback, TObject* Grid);
  virtual TVelaGridRuleType GetRuleType() const = 0;

  void Unprepare();
  int GetIndex() const;
  int GetBandIndex() const;
  std::string GetBandDisplayName() const;
  TVelaDBCustomGridRules* GetOwner() const { return FOwner; }

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  bool GetEnable() const { return FEnable; }
  // A change re-indexes the rule's kind.
  void SetEnable(bool Value);
  const std::string& GetRecordCondition() const { return FRecordCondition; }
  void SetRecordCondition(const std::string& Value);
  const std::string& GetFieldCondition() const { return FFieldCondition; }
  void SetFieldCondition(const std::string& Value);
  TVelaDBGridSettingParser* GetRecordParser() const { return FRecordParser.get(); }
  TVelaDBGridSettingFieldParser* GetFieldParser() const { return FFieldParser.get(); }

protected:
  TVelaDBCustomGridRules* FOwner;

private:
  bool MatchRecord(int Col, int Row, const TVelaDBGridQueryValueEvent& Callback);
  bool MatchField(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaField>& Field, int Col, int Row,
                  const TVelaDBGridQueryValueEvent& Callback);

  std::string FName;
  bool FEnable = true;
  std::string FRecordCondition;
  std::string FFieldCondition;
  std::unique_ptr<TVelaDBGridSettingParser> FRecordParser;
  std::unique_ptr<TVelaDBGridSettingFieldParser> FFieldParser;
};

#define VELADB_RULE_CLASS(Class, Base, Kind, Display)                               \
  class Class : public Base {                                                       \
  public:                                                                           \
    using Base::Base;                                                               \
    TVelaGridRuleType GetRuleType() const override { return Kind; }                 \
    bool IsDisplayRule() const override { return Display; }                         \
    void ReadFromStream(TStream& Stream) override;                                  \
    void WriteToStream(TStream& Stream) override;

class TVelaDBFontRule : public TVelaDBGridRule {
public:
  using TVelaDBGridRule::TVelaDBGridRule;
  TVelaGridRuleType GetRuleType() const override { return grtFont; }
  bool IsDisplayRule() const override { return true; }
  void ReadFromStream(TStream& Stream) override;
  void WriteToStream(TStream& Stream) override;
  const std::string& GetFontName() const { return FFontName; }
  void SetFontName(const std::string& Value) { FFontName = Value; }
  VELADB_PROPERTY(int32_t, FontSize, 9)
  VELADB_PROPERTY(TColor, FontColor, 0)
  VELADB_PROPERTY(uint8_t, FontStyles, 0)
private:
  std::string FFontName = "宋体";
};

VELADB_RULE_CLASS(TVelaDBBackColorRule, TVelaDBGridRule, grtBackColor, true)
  VELADB_PROPERTY(TColor, BackColor, VelaDBBtnFaceColor)
};

VELADB_RULE_CLASS(TVelaDBEditStyleRule, TVelaDBGridRule, grtEditStyle, false)
  VELADB_PROPERTY(uint8_t, EditStyle, 0)
};

VELADB_RULE_CLASS(TVelaDBBoundLineRule, TVelaDBGridRule, grtBoundLine, true)
  VELADB_PROPERTY(uint8_t, RightLine, 0)
  VELADB_PROPERTY(uint8_t, BottomLine, 0)
  VELADB_PROPERTY(uint8_t, Diagonal, 0)
  VELADB_PROPERTY(uint8_t, AntiDiagonal, 0)
};

VELADB_RULE_CLASS(TVelaDBAlignRule, TVelaDBGridRule, grtAlignment, true)
  VELADB_PROPERTY(uint8_t, HorzAlignment, 0)
  VELADB_PROPERTY(uint8_t, VertAlignment, 3)
};

VELADB_RULE_CLASS(TVelaDBMarginRule, TVelaDBGridRule, grtMargin, true)
  VELADB_PROPERTY(uint8_t, LeftMargin, 2)
  VELADB_PROPERTY(uint8_t, RightMargin, 2)
  VELADB_PROPERTY(uint8_t, TopMargin, 2)
  VELADB_PROPERTY(uint8_t, BottomMargin, 2)
};

VELADB_RULE_CLASS(TVelaDBReadonlyRule, TVelaDBGridRule, grtReadonly, false)
  VELADB_PROPERTY(bool, Readonly, true)
};

VELADB_RULE_CLASS(TVelaDBCanFocusRule, TVelaDBGridRule, grtCanFocus, false)
  VELADB_PROPERTY(bool, CanFocus, true)
};

VELADB_RULE_CLASS(TVelaDBHandleSymbolRule, TVelaDBGridRule, grtHandleSymbol, false)
  VELADB_PROPERTY(bool, HandleSymbol, false)
};

VELADB_RULE_CLASS(TVelaDBImageRule, TVelaDBGridRule, grtImage, true)
  VELADB_PROPERTY(int32_t, ImageIndex, -1)
  VELADB_PROPERTY(uint8_t, ImageLayout, 0)
};

VELADB_RULE_CLASS(TVelaDBCommentRule, TVelaDBGridRule, grtComment, false)
  VELADB_PROPERTY(bool, ShowComment, false)
  VELADB_STR_PROPERTY(Comment)
};

VELADB_RULE_CLASS(TVelaDBVisibleRule, TVelaDBGridRule, grtVisible, true)
  VELADB_STR_PROPERTY(InVisibleText)
};

VELADB_RULE_CLASS(TVelaDBMergeRule, TVelaDBGridRule, grtMerge, true)
public:
  const std::string& GetMergeExpr() const { return FMergeExpr; }
  // Empty (after trimming) raises "合并表达式不能为空".
  void SetMergeExpr(const std::string& Value);
  // Only for readers of stored settings, where an absent value is the
  // format's empty default rather than a user's edit.
  void StoreMergeExpr(const std::string& Value) { FMergeExpr = Value; }

private:
  std::string FMergeExpr;
};

VELADB_RULE_CLASS(TVelaDBRejectRule, TVelaDBGridRule, grtRejectDelete, false)
  VELADB_PROPERTY(int32_t, IsTree, 0)
};

VELADB_RULE_CLASS(TVelaDBRejectDeleteRule, TVelaDBRejectRule, grtRejectDelete, false)
};

VELADB_RULE_CLASS(TVelaDBRejectInsertChildRule, TVelaDBRejectRule, grtRejectInsertChild, false)
  VELADB_PROPERTY(int32_t, IsBefore, 0)
  VELADB_STR_PROPERTY(TableNames)
};

VELADB_RULE_CLASS(TVelaDBRejectInsertRule, TVelaDBRejectInsertChildRule, grtRejectInsert, false)
  VELADB_PROPERTY(int32_t, Level, -1)
};

VELADB_RULE_CLASS(TVelaDBRejectMoveRule, TVelaDBRejectRule, grtRejectMove, false)
  VELADB_PROPERTY(int32_t, IsMoveUp, 0)
  VELADB_PROPERTY(int32_t, IncludeChild, 0)
};

VELADB_RULE_CLASS(TVelaDBRejectLevelRule, TVelaDBRejectRule, grtRejectLevel, false)
  VELADB_PROPERTY(int32_t, IsLevelUp, 0)
  VELADB_PROPERTY(int32_t, IsFixPos, 0)
};

// The rule's own "Enable" (whether the edit form may be used), kept apart
// from the rule's Enable under another name.
VELADB_RULE_CLASS(TVelaDBEditFormRule, TVelaDBGridRule, grtEditForm, false)
  VELADB_PROPERTY(bool, FormEnable, true)
};

VELADB_RULE_CLASS(TVelaDBClearCellRule, TVelaDBGridRule, grtClearCell, false)
  VELADB_PROPERTY(bool, AllowClear, true)
};

#undef VELADB_RULE_CLASS

class TVelaDBCustomGridRules {
public:
  TVelaDBCustomGridRules();
  virtual ~TVelaDBCustomGridRules();
  TVelaDBCustomGridRules(const TVelaDBCustomGridRules&) = delete;
  TVelaDBCustomGridRules& operator=(const TVelaDBCustomGridRules&) = delete;

  virtual bool InDesignState() const { return false; }
  virtual Ref<IVelaTable> GetTable() const { return nullptr; }
  virtual int GetBandIndex() const { return -1; }
  virtual Ref<IVelaTableSchema> GetTableSchema() const { return nullptr; }
  virtual TVelaDBGridSetting* GetGridSetting() const = 0;
  // The band's display name for messages; empty without a band.
  virtual std::string GetBandDisplayName() const { return std::string(); }

  int Count() const { return int(FItems.size()); }
  TVelaDBGridRule* Items(int Index) const;
  int IndexOf(const TVelaDBGridRule* Rule) const;
  // Nil for a kind outside 0..19.
  TVelaDBGridRule* Add(int Index, int Kind);
  void Clear();
  void Reindex(TVelaGridRuleType Kind);
  // Between BeginUpdate and EndUpdate (nested), additions and switched rules
  // leave the kind index alone; the last EndUpdate builds it once. Reading
  // a band's rules goes through here, so it is linear in its rules.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();
  const std::vector<TVelaDBGridRule*>& KindIndex(TVelaGridRuleType Kind) const { return FKindIndex[Kind]; }
  void Prepare();
  void Unprepare();
  TVelaDBGridRule* FindRule(TVelaGridRuleType Kind, TVelaDBCustomFieldSetting* FieldSetting,
                            const TVelaDBGridRuleFilter& Filter, int Row, int Col, IVelaRecord* Record,
                            const Ref<IVelaField>& Field, const TVelaDBGridQueryValueEvent& Callback,
                            TObject* Grid);
  void ReadFromStream(TStream& Stream);
  void WriteToStream(TStream& Stream);

private:
  friend class TVelaDBGridRule;
  void EnableChanged(TVelaDBGridRule* Rule);

  std::vector<std::unique_ptr<TVelaDBGridRule>> FItems;
  std::array<std::vector<TVelaDBGridRule*>, VelaGridRuleTypeCount> FKindIndex;
  int FUpdating = 0;
};

// BeginUpdate for a scope, ended also when the scope is left by an error.
class TVelaDBGridRulesUpdate {
public:
  explicit TVelaDBGridRulesUpdate(TVelaDBCustomGridRules& Rules) : FRules(Rules) { FRules.BeginUpdate(); }
  ~TVelaDBGridRulesUpdate() { FRules.EndUpdate(); }
  TVelaDBGridRulesUpdate(const TVelaDBGridRulesUpdate&) = delete;
  TVelaDBGridRulesUpdate& operator=(const TVelaDBGridRulesUpdate&) = delete;

private:
  TVelaDBCustomGridRules& FRules;
};

// The rules of one band.
class TVelaDBGridRules : public TVelaDBCustomGridRules {
public:
  explicit TVelaDBGridRules(TVelaDBTableSetting* Band) : FBand(Band) {}
  bool InDesignState() const override;
  Ref<IVelaTable> GetTable() const override;
  int GetBandIndex() const override;
  Ref<IVelaTableSchema> GetTableSchema() const override;
  TVelaDBGridSetting* GetGridSetting() const override;
  std::string GetBandDisplayName() const override;
  TVelaDBTableSetting* GetBand() const { return FBand; }

private:
  TVelaDBTableSetting* FBand;
};
