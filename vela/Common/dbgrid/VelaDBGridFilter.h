// The column filter of the data-bound grid: what the user types into a
// column's filter cell becomes a condition of the engine's expression
// language over the column's field, and a stored condition reads back into
// the parts the filter editor shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KexIntf.h"
#include "VelaIntf.h"

class TVelaDBCustomFieldSetting;

// Rewrites a column's field reference into an expression over the base
// table: foreign-key paths spelled out, calculated fields replaced by their
// own expressions.
class TVelaCalcExprTransfer {
public:
  TVelaCalcExprTransfer(const std::string& Expr, const std::string& Prefix, bool CalcMode,
                        const Ref<IVelaTable>& Table);
  TVelaCalcExprTransfer(const TVelaCalcExprTransfer&) = delete;
  TVelaCalcExprTransfer& operator=(const TVelaCalcExprTransfer&) = delete;

  std::string Transfer();
  bool GetValid() const { return FValid; }

  static void TransferExpr(const std::string& Expr, const std::string& Prefix, bool CalcMode,
                           const Ref<IVelaTable>& Table, std::string& Result);
  // False when the column's reference touches what no filter can reach
  // (grid context variables, condition-macro references) or cannot be read.
  static bool IsCalcFieldFilterable(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                                    bool CalcMode);

private:
  void WriteVar(IKexNode* Node, std::string& Token);

  Ref<IKexParser> FParser;
  std::string FExpr;
  Ref<IVelaTable> FTable;
  std::string FPrefix;
  bool FValid = true;
  bool FCalcMode = false;
};

class TVelaDBGridFilterParser {
public:
  TVelaDBGridFilterParser(TVelaDBCustomFieldSetting* FieldSetting, const std::string& Text, bool UseCalc,
                          const Ref<IVelaTable>& Table);
  TVelaDBGridFilterParser(const TVelaDBGridFilterParser&) = delete;
  TVelaDBGridFilterParser& operator=(const TVelaDBGridFilterParser&) = delete;

  // Raises when an input with '@' does not give a Boolean.
  static void CheckFilterInput(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                               const std::string& Text, bool UseCalc);
  // The engine condition of one filter cell; empty when the input adds none.
  static void BuildFilterText(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                              std::string& Filter, const std::string& Text, bool UseCalc);
  // 0 true, 1 false, 2 all.
  static void ParseBooleanFilter(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table, int& State,
                                 const std::string& Text, bool UseCalc);
  static bool ParseDateRangeFilter(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                                   double& EndDate, double& StartDate, const std::string& Text, bool UseCalc);
  static bool ParseEnumFilter(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                              std::vector<int>& Values, const std::string& Text, bool UseCalc);
  static bool ParseStringFilter(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTable>& Table,
                                std::vector<std::string>& Values, const std::string& Text, bool UseCalc);
  // The list form of an input: optional square brackets, values split at
  // the commas that stand outside quotes.
  static void SplitFilterValues(const std::string& Text, std::vector<std::string>& Values);

  const std::string& GetFieldExpr() const { return FFieldExpr; }
  uint8_t GetValueType() const { return FValueType; }

private:
  void Compile();
  std::string Build();
  bool ReadEnum(std::vector<int>& Values);

  [[maybe_unused]] TVelaDBCustomFieldSetting* FFieldSetting;
  Ref<IKexParser> FParser;
  Ref<IVelaTable> FTable;
  std::string FText;
  bool FIsEnum = false;
  std::string FFieldExpr;
  [[maybe_unused]] bool FUseCalc = false;
  Ref<IVelaFieldSchema> FFieldSchema;
  uint8_t FValueType = edtString;
};

// The column's field name: the display expression without '=' and one
// '#' or '&', else the edit field name without one '#' or '&'.
std::string FilterColumnFieldName(TVelaDBCustomFieldSetting* FieldSetting);
