// The field condition of a rule: a Boolean expression over the properties
// of the cell's field and field setting (its name, kind, null state, title,
// identities, extension properties), evaluated per cell.
#pragma once

#include <string>

#include "KexIntf.h"
#include "VelaDBGridTypes.h"

constexpr int VelaFieldVarFirst = 1000;
constexpr int VelaFieldVarReadonly = 1004;
constexpr int VelaFieldVarExtProps = -100;

struct TVelaDBFieldVarDesc {
  const char* Name;
  const char* Description;
  uint8_t DataType;
};
// The nineteen names, their ids being 1000 + the position.
extern const TVelaDBFieldVarDesc VelaDBFieldVars[19];

class TVelaDBGridSettingFieldParser {
public:
  // The parser comes from the expression engine of the band table's model.
  TVelaDBGridSettingFieldParser(const Ref<IKexEngine>& Engine, TVelaDBGridSetting* Setting,
                                const std::string& Expression);
  TVelaDBGridSettingFieldParser(const TVelaDBGridSettingFieldParser&) = delete;
  TVelaDBGridSettingFieldParser& operator=(const TVelaDBGridSettingFieldParser&) = delete;

  void Evaluate(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaField>& Field, int Row, int Col);
  // The same with Callback in place of OnQueryValue for this evaluation.
  void Evaluate(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaField>& Field, int Row, int Col,
                const TVelaDBGridQueryValueEvent& Callback);
  uint8_t GetResultDataType() { return FParser->GetResultDataType(); }
  Ref<IKexData> GetResult() { return FParser->GetResult(); }

  TVelaDBGridQueryValueEvent OnQueryValue;

private:
  void ResolveVar(IKexVarNode* Node);
  void QueryVarValue(IKexVarNode* Node);
  std::string TitleName() const;

  Ref<IKexParser> FParser;
  [[maybe_unused]] TVelaDBGridSetting* FSetting;
  TVelaDBCustomFieldSetting* FFieldSetting = nullptr;
  IVelaField* FField = nullptr;
  const TVelaDBGridQueryValueEvent* FCallback = nullptr;
  int FRow = -1;
  int FCol = -1;
};
