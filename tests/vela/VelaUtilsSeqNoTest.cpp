// Sequence numbering of a record just inserted, against a small table that
// records the queries it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "VelaClasses.h"
#include "VelaEngineStubs.h"
#include "VelaUtils.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Index of the self-referencing foreign key. The fake key reports it, and each record checks that
// the master record is asked for through this same index.
constexpr int KeyIndex = 2;

// Record whose integer fields live in a map. at() makes reading a field the record never had throw
// std::out_of_range instead of returning zero.
class TFakeRecord : public TStubVelaRecord {
public:
  TFakeRecord(int ID, int Seq, Ref<IVelaRecord> Parent = nullptr) : ID(ID), Parent(std::move(Parent)) {
    Ints["_SeqNo"] = Seq;
  }
  int GetID() override { return ID; }
  int GetAsInteger(const std::string& Name) override { return Ints.at(Name); }
  void SetAsInteger(const std::string& Name, int Value) override { Ints[Name] = Value; }
  // Returns the parent given at construction, or null for a root. The fake table's filters use it
  // to build sibling lists.
  Ref<IVelaRecord> GetMasterRecord(int Index) override {
    EXPECT_EQ(Index, KeyIndex);
    return Parent;
  }
  int Seq() { return Ints.at("_SeqNo"); }

  int ID;
  Ref<IVelaRecord> Parent;
  std::map<std::string, int> Ints;
};

class TFakeForeignKey : public TStubVelaForeignKeyFieldSchema {
public:
  explicit TFakeForeignKey(std::string Name) : Name(std::move(Name)) {}
  std::string GetFieldName() override { return Name; }
  int GetIndex() override { return KeyIndex; }
  std::string Name;
};

class TFakeFieldSchemas : public TStubVelaFieldSchemas {
public:
  explicit TFakeFieldSchemas(std::vector<std::string> Names) : Names(std::move(Names)) {}
  // Case-insensitive lookup by position; -1 means the field is missing. The first test removes
  // _SeqNo from the list to get that result.
  int IndexOf(const std::string& FieldName) override {
    for (size_t I = 0; I < Names.size(); ++I)
      if (SameText(Names[I], FieldName)) return int(I);
    return -1;
  }
  std::vector<std::string> Names;
};

class TFakeSchema : public TStubVelaTableSchema {
public:
  std::string GetFullName() override { return FullName; }
  Ref<IVelaFieldSchemas> GetFieldSchemas() override { return Fields; }
  // Returns a key only when it points at the table's own full name. Setting SelfKey therefore
  // makes the table a tree; leaving it null keeps the table flat.
  Ref<IVelaForeignKeyFieldSchema> FindForeignKey(const std::string& TableName) override {
    return TableName == FullName ? SelfKey : nullptr;
  }
  std::string FullName = "FBFX:Items";
  Ref<TFakeFieldSchemas> Fields = MakeRef<TFakeFieldSchemas>(std::vector<std::string>{"ID", "Name", "ParentID", "_SeqNo"});
  Ref<IVelaForeignKeyFieldSchema> SelfKey;
};

