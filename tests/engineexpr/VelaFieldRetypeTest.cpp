// A field's type or place changed in design mode, and the same edits
// outside it: the records read what a model read with the new schema from
// its file reads, on every road into an expression (lists, the evaluator,
// views made before and after, filters set again, static views, record
// events, aggregates, registered evaluators); outside design mode the edits
// are refused while records hold cells. Every model is read from its file's
// text, as the program reads a model.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../engine/VelaEngineFixture.h"
#include "Classes.h"
#include "ExprFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"
#include "VelaTable.h"

namespace field_retype {
namespace {

// Table Item: ID, Gone (a text before N), N of type NType holding 1..8, and
// the nested table Parts (Q, of type QType) with one row under record 1.
std::string ModelText(const std::string& NType, const std::string& QType = "LongInt") {
  std::string S = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="BusinessDB">
    <Table Name="Item">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="Gone" Kind="NormalData" DataType="String"/>
      <Field Name="N" Kind="NormalData" DataType=")" +
                  NType + R"("/>
      <Field Name="Parts" Kind="NestedTable" DataType="Table">
        <Table Name="Part">
          <Field Name="Q" Kind="NormalData" DataType=")" +
                  QType + R"("/>
        </Table>
      </Field>
      <Rows Count="8">)";
  for (int I = 1; I <= 8; ++I) {
    S += "<R ID=\"" + std::to_string(I) + "\" Gone=\"g\" N=\"" + std::to_string(I) + "\">";
    if (I == 1) S += "<N Field=\"Parts\" Count=\"1\"><R Q=\"3\"/></N>";
    S += "</R>";
  }
  return S + "</Rows>\n    </Table>\n  </Database>\n</VelaModel>\n";
}

struct TModel {
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Items;
  Ref<IVelaFieldSchemas> Fields() const { return Items->GetTableSchema()->GetFieldSchemas(); }
  Ref<IVelaTable> Parts() const { return Items->FindByID(1)->GetAsTable("Parts"); }
  Ref<IVelaFieldSchemas> PartFields() const { return Parts()->GetTableSchema()->GetFieldSchemas(); }
};

TModel Read(const std::string& Text) {
  auto M = VelaDefaultEngine()->CreateModel(false, NilKex());
  TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
  M->SetMode(gmRuntime);
  return {M, M->FindTable("", "Item")};
}

// The IDs of a view or list, or the expression error that reading it
// raised.
template <class F>
std::string Ids(F&& Make) {
  try {
    auto L = Make();
    std::string S;
    for (int I = 0; I < L->GetRecordCount(); ++I) S += (I ? " " : "") + std::to_string(L->GetRecords(I)->GetID());
    return S;
  } catch (const EKexError& E) {
    return std::string("error: ") + E.what();
  }
}

std::string ListIds(const Ref<IVelaRecordList>& L) {
  std::string S;
  for (int I = 0; I < L->GetCount(); ++I) S += (I ? " " : "") + std::to_string(L->GetRecords(I)->GetID());
  return S;
}

std::string Listed(const Ref<IVelaTable>& T, const std::string& Filter, const TVelaRecordEvent& Event = {}) {
  try {
    return ListIds(T->CreateRecordList(Filter, Event));
  } catch (const EKexError& E) {
    return std::string("error: ") + E.what();
  }
}

// A value's text and expression type, or the error.
std::string Shown(const std::function<Ref<IKexData>()>& Get) {
  try {
    Ref<IKexData> D = Get();
    return ShowData(D.get()) + " (" + std::to_string(D->GetDataType()) + ")";
  } catch (const EKexError& E) {
    return std::string("error: ") + E.what();
  }
}

// A value's text as a registered evaluator gives it: an expression error
// reads as an invalid value.
std::string Valued(const std::function<Ref<IKexData>()>& Get) {
  try {
    return ShowData(Get().get());
  } catch (const EKexError&) {
    return "invalid";
  }
}

// The message and code of the engine error an edit raised; "" when none.
std::string Refusal(const std::function<void()>& Edit) {
  try {
    Edit();
  } catch (const EKexError& E) {
    return std::string("expression error: ") + E.what();
  } catch (const EVelaException& E) {
    return std::string(E.what()) + " (" + std::to_string(E.GetCode()) + ")";
  }
  return "";
}

// Outside design mode a table's records are read as they are: changing a
// stored field's type is refused as adding, removing or changing the kind
// of a field is, in the table and in its nested tables, and the values read
// as before.
TEST(VelaFieldRetype, SchemaEditsOutsideDesignModeAreRefusedWhileRecordsHoldCells) {
  const struct {
    const char* Edit;
    std::function<void(const TModel&)> Run;
  } Edits[] = {
      {"add a field", [](const TModel& M) { M.Fields()->Add(fkNormalData); }},
      {"retype N", [](const TModel& M) { M.Fields()->Find("N")->SetDataType(dtDouble); }},
      {"retype N as text", [](const TModel& M) { M.Fields()->Find("N")->SetDataType(dtString); }},
      {"retype a nested field", [](const TModel& M) { M.PartFields()->Find("Q")->SetDataType(dtString); }},
      {"add a nested field", [](const TModel& M) { M.PartFields()->Insert(0, fkNormalData); }},
      {"remove a nested field", [](const TModel& M) { M.PartFields()->Delete(0); }},
      {"change a nested field's kind", [](const TModel& M) { M.PartFields()->ChangeFieldKind(0, fkExpr); }},
      {"rename N", [](const TModel& M) { M.Fields()->Find("N")->SetFieldName("R"); }},
      {"rename a nested field", [](const TModel& M) { M.PartFields()->Find("Q")->SetFieldName("R"); }},
  };
  for (TVelaMode Mode : {gmRuntime, gmLoad})
    for (const auto& E : Edits) {
      SCOPED_TRACE(std::string(E.Edit) + (Mode == gmLoad ? " while loading" : " while running"));
      TModel M = Read(ModelText("LongInt"));
      M.Model->SetMode(Mode);
      EXPECT_EQ(Refusal([&] { E.Run(M); }), "当前操作只能在设计期执行 (45)");
      M.Model->SetMode(gmRuntime);
      EXPECT_EQ(M.Fields()->Find("N")->GetDataType(), dtLongInt);
      EXPECT_EQ(M.PartFields()->GetCount(), 1);
      EXPECT_EQ(Shown([&] { return M.Items->FindByID(6)->EvalExpr("N * 2"); }), "12 (10)");
      EXPECT_EQ(Shown([&] { return M.Parts()->GetRecords(0)->EvalExpr("Q * 2"); }), "6 (10)");
      EXPECT_EQ(Listed(M.Items, "N > 5"), "6 7 8");
    }
  // An empty table has no cells to keep: its fields may still change.
  TModel M = Read(ModelText("LongInt"));
  M.Items->Clear();
  M.Fields()->Find("N")->SetDataType(dtDouble);
  EXPECT_EQ(M.Fields()->Find("N")->GetDataType(), dtDouble);
  // In design mode the nested tables' records move with their fields, as
  // the table's own do.
  M = Read(ModelText("LongInt"));
  M.Model->SetMode(gmDesign);
  M.PartFields()->Insert(0, fkNormalData)->SetFieldName("Before");
  M.Model->SetMode(gmRuntime);
  EXPECT_EQ(Shown([&] { return M.Parts()->GetRecords(0)->EvalExpr("Q * 2"); }), "6 (10)");
  EXPECT_EQ(M.Parts()->GetRecords(0)->GetAsString("Before"), "");
  M.Model->SetMode(gmDesign);
  M.PartFields()->Delete(0);
  M.Model->SetMode(gmRuntime);
  EXPECT_EQ(Shown([&] { return M.Parts()->GetRecords(0)->EvalExpr("Q * 2"); }), "6 (10)");
}

// In design mode a retype converts the cells: each road reads what it
// reads on a model whose file gives N the new type from the start, views,
// filters and evaluators made before the change included.
TEST(VelaFieldRetype, EveryRoadReadsARetypedFieldAsAModelReadWithItsNewType) {
  const struct {
    const char* TypeName;
    TVelaDataType Type;
  } Types[] = {{"Double", dtDouble}, {"String", dtString}, {"Int64", dtInt64}, {"DateTime", dtDateTime}};
  // The headline: after LongInt to Double, N * 2, the sum and the filter.
  {
    TModel M = Read(ModelText("LongInt"));
    auto Live = M.Items->CreateView("N > 5", {});
    M.Model->SetMode(gmDesign);
    M.Fields()->Find("N")->SetDataType(dtDouble);
    M.Model->SetMode(gmRuntime);
    EXPECT_EQ(Shown([&] { return M.Items->FindByID(6)->EvalExpr("N * 2"); }), "12 (11)");
    EXPECT_EQ(Shown([&] { return M.Items->EvalExpr("Item.N.sum"); }), "36 (11)");
    EXPECT_EQ(Listed(M.Items, "N > 5"), "6 7 8");
    EXPECT_EQ(Ids([&] { return Live; }), "6 7 8");
  }
  const char* Filters[] = {"N > 5", "N >= 5.5 and N < 8", "(N > 5) = True", "N * 1 > 5", "N = '7'"};
  for (const auto& T : Types) {
    SCOPED_TRACE(T.TypeName);
    TModel M = Read(ModelText("LongInt", "LongInt"));
    const TModel Fresh = Read(ModelText(T.TypeName, T.TypeName));
    std::vector<Ref<IVelaView>> Before;
    for (const char* F : Filters) Before.push_back(M.Items->CreateView(F, {}));
    auto Plain = M.Items->CreateView("", {});
    Ref<IVelaExprEvaluator> Twice = M.Items->FindByID(6)->RegisterExpr("N * 2");
    Ref<IVelaExprEvaluator> Total = M.Items->RegisterExpr("Item.N.sum");
    EXPECT_EQ(ShowData(Twice->GetResult().get()), "12");
    M.Model->SetMode(gmDesign);
    M.Fields()->Find("N")->SetDataType(T.Type);
    M.PartFields()->Find("Q")->SetDataType(T.Type);
    M.Model->SetMode(gmRuntime);
    EXPECT_EQ(M.Fields()->Find("N")->GetDataType(), T.Type);
    for (size_t I = 0; I < std::size(Filters); ++I) {
      const std::string F = Filters[I];
      SCOPED_TRACE(F);
      const std::string Want = Listed(Fresh.Items, F);
      EXPECT_EQ(Listed(M.Items, F), Want) << "list";
      EXPECT_EQ(Ids([&] { return Before[I]; }), Ids([&] { return Fresh.Items->CreateView(F, {}); })) << "view";
      EXPECT_EQ(Ids([&] {
                  Plain->SetFilter(F);
                  return Plain;
                }),
                Want)
          << "SetFilter";
      EXPECT_EQ(Ids([&] { return M.Items->CreateStaticView(F); }), Want) << "static view";
      EXPECT_EQ(Ids([&] { return M.Items->CreateView("ID > 2", {})->CreateStaticView(F); }),
                Ids([&] { return Fresh.Items->CreateView("ID > 2", {})->CreateStaticView(F); }))
          << "static view of a live view";
      auto Even = [](IVelaRecord* R) { return R->GetID() % 2 == 0; };
      EXPECT_EQ(Listed(M.Items, F, Even), Listed(Fresh.Items, F, Even)) << "record event";
      EXPECT_EQ(Listed(M.Parts(), "Q > 2"), Listed(Fresh.Parts(), "Q > 2")) << "nested";
    }
    for (const char* E : {"N * 2", "N + 1", "N", "IsNull(N)", "Item.N.sum", "Item.N[N > 5].sum", "Sum(Item.N)",
                          "Item.N.max", "Item.N[ID = ?ID].first"})
      EXPECT_EQ(Shown([&] { return M.Items->FindByID(6)->EvalExpr(E); }),
                Shown([&] { return Fresh.Items->FindByID(6)->EvalExpr(E); }))
          << E;
    EXPECT_EQ(Shown([&] { return M.Items->EvalExpr("Item.N.sum"); }),
              Shown([&] { return Fresh.Items->EvalExpr("Item.N.sum"); }));
    EXPECT_EQ(ShowData(Twice->GetResult().get()), Valued([&] { return Fresh.Items->FindByID(6)->EvalExpr("N * 2"); }))
        << "registered before";
    EXPECT_EQ(ShowData(Total->GetResult().get()), Valued([&] { return Fresh.Items->EvalExpr("Item.N.sum"); }));
    EXPECT_EQ(M.Items->FindByID(7)->GetAsString("N"), Fresh.Items->FindByID(7)->GetAsString("N"));
    EXPECT_EQ(M.Items->Locate("N", Fresh.Items->FindByID(7)->GetValue("N")), M.Items->FindByID(7));
  }
}

// A value the new type cannot hold refuses the retype: the type and every
// value stay as they were.
TEST(VelaFieldRetype, ARetypeThatAValueCannotTakeChangesNothing) {
  const struct {
    const char* From;
    const char* Value;  // of record 4
    TVelaDataType To;
  } Cases[] = {
      {"String", "四", dtLongInt},
      {"Int64", "9000000000", dtLongInt},
      {"Double", "1e300", dtInt64},
      {"Int64", "300", dtByte},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.From) + " " + C.Value);
    TModel M = Read(ModelText(C.From));
    M.Items->FindByID(4)->SetAsString("N", C.Value);
    const std::string Was = M.Items->FindByID(4)->GetAsString("N");
    M.Model->SetMode(gmDesign);
    EXPECT_THAT(Refusal([&] { M.Fields()->Find("N")->SetDataType(C.To); }), ::testing::HasSubstr("字段[N]"));
    M.Model->SetMode(gmRuntime);
    EXPECT_EQ(M.Fields()->Find("N")->GetDataType(), Read(ModelText(C.From)).Fields()->Find("N")->GetDataType());
    EXPECT_EQ(M.Items->FindByID(4)->GetAsString("N"), Was);
    EXPECT_EQ(M.Items->FindByID(6)->GetAsString("N"), "6");
  }
}

