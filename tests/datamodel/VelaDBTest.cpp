// Data components on real engine models: notifications, providers, the data
// source component, "@" variables, component states and the evaluator.
#include <QObject>

#include <clocale>
#include <locale>

#include "DataModelFixture.h"
#include "LumenClasses.h"
#include "VelaDB.h"
#include "VelaException.h"

// A component with a Boolean property, for the property route of states.
class TStateTarget : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Enabled READ GetEnabled WRITE SetEnabled)
public:
  using QObject::QObject;
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool V) { FEnabled = V; }

private:
  // Starts as true, so a false seen right after a handler is created proves the handler wrote it.
  bool FEnabled = true;
};

namespace {

using TLog = std::vector<std::string>;

// Logs each notification as "<sender name>:<code>" and can run a hook while the notification is
// being sent, to look at the sender's state at that moment.
class TListener : public IVelaDBListener {
public:
  TLog Log;
  std::function<void(TVelaDBNotifyMessage&)> OnNotify;
  void VelaDBNotify(TVelaDBNotifyMessage& M) override {
    Log.push_back(M.WParam->GetName() + ":" + std::to_string(M.LParam));
    if (OnNotify) OnNotify(M);
  }
};

// Logs each state it is handed as "Name=1" or "Name=0", so tests see both the order and any
// repeats.
class TSetter : public TLumenRefCntIntfObject, public IVelaComponentStateSetter {
public:
  TLog Log;
  void SetComponentState(const std::string& Name, bool Value) override {
    Log.push_back(Name + "=" + (Value ? "1" : "0"));
  }
};

// Counts the rebuilds of a data source.
class TRebuilds : public TLumenRefCntIntfObject, public IVelaDataSourceObserver, public IVelaGridObserver {
public:
  int Count = 0;
  void RecordChanging(IVelaRecord*, IVelaRecord*, bool&) override {}
  void RecordChanged(IVelaRecord*) override {}
  void CurrentRowChanged(int) override {}
  void BeforeRowsRebuild() override { ++Count; }
  void AfterRowsRebuild() override {}
};

// Counts the re-filters of an engine view.
class TViewRebuilds : public TLumenRefCntIntfObject, public IVelaViewObserver {
public:
  int Count = 0;
  void OnInsertRecord(IVelaView*, int) override {}
  void OnDeleteRecord(IVelaView*, IVelaRecord*) override {}
  void OnMoveRecord(IVelaView*, int, int) override {}
  void OnUpdateField(IVelaView*, IVelaField*) override {}
  void OnRebuild(IVelaView*) override { ++Count; }
  void OnException(const Exception&) override {}
  void OnBeginUpdate() override {}
  void OnEndUpdate() override {}
};

class VelaDBFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The expression engine provider is installed before the model is built and before any
    // component exists.
    SetVelaDBKexEngine([] { return VelaDefaultKexEngine(); });
    Model = BuildDataModel();
    Item = Model->FindTable("", "Item");
    Bill = Model->FindTable("", "Bill");
    Form = std::make_unique<QObject>();
    Form->setObjectName("Form1");
  }
  void TearDown() override {
    // Form owns every component the tests create, so resetting it destroys them while the engine
    // provider is still set; only then is the provider cleared.
    Form.reset();
    SetVelaDBKexEngine(nullptr);
  }
  // The proxy is parented to Form, so the fixture frees it; a test deletes one itself only to see
  // what its loss does.
  TVelaTableProxy* Proxy(const char* Name, const Ref<IVelaTable>& T) {
    auto* P = new TVelaTableProxy(Form.get());
    P->setObjectName(Name);
    P->SetTable(T);
    return P;
  }
  TVelaDBDataSource* DataSource(const char* Name, std::initializer_list<TVelaViewProvider*> Views) {
    auto* Ds = new TVelaDBDataSource(Form.get());
    Ds->setObjectName(Name);
    // One item per view, in the given order, so a view's position in the list is its item index.
    for (TVelaViewProvider* V : Views) static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem())->SetView(V);
    return Ds;
  }

  // Built afresh for each test, so edits such as renaming a record do not leak into other tests.
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Item, Bill;
  std::unique_ptr<QObject> Form;
};

