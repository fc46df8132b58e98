// What the grid-setting tests share: a model with a tree of bills and items
// under them, a setting bound to its tables, and the values a grid would
// hand to compiled expressions.
#pragma once

#include <gtest/gtest.h>

#include <QObject>

#include <map>
#include <memory>
#include <string>

#include "KexIntf.h"
#include "LumenXMLUtils.h"
#include "TestSupport.h"
#include "VelaDB.h"
#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingXML.h"
#include "VelaEngineRoot.h"
#include "VelaFixture.h"

inline const char* GridFixtureText() {
  return R"(
database DB
table Bill
field ID pk
field pid fk=Bill
field code string
field qty float ext:Unit=m2
field flag bool
field cnt int
field at date
field Parts nested
field PartID pk
end
rows ID pid code qty flag cnt at
row 1 null A 1.5 True 2 2020-01-02
row 2 1 A1 2 False 3 null
row 3 1 A2 null null 4 null
row 4 null B 10 True 5 null
table Item
field ItemID pk
field BillID fk=Bill
field name string
field price float
rows ItemID BillID name price
row 10 1 i1 0.5
row 11 4 i2 7
)";
}

inline Ref<IVelaModel> BuildGridModel() {
  return BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), GridFixtureText());
}

// A setting owned by a form, with the engine's expression engine in place
// of the loaded library's.
class GridSettingTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetVelaDBKexEngine([] { return VelaDefaultKexEngine(); });
    Form = std::make_unique<QObject>();
    Form->setObjectName("Form1");
    Setting = new TVelaDBGridSetting(Form.get());
    Setting->setObjectName("GridSetting1");
  }
  void TearDown() override {
    Form.reset();
    SetVelaDBKexEngine(nullptr);
  }

  // N columns, one band per table name, each band bound to its table.
  void Shape(int Columns, std::initializer_list<const char*> Tables) {
    for (int I = 0; I < Columns; ++I) Setting->ColSettings().Add(-1);
    if (Tables.size() > 0 && !Model) Model = BuildGridModel();
    for (const char* T : Tables) {
      TVelaDBTableSetting* B = Setting->TableSettings().Add(-1);
      B->SetRefTableName(T);
      B->SetView(Ref<IVelaView>(Model->FindTable("", T).get()));
    }
  }
  TVelaDBTableSetting* Band(int I) { return Setting->TableSettings().Items(I); }
  TVelaDBFieldSetting* Field(int Band, int Col) { return Setting->TableSettings().Items(Band)->FieldSettings().Items(Col); }

  std::string WriteXML() {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    TVelaDBGridSettingXMLWriter::WriteToXML(Doc, Setting);
    return Doc->GetXML();
  }
  void ReadXML(const std::string& Text, TVelaDBGridSetting* Into = nullptr) {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    Doc->SetXML(Text);
    TVelaDBGridSettingXMLReader::ReadFromXML(Doc, Into ? Into : Setting);
  }

  std::unique_ptr<QObject> Form;
  TVelaDBGridSetting* Setting = nullptr;
  Ref<IVelaModel> Model;
};

// The grid's side of an evaluation: values by variable tag, the record's
// fields for field tags.
struct TGridValues {
  std::map<int, std::string> Context;  // tag -> text
  Ref<IVelaRecord> Record;
  int Calls = 0;
  TVelaDBGridQueryValueEvent Callback() {
    return [this](int, int, TLumenInterfaceList*, IVelaRecord*, IKexVarNode* Node) {
      ++Calls;
      const int Tag = Node->GetTag();
      auto It = Context.find(Tag);
      if (It != Context.end()) {
        Node->GetData()->SetAsString(It->second);
      } else if (Tag >= 0 && Tag < VelaFieldVarFirst && Record) {
        Ref<IVelaField> F = Record->GetFields(Tag);
        if (F->GetIsNull())
          Node->GetData()->SetIsNull(true);
        else
          Node->GetData()->SetAsVariant(F->GetAsVariant());
      }
    };
  }
};
