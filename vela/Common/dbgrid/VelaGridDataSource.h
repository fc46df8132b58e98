// The rows a data-bound grid shows below its title and filter rows: one
// record row per row of the data source, with the header and total rows of
// the setting's bands put in where the data source reported them. Record
// rows are pooled, so a rebuild allocates only when the data source has
// grown past every earlier build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VelaDataSource.h"
#include "VelaDB.h"
#include "VelaDBGridTypes.h"

class TVelaGridRowNodes;
class TVelaGridDataSource;

// One cell text of a header or total row: the shown text and the text it
// came from, both the cell's Value at build time.
class TVelaExpandRowField {
public:
  explicit TVelaExpandRowField(const std::string& Text) : Text(Text), SourceText(Text) {}
  std::string Text;
  std::string SourceText;
};

class TVelaExpandRowRecord {
public:
  explicit TVelaExpandRowRecord(const std::vector<std::string>& Texts) { SetTexts(Texts); }
  virtual ~TVelaExpandRowRecord() = default;
  TVelaExpandRowRecord(const TVelaExpandRowRecord&) = delete;
  TVelaExpandRowRecord& operator=(const TVelaExpandRowRecord&) = delete;

  void SetTexts(const std::vector<std::string>& Texts);
  // Index -1 appends.
  TVelaExpandRowField* AddField(int Index, const std::string& Text = std::string());
  int GetFieldCount() const { return int(FFields.size()); }
  TVelaExpandRowField* GetField(int Index) const;
  // Moves the per-column field as a column moves.
  void MoveField(int FromIndex, int ToIndex);

private:
  std::vector<std::unique_ptr<TVelaExpandRowField>> FFields;
};

class TVelaHeaderRowRecord : public TVelaExpandRowRecord {
  using TVelaExpandRowRecord::TVelaExpandRowRecord;
};
class TVelaTotalRowRecord : public TVelaExpandRowRecord {
  using TVelaExpandRowRecord::TVelaExpandRowRecord;
};

enum TVelaGridRowKind : uint8_t { grkRecord = 0, grkHeader = 1, grkTotal = 2 };

// What a grid row shows. The shared part (view node, parent, index, levels,
// sibling flag) is the data source's row type.
class TVelaGridRowNode : public TVelaCustomRowNode {
public:
  static constexpr uint16_t NoHeight = 0xFFFF;

  explicit TVelaGridRowNode(TVelaGridRowNodes* Owner, TVelaGridRowKind Kind) : Owner(Owner), Kind(Kind) {}
  virtual TVelaHeaderRowRecord* GetHeaderRowRecord();
  virtual TVelaTotalRowRecord* GetTotalRowRecord();
  // The expand record of a header or total row; nil for a record row.
  TVelaExpandRowRecord* GetExpandRecord();

  TVelaGridRowNodes* Owner;
  Ref<IVelaRecord> Record;
  TVelaGridRowKind Kind;
  uint8_t ExpandIndex = 0;
  bool Numbered = true;
  // The height the user gave the row; NoHeight for none.
  uint16_t Height = NoHeight;
};

class TVelaRecordRowNode : public TVelaGridRowNode {
public:
  explicit TVelaRecordRowNode(TVelaGridRowNodes* Owner) : TVelaGridRowNode(Owner, grkRecord) {}
  int DataSourceRow = -1;
};

class TVelaHeaderRowNode : public TVelaGridRowNode {
public:
  TVelaHeaderRowNode(TVelaGridRowNodes* Owner, std::unique_ptr<TVelaHeaderRowRecord> Record)
      : TVelaGridRowNode(Owner, grkHeader), ExpandRecord(std::move(Record)) {}
  TVelaHeaderRowRecord* GetHeaderRowRecord() override;
  std::unique_ptr<TVelaHeaderRowRecord> ExpandRecord;
};

