// The cursor, the update brackets and what observers hear, driven by real
// engine changes.
#include <functional>

#include "DataModelFixture.h"
#include "LumenClasses.h"
#include "VelaException.h"

namespace {

using TLog = std::vector<std::string>;

// Writes every call it receives into a shared log, prefixed with its name.
class TRecorder : public TLumenRefCntIntfObject,
                  public IVelaDataSourceObserver,
                  public IVelaGridObserver,
                  public IVelaViewObserver {
public:
  // Holds a reference to the fixture's log, so the log must outlive every recorder. With an empty
  // name, entries are logged bare ("Record I10"); otherwise they are prefixed ("a:Record I10") so
  // tests with two observers can tell them apart.
  TRecorder(std::string Name, TLog& Log) : FName(std::move(Name)), FLog(Log) {}
  // When false, RecordChanging clears AllowChange. It never sets it back to true, so a refusal by
  // an earlier observer is not undone here.
  bool Allow = true;
  // Runs after a RecordChanged call has been logged. The detach test uses it to remove observers
  // while a notification is still in progress.
  std::function<void()> OnRecordChanged;

  void RecordChanging(IVelaRecord* Old, IVelaRecord* New, bool& AllowChange) override {
    Put("Changing " + RecName(Old) + ">" + RecName(New));
    if (!Allow) AllowChange = false;
  }
  void RecordChanged(IVelaRecord* R) override {
    Put("Record " + RecName(R));
    if (OnRecordChanged) OnRecordChanged();
  }
  void CurrentRowChanged(int Row) override { Put("Row " + std::to_string(Row)); }
  void BeforeRowsRebuild() override { Put("BeforeRebuild"); }
  void AfterRowsRebuild() override { Put("AfterRebuild"); }
  void OnInsertRecord(IVelaView*, int) override { Put("Insert"); }
  void OnDeleteRecord(IVelaView*, IVelaRecord*) override { Put("Delete"); }
  void OnMoveRecord(IVelaView*, int, int) override { Put("Move"); }
  // Logs "view" when a view is passed and "nil" when it is null. The field-change test uses this
  // to tell an immediate notice apart from one held until EndUpdate.
  void OnUpdateField(IVelaView* View, IVelaField* F) override {
    Put(std::string("Field ") + (View ? "view " : "nil ") + F->GetFieldName());
  }
  void OnRebuild(IVelaView*) override { Put("Rebuild"); }
  void OnException(const Exception&) override {}
  void OnBeginUpdate() override { Put("Begin"); }
  void OnEndUpdate() override { Put("End"); }

private:
  // Adds the "Name:" prefix only for named recorders, so single-observer tests can compare plain
  // strings.
  void Put(const std::string& S) { FLog.push_back(FName.empty() ? S : FName + ":" + S); }
  std::string FName;
  TLog& FLog;
};

class DataSourceCursor : public ::testing::Test {
protected:
  // Every test gets a freshly built model and a data source that has not been opened; tests open
  // it through OpenOn or through the view nodes.
  void SetUp() override {
    Model = BuildDataModel();
    Item = Model->FindTable("", "Item");
    Ds = MakeRef<TVelaDataSource>();
  }
  // Detaches the recorders still listed before Close, so closing adds nothing to their log.
  // Unwatch keeps Attached in step, so no recorder is detached twice.
  void TearDown() override {
    for (auto& O : Attached) Ds->DetachObserver(O.get());
    Ds->Close();
  }
  // The Ref kept in Attached keeps the recorder alive while the data source holds only its raw
  // pointer.
  Ref<TRecorder> Watch(const std::string& Name = "") {
    auto O = MakeRef<TRecorder>(Name, Log);
    Ds->AttachObserver(O.get());
    Attached.push_back(O);
    return O;
  }
  // O must have come from Watch; erase removes the same Ref that Watch stored.
  void Unwatch(const Ref<TRecorder>& O) {
    Ds->DetachObserver(O.get());
    Attached.erase(std::find(Attached.begin(), Attached.end(), O));
  }
  // The move kind is set before Open, so the first landing already follows it.
  void OpenOn(const Ref<IVelaView>& View, TVelaCursorMoveKind Kind = cmkAuto) {
    Ds->GetViewNodes()->AddViewInfo(PlainInfo(View));
    Ds->SetCursorMoveKind(Kind);
    Ds->Open();
  }
  // Formats the cursor as "record@row", for example "I11@2". With no current record it gives
  // "-@-1", as in the delete case that leaves nothing.
  std::string Current() { return RecName(Ds->GetCurrentRecord().get()) + "@" + std::to_string(Ds->GetCurrentRow()); }

