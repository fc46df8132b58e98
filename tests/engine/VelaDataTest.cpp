#include "VelaModel.h"
#include "VelaRecord.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VelaEngineFixture.h"
#include "VelaException.h"
#include "VelaModelXML.h"
#include "VelaTable.h"

namespace {

// BusinessDB with a tree table (self-reference "pid"), a detail table in a
// namespace pointing at it, and a table without a primary key.
class VelaDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    Model = NewModel();
    Db = AddDatabase(Model, "BusinessDB");
    Node = AddTable(Db, "", "BidNode",
                    {{"BidNodeID", fkPrimaryKey, dtLongInt},
                     {"pid", fkForeignKey, dtLongInt, "BidNode"},
                     {"NodeName", fkNormalData, dtString},
                     {"Amount", fkNormalData, dtDouble},
                     {"Order", fkNormalData, dtLongInt}});
    Item = AddTable(Db, "FBFX", "BQItem",
                    {{"ID", fkPrimaryKey, dtLongInt},
                     {"NodeID", fkForeignKey, dtLongInt, "BusinessDB.BidNode"},
                     {"code", fkNormalData, dtString},
                     {"quantity", fkNormalData, dtDouble},
                     {"Done", fkNormalData, dtBoolean},
                     {"Made", fkNormalData, dtDateTime}});
    Plain = AddTable(Db, "", "OtherItem", {{"sequenceno", fkNormalData, dtString}});
    Model->SetMode(gmRuntime);
  }

  Ref<IVelaRecord> AddNode(int Pid, const std::string& Name) {
    auto R = Node->NewRecord();
    if (Pid) R->SetAsInteger("pid", Pid);
    R->SetAsString("NodeName", Name);
    Node->Append(R);
    return R;
  }

  Ref<IVelaModel> Model;
  Ref<IVelaDatabase> Db;
  Ref<IVelaTable> Node, Item, Plain;
};

TEST_F(VelaDataTest, NamesResolveIgnoringCaseAndNamespacesMakeFullNames) {
  EXPECT_EQ(Item->GetFullName(), "FBFX:BQItem");
  EXPECT_EQ(Item->GetName(), "BQItem");
  EXPECT_EQ(Model->FindTable("businessdb", "fbfx:bqitem"), Item);
  EXPECT_EQ(Model->FindTable("", "FBFX:BQITEM"), Item);  // empty database: every database
  EXPECT_EQ(Model->FindTable("", "BQItem"), nullptr);  // the namespace belongs to the name
  EXPECT_EQ(Model->FindTable("OtherDB", "BidNode"), nullptr);
  for (const char* Near : {"FBFX:BQIte", "FBFX:BQItemX", "FBFXBQItem", "FBFX;BQItem", "FBF:XBQItem", ":BQItem",
                           "FBFX:", "FBFX::BQItem", "BidNod", "BidNodes", ":BidNode"})
    EXPECT_EQ(Model->FindTable("", Near), nullptr) << Near;
  EXPECT_EQ(Model->FindTable("", "bidNODE"), Node);
  EXPECT_EQ(Db->FindTable("bidnode"), Node);
  EXPECT_EQ(Model->Find("BUSINESSDB"), Db);
  EXPECT_EQ(Model->TableByName("bidnode"), Node);
  EXPECT_THAT(ErrorMessage<EVelaException>([&] { Model->TableByName("Nope", "BusinessDB"); }),
              ::testing::HasSubstr("Nope"));
  EXPECT_THROW(Db->TableByName("Nope"), EVelaException);
  auto R = Item->NewRecord();
  EXPECT_NE(R->FindField("CODE"), nullptr);
  EXPECT_EQ(R->FindField("nope"), nullptr);
  EXPECT_THROW(R->GetFieldByName("nope"), EVelaException);
  EXPECT_EQ(Item->GetTableSchema()->GetFieldSchemas()->IndexOf("QUANTITY"), 3);
  EXPECT_EQ(Item->GetTableSchema()->GetPrimaryKey(), "ID");
  EXPECT_EQ(Plain->GetTableSchema()->GetPrimaryKeyFieldIndex(), -1);
}

TEST_F(VelaDataTest, NewRecordReservesItsIdAtOnce) {
  auto A = Node->NewRecord();
  auto B = Node->NewRecord();
  EXPECT_NE(A->GetID(), B->GetID());
  EXPECT_EQ(A->GetAsInteger("BidNodeID"), A->GetID());
  EXPECT_TRUE(A->IsAlone());
  // A child may point at a parent that is not appended yet.
  B->SetAsInteger("pid", A->GetID());
  Node->Append(B);
  Node->Append(A);
  EXPECT_EQ(Node->FindByID(A->GetID()), A);
  EXPECT_FALSE(B->IsRoot("pid"));
  EXPECT_TRUE(A->IsRoot("PID"));
  EXPECT_FALSE(A->IsAlone());
  EXPECT_EQ(A->GetTable(), Node);
}

TEST_F(VelaDataTest, AppendKeepsExplicitIdsAndRefusesDuplicates) {
  auto R = Node->NewRecord();
  R->SetAsInteger("BidNodeID", 100);
  EXPECT_EQ(R->GetID(), 100);
  EXPECT_EQ(Node->Append(R), 0);
  // The counter moves above every id in use.
  EXPECT_GT(Node->NewRecord()->GetID(), 100);
  auto Dup = Node->NewRecord();
  Dup->SetAsInteger("BidNodeID", 100);
  EXPECT_THROW(Node->Append(Dup), EVelaException);
  EXPECT_EQ(Node->GetRecordCount(), 1);
  // Changing a key in the table moves the id; taking another's id is refused.
  auto Other = AddNode(0, "x");
  EXPECT_THROW(Other->SetAsInteger("BidNodeID", 100), EVelaFieldException);
  Other->SetAsInteger("BidNodeID", 7);
  EXPECT_EQ(Node->FindByID(7), Other);
  EXPECT_EQ(Node->FindByID(Other->GetID()), Other);
  EXPECT_THROW(Other->GetFieldByName("BidNodeID")->SetIsNull(true), EVelaFieldException);
}

// Counted ids sit in an array, ids far away or below zero elsewhere; a
// record must be found by its id whichever side it is on, also after the
// array grew over an id kept elsewhere, a key moved across, a delete and a
// clear.
TEST_F(VelaDataTest, IdsNearAndFarFindTheirRecords) {
  std::map<int, Ref<IVelaRecord>> ById;
  auto Put = [&](int ID) {
    auto R = Node->NewRecord();
    R->SetAsInteger("BidNodeID", ID);
    Node->Append(R);
    ById[ID] = R;
  };
  auto ExpectAllFound = [&](const char* When) {
    for (const auto& [ID, R] : ById) EXPECT_EQ(Node->FindByID(ID), R) << When << ": id " << ID;
  };
  for (int ID : {2500, -7, 2000000000, INT32_MIN, 1}) Put(ID);  // 2500: too far while the table is small
  for (int ID = 2; ID <= 2600; ++ID)
    if (ID != 2500) Put(ID);
  ExpectAllFound("filled");
  for (int Missing : {0, 2601, -6, 1999999999, INT32_MAX}) EXPECT_EQ(Node->FindByID(Missing), nullptr) << Missing;
  // Keys moved between the near and the far side, and a delete on each.
  ById[2500]->SetAsInteger("BidNodeID", -3);
  ById[-3] = ById[2500];
  ById.erase(2500);
  ById[2000000000]->SetAsInteger("BidNodeID", 2500);
  ById[2500] = ById[2000000000];
  ById.erase(2000000000);
  for (int ID : {7, -7}) {
    Node->Delete(Node->IndexOf(ById[ID]));
    ById.erase(ID);
    EXPECT_EQ(Node->FindByID(ID), nullptr);
  }
  ExpectAllFound("changed");
  EXPECT_EQ(Node->FindByID(2000000000), nullptr);
  Put(7);
  Put(2000000000);
  ExpectAllFound("put back");
  Node->Clear();
  for (const auto& [ID, R] : ById) EXPECT_EQ(Node->FindByID(ID), nullptr) << ID;
  ById.clear();
  Put(2500);
  ExpectAllFound("after clear");
}

// Row ids as the system makes them (32 upper-case hex digits) are held
// packed; an index and Locate must still find them by their text.
TEST_F(VelaDataTest, RowIdTextFindsItsRecordThroughIndexAndLocate) {
  const std::string Ids[] = {"9B1E07C3D2A85F4C8E61B0D3F7A2C9E5", "9B1E07C3D2A85F4C8E61B0D3F7A2C9E6",
                             "9b1e07c3d2a85f4c8e61b0d3f7a2c9e5"};
  std::vector<Ref<IVelaRecord>> Rs;
  for (const std::string& Id : Ids) {
    auto R = Item->NewRecord();
    R->SetAsString("code", Id);
    Item->Append(R);
    Rs.push_back(R);
  }
  auto ByCode = Item->GetIndexFiles()->Find("code");
  ASSERT_NE(ByCode, nullptr);
  for (size_t I = 0; I < Rs.size(); ++I) {
    EXPECT_EQ(Rs[I]->GetAsString("code"), Ids[I]);
    EXPECT_EQ(ByCode->Find(Variant(Ids[I])), Rs[I]) << Ids[I];
    EXPECT_EQ(Item->Locate("code", Variant(Ids[I])), Rs[I]) << Ids[I];
  }
  EXPECT_EQ(ByCode->Find(Variant("9B1E07C3D2A85F4C8E61B0D3F7A2C9E7")), nullptr);
  Item->Sort("code");
  EXPECT_EQ(Item->GetRecords(0), Rs[0]);
  EXPECT_EQ(Item->GetRecords(2), Rs[2]);  // lower case sorts after
}

TEST_F(VelaDataTest, PrimaryKeyMinValStartsTheCounter) {
  Plain->GetTableSchema()->SetPrimaryKeyMinVal(1000);
  Node->GetTableSchema()->SetPrimaryKeyMinVal(50);
  EXPECT_EQ(Node->NewRecord()->GetID(), 50);
  auto R = Plain->NewRecord();
  EXPECT_EQ(R->GetID(), 1000);
  Plain->Append(R);
  EXPECT_EQ(Plain->FindByID(1000), R);
}

TEST_F(VelaDataTest, RecordsKeepTheirIdentityThroughInsertMoveAndDelete) {
  auto A = AddNode(0, "A"), B = AddNode(0, "B"), C = AddNode(0, "C");
  auto D = Node->NewRecord();
  Node->Insert(1, D);
  EXPECT_EQ(Node->GetRecords(1), D);
  EXPECT_EQ(D->GetRecNo(), 1);
  EXPECT_EQ(C->GetRecNo(), 3);
  Node->Move(3, 0);
  EXPECT_EQ(Node->GetRecords(0), C);
  EXPECT_EQ(Node->IndexOf(A), 1);
  auto Field = B->GetFieldByName("NodeName");
  Node->Delete(Node->IndexOf(B));
  EXPECT_TRUE(B->IsAlone());
  EXPECT_EQ(B->GetRecNo(), -1);
  EXPECT_EQ(Node->FindByID(B->GetID()), nullptr);
  EXPECT_EQ(Field->GetRecord(), nullptr);  // the record is gone from its table
  EXPECT_EQ(B->GetAsString("NodeName"), "B");  // but stays readable
  EXPECT_EQ(B->GetTable(), Node);
  EXPECT_THROW(Node->Move(0, 9), EVelaException);
  EXPECT_THROW(Node->GetRecords(3), EVelaException);
  // The same field object is handed out for one record and field.
  EXPECT_EQ(A->GetFields(2), A->FindField("nodename"));
}

TEST_F(VelaDataTest, TypedAccessConvertsAndEmptyTextIsNull) {
  auto R = Item->NewRecord();
  R->SetAsString("quantity", "12.5");
  EXPECT_DOUBLE_EQ(R->GetAsFloat("quantity"), 12.5);
  EXPECT_EQ(R->GetAsString("quantity"), "12.5");
  EXPECT_EQ(R->GetAsInteger("quantity"), 12);
  R->SetAsString("quantity", "");
  EXPECT_TRUE(R->GetIsNull("quantity"));
  EXPECT_TRUE(R->GetValue("quantity").IsNull());
  EXPECT_EQ(R->GetAsString("quantity"), "");
  R->SetAsString("Made", "");
  EXPECT_TRUE(R->GetIsNull("Made"));
  R->SetAsString("Made", "2020-05-06");
  EXPECT_EQ(R->GetAsString("Made"), "2020-05-06");
  R->SetAsString("code", "");
  EXPECT_FALSE(R->GetIsNull("code"));  // text keeps its empty value
  R->SetAsBoolean("Done", true);
  EXPECT_EQ(R->GetAsString("Done"), "True");
  R->SetAsString("Done", "False");
  EXPECT_FALSE(R->GetAsBoolean("Done"));
  R->SetAsInteger("code", 42);
  EXPECT_EQ(R->GetAsString("code"), "42");
  auto F = R->GetFieldByName("quantity");
  EXPECT_THAT(ErrorMessage<EVelaFieldException>([&] { F->SetAsString("abc"); }), ::testing::HasSubstr("abc"));
  try {
    R->SetAsString("quantity", "1.2.3");
    ADD_FAILURE();
  } catch (const EVelaFieldException& E) {
    EXPECT_EQ(E.GetField().get(), static_cast<IInterface*>(F.get()));
  }
  F->SetAsVariant(Variant(int32_t(3)));
  EXPECT_EQ(F->GetAsVariant(), Variant(3.0));
  F->SetAsWideString(u"2.75");
  EXPECT_EQ(F->GetAsWideString(), u"2.75");
  R->SetAsString("code", "混凝土");
  EXPECT_EQ(R->GetFieldByName("code")->GetAsWideString(), u"混凝土");
  EXPECT_THROW(R->GetAsString("nope"), EVelaException);
}

