// The cost indicators of the extracted pricing project and their upload.
#pragma once

#include <string>
#include <vector>

#include "DataCommon.h"
#include "LumenHashUtils.h"
#include "OstraSQLite.h"
#include "PellClientFram.h"

// A trade or level-4 section and the amount its share is taken of. The
// parts of its key are kept apart, so that names holding "-" stay whole.
class TSectionInfo : public TObject {
public:
  std::string Code;
  double Amount = 0;
  double BaseAmount = 0;
  std::string TradeID;
  std::string SectionID;
  std::string Name;
};

class TIndexCalc {
public:
  // Computes the indicators into Model's "tb_mciprojpbselement" and uploads
  // the project. True once the server took it; a failed sum, a total area
  // of 0, a missing project row and a failed or refused upload raise
  // EOstraException.
  static bool Calculate(TOstraConnection& Connection, const Ref<IVelaModel>& Model, const Ref<IVelaModel>& DictModel,
                        const std::string& StepName, IMainFrame* Sink, std::string& CategoryCode1,
                        std::string& CategoryCode3, std::string& McisingleProjID, double TotalAmount);

  // The audit request that follows a successful upload; raises with the
  // server's reason when it fails.
  static void StartExamine(IMainFrame* Sink, const std::string& StepName, const std::string& CategoryCode1,
                           const std::string& CategoryCode3, const std::string& McisingleProjID);

  TIndexCalc(TOstraConnection& Connection, const Ref<IVelaModel>& Model, const Ref<IVelaModel>& DictModel,
             const std::string& StepName, IMainFrame* Sink);

  static double Ratio(double Base, double Value) { return Base <= 1e-4 ? 0 : Value / Base; }
  // The where clause of a definition's code prefixes ("" for all) and its
  // parameters, one "prefix%" per comma-separated part.
  static std::string CodeCondition(const std::string& DimOptionValue, std::vector<std::string>& Params);

  double GetProjectTotal() const { return ProjectTotal; }
  double GetShareFactor() const;

  // The steps of Calculate before the upload.
  void Initialise(double ATotalAmount);
  void CalcParts();
  void CalcQuantities();

private:
  double Sum(const std::string& SQL, double Factor, const std::vector<std::string>& Params = {});
  void AddIndicator(const std::string& Code, const std::string& Name, const std::string& MeasureCode, double Value,
                    int ModelType, double PercentBase, const std::string& TradeID, const std::string& Section4ID,
                    const std::string& Section6ID, const std::string& BqItemCode9);
  void CalcTrades(double C);
  void CalcSection4();
  void CalcSection6();

  TOstraConnection& Connection;
  Ref<IVelaModel> Model;
  Ref<IVelaModel> DictModel;
  IMainFrame* Sink;
  std::string StepName;
  double ProjectTotal = 0;
  double WorkInSum = 0;
  double TotalAmount = 0;
  double TaxesWorkIn = 0;
  double FeesWorkIn = 0;
  int McisingleProjKey = 0;
  double FloorArea = 0;
  TStrKeyObjHash TradeMap{257, true};
  TStrKeyObjHash Section4Map{257, true};
  std::vector<QuantityInfo> QuantityDefs;
  Ref<IVelaTable> Elements;
};

class TDataUploader {
public:
  // False when the model has no project row (nothing is sent) or the server
  // did not take the upload.
  static bool Upload(const Ref<IVelaModel>& Model, const std::string& McisingleProjID);
};
