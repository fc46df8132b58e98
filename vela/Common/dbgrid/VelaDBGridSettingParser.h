// One compiled expression of a grid setting. Names bind to the grid's
// context variables (tagged with negative ids), to fields of the band's
// table (tagged with their index) and to "@" data-source variables, whose
// current values are put into the text before it is parsed; when one of
// them changes the expression is parsed again and the owner is told. At
// evaluation time every value comes from the grid through the value
// callback, which reads the tags.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KexIntf.h"
#include "VelaDB.h"
#include "VelaDBGridTypes.h"

// Ids of the context variables.
constexpr int VelaVarLevel = -2;
constexpr int VelaVarRowNo = -3;
constexpr int VelaVarOrderNo = -4;
constexpr int VelaVarIsRoot = -5;
constexpr int VelaVarIsLeaf = -6;
constexpr int VelaVarIsTotal = -7;
constexpr int VelaVarIsLabel = -8;
constexpr int VelaVarCurrentRowNo = -9;
constexpr int VelaVarCellValue = -10;
constexpr int VelaVarRecNo = -11;
constexpr int VelaVarColNo = -12;
constexpr int VelaVarEditText = -50;
// A name the table's analysis resolves (a path); its info is registered.
constexpr int VelaVarPath = -1;
constexpr int VelaVarNestedTable = -100;

struct TVelaDBContextVarDesc {
  const char* Name;
  const char* Description;
};
// The ten names the column filter tells from field names, in their order.
extern const TVelaDBContextVarDesc VelaDBContextVars[10];

class TVelaDBGridSettingParser {
public:
  // Parsers are made through Create, which parses once the whole object
  // (and so its binding overrides) stands. An empty expression is a
  // programming error.
  template <class T = TVelaDBGridSettingParser>
  static std::unique_ptr<T> Create(TVelaDBGridSetting* Owner, const Ref<IVelaTable>& Table,
                                   const std::string& Expression) {
    std::unique_ptr<T> P(new T(Owner, Table, Expression));
    P->Start();
    return P;
  }
  TVelaDBGridSettingParser(TVelaDBGridSetting* Owner, const Ref<IVelaTable>& Table, const std::string& Expression);
  virtual ~TVelaDBGridSettingParser();
  TVelaDBGridSettingParser(const TVelaDBGridSettingParser&) = delete;
  TVelaDBGridSettingParser& operator=(const TVelaDBGridSettingParser&) = delete;

  virtual void ResolveVar(IKexVarNode* Node);
  virtual void ResolveVarLenient(IKexVarNode* Node);
  virtual void QueryVarValue(IKexVarNode* Node);

  void Evaluate(int Row, int Col, IVelaRecord* Record);
  // The same with Callback in place of OnQueryValue for this evaluation.
  void Evaluate(int Row, int Col, IVelaRecord* Record, const TVelaDBGridQueryValueEvent& Callback);
  uint8_t GetResultDataType();
  Ref<IKexData> GetResult();
  const Ref<IKexParser>& GetParser() const { return FParser; }
  int GetVarCodeCount() const { return int(FVarCodes.size()); }
  const std::string& GetVarCodes(int Index) const;
  // A code rewritten in the parse tree is rewritten in the list too, so
  // that what registers the codes registers what is evaluated.
  void SetVarCode(int Index, const std::string& Code);
  Ref<IVelaVarInfo> GetVarInfos(int Index) const;
  const std::string& GetExpression() const { return FExpression; }
  // The text parsed last (data-source variables replaced by values).
  const std::string& GetParsedText() const { return FParsedText; }
  void Reparse();
  // False while a data source the text names is inactive.
  bool CanEvaluate() const { return !FHandler || FHandler->CanEvaluate(); }
  // How many times the text has been parsed (the first parse counts).
  int GetParseCount() const { return FParseCount; }

  TVelaDBGridQueryValueEvent OnQueryValue;
  std::function<void(TVelaDBGridSettingParser*)> OnChange;

  int GetRow() const { return FRow; }
  int GetCol() const { return FCol; }
  IVelaRecord* GetRecord() const { return FRecord; }

protected:
  void Start();
  // The context variables; True when Node is one.
  bool ResolveContextVar(IKexVarNode* Node);
  // Field references of the band's table; False when the name is none.
  bool ResolveFieldRef(IKexVarNode* Node);
  void Register(const std::string& Code, const Ref<IVelaVarInfo>& Info);
  void Parse(const std::string& Text, bool Strict);

  TVelaDBGridSetting* FOwner;
  Ref<IVelaTable> FTable;
  std::string FExpression;
  std::string FText;
  std::string FParsedText;
  Ref<IKexParser> FParser;
  Ref<TVelaDataSourceVarHandler> FHandler;
  std::vector<std::string> FVarCodes;
  std::vector<Ref<IVelaVarInfo>> FVarInfos;
  int FRow = -1;
  int FCol = -1;
  IVelaRecord* FRecord = nullptr;
  int FParseCount = 0;
  Ref<TLumenInterfaceList> FScratch;
  const TVelaDBGridQueryValueEvent* FCallback = nullptr;
};

class TVelaDBGridSettingSaveRuleParser : public TVelaDBGridSettingParser {
public:
  using TVelaDBGridSettingParser::TVelaDBGridSettingParser;
  void ResolveVar(IKexVarNode* Node) override;
  void QueryVarValue(IKexVarNode* Node) override;
  const std::string& GetEditText() const { return FEditText; }
  void SetEditText(const std::string& Value) { FEditText = Value; }

private:
  std::string FEditText;
};

class TVelaDBGridSettingExpandRowParser : public TVelaDBGridSettingParser {
public:
  using TVelaDBGridSettingParser::TVelaDBGridSettingParser;
  void ResolveVar(IKexVarNode* Node) override;
};

// Rewrites the aggregate shorthands grid.sum(F) ... of a header or total
// value for its band; the text stays as it is without a bound view.
std::string RewriteGridAggregates(TVelaDBTableSetting* Band, const std::string& Text);
