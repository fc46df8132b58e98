// Rows moved between grids of two models through the clipboard: the rule a
// copy action makes by itself (masters found by key, aggregate details
// carried along), pasted details joining the master current in the form,
// field values written into pasted records, and the actions' events.

#include <QPointer>
#include <QTest>
#include <QWidget>

#include "../datamodel/DataModelFixture.h"
#include "DBGridUIFixture.h"
#include "VelaClipbrdRule.h"
#include "VelaDBActns.h"
#include "VelaDBGridPasteHelper.h"

namespace {

// Bills own their items and items their parts (aggregate keys); items
// refer to units twice; P and Q refer to each other.
const char* PasteModelText(bool Target) {
  // The target holds only bill 7, its item 20 and unit 1, with no parts, so a paste shows as
  // growth in counts: pasting source bill 1 with item 10 and part 100 takes Bill from 1 to 2, Item
  // from 1 to 2 and Part from 0 to 1. Unit 1 exists in both models, so units can be matched by key
  // instead of being copied.
  return Target ? R"(
database DB
table Bill
field ID pk
field code string
rows ID code
row 7 C
table Unit
field UnitID pk
field name string
rows UnitID name
row 1 m
table Item
field ItemID pk
field BillID fk=Bill
field UnitA fk=Unit
field UnitB fk=Unit
field name string
rows ItemID BillID UnitA UnitB name
row 20 7 null null x
table Part
field PartID pk
field ItemID fk=Item
field txt string
table P
field PID pk
field q fk=Q
table Q
field QID pk
field p fk=P
)"
                : R"(
database DB
table Bill
field ID pk
field code string
rows ID code
row 1 A
row 4 B
table Unit
field UnitID pk
field name string
rows UnitID name
row 1 m
table Item
field ItemID pk
field BillID fk=Bill
field UnitA fk=Unit
field UnitB fk=Unit
field name string
rows ItemID BillID UnitA UnitB name
row 10 1 1 1 i1
row 11 4 null null i2
table Part
field PartID pk
field ItemID fk=Item
field txt string
rows PartID ItemID txt
row 100 10 p1
table P
field PID pk
field q fk=Q
rows PID q
row 1 null
table Q
field QID pk
field p fk=P
)";
}

// Makes Item.BillID, Part.ItemID and Q.p aggregate keys, so bills own items, items own parts and P
// owns Q, while UnitA, UnitB and P.q stay plain references. The schema edits run in design mode,
// and the mode the model came with is put back afterwards.
Ref<IVelaModel> PasteModel(bool Target) {
  Ref<IVelaModel> M = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), PasteModelText(Target));
  const TVelaMode Mode = M->GetMode();
  M->SetMode(gmDesign);
  for (auto [Table, Field] : {std::pair{"Item", "BillID"}, {"Part", "ItemID"}, {"Q", "p"}}) {
    Ref<IVelaForeignKeyFieldSchema> Fk;
    Ref<IVelaFieldSchema> F = M->FindTable("DB", Table)->GetTableSchema()->GetFieldSchemas()->Find(Field);
    // Supports fills Fk only when the field schema is a foreign key, so any other field is passed
    // over.
    if (Supports(F, Fk)) Fk->SetAggregate(true);
  }
  M->SetMode(Mode);
  return M;
}

// One column showing Field of Table.
std::string TableGrid(const std::string& Table, const std::string& Field) {
  // BillSettingXML builds a setting bound to Bill, and the replace below rebinds it to Table. The
  // replace rests on that output holding the RefTableName element; only its first occurrence is
  // rewritten, and the trailing '<' makes the match cover the whole table name.
  std::string X = BillSettingXML(1, "", "<o:FieldSetting Index=\"0\" EditFieldName=\"" + Field + "\"/>", "",
                                 "<a:FixedCols>0</a:FixedCols>");
  const std::string Bill = "<a:RefTableName>Bill<";
  X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>" + Table + "<");
  return X;
}

