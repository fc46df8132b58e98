// The data-source operators on real data sources: where inserted records
// go and every refusal, delete re-attaching children and details, rollback
// of a failed delete, copy's check and the order of pasted records.
#include "../datamodel/DataModelFixture.h"

#include "VelaClipbrdRule.h"
#include "VelaDataSourceOperator.h"
#include "VelaException.h"

namespace {

// Each SetUp rebuilds the model from this text, so every case starts from the same tree: roots
// A(1) and B(6), with A1(2) and A2(4) under A, A11(3) under A1 and A21(5) under A2. Items 10, 11
// and 12 hang on bills 1, 4 and 6.
const char* OperatorModelText() {
  return R"(
database DB
table Bill
field ID pk
field pid fk=Bill
field code string
field _SeqNo int
rows ID pid code
row 1 null A
row 2 1 A1
row 3 2 A11
row 4 1 A2
row 5 4 A21
row 6 null B
table Item
field ItemID pk
field BillID fk=Bill
field name string
rows ItemID BillID name
row 10 1 i1
row 11 4 i2
row 12 6 i3
)";
}

// Refuses a delete or an insert only for the data-source row numbers listed in RejectDelete or
// RejectInsert; every other check lets the operation through.
class TMatcher : public TLumenRefCntIntfObject, public IVelaRuleMatcher {
public:
  // Null until the test sets it; GetDataSource hands it out as it stands.
  TVelaDataSource* Ds = nullptr;
  // Row numbers as RowOf returns them for the fixture's data source; an empty list refuses
  // nothing.
  std::vector<int> RejectDelete, RejectInsert;
  bool MatchRejectDelete(int ARow, int) override {
    return std::find(RejectDelete.begin(), RejectDelete.end(), ARow) != RejectDelete.end();
  }
  bool MatchRejectInsert(IVelaView*, int ARow, int, int, int) override {
    return std::find(RejectInsert.begin(), RejectInsert.end(), ARow) != RejectInsert.end();
  }
  bool MatchRejectInsertChild(IVelaView*, int, int, int) override { return false; }
  bool MatchRejectMove(int, int, int, int) override { return false; }
  bool MatchRejectLevel(int, int, int, int) override { return false; }
  TVelaDataSource* GetDataSource() override { return Ds; }
};

class DataSourceOperatorTest : public ::testing::Test {
protected:
  // The table-driven tests call SetUp again for each case, so it first closes the data source left
  // by the previous case. The data source shows Bill as a tree by ID and pid, with the Items of
  // each bill shown as its details (BillID to ID). The shown order is B1 I10 B2 B3 B4 I11 B5 B6
  // I12, nine rows.
  void SetUp() override {
    if (Ds) Ds->Close();
    // Cleared so that a paste sees only what the current case copied.
    SetVelaClipboard(nullptr);
    Model = BuildDataModel(OperatorModelText());
    Model->SetMode(gmRuntime);
    Bill = Model->FindTable("", "Bill");
    Item = Model->FindTable("", "Item");
    Ds = MakeRef<TVelaDataSource>();
    Ds->GetViewNodes()->AddViewInfo(TreeInfo(Bill, "ID", "pid"));
    Ds->GetViewNodes()->AddViewInfo(DetailInfo(Item, Bill, "BillID", "ID", true));
    Ds->Open();
  }
  void TearDown() override {
    if (Ds) Ds->Close();
    SetVelaClipboard(nullptr);
  }