// The table is its own view of all records, as the engine's table is.
class TFakeTable : public TStubVelaTable {
public:
  // Returns itself, so the view being read and the table being refreshed hold the same records.
  Ref<IVelaTable> GetTable() override { return Ref<IVelaTable>(this); }
  Ref<IVelaTableSchema> GetTableSchema() override { return Schema; }
  std::string GetFullName() override { return Schema->FullName; }
  int GetRecordCount() override { return int(Records.size()); }
  Ref<IVelaRecord> GetRecords(int Index) override { return Records.at(size_t(Index)); }
  void Refresh() override { ++Refreshes; }
  // Understands only two filter shapes. Text starting "IsNull(" selects roots. Otherwise the
  // number after "= " selects the children of the record with that ID; for example, "ParentID = 1"
  // parses "1". Any other shape makes std::stoi throw.
  Ref<IVelaRecordList> CreateRecordList(const std::string& Filter, const TVelaRecordEvent&) override {
    Filters.push_back(Filter);
    const bool Roots = Filter.rfind("IsNull(", 0) == 0;
    const int ParentID = Roots ? 0 : std::stoi(Filter.substr(Filter.find("= ") + 2));
    auto List = NewVelaRecordList();
    for (const auto& R : Records)
      if (Roots ? !R->Parent : (R->Parent && R->Parent->GetID() == ParentID)) List->Add(R);
    return List;
  }
  // Records the text and changes nothing, so tests check the wording of the shift query while the
  // records keep the numbers they were given.
  Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool) override {
    SQLs.push_back(SQL);
    return nullptr;
  }
  using TStubVelaTable::Append;
  // Appends in order, so the last record appended is the new record at the end of the view.
  Ref<TFakeRecord> Append(int ID, int Seq, Ref<IVelaRecord> Parent = nullptr) {
    Records.push_back(MakeRef<TFakeRecord>(ID, Seq, std::move(Parent)));
    return Records.back();
  }

  Ref<TFakeSchema> Schema = MakeRef<TFakeSchema>();
  std::vector<Ref<TFakeRecord>> Records;
  int Refreshes = 0;
  std::vector<std::string> Filters;
  std::vector<std::string> SQLs;
};

// Returns the EVelaException's code, or 0 when nothing is thrown. Any other exception escapes to
// the test.
int ErrorCode(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVelaException& E) {
    return E.GetCode();
  }
  return 0;
}

TEST(UpdateSeqNoTest, TableWithoutTheFieldIsLeftAlone) {
  auto T = MakeRef<TFakeTable>();
  T->Schema->Fields->Names = {"ID", "Name"};
  auto Rec = T->Append(1, 0);
  UpdateSeqNo(T, Rec, -1);
  EXPECT_EQ(Rec->Seq(), 0);
  EXPECT_EQ(T->Refreshes, 0);
}

TEST(UpdateSeqNoTest, AppendedRecordFollowsTheSecondToLast) {
  struct Case {
    std::vector<int> Seqs;  // the view before; the new record is appended last
    int InsertIndex;
    int Expected;
  } Cases[] = {
      {{}, -1, 1},
      {{4, 9}, -1, 10},
      {{1, 2, 3}, -1, 4},
      {{1, 2, 3}, 3, 4},  // inserted at the last position counts as appended
      {{1, 5}, 7, 6},
  };
  // Trace {4, 9}: the new record is third, the second-to-last holds 9, so it gets 10. An empty
  // view leaves the new record alone, and it gets 1. Index 7 is past the end and acts as an
  // append: 5 + 1 = 6.
  for (const auto& C : Cases) {
    auto T = MakeRef<TFakeTable>();
    for (size_t I = 0; I < C.Seqs.size(); ++I) T->Append(int(I) + 1, C.Seqs[I]);
    auto Rec = T->Append(100, 0);
    UpdateSeqNo(T, Rec, C.InsertIndex);
    EXPECT_EQ(Rec->Seq(), C.Expected);
    EXPECT_EQ(T->Refreshes, 1);
    EXPECT_THAT(T->SQLs, IsEmpty());
  }
}

TEST(UpdateSeqNoTest, InsertedRecordTakesItsPlaceAndMovesTheRestUp) {
  auto T = MakeRef<TFakeTable>();
  T->Append(1, 1);
  T->Append(2, 2);
  T->Append(3, 3);
  auto Rec = T->Append(9, 0);
  // The number comes from the view's record at the insert position.
  UpdateSeqNo(T, Rec, 1);
  EXPECT_THAT(T->SQLs, ElementsAre("Update FBFX:Items Set _SeqNo = _SeqNo+1 Where _SeqNo >= 2"));
  EXPECT_EQ(Rec->Seq(), 2);

  auto U = MakeRef<TFakeTable>();
  U->Schema->FullName = "Items";
  U->Schema->Fields->Names.push_back("Ord");
  // When the view already holds the new record at the insert position, its
  // own (stale or empty) number is no guide: it takes the number of the record
  // it pushed down.
  auto First = U->Append(1, 0);
  First->Ints["Ord"] = 5;
  auto Second = U->Append(2, 0);
  Second->Ints["Ord"] = 3;
  U->Append(3, 0);
  // First already sits at index 0, so the number 3 comes from Second. The query uses the given
  // field name and the bare table name.
  UpdateSeqNo(U, First, 0, "Ord");
  EXPECT_THAT(U->SQLs, ElementsAre("Update Items Set Ord = Ord+1 Where Ord >= 3"));
  EXPECT_EQ(First->Ints["Ord"], 3);
}