class TVelaTotalRowNode : public TVelaGridRowNode {
public:
  TVelaTotalRowNode(TVelaGridRowNodes* Owner, std::unique_ptr<TVelaTotalRowRecord> Record)
      : TVelaGridRowNode(Owner, grkTotal), ExpandRecord(std::move(Record)) {}
  TVelaTotalRowRecord* GetTotalRowRecord() override;
  std::unique_ptr<TVelaTotalRowRecord> ExpandRecord;
};

class TVelaGridRowNodes {
public:
  explicit TVelaGridRowNodes(TVelaGridDataSource* Owner) : FOwner(Owner) {}
  ~TVelaGridRowNodes();
  TVelaGridRowNodes(const TVelaGridRowNodes&) = delete;
  TVelaGridRowNodes& operator=(const TVelaGridRowNodes&) = delete;

  int GetCount() const { return int(FItems.size()); }
  TVelaGridRowNode* GetItem(int Index) const;
  // Header and total rows are freed, record rows go to the pool.
  void Clear();
  // A record row node for a data-source row, from the pool when it has one
  // (with fresh tree links); not yet in the list.
  TVelaRecordRowNode* Acquire(const TVelaRowNode* DataSourceRow, int DataSourceIndex);
  void Append(TVelaGridRowNode* Node) { FItems.push_back(Node); }
  // Index from 0 to GetCount(); the record decides the node's class.
  TVelaGridRowNode* InsertExpandRow(int Index, TVelaViewNode* ViewNode, int ExpandIndex, int TreeLevel, int Level,
                                    std::unique_ptr<TVelaExpandRowRecord> ExpandRecord);
  void Reserve(size_t N) { FItems.reserve(N); }
  int PoolSize() const { return int(FPool.size()); }
  TVelaGridDataSource* GetOwner() const { return FOwner; }

private:
  TVelaGridDataSource* FOwner;
  std::vector<TVelaRecordRowNode*> FPool;
  std::vector<TVelaGridRowNode*> FItems;
};

class TVelaGridDataSource {
public:
  TVelaGridDataSource() : FRowNodes(this) {}
  TVelaGridDataSource(const TVelaGridDataSource&) = delete;
  TVelaGridDataSource& operator=(const TVelaGridDataSource&) = delete;

  void Bind(TVelaDBDataSource* DataSource, TVelaDBGridSetting* Setting);
  void Unbind();
  void Build();
  // After the data source rebuilt its rows in a new order of the same
  // records: row I takes the record (and the user's height) of the old row
  // Moves[I], the nodes staying where they are, so that no record is
  // touched. Only a flat list of one band's record rows can be reordered
  // so; false, with the rows as they were, when the data source's rows are
  // not exactly that permutation of them (then Build is the way). Heights
  // gets each row's user height (TVelaGridRowNode::NoHeight for none).
  bool ReorderRecordRows(const std::vector<uint32_t>& Moves, std::vector<uint16_t>& Heights);

  TVelaDBDataSource* GetDataSource() const { return FDataSource; }
  TVelaDBGridSetting* GetSetting() const { return FSetting; }
  TVelaGridRowNodes& GetRowNodes() { return FRowNodes; }
  TVelaViewNodes* GetViewNodes() const;
  TVelaViewNode* GetRefViewNode(const std::string& TableName) const;
  std::string GetRefTableFullName(const std::string& TableName) const;
  int GetFooterTotalCount() const;
  std::string GetKeyFilter(TVelaViewNode* ViewNode) const;

  // The aggregate that a "GridTotalExpr_<field>_<aggregate>" name stands
  // for over the rows this build shows; empty for any other name.
  std::string RewriteTotalName(const std::string& Name, TVelaViewNode* ViewNode) const;

private:
  void InsertExpandRows(TVelaRowNodeAssocInfo* Info, bool Header);
  void RewriteTotalCells(TVelaDBExpandRowFieldSettings* Row, TVelaViewNode* ViewNode);
  void LinkTree();
  void LinkChildren(int Parent, int Level, int End);

  TVelaDBDataSource* FDataSource = nullptr;
  TVelaDBGridSetting* FSetting = nullptr;
  TVelaGridRowNodes FRowNodes;
};