// A field given another kind in design mode keeps its values readable: an
// expression field's cells hold its text, any other field's a value of its
// type, and the cells move between the two forms (or the edit is refused
// when a text is no value of the type).
TEST(VelaFieldRetype, AFieldOfAnotherKindReadsAsAModelReadWithThatKind) {
  auto Text = [](const char* Kind, const char* Value) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="BusinessDB">
    <Table Name="Item">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="E" Kind=")") +
           Kind + R"(" DataType="LongInt"/>
      <Rows Count="2"><R ID="1" E=")" + Value + R"("/><R ID="2" E="1"/></Rows>
    </Table>
  </Database>
</VelaModel>
)";
  };
  const struct {
    const char* From;
    TVelaFieldKind To;
    const char* ToName;
    const char* Value;
    bool Refused;
  } Cases[] = {
      {"Expr", fkNormalData, "NormalData", "7", false},
      {"Expr", fkNullExprData, "NullExprData", "7", false},
      {"NormalData", fkExpr, "Expr", "7", false},
      {"Expr", fkNormalData, "NormalData", "2 + 5", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.From) + " to " + C.ToName + " " + C.Value);
    TModel M = Read(Text(C.From, C.Value));
    M.Model->SetMode(gmDesign);
    const std::string Refused = Refusal([&] { M.Fields()->ChangeFieldKind(M.Fields()->IndexOf("E"), C.To); });
    M.Model->SetMode(gmRuntime);
    const TModel Fresh = Read(Text(C.Refused ? C.From : C.ToName, C.Value));
    EXPECT_EQ(Refused.empty(), !C.Refused) << Refused;
    EXPECT_EQ(M.Fields()->Find("E")->GetFieldKind(), Fresh.Fields()->Find("E")->GetFieldKind());
    for (const char* E : {"E * 2", "E"})
      EXPECT_EQ(Shown([&] { return M.Items->FindByID(1)->EvalExpr(E); }),
                Shown([&] { return Fresh.Items->FindByID(1)->EvalExpr(E); }))
          << E;
    EXPECT_EQ(Listed(M.Items, "E > 6"), Listed(Fresh.Items, "E > 6"));
    EXPECT_EQ(M.Items->FindByID(1)->GetAsString("E"), Fresh.Items->FindByID(1)->GetAsString("E"));
  }
}

