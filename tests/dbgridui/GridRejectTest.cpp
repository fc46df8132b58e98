// Reject rules answered for the data-source operators: which operation a
// rule forbids, on which rows, for which tables.

#include "DBGridUIFixture.h"
#include "VelaDataSourceOperator.h"

namespace {

// Builds one enabled GridRule element of the given type, with Condition as its record condition
// and Props as extra child elements.
std::string Rule(const char* Kind, const char* Condition, const std::string& Props) {
  return std::string(R"(<o:GridRule RuleType=")") + Kind + R"(" Enable="True"><a:RecordCondition>)" + Condition +
         "</a:RecordCondition>" + Props + "</o:GridRule>";
}

TEST_F(DBGridUITest, RejectRulesForbidOnlyTheOperationsTheyName) {
  // From the cases: IsTree 1 rejects only tree deletes; an insert rule with empty TableNames
  // rejects nothing; Level 2 fits only level 2; table names are matched case-blind, with "; "
  // separating them.
  const std::string Rules =
      "<c:Rules>" + Rule("grtRejectDelete", "ID = 2", "") +
      Rule("grtRejectDelete", "ID = 3", "<a:IsTree>1</a:IsTree>") +
      Rule("grtRejectInsert", "ID = 4", "<a:TableNames>DB.Bill</a:TableNames><a:Level>-1</a:Level>") +
      Rule("grtRejectInsert", "ID = 1", "<a:TableNames></a:TableNames><a:Level>-1</a:Level>") +
      Rule("grtRejectInsert", "ID = 2", "<a:TableNames>X.Y; db.bill</a:TableNames><a:Level>2</a:Level>") +
      Rule("grtRejectInsertChild", "ID = 3", "<a:TableNames>DB.Item</a:TableNames>") +
      Rule("grtRejectMove", "ID = 1", "<a:IsMoveUp>1</a:IsMoveUp>") +
      Rule("grtRejectLevel", "ID = 4", "<a:IsLevelUp>-1</a:IsLevelUp><a:IsFixPos>1</a:IsFixPos>") + "</c:Rules>";
  OpenGrid(BillSettingXML(1, "", R"(<o:FieldSetting Index="0" EditFieldName="code"/>)", Rules));
  ASSERT_TRUE(Grid->IsBound());
  // The grid itself answers as matcher, through its data source.
  Ref<IVelaRuleMatcher> M = Grid->RuleMatcher();
  TVelaDataSource* Ds = M->GetDataSource();
  ASSERT_NE(Ds, nullptr);
  // Row turns a bill ID into that record's row in the grid's data source.
  auto Row = [&](int ID) { return Ds->FindRowOfRecord(Bill->FindByID(ID).get()); };
  IVelaView* BillView = Bill.get();
  IVelaView* ItemView = Item.get();
  struct {
    const char* Name;
    std::function<bool()> Ask;
    bool Rejected;
  } const Cases[] = {
      {"delete 2", [&] { return M->MatchRejectDelete(Row(2), -1); }, true},
      {"delete 2 as tree", [&] { return M->MatchRejectDelete(Row(2), 1); }, true},  // IsTree 0 fits any
      {"delete 1", [&] { return M->MatchRejectDelete(Row(1), -1); }, false},
      {"delete 3 flat", [&] { return M->MatchRejectDelete(Row(3), -1); }, false},
      {"delete 3 as tree", [&] { return M->MatchRejectDelete(Row(3), 1); }, true},
      {"insert at 4", [&] { return M->MatchRejectInsert(BillView, Row(4), 1, -1, 0); }, true},
      {"insert item at 4", [&] { return M->MatchRejectInsert(ItemView, Row(4), 1, -1, 0); }, false},
      {"empty table names", [&] { return M->MatchRejectInsert(BillView, Row(1), 1, -1, 0); }, false},
      {"level 2 only", [&] { return M->MatchRejectInsert(BillView, Row(2), 1, -1, 1); }, false},
      {"level 2, names case-blind", [&] { return M->MatchRejectInsert(BillView, Row(2), 1, -1, 2); }, true},
      {"child item under 3", [&] { return M->MatchRejectInsertChild(ItemView, Row(3), 1, 1); }, true},
      {"child bill under 3", [&] { return M->MatchRejectInsertChild(BillView, Row(3), 1, 1); }, false},
      {"move 1 up", [&] { return M->MatchRejectMove(Row(1), 1, 1, 0); }, true},
      {"move 1 down", [&] { return M->MatchRejectMove(Row(1), 1, -1, 0); }, false},
      {"level 4 down fixed", [&] { return M->MatchRejectLevel(Row(4), 1, -1, 1); }, true},
      {"level 4 up", [&] { return M->MatchRejectLevel(Row(4), 1, 1, 1); }, false},
  };
  // The last argument of MatchRejectMove and MatchRejectLevel gives the direction: 1 for up, -1
  // for down.
  for (const auto& C : Cases) EXPECT_EQ(C.Ask(), C.Rejected) << C.Name;

  // The operators take the grid as their matcher.
  TVelaDeleteOperator Op;
  Op.SetRuleMatcher(M);
  // CanDelete returns a message when a rule forbids the delete, and an empty string when none
  // does.
  EXPECT_NE(Op.CanDelete({Row(2)}, false, false).find("禁止删除"), std::string::npos);
  EXPECT_EQ(Op.CanDelete({Row(4)}, false, false), "");
  // A closed grid forbids nothing and names no data source.
  Grid->SetActive(false);
  EXPECT_FALSE(M->MatchRejectDelete(Row(2), -1));
  EXPECT_EQ(M->GetDataSource(), nullptr);
}

}  // namespace