  // The table in its order as "ID:pid".
  static std::string Table(const Ref<IVelaTable>& T, const char* Link) {
    std::string S;
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = T->GetRecords(I);
      S += (I ? " " : "") + std::to_string(R->GetID()) + ":" + (R->GetIsNull(Link) ? "-" : R->GetAsString(Link));
    }
    return S;
  }
  std::vector<std::string> Rows() { return ShowRows(Ds.get()); }
  // Row numbers by their record's name ("B3", "I11").
  int RowOf(const std::string& Name) {
    std::vector<std::string> R = Rows();
    for (size_t I = 0; I < R.size(); ++I)
      if (R[I].substr(0, R[I].find(' ')) == Name) return int(I);
    // A failure that does not stop the test; the -1 then goes to the operator, which treats it as
    // an invalid row.
    ADD_FAILURE() << "no row " << Name;
    return -1;
  }

  Ref<IVelaModel> Model;
  Ref<IVelaTable> Bill, Item;
  Ref<TVelaDataSource> Ds;
};

}  // namespace

// Trace of B4: its previous sibling is B2, so B5 becomes B2's last child (after B3 in the table)
// and item 11 moves from bill 4 to bill 2.
TEST_F(DataSourceOperatorTest, DeleteLiftsChildrenAndRelinksDetails) {
  struct {
    const char* Deleted;
    const char* Bills;
    const char* Items;
  } const Cases[] = {
      // A previous sibling takes the children as its last ones, and the details.
      {"B4", "1:- 2:1 3:2 5:2 6:-", "10:1 11:2 12:6"},
      // Without one the row's parent takes them first.
      {"B2", "1:- 3:1 4:1 5:4 6:-", "10:1 11:4 12:6"},
      // At root level, with no earlier root, they become roots; the detail
      // loses its link.
      {"B1", "2:- 3:2 4:- 5:4 6:-", "10:- 11:4 12:6"},
      // A later root's children go under the previous root.
      {"B6", "1:- 2:1 3:2 4:1 5:4", "10:1 11:4 12:1"},
  };
  for (const auto& C : Cases) {
    // Each deletion must start from the unchanged tree; SetUp closes the previous data source
    // before rebuilding.
    SetUp();
    TVelaDeleteOperator Op;
    Op.SetDataSource(Ds.get());
    // With the first flag off only the row goes, and its children and details are lifted as the
    // cases show.
    Op.Delete({RowOf(C.Deleted)}, false, false);
    EXPECT_EQ(Table(Bill, "pid"), C.Bills) << C.Deleted;
    EXPECT_EQ(Table(Item, "BillID"), C.Items) << C.Deleted;
  }
}

TEST_F(DataSourceOperatorTest, DeleteWithSubtreeTakesEverythingBelow) {
  TVelaDeleteOperator Op;
  Op.SetDataSource(Ds.get());
  int After = 0;
  // Runs once per Delete call and receives the model that the data source works on.
  Op.OnAfterOperate = [&](TVelaDataSourceOperator*, const Ref<IVelaModel>& M) {
    ++After;
    EXPECT_EQ(M.get(), Model.get());
  };
  Op.Delete({RowOf("B4")}, true, false);
  EXPECT_EQ(Table(Bill, "pid"), "1:- 2:1 3:2 6:-");
  EXPECT_EQ(Table(Item, "BillID"), "10:1 12:6");
  EXPECT_EQ(After, 1);
  // Nine rows before the delete; B4, its detail I11 and its child B5 are removed.
  EXPECT_EQ(Rows().size(), 6u);  // B1 I10 B2 B3 B6 I12
}

TEST_F(DataSourceOperatorTest, FailureInsideDeleteRollsBackAndLeavesTheModel) {
  const std::string Before = Table(Bill, "pid") + "|" + Table(Item, "BillID");
  const std::vector<std::string> RowsBefore = Rows();
  TVelaDeleteOperator Op;
  Op.SetDataSource(Ds.get());
  // Only record 4 throws. Whichever of the two rows is handled first, the check after the catch
  // requires both tables to read as they did before the call.
  Op.OnBeforeDeleteRecord = [](TVelaDeleteOperator*, const Ref<IVelaRecord>& R, int) {
    if (R->GetID() == 4) throw EVelaFieldException("记录被锁定", nullptr, 7);
  };
  try {
    Op.Delete({RowOf("B2"), RowOf("B4")}, false, true);
    FAIL() << "no exception";
  } catch (const EVelaException& E) {
    EXPECT_EQ(E.Message(), "记录被锁定");
    // The caught exception keeps the thrown message but carries code -1, not the 7 it was thrown
    // with.
    EXPECT_EQ(E.GetCode(), -1);
  }
  EXPECT_EQ(Table(Bill, "pid") + "|" + Table(Item, "BillID"), Before);
  // Shown rows are rebuilt from the model before they are compared.
  Ds->Refresh();
  EXPECT_EQ(Rows(), RowsBefore);
}

