// Field objects of the engine: a field is a record's value at one position,
// read and written through the record. Its record clears the back reference
// when it goes, so a field that outlives it answers an error.
#pragma once

#include <string>
#include <vector>

#include "VelaIntf.h"
#include "VelaSchemas.h"
#include "VelaValues.h"

class TVelaRecord;

class TVelaField : public TInterfacedObject, public IVelaField {
public:
  TVelaField(TVelaRecord* Record, int Index) : FRecord(Record), FIndex(Index) {}
  std::string GetFieldName() override;
  Ref<IVelaFieldSchema> GetFieldSchema() override;
  TVelaFieldKind GetFieldKind() override;
  TVelaDataType GetDataType() override;
  Ref<IVelaRecord> GetRecord() override;
  std::string GetAsString() override;
  void SetAsString(const std::string& Value) override;
  int GetAsInteger() override;
  void SetAsInteger(int Value) override;
  double GetAsFloat() override;
  void SetAsFloat(double Value) override;
  bool GetAsBoolean() override;
  void SetAsBoolean(bool Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::u16string GetAsWideString() override;
  void SetAsWideString(const std::u16string& Value) override;
  bool GetIsNull() override;
  void SetIsNull(bool Value) override;
  bool GetDataIsNull() override;
  void SetDataIsNull(bool Value) override;
  bool GetIsInvalid() override;
  bool GetExtStatus() override { return false; }
  bool GetReadonly() override;
  std::string GetExpression() override;
  void SetExpression(const std::string& Text) override;
  Ref<IVelaTable> GetAsTable() override;
  void SaveToStream(TStream& Stream) override;
  void LoadFromStream(TStream& Stream) override;
  void Assign(const Ref<IVelaField>& Source) override;
  std::vector<TVelaPickItem> GetPickList() override;

private:
  friend class TVelaRecord;
  TVelaRecord& Rec();
  TVelaRecord* FRecord;
  int FIndex;
};

// The data type a field's cells are stored as: expression fields keep their
// expression text; nested-table fields keep nothing.
inline TVelaDataType CellTypeOf(TVelaFieldSchema* F) {
  if (F->FFieldKind == fkExpr) return dtText;
  return F->FDataType;
}

// Typed access by index, shared by records and fields.
TVelaFieldSchema* FieldSchemaOf(TVelaRecord& R, int I);
// Calculated and expression fields, and null-expression fields without
// data, take their value from the expression language.
bool NeedsCompute(TVelaRecord& R, TVelaFieldSchema* FS, int I);
std::string ReadString(TVelaRecord& R, int I);
void WriteString(TVelaRecord& R, int I, const std::string& Text);
// A computed value lives until the next computation on this thread: the
// callers read it at once.
const TVelaCell& ValueCell(TVelaRecord& R, int I);
