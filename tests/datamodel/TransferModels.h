// Models from model files for the data-transfer and clipboard tests: bills
// in a tree, items under bills with nested parts, a second database.
#pragma once

#include <string>

#include "Classes.h"
#include "VelaEngineRoot.h"
#include "VelaIntf.h"

// The XML head up to the last field of Bill, left open so that the Bill rows can follow inside the
// table element.
inline const char* TransferModelHead() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="DB">
    <Table Name="Bill">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="pid" Kind="ForeignKey" DataType="LongInt" MasterTableName="Bill"/>
      <Field Name="code" Kind="NormalData" DataType="String"/>
      <Field Name="qty" Kind="NormalData" DataType="Double"/>
      <Field Name="Memo" Kind="NormalData" DataType="Text"/>
      <Field Name="Formula" Kind="Expr" DataType="Double"/>
      <Field Name="Total" Kind="Calc" DataType="Double" CalcExpr="qty * 2"/>
)";
}

// Closes Bill and opens Item with its fields, the nested Parts table among them; the Item rows
// follow it.
inline const char* TransferModelTail() {
  return R"(    </Table>
    <Table Name="Item">
      <Field Name="ItemID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="BillID" Kind="ForeignKey" DataType="LongInt" MasterTableName="Bill"/>
      <Field Name="name" Kind="NormalData" DataType="String"/>
      <Field Name="price" Kind="NormalData" DataType="Double"/>
      <Field Name="Parts" Kind="NestedTable" DataType="Table">
        <Table Name="Parts">
          <Field Name="Part" Kind="NormalData" DataType="String"/>
        </Table>
      </Field>
)";
}

// Rows: the <Rows> elements of Bill and Item (empty text: no rows).
inline std::string TransferModelFile(const std::string& BillRows = "<Rows Count=\"0\"/>", const std::string& ItemRows = "<Rows Count=\"0\"/>") {
  // The pieces go in this order: head, Bill rows, tail, Item rows, closing tags. The second
  // database, Other, is always present and empty.
  return std::string(TransferModelHead()) + BillRows + TransferModelTail() + ItemRows +
         "    </Table>\n  </Database>\n  <Database Name=\"Other\"/>\n</VelaModel>\n";
}

// Reads the model text through a memory stream into a new model and leaves it in runtime mode, the
// mode the tests then work in.
inline Ref<IVelaModel> ModelFromText(const std::string& Text) {
  auto M = VelaDefaultEngine()->CreateModel(false, Ref<IKexEngine>());
  TMemoryStream S(Text);
  VelaDefaultEngine()->CreateModelXMLReader(false)->Read(S, M, false);
  M->SetMode(gmRuntime);
  return M;
}

inline std::string ModelText(const Ref<IVelaModel>& M) {
  TMemoryStream S;
  // Writes the whole model back to XML text, so a test can read it again with ModelFromText.
  VelaDefaultEngine()->CreateModelXMLWriter()->Write(S, M, false, false);
  return S.DataString();
}