class DBGridPasteTest : public DBGridUITest {
protected:
  // The clipboard is emptied so that nothing copied in an earlier test can be pasted here, and
  // each test gets fresh source and target models.
  void SetUp() override {
    DBGridUITest::SetUp();
    SetVelaClipboard(nullptr);
    Src = PasteModel(false);
    Dst = PasteModel(true);
  }
  void TearDown() override {
    // The second grid is freed before the fixture's own teardown runs, since its data source was
    // parented to the fixture's Form.
    Second.reset();
    DBGridUITest::TearDown();
  }
  // A data source over Table owned by Owner.
  static TVelaDBDataSource* SourceOver(QObject* Owner, const Ref<IVelaTable>& Table) {
    auto* Proxy = new TVelaTableProxy(Owner);
    Proxy->SetTable(Table);
    auto* Ds = new TVelaDBDataSource(Owner);
    auto* It = static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem());
    It->SetView(Proxy);
    It->SetIsTree(false);
    return Ds;
  }
  // Grid (the fixture's) over Src's table, the second grid over Dst's.
  void OpenBoth(const std::string& Table, const std::string& Field) {
    MakeGrid(TableGrid(Table, Field), DataSourceOver(Src->FindTable("DB", Table), false));
    Grid->SetActive(true);
    Grid->ClipboardEngine = Ref<IVelaEngine>(VelaDefaultEngine());
    // Second is built by hand with the same persistent-style setup the fixture uses, but over a
    // source parented to Form.
    Second = std::make_unique<TVelaDBGrid>();
    Second->setObjectName("Second");
    Second->resize(600, 400);
    Second->SetPersistentStyle(psFromDFM);
    Second->SetPersistentValue(TableGrid(Table, Field));
    Second->SetDataSource(SourceOver(Form.get(), Dst->FindTable("DB", Table)));
    Second->SetActive(true);
    Second->ClipboardEngine = Ref<IVelaEngine>(VelaDefaultEngine());
  }
  static void Key(TVelaDBGrid* G, Qt::Key K) {
    // Focus comes first and events are pumped before and after the click, so the shortcut reaches
    // G and its effects have run before the caller checks anything.
    ASSERT_TRUE(ShowFocused(G));
    Pump();
    QTest::keyClick(G, K, Qt::ControlModifier);
    Pump();
  }
  // Makes Row current and selects it across every column, so the copy covers the whole record.
  static void CopyRow(TVelaDBGrid* G, int Row) {
    G->GoToCell(0, Row);
    G->Selections().SetRange(TGridRect{0, Row, G->ColCount() - 1, Row}, true);
    Key(G, Qt::Key_C);
  }
  // Returns the record with the highest ID, or nothing for an empty table. Tests use it to find
  // the pasted record, which assumes that pasted records get IDs above those already present.
  static Ref<IVelaRecord> Newest(const Ref<IVelaTable>& T) {
    Ref<IVelaRecord> Best;
    for (int I = 0; I < T->GetRecordCount(); ++I)
      if (!Best || T->GetRecords(I)->GetID() > Best->GetID()) Best = T->GetRecords(I);
    return Best;
  }

  Ref<IVelaModel> Src, Dst;
  std::unique_ptr<TVelaDBGrid> Second;
};