// The records under a key come in table order however the records changed
// places: after each change, made to a freshly indexed table, the records
// under each key are checked against a walk of the table, through the list,
// the look without a list and the first record found.
TEST_F(VelaDataTest, IndexFilesListRecordsInTableOrderAfterEveryChangeOfPlaces) {
  auto ByCode = Item->GetIndexFiles()->Find("code");
  ASSERT_NE(ByCode, nullptr);
  auto* Peek = dynamic_cast<IVelaIndexPeek*>(ByCode.get());
  ASSERT_NE(Peek, nullptr);
  auto Check = [&] {
    for (const char* Code : {"a", "b", "c", "nope"}) {
      std::vector<IVelaRecord*> Want;
      for (int I = 0; I < Item->GetRecordCount(); ++I)
        if (Item->GetRecords(I)->GetAsString("code") == Code) Want.push_back(Item->GetRecords(I).get());
      auto Listed = ByCode->GetRecords(Variant(Code));
      std::vector<IVelaRecord*> Got;
      for (int I = 0; I < Listed->GetCount(); ++I) Got.push_back(Listed->GetRecords(I).get());
      EXPECT_EQ(Got, Want) << Code;
      std::vector<IVelaRecord*> Peeked{nullptr};
      Peek->PeekRecords(Variant(Code), Peeked);
      EXPECT_EQ(Peeked, Want) << Code;
      EXPECT_EQ(ByCode->Find(Variant(Code)).get(), Want.empty() ? nullptr : Want.front()) << Code;
    }
  };
  // Quantities fall as records are added: sorted by them, the records of
  // one key change places among themselves.
  auto Add = [&](const char* Code, int At) {
    auto R = Item->NewRecord();
    R->SetAsString("code", Code);
    R->SetAsFloat("quantity", 100 - Item->GetRecordCount());
    Item->Insert(At, R);
  };
  const struct {
    const char* Change;
    std::function<void()> Make;
  } Cases[] = {
      {"moved to the front", [&] { Item->Move(5, 0); }},
      {"moved to the end", [&] { Item->Move(0, 5); }},
      {"inserted before others of its key", [&] { Add("a", 0); }},
      {"appended", [&] { Add("b", -1); }},
      {"value changed to a key of later records", [&] { Item->GetRecords(0)->SetAsString("code", "c"); }},
      {"sorted", [&] { Item->Sort("quantity"); }},
      {"deleted", [&] { Item->Delete(2); }},
      {"a move rolled back",
       [&] {
         Model->BeginTransaction();
         Item->Move(0, 5);
         Model->Rollback();
       }},
      {"a sort rolled back",
       [&] {
         Model->BeginTransaction();
         Item->Sort("quantity");
         Model->Rollback();
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Change);
    Item->Clear();
    for (const char* Code : {"b", "a", "b", "c", "a", "b"}) Add(Code, -1);
    Check();
    C.Make();
    Check();
  }
}

// Rows that repeat a long text share it; each row must still change,
// lose or roll back its own value alone.
TEST_F(VelaDataTest, RepeatedLongTextStaysEachRecordsOwn) {
  const std::string Key = "3F2504E04F8911D39A0C0305E82C3301-repeated", Other = "another text longer than fourteen";
  for (int I = 0; I < 3; ++I) AddNode(0, Key);
  Model->BeginTransaction();
  Node->GetRecords(1)->SetAsString("NodeName", Other);
  EXPECT_EQ(Node->GetRecords(0)->GetAsString("NodeName"), Key);
  EXPECT_EQ(Node->GetRecords(1)->GetAsString("NodeName"), Other);
  EXPECT_EQ(Node->GetRecords(2)->GetAsString("NodeName"), Key);
  Node->Delete(0);
  EXPECT_EQ(Node->GetRecords(1)->GetAsString("NodeName"), Key);
  Model->Rollback();
  ASSERT_EQ(Node->GetRecordCount(), 3);
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Node->GetRecords(I)->GetAsString("NodeName"), Key);
  EXPECT_EQ(Node->Locate("NodeName", Variant(Key))->GetID(), Node->GetRecords(0)->GetID());
  Model->SetMode(gmDesign);
  auto Added = Node->GetTableSchema()->GetFieldSchemas()->Insert(2, fkNormalData);  // cells move up
  Added->SetFieldName("Note");
  Added->SetDataType(dtString);
  Model->SetMode(gmRuntime);
  AddNode(0, Key);
  EXPECT_EQ(Node->GetRecords(3)->GetAsString("NodeName"), Key);
  EXPECT_EQ(Node->GetRecords(3)->GetAsString("Note"), "");
}

TEST_F(VelaDataTest, LocateLookupAndMultiKeyLocate) {
  auto Mk = [&](const char* Code, double Q) {
    auto R = Item->NewRecord();
    R->SetAsString("code", Code);
    R->SetAsFloat("quantity", Q);
    Item->Append(R);
    return R;
  };
  auto A = Mk("010101", 1), B = Mk("010102", 2), C = Mk("010101", 3);
  EXPECT_EQ(Item->Locate("CODE", Variant("010101")), A);
  EXPECT_EQ(Item->Locate("code", Variant("nothing")), nullptr);
  EXPECT_EQ(Item->Locate("quantity", Variant(int32_t(2))), B);  // compared as the field's type
  EXPECT_EQ(Item->Locate("quantity", Variant("x")), nullptr);
  EXPECT_EQ(Item->Locate("code;quantity", std::vector<Variant>{Variant("010101"), Variant(3.0)}), C);
  EXPECT_EQ(Item->Locate("code; quantity", std::vector<Variant>{Variant("010102"), Variant(3.0)}), nullptr);
  EXPECT_THROW(Item->Locate("code;quantity", std::vector<Variant>{Variant("x")}), EVelaException);
  EXPECT_THROW(Item->Locate("nope", Variant(1)), EVelaException);
  EXPECT_EQ(Item->Lookup("code", Variant("010102"), "quantity"), Variant(2.0));
  EXPECT_TRUE(Item->Lookup("code", Variant("zzz"), "quantity").IsNull());
  EXPECT_EQ(Item->FindByID(B->GetID()), B);
  EXPECT_EQ(Item->FindByID(99999), nullptr);
}

// Names are found through an index kept beside the fields: every design
// change must reach it. Each name is asked for twice after each step (the
// first asking may build the index, the second uses it).
TEST_F(VelaDataTest, FieldNamesAskedForAgainFollowEveryDesignChange) {
  Ref<IVelaFieldSchemas> Fields = Item->GetTableSchema()->GetFieldSchemas();
  auto Expect = [&](const char* Step, std::map<std::string, int> Want) {
    for (const auto& [Name, Index] : Want)
      for (int Twice = 0; Twice < 2; ++Twice) EXPECT_EQ(Fields->IndexOf(Name), Index) << Step << ": " << Name;
  };
  Expect("start", {{"code", 2}, {"CODE", 2}, {"quantity", 3}, {"Extra", -1}, {"qty", -1}, {"", -1}});
  Model->SetMode(gmDesign);
  auto Extra = Fields->Add(fkNormalData);
  Extra->SetFieldName("Extra");
  Expect("appended", {{"Extra", 6}, {"extra", 6}, {"quantity", 3}});
  Extra->SetFieldName("Later");
  Expect("last renamed", {{"Extra", -1}, {"Later", 6}});
  Fields->GetItems(3)->SetFieldName("qty");
  Expect("renamed", {{"quantity", -1}, {"qty", 3}, {"code", 2}});
  auto First = Fields->Insert(0, fkNormalData);
  First->SetFieldName("First");
  Expect("inserted", {{"First", 0}, {"code", 3}, {"qty", 4}, {"Later", 7}});
  Fields->Delete(0);
  Expect("deleted", {{"First", -1}, {"code", 2}, {"qty", 3}});
  Fields->ChangeFieldKind(2, fkEnum);
  Expect("kind changed", {{"code", 2}, {"Code", 2}});
  Model->SetMode(gmRuntime);
}

// Many fields, names that differ in letter case only or repeat, and the last
// field renamed back and forth (its name leaving the index and coming back):
// every answer is the one a search from the front, letter case aside, gives.
TEST_F(VelaDataTest, FieldNamesFoundAsASearchFromTheFrontFindsThem) {
  Ref<IVelaFieldSchemas> Fields = Item->GetTableSchema()->GetFieldSchemas();
  auto Search = [&](const std::string& Name) {
    for (int I = 0; I < Fields->GetCount(); ++I)
      if (SameText(Fields->GetItems(I)->GetFieldName(), Name)) return I;
    return -1;
  };
  std::vector<std::string> Asked;
  auto Check = [&](const std::string& Step) {
    for (const std::string& N : Asked) ASSERT_EQ(Fields->IndexOf(N), Search(N)) << Step << ": " << N;
  };
  Model->SetMode(gmDesign);
  uint32_t Seed = 7;
  auto Next = [&] { return Seed = Seed * 1103515245u + 12345u, (Seed >> 8) % 400; };
  for (int Step = 0; Step < 300; ++Step) {
    const std::string Name = (Next() % 2 ? "f" : "F") + std::to_string(Next());
    Asked.push_back(Name);
    if (Step % 3 == 2) {
      Fields->GetItems(Fields->GetCount() - 1)->SetFieldName(Name);
    } else {
      Fields->Add(fkNormalData)->SetFieldName(Name);
    }
    Check("step " + std::to_string(Step));
  }
  Model->SetMode(gmRuntime);
}

// The setters by index write as those by name do: the same cell, the same
// refusal of a value the field cannot hold; an index out of range raises.
TEST_F(VelaDataTest, SettersByIndexWriteAsThoseByName) {
  auto ByName = Item->NewRecord(), ByIndex = Item->NewRecord();
  ByName->SetAsString("code", "A-1");
  ByIndex->SetAsStringOf(2, "A-1");
  ByName->SetAsFloat("quantity", 2.5);
  ByIndex->SetAsFloatOf(3, 2.5);
  ByName->SetAsInteger("Done", 1);
  ByIndex->SetAsIntegerOf(4, 1);
  for (int I = 2; I <= 4; ++I) EXPECT_EQ(ByIndex->GetValueOf(I), ByName->GetValueOf(I)) << I;
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { ByIndex->SetAsIntegerOf(4, 7); }),
            ErrorMessage<EVelaException>([&] { ByName->SetAsInteger("Done", 7); }));
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { ByIndex->SetAsStringOf(3, "x"); }),
            ErrorMessage<EVelaException>([&] { ByName->SetAsString("quantity", "x"); }));
  for (int Bad : {-1, ByIndex->GetFieldCount()}) {
    EXPECT_THROW(ByIndex->SetAsStringOf(Bad, "x"), EVelaException);
    EXPECT_THROW(ByIndex->SetAsIntegerOf(Bad, 1), EVelaException);
    EXPECT_THROW(ByIndex->SetAsFloatOf(Bad, 1), EVelaException);
  }
}

TEST_F(VelaDataTest, NewRecordWithFieldsAndValues) {
  auto R = Item->NewRecord("code;quantity", {Variant("A1"), Variant(2.5)});
  EXPECT_EQ(R->GetAsString("code"), "A1");
  EXPECT_DOUBLE_EQ(R->GetAsFloat("quantity"), 2.5);
  EXPECT_THROW(Item->NewRecord("code;quantity", {Variant("A1")}), EVelaException);
  EXPECT_THROW(Item->NewRecord("code;nope", {Variant("A1"), Variant(1)}), EVelaException);
  EXPECT_THROW(Item->NewRecord("code; quantity", {Variant("A1"), Variant("x")}), EVelaException);
  // A list used before keeps its meaning when fields are added before its
  // names or renamed.
  Model->SetMode(gmDesign);
  Ref<IVelaFieldSchemas> Fields = Item->GetTableSchema()->GetFieldSchemas();
  auto Note = Fields->Insert(2, fkNormalData);
  Note->SetFieldName("Note");
  Note->SetDataType(dtString);
  Model->SetMode(gmRuntime);
  R = Item->NewRecord("code;quantity", {Variant("B2"), Variant(3.5)});
  EXPECT_EQ(R->GetAsString("code"), "B2");
  EXPECT_DOUBLE_EQ(R->GetAsFloat("quantity"), 3.5);
  EXPECT_EQ(R->GetAsString("Note"), "");
  Fields->GetItems(Fields->IndexOf("quantity"))->SetFieldName("qty");
  EXPECT_THROW(Item->NewRecord("code;quantity", {Variant("C3"), Variant(1)}), EVelaException);
  EXPECT_DOUBLE_EQ(Item->NewRecord("code;qty", {Variant("C3"), Variant(4.0)})->GetAsFloat("qty"), 4.0);
}