// --- components

TEST_F(VelaDBFixture, TableProxyTellsItsListenersOfEveryChange) {
  auto* P = new TVelaTableProxy(Form.get());
  P->setObjectName("P");
  TListener L;
  P->AddListener(&L);
  P->SetTable(Item);
  // Setting the same table again still notifies, so the log gets a second entry.
  P->SetTable(Item);
  EXPECT_EQ(L.Log, (TLog{"P:2", "P:3"}));
  EXPECT_TRUE(P->GetActive());
  // Clearing the table deactivates the proxy and sends one more notification.
  P->SetTable(nullptr);
  EXPECT_EQ(L.Log, (TLog{"P:2", "P:3", "P:4"}));
  EXPECT_FALSE(P->GetActive());
  P->RemoveListener(&L);
}

TEST_F(VelaDBFixture, ActivatedIsSentOnlyOnceTheDataSourceIsOpen) {
  TVelaDBDataSource* Ds = DataSource("Ds1", {Proxy("PItem", Item)});
  TListener L;
  int RowsSeen = -1;
  L.OnNotify = [&](TVelaDBNotifyMessage& M) {
    // Captured during the notification itself: 3 rows at that moment show that the rows are built
    // before listeners hear of the activation.
    if (M.LParam == VELADB_ACTIVATED) RowsSeen = Ds->GetRowNodes()->GetCount();
  };
  Ds->AddListener(&L);
  Ds->SetActive(true);
  EXPECT_EQ(RowsSeen, 3);
  Ds->SetActive(false);
  EXPECT_EQ(L.Log, (TLog{"Ds1:1", "Ds1:4"}));
  Ds->RemoveListener(&L);
}

TEST_F(VelaDBFixture, TwoBeginEndPairsReopenOnceAndAStrayEndCannotJamTheCount) {
  TVelaTableProxy* A = Proxy("A", Item);
  TVelaTableProxy* B = Proxy("B", Bill);
  TVelaDBDataSource* Ds = DataSource("Ds1", {A, B});
  // Index -1 gives B no master, so each proxy feeds the data source on its own.
  Ds->GetItems().GetItem(1)->SetMasterIndex(-1);
  Ds->SetActive(true);
  auto Counter = MakeRef<TRebuilds>();
  Ds->GetNotifier()->AttachObserver(Counter.get());
  // Updates nest across items: the data source rebuilds its rows only when the last open update
  // ends.
  A->Notify(VELADB_BEGINUPDATE);
  B->Notify(VELADB_BEGINUPDATE);
  A->Notify(VELADB_ENDUPDATE);
  EXPECT_EQ(Counter->Count, 0);
  B->Notify(VELADB_ENDUPDATE);
  EXPECT_EQ(Counter->Count, 1);
  // An end without a begin reopens (the view was reopened) and the count
  // stays at zero, so the next pair still reopens.
  A->Notify(VELADB_ENDUPDATE);
  EXPECT_EQ(Ds->GetUpdateCount(), 0);
  EXPECT_GT(Counter->Count, 1);
  const int Before = Counter->Count;
  // A fresh pair after the stray end counts from zero again and rebuilds once more.
  A->Notify(VELADB_BEGINUPDATE);
  EXPECT_EQ(Ds->GetUpdateCount(), 1);
  A->Notify(VELADB_ENDUPDATE);
  EXPECT_EQ(Ds->GetUpdateCount(), 0);
  EXPECT_GT(Counter->Count, Before);
  Ds->GetNotifier()->DetachObserver(Counter.get());
}