  Ref<IVelaModel> Model;
  Ref<IVelaTable> Item;
  Ref<TVelaDataSource> Ds;
  std::vector<Ref<TRecorder>> Attached;
  TLog Log;
};

TEST_F(DataSourceCursor, OpenLandsOnRowZeroWithoutARowChange) {
  Watch();
  OpenOn(Item);
  // Row 0 of the flat Item view is the first record, I10.
  EXPECT_EQ(Current(), "I10@0");
  // LastRow starts at 0: the first landing changes the record only.
  EXPECT_EQ(Log, (TLog{"BeforeRebuild", "AfterRebuild", "Record I10"}));
}

// Opened again, over the same rows or after its record moved, the cursor
// stays on its record and nothing is heard but the rebuild.
TEST_F(DataSourceCursor, OpenAgainKeepsTheCursorOnItsRecord) {
  auto Bill = Model->FindTable("", "Bill");
  Ds->GetViewNodes()->AddViewInfo(PlainInfo(Bill));
  Ds->GetViewNodes()->AddViewInfo(DetailInfo(Item, Bill, "BillID", "ID", true));
  Ds->Open();
  // Rows are B1, I10, I11 under it, then the other bills. Row 2 is therefore I11.
  Ds->SetCurrentRow(2);
  ASSERT_EQ(Current(), "I11@2");
  Watch();
  Ds->Open();
  EXPECT_EQ(Current(), "I11@2");
  EXPECT_EQ(Log, (TLog{"BeforeRebuild", "AfterRebuild"}));
  // Moving I11 ahead of I10 in the table reorders the detail rows while the source is open, so I11
  // moves up from row 2 to row 1.
  Item->Move(1, 0);
  EXPECT_EQ(Current(), "I11@1");
  Log.clear();
  Ds->Open();
  EXPECT_EQ(Current(), "I11@1");
  EXPECT_EQ(Log, (TLog{"BeforeRebuild", "AfterRebuild"}));
}

// Row is the cursor row before the delete. Expected is Current() afterwards, and Cursor holds only
// the Record/Row entries.
struct TDeleteCase {
  const char* Name;
  const char* Filter;
  TVelaCursorMoveKind Kind;
  int Row;
  const char* Expected;
  TLog Cursor;  // the cursor calls of the log
};

class DataSourceDelete : public DataSourceCursor, public ::testing::WithParamInterface<TDeleteCase> {};

TEST_P(DataSourceDelete, CursorAfterDeletingTheCurrentRecord) {
  const TDeleteCase& C = GetParam();
  OpenOn(Item->CreateView(C.Filter), C.Kind);
  Ds->SetCurrentRow(C.Row);
  Watch();
  Ref<IVelaRecord> Victim = Ds->GetCurrentRecord();
  Item->Delete(Victim->GetRecNo());
  EXPECT_EQ(Current(), C.Expected);
  TLog Cursor;
  for (const auto& S : Log)
    if (S.rfind("Record", 0) == 0 || S.rfind("Row", 0) == 0) Cursor.push_back(S);
  EXPECT_EQ(Cursor, C.Cursor);
  // One bracket around one rebuild, the cursor moved inside it.
  EXPECT_EQ(Log.front(), "Begin");
  EXPECT_EQ(Log.back(), "End");
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "BeforeRebuild"), 1);
}