TEST_F(VelaDataTest, IndexFilesOnKeysAndFlaggedFieldsStayCurrent) {
  auto Files = Item->GetIndexFiles();
  EXPECT_GE(Files->IndexOf("ID"), 0);
  EXPECT_GE(Files->IndexOf("nodeid"), 0);
  EXPECT_EQ(Files->IndexOf("code"), -1);  // not flagged, not asked for yet
  auto N1 = AddNode(0, "n1"), N2 = AddNode(0, "n2");
  auto Mk = [&](int Node, const char* Code) {
    auto R = Item->NewRecord();
    R->SetAsInteger("NodeID", Node);
    R->SetAsString("code", Code);
    Item->Append(R);
    return R;
  };
  auto A = Mk(N1->GetID(), "a"), B = Mk(N2->GetID(), "b"), C = Mk(N1->GetID(), "a");
  auto ByNode = Files->Find("NodeID");
  auto ByCode = Files->Find("CODE");  // built on demand for any field
  ASSERT_NE(ByCode, nullptr);
  EXPECT_GE(Files->IndexOf("code"), 0);
  EXPECT_EQ(Files->Find("nope"), nullptr);
  EXPECT_EQ(ByNode->GetRecords(Variant(N1->GetID()))->GetCount(), 2);
  EXPECT_EQ(ByNode->Find(Variant(N2->GetID())), N2);  // a foreign key finds its master
  EXPECT_EQ(Files->Find("id")->Find(Variant(B->GetID())), B);  // the key finds its record
  EXPECT_EQ(ByCode->Find(Variant("a")), A);  // any other field: the first record
  // Changes after the index was built: update, insert before, delete.
  C->SetAsInteger("NodeID", N2->GetID());
  C->SetAsString("code", "b");
  auto D = Item->NewRecord();
  D->SetAsString("code", "b");
  Item->Insert(0, D);
  Item->Delete(Item->IndexOf(B));
  auto Bs = ByCode->GetRecords(Variant("b"));
  ASSERT_EQ(Bs->GetCount(), 2);
  EXPECT_EQ(Bs->GetRecords(0), D);  // in table order
  EXPECT_EQ(Bs->GetRecords(1), C);
  EXPECT_EQ(ByNode->GetRecords(Variant(N1->GetID()))->GetCount(), 1);
  EXPECT_EQ(ByNode->GetRecords(Variant::Null())->GetRecords(0), D);  // a Null key finds the nulls
  EXPECT_EQ(ByCode->GetRecords(Variant("a"))->GetRecords(0), A);
  Item->Clear();
  EXPECT_EQ(ByCode->GetRecords(Variant("a"))->GetCount(), 0);
  EXPECT_TRUE(A->IsAlone());
  // A field flagged later is indexed from then on.
  EXPECT_EQ(Files->IndexOf("quantity"), -1);
  Item->GetTableSchema()->GetFieldSchemas()->Find("quantity")->SetIsIndexField(true);
  EXPECT_GE(Files->IndexOf("quantity"), 0);
}

TEST_F(VelaDataTest, TreeHelpersFollowTheParentKey) {
  auto Root = AddNode(0, "root");
  auto Mid = AddNode(Root->GetID(), "mid");
  auto Leaf = AddNode(Mid->GetID(), "leaf");
  EXPECT_TRUE(Root->IsRoot("pid"));
  EXPECT_TRUE(Root->IsRoot(""));  // the table's own self-reference
  EXPECT_EQ(Leaf->Level("pid"), 2);
  EXPECT_EQ(Root->Level(""), 0);
  EXPECT_FALSE(Root->IsLeaf("pid"));
  EXPECT_TRUE(Leaf->IsLeaf("pid"));
  EXPECT_EQ(Leaf->GetMasterRecord(1), Mid);
  EXPECT_EQ(Root->GetMasterRecord(1), nullptr);
  // A parent that does not exist makes a root; a cycle ends.
  auto Orphan = AddNode(12345, "orphan");
  EXPECT_TRUE(Orphan->IsRoot("pid"));
  Root->SetAsInteger("pid", Leaf->GetID());
  EXPECT_LE(Leaf->Level("pid"), Node->GetRecordCount() + 1);
  // Foreign keys across tables.
  auto R = Item->NewRecord();
  R->SetAsInteger("NodeID", Mid->GetID());
  EXPECT_EQ(R->GetMasterRecord(1), Mid);  // a new record already sees its master
  Item->Append(R);
  EXPECT_EQ(R->GetMasterRecord(1), Mid);
  EXPECT_THROW(Plain->NewRecord()->IsRoot(""), EVelaException);
}

TEST_F(VelaDataTest, SchemaRelationsAcrossTables) {
  auto S = Item->GetTableSchema();
  auto FK = S->FindForeignKey("BidNode");
  ASSERT_NE(FK, nullptr);
  EXPECT_EQ(FK->GetFieldName(), "NodeID");
  EXPECT_EQ(FK->GetMasterTableSchema(), Node->GetTableSchema());
  EXPECT_EQ(S->FindForeignKey("BusinessDB.BidNode"), FK);
  EXPECT_TRUE(S->IsMasterTable("BusinessDB.BidNode"));
  EXPECT_TRUE(S->IsDirectMasterTable("BidNode"));
  EXPECT_FALSE(Node->GetTableSchema()->IsMasterTable("FBFX:BQItem"));
  auto Details = Node->GetTableSchema()->GetDirectDetailTableForeignKeys();
  EXPECT_EQ(Details.size(), 2u);  // its own pid and BQItem.NodeID
  std::vector<Ref<IVelaTableSchema>> Order{S, Plain->GetTableSchema(), Node->GetTableSchema()};
  Model->SortTableSchemas(Order);
  EXPECT_EQ(Order[0], Plain->GetTableSchema());
  EXPECT_EQ(Order[1], Node->GetTableSchema());
  EXPECT_EQ(Order[2], S);
}

TEST_F(VelaDataTest, ModesCascadeAndPropertyTablesGetTheirRecord) {
  auto Prop = AddTable(Db, "", "ProjSetting", {{"bqcalcrulename", fkNormalData, dtString}}, tkPropTable);
  Model->SetMode(gmLoad);
  EXPECT_EQ(Db->GetMode(), gmLoad);
  EXPECT_EQ(Prop->GetMode(), gmLoad);
  EXPECT_TRUE(Prop->InPauseEvents());
  EXPECT_EQ(Prop->GetRecordCount(), 0);
  Ref<IVelaPropTable> P;
  ASSERT_TRUE(Supports(Prop, P));
  EXPECT_EQ(P->GetAsString("bqcalcrulename"), "");
  Model->SetMode(gmRuntime);
  ASSERT_EQ(Prop->GetRecordCount(), 1);
  Prop->GetRecords(0)->SetAsString("bqcalcrulename", "规则");
  EXPECT_EQ(P->GetAsString("BQCALCRULENAME"), "规则");
  Model->SetMode(gmRuntime);
  EXPECT_EQ(Prop->GetRecordCount(), 1);
}

TEST_F(VelaDataTest, NestedTablesBelongToTheirRecord) {
  auto Trade = AddTable(Db, "", "TradeSummary",
                        {{"TradeSummaryID", fkPrimaryKey, dtLongInt}, {"SummaryDetail", fkNestedTable, dtTable}});
  Ref<IVelaNestedTableFieldSchema> NF;
  ASSERT_TRUE(Supports(Trade->GetTableSchema()->GetFieldSchemas()->GetItems(1), NF));
  auto NS = NF->GetNestedTableSchema();
  NS->SetName("SummaryDetail");
  AddFields(NS, {{"SummaryID", fkPrimaryKey, dtLongInt}, {"Amount", fkNormalData, dtDouble}});
  EXPECT_EQ(NS->GetTableKind(), tkNestedTable);
  EXPECT_EQ(NS->GetOwnerFieldSchema(), NF);
  auto R1 = Trade->NewRecord(), R2 = Trade->NewRecord();
  Trade->Append(R1);
  Trade->Append(R2);
  auto N1 = R1->GetAsTable("summarydetail");
  ASSERT_NE(N1, nullptr);
  EXPECT_EQ(N1, R1->GetAsTable("SummaryDetail"));
  EXPECT_NE(N1, R2->GetAsTable("SummaryDetail"));
  auto D = N1->NewRecord();
  D->SetAsFloat("Amount", 9.5);
  N1->Append(D);
  EXPECT_EQ(R2->GetAsTable("SummaryDetail")->GetRecordCount(), 0);
  EXPECT_EQ(N1->GetOwnerField()->GetRecord(), R1);
  EXPECT_EQ(N1->GetModel(), Model);
  EXPECT_EQ(N1->GetDatabase(), Db);
  EXPECT_EQ(N1->GetTableKind(), tkNestedTable);
  EXPECT_FALSE(R1->GetIsNull("SummaryDetail"));
  EXPECT_EQ(R1->GetAsTable("TradeSummaryID"), nullptr);
  EXPECT_THROW(R1->SetAsString("SummaryDetail", "x"), EVelaFieldException);
}

// Fields inserted before others, added and deleted: the cells of records
// made before leave the record's block for one of their own, and move again
// at each change. What the record made on the way (its field objects, its
// nested table and what it holds) and its tag stay with it, in the table
// and out of it; the sanitizers see each block freed once.
TEST_F(VelaDataTest, WhatARecordMadeStaysWithItWhileItsCellsMove) {
  auto Trade = AddTable(Db, "", "TradeSummary",
                        {{"TradeSummaryID", fkPrimaryKey, dtLongInt},
                         {"SummaryDetail", fkNestedTable, dtTable},
                         {"Note", fkNormalData, dtString}});
  Ref<IVelaNestedTableFieldSchema> NF;
  ASSERT_TRUE(Supports(Trade->GetTableSchema()->GetFieldSchemas()->GetItems(1), NF));
  NF->GetNestedTableSchema()->SetName("SummaryDetail");
  AddFields(NF->GetNestedTableSchema(), {{"SummaryID", fkPrimaryKey, dtLongInt}, {"Amount", fkNormalData, dtDouble}});
  Model->SetMode(gmRuntime);
  const std::string Long = "a note longer than a cell holds in itself";
  auto In = Trade->NewRecord(), Out = Trade->NewRecord();
  In->SetAsString("Note", Long);
  Out->SetAsString("Note", "乙");
  Trade->Append(In);
  In->SetTag(7);
  Out->SetTag(-3);
  Ref<IVelaField> InNote = In->GetFieldByName("Note"), OutNote = Out->GetFieldByName("Note");
  Ref<IVelaTable> Detail = In->GetAsTable("SummaryDetail");
  auto D = Detail->NewRecord();
  D->SetAsFloat("Amount", 9.5);
  Detail->Append(D);
  Ref<IVelaFieldSchemas> Fields = Trade->GetTableSchema()->GetFieldSchemas();
  // A deleted record's fields and nested tables no longer name it.
  auto Expect = [&](const std::string& Step, bool Deleted = false) {
    SCOPED_TRACE(Step);
    EXPECT_EQ(InNote->GetAsString(), Long);
    EXPECT_EQ(OutNote->GetAsString(), "乙");
    EXPECT_EQ(InNote->GetRecord(), Deleted ? nullptr : In);
    EXPECT_EQ(In->GetAsString("Note"), Long);
    EXPECT_EQ(In->GetTag(), 7);
    EXPECT_EQ(Out->GetTag(), -3);
    EXPECT_EQ(In->GetAsTable("SummaryDetail"), Detail);
    EXPECT_EQ(Detail->GetOwnerField()->GetRecord(), Deleted ? nullptr : In);
    ASSERT_EQ(Detail->GetRecordCount(), 1);
    EXPECT_DOUBLE_EQ(Detail->GetRecords(0)->GetAsFloat("Amount"), 9.5);
  };
  Expect("before");
  struct TStep {
    const char* Name;
    std::function<void()> Change;
  };
  auto Named = [](Ref<IVelaFieldSchema> F, const char* Name, TVelaDataType Type) {
    F->SetFieldName(Name);
    F->SetDataType(Type);
  };
  const TStep Steps[] = {
      {"inserted first", [&] { Named(Fields->Insert(0, fkNormalData), "Code", dtString); }},
      {"added last", [&] { Named(Fields->Add(fkNormalData), "Qty", dtDouble); }},
      {"deleted first", [&] { Fields->Delete(Fields->IndexOf("Code")); }},
      {"inserted before the note", [&] { Named(Fields->Insert(Fields->IndexOf("Note"), fkNormalData), "Unit", dtString); }},
  };
  for (const TStep& Step : Steps) {
    Model->SetMode(gmDesign);
    Step.Change();
    Model->SetMode(gmRuntime);
    Expect(Step.Name);
    // A value written now goes where the record keeps its cells now.
    InNote->SetAsString("x");
    InNote->SetAsString(Long);
    EXPECT_EQ(In->GetAsString("Note"), Long);
  }
  In->SetAsFloat("Qty", 2.5);
  Out->SetAsString("Unit", "m3");
  EXPECT_DOUBLE_EQ(In->GetAsFloat("Qty"), 2.5);
  EXPECT_EQ(Out->GetAsString("Unit"), "m3");
  Trade->Delete(0);
  Expect("deleted", true);
}