TEST(UpdateSeqNoTest, TreeTableNumbersTheSiblings) {
  auto T = MakeRef<TFakeTable>();
  T->Schema->SelfKey = MakeRef<TFakeForeignKey>("ParentID");
  auto Root1 = T->Append(1, 0);
  auto Root2 = T->Append(2, 0);
  auto ChildA = T->Append(3, 0, Root1);
  auto Other = T->Append(4, 0, Root2);
  auto ChildB = T->Append(5, 0, Root1);
  // Only Root1's children are listed, as the single filter shows. ChildA and ChildB are numbered 1
  // and 2 in view order, Other under Root2 keeps 0, and no query is sent.
  UpdateSeqNo(T, ChildB, 1);
  EXPECT_THAT(T->Filters, ElementsAre("ParentID = 1"));
  EXPECT_EQ(ChildA->Seq(), 1);
  EXPECT_EQ(ChildB->Seq(), 2);
  EXPECT_EQ(Other->Seq(), 0);
  EXPECT_THAT(T->SQLs, IsEmpty());

  // Root2 has no parent, so the filter asks for roots and both roots are renumbered 1 and 2.
  UpdateSeqNo(T, Root2, -1);
  EXPECT_EQ(T->Filters.back(), "IsNull(ParentID)");
  EXPECT_EQ(Root1->Seq(), 1);
  EXPECT_EQ(Root2->Seq(), 2);
}

// Names from model files never reach query text unchecked.
TEST(UpdateSeqNoTest, BadNamesRaiseBeforeAnyQuery) {
  auto Tree = MakeRef<TFakeTable>();
  // This field name would change the meaning of the filter if inserted, so code 2 must come back
  // before any filter is built.
  Tree->Schema->SelfKey = MakeRef<TFakeForeignKey>("ParentID) Or (1 = 1");
  auto Rec = Tree->Append(1, 0);
  EXPECT_EQ(ErrorCode([&] { UpdateSeqNo(Tree, Rec, -1); }), 2);
  EXPECT_THAT(Tree->Filters, IsEmpty());

  struct Case {
    const char* TableName;
    const char* SeqField;
    int Code;
  } Cases[] = {
      {"FBFX:Items; Delete From Items", "_SeqNo", 2},
      {"FBFX:1Items", "_SeqNo", 4},
      {":Items", "_SeqNo", 1},
      {"FBFX:Items", "Seq No", 2},
  };
  // Each bad name must raise its code with no query sent: 2 for characters other than letters,
  // digits and underscore, 4 for a name part that starts with a digit, and 1 for an empty part
  // before the colon.
  for (const auto& C : Cases) {
    auto T = MakeRef<TFakeTable>();
    T->Schema->FullName = C.TableName;
    T->Schema->Fields->Names.push_back(C.SeqField);
    auto First = T->Append(1, 0);
    First->Ints[C.SeqField] = 1;
    auto Second = T->Append(2, 0);
    Second->Ints[C.SeqField] = 2;
    EXPECT_EQ(ErrorCode([&] { UpdateSeqNo(T, First, 0, C.SeqField); }), C.Code) << C.TableName << "/" << C.SeqField;
    EXPECT_THAT(T->SQLs, IsEmpty());
  }
}

}  // namespace