// Each case breaks one item; activation must throw this exact message and leave the data source
// inactive.
TEST_F(VelaDBFixture, ValidationNamesTheDataSourceAndTheItem) {
  struct {
    const char* Name;
    std::function<void(TVelaDBDataSource*)> Break;
    const char* Message;
  } Cases[] = {
      {"MasterIndex", [](TVelaDBDataSource* Ds) { Ds->GetItems().GetItem(0)->SetMasterIndex(5); },
       "数据源[Ds1]中，第0项的MasterIndex属性非法"},
      {"View", [](TVelaDBDataSource* Ds) { Ds->GetItems().GetItem(0)->SetView(nullptr); },
       "数据源[Ds1]中，第0项的View属性为空"},
      {"Filter",
       [this](TVelaDBDataSource* Ds) {
         auto* V = new TVelaViewProxy(Form.get());
         V->SetView(Item->CreateView(""));
         Ds->GetItems().GetItem(0)->SetView(V);
         // Only an item over a table may carry a filter, and this item now sits over a view proxy.
         Ds->GetItems().GetItem(0)->SetFilter("ItemID > 1");
       },
       "数据源[Ds1]中，第0项属性非法，只有Table对象才能指定Filter"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVelaDBDataSource* Ds = DataSource("Ds1", {Proxy("P", Item)});
    C.Break(Ds);
    EXPECT_EQ(ErrorMessage<EVelaComponentException>([&] { Ds->SetActive(true); }), C.Message);
    EXPECT_FALSE(Ds->GetActive());
    // Deleted at once, so the broken data source does not linger until Form goes.
    delete Ds;
  }
  // Its own index as master means no master.
  TVelaDBDataSource* Ds = DataSource("Ds2", {Proxy("P", Item)});
  // An item naming itself as master is treated as having none and shows all 3 items.
  Ds->GetItems().GetItem(0)->SetMasterIndex(0);
  Ds->SetActive(true);
  EXPECT_EQ(Ds->GetRowNodes()->GetCount(), 3);
}

TEST_F(VelaDBFixture, TableItemWithFilterGetsANamedInternalView) {
  TVelaDBDataSource* Ds = DataSource("Ds1", {Proxy("P", Item)});
  // A filter on an item over a table proxy makes the data source build a view of its own for that
  // item.
  Ds->GetItems().GetItem(0)->SetFilter("ItemID >= 11");
  Ds->SetActive(true);
  TVelaView* Internal = Ds->GetItems().GetItem(0)->GetInternalView();
  ASSERT_NE(Internal, nullptr);
  // The internal view's name joins the data source's name and the item index.
  EXPECT_EQ(Internal->GetName(), "Ds1_0_View");
  // Only items 11 and 12 pass ItemID >= 11.
  EXPECT_EQ(ShowRows(Ds->GetDataSource()), (TLog{"I11 0/0/-1/-", "I12 0/0/-1/-"}));
}

TEST_F(VelaDBFixture, DestroyedViewOfAnItemDeactivatesTheDataSourceWithOrWithoutInternalView) {
  // A table proxy gets an internal view from its item, while a view proxy is used as it is; losing
  // either must have the same effect.
  for (bool WithInternal : {false, true}) {
    SCOPED_TRACE(WithInternal);
    TVelaViewProvider* View;
    if (WithInternal) {
      View = Proxy("P", Item);
    } else {
      auto* V = new TVelaViewProxy(Form.get());
      V->SetView(Item->CreateView(""));
      View = V;
    }
    TVelaDBDataSource* Ds = DataSource("Ds1", {View});
    Ds->SetActive(true);
    ASSERT_EQ(Ds->GetRowNodes()->GetCount(), 3);
    // Deleting the provider must deactivate the data source, drop its rows and clear the item's
    // link, so nothing points at the freed object.
    delete View;
    EXPECT_FALSE(Ds->GetActive());
    EXPECT_EQ(Ds->GetRowNodes()->GetCount(), 0);
    EXPECT_EQ(Ds->GetItems().GetItem(0)->GetViewProvider(), nullptr);
    delete Ds;
  }
}

TEST_F(VelaDBFixture, ParameterChangeRefiltersTheEngineViewInPlace) {
  TVelaTableProxy* P = Proxy("P", Item);
  auto* V = new TVelaView(Form.get());
  V->setObjectName("V");
  V->GetParameters().Add()->SetName("Min");
  V->GetParameters().GetItem(0)->SetValue("10");
  V->SetTable(P);
  // With Min at 10, the filter keeps items 11 and 12.
  V->SetFilter("ItemID > @Min");
  V->SetActive(true);
  Ref<IVelaView> Engine = V->GetEngineView();
  ASSERT_TRUE(Engine);
  EXPECT_EQ(Engine->GetRecordCount(), 2);
  auto Watch = MakeRef<TViewRebuilds>();
  Engine->AttachObserver(Watch);
  // The new value refilters the same engine view in place: only item 12 is left, and the resolved
  // filter text shows the value.
  V->GetParameters().GetItem(0)->SetValue("11");
  EXPECT_EQ(V->GetEngineView().get(), Engine.get());
  EXPECT_EQ(Engine->GetRecordCount(), 1);
  EXPECT_EQ(V->GetFilterText(), "ItemID > 11");
  const int Refilters = Watch->Count;
  EXPECT_GE(Refilters, 1);
  // Setting the value it already has causes no refilter.
  V->GetParameters().GetItem(0)->SetValue("11");
  EXPECT_EQ(Watch->Count, Refilters);
  Engine->DetachObserver(Watch);
}

TEST_F(VelaDBFixture, ParameterNamesAreIdentifiersWithAnAtSign) {
  auto* V = new TVelaView(Form.get());
  TVelaViewParam* P = V->GetParameters().Add();
  struct {
    const char* Given;
    const char* Stored;
  } Cases[] = {{"@ Qty", "@Qty"}, {"Qty", "@Qty"}, {" @Rate ", "@Rate"}, {"@", "@Rate"}, {"", "@Rate"}};
  for (const auto& C : Cases) {
    P->SetName(C.Given);
    EXPECT_EQ(P->GetName(), C.Stored) << C.Given;
  }
  // A name starting with a digit is refused, and the previous name is kept.
  EXPECT_NE(ErrorMessage<EVelaException>([&] { P->SetName("@1x"); }), "");
  EXPECT_EQ(P->GetName(), "@Rate");
}

TEST_F(VelaDBFixture, ViewWithVariablesOfAnInactiveDataSourceShowsNothing) {
  TVelaDBDataSource* Ds = DataSource("Ds1", {Proxy("PB", Bill)});
  (void)Ds;
  auto* V = new TVelaView(Form.get());
  V->SetTable(Proxy("PI", Item));
  // @Ds1.ID has no value while Ds1 is closed, so the filter resolves to False and the view shows
  // nothing.
  V->SetFilter("BillID = @Ds1.ID");
  V->SetActive(true);
  EXPECT_EQ(V->GetFilterText(), "False");
  EXPECT_EQ(V->GetEngineView()->GetRecordCount(), 0);
}

TEST_F(VelaDBFixture, LoadedOpensWhatWasStoredAsActiveOnceItsViewsAreReady) {
  // A form read from its stream: a view over a table proxy and a data
  // source over the view, all stored as active, then loaded in order.
  TVelaTableProxy* P = Proxy("P", Item);
  auto* V = new TVelaView(Form.get());
  V->setObjectName("V");
  auto* Ds = new TVelaDBDataSource(Form.get());
  Ds->setObjectName("Ds1");
  // In the loading state, SetActive only records the wish; nothing opens until Loaded.
  for (TVelaDBComponent* C : {static_cast<TVelaDBComponent*>(V), static_cast<TVelaDBComponent*>(Ds)}) C->BeginLoading();
  V->SetTable(P);
  V->SetFilter("ItemID <> 11");
  V->SetActive(true);
  static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem())->SetView(V);
  Ds->SetActive(true);
  EXPECT_FALSE(V->GetOpened());
  EXPECT_EQ(Ds->GetRowNodes()->GetCount(), 0);
  // The data source is told first, before its view, yet both end up open: it waits for its view
  // rather than failing.
  Ds->Loaded();
  V->Loaded();
  EXPECT_TRUE(V->GetOpened());
  EXPECT_TRUE(Ds->GetOpened());
  // ItemID <> 11 leaves items 10 and 12.
  EXPECT_EQ(ShowRows(Ds->GetDataSource()), (TLog{"I10 0/0/-1/-", "I12 0/0/-1/-"}));

  // A data source whose view stays inactive is left inactive, without an error.
  auto* Lone = new TVelaDBDataSource(Form.get());
  Lone->setObjectName("Ds2");
  Lone->BeginLoading();
  auto* Dead = new TVelaView(Form.get());
  // Dead has no table and is never activated.
  static_cast<TVelaViewProviderItem*>(Lone->GetItems().CreateItem())->SetView(Dead);
  Lone->SetActive(true);
  // Loaded leaves Ds2 inactive and throws nothing.
  Lone->Loaded();
  EXPECT_FALSE(Lone->GetActive());
}