// A design-mode edit that moves the fields after it (an earlier one
// removed or added) or retypes one: views, a sorted table and evaluators
// made before follow the field they named, not its old place; a live view
// whose filter names the removed field refuses to be read until it gets
// another filter, while the table goes on taking writes.
TEST(VelaFieldRetype, ViewsAndEvaluatorsMadeBeforeADesignEditFollowTheirFields) {
  const struct {
    const char* Edit;
    std::function<void(const TModel&)> Run;
  } Edits[] = {
      {"remove an earlier field", [](const TModel& M) { M.Fields()->Delete(M.Fields()->IndexOf("Gone")); }},
      {"add an earlier field",
       [](const TModel& M) { M.Fields()->Insert(1, fkNormalData)->SetFieldName("Added"); }},
      {"retype", [](const TModel& M) { M.Fields()->Find("N")->SetDataType(dtDouble); }},
  };
  for (const auto& E : Edits) {
    SCOPED_TRACE(E.Edit);
    TModel M = Read(ModelText("LongInt"));
    auto Live = M.Items->CreateView("N > 5", {});
    auto Sorted = M.Items->CreateView("ID > 1", {});
    Sorted->Sort("N");
    auto Static = M.Items->CreateStaticView("N < 4");
    Static->Sort("N");
    M.Items->Sort("N");
    auto OnGone = M.Items->CreateView("Gone = 'g' and N > 6", {});
    Ref<IVelaExprEvaluator> Twice = M.Items->FindByID(6)->RegisterExpr("N * 2");
    M.Model->SetMode(gmDesign);
    E.Run(M);
    M.Model->SetMode(gmRuntime);
    EXPECT_EQ(Ids([&] { return Live; }), "6 7 8");
    EXPECT_EQ(Sorted->Seek(Variant(7), gsoFirst), 5);
    EXPECT_EQ(Static->Seek(Variant(2), gsoFirst), 1);
    EXPECT_EQ(M.Items->Seek(Variant(7), gsoFirst), 6);
    EXPECT_EQ(ShowData(Twice->GetResult().get()), "12");
    auto R = M.Items->NewRecord();
    R->SetAsInteger("N", 9);
    M.Items->Append(R);
    EXPECT_EQ(Ids([&] { return Live; }), "6 7 8 9");
    if (M.Fields()->IndexOf("Gone") >= 0) {
      EXPECT_EQ(Ids([&] { return OnGone; }), "7 8");
    } else {
      EXPECT_THAT(Ids([&] { return OnGone; }), ::testing::StartsWith("error: "));
      OnGone->SetFilter("N > 7");
      EXPECT_EQ(Ids([&] { return OnGone; }), "8 9");
    }
  }
}

