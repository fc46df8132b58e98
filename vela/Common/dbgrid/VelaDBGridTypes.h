// What every unit of the grid setting shares: the forward declarations of
// the model, the colour and enumeration values the files store, the value
// callback through which a grid feeds compiled expressions, and the
// exceptions of the model.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LumenClasses.h"
#include "LumenGridTypes.h"
#include "SysUtils.h"
#include "VelaException.h"
#include "VelaIntf.h"

class IKexVarNode;

class TVelaDBCustomGridSetting;
class TVelaDBGridSetting;
class TVelaDBColSettings;
class TVelaDBColSetting;
class TVelaDBTitleRows;
class TVelaDBTitleRow;
class TVelaDBTitleCell;
class TVelaDBFilterRows;
class TVelaDBFilterRow;
class TVelaDBFilterCell;
class TVelaDBTableSettings;
class TVelaDBTableSetting;
class TVelaDBCellFormat;
class TVelaDBCustomFieldSetting;
class TVelaDBFieldSetting;
class TVelaDBFieldSettings;
class TVelaDBExpandRowFieldSettings;
class TVelaDBExpandRowFieldSetting;
class TVelaDBHeaderRowFieldSettings;
class TVelaDBTotalRowFieldSettings;
class TVelaDBCustomGridRules;
class TVelaDBGridRules;
class TVelaDBGridRule;
class TVelaDBGridSettingParser;

// The window background as the setting files store it (a system colour in
// the form the files have always used, not the grid family's own marker).
constexpr TColor VelaDBWindowColor = TColor(0xFF000005u);
constexpr TColor VelaDBBtnFaceColor = TColor(0xFF00000Fu);

enum TPersistentStyle : uint8_t { psFromDFM = 0, psFromFile = 1 };

enum TVelaCellSuitType : uint8_t { cstFixed = 0, cstSuitRowHeight = 1, cstSuitColWidth = 2, cstFitColWidth = 3 };
constexpr int VelaCellSuitTypeCount = 4;
extern const char* const VelaCellSuitTypeNames[VelaCellSuitTypeCount];
extern const char* const VelaCellSuitTypeDescriptions[VelaCellSuitTypeCount];
std::string CellSuitTypeToName(TVelaCellSuitType Value);
// A whole number is the ordinal, else the name ignoring case; empty text
// gives cstFixed. False for anything else (and for an ordinal out of range).
bool TryNameToCellSuitType(const std::string& Text, TVelaCellSuitType& Value);
TVelaCellSuitType NameToCellSuitType(const std::string& Text);

// The grid's answer for a variable of a compiled expression: it writes the
// value into Node->GetData(). Row and Col are those of the evaluation; List
// is a scratch list emptied after each evaluation (nil where none is kept).
using TVelaDBGridQueryValueEvent =
    std::function<void(int Row, int Col, TLumenInterfaceList* List, IVelaRecord* Record, IKexVarNode* Node)>;

// The grid side of a setting: what the setting asks of the grids that show
// it. A grid registers itself with AttachGrid.
class IVelaDBGridSettingClient {
public:
  virtual void RefreshColumns(const std::vector<int>& Columns) = 0;
  virtual void RefreshFieldSetting(TVelaDBFieldSetting* FieldSetting) = 0;
  virtual void RefreshTitleCell(TVelaDBTitleCell* Cell) = 0;
  virtual void RepaintGrid() = 0;
  // The model of the grid's data source (its first view provider); nil
  // without one.
  virtual Ref<IVelaModel> GetGridModel() = 0;

protected:
  ~IVelaDBGridSettingClient() = default;
};

class EVelaDBColSettingException : public Exception {
  using Exception::Exception;
};

// Failures of field settings: the column and band of the failing setting.
class EVelaDBFieldSettingException : public Exception {
public:
  EVelaDBFieldSettingException(std::string Msg, int ColIndex, int BandIndex)
      : Exception(std::move(Msg)), ColIndex(ColIndex), BandIndex(BandIndex) {}
  int ColIndex;
  int BandIndex;
};
#define VELADB_FIELD_EXCEPTION(Name)                   \
  class Name : public EVelaDBFieldSettingException {   \
    using EVelaDBFieldSettingException::EVelaDBFieldSettingException; \
  };
VELADB_FIELD_EXCEPTION(EVelaDBFieldNameException)
VELADB_FIELD_EXCEPTION(EVelaDBDisplayExprException)
VELADB_FIELD_EXCEPTION(EVelaDBSaveFieldNameException)
VELADB_FIELD_EXCEPTION(EVelaDBSaveRuleException)
VELADB_FIELD_EXCEPTION(EVelaDBHeaderRowExprException)
VELADB_FIELD_EXCEPTION(EVelaDBTotalRowExprException)
#undef VELADB_FIELD_EXCEPTION

class EVelaDBGridRuleException : public Exception {
public:
  EVelaDBGridRuleException(std::string Msg, int RuleIndex, int BandIndex)
      : Exception(std::move(Msg)), RuleIndex(RuleIndex), BandIndex(BandIndex) {}
  int RuleIndex;
  int BandIndex;
};
class EVelaDBGridRuleRecordConditionException : public EVelaDBGridRuleException {
  using EVelaDBGridRuleException::EVelaDBGridRuleException;
};
class EVelaDBGridRuleFieldConditionException : public EVelaDBGridRuleException {
  using EVelaDBGridRuleException::EVelaDBGridRuleException;
};

// A stored property with a plain getter and setter.
#define VELADB_PROPERTY(Type, Name, Initial)          \
public:                                               \
  Type Get##Name() const { return F##Name; }          \
  void Set##Name(Type Value) { F##Name = Value; }     \
                                                      \
private:                                              \
  Type F##Name = Initial;

#define VELADB_STR_PROPERTY(Name)                                   \
public:                                                             \
  const std::string& Get##Name() const { return F##Name; }          \
  void Set##Name(const std::string& Value) { F##Name = Value; }     \
                                                                    \
private:                                                            \
  std::string F##Name;
