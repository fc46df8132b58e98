// Pick lists of lookup fields: a list of lines, the records of a lookup
// table meeting a condition on the field's record, and the rows of a
// lookup query, which may only read.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VelaEngineRoot.h"
#include "VelaException.h"
#include "VelaFixture.h"

namespace {

// Dict has two rows of Kind 1 and one of Kind 2, and the Item rows have Kind 1 and 2. In the
// lookup text, ?Kind in the fourth part names the field's own record, so Cat on Item 1 offers the
// two Kind-1 rows and on Item 2 only ID 3.
const char* PickFixture = R"(
database DB
table Dict
field ID pk
field Kind int
field Name string
rows ID Kind Name
row 1 1 "一类"
row 2 1 "二类"
row 3 2 other
table Item
field ItemID pk
field Kind int
field Cat int lookup="Dict;ID;Name;Kind = ?Kind"
field Shown int lookup="Dict;ID;'#' + Name"
field L string
field S int
rows ItemID Kind
row 1 1
row 2 2
)";

// Joins the items as Caption=Value with "|" between them; an empty list gives "".
std::string Show(const std::vector<TVelaPickItem>& Items) {
  std::string S;
  for (const auto& I : Items) S += (S.empty() ? "" : "|") + I.Caption + "=" + I.Value.AsString();
  return S;
}

class VelaPickList : public ::testing::Test {
protected:
  void SetUp() override {
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), PickFixture);
    Item = Model->FindTable("", "Item");
    auto Fields = Item->GetTableSchema()->GetFieldSchemas();
    auto L = Fields->Find("L");
    // The expected a=a|b=b|c=c|d=d shows that CRLF, LF and CR all split lines, spaces are trimmed
    // and the blank line is dropped.
    L->SetLookupKind(lkList);
    L->SetLookupList(" a \r\n\r\nb\n c \rd");
    auto S = Fields->Find("S");
    // The query's descending order is kept, so the expected list is 二类=2|一类=1. Name supplies the
    // caption and ID the value.
    S->SetLookupKind(lkSQL);
    S->SetLookupSQL("select ID, Name from Dict where Kind = 1 order by ID desc");
    S->SetLookupDescription("Name");
    S->SetLookupResult("ID");
  }
  std::string Pick(int ItemID, const char* Field) {
    return Show(Item->FindByID(ItemID)->FindField(Field)->GetPickList());
  }
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Item;
};

TEST_F(VelaPickList, EachKindOfLookup) {
  struct {
    int ItemID;
    const char* Field;
    const char* Expected;
  } Cases[] = {
      {1, "L", "a=a|b=b|c=c|d=d"},
      {1, "Cat", "一类=1|二类=2"},
      {2, "Cat", "other=3"},
      {1, "Shown", "#一类=1|#二类=2|#other=3"},
      {1, "S", "二类=2|一类=1"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Pick(C.ItemID, C.Field), C.Expected) << C.Field << " " << C.ItemID;
}

TEST_F(VelaPickList, QueryWithoutResultNameTakesTheFirstColumn) {
  auto S = Item->GetTableSchema()->GetFieldSchemas()->Find("S");
  // With no result name the value comes from the first column, Name, so both caption and value
  // read "other".
  S->SetLookupResult("");
  S->SetLookupSQL("select Name, ID from Dict where ID = 3");
  EXPECT_EQ(Pick(1, "S"), "other=other");
}

TEST_F(VelaPickList, LookupQueryThatWouldChangeTheModelIsRefusedBeforeItRuns) {
  auto S = Item->GetTableSchema()->GetFieldSchemas()->Find("S");
  // Mixed case, leading spaces and a non-select word must all raise. The unchanged Dict names
  // checked afterwards show that no update ran.
  for (const char* SQL : {"update Dict set Name = 'x'", "  Update Dict set Name = 'x' where ID = 1", "selectx"}) {
    S->SetLookupSQL(SQL);
    EXPECT_NE(ErrorMessage<EVelaException>([&] { Pick(1, "S"); }), "") << SQL;
  }
  Ref<IVelaTable> Dict = Model->FindTable("", "Dict");
  EXPECT_EQ(Dict->FindByID(1)->GetAsString("Name"), "一类");
  EXPECT_EQ(Dict->FindByID(3)->GetAsString("Name"), "other");
}

}  // namespace