// Records out of the table when a field was retyped (a new one not yet
// appended, one deleted in a transaction, a value an undone write puts
// back) come in as values of the new type: every road reads them, Locate
// finds them, and the table's data block reads back.
TEST(VelaFieldRetype, RecordsOutOfTheTableAtARetypeComeInOfTheNewType) {
  for (TVelaDataType To : {dtDouble, dtString}) {
    SCOPED_TRACE(int(To));
    TModel M = Read(ModelText("LongInt"));
    auto New = M.Items->NewRecord();
    New->SetAsInteger("N", 9);
    M.Model->BeginTransaction();
    M.Items->Delete(M.Items->IndexOf(M.Items->FindByID(6)));
    M.Items->FindByID(7)->SetAsInteger("N", 70);
    M.Model->SetMode(gmDesign);
    M.Fields()->Find("N")->SetDataType(To);
    M.Model->SetMode(gmRuntime);
    M.Model->Rollback();
    M.Items->Append(New);
    const TModel Fresh = Read(ModelText(To == dtDouble ? "Double" : "String"));
    auto FreshNew = Fresh.Items->NewRecord();
    FreshNew->SetAsInteger("N", 9);
    Fresh.Items->Append(FreshNew);
    for (const char* F : {"N > 5", "N * 1 > 5", "N = '7'"})
      EXPECT_EQ(Listed(M.Items, F), Listed(Fresh.Items, F)) << F;
    for (int Id : {6, 7, int(New->GetID())})
      EXPECT_EQ(Shown([&] { return M.Items->FindByID(Id)->EvalExpr("N * 2"); }),
                Shown([&] { return Fresh.Items->FindByID(Id == 6 || Id == 7 ? Id : FreshNew->GetID())->EvalExpr("N * 2"); }))
          << Id;
    for (int Id : {6, 7})
      EXPECT_EQ(M.Items->Locate("N", Fresh.Items->FindByID(Id)->GetValue("N")), M.Items->FindByID(Id)) << Id;
    EXPECT_EQ(M.Items->Locate("N", FreshNew->GetValue("N")), Ref<IVelaRecord>(New));
    TMemoryStream Block;
    dynamic_cast<TVelaTable*>(M.Items.get())->SaveToStream(Block, true, true);
    Block.SetPosition(0);
    EXPECT_NO_THROW(dynamic_cast<TVelaTable*>(M.Items.get())->LoadFromStream(Block, true));
    EXPECT_EQ(Listed(M.Items, "N > 5"), Listed(Fresh.Items, "N > 5"));
  }
}

// A design edit inside a transaction moves the cells of the records the
// transaction would put back (deleted ones) and of the writes it would take
// back, as it moves the table's: after the rollback every field reads the
// value the file gave it, no cell lands in another field, and the model
// written out reads back.
TEST(VelaFieldRetype, ARollbackAcrossADesignEditPutsBackEachFieldsOwnValue) {
  const struct {
    const char* Edit;
    std::function<void(const TModel&)> Run;
  } Edits[] = {
      {"add an earlier field", [](const TModel& M) { M.Fields()->Insert(1, fkNormalData)->SetFieldName("Added"); }},
      {"remove an earlier field", [](const TModel& M) { M.Fields()->Delete(M.Fields()->IndexOf("Gone")); }},
      {"remove the written field", [](const TModel& M) { M.Fields()->Delete(M.Fields()->IndexOf("N")); }},
      {"an earlier field computed",
       [](const TModel& M) { M.Fields()->ChangeFieldKind(M.Fields()->IndexOf("Gone"), fkCalc); }},
      {"add a nested field", [](const TModel& M) { M.PartFields()->Insert(0, fkNormalData)->SetFieldName("Added"); }},
  };
  for (const auto& E : Edits) {
    SCOPED_TRACE(E.Edit);
    TModel M = Read(ModelText("LongInt"));
    M.Model->BeginTransaction();
    M.Items->FindByID(2)->SetAsInteger("N", 20);
    M.Items->FindByID(3)->SetAsString("Gone", "changed");
    M.Items->Delete(M.Items->IndexOf(M.Items->FindByID(4)));
    M.Parts()->GetRecords(0)->SetAsInteger("Q", 30);
    M.Model->SetMode(gmDesign);
    E.Run(M);
    M.Model->SetMode(gmRuntime);
    M.Model->Rollback();
    std::string Read, Want;
    for (int Id = 1; Id <= 8; ++Id) {
      auto R = M.Items->FindByID(Id);
      ASSERT_TRUE(R) << Id;
      for (const char* F : {"Added", "Gone", "N"}) {
        auto Field = M.Fields()->Find(F);
        if (!Field || Field->GetFieldKind() == fkCalc) continue;
        Read += R->GetAsString(F) + " ";
        Want += std::string(F == std::string("Added") ? "" : F == std::string("Gone") ? "g" : std::to_string(Id)) + " ";
      }
    }
    EXPECT_EQ(Read, Want);
    EXPECT_EQ(M.Parts()->GetRecords(0)->GetAsString("Q"), "3");
    const TModel Again = field_retype::Read(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.Model.get())));
    EXPECT_EQ(Again.Items->GetRecordCount(), 8);
  }
}