// A record's count of cells holds up to 2^24 - 1 of them: a record asked for
// more is refused before any memory is taken for it, not made with a count
// that wrapped.
TEST(VelaRecordRoomTest, ARecordOfMoreCellsThanItCountsIsRefused) {
  for (size_t Count : {size_t(1) << 24, (size_t(1) << 32) + 3, SIZE_MAX / 2})
    EXPECT_THROW((void)new (TVelaRecord::TCellRoom{Count}) TVelaRecord(nullptr, {Count}), std::length_error) << Count;
}

TEST_F(VelaDataTest, EnumFieldsShowCaptionsAndStoreValues) {
  auto T = AddTable(Db, "", "Units", {{"ID", fkPrimaryKey, dtLongInt}, {"Unit", fkEnum, dtLongInt}});
  Ref<IVelaEnumFieldSchema> E;
  ASSERT_TRUE(Supports(T->GetTableSchema()->GetFieldSchemas()->Find("Unit"), E));
  E->SetEnumNames("m=1; m2=2; 个=5");
  EXPECT_THAT(E->GetEnumCaptions(), ::testing::ElementsAre("m", "m2", "个"));
  int V = 0;
  EXPECT_TRUE(E->GetEnumValues("M2", V));
  EXPECT_EQ(V, 2);
  EXPECT_FALSE(E->GetEnumValues("km", V));
  auto R = T->NewRecord();
  R->SetAsString("Unit", "个");
  EXPECT_EQ(R->GetAsInteger("Unit"), 5);
  EXPECT_EQ(R->GetAsString("Unit"), "个");
  R->SetAsString("Unit", "2");
  EXPECT_EQ(R->GetAsString("Unit"), "m2");
  auto Pick = R->GetFieldByName("Unit")->GetPickList();
  ASSERT_EQ(Pick.size(), 3u);
  EXPECT_EQ(Pick[2].Caption, "个");
  EXPECT_EQ(Pick[2].Value, Variant(5));
}

TEST_F(VelaDataTest, CalculatedKindsAreReadOnlyAndComputed) {
  auto T = AddTable(Db, "", "Calc",
                    {{"ID", fkPrimaryKey, dtLongInt},
                     {"Total", fkCalc, dtDouble},
                     {"Formula", fkExpr, dtDouble},
                     {"Rate", fkNullExprData, dtDouble}});
  auto R = T->NewRecord();
  auto Total = R->GetFieldByName("Total");
  EXPECT_TRUE(Total->GetReadonly());
  EXPECT_THROW(Total->SetAsFloat(1), EVelaFieldException);
  // No expression: a valid null.
  EXPECT_FALSE(Total->GetIsInvalid());
  EXPECT_TRUE(Total->GetIsNull());
  auto Formula = R->GetFieldByName("Formula");
  Formula->SetExpression("1 + 2");
  EXPECT_EQ(Formula->GetExpression(), "1 + 2");
  EXPECT_FALSE(Formula->GetIsInvalid());
  EXPECT_EQ(Formula->GetAsFloat(), 3);
  Formula->SetExpression("1 +");
  EXPECT_TRUE(Formula->GetIsInvalid());
  EXPECT_THROW(R->GetFieldByName("Rate")->SetExpression("x"), EVelaFieldException);
  auto Rate = R->GetFieldByName("Rate");
  EXPECT_TRUE(Rate->GetDataIsNull());
  Rate->SetAsFloat(0.5);
  EXPECT_FALSE(Rate->GetDataIsNull());
  EXPECT_DOUBLE_EQ(Rate->GetAsFloat(), 0.5);
}

TEST_F(VelaDataTest, AssignCopiesValuesByNameAndKeepsTheKey) {
  auto Other = NewModel();
  auto Db2 = AddDatabase(Other, "BusinessDB");
  auto Copy = AddTable(Db2, "", "BidNode",
                       {{"BidNodeID", fkPrimaryKey, dtLongInt}, {"nodename", fkNormalData, dtString},
                        {"Amount", fkNormalData, dtString}});
  auto Src = AddNode(0, "源");
  Src->SetAsFloat("Amount", 1.5);
  auto Dst = Copy->NewRecord();
  int Id = Dst->GetID();
  Dst->Assign(Src);
  EXPECT_EQ(Dst->GetAsString("NodeName"), "源");
  EXPECT_EQ(Dst->GetAsString("Amount"), "1.5");
  EXPECT_EQ(Dst->GetID(), Id);
  auto Target = Copy->NewRecord();
  auto F = Target->GetFieldByName("nodename");
  F->Assign(Src->GetFieldByName("NodeName"));
  EXPECT_EQ(F->GetAsString(), "源");
}

TEST_F(VelaDataTest, BracketsAndCountersNest) {
  EXPECT_FALSE(Model->InPauseCommand());
  Model->BeginPauseCommand();
  Model->BeginPauseCommand();
  Model->EndPauseCommand();
  EXPECT_TRUE(Model->InPauseCommand());
  Model->EndPauseCommand();
  EXPECT_FALSE(Model->InPauseCommand());
  Model->EndPauseCommand();  // an extra end does not go negative
  Model->BeginPauseCommand();
  EXPECT_TRUE(Model->InPauseCommand());
  Model->EndPauseCommand();
  EXPECT_EQ(Model->FetchCommand(), nullptr);
  Model->BeginUpdate();
  EXPECT_TRUE(Model->InUpdate());
  Model->CancelUpdate();
  EXPECT_FALSE(Model->InUpdate());
  Model->BeginLockObservers();
  EXPECT_TRUE(Model->InLockObserversState());
  Model->EndLockObservers();
  EXPECT_FALSE(Model->InLockObserversState());
  EXPECT_FALSE(Model->GetReadonly());
}

// Records what the table tells its observers.
class TRecordingObserver : public TInterfacedObject, public IVelaViewObserver {
public:
  std::vector<std::string> Events;
  void OnInsertRecord(IVelaView*, int Index) override { Events.push_back("insert " + std::to_string(Index)); }
  void OnDeleteRecord(IVelaView*, IVelaRecord* R) override { Events.push_back("delete " + std::to_string(R->GetID())); }
  void OnMoveRecord(IVelaView*, int F, int T) override {
    Events.push_back("move " + std::to_string(F) + " " + std::to_string(T));
  }
  void OnUpdateField(IVelaView*, IVelaField* F) override { Events.push_back("update " + F->GetFieldName()); }
  void OnRebuild(IVelaView*) override { Events.push_back("rebuild"); }
  void OnException(const Exception&) override { Events.push_back("exception"); }
  void OnBeginUpdate() override { Events.push_back("begin"); }
  void OnEndUpdate() override { Events.push_back("end"); }
};

TEST_F(VelaDataTest, ObserversHearChangesAfterTheyHappen) {
  auto O = MakeRef<TRecordingObserver>();
  Ref<IVelaViewObserver> Obs(O.get());
  Plain->AttachObserver(Obs);
  Plain->AttachObserver(Obs);  // once only
  EXPECT_TRUE(Plain->ObserverExist(Obs));
  auto A = Plain->NewRecord();
  Plain->Append(A);
  A->SetAsString("sequenceno", "1");
  auto B = Plain->NewRecord();
  Plain->Insert(0, B);
  Plain->Move(0, 1);
  Plain->Delete(0);
  Model->BeginLockObservers();
  B->SetAsString("sequenceno", "2");
  Plain->Append(Plain->NewRecord());
  Model->EndLockObservers();
  Model->BeginUpdate();
  Model->EndUpdate();
  Model->SetMode(gmLoad);
  Plain->Append(Plain->NewRecord());  // loading sends nothing
  Model->SetMode(gmRuntime);
  Plain->Sort("sequenceno");
  Plain->DetachObserver(Obs);
  Plain->Append(Plain->NewRecord());
  EXPECT_THAT(O->Events, ::testing::ElementsAre("insert 0", "update sequenceno", "insert 0", "move 0 1",
                                                "delete " + std::to_string(A->GetID()), "begin", "rebuild", "end",
                                                "begin", "end", "begin", "rebuild", "end"));
}

class VelaViewTest : public VelaDataTest {
protected:
  Ref<IVelaRecord> Add(const char* Seq) {
    auto R = Plain->NewRecord();
    R->SetAsString("sequenceno", Seq);
    Plain->Append(R);
    return R;
  }
  std::vector<std::string> Seqs(const Ref<IVelaView>& V) {
    std::vector<std::string> R;
    for (int I = 0; I < V->GetRecordCount(); ++I) R.push_back(V->GetRecords(I)->GetAsString("sequenceno"));
    return R;
  }
};

TEST_F(VelaViewTest, LiveViewsFollowTheTableWithTheirOwnPositions) {
  Add("a");
  auto B = Add("b");
  // Only records whose text does not start with 'x'.
  auto V = Plain->CreateView("", [](IVelaRecord* R) { return R->GetAsString("sequenceno").rfind('x', 0) != 0; });
  auto O = MakeRef<TRecordingObserver>();
  V->AttachObserver(Ref<IVelaViewObserver>(O.get()));
  EXPECT_EQ(V->GetTable(), Plain);
  auto X = Plain->NewRecord();
  X->SetAsString("sequenceno", "x1");
  Plain->Insert(0, X);  // not in the view
  auto C = Plain->NewRecord();
  C->SetAsString("sequenceno", "c");
  Plain->Insert(2, C);  // between a and b in the table
  EXPECT_THAT(Seqs(V), ::testing::ElementsAre("a", "c", "b"));
  B->SetAsString("sequenceno", "b2");
  X->SetAsString("sequenceno", "x2");  // outside the view: nothing
  Plain->Move(Plain->IndexOf(B), 0);
  Plain->Delete(Plain->IndexOf(C));
  EXPECT_THAT(Seqs(V), ::testing::ElementsAre("b2", "a"));
  EXPECT_EQ(V->IndexOf(B), 0);
  EXPECT_EQ(V->IndexOf(X), -1);
  EXPECT_THAT(O->Events, ::testing::ElementsAre("insert 1", "update sequenceno", "move 2 0",
                                                "delete " + std::to_string(C->GetID())));
}

// A design edit leaves a live view to select anew; the record whose append
// is the first news it hears after the edit is among those it selects then,
// and is not put in a second time: the view holds each record once and its
// observer hears one insert, at the record's place. The view's filter and
// sort name the renamed field.
TEST_F(VelaViewTest, ARecordAppendedRightAfterADesignEditIsInALiveViewOnce) {
  const struct {
    const char* Edit;
    std::function<void()> Run;
  } Edits[] = {
      {"a field renamed while the table is empty",
       [this] { Plain->GetTableSchema()->GetFieldSchemas()->Find("sequenceno")->SetFieldName("seq"); }},
      {"a field added",
       [this] { Plain->GetTableSchema()->GetFieldSchemas()->Add(fkNormalData)->SetFieldName("More"); }},
      {"a field renamed in design mode",
       [this] {
         Model->SetMode(gmDesign);
         Plain->GetTableSchema()->GetFieldSchemas()->Find("sequenceno")->SetFieldName("seq");
         Model->SetMode(gmRuntime);
       }},
  };
  for (const auto& E : Edits) {
    SCOPED_TRACE(E.Edit);
    SetUp();
    auto V = Plain->CreateView("sequenceno <> 'x'");
    V->Sort("sequenceno");
    auto O = MakeRef<TRecordingObserver>();
    V->AttachObserver(Ref<IVelaViewObserver>(O.get()));
    E.Run();
    for (const char* Seq : {"b", "a"}) {
      auto R = Plain->NewRecord();
      R->GetFields(0)->SetAsString(Seq);
      Plain->Append(R);
    }
    ASSERT_EQ(Plain->GetRecordCount(), 2);
    std::vector<std::string> Seen;
    for (int I = 0; I < V->GetRecordCount(); ++I) Seen.push_back(V->GetRecords(I)->GetFields(0)->GetAsString());
    EXPECT_THAT(Seen, ::testing::ElementsAre("a", "b"));
    EXPECT_THAT(O->Events, ::testing::ElementsAre("insert 0", "insert 0"));
  }
}