TEST_F(DataSourceOperatorTest, DeleteChecksAndRefusals) {
  auto M = MakeRef<TMatcher>();
  M->Ds = Ds.get();
  // The matcher refuses B2 directly; B1 is refused when its whole subtree is taken, because B2
  // lies in it.
  M->RejectDelete = {RowOf("B2")};
  TVelaDeleteOperator Op;
  Op.SetRuleMatcher(Ref<IVelaRuleMatcher>(M.get()));
  struct {
    std::vector<int> Rows;
    bool IsTree;
    bool AllRows;
    const char* Message;
  } const Cases[] = {
      {{}, false, false, "没有记录被选中，无法删除"},
      {{99}, false, false, "行号 [99] 非法"},
      {{RowOf("B2")}, false, false, "禁止删除"},
      {{RowOf("B1")}, true, false, "禁止删除"},  // B2 lies in B1's subtree
      {{RowOf("B1")}, false, false, ""},
      {{RowOf("B2"), RowOf("B6")}, false, false, ""},  // one deletable row is enough
      {{RowOf("B2"), RowOf("B6")}, false, true, "禁止删除"},
  };
  // AllRows false needs just one deletable row, while AllRows true refuses once any chosen row is
  // refused.
  for (const auto& C : Cases) EXPECT_EQ(Op.CanDelete(C.Rows, C.IsTree, C.AllRows), C.Message);
  // Delete throws with the same text that CanDelete returns for that row.
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { Op.Delete({RowOf("B2")}, false, false); }), "禁止删除");
  // Only the rows the matcher lets go are deleted.
  Op.Delete({RowOf("B2"), RowOf("B6")}, false, false);
  EXPECT_EQ(Table(Bill, "pid"), "1:- 2:1 3:2 4:1 5:4");
}

TEST_F(DataSourceOperatorTest, InsertPlacesByViewRelationAndLevel) {
  struct {
    const char* Table;
    const char* Row;  // "" for no row
    bool Before;
    int Level;
    const char* Expected;  // the new record (ID 100) and its neighbours in the table
  } const Cases[] = {
      {"Bill", "B2", false, -1, "1:- 2:1 100:1 3:2 4:1 5:4 6:-"},   // sibling after
      {"Bill", "B2", true, -1, "1:- 100:1 2:1 3:2 4:1 5:4 6:-"},    // sibling before
      {"Bill", "B2", false, 2, "1:- 2:1 100:2 3:2 4:1 5:4 6:-"},    // child, right after the row
      {"Bill", "B2", false, 1, "1:- 2:1 100:1 3:2 4:1 5:4 6:-"},    // same level
      {"Bill", "", false, -1, "1:- 2:1 3:2 4:1 5:4 6:- 100:-"},     // no row: at the end
      {"Item", "B4", false, -1, "10:1 11:4 100:4 12:6"},            // a detail after the row's details
      {"Item", "B4", true, -1, "10:1 100:4 11:4 12:6"},
      {"Item", "B2", false, -1, "10:1 11:4 12:6 100:2"},            // no details yet: appended
  };
  // Levels count from 0 at the roots, so B2 is on level 1. Level 1 inserts a sibling and level 2 a
  // child. For Item, the new detail follows or precedes the row's existing details, or is appended
  // to the table when the row has none.
  for (const auto& C : Cases) {
    SetUp();
    TVelaInsertOperator Op;
    Op.SetDataSource(Ds.get());
    Ref<IVelaTable> T = Model->FindTable("", C.Table);
    Ref<IVelaRecord> R = T->NewRecord();
    // ID 100 makes the new record easy to find in the table text; its link field is filled by
    // Insert.
    R->SetAsInteger(T == Bill ? "ID" : "ItemID", 100);
    const int Row = *C.Row ? RowOf(C.Row) : -1;
    Op.Insert(Ref<IVelaView>(T.get()), Row, R, C.Before, false, "", C.Level);
    EXPECT_EQ(Table(T, T == Bill ? "pid" : "BillID"), C.Expected) << C.Table << " at " << C.Row << " level " << C.Level;
  }
}