// A record out of the table at a design edit that moves the fields (a new
// one not yet appended, one deleted or cleared out while the caller holds
// it), or the fields of its nested table, moves with the table's: it reads
// its own values while out, comes in with each in its field, nested
// records included, and the model written then reads back.
TEST(VelaFieldRetype, RecordsOutOfTheTableMoveWithADesignEdit) {
  using TFields = Ref<IVelaFieldSchemas>;
  const struct {
    const char* Edit;
    std::function<void(const TModel&, const TFields&)> Run;
  } Edits[] = {
      {"remove an earlier field",
       [](const TModel& M, const TFields&) { M.Fields()->Delete(M.Fields()->IndexOf("Gone")); }},
      {"add an earlier field",
       [](const TModel& M, const TFields&) { M.Fields()->Insert(1, fkNormalData)->SetFieldName("Added"); }},
      {"an earlier field computed",
       [](const TModel& M, const TFields&) { M.Fields()->ChangeFieldKind(M.Fields()->IndexOf("Gone"), fkCalc); }},
      {"add a nested field",
       [](const TModel&, const TFields& Parts) { Parts->Insert(0, fkNormalData)->SetFieldName("Added"); }},
  };
  const struct {
    const char* Way;
    std::function<Ref<IVelaRecord>(const TModel&)> TakeOut;
  } Ways[] = {
      {"new",
       [](const TModel& M) {
         auto R = M.Items->NewRecord();
         R->SetAsString("Gone", "g");
         R->SetAsInteger("N", 9);
         return R;
       }},
      {"deleted",
       [](const TModel& M) {
         auto R = M.Items->FindByID(1);
         M.Items->Delete(M.Items->IndexOf(R));
         return R;
       }},
      {"cleared",
       [](const TModel& M) {
         auto R = M.Items->FindByID(1);
         M.Items->Clear();
         return R;
       }},
  };
  for (const auto& E : Edits)
    for (const auto& W : Ways) {
      SCOPED_TRACE(std::string(W.Way) + ", " + E.Edit);
      TModel M = Read(ModelText("LongInt"));
      const TFields PartFields = M.PartFields();
      Ref<IVelaRecord> Out = W.TakeOut(M);
      const std::string N = Out->GetAsString("N");
      const int Parts = Out->GetAsTable("Parts")->GetRecordCount();
      M.Model->SetMode(gmDesign);
      E.Run(M, PartFields);
      M.Model->SetMode(gmRuntime);
      EXPECT_EQ(Out->GetAsString("N"), N);
      EXPECT_EQ(Shown([&] { return Out->EvalExpr("N * 2"); }), std::to_string(2 * std::stoi(N)) + " (10)");
      M.Items->Append(Out);
      EXPECT_EQ(Listed(M.Items, "N = " + N), std::to_string(Out->GetID()));
      if (M.Fields()->Find("Added")) {
        EXPECT_EQ(Out->GetAsString("Added"), "");
      }
      if (auto Gone = M.Fields()->Find("Gone"); Gone && Gone->GetFieldKind() == fkNormalData) {
        EXPECT_EQ(Out->GetAsString("Gone"), "g");
      }
      ASSERT_EQ(Out->GetAsTable("Parts")->GetRecordCount(), Parts);
      if (Parts) {
        EXPECT_EQ(Out->GetAsTable("Parts")->GetRecords(0)->GetAsString("Q"), "3");
      }
      const TModel Again = field_retype::Read(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.Model.get())));
      EXPECT_EQ(Again.Items->FindByID(Out->GetID())->GetAsString("N"), N);
      if (Parts) {
        EXPECT_EQ(Again.Items->FindByID(Out->GetID())->GetAsTable("Parts")->GetRecords(0)->GetAsString("Q"), "3");
      }
    }
}

// Keys and enumerations stay integers, and only a nested table's field is
// of type Table: another type for a field whose records hold cells is
// refused, and the model still writes a file it reads back.
TEST(VelaFieldRetype, AKeyStaysAnIntegerAndOnlyANestedTableIsATable) {
  const struct {
    const char* Field;
    TVelaDataType To;
    const char* Refusal;  // "": taken
  } Cases[] = {
      {"ID", dtString, "字段[ID]必须是整数类型 (-1)"},
      {"ID", dtDouble, "字段[ID]必须是整数类型 (-1)"},
      {"ID", dtDateTime, "字段[ID]必须是整数类型 (-1)"},
      {"ID", dtInt64, ""},
      {"N", dtTable, "只有嵌套表字段的数据类型是 Table (-1)"},
      {"Parts", dtLongInt, "只有嵌套表字段的数据类型是 Table (-1)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Field) + " to " + std::to_string(int(C.To)));
    TModel M = Read(ModelText("LongInt"));
    const TVelaDataType Was = M.Fields()->Find(C.Field)->GetDataType();
    M.Model->SetMode(gmDesign);
    EXPECT_EQ(Refusal([&] { M.Fields()->Find(C.Field)->SetDataType(C.To); }), C.Refusal);
    M.Model->SetMode(gmRuntime);
    EXPECT_EQ(M.Fields()->Find(C.Field)->GetDataType(), *C.Refusal ? Was : C.To);
    const TModel Again = Read(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.Model.get())));
    EXPECT_EQ(Again.Items->GetRecordCount(), 8);
    EXPECT_EQ(Again.Items->FindByID(7)->GetAsString("N"), "7");
  }
}