TEST_F(VelaViewTest, StaticViewsKeepTheirRecordsButDropDeletedOnes) {
  auto A = Add("a"), B = Add("b");
  auto S = Plain->CreateStaticView("");
  Add("c");
  EXPECT_THAT(Seqs(S), ::testing::ElementsAre("a", "b"));
  Plain->Delete(Plain->IndexOf(A));
  EXPECT_THAT(Seqs(S), ::testing::ElementsAre("b"));
  // Changes nobody hears (loading) are caught up on the next look.
  Model->SetMode(gmLoad);
  Plain->Clear();
  Model->SetMode(gmRuntime);
  EXPECT_EQ(S->GetRecordCount(), 0);
  auto C = Plain->NewRecord();
  S->Insert(-1, C);  // into the table and the static view
  EXPECT_EQ(S->GetRecordCount(), 1);
  EXPECT_EQ(Plain->GetRecordCount(), 1);
}

TEST_F(VelaViewTest, SortedViewsSeekAndPlaceNewRecordsByKey) {
  Add("m");
  Add("c");
  Add("x");
  auto V = Plain->CreateView("");
  auto O = MakeRef<TRecordingObserver>();
  V->AttachObserver(Ref<IVelaViewObserver>(O.get()));
  V->Sort("SEQUENCENO");
  EXPECT_THAT(Seqs(V), ::testing::ElementsAre("c", "m", "x"));
  EXPECT_EQ(Plain->GetRecords(0)->GetAsString("sequenceno"), "m");  // the table keeps its order
  Add("d");
  EXPECT_THAT(Seqs(V), ::testing::ElementsAre("c", "d", "m", "x"));
  EXPECT_EQ(V->Seek(Variant("m"), gsoFirst), 2);
  EXPECT_EQ(V->Seek(Variant("n"), gsoFirst), -1);
  auto Copy = V->CreateStaticView("");
  EXPECT_THAT(Seqs(Copy), ::testing::ElementsAre("c", "d", "m", "x"));
  EXPECT_THAT(O->Events, ::testing::ElementsAre("begin", "rebuild", "end", "insert 1"));
  // A filter set later keeps the view's order.
  V->SetFilter("sequenceno >= 'm'");
  EXPECT_THAT(Seqs(V), ::testing::ElementsAre("m", "x"));
}

TEST_F(VelaViewTest, InsertingThroughAViewPutsTheRecordBeforeTheOneAtThatPosition) {
  Add("a");
  Add("b");
  auto V = Plain->CreateView("");
  auto R = Plain->NewRecord();
  R->SetAsString("sequenceno", "new");
  V->Insert(1, R);
  EXPECT_THAT(Seqs(V), ::testing::ElementsAre("a", "new", "b"));
  EXPECT_EQ(Plain->IndexOf(R), 1);
  EXPECT_THROW(V->Insert(9, Plain->NewRecord()), EVelaException);
}

TEST_F(VelaViewTest, HeldBackObserversGetOneRebuild) {
  Add("a");
  auto V = Plain->CreateView("");
  auto O = MakeRef<TRecordingObserver>();
  V->AttachObserver(Ref<IVelaViewObserver>(O.get()));
  Model->BeginUpdate();
  Model->BeginLockObservers();
  Add("b");
  Plain->Delete(0);
  Model->EndLockObservers();
  Model->EndUpdate();
  EXPECT_THAT(Seqs(V), ::testing::ElementsAre("b"));
  EXPECT_THAT(O->Events, ::testing::ElementsAre("begin", "begin", "rebuild", "end", "end"));
}

TEST_F(VelaDataTest, RollbackRestoresDataOrderAndIdsAfterAMixedSequence) {
  auto A = AddNode(0, "a"), B = AddNode(0, "b"), C = AddNode(A->GetID(), "c");
  for (const char* Seq : {"1", "2"}) {
    auto R = Plain->NewRecord();
    R->SetAsString("sequenceno", Seq);
    Plain->Append(R);
  }
  auto Text = [&] { return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(Model.get())); };
  const std::string Before = Text();
  auto ByName = Node->GetIndexFiles()->Find("NodeName");
  ByName->Find(Variant("a"));  // built before the changes
  auto O = MakeRef<TRecordingObserver>();
  Node->AttachObserver(Ref<IVelaViewObserver>(O.get()));
  int OldID = A->GetID();

  Model->BeginTransaction();
  Model->BeginTransaction();  // nested brackets roll back as one
  AddNode(0, "d");
  Node->Delete(Node->IndexOf(B));
  Node->Move(0, 2);
  A->SetAsString("NodeName", "changed");
  A->SetAsInteger("BidNodeID", 500);
  C->SetAsFloat("Amount", 9);
  Plain->Clear();
  Node->Sort("NodeName");
  Model->EndTransaction();
  O->Events.clear();
  Model->Rollback();

  EXPECT_EQ(Text(), Before);
  EXPECT_EQ(Node->FindByID(OldID), A);
  EXPECT_EQ(Node->FindByID(500), nullptr);
  EXPECT_EQ(Node->GetRecords(1), B);
  EXPECT_FALSE(B->IsAlone());
  EXPECT_EQ(ByName->Find(Variant("a")), A);
  EXPECT_EQ(ByName->Find(Variant("changed")), nullptr);
  EXPECT_EQ(Plain->GetRecordCount(), 2);
  EXPECT_THAT(O->Events, ::testing::ElementsAre("begin", "rebuild", "end"));
  // Ended transactions are kept: a later rollback has nothing to undo.
  Model->BeginTransaction();
  AddNode(0, "kept");
  Model->EndTransaction();
  Model->Rollback();
  EXPECT_EQ(Node->GetRecordCount(), 4);
}

TEST_F(VelaDataTest, SortOrdersTheTableAndSeekFindsTheFirstKey) {
  const char* Codes[] = {"c", "a", "b", "a"};
  std::vector<Ref<IVelaRecord>> Rs;
  for (const char* C : Codes) {
    auto R = Item->NewRecord();
    R->SetAsString("code", C);
    Item->Append(R);
    Rs.push_back(R);
  }
  EXPECT_THROW(Item->Seek(Variant("a"), gsoFirst), EVelaException);
  Item->Sort("CODE");
  EXPECT_EQ(Item->GetRecords(0), Rs[1]);  // stable: the first "a" stays first
  EXPECT_EQ(Item->GetRecords(1), Rs[3]);
  EXPECT_EQ(Item->Seek(Variant("b"), gsoFirst), 2);
  EXPECT_EQ(Item->Seek(Variant("a"), gsoFirst), 0);
  EXPECT_EQ(Item->Seek(Variant("x"), gsoFirst), -1);
  for (int I = 0; I < 4; ++I) Rs[size_t(I)]->SetTag(10 - I);
  Item->Sort("@Tag");
  EXPECT_EQ(Item->GetRecords(0), Rs[3]);
  EXPECT_FALSE(Model->InPauseCommand());
}

TEST_F(VelaDataTest, SortByTagPlacesNumberedRecordsAndKeepsTiesInOrder) {
  // Tags numbering the records 0..n-1 and tags that do not (ties, gaps,
  // negatives, past the count) must give the same stable order, in the
  // table itself and in a live view of it.
  struct {
    const char* Name;
    std::vector<int> Tags;
    std::vector<int> Order;  // record positions as first appended
  } const Cases[] = {
      {"numbering", {2, 0, 3, 1}, {1, 3, 0, 2}},
      {"all equal", {0, 0, 0, 0}, {0, 1, 2, 3}},
      {"ties", {1, 0, 1, 0}, {1, 3, 0, 2}},
      {"past the count", {9, 0, 4, 1}, {1, 3, 2, 0}},
      {"negative", {0, -1, 2, 1}, {1, 0, 3, 2}},
      {"numbering with a repeat", {0, 1, 1, 3}, {0, 1, 2, 3}},
      {"a repeat after places out of order", {2, 0, 2, 1}, {1, 3, 0, 2}},
      {"a tie with a record placed before it", {3, 1, 0, 1}, {2, 1, 3, 0}},
  };
  std::vector<Ref<IVelaRecord>> Rs;
  for (const char* C : {"a", "b", "c", "d"}) {
    auto R = Item->NewRecord();
    R->SetAsString("code", C);
    Item->Append(R);
    Rs.push_back(R);
  }
  auto V = Item->CreateView("");
  for (const auto& C : Cases) {
    Item->Sort("code");
    for (size_t I = 0; I < Rs.size(); ++I) Rs[I]->SetTag(C.Tags[I]);
    V->Sort("@Tag");
    Item->Sort("@Tag");
    for (size_t I = 0; I < C.Order.size(); ++I) {
      EXPECT_EQ(Item->GetRecords(int(I)), Rs[size_t(C.Order[I])]) << C.Name << " table " << I;
      EXPECT_EQ(V->GetRecords(int(I)), Rs[size_t(C.Order[I])]) << C.Name << " view " << I;
    }
  }
  // Equal tags go in table order in a live view, whatever order the view
  // showed before.
  Item->Sort("code");
  for (size_t I = 0; I < Rs.size(); ++I) Rs[I]->SetTag(3 - int(I));
  V->Sort("@Tag");
  ASSERT_EQ(V->GetRecords(0), Rs[3]);
  for (const auto& R : Rs) R->SetTag(0);
  V->Sort("@Tag");
  for (size_t I = 0; I < Rs.size(); ++I) EXPECT_EQ(V->GetRecords(int(I)), Rs[I]) << "all equal " << I;
  // The view follows the table after its sort: a record added later is in.
  auto E = Item->NewRecord();
  E->SetTag(-5);
  Item->Append(E);
  ASSERT_EQ(V->GetRecordCount(), 5);
  EXPECT_EQ(V->GetRecords(0), E);
}

TEST_F(VelaDataTest, FieldEventListsFireAfterEveryWrite) {
  std::vector<std::string> Seen;
  TVelaFieldUpdateEvent H{&Seen, 1, [&](IVelaField* F) { Seen.push_back("table " + F->GetAsString()); }};
  TVelaFieldUpdateEvent H2{&Seen, 2, [&](IVelaField* F) { Seen.push_back("field " + F->GetAsString()); }};
  auto TableList = Plain->GetTableSchema()->GetFieldEventContainer()->GetAfterUpdateEventList();
  auto FieldList = Plain->GetTableSchema()->GetFieldSchemas()->GetItems(0)->GetFieldEventContainer()
                       ->GetAfterUpdateEventList();
  TableList->Attach(H, "t", false);
  TableList->Attach(H, "t", false);
  FieldList->Attach(H2, "f", true);
  EXPECT_TRUE(TableList->Exist(H));
  EXPECT_FALSE(TableList->Exist(H2));
  auto R = Plain->NewRecord();
  R->SetAsString("sequenceno", "alone");  // not in a table yet
  Plain->Append(R);
  R->SetAsString("sequenceno", "x");
  R->SetAsString("sequenceno", "x");  // no change, no event
  TableList->Detach(H);
  R->SetAsString("sequenceno", "y");
  EXPECT_THAT(Seen, ::testing::ElementsAre("table x", "field x", "field y"));
}

TEST_F(VelaDataTest, BatchRemoveTakesEveryListedRecord) {
  auto A = AddNode(0, "a"), B = AddNode(0, "b"), C = AddNode(0, "c");
  auto L = Node->CreateRecordList("", [](IVelaRecord* R) { return R->GetAsString("NodeName") != "b"; });
  ASSERT_EQ(L->GetCount(), 2);
  Model->BatchRemoveRecord(L);
  EXPECT_EQ(Node->GetRecordCount(), 1);
  EXPECT_EQ(Node->GetRecords(0), B);
  EXPECT_TRUE(A->IsAlone());
  EXPECT_TRUE(C->IsAlone());
}