// --- variables

TEST_F(VelaDBFixture, ResolvingVariableCodes) {
  TVelaTableProxy* PI = Proxy("ItemView", Item);
  TVelaDBDataSource* One = DataSource("Ds1", {PI});
  TVelaDBDataSource* Two = DataSource("Ds2", {Proxy("BillView", Bill), Proxy("ItemView2", Item)});
  auto* Panel = new QObject(Form.get());
  Panel->setObjectName("Panel");
  // Registering Form as a root lets a code start with the form's name, as in "@Form1.Ds1.qty".
  RegisterVarRoot(Form.get());
  struct {
    const char* Code;
    TVelaDBDataSource* Ds;
    TVelaViewProvider* View;
    // Field is what follows the data source and the view in the code; for an unresolved code it is
    // the whole code.
    const char* Field;
  } Cases[] = {
      {"@Ds1.qty", One, PI, "qty"},
      {"@ds2.qty", Two, nullptr, "qty"},
      {"@Ds2.ItemView2.BillID.code", Two, Two->GetItems().GetItem(1)->GetViewProvider(), "BillID.code"},
      {"@Ds1", One, nullptr, ""},
      {"@Form1.Ds1.qty", One, PI, "qty"},
      {"@Nothing.qty", nullptr, nullptr, "@Nothing.qty"},
      {"@Tag", nullptr, nullptr, "@Tag"},
  };
  for (const auto& C : Cases) {
    TVelaDBVarCodeInfo Info;
    // Resolution starts from Panel, a child of Form, and returns true only when a data source is
    // found, whatever the case of its name ("@ds2"). Ds1's single item gives a field code its
    // view; Ds2 has two items, so a bare field leaves View null unless the view is named.
    EXPECT_EQ(ResolveVarCode(Panel, C.Code, Info), C.Ds != nullptr) << C.Code;
    EXPECT_EQ(Info.DataSource, C.Ds) << C.Code;
    EXPECT_EQ(Info.View, C.View) << C.Code;
    EXPECT_EQ(Info.FieldName, C.Field) << C.Code;
  }
  UnregisterVarRoot(Form.get());
  std::vector<std::string> Codes;
  // Collection runs after unregistering and keeps every code that starts with "@", in order of
  // appearance and whether it resolves or not, including one inside brackets.
  CollectVarCodes(Panel, "@Ds1.qty > 1 and Bill.code[ID = @Ds2.ID].first = 'x' or @Tag = 2", Codes);
  EXPECT_EQ(Codes, (std::vector<std::string>{"@Ds1.qty", "@Ds2.ID", "@Tag"}));
}