// A value goes across a retype held out of the table (a new record, one
// deleted or cleared and held, a value a rollback puts back), and comes in
// by append, insert or rollback. One the new type cannot take refuses the
// retype; one it can take comes in converted. Either way the model the
// program writes then reads back with the value.
TEST(VelaFieldRetype, AValueHeldAcrossARetypeConvertsOrRefusesIt) {
  const std::string Largest = "9223372036854775807";
  // Take: holds Value in N (or the nested Q) where a retype cannot see it
  // in the table; Bring: takes it in.
  const struct {
    const char* Way;
    bool Nested;
    std::function<Ref<IVelaRecord>(const TModel&, const std::string&)> Take;
    std::function<void(const TModel&, const Ref<IVelaRecord>&)> Bring;
  } Ways[] = {
      {"a new record appended", false,
       [](const TModel& M, const std::string& V) {
         auto R = M.Items->NewRecord();
         R->SetAsString("N", V);
         return R;
       },
       [](const TModel& M, const Ref<IVelaRecord>& R) { M.Items->Append(R); }},
      {"a new record inserted through a view", false,
       [](const TModel& M, const std::string& V) {
         auto R = M.Items->NewRecord();
         R->SetAsString("N", V);
         return R;
       },
       [](const TModel& M, const Ref<IVelaRecord>& R) { M.Items->CreateView("", {})->Insert(0, R); }},
      {"a record deleted in a transaction", false,
       [](const TModel& M, const std::string& V) {
         auto R = M.Items->FindByID(1);
         R->SetAsString("N", V);
         M.Model->BeginTransaction();
         M.Items->Delete(M.Items->IndexOf(R));
         return R;
       },
       [](const TModel& M, const Ref<IVelaRecord>&) { M.Model->Rollback(); }},
      {"a record cleared and held", false,
       [](const TModel& M, const std::string& V) {
         auto R = M.Items->FindByID(1);
         R->SetAsString("N", V);
         M.Items->Clear();
         return R;
       },
       [](const TModel& M, const Ref<IVelaRecord>& R) { M.Items->Insert(0, R); }},
      {"a write a rollback takes back", false,
       [](const TModel& M, const std::string& V) {
         auto R = M.Items->FindByID(1);
         R->SetAsString("N", V);
         M.Model->BeginTransaction();
         R->SetAsInteger("N", 5);
         return R;
       },
       [](const TModel& M, const Ref<IVelaRecord>&) { M.Model->Rollback(); }},
      {"a new record of a nested table", true,
       [](const TModel& M, const std::string& V) {
         auto R = M.Parts()->NewRecord();
         R->SetAsString("Q", V);
         return R;
       },
       [](const TModel& M, const Ref<IVelaRecord>& R) { M.Parts()->Append(R); }},
  };
  const struct {
    std::string Value;
    bool Refused;
  } Values[] = {{Largest, true}, {"-9223372036854775808", true}, {"9", false}};
  for (const auto& W : Ways)
    for (const auto& V : Values) {
      SCOPED_TRACE(std::string(W.Way) + " holding " + V.Value);
      TModel M = Read(ModelText("Int64", "Int64"));
      Ref<IVelaRecord> Held = W.Take(M, V.Value);
      const char* Field = W.Nested ? "Q" : "N";
      const Ref<IVelaFieldSchemas> Fields = W.Nested ? M.PartFields() : M.Fields();
      M.Model->SetMode(gmDesign);
      const std::string Refused = Refusal([&] { Fields->Find(Field)->SetDataType(dtLongInt); });
      M.Model->SetMode(gmRuntime);
      if (V.Refused) {
        EXPECT_EQ(Refused, std::string("字段[") + Field + "]的值[" + V.Value + "]不能转换为新的数据类型 (-1)");
        EXPECT_EQ(Fields->Find(Field)->GetDataType(), dtInt64);
      } else {
        EXPECT_EQ(Refused, "");
        EXPECT_EQ(Fields->Find(Field)->GetDataType(), dtLongInt);
      }
      W.Bring(M, Held);
      EXPECT_EQ(Held->GetAsString(Field), V.Value);
      std::string Text;
      ASSERT_NO_THROW(Text = TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.Model.get())));
      TModel Again;
      ASSERT_NO_THROW(Again = Read(Text));
      auto Back = Again.Items->FindByID(W.Nested ? 1 : Held->GetID());
      ASSERT_TRUE(Back);
      if (W.Nested) {
        auto Parts = Back->GetAsTable("Parts");
        ASSERT_EQ(Parts->GetRecordCount(), 2);
        EXPECT_EQ(Parts->GetRecords(1)->GetAsString("Q"), V.Value);
      } else {
        EXPECT_EQ(Back->GetAsString("N"), V.Value);
      }
    }
}

