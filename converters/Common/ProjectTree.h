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

#include <cstdint>
#include <string>
#include <vector>

#include "CobaltArchive.h"
#include "SysUtils.h"

class EProjectTree : public Exception {
public:
  using Exception::Exception;
};

// The most nodes a tree is read with: a real project's tree has some
// thousands, and one of tens of megabytes of bare nodes would take some
// 50 bytes of memory for each few bytes of its file.
inline constexpr int64_t ProjectTreeMaxNodes = 2000000;

// A tree of more nodes than ProjectTreeMaxNodes: refused, as an entry past
// its bound is, before its nodes take their memory. Archive is the file
// that holds the tree.
class ECobaltTreeTooLarge : public ECobaltEntryTooLarge {
public:
  explicit ECobaltTreeTooLarge(const std::string& Archive)
      : ECobaltEntryTooLarge(Archive, "ProjectTree.dat", ProjectTreeMaxNodes + 1, ProjectTreeMaxNodes) {}
};

class TProjectTree;

// A node lives in its tree (TProjectTree), as long as the tree's load; its
// texts lie in the tree's text as they stand in the file (escaped), so that
// a tree of many nodes takes little more memory than its file, and a text
// is written back as it came.
class TProjectTreeNode {
public:
  std::string Get_Name() const { return Part(0, FNameSize); }
  std::string Get_Caption() const { return Part(FNameSize, FCaptionSize); }
  std::string Get_Id() const { return Part(FNameSize + uint64_t(FCaptionSize), FIdSize); }
  double Get_SavedCost() const { return FSavedCost; }
  void Set_SavedCost(double Value) {
    FSavedCost = Value;
    FHas |= HasCost;
  }
  int Get_Count() const { return int(FCount); }
  // Raises EProjectTree for an index out of range, as the control answers a
  // failure status.
  TProjectTreeNode& Get_Items(int Index) const;

private:
  friend class TProjectTree;
  friend class TProjectTreeReader;
  std::string Part(uint64_t Offset, uint32_t Size) const;

  // The attributes the node was read with (all but Id for a node of no
  // file); only these are written back, so a tree goes back no larger
  // than the re-priced costs make it.
  enum : uint8_t { HasName = 1, HasCaption = 2, HasId = 4, HasCost = 8 };
  TProjectTree* FTree = nullptr;
  // Name, caption and Id one after the other in the tree's text, escaped.
  uint64_t FText = 0;
  uint32_t FNameSize = 0, FCaptionSize = 0, FIdSize = 0;
  // Its items: FCount node numbers of the tree from FFirst on.
  uint32_t FFirst = 0, FCount = 0;
  uint8_t FHas = HasName | HasCaption | HasCost;
  double FSavedCost = 0;
};

class TProjectTree {
public:
  TProjectTree() = default;
  // Its nodes know it: it stays where it was made.
  TProjectTree(const TProjectTree&) = delete;
  TProjectTree& operator=(const TProjectTree&) = delete;

  // Drops any tree loaded before.
  void CreateDataModule();
  // Raises EProjectTree for a file that is missing, no XML, or not of the
  // format above (another document element, no root node), and
  // ECobaltTreeTooLarge (naming FileName) for one of more nodes than
  // ProjectTreeMaxNodes. The file's
  // elements are read one by one, and only the nodes kept: the tree takes
  // its file's bytes while it is read, and then about as many again.
  void DataModuleLoadFromFile(const std::string& FileName);
  // Raises EProjectTree when no tree is loaded.
  TProjectTreeNode& Get_RootNode() const;
  // Writes the tree as loaded, saved costs as set since, with no white space
  // between elements: indented, each node would take four bytes for every
  // level above it, and a deep tree of many nodes would come back many
  // times larger, past what its readers accept. Written as it is walked,
  // with no second copy of the tree. Each text goes back as it stood in the
  // file, so that the tree reads back as it read, every byte of its texts
  // kept (a NUL byte among them, which the reader drops from a text that
  // holds an escaped character).
  void DataModuleSaveToFile(const std::string& FileName) const;
  void FreeDataModule();

private:
  friend class TProjectTreeNode;
  friend class TProjectTreeReader;
  // The root first, then the others in the order of the file; empty when
  // no tree is loaded.
  mutable std::vector<TProjectTreeNode> FNodes;
  // The items of every node, one node's after another's.
  std::vector<uint32_t> FItems;
  std::string FText;
};

// A tree as the fixture writer takes it.
struct TProjectTreeSpec {
  std::string Name, Caption, Id;
  double SavedCost = 0;
  std::vector<TProjectTreeSpec> Items;
};

// Writes "ProjectTree.dat" content of the stand-in's format. For fixtures and tools.
std::string MakeProjectTreeXML(const TProjectTreeSpec& Root);