TEST_F(VelaDataTest, DesignChangesToFieldsReshapeExistingRecords) {
  Model->SetMode(gmDesign);
  auto R = Plain->NewRecord();
  R->SetAsString("sequenceno", "1");
  Plain->Append(R);
  auto FS = Plain->GetTableSchema()->GetFieldSchemas()->Insert(0, fkNormalData);
  FS->SetFieldName("Added");
  EXPECT_TRUE(R->GetIsNull("Added"));
  EXPECT_EQ(R->GetAsString("sequenceno"), "1");
  FS->SetDataType(dtLongInt);  // an enumeration's type while records hold cells
  auto Changed = Plain->GetTableSchema()->GetFieldSchemas()->ChangeFieldKind(0, fkEnum);
  EXPECT_EQ(Changed->GetFieldName(), "Added");
  EXPECT_EQ(Changed->GetFieldKind(), fkEnum);
  Plain->GetTableSchema()->GetFieldSchemas()->Delete(0);
  EXPECT_EQ(R->GetFieldCount(), 1);
  EXPECT_EQ(R->GetAsString("sequenceno"), "1");
  Model->SetMode(gmRuntime);
  EXPECT_THAT(ErrorMessage<EVelaException>([&] { Plain->GetTableSchema()->GetFieldSchemas()->Add(fkNormalData); }),
              ::testing::HasSubstr("设计期"));
}

// Calculated and nested-table fields hold no value of their own: a record
// keeps cells only for the fields that do, wherever the others stand, reads
// make none, and the values stay in their places through design changes.
TEST_F(VelaDataTest, RecordsKeepCellsOnlyForFieldsThatHoldValues) {
  Model->SetMode(gmDesign);
  auto T = AddTable(Db, "", "Wide", {{"ID", fkPrimaryKey, dtLongInt}});
  auto Fields = T->GetTableSchema()->GetFieldSchemas();
  for (int I = 0; I < 1000; ++I) {
    Ref<IVelaCalcFieldSchema> C;
    ASSERT_TRUE(Supports(Fields->Add(fkCalc), C));
    C->SetFieldName("c" + std::to_string(I));
    C->SetDataType(dtDouble);
    C->SetCalcExpr("ID * " + std::to_string(I));
  }
  AddFields(T->GetTableSchema(), {{"Qty", fkNormalData, dtDouble},
                                  {"Parts", fkNestedTable, dtTable},
                                  {"Name", fkNormalData, dtString}});
  Model->SetMode(gmRuntime);
  auto R = T->NewRecord();
  R->SetAsFloat("Qty", 1.5);
  R->SetAsString("Name", "n");
  T->Append(R);
  auto* Rec = dynamic_cast<TVelaRecord*>(R.get());
  ASSERT_NE(Rec, nullptr);
  EXPECT_EQ(Rec->CellCount(), 3u);
  for (int I = 0; I < R->GetFieldCount(); ++I) R->GetValueOf(I);
  EXPECT_EQ(Rec->CellCount(), 3u);
  EXPECT_DOUBLE_EQ(R->GetAsFloat("c999"), 999.0 * R->GetID());
  EXPECT_EQ(R->GetAsFloat("Qty"), 1.5);
  EXPECT_EQ(R->GetAsString("Name"), "n");
  EXPECT_TRUE(R->GetFieldByName("c5")->GetDataIsNull());

  Model->SetMode(gmDesign);
  Fields->Insert(1, fkNormalData)->SetFieldName("First");  // before every calculated field
  EXPECT_TRUE(R->GetIsNull("First"));
  Fields->ChangeFieldKind(Fields->IndexOf("c0"), fkNormalData);
  Fields->ChangeFieldKind(Fields->IndexOf("Qty"), fkCalc);
  Fields->Delete(Fields->IndexOf("c1"));
  Model->SetMode(gmRuntime);
  EXPECT_EQ(Rec->CellCount(), 4u);  // ID, First, c0, Name
  R->SetAsString("First", "f");
  R->SetAsFloat("c0", 7);
  EXPECT_EQ(R->GetAsString("First"), "f");
  EXPECT_EQ(R->GetAsFloat("c0"), 7);
  EXPECT_EQ(R->GetAsString("Name"), "n");
  EXPECT_TRUE(R->GetIsNull("Qty"));  // calculated now, without an expression
  EXPECT_DOUBLE_EQ(R->GetAsFloat("c999"), 999.0 * R->GetID());
  EXPECT_EQ(R->GetAsTable("Parts")->GetRecordCount(), 0);
  EXPECT_EQ(Rec->CellCount(), 4u);
}

// A field that stops holding values of its own (made calculated) takes
// them from every record, and holds none when it is a plain field again:
// records made before the table had any calculated field keep a cell at
// every field index, those made after only for fields that hold values,
// in the table and out of it alike.
TEST_F(VelaDataTest, AFieldMadeCalculatedAndPlainAgainHoldsNoValueInAnyRecord) {
  auto T = AddTable(Db, "", "Priced", {{"ID", fkPrimaryKey, dtLongInt},
                                       {"Qty", fkNormalData, dtDouble},
                                       {"Name", fkNormalData, dtString}});
  Model->SetMode(gmRuntime);
  auto Fill = [&](bool Append) {
    auto R = T->NewRecord();
    R->SetAsFloat("Qty", 2.5);
    R->SetAsString("Name", "a name longer than a cell holds in itself");
    if (Append) T->Append(R);
    return R;
  };
  const Ref<IVelaRecord> ByIndex = Fill(true), ByIndexOut = Fill(false);
  auto Fields = T->GetTableSchema()->GetFieldSchemas();
  Model->SetMode(gmDesign);
  AddFields(T->GetTableSchema(), {{"Total", fkCalc, dtDouble}});
  Model->SetMode(gmRuntime);
  const Ref<IVelaRecord> BySlot = Fill(true), BySlotOut = Fill(false);
  ASSERT_FALSE(dynamic_cast<TVelaRecord*>(ByIndex.get())->BySlot());
  ASSERT_TRUE(dynamic_cast<TVelaRecord*>(BySlot.get())->BySlot());
  for (const char* Name : {"Qty", "Name"}) {
    SCOPED_TRACE(Name);
    const TVelaDataType Type = Fields->Find(Name)->GetDataType();
    Model->SetMode(gmDesign);
    Fields->ChangeFieldKind(Fields->IndexOf(Name), fkCalc);
    Model->SetMode(gmRuntime);
    Model->SetMode(gmDesign);
    Fields->ChangeFieldKind(Fields->IndexOf(Name), fkNormalData)->SetDataType(Type);
    Model->SetMode(gmRuntime);
    for (const auto& R : {ByIndex, ByIndexOut, BySlot, BySlotOut})
      EXPECT_TRUE(R->GetIsNull(Name)) << R->GetID() << ": " << R->GetAsString(Name);
  }
  // A write taken from the log as its field stopped holding values does
  // not outlive the rollback that would have taken it back.
  Model->BeginTransaction();
  ByIndex->SetAsString("Name", "written, then rolled back");
  Model->SetMode(gmDesign);
  Fields->ChangeFieldKind(Fields->IndexOf("Name"), fkCalc);
  Model->SetMode(gmRuntime);
  Model->Rollback();
  Model->SetMode(gmDesign);
  Fields->ChangeFieldKind(Fields->IndexOf("Name"), fkNormalData)->SetDataType(dtString);
  Model->SetMode(gmRuntime);
  EXPECT_TRUE(ByIndex->GetIsNull("Name")) << ByIndex->GetAsString("Name");
  // What a field holds again is written and read where it was before.
  ByIndexOut->SetAsFloat("Qty", 4);
  T->Append(ByIndexOut);
  EXPECT_EQ(ByIndexOut->GetAsFloat("Qty"), 4);
  EXPECT_TRUE(ByIndexOut->GetIsNull("Name"));
}

// A field takes the kind of a key or an enumeration while records hold
// cells only where the model file then reads back as the model is: such a
// field holds integers, and a primary key, the table's only one, each
// record's ID (a key made calculated, or added, holds none, so it is no
// key until written). A refused edit changes nothing.
TEST_F(VelaDataTest, AFieldBecomesAKeyOnlyWhereTheModelFileReadsBackAsItIs) {
  auto T = AddTable(Db, "", "Keyed", {{"ID", fkPrimaryKey, dtLongInt},
                                      {"Code", fkNormalData, dtLongInt},
                                      {"Name", fkNormalData, dtString}});
  auto Fields = T->GetTableSchema()->GetFieldSchemas();
  Model->SetMode(gmRuntime);
  std::vector<Ref<IVelaRecord>> Recs;
  for (const char* Name : {"3", "4"}) {
    auto R = T->NewRecord();
    R->SetAsString("Name", Name);
    T->Append(R);
    Recs.push_back(R);
  }
  auto Design = [&](const std::function<void()>& Edit) {
    Model->SetMode(gmDesign);
    Edit();
    Model->SetMode(gmRuntime);
  };
  auto Text = [&] { return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(Model.get())); };
  auto ReadsBack = [&] {
    const std::string Written = Text();
    auto M = NewModel();
    ASSERT_NO_THROW(TVelaModelXMLReader::ReadText(Written, dynamic_cast<TVelaModel*>(M.get()))) << Written;
    M->SetMode(gmRuntime);
    EXPECT_EQ(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get())), Written);
  };
  auto Codes = [&](const char* A, const char* B) {
    Recs[0]->SetAsString("Code", A);
    Recs[1]->SetAsString("Code", B);
  };
  // A second key, or a key added now (it holds no values), is refused too.
  Codes("1", "2");
  const std::string Keyed = Text();
  Model->SetMode(gmDesign);
  EXPECT_THROW(Fields->ChangeFieldKind(1, fkPrimaryKey), EVelaException);
  EXPECT_THROW(Fields->Insert(0, fkPrimaryKey), EVelaException);
  Model->SetMode(gmRuntime);
  EXPECT_EQ(Text(), Keyed);
  // The table numbers its records itself, 1 and 2, from now on.
  Design([&] { Fields->ChangeFieldKind(0, fkNormalData); });
  Model->SetMode(gmDesign);
  EXPECT_THROW(Fields->Add(fkPrimaryKey), EVelaException);
  Model->SetMode(gmRuntime);
  ReadsBack();
  ASSERT_EQ(Recs[0]->GetID(), 1);
  ASSERT_EQ(Recs[1]->GetID(), 2);
  const struct {
    const char* Name;
    const char* Field;
    TVelaFieldKind Kind;
    const char* A;
    const char* B;
  } Refused[] = {
      {"text as a foreign key", "Name", fkForeignKey, "1", "2"},
      {"text as an enumeration", "Name", fkEnum, "1", "2"},
      {"text as the key", "Name", fkPrimaryKey, "1", "2"},
      {"a key whose values are alike", "Code", fkPrimaryKey, "1", "1"},
      {"a key whose values are other records' IDs", "Code", fkPrimaryKey, "2", "1"},
      {"a key without a value", "Code", fkPrimaryKey, "1", ""},
  };
  for (const auto& C : Refused) {
    SCOPED_TRACE(C.Name);
    Codes(C.A, C.B);
    const std::string Before = Text();
    const int Index = Fields->IndexOf(C.Field);
    Model->SetMode(gmDesign);
    EXPECT_THROW(Fields->ChangeFieldKind(Index, C.Kind), EVelaException);
    Model->SetMode(gmRuntime);
    EXPECT_NE(Fields->GetItems(Index)->GetFieldKind(), C.Kind);
    EXPECT_EQ(Text(), Before);
    ReadsBack();
  }
  // Each record's ID: the field is the key.
  Codes("1", "2");
  Design([&] { Fields->ChangeFieldKind(1, fkPrimaryKey); });
  EXPECT_EQ(T->FindByID(2), Recs[1]);
  ReadsBack();
  // Calculated, the key leaves its values; it is a key again once they are
  // written.
  Design([&] { Fields->ChangeFieldKind(1, fkCalc); });
  Model->SetMode(gmDesign);
  EXPECT_THROW(Fields->ChangeFieldKind(1, fkPrimaryKey), EVelaException);
  Fields->ChangeFieldKind(1, fkNormalData)->SetDataType(dtLongInt);
  Model->SetMode(gmRuntime);
  ReadsBack();
  Codes("1", "2");
  Design([&] { Fields->ChangeFieldKind(1, fkPrimaryKey); });
  ReadsBack();
  EXPECT_EQ(T->FindByID(1), Recs[0]);
}

TEST_F(VelaDataTest, ObjectsOutlivingTheirOwnersAnswerNil) {
  auto R = AddNode(0, "kept");
  auto F = R->GetFieldByName("NodeName");
  auto S = Node->GetTableSchema();
  Node = nullptr;
  Db = nullptr;
  Model = nullptr;
  // The record still holds its table? No: the model owned it. The record
  // says so instead of touching freed memory.
  EXPECT_EQ(R->GetTable(), nullptr);
  EXPECT_THROW(R->GetAsString("NodeName"), EVelaException);
  EXPECT_EQ(S->GetTable(), nullptr);
  R = nullptr;
  EXPECT_THROW(F->GetAsString(), EVelaException);
  EXPECT_EQ(F->GetRecord(), nullptr);
}