// Rows are I10, I11, I12. Deleting I11 at row 1 leaves I12 at row 1, so only the record changes.
// Deleting I12 at row 2 falls back to I11 at row 1, so record and row both change. The filtered
// view has one row, and deleting it leaves no record and row -1.
const TDeleteCase DeleteCases[] = {
    {"AutoMiddleTakesTheNextRecord", "", cmkAuto, 1, "I12@1", {"Record I12"}},
    {"AutoLastTakesThePriorRecord", "", cmkAuto, 2, "I11@1", {"Record I11", "Row 1"}},
    {"AutoAloneLeavesNoCursor", "ItemID = 11", cmkAuto, 0, "-@-1", {"Record -", "Row -1"}},
    {"KeepMiddleKeepsTheRow", "", cmkKeepCursor, 1, "I12@1", {"Record I12"}},
    {"KeepLastIsClamped", "", cmkKeepCursor, 2, "I11@1", {"Record I11", "Row 1"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, DataSourceDelete, ::testing::ValuesIn(DeleteCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DataSourceCursor, InsertedRecordBecomesCurrentOnlyInAutoMode) {
  // Each pass builds a new data source, so the previous pass's cursor and move kind do not carry
  // over.
  for (TVelaCursorMoveKind Kind : {cmkAuto, cmkKeepCursor}) {
    SCOPED_TRACE(int(Kind));
    Ds = MakeRef<TVelaDataSource>();
    OpenOn(Item, Kind);
    Ds->SetCurrentRow(1);
    Ref<IVelaRecord> R = Item->NewRecord("ItemID;BillID", {Variant(20), Variant(1)});
    Item->Append(R);
    // Auto mode jumps to the appended I20, which is last at row 3. Keep mode stays on I11 at row
    // 1.
    EXPECT_EQ(Current(), Kind == cmkAuto ? "I20@3" : "I11@1");
    Ds->Close();
    // Removing the appended record restores three items for the next pass and for TearDown.
    Item->Delete(R->GetRecNo());
  }
}

TEST_F(DataSourceCursor, NestedUpdatesRebuildOnceAtTheOutermostEnd) {
  OpenOn(Item);
  Watch();
  Ds->BeginUpdate();
  Ds->BeginUpdate();
  Ds->Refresh();
  Ds->BeginUpdate();
  Ds->Refresh();
  Ds->EndUpdate();
  Ds->EndUpdate();
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "BeforeRebuild"), 0);
  Ds->EndUpdate();
  // Each Refresh inside the update adds its own Begin/End pair but no rebuild. The rebuild runs
  // once, just before the outermost End.
  EXPECT_EQ(Log, (TLog{"Begin", "Begin", "Begin", "End", "Begin", "Begin", "End", "End", "End", "BeforeRebuild",
                       "AfterRebuild", "Rebuild", "End"}));
}

TEST_F(DataSourceCursor, ObserverJoiningOrLeavingInsideUpdatesBalancesItsBrackets) {
  OpenOn(Item);
  Ds->BeginUpdate();
  Ds->BeginUpdate();
  // A recorder joining at depth two is sent two Begins at once, so its brackets match the ones
  // already open.
  Ref<TRecorder> Late = Watch();
  EXPECT_EQ(Log, (TLog{"Begin", "Begin"}));
  Log.clear();
  // Leaving while still inside two updates sends the two matching Ends.
  Unwatch(Late);
  EXPECT_EQ(Log, (TLog{"End", "End"}));
  Ds->EndUpdate();
  Ds->EndUpdate();
}

TEST_F(DataSourceCursor, ObserverDetachedDuringANotificationHearsNoMore) {
  OpenOn(Item);
  Ref<TRecorder> A = Watch("a");
  Ref<TRecorder> B = Watch("b");
  A->OnRecordChanged = [&] {
    // The guard lets the hook run safely if it is reached again after B is already gone.
    if (std::find(Attached.begin(), Attached.end(), B) != Attached.end()) Unwatch(B);
    Unwatch(A);
  };
  // A detaches B and then itself while handling the change. B hears nothing, and the move still
  // completes.
  Ds->SetCurrentRow(2);
  EXPECT_EQ(Log, (TLog{"a:Record I12"}));
  EXPECT_EQ(Current(), "I12@2");
}

TEST_F(DataSourceCursor, FirstObserverThatRefusesStopsTheMoves) {
  OpenOn(Item);
  Ref<TRecorder> A = Watch("a");
  Ref<TRecorder> B = Watch("b");
  bool EventAsked = false;
  Ds->SetOnRecordChanging([&](TObject*, IVelaRecord*, IVelaRecord*, bool&) { EventAsked = true; });
  A->Allow = false;
  // Next and Last each ask A first. A refuses, so B and the OnRecordChanging event are never
  // asked, and the cursor stays on I10.
  Ds->Next();
  Ds->Last();
  EXPECT_EQ(Current(), "I10@0");
  EXPECT_EQ(Log, (TLog{"a:Changing I10>I11", "a:Changing I10>I12"}));
  EXPECT_FALSE(EventAsked);
  // SetCurrentRow asks no one.
  Ds->SetCurrentRow(2);
  EXPECT_EQ(Current(), "I12@2");
  A->Allow = true;
  Log.clear();
  // With both observers allowing, both are asked before the change. Then each observer in attach
  // order hears Record and Row, and the event has now been consulted.
  Ds->First();
  EXPECT_EQ(Current(), "I10@0");
  EXPECT_TRUE(EventAsked);
  EXPECT_EQ(Log, (TLog{"a:Changing I12>I10", "b:Changing I12>I10", "a:Record I10", "a:Row 0", "b:Record I10",
                       "b:Row 0"}));
}

TEST_F(DataSourceCursor, FieldChangesReachViewObserversAtOnceOrAtTheEndOfTheUpdate) {
  OpenOn(Item);
  Watch();
  Item->FindByID(10)->SetAsString("name", "x");
  // Outside an update, the change reaches observers at once with the view.
  EXPECT_EQ(Log, (TLog{"Field view name"}));
  Log.clear();
  Ds->BeginUpdate();
  // Inside an update, the change is held and delivered with a nil view just before End.
  Item->FindByID(11)->SetAsString("name", "y");
  Ds->EndUpdate();
  EXPECT_EQ(Log, (TLog{"Begin", "Field nil name", "End"}));
  Log.clear();
  // A rebuild due drops the held change.
  Ds->BeginUpdate();
  Item->FindByID(11)->SetAsString("name", "z");
  Ds->Refresh();
  Ds->EndUpdate();
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "Field nil name"), 0);
}

