// The local project database of the pricing road and the extraction of the
// ticked unit projects of a pricing file into it.
#pragma once

#include <string>

#include "DataCommon.h"
#include "LumenHashUtils.h"
#include "OstraSQLite.h"
#include "PellClientFram.h"

// The local database below the program folder.
std::string GetSableDatabaseFile();

// Empties the ten tables and compacts the file.
void ClearPricingTables(TOstraConnection& Connection, IMainFrame* Sink, const std::string& StepName);
// The one blank project row of the import.
void AppendProjectInfo(TOstraConnection& Connection);

// One pricing file.
class TNodeFileExtractor {
public:
  // Copies the ticked unit projects of the manager; true when at least one
  // was copied. The file is one transaction: on failure nothing of it stays.
  static bool ExtractFile(TSableFileManager& Manager, IMainFrame* Sink, const std::string& StepName,
                          TOstraConnection& Connection, int FromPercent, int ToPercent);
};

// One unit project.
class TSableFileExtractor : public TObject {
public:
  // Runs inside the caller's transaction.
  static void Extract(TOstraConnection& Connection, TStructNode& Node, const std::string& StepName,
                      const std::string& FileID, IMainFrame* Sink, int FromPercent, int ToPercent);

  TSableFileExtractor(TOstraConnection& Connection, TStructNode& Node, const std::string& FileID,
                      IMainFrame* Sink, const std::string& StepName);
  ~TSableFileExtractor() override;
  virtual void LoadItemMapping();

  // The regional code mapped to the national one for a bill item of type 2.
  std::string MapItemCode(const std::string& Code) const;
  TStrKeyStrHash& GetItemMapping() { return FItemMap; }

  void UpdateProjectInfo();
  void AppendStructNode();
  void AppendBQItems();
  void AppendMeasureItems();
  void AppendOtherItems();
  void AppendSummary();
  void AppendResources();
  void AppendNormItems();
  void AppendLMMDetails();

private:
  TOstraConnection& FConnection;
  Ref<IVelaModel> FModel;
  std::string FFileID;
  [[maybe_unused]] IMainFrame* FSink;
  std::string FStepName;
  int FNodeType;
  std::string FNodeName;
  bool FWorkInAmount;
  double FAmount;
  std::string FBillBasis;
  std::string FStructNodeID;
  TIntKeyStrHash FBQItemMap{257, false};
  TIntKeyStrHash FResMap{257, false};
  TIntKeyStrHash FBQNormMap{257, false};
  TIntKeyStrHash FMeasureNormMap{257, false};
  TStrKeyStrHash FMeasureMap{257, false};
  TStrKeyStrHash FItemMap{257, false};
};