// A filter's list holds what it found however the table lets the records
// go, and a list changed by its holder still holds the rest: each record
// stays readable (under the sanitizers, freed memory read is a failure).
TEST_F(VelaDataTest, FilteredListKeepsItsRecordsWhateverLetsThemGo) {
  const auto DropModel = [&] { Model = nullptr, Db = nullptr, Node = nullptr, Item = nullptr, Plain = nullptr; };
  const struct {
    const char* Road;
    bool Logged;  // the records go in inside a transaction
    std::function<void(const Ref<IVelaRecordList>&)> LetGo;
  } Cases[] = {
      {"deleted one by one", false, [&](auto&) { while (Node->GetRecordCount()) Node->Delete(0); }},
      {"table cleared", false, [&](auto&) { Node->Clear(); }},
      {"removed as a batch of the list itself", false, [&](auto& L) { Model->BatchRemoveRecord(L); }},
      {"insertions rolled back", true, [&](auto&) { Model->Rollback(); }},
      {"list's first dropped by its holder, then the table cleared", false,
       [&](auto& L) {
         L->Delete(0);
         Node->Clear();
       }},
      {"list added to by its holder, then the model dropped", false,
       [&](auto& L) {
         L->Add(Node->GetRecords(0));
         DropModel();
       }},
      {"list reordered by its holder, then the table cleared", false,
       [&](auto& L) {
         L->Move(0, 2);
         Node->Clear();
       }},
      {"model dropped", false, [&](auto&) { DropModel(); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Road);
    SetUp();
    if (C.Logged) Model->BeginTransaction();
    std::vector<int> IDs;
    for (int I = 0; I < 5; ++I) {
      auto R = Node->NewRecord();
      R->SetAsString("NodeName", "n" + std::to_string(I));
      R->SetAsFloat("Amount", I);
      Node->Append(R);
      if (I > 1) IDs.push_back(R->GetID());
    }
    Ref<IVelaRecordList> L = Node->CreateRecordList("Amount > 1", {});
    ASSERT_EQ(L->GetCount(), 3);
    std::vector<Ref<IVelaField>> Fields;  // each tells when its record is gone
    for (int I = 0; I < Node->GetRecordCount(); ++I) Fields.push_back(Node->GetRecords(I)->GetFields(0));
    C.LetGo(L);
    std::vector<int> Held;
    for (int I = 0; I < L->GetCount(); ++I) {
      Ref<IVelaRecord> R = L->GetRecords(I);
      EXPECT_TRUE(R->IsAlone());
      R->SetTag(I);
      EXPECT_EQ(R->GetTag(), I);
      Held.push_back(R->GetID());
      if (Model)
        EXPECT_EQ(R->GetAsString("NodeName"), "n" + std::to_string(int(R->GetAsFloat("Amount"))));
      else
        EXPECT_THROW(R->GetAsString("NodeName"), EVelaException);  // its table went with the model
    }
    std::sort(Held.begin(), Held.end());
    if (Held.size() == 4) IDs.insert(IDs.begin(), Held.front());  // the one the holder added
    EXPECT_EQ(Held, std::vector<int>(IDs.end() - long(Held.size()), IDs.end()));
    // No count outlives the list: a record still there is in its table.
    L = nullptr;
    for (auto& F : Fields) {
      Ref<IVelaRecord> R = F->GetRecord();
      EXPECT_TRUE(!R || !R->IsAlone());
    }
  }
}

// A record event may take the record it accepts out of the table: the list
// it goes into is then all that holds it, and it stays readable there
// (under the sanitizers, freed memory read is a failure).
TEST_F(VelaDataTest, RecordEventTakingOutWhatItAcceptsLeavesItInTheList) {
  const struct {
    const char* Road;
    const char* Filter;
    std::function<void(IVelaRecord*)> TakeOut;
    std::vector<double> Listed;
  } Cases[] = {
      {"its record deleted, filter on the cells", "Amount > 1", [&](IVelaRecord* R) { Node->Delete(R->GetRecNo()); },
       {2, 4}},
      {"its record deleted, no filter", "", [&](IVelaRecord* R) { Node->Delete(R->GetRecNo()); }, {0, 2, 4}},
      {"the table cleared", "Amount > 1", [&](IVelaRecord*) { Node->Clear(); }, {2}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Road);
    SetUp();
    for (int I = 0; I < 5; ++I) AddNode(0, "n" + std::to_string(I))->SetAsFloat("Amount", I);
    // Deleting closes up the table under the walk: it skips the record
    // that moved into the place of the one deleted.
    Ref<IVelaRecordList> L = Node->CreateRecordList(C.Filter, [&](IVelaRecord* R) {
      C.TakeOut(R);
      return true;
    });
    std::vector<double> Listed;
    for (int I = 0; I < L->GetCount(); ++I) {
      Ref<IVelaRecord> R = L->GetRecords(I);
      EXPECT_TRUE(R->IsAlone());
      Listed.push_back(R->GetAsFloat("Amount"));
      EXPECT_EQ(R->GetAsString("NodeName"), "n" + std::to_string(int(Listed.back())));
    }
    EXPECT_EQ(Listed, C.Listed);
  }
}

// A list given up while the table still holds its records gives back no
// count it did not take: the table's records outlive it.
TEST_F(VelaDataTest, FilteredListClearedOrDroppedLeavesTheTablesRecords) {
  for (int I = 0; I < 4; ++I) AddNode(0, "n")->SetAsFloat("Amount", I);
  for (bool Cleared : {true, false}) {
    SCOPED_TRACE(Cleared ? "cleared" : "dropped");
    Ref<IVelaRecordList> L = Node->CreateRecordList("Amount >= 2", {});
    ASSERT_EQ(L->GetCount(), 2);
    Ref<IVelaRecordList> Again = Node->CreateRecordList("Amount >= 1", {});
    if (Cleared) L->Clear();
    EXPECT_EQ(L->GetCount(), Cleared ? 0 : 2);
    L = nullptr;
    Again = nullptr;
    ASSERT_EQ(Node->GetRecordCount(), 4);
    for (int I = 0; I < 4; ++I) EXPECT_EQ(Node->GetRecords(I)->GetAsFloat("Amount"), I);
  }
  Node->Clear();
}

TEST_F(VelaDataTest, ExpressionServicesWorkOnRecordsAndTables) {
  AddNode(0, "x");
  auto R = Node->GetRecords(0);
  EXPECT_EQ(R->EvalExpr("NodeName + 'y'")->GetAsString(), "xy");
  EXPECT_EQ(Node->EvalExpr("1 + 1")->GetAsInteger(), 2);
  EXPECT_EQ(Node->CreateRecordList("NodeName = 'x'", {})->GetCount(), 1);
  EXPECT_EQ(Node->CreateRecordList("NodeName = 'z'", {})->GetCount(), 0);
  EXPECT_EQ(Node->CreateRecordList("", {})->GetCount(), 1);
}

// A record may come in holding the largest key there is, by every road that
// sets one. The table's counter does not wrap round to the smallest (new
// records would take keys that deleted ones held, and the overflow itself is
// undefined): the next new record is refused with the table named, and once
// that record is gone its key is free again.
TEST(VelaTableIDs, AfterTheLargestKeyANewRecordIsRefusedAndTheCounterDoesNotWrap) {
  const std::string Max = "9223372036854775807";
  const auto Empty = [](Ref<IVelaModel>& M) {
    M = NewModel();
    auto T = AddTable(AddDatabase(M, "DB"), "", "Big", {{"ID", fkPrimaryKey, dtInt64}, {"N", fkNormalData, dtLongInt}});
    M->SetMode(gmRuntime);
    return T;
  };
  const auto Written = [&](Ref<IVelaModel>& M) {
    auto T = Empty(M);
    auto R = T->NewRecord();
    R->SetAsString("ID", Max);
    T->Append(R);
    return T;
  };
  const struct {
    const char* Name;
    std::function<Ref<IVelaTable>(Ref<IVelaModel>&)> Make;
  } Roads[] = {
      {"a key written, then appended", Written},
      {"a key changed in the table",
       [&](Ref<IVelaModel>& M) {
         auto T = Empty(M);
         auto R = T->NewRecord();
         T->Append(R);
         R->SetAsString("ID", Max);
         return T;
       }},
      {"a model file",
       [&](Ref<IVelaModel>& M) {
         Ref<IVelaModel> From;
         Written(From);
         const std::string Text = TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(From.get()));
         M = NewModel();
         TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
         M->SetMode(gmRuntime);
         return M->FindTable("DB", "Big");
       }},
      {"a data block",
       [&](Ref<IVelaModel>& M) {
         Ref<IVelaModel> From;
         auto Source = Written(From);
         TMemoryStream S;
         dynamic_cast<TVelaTable*>(Source.get())->SaveToStream(S, true, true);
         S.SetPosition(0);
         auto T = Empty(M);
         dynamic_cast<TVelaTable*>(T.get())->LoadFromStream(S, true);
         return T;
       }},
  };
  for (const auto& Road : Roads) {
    SCOPED_TRACE(Road.Name);
    Ref<IVelaModel> M;
    Ref<IVelaTable> T = Road.Make(M);
    ASSERT_EQ(T->GetRecordCount(), 1);
    ASSERT_EQ(T->GetRecords(0)->GetAsString("ID"), Max);
    EXPECT_THAT(ErrorMessage<EVelaException>([&] { T->Append(T->NewRecord()); }),
                ::testing::HasSubstr("数据表[Big]的主键已用尽"));
    EXPECT_EQ(T->GetRecordCount(), 1);
    T->Delete(0);
    auto R = T->NewRecord();
    T->Append(R);
    EXPECT_EQ(R->GetAsString("ID"), Max);
  }
}

// A key handed out by NewRecord is taken while its record is held, whether
// it is appended, dropped or taken back by a rollback: the counter passes
// it, and at the largest key, which the counter cannot pass, the next new
// record is refused rather than handed the same key.
TEST(VelaTableIDs, AKeyHandedOutIsNotHandedOutAgain) {
  const struct {
    const char* Name;
    int64_t Last;  // the largest key in the table
    const char* Top;
  } Ranges[] = {
      {"below the top", 100, nullptr},
      {"at the top", INT64_MAX - 1, "9223372036854775807"},
  };
  const struct {
    const char* Name;
    std::function<void(IVelaModel*, IVelaTable*, Ref<IVelaRecord>&)> Then;
  } Fates[] = {
      {"held", [](IVelaModel*, IVelaTable*, Ref<IVelaRecord>&) {}},
      {"appended", [](IVelaModel*, IVelaTable* T, Ref<IVelaRecord>& R) { T->Append(R); }},
      {"dropped", [](IVelaModel*, IVelaTable*, Ref<IVelaRecord>& R) { R = nullptr; }},
      {"appended and rolled back",
       [](IVelaModel* M, IVelaTable* T, Ref<IVelaRecord>& R) {
         M->BeginTransaction();
         T->Append(R);
         M->Rollback();
       }},
  };
  for (const auto& Range : Ranges)
    for (const auto& Fate : Fates) {
      SCOPED_TRACE(std::string(Range.Name) + ", " + Fate.Name);
      Ref<IVelaModel> M = NewModel();
      auto T = AddTable(AddDatabase(M, "DB"), "", "Big", {{"ID", fkPrimaryKey, dtInt64}});
      M->SetMode(gmRuntime);
      auto Last = T->NewRecord();
      Last->SetAsString("ID", std::to_string(Range.Last));
      T->Append(Last);
      Ref<IVelaRecord> First = T->NewRecord();
      const std::string Handed = First->GetAsString("ID");
      EXPECT_EQ(Handed, std::to_string(Range.Last + 1));
      Fate.Then(M.get(), T.get(), First);
      if (Range.Top) {
        EXPECT_THAT(ErrorMessage<EVelaException>([&] { T->NewRecord(); }),
                    ::testing::HasSubstr("数据表[Big]的主键已用尽"));
      } else {
        EXPECT_EQ(T->NewRecord()->GetAsString("ID"), std::to_string(Range.Last + 2));
      }
      // The record handed the key, still held, comes in with it.
      if (!First) {
        EXPECT_EQ(T->GetRecordCount(), 1);
        continue;
      }
      if (T->IndexOf(First) < 0) {
        EXPECT_NO_THROW(T->Append(First));
      }
      ASSERT_EQ(T->GetRecordCount(), 2);
      EXPECT_EQ(T->GetRecords(1)->GetAsString("ID"), Handed);
    }
}