TEST_F(DataSourceCursor, KeyFieldChangeMovesTheDetailRow) {
  Ref<IVelaTable> Bill = Model->FindTable("", "Bill");
  Ds->GetViewNodes()->AddViewInfo(PlainInfo(Bill->CreateView("ID = 1 or ID = 5")));
  Ds->GetViewNodes()->AddViewInfo(DetailInfo(Item, Ds->GetViewNodes()->GetRoot(0)->GetView(), "BillID", "ID", true));
  Ds->Open();
  // Bills 1 and 5 are the roots. Changing I10's key to 5 takes it from under B1 and puts it among
  // B5's details.
  Item->FindByID(10)->SetAsInteger("BillID", 5);
  EXPECT_EQ(ShowRows(Ds.get()), (TLog{"B1 0/0/-1/-", "I11 1/1/0/-", "B5 0/0/-1/-", "I10 1/1/2/s", "I12 1/1/2/-"}));
}

TEST_F(DataSourceCursor, UnpairedEndLockObserverIsRefusedWithItsCode) {
  OpenOn(Item);
  try {
    // An EndLockObserver with no matching Begin is refused with code 57, and the update count
    // stays 0.
    Ds->EndLockObserver();
    FAIL();
  } catch (const EVelaException& E) {
    EXPECT_EQ(E.Message(), "BeginLockObserver和EndLockObserver没有成对调用");
    EXPECT_EQ(E.GetCode(), 57);
  }
  Ds->BeginLockObserver();
  EXPECT_TRUE(Ds->IsObserverLocked());
  Ds->EndLockObserver();
  EXPECT_FALSE(Ds->IsObserverLocked());
  EXPECT_EQ(Ds->GetUpdateCount(), 0);
}

TEST_F(DataSourceCursor, ReopenedOverAReloadedModelLandsOnTheSameID) {
  TTempDir Dir;
  const std::string File = Dir / "model.xml";
  Ref<IVelaEngine> Engine(VelaDefaultEngine());
  // The model is saved before the cursor moves. The reload therefore has the same records, held in
  // new objects.
  Engine->CreateModelXMLWriter()->Write(File, Model, false, false);
  OpenOn(Item);
  Ds->SetCurrentRow(2);
  ASSERT_EQ(Current(), "I12@2");
  Ds->Close();
  Ds->GetViewNodes()->Clear();

  Ref<IVelaModel> Reloaded = Engine->CreateModel(false, nullptr);
  Engine->CreateModelXMLReader(false)->Read(File, Reloaded, false);
  Reloaded->SetMode(gmRuntime);
  Ref<IVelaTable> NewItem = Reloaded->FindTable("", "Item");
  ASSERT_NE(NewItem.get(), Item.get());
  Ds->GetViewNodes()->AddViewInfo(PlainInfo(NewItem));
  Ds->Open();
  // The new table is a different object, yet Open lands on I12 at row 2. That is the record of the
  // reloaded table, not the old one.
  EXPECT_EQ(Current(), "I12@2");
  EXPECT_EQ(Ds->GetCurrentRecord().get(), NewItem->FindByID(12).get());
}

}  // namespace