TEST_F(DataSourceOperatorTest, InsertChecksAndTheirMessages) {
  auto M = MakeRef<TMatcher>();
  M->Ds = Ds.get();
  M->RejectInsert = {RowOf("B6")};
  TVelaInsertOperator Op;
  Op.SetRuleMatcher(Ref<IVelaRuleMatcher>(M.get()));
  // A Bill table from a second, separate model: the data source has no view for it, so Insert
  // refuses it.
  Ref<IVelaTable> Other = BuildDataModel(OperatorModelText())->FindTable("", "Bill");
  struct {
    IVelaView* View;
    const char* Row;
    int Level;
    const char* Message;
  } const Cases[] = {
      {Bill.get(), "B2", 3, "只能平级和下级插入,不能上级和跨级插入"},  // two below
      {Bill.get(), "B2", 0, "只能平级和下级插入,不能上级和跨级插入"},
      {Item.get(), "B2", 1, "父键不存在,插入级别非法"},
      {Bill.get(), "B6", -1, "禁止插入"},
      {Bill.get(), "B2", -1, ""},
      {Bill.get(), "I10", 0, ""},  // the row's master view, at root level
      {Bill.get(), "I10", 3, "父视图插入级别非法"},
  };
  // From B2 (level 1) only level 1 or 2 are accepted; level 3 is two below and level 0 is above.
  // I10 is a detail row, and its master view Bill accepts level 0 there.
  for (const auto& C : Cases) EXPECT_EQ(Op.CanInsert(C.View, RowOf(C.Row), false, false, C.Level), C.Message) << C.Row;
  EXPECT_EQ(ErrorMessage<EVelaException>([&] {
              Op.Insert(Ref<IVelaView>(Other.get()), 0, Other->NewRecord(), false, false, "", -1);
            }),
            "视图非法，视图连接器中不存在此视图");
  // Row 50 lies past the nine shown rows, and the message quotes the number.
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { Op.Insert(Ref<IVelaView>(Bill.get()), 50, Bill->NewRecord(), false, false, "", -1); }),
            "行号 [50] 非法");
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { Op.Insert(Ref<IVelaView>(Bill.get()), RowOf("B6"), Bill->NewRecord(), false, false, "", -1); }),
            "禁止插入");
}

TEST_F(DataSourceOperatorTest, CopyAcceptsDetailsUnderTheMainRowOnly) {
  TVelaCopyOperator Op;
  Op.SetDataSource(Ds.get());
  TVelaClipbrdRule Rule;
  struct {
    std::vector<std::string> Rows;
    const char* Message;
  } const Cases[] = {
      {{}, "没有记录被选中，无法拷贝"},
      {{"B1", "I10"}, ""},
      {{"B1", "B2", "B3"}, ""},
      {{"B2", "I10"}, "只能拷贝同一个表的数据"},
      {{"B4", "I11", "B6", "I12"}, ""},
      {{"B4", "I12"}, "只能拷贝同一个表的数据"},
  };
  // I10 lies under B1, so B1 with I10 is accepted, while B2 with I10 is refused; B4 I11 B6 I12
  // passes because each item lies under its own selected bill.
  for (const auto& C : Cases) {
    std::vector<int> Rows;
    for (const std::string& R : C.Rows) Rows.push_back(RowOf(R));
    EXPECT_EQ(Op.CanCopy(Rows, &Rule), C.Message);
  }
  // A negative row number is reported with its value, like any other invalid row.
  EXPECT_EQ(Op.CanCopy({-1}, &Rule), "行号 [-1] 非法");
}

