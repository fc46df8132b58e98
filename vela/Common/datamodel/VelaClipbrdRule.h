// Rows copied and pasted through the clipboard. A clipboard rule names the
// main table whose selected records are copied, the tables that come along
// (details and masters, tied to the copied rows by key lists) and the fields
// carried; from it come the sub-model description that cuts the rows out on
// copy and the transfer rule that writes them into the target on paste.
// The block is a binary model snapshot followed by the rule as XML.
//
// The clipboard itself is a small layer of named formats for row blocks,
// beside the plain text that every program reads and writes: in memory
// unless the shell installs another backend (the Qt one in vela/Common/ui).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "LumenXMLIntf.h"
#include "VelaClasses.h"
#include "VelaDataTransfer.h"
#include "VelaIntf.h"
#include "VelaSubModelUtils.h"

// ---------------------------------------------------------------------------
// Clipboard layer

class TVelaClipboard {
public:
  virtual ~TVelaClipboard() = default;
  // Replaces the clipboard's contents by Bytes under the format Name.
  virtual void Put(const std::string& Name, const std::string& Bytes) = 0;
  virtual bool HasFormat(const std::string& Name) = 0;
  // False when the clipboard holds nothing under Name.
  virtual bool Read(const std::string& Name, std::string& Bytes) = 0;
  // The plain text (UTF-8) that other programs paste and copy, kept apart
  // from the named blocks: a block whose name happens to read like a MIME
  // type of text is still a block. Each Put replaces the other kind.
  virtual void PutText(const std::string& Text) = 0;
  virtual bool HasText() = 0;
  // False when the clipboard holds no text, or an empty one.
  virtual bool ReadText(std::string& Text) = 0;
};

class TVelaMemoryClipboard : public TVelaClipboard {
public:
  void Put(const std::string& Name, const std::string& Bytes) override;
  bool HasFormat(const std::string& Name) override;
  bool Read(const std::string& Name, std::string& Bytes) override;
  void PutText(const std::string& Text) override;
  bool HasText() override { return !FText.empty(); }
  bool ReadText(std::string& Text) override;

private:
  std::map<std::string, std::string> FData;
  std::string FText;
};

// The clipboard in use: an in-memory one until another is installed.
TVelaClipboard& VelaClipboard();
// Installs Clipboard (nil goes back to a fresh in-memory clipboard).
void SetVelaClipboard(std::shared_ptr<TVelaClipboard> Clipboard);
// "application/x-vela-rows;name=" and the name percent-encoded (UTF-8 bytes
// other than letters, digits, "_", "-" and "."). An empty name: "".
std::string VelaClipbrdMimeType(const std::string& FormatName);

// ---------------------------------------------------------------------------
// Rules

class TVelaClipbrdField : public TObject {
public:
  const std::string& GetFieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value) { FFieldName = Trim(Value); }
  bool IsMatchKey = false;
  bool IsImportField = true;
  bool IsOverrideField = true;
  bool IsWildcard = false;
  bool IsNestedTable = false;
  Ref<IVelaFieldSchema> FieldSchema;

private:
  std::string FFieldName;
};

class TVelaClipbrdFields : public TObject {
public:
  int GetCount() const { return int(FItems.size()); }
  TVelaClipbrdField* GetItem(int Index) const;
  TVelaClipbrdField* Add(int Index = -1);
  TVelaClipbrdField* FindByName(const std::string& Name) const;
  void Clear() { FItems.clear(); }
  bool HasWildcard = false;
  std::vector<std::string> Excluded;

private:
  std::vector<std::unique_ptr<TVelaClipbrdField>> FItems;
};

class TVelaClipbrdTable : public TObject {
public:
  TVelaClipbrdTable();
  const std::string& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value) { FDatabaseName = Trim(Value); }
  const std::string& GetTableName() const { return FTableName; }
  void SetTableName(const std::string& Value) { FTableName = Trim(Value); }
  const std::string& GetFilter() const { return FFilter; }
  void SetFilter(const std::string& Value) { FFilter = Trim(Value); }
  std::string GetFilterByMasterFieldNames() const { return FFilterByMaster.GetText(); }
  void SetFilterByMasterFieldNames(const std::string& Text) { FFilterByMaster.SetText(Text); }
  std::string GetFilterMasterFieldNames() const { return FFilterMaster.GetText(); }
  void SetFilterMasterFieldNames(const std::string& Text) { FFilterMaster.SetText(Text); }
  const std::vector<std::string>& FilterByMasterFieldNames() const { return FFilterByMaster.GetItems(); }
  const std::vector<std::string>& FilterMasterFieldNames() const { return FFilterMaster.GetItems(); }
  void Prepare(const Ref<IVelaModel>& Model);
  void ReadFromXML(const Ref<IXMLNode>& Node, bool HasVersion);
  void WriteToXML(const Ref<IXMLNode>& Node);

  bool IgnoreDetailRecordWhenOverride = false;
  uint8_t TransferMode = 0;
  TVelaClipbrdFields Fields;
  Ref<IVelaTableSchema> Schema;

  // Read from XML as it stands, without trimming.
  void SetRaw(const std::string& Db, const std::string& Table, const std::string& Filter) {
    FDatabaseName = Db;
    FTableName = Table;
    FFilter = Filter;
  }

