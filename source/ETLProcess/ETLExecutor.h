// The second step of a quantity job: the extraction model turned into the
// result model (project, floors, area parameters and one summed quantity
// per element and quantity type) under the indicator server's rules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LumenHashUtils.h"
#include "OstraTypes.h"
#include "PellClientFram.h"
#include "VelaIntf.h"

// A key made of several texts; each is preceded by its byte count, so no
// two different lists of parts give the same key.
std::string JoinKey(std::initializer_list<std::string_view> Parts);

// Whether a floor's area counts in the building area (建筑面积) that the
// indicators divide by: the foundation (基础层) below ground and the roof
// (屋面层) above it do not. StartFloorNo ≤ 0 is below ground.
bool FloorCountsInBuildingArea(const std::string& Description, int StartFloorNo);


class TCondition : public TObject {
public:
  std::string QtyCodes, PropCodes, PropValues;
};

class TElementObject : public TObject {
public:
  Ref<IVelaRecord> Element;
  std::vector<Ref<IVelaRecord>> Props;
  std::vector<Ref<IVelaRecord>> Qtys;
};

class TElementTypeDic : public TObject {
public:
  std::string Description, ElementGroupName;
};

class TETLExcetuor {
public:
  // ResultModel is set only when the run completes; a cancelled run leaves
  // it as it was. Every failure (a rule table the server did not give, a
  // missing condition row, type or floor, a building area of 0) raises
  // EOstraException.
  static void Execute(const std::string& BaseURL, const Ref<IVelaModel>& SourceModel, const std::string& TenantID,
                      const std::string& StepName, const std::string& QtyProjID, IMainFrame* Sink, uint8_t Mode,
                      Ref<IVelaModel>& ResultModel);

private:
  TETLExcetuor() = default;
  bool Run();
  bool Cancelled() { return FSink && FSink->IsCancelled(); }
  void Progress(int Percent);
  Ref<IVelaTable> Source(const std::string& Name);
  Ref<IVelaTable> Result(const std::string& Name);
  // What names the table for the user, by what the run needs it for.
  void ReadServerTable(const std::string& TableName, const std::string& Target, const char* What);
  void LoadElements();
  void WriteQtyProj();
  void WriteOwnQtyProj();
  void WriteFloors();
  void WriteParams();
  void LoadTypeDict();
  void LoadConditions();
  void LoadElementTypes();
  void LoadWallTypes();
  void WriteElementQty();

  std::string FBaseURL, FTenantID, FQtyProjID, FStepName;
  IMainFrame* FSink = nullptr;
  uint8_t FMode = 0;
  Ref<IVelaModel> FSource, FResult;
  Ref<IVelaDatabase> FSourceDB, FResultDB;
  double FBelowArea = 0, FAboveArea = 0, FTotalArea = 0;
  std::vector<std::unique_ptr<TElementObject>> FElements;
  TStrKeyObjHash FConditions{257, true};
  TStrKeyHash FConditionKeys{257, false};
  TStrKeyStrHash FFloorMap{257, false};
  TStrKeyObjHash FTypeDict{257, true};
  TStrKeyStrHash FWallTypes{257, false};
  TStrKeyHash FElementTypes{257, false};
};