// Pasted into the model they were copied from, records go where the paste
// puts them, not back under the parent or master they were copied from.
TEST_F(DataSourceOperatorTest, RecordsCopiedWithoutTheirParentOrMasterGoWhereTheyArePasted) {
  struct {
    const char* Name;
    const char* Table;
    std::vector<std::string> Rows;
    const char* PasteAt;
    const char* Link;
    const char* After;
  } const Cases[] = {
      {"a child and its child, after a root", "Bill", {"B2", "B3"}, "B6", "pid",
       "1:- 2:1 3:2 4:1 5:4 6:- 7:- 8:7"},
      {"an item, onto another bill", "Item", {"I10"}, "B6", "BillID", "10:1 11:4 12:6 13:6"},
  };
  // Case one: the copies of B2 and B3 come in as 7 and 8. Pasted at root B6, 7 becomes a root
  // rather than a child of 1, and 8 stays under 7. Case two: the copy of I10 becomes 13 and is
  // linked to bill 6.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetUp();
    TVelaClipbrdRule Rule;
    // The rule's main table names the database and table whose records the copy takes.
    Rule.GetMainTable()->SetDatabaseName("DB");
    Rule.GetMainTable()->SetTableName(C.Table);
    TVelaCopyOperator Copy;
    Copy.SetDataSource(Ds.get());
    Copy.GetExecuter().Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    std::vector<int> Rows;
    for (const std::string& R : C.Rows) Rows.push_back(RowOf(R));
    Copy.Copy(Rows, &Rule);
    TVelaPasteOperator Paste;
    Paste.SetDataSource(Ds.get());
    Paste.GetExecuter().Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    // Paste is given no reference to Copy; what it inserts reaches it through the shared clipboard
    // state that SetUp clears.
    Paste.Paste(RowOf(C.PasteAt), false, "");
    EXPECT_EQ(Table(Model->FindTable("", C.Table), C.Link), C.After);
  }
}

TEST_F(DataSourceOperatorTest, PastedRecordsKeepTheirOrderAfterOrBeforeARow) {
  TVelaClipbrdRule Rule;
  Rule.GetMainTable()->SetDatabaseName("DB");
  Rule.GetMainTable()->SetTableName("Bill");
  struct {
    bool Before;
  } const Cases[] = {{false}, {true}};
  for (const auto& C : Cases) {
    SetUp();
    TVelaCopyOperator Copy;
    Copy.SetDataSource(Ds.get());
    Copy.GetExecuter().Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    // Roots only: A, B with the bills under A.
    Copy.Copy({RowOf("B1"), RowOf("B6")}, &Rule);
    TVelaPasteOperator Paste;
    Paste.SetDataSource(Ds.get());
    Paste.GetExecuter().Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    // An empty text means the paste is allowed at that row.
    EXPECT_EQ(Paste.CanPaste(RowOf("B6")), "");
    Paste.Paste(RowOf("B6"), C.Before, "");
    // The two copied rows come in as new records, in their order.
    std::vector<std::string> Codes;
    for (int I = 0; I < Bill->GetRecordCount(); ++I) Codes.push_back(Bill->GetRecords(I)->GetAsString("code"));
    const std::vector<std::string> After = {"A", "A1", "A11", "A2", "A21", "B", "A", "B"};
    const std::vector<std::string> BeforeB = {"A", "A1", "A11", "A2", "A21", "A", "B", "B"};
    // After B6 the new A and B follow the original B; before it, they sit between A21 and the
    // original B.
    EXPECT_EQ(Codes, C.Before ? BeforeB : After);
  }
}
