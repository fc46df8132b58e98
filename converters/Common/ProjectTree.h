// The project tree of a multi-project archive ("ProjectTree.dat"), in a form
// of our own: the outside software reads its tree through a control of its
// own whose file format is not described, so the converters read this
// stand-in. The operations keep the control's names.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <ProjectTree>
//     <Node Name="..." Caption="..." Id="..." SavedCost="...">   the root
//       <Node ...> ... </Node>                                    children, in order
//     </Node>
//   </ProjectTree>
//
// Every attribute may be missing (empty text, cost 0). Id names a unit
// project's archive inside the multi-project archive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SysUtils.h"

class EProjectTree : public Exception {
public:
  using Exception::Exception;
};

class TProjectTreeNode {
public:
  const std::string& Get_Name() const { return FName; }
  const std::string& Get_Caption() const { return FCaption; }
  const std::string& Get_Id() const { return FId; }
  double Get_SavedCost() const { return FSavedCost; }
  void Set_SavedCost(double Value) {
    FSavedCost = Value;
    FHasCost = true;
  }
  int Get_Count() const { return int(FItems.size()); }
  // Raises EProjectTree for an index out of range, as the control answers a
  // failure status.
  TProjectTreeNode& Get_Items(int Index) const;

private:
  friend class TProjectTree;
  std::string FName, FCaption, FId;
  double FSavedCost = 0;
  // The attributes the node was read with (all but Id for a node of no
  // file); only these are written back, so a tree goes back no larger
  // than the re-priced costs make it.
  bool FHasName = true, FHasCaption = true, FHasId = false, FHasCost = true;
  std::vector<std::unique_ptr<TProjectTreeNode>> FItems;
};

class TProjectTree {
public:
  // Drops any tree loaded before.
  void CreateDataModule();
  // Raises EProjectTree for a file that is missing, no XML, or not of the
  // format above (another document element, no root node).
  void DataModuleLoadFromFile(const std::string& FileName);
  // Raises EProjectTree when no tree is loaded.
  TProjectTreeNode& Get_RootNode() const;
  // Writes the tree as loaded, saved costs as set since, with no white space
  // between elements: indented, each node would take four bytes for every
  // level above it, and a deep tree of many nodes would come back many
  // times larger, past what its readers accept.
  void DataModuleSaveToFile(const std::string& FileName) const;
  void FreeDataModule() { FRoot.reset(); }

private:
  std::unique_ptr<TProjectTreeNode> FRoot;
};

// A tree as the fixture writer takes it.
struct TProjectTreeSpec {
  std::string Name, Caption, Id;
  double SavedCost = 0;
  std::vector<TProjectTreeSpec> Items;
};

// Writes "ProjectTree.dat" content of the stand-in's format. For fixtures and tools.
std::string MakeProjectTreeXML(const TProjectTreeSpec& Root);