// The largest key, held by a record that came by another road, is free
// once the record is gone; while a transaction may bring the record or its
// key back, NewRecord does not hand it out (the record handed it could not
// come in after the rollback). Committed, the key is free.
TEST(VelaTableIDs, TheLargestKeyARollbackMayBringBackIsNotHandedOut) {
  const std::string Top = "9223372036854775807";
  const struct {
    const char* Name;
    std::function<void(IVelaTable*)> Away;
  } Roads[] = {
      {"deleted", [](IVelaTable* T) { T->Delete(0); }},
      {"cleared", [](IVelaTable* T) { T->Clear(); }},
      {"its key written over", [](IVelaTable* T) { T->GetRecords(0)->SetAsString("ID", "5"); }},
  };
  for (const auto& Road : Roads)
    for (const bool Commit : {false, true}) {
      SCOPED_TRACE(std::string(Road.Name) + (Commit ? ", committed" : ", rolled back"));
      Ref<IVelaModel> M = NewModel();
      auto T = AddTable(AddDatabase(M, "DB"), "", "Big", {{"ID", fkPrimaryKey, dtInt64}});
      M->SetMode(gmRuntime);
      auto X = T->NewRecord();
      X->SetAsString("ID", Top);
      T->Append(X);
      M->BeginTransaction();
      Road.Away(T.get());
      EXPECT_THAT(ErrorMessage<EVelaException>([&] { T->NewRecord(); }), ::testing::HasSubstr("主键已用尽"));
      if (Commit) {
        M->EndTransaction();
        auto Y = T->NewRecord();
        EXPECT_EQ(Y->GetAsString("ID"), Top);
        EXPECT_NO_THROW(T->Append(Y));
      } else {
        M->Rollback();
        ASSERT_EQ(T->GetRecordCount(), 1);
        EXPECT_EQ(T->GetRecords(0), X);
        EXPECT_EQ(X->GetAsString("ID"), Top);
      }
    }
}

// An observer that, armed, raises as it is told of records that came or
// changed (what the change did is done by then).
class TRaisingObserver : public TRecordingObserver {
public:
  bool Armed = true;
  void OnInsertRecord(IVelaView* V, int Index) override {
    TRecordingObserver::OnInsertRecord(V, Index);
    if (Armed) throw EVelaException("观察者出错", -1);
  }
  void OnRebuild(IVelaView* V) override {
    TRecordingObserver::OnRebuild(V);
    if (Armed) throw EVelaException("观察者出错", -1);
  }
  void OnDeleteRecord(IVelaView* V, IVelaRecord* R) override {
    TRecordingObserver::OnDeleteRecord(V, R);
    if (Armed) throw EVelaException("观察者出错", -1);
  }
};

// A data block of OtherItem (one text field) as the block's writer lays
// one out: the IDs and texts of its records.
std::string PlainBlock(const std::vector<std::pair<int64_t, std::string>>& Rows) {
  std::string B = "VTB1";
  const auto Put = [&](const auto& V) { B.append(reinterpret_cast<const char*>(&V), sizeof V); };
  Put(int32_t(1));
  B += char(fkNormalData);
  B += char(dtString);
  Put(int32_t(Rows.size()));
  for (const auto& [ID, Text] : Rows) {
    Put(ID);
    B += char(3);
    Put(int32_t(Text.size()));
    B += Text;
  }
  return B;
}

// The record at Index, nil past the end.
Ref<IVelaRecord> RecordAt(const Ref<IVelaTable>& T, int Index) {
  return Index < T->GetRecordCount() ? T->GetRecords(Index) : Ref<IVelaRecord>();
}

std::vector<std::string> SeqsOf(const Ref<IVelaView>& V) {
  std::vector<std::string> R;
  for (int I = 0; I < V->GetRecordCount(); ++I) R.push_back(V->GetRecords(I)->GetAsString("sequenceno"));
  return R;
}

// A block replaces the table's records whole, or changes nothing and says
// why, whoever listens to the table: an observer that raises as it is told
// of the new records leaves them the table's (every other listener told),
// and a block whose IDs run past the largest (a table without a primary
// key) is refused before anything changes. A transaction around the load
// takes back what the load did, and only that.
TEST_F(VelaDataTest, ABlockReplacesTheTableWholeOrChangesNothing) {
  const std::string Top = std::to_string(INT64_MAX);
  const struct {
    const char* Name;
    bool View, Index, Transaction;
  } Roads[] = {
      {"nothing else", false, false, false},
      {"a live view", true, false, false},
      {"kept index files", false, true, false},
      {"a transaction", false, false, true},
  };
  const struct {
    const char* Name;
    bool Raising;  // an observer that raises, else a block running past the largest ID
  } Stoppers[] = {{"an observer", true}, {"the largest ID", false}};
  for (const auto& Road : Roads)
    for (const auto& Stop : Stoppers) {
      SCOPED_TRACE(std::string(Road.Name) + ", " + Stop.Name);
      SetUp();
      std::vector<Ref<IVelaRecord>> Old;
      for (const char* Seq : {"1", "2"}) {
        Old.push_back(Plain->NewRecord());
        Old.back()->SetAsString("sequenceno", Seq);
        Plain->Append(Old.back());
      }
      auto Heard = MakeRef<TRecordingObserver>();
      auto Raising = MakeRef<TRaisingObserver>();
      Ref<IVelaView> View;
      if (Road.View) View = Plain->CreateView("");
      const Ref<IVelaView> Told = View ? View : Ref<IVelaView>(Plain.get());
      if (Stop.Raising) Told->AttachObserver(Ref<IVelaViewObserver>(Raising.get()));
      Told->AttachObserver(Ref<IVelaViewObserver>(Heard.get()));
      Ref<IVelaIndexFile> ByText;
      if (Road.Index) {
        ByText = Plain->GetIndexFiles()->Find("sequenceno");
        ASSERT_EQ(ByText->Find(Variant("2")), Old[1]);
      }
      if (Road.Transaction) Model->BeginTransaction();

      TMemoryStream S(Stop.Raising ? PlainBlock({{7, "7"}, {8, "8"}, {9, "9"}})
                                   : PlainBlock({{INT64_MAX, "7"}, {0, "8"}, {5, "9"}}));
      const std::string Error =
          ErrorMessage<EVelaException>([&] { dynamic_cast<TVelaTable*>(Plain.get())->LoadFromStream(S, true); });
      if (Stop.Raising) {
        EXPECT_EQ(Error, "观察者出错");
        EXPECT_THAT(SeqsOf(Plain), ::testing::ElementsAre("7", "8", "9"));
        EXPECT_THAT(SeqsOf(Told), ::testing::ElementsAre("7", "8", "9"));
        EXPECT_EQ(Plain->FindByID(8), RecordAt(Plain, 1));
        EXPECT_EQ(Plain->FindByID(int(Old[0]->GetID())), nullptr);
        EXPECT_THAT(Heard->Events, ::testing::ElementsAre("begin", "rebuild", "end"));
        if (ByText) {
          EXPECT_EQ(ByText->Find(Variant("8")), RecordAt(Plain, 1));
          EXPECT_EQ(ByText->Find(Variant("2")), nullptr);
        }
      } else {
        EXPECT_THAT(Error, ::testing::HasSubstr("数据表[OtherItem]的主键已用尽"));
        EXPECT_EQ(Plain->GetRecordCount(), 2);
        EXPECT_EQ(RecordAt(Plain, 0), Old[0]);
        EXPECT_EQ(RecordAt(Plain, 1), Old[1]);
        EXPECT_THAT(SeqsOf(Told), ::testing::ElementsAre("1", "2"));
        EXPECT_THAT(Heard->Events, ::testing::IsEmpty());
        if (ByText) EXPECT_EQ(ByText->Find(Variant("2")), Old[1]);
        // Nothing was handed out or taken: the counter goes on as before.
        Ref<IVelaRecord> Next;
        EXPECT_EQ(ErrorMessage<EVelaException>([&] { Next = Plain->NewRecord(); }), "");
        if (Next) EXPECT_EQ(Next->GetID(), Old[1]->GetID() + 1);
      }
      if (Road.Transaction) {
        Raising->Armed = false;
        Model->Rollback();
        EXPECT_EQ(Plain->GetRecordCount(), 2);
        EXPECT_EQ(RecordAt(Plain, 0), Old[0]);
        EXPECT_EQ(RecordAt(Plain, 1), Old[1]);
        EXPECT_EQ(Plain->FindByID(int(Old[1]->GetID())), Old[1]);
      }
    }
}

// A rollback takes back every change of the transaction, in every table,
// whatever raises on the way (a field handler as a value goes back, an
// observer as the tables announce their rebuilds): the first error comes
// after, and a second rollback has nothing left to do.
TEST_F(VelaDataTest, ARollbackIsWholeWhateverRaisesOnTheWay) {
  const struct {
    const char* Name;
    bool Handler;  // a field handler raises, else the node table's observer
  } Stoppers[] = {{"a field handler", true}, {"an observer", false}};
  for (const auto& Stop : Stoppers) {
    SCOPED_TRACE(Stop.Name);
    SetUp();
    auto A = AddNode(0, "a"), B = AddNode(0, "b");
    auto Qty = Item->NewRecord();
    Qty->SetAsFloat("quantity", 10);
    Item->Append(Qty);
    auto P = Plain->NewRecord();
    P->SetAsString("sequenceno", "1");
    Plain->Append(P);
    auto Text = [&] { return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(Model.get())); };
    const std::string Before = Text();
    auto Heard = MakeRef<TRecordingObserver>();
    Item->AttachObserver(Ref<IVelaViewObserver>(Heard.get()));
    auto Raising = MakeRef<TRaisingObserver>();
    Raising->Armed = false;
    bool Armed = false;
    TVelaFieldUpdateEvent H{&Armed, 1, [&](IVelaField*) {
                              if (Armed) throw EVelaException("处理程序出错", -1);
                            }};
    if (Stop.Handler)
      Node->GetTableSchema()->GetFieldEventContainer()->GetAfterUpdateEventList()->Attach(H, "h", false);
    else
      Node->AttachObserver(Ref<IVelaViewObserver>(Raising.get()));

    Model->BeginTransaction();
    Qty->SetAsFloat("quantity", 11);
    Plain->Clear();
    Node->Delete(Node->IndexOf(B));  // held here, and put back
    AddNode(0, "c");
    A->SetAsString("NodeName", "changed");  // the first to go back
    Armed = Raising->Armed = true;
    Heard->Events.clear();
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { Model->Rollback(); }), Stop.Handler ? "处理程序出错" : "观察者出错");
    EXPECT_EQ(Text(), Before);
    EXPECT_EQ(Qty->GetAsFloat("quantity"), 10);
    EXPECT_EQ(RecordAt(Node, 1), B);
    EXPECT_EQ(RecordAt(Plain, 0), P);
    EXPECT_THAT(Heard->Events, ::testing::ElementsAre("begin", "rebuild", "end"));
    EXPECT_NO_THROW(Model->Rollback());
    EXPECT_EQ(Text(), Before);
    // The transaction is over: changes now stay.
    Qty->SetAsFloat("quantity", 12);
    EXPECT_NO_THROW(Model->Rollback());
    EXPECT_EQ(Qty->GetAsFloat("quantity"), 12);
  }
}

// A change that took effect is told to every listener whatever one before
// it raises, and a batch removal removes every listed record: the first
// error comes after.
TEST_F(VelaDataTest, EveryListenerHearsOfAChangeWhateverOneRaises) {
  std::vector<std::string> Seen;
  TVelaFieldUpdateEvent Raise{&Seen, 1, [](IVelaField*) { throw EVelaException("处理程序出错", -1); }};
  TVelaFieldUpdateEvent Note{&Seen, 2, [&](IVelaField* F) { Seen.push_back(F->GetAsString()); }};
  auto Raising = MakeRef<TRaisingObserver>();
  const struct {
    const char* Name;
    std::function<void()> Arm, Change;
    const char* Error;
    std::vector<std::string> Heard, Seen, Left;
  } Cases[] = {
      {"a write, a handler raising",
       [&] {
         auto L = Plain->GetTableSchema()->GetFieldEventContainer()->GetAfterUpdateEventList();
         L->Attach(Raise, "r", false);
         L->Attach(Note, "n", false);
       },
       [&] { Plain->GetRecords(1)->SetAsString("sequenceno", "x"); },
       "处理程序出错",
       {"update sequenceno"},
       {"x"},
       {"1", "x", "3"}},
      {"a batch removal, an observer raising", [&] { Plain->AttachObserver(Ref<IVelaViewObserver>(Raising.get())); },
       [&] { Model->BatchRemoveRecord(Plain->CreateRecordList("", {})); },
       "观察者出错",
       {"begin", "delete", "delete", "delete", "end"},
       {},
       {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetUp();
    for (const char* Seq : {"1", "2", "3"}) {
      auto R = Plain->NewRecord();
      R->SetAsString("sequenceno", Seq);
      Plain->Append(R);
    }
    Seen.clear();
    C.Arm();
    auto Heard = MakeRef<TRecordingObserver>();
    Plain->AttachObserver(Ref<IVelaViewObserver>(Heard.get()));
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { C.Change(); }), C.Error);
    // The IDs the deletes name aside.
    for (auto& E : Heard->Events)
      if (E.rfind("delete ", 0) == 0) E = "delete";
    EXPECT_EQ(Heard->Events, C.Heard);
    EXPECT_EQ(Seen, C.Seen);
    EXPECT_EQ(SeqsOf(Plain), C.Left);
  }
}

}  // namespace
