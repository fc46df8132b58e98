// The filter-row state of one data-bound grid: per column setting the text
// the user typed into the column's filter cell and the engine condition
// made from it, composed into the filter of the grid's first view. Both are
// text fields of a small in-memory model ("FilterDB": the tables
// "Condition" and "GenyCondition", one record each, field n for column
// setting n), so that a filter cell has a field behind it like a data cell.
#pragma once

#include <string>
#include <vector>

#include "VelaIntf.h"

class TVelaDBGrid;
class TVelaDBCustomFieldSetting;

class TVelaGridFilterDataSource {
public:
  explicit TVelaGridFilterDataSource(TVelaDBGrid* Grid);
  TVelaGridFilterDataSource(const TVelaGridFilterDataSource&) = delete;
  TVelaGridFilterDataSource& operator=(const TVelaGridFilterDataSource&) = delete;

  // Builds the state when the grid's data source is active and its setting
  // has a filter row; until then every read answers empty and every write
  // is ignored.
  void BuildModel();
  void EnsureModel();
  bool HasModel() const { return FModel != nullptr; }

  std::string GetConditionText(int ACol) const;
  std::string GetGeneratedText(int ACol) const;
  void SetCondition(int ACol, const std::string& Text);
  void SetGenerated(int ACol, const std::string& Text);
  // The field that holds the column's typed condition; nil without a model.
  Ref<IVelaField> GetConditionField(int ACol) const;
  // Applies and stores a new condition; the stored text again changes
  // nothing (letter case counts, as in the engine's text search).
  void ChangeCondition(int ACol, const std::string& Text);
  // The filter of all columns with Text as ACol's condition.
  std::string GetFilterText(int ACol, const std::string& Text);
  bool IsApplyUpdateColumn(int ACol);
  bool IsFilterable(int ACol);
  TVelaDBCustomFieldSetting* GetColumnFieldSetting(int ACol) const;
  Ref<IVelaTable> MainTable() const;

  // What the grid's view was filtered by before any column filter, and the
  // view it belongs to.
  std::string& BaseFilter() { return FBaseFilter; }
  Ref<IVelaView>& FilteredView() { return FFilteredView; }
  // The filter last set on that view.
  std::string& AppliedFilter() { return FAppliedFilter; }

private:
  int SettingIndex(int ACol) const;
  static Ref<IVelaField> FieldOf(const Ref<IVelaRecord>& Record, int N);

  TVelaDBGrid* FGrid;
  Ref<IVelaModel> FModel;
  Ref<IVelaRecord> FConditionRecord;
  Ref<IVelaRecord> FGeneratedRecord;
  std::vector<bool> FFilterable;
  std::string FBaseFilter;
  std::string FAppliedFilter;
  Ref<IVelaView> FFilteredView;
};