// Each case lists, in order, the tables the automatically loaded rule is expected to hold. Entries
// with mode 2 are the masters looked up by key in the target, as the check at the end of the loop
// treats them.
TEST_F(DBGridPasteTest, TheAutomaticRuleNamesMastersAndAggregateDetails) {
  // MasterFields are the fields through which the table's records name their masters;
  // ByMasterFields are those through which a detail follows the master being copied. MatchKey is
  // "" when no field is marked.
  struct TEntry {
    const char* Table;
    int Mode;
    std::vector<std::string> MasterFields, ByMasterFields;
    const char* MatchKey;  // the field marked as match key
  };
  struct {
    const char* Main;
    const char* Field;
    std::vector<TEntry> Entries;
  } const Cases[] = {
      {"Item", "name",
       {{"Item", 0, {"BillID", "UnitA", "UnitB"}, {}, ""},
        {"Bill", 2, {}, {}, "ID"},
        {"Unit", 2, {}, {}, "UnitID"},
        {"Part", 0, {}, {"ItemID"}, "*"}}},
      // Bill owns items, which bring their units and parts; Bill itself,
      // met again as the items' master, is not entered twice.
      {"Bill", "code",
       {{"Bill", 0, {}, {}, ""},
        {"Item", 0, {"UnitA", "UnitB"}, {"BillID"}, "*"},
        {"Unit", 2, {}, {}, "UnitID"},
        {"Part", 0, {}, {"ItemID"}, "*"}}},
      // A cycle ends at the visited table.
      {"P", "PID", {{"P", 0, {"q"}, {}, ""}, {"Q", 2, {}, {"p"}, "QID"}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Main);
    // Each case builds a new grid over its main table; it is freed at the end of the iteration.
    MakeGrid(TableGrid(C.Main, C.Field), DataSourceOver(Src->FindTable("DB", C.Main), false));
    Grid->SetActive(true);
    TVelaGridCopyAction Action;
    Action.SetGrid(Grid.get());
    // The rule is derived from the grid's table and the model's keys, with no rule set up by hand.
    Action.LoadRule();
    TVelaClipbrdRule* Rule = Action.Rule();
    ASSERT_NE(Rule, nullptr);
    EXPECT_EQ(Rule->RefModel.get(), Src.get());
    // Count and order are both checked, since expected entries are compared by index.
    ASSERT_EQ(Rule->Tables.GetCount(), int(C.Entries.size()));
    for (int I = 0; I < Rule->Tables.GetCount(); ++I) {
      const TEntry& E = C.Entries[size_t(I)];
      TVelaClipbrdTable* T = Rule->Tables.GetItem(I);
      SCOPED_TRACE(E.Table);
      EXPECT_EQ(T->GetDatabaseName(), "DB");
      EXPECT_EQ(T->GetTableName(), E.Table);
      EXPECT_EQ(T->TransferMode, E.Mode);
      EXPECT_EQ(T->FilterMasterFieldNames(), E.MasterFields);
      EXPECT_EQ(T->FilterByMasterFieldNames(), E.ByMasterFields);
      // Key ends up holding the last field marked as match key, or stays empty.
      std::string Key;
      for (int F = 0; F < T->Fields.GetCount(); ++F)
        if (T->Fields.GetItem(F)->IsMatchKey) Key = T->Fields.GetItem(F)->GetFieldName();
      EXPECT_EQ(Key, E.MatchKey);
      // Masters found in the target are never overwritten.
      if (E.Mode == 2) {
        // Only the first field of a matched master is checked here.
        EXPECT_FALSE(T->Fields.GetItem(0)->IsOverrideField);
      }
    }
    // The action is detached before the grid is freed, because the action lives until the end of
    // the iteration.
    Action.SetGrid(nullptr);
    Grid.reset();
  }
}

// Bill 1 goes from the source into the target: Bill and Item grow from 1 to 2 records and Part
// from 0 to 1, while Unit stays at 1 because unit 1 is matched by key.
TEST_F(DBGridPasteTest, ABillCopiedWithCtrlCArrivesWithItsItemsAndParts) {
  OpenBoth("Bill", "code");
  CopyRow(Grid.get(), RowOfID(1));
  Ref<IVelaTable> Bill2 = Dst->FindTable("DB", "Bill"), Item2 = Dst->FindTable("DB", "Item"),
                  Part2 = Dst->FindTable("DB", "Part"), Unit2 = Dst->FindTable("DB", "Unit");
  // The current row in the target is row 0; the pasted bill lands before it, which the check on
  // cell (0, 0) confirms.
  Second->GoToCell(0, 0);
  Key(Second.get(), Qt::Key_V);
  ASSERT_EQ(Bill2->GetRecordCount(), 2);
  ASSERT_EQ(Item2->GetRecordCount(), 2);
  ASSERT_EQ(Part2->GetRecordCount(), 1);
  EXPECT_EQ(Unit2->GetRecordCount(), 1);  // found by key, not copied
  Ref<IVelaRecord> NewBill = Newest(Bill2), NewItem = Newest(Item2);
  EXPECT_EQ(NewBill->GetAsString("code"), "A");
  EXPECT_EQ(NewItem->GetAsString("name"), "i1");
  // The copied item's BillID is rewritten to the new bill's ID, not kept as the source's 1.
  EXPECT_EQ(NewItem->GetAsInteger("BillID"), NewBill->GetID());
  EXPECT_EQ(NewItem->GetAsInteger("UnitA"), 1);
  EXPECT_EQ(Part2->GetRecords(0)->GetAsInteger("ItemID"), NewItem->GetID());
  EXPECT_EQ(Second->GetCellText(0, 0), "A");  // pasted before the current row
  // Cutting the source row takes its record away; the clipboard keeps it.
  CopyRow(Grid.get(), RowOfID(4));
  Key(Grid.get(), Qt::Key_X);
  EXPECT_EQ(Src->FindTable("DB", "Bill")->FindByID(4), nullptr);
}

// A cut takes away what it copied: the bill with the items and parts it
// owns, not the unit the items refer to. Pasted back, nothing is doubled.
TEST_F(DBGridPasteTest, CuttingABillTakesItsItemsAndPartsAlongAndAPasteBringsThemBackOnce) {
  // Cut and paste both happen in the source grid, so the paste has to restore what the cut removed
  // without doubling it.
  OpenBoth("Bill", "code");
  Ref<IVelaTable> Bills = Src->FindTable("DB", "Bill"), Items = Src->FindTable("DB", "Item"),
                  Parts = Src->FindTable("DB", "Part"), Units = Src->FindTable("DB", "Unit");
  // A shown, active and focused window is needed before key clicks reach the grid; focus is set up
  // once here and Press relies on it.
  Grid->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
  Grid->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Grid.get()));
  Grid->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Grid->hasFocus(); }));
  auto Press = [&](Qt::Key K, int Row) {
    Grid->GoToCell(0, Row);
    Grid->Selections().SetRange(TGridRect{0, Row, Grid->ColCount() - 1, Row}, true);
    QTest::keyClick(Grid.get(), K, Qt::ControlModifier);
    Pump();
  };
  // Cutting bill 1 removes item 10 and part 100 along with it, but keeps item 11, which belongs to
  // bill 4, and unit 1, which the items only refer to.
  Press(Qt::Key_X, RowOfID(1));
  EXPECT_EQ(Bills->FindByID(1), nullptr);
  EXPECT_EQ(Items->FindByID(10), nullptr);
  EXPECT_EQ(Parts->GetRecordCount(), 0);
  EXPECT_NE(Items->FindByID(11), nullptr) << "the other bill's item stays";
  EXPECT_EQ(Units->GetRecordCount(), 1) << "a master the items refer to is not owned by them";

  // RowOfID(4) is worked out after the cut, on the rows that are left.
  Press(Qt::Key_V, RowOfID(4));
  ASSERT_EQ(Bills->GetRecordCount(), 2);
  ASSERT_EQ(Items->GetRecordCount(), 2);
  ASSERT_EQ(Parts->GetRecordCount(), 1);
  Ref<IVelaRecord> Pasted = Newest(Bills), Item = Newest(Items);
  EXPECT_EQ(Pasted->GetAsString("code"), "A");
  EXPECT_EQ(Item->GetAsString("name"), "i1");
  EXPECT_EQ(Item->GetAsInteger("BillID"), Pasted->GetID());
  EXPECT_EQ(Parts->GetRecords(0)->GetAsInteger("ItemID"), Item->GetID());
}

