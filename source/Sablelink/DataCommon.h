// One opened pricing file: its unpacked (or converted) work folder, the
// project model and the project tree of bid nodes and unit projects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces.h"
#include "OstraTypes.h"
#include "VelaConverter.h"
#include "VelaIntf.h"

// An indicator definition of the server that the calculator counts
// quantities for.
struct QuantityInfo {
  std::string PbsElementCode;
  std::string PbsElementName;
  std::string MeasureCode;
  std::string Denominator;
  std::string Unit;
  std::string DimOptionValue;
  std::string OtherDim;
};

// Folder beside the program holding the converter of Shanghai pricing files.
inline constexpr const char* SExCorvinDir = "ExCorvinData";
// The converter library's file name on this platform.
inline constexpr const char* SExportCorvinFileName = "libExportCorvin08QD.so";

class TSableFileManager;

class TStructNode : public TObject {
public:
  TStructNode() = default;
  ~TStructNode() override;
  TStructNode(const TStructNode&) = delete;
  TStructNode& operator=(const TStructNode&) = delete;

  int GetChildCount() const { return int(Children.size()); }
  // nil out of range.
  TStructNode* GetChild(int Index) const;
  void AddChild(TStructNode* Node) { Children.push_back(Node); }

  int BidNodeID = 0;
  std::string ModelFile;
  Ref<IVelaModel> Model;
  std::string NodeName;
  double Amount = 0;
  int ParentID = -1;
  int NodeType = 0;
  bool WorkInAmount = false;
  bool Checked = false;
  Ref<IVelaRecord> BidNodeRecord;
  bool Visible = false;
  // Not owned: the manager owns every node.
  std::vector<TStructNode*> Children;
  std::string BillBasis;
  uint8_t Mode = 0;

protected:
  // The bill compilation basis text of Model.
  void ReadBillBasis();
};

// A node made from one BidNode record of a project file (modes 0 and 2).
class TBidNodeInfo : public TStructNode {
public:
  // Owner: the name of the user's file, which a warning about the node's
  // model names.
  TBidNodeInfo(const Ref<IVelaRecord>& Record, bool AVisible, bool AWorkInAmount, uint8_t AMode,
               const std::string& WorkFolder, const std::string& Owner = "");
};

// The one node of a single unit file (mode 1).
class TSingleSableInfo : public TStructNode {
public:
  TSingleSableInfo(const Ref<IVelaModel>& AModel, const std::string& AModelFile);
};

class TSableFileManager : public TObject {
public:
  // Opens the file, builds the tree and marks the other items that do not
  // count. Failures raise EOstraException; the work folder of a failed
  // creation is removed.
  explicit TSableFileManager(const std::string& AFileName);
  ~TSableFileManager() override;
  TSableFileManager(const TSableFileManager&) = delete;
  TSableFileManager& operator=(const TSableFileManager&) = delete;

  // 1 in mode 1; otherwise the number of nodes.
  int GetNodeCount() const;
  // nil out of range.
  TStructNode* GetNode(int Index) const;
  // The converter's progress: its final message removes its scratch folder.
  void ExportProgress(int Position, const std::string& Message);

  const std::string& GetFileName() const { return FileName; }
  const std::string& GetModelFile() const { return ModelFile; }
  const std::string& GetWorkFolder() const { return WorkFolder; }
  uint8_t GetMode() const { return Mode; }
  const Ref<IVelaModel>& GetModel() const { return Model; }
  const std::string& GetShortName() const { return ShortName; }
  const std::string& GetUnitFileName() const { return UnitFileName; }
  double GetTotalAmount() const { return TotalAmount; }

private:
  void OpenFile(const std::string& AFileName);
  void ConvertShanghaiFile(const std::string& Target);
  void BuildNodes();
  void MarkOtherItems();
  void Cleanup();

  std::string FileName;
  std::string ModelFile;
  std::string WorkFolder;
  uint8_t Mode = 0;
  Ref<IVelaModel> Model;
  std::string ShortName;
  std::string UnitFileName;
  double TotalAmount = 0;
  std::vector<std::unique_ptr<TStructNode>> Nodes;
};

// The table of a model's database "BusinessDB"; nil when either is missing.
Ref<IVelaTable> FindBusinessTable(const Ref<IVelaModel>& Model, const std::string& TableName);
// Opens a model file as the pricing road does (no command log, simple data
// access); nil when the engine cannot read it. A model extracted from a
// user's file into WorkFolder is named in the warning by that file (Owner)
// and its path inside.
Ref<IVelaModel> OpenSableModel(const std::string& FileName, const std::string& Owner = "",
                               const std::string& WorkFolder = "");
// Path, the name from inside a file joined to Folder, when it stays inside
// Folder; otherwise raises EOstraException.
std::string PathInsideFolder(const std::string& Folder, const std::string& Name);