// The model file's writer and reader take the same values: a cell of
// another kind than its field's goes out as the value it converts to, and
// one no value of the field's type can stand for refuses the write rather
// than make a file that does not read back.
TEST(VelaFieldRetype, TheWriterWritesNoValueItsReaderRefuses) {
  const struct {
    const char* Type;
    TVelaCell Cell;
    const char* Want;  // N read back, or the refusal
  } Cases[] = {
      {"LongInt", TVelaCell(int64_t(9223372036854775807)),
       "模型文件不能写入：字段[N]的值[9223372036854775807]不是 LongInt 类型 (-1)"},
      {"Byte", TVelaCell(int64_t(300)), "模型文件不能写入：字段[N]的值[300]不是 Byte 类型 (-1)"},
      {"LongInt", TVelaCell(std::string_view("十二")), "模型文件不能写入：字段[N]的值[十二]不是 LongInt 类型 (-1)"},
      {"Double", TVelaCell(std::numeric_limits<double>::infinity()), "模型文件不能写入：字段[N]的值[INF]不是 Double 类型 (-1)"},
      {"LongInt", TVelaCell(std::string_view("12")), "12"},
      {"LongInt", TVelaCell(2.0), "2"},
      {"Double", TVelaCell(int64_t(7)), "7"},
      {"String", TVelaCell(int64_t(7)), "7"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Type) + " " + C.Want);
    TModel M = Read(ModelText(C.Type));
    auto* R = dynamic_cast<TVelaRecord*>(M.Items->FindByID(2).get());
    R->SetCellRaw(M.Fields()->IndexOf("N"), TVelaCell(C.Cell));
    std::string Got;
    try {
      Got = Read(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.Model.get())))
                .Items->FindByID(2)
                ->GetAsString("N");
    } catch (const EVelaException& E) {
      Got = std::string(E.what()) + " (" + std::to_string(E.GetCode()) + ")";
    }
    EXPECT_EQ(Got, C.Want);
  }
}

// A rename may give a field the name another field of its list has (letter
// case aside), which the model file's reader refuses as a repeated field:
// the writer refuses such a model rather than write a file that does not
// read back, and writes it again once the names differ.
TEST(VelaFieldRetype, TheWriterRefusesAFieldNamedAsAnotherOfItsList) {
  const struct {
    const char* Edit;
    std::function<void(const TModel&)> Run;
    std::function<void(const TModel&)> Undo;
    const char* Want;  // the writer's refusal; "" when the file reads back
  } Cases[] = {
      {"Gone renamed N", [](const TModel& M) { M.Fields()->Find("Gone")->SetFieldName("N"); },
       [](const TModel& M) { M.Fields()->GetItems(1)->SetFieldName("Gone"); }, "字段名[N]重复，不能写入模型文件 (-1)"},
      {"Gone renamed n", [](const TModel& M) { M.Fields()->Find("Gone")->SetFieldName("n"); },
       [](const TModel& M) { M.Fields()->GetItems(1)->SetFieldName("Gone"); }, "字段名[N]重复，不能写入模型文件 (-1)"},
      {"N renamed ID", [](const TModel& M) { M.Fields()->Find("N")->SetFieldName("ID"); },
       [](const TModel& M) { M.Fields()->GetItems(2)->SetFieldName("N"); }, "字段名[ID]重复，不能写入模型文件 (-1)"},
      {"a nested field added and named Q",
       [](const TModel& M) { M.PartFields()->Add(fkNormalData)->SetFieldName("q"); },
       [](const TModel& M) { M.PartFields()->Delete(1); }, "字段名[q]重复，不能写入模型文件 (-1)"},
      {"Gone renamed Parts2", [](const TModel& M) { M.Fields()->Find("Gone")->SetFieldName("Parts2"); },
       [](const TModel&) {}, ""},
  };
  auto Written = [](const TModel& M) {
    try {
      TModel Again = Read(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.Model.get())));
      return Again.Items->FindByID(6)->GetAsString("N") == "6" ? std::string() : std::string("values differ");
    } catch (const EVelaException& E) {
      return std::string(E.what()) + " (" + std::to_string(E.GetCode()) + ")";
    }
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Edit);
    TModel M = Read(ModelText("LongInt"));
    M.Model->SetMode(gmDesign);
    C.Run(M);
    M.Model->SetMode(gmRuntime);
    EXPECT_EQ(Written(M), C.Want);
    M.Model->SetMode(gmDesign);
    C.Undo(M);
    M.Model->SetMode(gmRuntime);
    EXPECT_EQ(Written(M), "");
  }
}

// Item: ID, A, B holding 3 1 5 2 4 in ID order.
std::string FollowedModelText() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="BusinessDB">
    <Table Name="Item">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="A" Kind="NormalData" DataType="String"/>
      <Field Name="B" Kind="NormalData" DataType="LongInt"/>
      <Rows Count="5"><R ID="1" A="a" B="3"/><R ID="2" A="a" B="1"/><R ID="3" A="a" B="5"/><R ID="4" A="a" B="2"/><R ID="5" A="a" B="4"/></Rows>
    </Table>
  </Database>
</VelaModel>
)";
}