struct TLiteralCase {
  const char* Name;
  const char* Expression;
  int Row;  // current row of Ds1 (items 10, 11, 12); -1 for none
  const char* Text;
};

// Floats print short (0.1) but keep ".0" when whole (300.0), strings are quoted with doubled
// apostrophes, a missing value or missing current record prints Null, a record prints as its ID,
// and lists print in brackets, even when empty.
const TLiteralCase LiteralCases[] = {
    {"Integer", "@Ds1.ItemID = 1", 0, "10 = 1"},
    {"ShortestFloat", "@Ds1.qty > 0", 0, "0.1 > 0"},
    {"WholeFloatStaysAFloat", "@Ds1.qty > 0", 1, "300.0 > 0"},
    {"NullValue", "@Ds1.qty > 0", 2, "Null > 0"},
    {"NoCurrentRecord", "@Ds1.qty > 0", -1, "Null > 0"},
    {"QuotedString", "@Ds1.name = 'a'", 1, "'it''s' = 'a'"},
    {"Boolean", "@Ds1.ok", 0, "True"},
    {"RecordIsItsID", "@Ds1 = 3", 2, "12 = 3"},
    {"UnresolvedStaysAsWritten", "@Nothing = 1", 0, "@Nothing = 1"},
    {"StringList", "'x' in @Ds2.~Item.name", 0, "'x' in ['i1','it''s']"},
    {"FloatList", "1 in @Ds2.~Item.qty", 0, "1 in [0.1,300.0]"},
    {"DateList", "1 in @Ds2.~Item.added", 0, "1 in [\"2020-01-02 00:00:00.000\",NullDatetime]"},
    {"EmptyList", "1 in @Ds2.~Item.ItemID", 1, "1 in []"},
};