// Details without a key of their own: a cut of bill A must take exactly
// the records under A, whatever their IDs in the copy it makes, and leave
// B's alone; pasted back, A comes with the same records under it. Every
// foreign key is an aggregate one; "txt" names each record.
TEST_F(DBGridPasteTest, ACutTakesTheDetailsUnderItsBillOnlyWhateverKeysTheyHaveAndAPasteBringsThemBack) {
  // Left lists every record after the cut in the form the example strings show: records separated
  // by "|", and each record followed by its masters up to its bill through "<". In the first case,
  // n1 under A goes, while n-keep and n-keep-too under B stay with B itself.
  struct {
    const char* Name;
    const char* Tables;  // the tables under Bill
    const char* Left;    // every record after the cut, as its path up to its bill
  } const Cases[] = {
      {"a detail without key under the bill",
       R"(
table Note
field BillID fk=Bill
field txt string
rows BillID txt
row 4 n-keep
row 1 n1
row 4 n-keep-too
)",
       "B|n-keep-too<B|n-keep<B"},
      {"a detail without key under a keyed detail",
       R"(
table Item
field ItemID pk
field BillID fk=Bill
field txt string
rows ItemID BillID txt
row 10 1 i1
row 11 4 i2
table Part
field ItemID fk=Item
field txt string
rows ItemID txt
row 11 keep-me
row 11 keep-me-too
row 10 p1
)",
       "B|i2<B|keep-me-too<i2<B|keep-me<i2<B"},
      {"a detail without key under a detail without key",
       R"(
table Note
field BillID fk=Bill
field txt string
rows BillID txt
row 4 n-keep
row 1 n1
row 1 n2
table Sub
field NoteRef fk=Note
field txt string
rows NoteRef txt
row 1 s-keep
row 3 s2
row 2 s1
row 1 s-keep-too
)",
       "B|n-keep<B|s-keep-too<n-keep<B|s-keep<n-keep<B"},
      {"keyed details under a keyed detail",
       R"(
table Item
field ItemID pk
field BillID fk=Bill
field txt string
rows ItemID BillID txt
row 10 1 i1
row 11 4 i2
table Part
field PartID pk
field ItemID fk=Item
field txt string
rows PartID ItemID txt
row 1 11 keep-me
row 2 10 p1
)",
       "B|i2<B|keep-me<i2<B"},
      // s-cross and p-cross go with A but name B's details: pasted back,
      // they name those again, not whatever pasted record took their number.
      {"a detail without key under the bill naming the other bill's detail without key",
       R"(
table Note
field BillID fk=Bill
field txt string
rows BillID txt
row 4 n-keep
row 1 n1
table Sub
field NoteRef fk=Note
field BillID fk=Bill
field txt string
rows NoteRef BillID txt
row 1 1 s-cross
)",
       "B|n-keep<B"},
      {"a keyed detail under the bill naming the other bill's keyed detail",
       R"(
table Item
field ItemID pk
field BillID fk=Bill
field txt string
rows ItemID BillID txt
row 10 4 i-keep
table Part
field PartID pk
field ItemID fk=Item
field BillID fk=Bill
field txt string
rows PartID ItemID BillID txt
row 1 10 1 p-cross
)",
       "B|i-keep<B"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The clipboard is emptied for each case, so a paste can only bring back this case's cut.
    SetVelaClipboard(nullptr);
    // Bills A (ID 1) and B (ID 4) come first, then the case's own tables.
    Ref<IVelaModel> M = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()),
                                          std::string("database DB\ntable Bill\nfield ID pk\nfield txt string\n"
                                                      "rows ID txt\nrow 1 A\nrow 4 B\n") +
                                              C.Tables);
    Ref<IVelaTables> Tables = M->GetDatabases(0)->GetTables();
    M->SetMode(gmDesign);
    // Every foreign key in every table is made aggregate, including the ones in the cross cases
    // that point at Bill.
    for (int T = 0; T < Tables->GetCount(); ++T) {
      Ref<IVelaFieldSchemas> Fs = Tables->GetItems(T)->GetTableSchema()->GetFieldSchemas();
      for (int F = 0; F < Fs->GetCount(); ++F) {
        Ref<IVelaForeignKeyFieldSchema> Fk;
        if (Fs->GetItems(F)->GetFieldKind() == fkForeignKey && Supports(Fs->GetItems(F), Fk)) Fk->SetAggregate(true);
      }
    }
    M->SetMode(gmRuntime);
    // Before is the baseline the paste has to reproduce exactly.
    const std::string Before = RecordPaths(M);

    MakeGrid(TableGrid("Bill", "txt"), DataSourceOver(M->FindTable("DB", "Bill"), false));
    Grid->SetActive(true);
    Grid->ClipboardEngine = Ref<IVelaEngine>(VelaDefaultEngine());
    ASSERT_TRUE(ShowFocused(Grid.get()));
    Pump();
    auto Press = [&](Qt::Key K, int Row) {
      Grid->GoToCell(0, Row);
      Grid->Selections().SetRange(TGridRect{0, Row, Grid->ColCount() - 1, Row}, true);
      QTest::keyClick(Grid.get(), K, Qt::ControlModifier);
      Pump();
    };
    // After the cut, only B and the records under it are left, as listed in Left.
    Press(Qt::Key_X, RowOfID(1));
    EXPECT_EQ(RecordPaths(M), C.Left);
    // Pasting at B's row has to give back the same records under the same paths as before the cut.
    Press(Qt::Key_V, RowOfID(4));
    EXPECT_EQ(RecordPaths(M), Before);
    // The grid is freed while M, which belongs to this iteration, is still alive.
    Grid.reset();
  }
}