// A design edit of the field a live view's filter, a view's sort and
// registered evaluators name: each of them follows the field itself (its
// identity, wherever it moved and whatever it is called) at once, and a
// later edit of other fields changes nothing they do. When the field is
// gone, each says so at once and goes on saying so.
TEST(VelaFieldRetype, ViewsAndEvaluatorsFollowTheFieldItselfThroughEveryDesignEdit) {
  const struct {
    const char* Edit;
    std::function<void(const TModel&)> Run;
    const char* Name;  // the field's name after the edit; nil: it is gone
  } Edits[] = {
      {"rename it", [](const TModel& M) { M.Fields()->Find("B")->SetFieldName("R"); }, "R"},
      {"rename it and give its name to another",
       [](const TModel& M) {
         M.Fields()->Find("B")->SetFieldName("R");
         M.Fields()->Find("A")->SetFieldName("B");
       },
       "R"},
      {"add a field before it", [](const TModel& M) { M.Fields()->Insert(1, fkNormalData)->SetFieldName("Lead"); }, "B"},
      {"remove a field before it", [](const TModel& M) { M.Fields()->Delete(M.Fields()->IndexOf("A")); }, "B"},
      {"retype it", [](const TModel& M) { M.Fields()->Find("B")->SetDataType(dtDouble); }, "B"},
      {"remove it", [](const TModel& M) { M.Fields()->Delete(M.Fields()->IndexOf("B")); }, nullptr},
  };
  const struct {
    const char* Edit;
    std::function<void(const TModel&)> Run;
  } Later[] = {
      {"a field added at the end", [](const TModel& M) { M.Fields()->Add(fkNormalData)->SetFieldName("Z"); }},
      {"a field added in front", [](const TModel& M) { M.Fields()->Insert(0, fkNormalData)->SetFieldName("Z"); }},
      {"a field of that name added", [](const TModel& M) { M.Fields()->Add(fkNormalData)->SetFieldName("B"); }},
  };
  for (const auto& E : Edits)
    for (const auto& L : Later) {
      SCOPED_TRACE(std::string(E.Edit) + ", then " + L.Edit);
      TModel M = Read(FollowedModelText());
      auto Live = M.Items->CreateView("B > 2", {});
      auto Sorted = M.Items->CreateView("", {});
      Sorted->Sort("B");
      auto Static = M.Items->CreateStaticView("");
      Static->Sort("B");
      Ref<IVelaExprEvaluator> Twice = M.Items->FindByID(3)->RegisterExpr("B * 2");
      Ref<IVelaExprEvaluator> Total = M.Items->RegisterExpr("Item.B.sum");
      auto Check = [&](const char* When) {
        SCOPED_TRACE(When);
        if (E.Name) {
          EXPECT_EQ(Ids([&] { return Live; }), "1 3 5");
          EXPECT_EQ(Ids([&] { return Sorted; }), "2 4 1 5 3");
          EXPECT_EQ(Sorted->Seek(Variant(4), gsoFirst), 3);
          EXPECT_EQ(Ids([&] { return Static; }), "2 4 1 5 3");
          EXPECT_EQ(ShowData(Twice->GetResult().get()), "10");
          EXPECT_EQ(ShowData(Total->GetResult().get()), "15");
        } else {
          EXPECT_THAT(Ids([&] { return Live; }), ::testing::StartsWith("error: 非法变量[B]"));
          EXPECT_EQ(Ids([&] { return Sorted; }), "1 2 3 4 5");
          EXPECT_EQ(ShowData(Twice->GetResult().get()), "invalid");
          EXPECT_EQ(ShowData(Total->GetResult().get()), "invalid");
        }
      };
      M.Model->SetMode(gmDesign);
      E.Run(M);
      M.Model->SetMode(gmRuntime);
      Check("at once");
      M.Model->SetMode(gmDesign);
      L.Run(M);
      M.Model->SetMode(gmRuntime);
      Check("after the later edit");
      if (!E.Name) continue;
      // They go on following the table's changes through the field.
      auto R = M.Items->NewRecord();
      R->SetAsInteger(E.Name, 6);
      M.Items->Append(R);
      EXPECT_EQ(Ids([&] { return Live; }), "1 3 5 6");
      EXPECT_EQ(Ids([&] { return Sorted; }), "2 4 1 5 3 6");
      EXPECT_EQ(ShowData(Total->GetResult().get()), "21");
    }
}

// A field added without a name and named later takes a name no text set
// before could have meant: a live view, a sorted view and evaluators that
// named a field since gone do not take the newcomer for it, and those that
// name it after it was named read it.
TEST(VelaFieldRetype, AFieldNamedAfterATextWasSetIsNotTheFieldTheTextNamed) {
  const struct {
    const char* Edit;
    bool RemoveB;  // B goes before the unnamed field takes its name
    const char* Name;
  } Cases[] = {
      {"B removed, the unnamed field named B", true, "B"},
      {"B removed, the unnamed field named b", true, "b"},
      {"B renamed R, the unnamed field named B", false, "B"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Edit);
    TModel M = Read(FollowedModelText());
    M.Model->SetMode(gmDesign);
    Ref<IVelaFieldSchema> Unnamed = M.Fields()->Add(fkNormalData);
    Unnamed->SetDataType(dtLongInt);
    M.Model->SetMode(gmRuntime);
    auto Live = M.Items->CreateView("B > 2", {});
    auto Sorted = M.Items->CreateView("", {});
    Sorted->Sort("B");
    Ref<IVelaExprEvaluator> Twice = M.Items->FindByID(3)->RegisterExpr("B * 2");
    M.Model->SetMode(gmDesign);
    if (C.RemoveB)
      M.Fields()->Delete(M.Fields()->IndexOf("B"));
    else
      M.Fields()->Find("B")->SetFieldName("R");
    Unnamed->SetFieldName(C.Name);
    M.Model->SetMode(gmRuntime);
    M.Items->FindByID(3)->SetAsInteger(C.Name, 7);
    if (C.RemoveB) {
      EXPECT_THAT(Ids([&] { return Live; }), ::testing::StartsWith("error: 非法变量[B]"));
      EXPECT_EQ(Ids([&] { return Sorted; }), "1 2 3 4 5");
      EXPECT_EQ(ShowData(Twice->GetResult().get()), "invalid");
    } else {
      EXPECT_EQ(Ids([&] { return Live; }), "1 3 5");
      EXPECT_EQ(Ids([&] { return Sorted; }), "2 4 1 5 3");
      EXPECT_EQ(ShowData(Twice->GetResult().get()), "10");
    }
    EXPECT_EQ(Ids([&] { return M.Items->CreateView(std::string(C.Name) + " > 2", {}); }), "3");
    EXPECT_EQ(ShowData(M.Items->FindByID(3)->RegisterExpr(std::string(C.Name) + " * 2")->GetResult().get()), "14");
  }
}

}  // namespace
}  // namespace field_retype