// Each literal case runs on the full fixture, so each gets a fresh model and form.
class VelaDBLiterals : public VelaDBFixture, public ::testing::WithParamInterface<TLiteralCase> {};

TEST_P(VelaDBLiterals, LiteralOfEachKindInAnyLocale) {
  const TLiteralCase& C = GetParam();
  TVelaDBDataSource* Ds1 = DataSource("Ds1", {Proxy("PI", Item)});
  TVelaDBDataSource* Ds2 = DataSource("Ds2", {Proxy("PB", Bill)});
  Ds1->SetActive(true);
  Ds2->SetActive(true);
  // Row picks Ds1's record, while Ds2 sits on its second bill only when Row is 1 and on its first
  // otherwise.
  Ds1->SetCurrentRow(C.Row);
  Ds2->SetCurrentRow(C.Row == 1 ? 1 : 0);
  // The handler's expression text is the expression with each resolved code replaced by a literal
  // of its current value.
  auto H = MakeRef<TVelaDataSourceVarHandler>(Form.get(), TVelaUnresolvedVarCodeProc(), nullptr,
                                              TVelaQueryVarValueEvent(), nullptr, C.Expression);
  EXPECT_EQ(H->GetExprText(), C.Text);
  // A comma-decimal locale changes nothing.
  const std::string Old = std::setlocale(LC_ALL, nullptr);
  // The comma-decimal locale is tried only where it is installed; otherwise this part is skipped.
  if (std::setlocale(LC_ALL, "de_DE.utf8")) {
    std::locale::global(std::locale("de_DE.utf8"));
    EXPECT_EQ(H->GetExprText(), C.Text) << "de_DE";
    // Both the C++ global locale and the C locale are put back, so later tests run as before.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, Old.c_str());
  }
  TVelaDataSourceVarHandler::FreeHandler(H);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VelaDBLiterals, ::testing::ValuesIn(LiteralCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(VelaDBFixture, AValueWithQuotesFiltersExactlyItsRecord) {
  // The name carries quotes and filter words; the filter must still treat it as one string value
  // and match record 12 alone.
  Item->FindByID(12)->SetAsString("name", "x' or name <> 'q");
  TVelaDBDataSource* Ds1 = DataSource("Ds1", {Proxy("PI", Item)});
  Ds1->SetActive(true);
  Ds1->SetCurrentRow(2);
  auto* V = new TVelaView(Form.get());
  V->SetTable(Proxy("P2", Item));
  V->SetFilter("name = @Ds1.name");
  V->SetActive(true);
  ASSERT_EQ(V->GetEngineView()->GetRecordCount(), 1);
  EXPECT_EQ(V->GetEngineView()->GetRecords(0)->GetID(), 12);
  // The filter follows the cursor.
  Ds1->SetCurrentRow(0);
  ASSERT_EQ(V->GetEngineView()->GetRecordCount(), 1);
  EXPECT_EQ(V->GetEngineView()->GetRecords(0)->GetID(), 10);
}

TEST_F(VelaDBFixture, StatesGoThroughAPropertyOrTheSetter) {
  TVelaDBDataSource* Ds1 = DataSource("Ds1", {Proxy("PI", Item)});
  Ds1->SetActive(true);
  auto* Target = new TStateTarget(Form.get());
  auto Setter = MakeRef<TSetter>();
  // ByProperty writes Target's Enabled property, matched though written in lower case, and never
  // shows in the setter's log.
  Ref<TVelaComponentStateHandler> ByProperty = TVelaComponentStateHandler::CreateHandler(
      Target, "enabled", Setter, true, TVelaQueryVarValueEvent(), Ds1, "qty > 1");
  // BySetter names no property of Target, so its state goes to the setter under its name.
  Ref<TVelaComponentStateHandler> BySetter = TVelaComponentStateHandler::CreateHandler(
      Target, "_Readonly_", Setter, false, TVelaQueryVarValueEvent(), Ds1, "qty > 1");
  // Row 0: qty 0.1.
  EXPECT_FALSE(Target->GetEnabled());
  EXPECT_EQ(Setter->Log, (TLog{"_Readonly_=0"}));
  // Row 1 has qty 300, so both states turn true.
  Ds1->SetCurrentRow(1);
  EXPECT_TRUE(Target->GetEnabled());
  EXPECT_TRUE(ByProperty->GetCurrentValue());
  EXPECT_EQ(Setter->Log, (TLog{"_Readonly_=0", "_Readonly_=1"}));
  // A change of the record's value is applied without a cursor move.
  Item->FindByID(11)->SetAsFloat("qty", 0.5);
  // 0.5 no longer passes qty > 1.
  EXPECT_FALSE(Target->GetEnabled());
  // An empty expression applies the default at once.
  BySetter->SetExpression(Ds1, "");
  EXPECT_EQ(Setter->Log.back(), "_Readonly_=0");
  TVelaComponentStateHandler::FreeHandler(ByProperty);
  TVelaComponentStateHandler::FreeHandler(BySetter);
}

TEST_F(VelaDBFixture, EvaluatorReadsRecordVariablesAndConstants) {
  TVelaDBDataSource* Ds1 = DataSource("Ds1", {Proxy("PI", Item)});
  Ds1->SetActive(true);
  Ds1->SetCurrentRow(1);  // qty 300
  // A model constant becomes a name the evaluator can read directly.
  Ref<IVelaConstDef> C = Model->GetConstDefs()->Insert(-1);
  C->SetCode("Rate");
  C->SetValue("2");
  Variant V;
  // ItemID comes from the record passed in, item 10, not from the data source's current row;
  // @Ds1.qty is the current row's 300, so 10 * 2 + 300 = 320.
  TVelaDBEvaluator::Evaluate(Form.get(), "ItemID * Rate + @Ds1.qty", V, Item->FindByID(10));
  EXPECT_DOUBLE_EQ(V.AsDouble(), 320.0);
}

}  // namespace

#include "VelaDBTest.moc"