TEST_F(DBGridPasteTest, PastedItemsJoinTheBillCurrentInTheForm) {
  for (const bool WithMaster : {true, false}) {
    SCOPED_TRACE(WithMaster ? "with a current bill" : "without");
    SetVelaClipboard(nullptr);
    // The target is rebuilt on each pass, so both passes start from bill 7 and item 20.
    Dst = PasteModel(true);
    OpenBoth("Item", "name");
    // Second is parented to Window so that a master data source on the same window counts as the
    // bill current in the form.
    QWidget Window;
    Window.resize(700, 500);
    // The grid is the fixture's to free, whatever ends the case.
    struct TUnparent {
      QPointer<QWidget> W;
      ~TUnparent() {
        if (W) W->setParent(nullptr);
      }
    } Guard{Second.get()};
    Second->setParent(&Window);
    Ref<IVelaTable> Bill2 = Dst->FindTable("DB", "Bill"), Item2 = Dst->FindTable("DB", "Item");
    if (WithMaster) {
      // The bill source lives on the same window; row 0 of the target's Bill is bill 7.
      TVelaDBDataSource* Masters = SourceOver(&Window, Bill2);
      Masters->SetActive(true);
      Masters->SetCurrentRow(0);
      ASSERT_EQ(Masters->GetCurrentRecord()->GetID(), 7);
    }
    // Item 10 of bill 1 is copied from the source.
    CopyRow(Grid.get(), RowOfID(10));
    Window.show();
    Second->GoToCell(0, 0);
    Key(Second.get(), Qt::Key_V);
    ASSERT_EQ(Item2->GetRecordCount(), 2);
    Ref<IVelaRecord> NewItem = Newest(Item2);
    EXPECT_EQ(NewItem->GetAsString("name"), "i1");
    if (WithMaster) {
      // With a current bill, the pasted item joins bill 7 and source bill 1 is not brought along.
      EXPECT_EQ(NewItem->GetAsInteger("BillID"), 7);
      EXPECT_EQ(Bill2->GetRecordCount(), 1);  // the copied bill stays out
    } else {
      ASSERT_EQ(Bill2->GetRecordCount(), 2);
      // Without one, bill A comes with the item; it is whichever of the two bills is not 7.
      Ref<IVelaRecord> Copied = Bill2->GetRecords(0)->GetID() == 7 ? Bill2->GetRecords(1) : Bill2->GetRecords(0);
      EXPECT_EQ(Copied->GetAsString("code"), "A");
      EXPECT_EQ(NewItem->GetAsInteger("BillID"), Copied->GetID());
    }
    // Part 100 comes with the item on both passes.
    EXPECT_EQ(Dst->FindTable("DB", "Part")->GetRecordCount(), 1);
    Second.reset();
    Grid.reset();
  }
}

