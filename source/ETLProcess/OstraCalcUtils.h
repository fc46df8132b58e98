// The third step of a quantity job: the quantity indicators of the project
// (per indicator element, per concrete-and-formwork indicator, and a pivot
// table of quantities per floor for each summary model) computed from the
// result model into a model made from the index template.
#pragma once

#include <string>
#include <vector>

#include "LumenHashUtils.h"
#include "OstraTypes.h"
#include "PellClientFram.h"
#include "VelaIntf.h"

// One dimension of an element filter: the element-quantity field and the
// values it may hold.
struct TDimFilter {
  std::string Field;
  std::vector<std::string> Values;
};

// An element filter, as the conditions that select the element-quantity
// rows and as the query text that states them (values kept inside their
// literals). Empty when the row names no usable dimension.
struct TQtyWhere {
  std::vector<TDimFilter> Parts;
  std::string Text;
  bool Empty() const { return Parts.empty(); }
};

// A text as a quoted query literal: inner single quotes doubled.
std::string QuotedStr(const std::string& Text);

class TOstraIndexCalculator {
public:
  static void Calculate(const std::string& QtyProjID, const std::string& BaseURL, const std::string& StepName,
                        const Ref<IVelaModel>& EtlModel, IMainFrame* Sink, Ref<IVelaModel>& IndexModel);

  // The dimension names and the fields they select.
  static const char* DimField(const std::string& DimName);
  static TQtyWhere BuildWhere(const std::string& Name, const std::string& DimName, const std::string& OtherDim,
                              const std::string& Options);

private:
  struct TQtyRow {
    std::string Fields[6];
    double Quantity;
  };
  TOstraIndexCalculator() = default;
  void Run();
  bool Cancelled() { return FSink && FSink->IsCancelled(); }
  void Progress(int Percent);
  Ref<IVelaTable> Index(const std::string& Name);
  Ref<IVelaTable> Etl(const std::string& Name);
  // What names the table for the user, by what the calculation needs it for.
  void ReadServerTable(const std::string& Name, const char* What);
  std::vector<std::string> ModelsOf(const std::string& Types, bool WithEmpty);
  void CopyElements(const std::vector<std::string>& Models, const std::string& Target);
  void LoadParams();
  bool Select(const TQtyWhere& Where, const char* QtyType, double& Sum);
  bool Denominator(const Ref<IVelaRecord>& Row, double& Value);
  void CalcProjElements();
  void CalcSctElements();
  void CalcPivotTables();

  std::string FQtyProjID, FBaseURL, FStepName;
  IMainFrame* FSink = nullptr;
  Ref<IVelaModel> FEtl, FIndex;
  Ref<IVelaDatabase> FEtlDB, FIndexDB;
  TStrKeyStrHash FParams{257, false};
  std::vector<TQtyRow> FQtyRows;
};