private:
  std::string FDatabaseName, FTableName, FFilter;
  TVelaDelimiterStrings FFilterByMaster{',', true, true};
  TVelaDelimiterStrings FFilterMaster{',', true, true};
};

class TVelaClipbrdTables : public TObject {
public:
  int GetCount() const { return int(FItems.size()); }
  TVelaClipbrdTable* GetItem(int Index) const;
  TVelaClipbrdTable* Add(int Index = -1);
  TVelaClipbrdTable* Find(const std::string& DatabaseName, const std::string& TableName) const;
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TVelaClipbrdTable>> FItems;
};

class TVelaClipbrdRule : public TObject {
public:
  TVelaClipbrdRule();
  static std::string GetVersion() { return "2.0.1"; }
  TVelaClipbrdTable* GetMainTable() const;
  std::string GetDatabaseName() const { return GetMainTable()->GetDatabaseName(); }
  std::string GetTableName() const { return GetMainTable()->GetTableName(); }
  void LoadFromXMLText(const std::string& FileName);
  // The rest of the stream; bytes after the rule's document are ignored.
  void LoadFromStream(TStream& Stream);
  void ReadFromXML(const Ref<IXMLNode>& Node);
  void SaveToStream(TStream& Stream);
  void WriteToXML(const Ref<IXMLNode>& Node);
  void PrepareTables(const Ref<IVelaModel>& Model);
  Ref<TVelaSubModelInfo> BuildSubModelInfo();
  // The caller owns the result.
  TVelaDataTransferRule* BuildDataTransferRule();

  std::string ClipbrdName;
  Ref<IVelaModel> RefModel;
  TVelaClipbrdTables Tables;
};

// ---------------------------------------------------------------------------
// Copy and paste

class TVelaClipbrdExecuter;
using TVelaQueryClipbrdFmtStrEvent = std::function<void(TVelaClipbrdExecuter* Sender, int ARowNo, std::string& AFmtStr)>;
using TVelaBeforeCopyToClipbrdEvent =
    std::function<void(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule, const Ref<IVelaModel>& ASubMode)>;
using TVelaClipbrdBeforeInsertEvent =
    std::function<void(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule, const Ref<IVelaRecord>& ARecord,
                       TVelaDataTransferContext AContext, int& AInsertIndex, bool& ACanInsert)>;
using TVelaClipbrdAfterInsertEvent = std::function<void(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule,
                                                        const Ref<IVelaRecord>& ARecord, TVelaDataTransferContext AContext)>;
using TVelaBeforePasteFromClipbrdEvent = std::function<void(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule,
                                                            const Ref<IVelaModel>& ASubMode, bool& ACanPaste)>;
using TVelaMatchRecordEvent =
    std::function<void(TVelaClipbrdExecuter* Sender, TVelaDataTransfer* ADataTransfer, TVelaClipbrdRule* ARule,
                       const Ref<IVelaRecord>& ASourceRecord, const Ref<IVelaTable>& ATargetTable,
                       Ref<IVelaRecord>& AMatchedRecord, bool& AHandled, bool& ANeedOverride)>;
using TVelaClipbrdInsertRecordEvent =
    std::function<void(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule, const Ref<IVelaRecord>& ARecord,
                       TVelaDataTransferContext AContext, bool& AHandled)>;
using TVelaAfterBuildDataTransferRule =
    std::function<void(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule, const Ref<IVelaModel>& ASubMode,
                       TVelaDataTransferRule* ADataTransferRule)>;

class TVelaClipbrdExecuter : public TObject {
public:
  TVelaClipbrdExecuter();
  // AStream nil: the block goes onto the clipboard.
  void CopyToClipbrd(int ARowNo, const Ref<IVelaRecordList>& ARecords, TVelaClipbrdRule* ARule,
                     TMemoryStream* AStream = nullptr);
  // AStream nil: the block comes from the clipboard; else from its position.
  void PasteFromClipbrd(int ARowNo, const Ref<IVelaTable>& ATargetTable, int AInsertIndex, TStream* AStream = nullptr);
  bool CanPasteToTable(int ARowNo, const Ref<IVelaTable>& ATable);
  bool HasClipbrdData(int ARowNo, const std::string& ADatabaseName, const std::string& ATableName);

  Ref<IVelaTable> PasteTable;
  int NextInsertIndex = -1;
  // The engine whose models carry copied rows; nil means VelaEngine().
  Ref<IVelaEngine> Engine;
  std::unique_ptr<TVelaClipbrdRule> Rule;
  TVelaDataTransfer Transfer;

  TVelaQueryClipbrdFmtStrEvent OnQueryClipbrdFmtStr;
  TVelaBeforeCopyToClipbrdEvent OnBeforeCopyToClipbrd;
  TVelaClipbrdBeforeInsertEvent OnClipbrdBeforeInsert;
  TVelaClipbrdAfterInsertEvent OnClipbrdAfterInsert;
  TVelaBeforePasteFromClipbrdEvent OnBeforePasteFromClipbrd;
  TVelaMatchRecordEvent OnMatchRecord;
  TVelaClipbrdInsertRecordEvent OnClipbrdInsertRecord;
  TVelaAfterBuildDataTransferRule OnAfterBuildDataTransferRule;

private:
  // The format name after OnQueryClipbrdFmtStr; empty gives no format.
  std::string FormatName(int ARowNo, const std::string& Name);
  Ref<IVelaEngine> GetEngine();
};