TEST_F(DBGridPasteTest, FieldValuesAndEventsOfThePasteAction) {
  struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Values;
    const char* Error;  // nullptr: the paste goes through
    const char* PastedName;
  } const Cases[] = {
      {"expression over the record", {{"name", " name + '-copy' "}}, nullptr, "i1-copy"},
      {"unknown field", {{"nosuch", "1"}}, "[Paste.FieldValues]中字段名[nosuch]非法", nullptr},
      {"empty value", {{"name", "  "}}, "[Paste.FieldValues]中字段名[name]对应的字段值为空", nullptr},
  };
  // Item 10 is copied once, and every case pastes from that same clipboard content.
  OpenBoth("Item", "name");
  CopyRow(Grid.get(), RowOfID(10));
  Ref<IVelaTable> Item2 = Dst->FindTable("DB", "Item");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Taken again for each case, since a successful case adds a record.
    const int Before = Item2->GetRecordCount();
    TVelaGridPasteAction Action;
    Action.setObjectName("Paste");
    Action.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    // Each pair maps a field to an expression evaluated over the pasted record; " name + '-copy' "
    // turns i1 into i1-copy.
    for (const auto& [F, V] : C.Values) Action.FieldValues.Add(F, V);
    int Inserted = 0;
    // Only records inserted into the target's Item table are counted, so the part inserted with
    // the item does not change Inserted.
    Action.OnClipbrdAfterInsert = [&](TVelaClipbrdExecuter*, TVelaClipbrdRule*, const Ref<IVelaRecord>& R,
                                      TVelaDataTransferContext) { Inserted += R->GetTable() == Item2; };
    Action.SetGrid(Second.get());
    Second->GoToCell(0, 0);
    if (!C.Error) {
      ASSERT_TRUE(Action.Execute());
      EXPECT_EQ(Item2->GetRecordCount(), Before + 1);
      EXPECT_EQ(Newest(Item2)->GetAsString("name"), C.PastedName);
      EXPECT_EQ(Inserted, 1);
      continue;
    }
    // A failing case has to throw an Exception whose message contains the expected text, and the
    // table keeps its count.
    try {
      Action.Execute();
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      EXPECT_NE(std::string(E.Message()).find(C.Error), std::string::npos) << E.Message();
    }
    EXPECT_EQ(Item2->GetRecordCount(), Before);
  }

  // A veto of the can-paste event turns the action off; the copy action's
  // format event names the clipboard block.
  TVelaGridPasteAction Paste;
  Paste.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
  Paste.SetGrid(Second.get());
  // UpdateState recomputes whether the action is enabled, and it is called again after the handler
  // changes.
  Paste.UpdateState();
  EXPECT_TRUE(Paste.isEnabled());
  Paste.OnCanPaste = [](TVelaPasteOperator*, int, bool& Can) { Can = false; };
  Paste.UpdateState();
  EXPECT_FALSE(Paste.isEnabled());

  TVelaGridCopyAction Copy;
  Copy.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
  Copy.SetGrid(Grid.get());
  int Copies = 0;
  // The handler gets the format name and prefixes it, so the item copy is stored under
  // Mine_Vela_DB_Item.
  Copy.OnQueryClipbrdFmtStr = [](TVelaClipbrdExecuter*, int, std::string& Fmt) { Fmt = "Mine_" + Fmt; };
  // M is the model about to go to the clipboard, not Src: with only item 11 selected it holds 1
  // item, whereas Src holds 2.
  Copy.OnBeforeCopyToClipbrd = [&](TVelaClipbrdExecuter*, TVelaClipbrdRule*, const Ref<IVelaModel>& M) {
    Copies += M->FindTable("DB", "Item")->GetRecordCount();
  };
  // Only item 11's row is selected; the current cell is not moved.
  Grid->Selections().SetRange(TGridRect{0, RowOfID(11), Grid->ColCount() - 1, RowOfID(11)}, true);
  ASSERT_TRUE(Copy.Execute());
  EXPECT_EQ(Copies, 1);
  EXPECT_TRUE(VelaClipboard().HasFormat("Mine_Vela_DB_Item"));
  // A veto from OnCanCopy disables the copy action once its state is updated.
  Copy.OnCanCopy = [](TVelaCopyOperator*, const std::vector<int>&, TVelaClipbrdRule*, bool& Can) { Can = false; };
  Copy.UpdateState();
  EXPECT_FALSE(Copy.isEnabled());
}

}  // namespace
