/*
 * Binds engine tables and views to data-bound components through a listener protocol of
 * begin-update, end-update, activated, deactivated and destroying notifications. View providers
 * wrap an engine table or view. TVelaView adds a filter that may hold '@' variables and
 * parameters. TVelaDBDataSource keeps an ordered list of items, opens their providers and turns
 * them into view nodes for its wrapped TVelaDataSource. Notifications travel from a table provider
 * through views and items to the data source, which counts nested updates and rebuilds once the
 * outermost one ends. TVelaDataSourceVarHandler resolves the '@' codes of an expression, watches
 * their evaluators and substitutes literal values; TVelaComponentStateHandler uses it to drive a
 * boolean component state, and TVelaDBEvaluator evaluates an expression against one record.
 */
#include "VelaDB.h"

#include <QCoreApplication>
#include <QMetaProperty>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "DateUtils.h"
#include "VelaEngineUtils.h"
#include "VelaException.h"
#include "VelaUtils.h"

inline namespace VelaDBUnit {

namespace {

// Linear search over a small vector; AddListener uses it to keep each listener in the list at most
// once.
bool Contains(const std::vector<IVelaDBListener*>& L, IVelaDBListener* X) {
  return std::find(L.begin(), L.end(), X) != L.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// TVelaDBComponent

TVelaDBComponent::TVelaDBComponent(QObject* Owner) : QObject(Owner) {}

// Notify sets FDestroyingSent when it dispatches VELADB_DESTROYING, so a component that already
// announced its destruction from a derived destructor is not announced a second time here.
TVelaDBComponent::~TVelaDBComponent() {
  if (!FDestroyingSent) NotifyDestroying();
}

// Null and the component itself are rejected by assertion, and a listener already present is not
// added again, so one Notify reaches it once.
void TVelaDBComponent::AddListener(IVelaDBListener* Listener) {
  LUMEN_ASSERT(Listener && Listener != static_cast<IVelaDBListener*>(this), "bad listener");
  if (!Contains(FListeners, Listener)) FListeners.push_back(Listener);
}

// Erases the single entry AddListener could have made; removing a listener that is not registered
// changes nothing.
void TVelaDBComponent::RemoveListener(IVelaDBListener* Listener) {
  LUMEN_ASSERT(Listener && Listener != static_cast<IVelaDBListener*>(this), "bad listener");
  auto It = std::find(FListeners.begin(), FListeners.end(), Listener);
  if (It != FListeners.end()) FListeners.erase(It);
}

bool TVelaDBComponent::HasListener(IVelaDBListener* Listener) const { return Contains(FListeners, Listener); }

// Dispatches over a copy of the list so listeners may add or remove listeners while being
// notified; each message carries the sender in WParam and the kind in LParam.
void TVelaDBComponent::Notify(int Kind) {
  if (Kind == VELADB_DESTROYING) FDestroyingSent = true;
  const std::vector<IVelaDBListener*> Snapshot = FListeners;
  for (IVelaDBListener* L : Snapshot) {
    // A listener removed by an earlier listener during this same dispatch is skipped instead of
    // being called; listeners added during the dispatch wait for the next Notify.
    if (!Contains(FListeners, L)) continue;
    TVelaDBNotifyMessage M;
    M.WParam = this;
    M.LParam = Kind;
    L->VelaDBNotify(M);
  }
}

// Default reaction ignores every notification; derived components override it to react to their
// sources.
void TVelaDBComponent::ComponentNotify(TVelaDBComponent*, int) {}

// Unpacks the message into sender and kind so derived classes deal only with ComponentNotify.
void TVelaDBComponent::VelaDBNotify(TVelaDBNotifyMessage& Message) { ComponentNotify(Message.WParam, Message.LParam); }

// ---------------------------------------------------------------------------
// View providers

void TVelaViewProvider::Refresh() {
  // Only a provider that is both active and opened is rebuilt; the reopen is bracketed by a
  // begin/end pair so listeners can hold their own rebuild until it is over.
  if (!FActive || !FOpened) return;
  Notify(VELADB_BEGINUPDATE);
  try {
    // FOpened is cleared before Open so the provider reads as closed while it rebuilds; Open is
    // expected to set the flags again.
    FOpened = false;
    Open();
  } catch (...) {
    // The end notification is still sent when Open throws, keeping begin and end paired for
    // listeners that count them, such as TVelaDBDataSource's FUpdateCount.
    Notify(VELADB_ENDUPDATE);
    throw;
  }
  Notify(VELADB_ENDUPDATE);
}

Ref<IVelaTable> TVelaViewProvider::GetTable() {
  Ref<IVelaView> View;
  // GetView leaves View null when there is nothing to show, so the table and model getters below
  // return null in that case.
  GetView(View);
  return View ? View->GetTable() : nullptr;
}

Ref<IVelaModel> TVelaViewProvider::GetModel() {
  Ref<IVelaTable> Table = GetTable();
  return Table ? Table->GetModel() : nullptr;
}

// Setting the current value again does nothing, and while the owner is loading only the flag is
// stored so that Loaded can act on it later.
void TVelaViewProvider::ChangeActive(bool Value, const std::function<void()>& Release) {
  if (Value == FActive) return;
  if (IsLoading()) {
    FActive = Value;
    return;
  }
  if (Value) {
    // Activation goes through the derived Open, which is responsible for setting FActive and
    // FOpened.
    Open();
    return;
  }
  // Listeners hear of the deactivation before the engine object goes away; Release then drops
  // whatever the derived class holds, such as FTable or FEngineView.
  NotifyDeactivated();
  FActive = false;
  FOpened = false;
  Release();
}

void TVelaTableProvider::SetActive(bool Value) {
  // Deactivating drops the held table, so GetDatabaseName and GetTableName return empty strings
  // afterwards.
  ChangeActive(Value, [this] { FTable = nullptr; });
}

void TVelaTableProvider::GetDatabaseName(std::string& Name) {
  Ref<IVelaDatabase> Db = FTable ? FTable->GetDatabase() : nullptr;
  // Empty name when there is no table or the table has no database.
  Name = Db ? Db->GetName() : std::string();
}

void TVelaTableProvider::GetTableName(std::string& Name) { Name = FTable ? FTable->GetFullName() : std::string(); }

void TVelaTableProxy::SetTable(const Ref<IVelaTable>& Table) {
  // Compares the underlying objects, so handing the same table again neither notifies nor
  // refreshes.
  if (Table.get() == FTable.get()) return;
  // Clearing the table tells listeners first, while they can still reach the old table.
  if (!Table) NotifyDeactivated();
  FTable = Table;
  // The proxy counts as active and opened exactly when it holds a table, which lets the Refresh
  // below pass its guard and send a begin/end pair to listeners.
  FActive = FOpened = bool(Table);
  if (Table) Refresh();
}

void TVelaViewProxy::SetView(const Ref<IVelaView>& View) {
  if (View.get() == FGiven.get()) return;
  if (!View) NotifyDeactivated();
  FGiven = View;
  // A table handed over as a view is shown through a live view of it: the
  // view can take a filter (the grid's column filter), the table cannot.
  Ref<IVelaTable> Table;
  // The identity test picks out an object that is a table itself, whose GetTable returns that same
  // object, from a view that merely exposes its table.
  if (View && Supports(View, Table) && Table.get() == View->GetTable().get())
    FView = Table->CreateView(std::string());
  else
    FView = View;
  // FGiven keeps what the caller passed, so the check at the top compares against it and not
  // against the live view created for a table.
  FActive = FOpened = bool(View);
  if (View) Refresh();
}

void TVelaViewProxy::GetDatabaseName(std::string& Name) {
  // Names are read through FView, which for a table handed over is the live view created from it.
  Ref<IVelaTable> Table = FView ? FView->GetTable() : nullptr;
  Ref<IVelaDatabase> Db = Table ? Table->GetDatabase() : nullptr;
  Name = Db ? Db->GetName() : std::string();
}

void TVelaViewProxy::GetTableName(std::string& Name) {
  Ref<IVelaTable> Table = FView ? FView->GetTable() : nullptr;
  Name = Table ? Table->GetFullName() : std::string();
}

// ---------------------------------------------------------------------------
// Parameters

void TVelaViewParam::SetName(const std::string& Value) {
  // While the view is loading the name is stored raw; the checks below run only for names set
  // later.
  if (FView && FView->IsLoading()) {
    FName = Value;
    return;
  }
  // Surrounding blanks and one leading '@' are removed and the rest is stored with a single '@'
  // prefix; for example "  @ Dept " becomes "@Dept". A name that is blank after trimming leaves
  // the current name unchanged.
  std::string S = Trim(Value);
  if (!S.empty() && S[0] == '@') S = Trim(S.substr(1));
  if (S.empty()) return;
  // CheckIdentifier is given the bare name without the '@', together with the error message it
  // reports.
  CheckIdentifier(S, "参数名称错误");
  FName = "@" + S;
}

void TVelaViewParam::SetValue(const std::string& Value) {
  FValue = Value;
  // Outside loading the owning view is told so that it can recompute its filter text with the new
  // value.
  if (FView && !FView->IsLoading()) static_cast<IVelaViewParamObserver*>(FView)->ParameterChanged(this);
}

TVelaViewParam* TVelaViewParameters::Add() {
  // The list owns each parameter through unique_ptr; the returned raw pointer stays valid while
  // the parameter remains in the list.
  FItems.push_back(std::make_unique<TVelaViewParam>(FView));
  return FItems.back().get();
}

// Matches the whole stored name, '@' included, ignoring case, and returns the first match when
// names repeat; TVelaView::ParameterValue passes the variable code as written, so "@dept" finds a
// parameter stored as "@Dept".
TVelaViewParam* TVelaViewParameters::FindParam(const std::string& Name) const {
  for (const auto& P : FItems)
    if (SameText(P->GetName(), Name)) return P.get();
  return nullptr;
}

TVelaViewParam* TVelaViewParameters::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "parameter index out of range");
  return FItems[size_t(Index)].get();
}

// Attr 0 selects the name; any other value selects the value.
std::string TVelaViewParameters::GetItemAttr(int Attr, int Item) const {
  TVelaViewParam* P = GetItem(Item);
  return Attr == 0 ? P->GetName() : P->GetValue();
}

// ---------------------------------------------------------------------------
// TVelaView

TVelaView::TVelaView(QObject* Owner) : TVelaViewProvider(Owner), FParameters(this) {
  // The filter handler starts with an empty expression; Open and SetFilter give it one. Codes it
  // cannot resolve are offered to the view's parameters through ParameterValue, and evaluator
  // changes come back through FilterChanged.
  FFilterHandler = MakeRef<TVelaDataSourceVarHandler>(
      this, TVelaUnresolvedVarCodeProc(), nullptr,
      [this](const std::string& Code, std::string& Value, bool& Handled) { ParameterValue(Code, Value, Handled); },
      [this](TVelaDataSourceVarHandler*) { FilterChanged(); }, "");
}

// Deactivation errors are swallowed because the view is being destroyed; FreeHandler then cuts the
// handler's callbacks so it can no longer call into this view.
TVelaView::~TVelaView() {
  try {
    SetActive(false);
  } catch (...) {
  }
  TVelaDataSourceVarHandler::FreeHandler(FFilterHandler);
  // Leaves the table provider's listener list last, so notifications arriving during deactivation
  // were still seen.
  if (FTable) FTable->RemoveListener(this);
}

// Raises, naming the view, when no table provider is set or the provider yields no table after
// being activated.
void TVelaView::Open() {
  try {
    if (!FTable) RaiseVelaComponentErrorFmt(nullptr, -1, "[%s]的Table属性没有设置", GetName().c_str());
    FTable->SetActive(true);
    Ref<IVelaTable> Table = FTable->GetProvidedTable();
    if (!Table) RaiseVelaComponentErrorFmt(nullptr, -1, "[%s]的Table属性没有设置", GetName().c_str());
    // The expression is set again on every open so that its '@' codes are resolved against the
    // components present now.
    FFilterHandler->SetExpression(FFilter);
    FFilterText = ComputeFilterText();
    // A static view or a live view is created with the computed text; FActive and FOpened become
    // true only after the engine view exists.
    FEngineView = FIsStaticView ? Table->CreateStaticView(FFilterText) : Table->CreateView(FFilterText);
  } catch (...) {
    // Any failure leaves the view inactive and closed before the exception continues to the
    // caller.
    FActive = false;
    FOpened = false;
    throw;
  }
  FActive = true;
  FOpened = true;
}

QObject* TVelaView::GetModelComponent() { return FTable ? FTable->GetModelComponent() : nullptr; }

void TVelaView::SetActive(bool Value) {
  // Deactivating releases the engine view; the table provider and the filter are kept for the next
  // Open.
  ChangeActive(Value, [this] { FEngineView = nullptr; });
}

void TVelaView::GetDatabaseName(std::string& Name) {
  if (FTable)
    FTable->GetDatabaseName(Name);
  else
    Name.clear();
}

void TVelaView::GetTableName(std::string& Name) {
  if (FTable)
    FTable->GetTableName(Name);
  else
    Name.clear();
}

// The listener registration follows the table provider, so the view hears begin/end updates,
// deactivation and destruction only from its current table.
void TVelaView::SetTable(TVelaTableProvider* Value) {
  if (Value == FTable) return;
  if (FTable) FTable->RemoveListener(this);
  if (Value) Value->AddListener(this);
  FTable = Value;
  // While loading only the reference changes; Loaded opens the view later.
  if (IsLoading()) return;
  // Removing the table deactivates the view; a new table on an active view rebuilds the engine
  // view through Refresh.
  if (!Value)
    SetActive(false);
  else if (FActive)
    Refresh();
}

void TVelaView::SetFilter(const std::string& Value) {
  // Compared exactly: a literal that differs in letter case is another filter.
  const std::string S = Trim(Value);
  // Comparing the trimmed text means a change of surrounding blanks alone does nothing.
  if (S == FFilter) return;
  FFilter = S;
  // While loading only the text is stored; Open hands it to the handler later.
  if (IsLoading()) return;
  FFilterHandler->SetExpression(FFilter);
  // An active view only changes the filter of its existing engine view through RefreshFilter
  // instead of recreating it.
  if (FActive) RefreshFilter();
}

void TVelaView::SetIsStaticView(bool Value) {
  // No equality check: every call on an active view, not loading, recreates the engine view
  // through Refresh.
  FIsStaticView = Value;
  if (!IsLoading() && FActive) Refresh();
}

void TVelaView::Loaded() {
  // An already opened view has nothing left to load.
  if (FOpened) return;
  TVelaViewProvider::Loaded();
  if (!FActive) return;
  try {
    // The table provider is loaded first so that it is open before this view tries to open on it;
    // if that throws, the view stays inactive.
    if (FTable && FTable->GetActive()) FTable->Loaded();
  } catch (...) {
    FActive = false;
    throw;
  }
  // An inactive table provider leaves the view inactive instead of raising.
  if (FTable && FTable->GetActive()) {
    FActive = false;  // Open decides
    Open();
  } else {
    FActive = false;
  }
}

void TVelaView::ComponentNotify(TVelaDBComponent* Sender, int Kind) {
  // The view listens only to its table provider, as SetTable arranges.
  LUMEN_ASSERT(Sender == FTable, "notification from a component that is not the view's table");
  switch (Kind) {
    case VELADB_BEGINUPDATE:
      Notify(VELADB_BEGINUPDATE);
      break;
    // An end update rebuilds the engine view and then forwards the end, so listeners see nested
    // pairs: begin from the table, then Refresh's own begin and end, then the forwarded end. A
    // data source counting them goes 1, 2, 1, 0 and rebuilds once.
    case VELADB_ENDUPDATE:
      try {
        Refresh();
      } catch (...) {
        Notify(VELADB_ENDUPDATE);
        throw;
      }
      Notify(VELADB_ENDUPDATE);
      break;
    case VELADB_DEACTIVATED:
      SetActive(false);
      break;
    case VELADB_DESTROYING:
      // Dropping the destroyed table provider also deactivates the view through SetTable.
      SetTable(nullptr);
      break;
    default:
      break;
  }
}

void TVelaView::ParameterChanged(TVelaViewParam*) { RefreshFilter(); }

// Fills the value only for a matching parameter; otherwise Value and Handled stay as the caller
// set them.
void TVelaView::ParameterValue(const std::string& Code, std::string& Value, bool& Handled) {
  if (TVelaViewParam* P = FParameters.FindParam(Code)) {
    Value = P->GetValue();
    Handled = true;
  }
}

void TVelaView::FilterChanged() {
  // Evaluator changes before the first open are ignored; Open computes the text itself.
  if (FOpened) RefreshFilter();
}

void TVelaView::RefreshFilter() {
  // Without an opened engine view there is nothing to filter.
  if (!FActive || !FOpened || !FEngineView) return;
  std::string Text = ComputeFilterText();
  // FFilterText holds the text last given to the engine view, so an unchanged result does not
  // reset the engine filter.
  if (Text == FFilterText) return;
  FFilterText = Text;
  FEngineView->SetFilter(Text);
}

std::string TVelaView::ComputeFilterText() {
  // A view whose variables cannot be resolved yet shows nothing.
  return FFilterHandler->CanEvaluate() ? FFilterHandler->GetExprText() : "False";
}

// ---------------------------------------------------------------------------
// Item lists

TVelaComponentList::TVelaComponentList(TVelaDBDataSource* DataSource) : FDataSource(DataSource) {
  // Every item list is tied to a data source; its items reach the data source through it.
  LUMEN_ASSERT(DataSource, "a component list needs its data source");
}

TVelaViewProviderList::~TVelaViewProviderList() {
  // The items are moved out first so that each item's destructor, which removes itself from FList,
  // finds its list pointer already cleared and leaves this vector alone.
  std::vector<TVelaViewProviderItem*> Items = std::move(FItems);
  // A moved-from vector has an unspecified size, so it is cleared explicitly.
  FItems.clear();
  for (TVelaViewProviderItem* I : Items) I->FList = nullptr;
  // Items are deleted last to first; the list owns them.
  for (auto It = Items.rbegin(); It != Items.rend(); ++It) delete *It;
}

QObject* TVelaViewProviderList::CreateItem() {
  // The new item gets the data source's owner as its QObject owner and is appended to this list
  // through SetParentComponent.
  auto* Item = new TVelaViewProviderItem(FDataSource->GetOwner());
  Item->SetParentComponent(FDataSource);
  return Item;
}

// Reports the first problem found, with the data source's name and the zero-based item index, and
// returns false.
bool TVelaViewProviderList::Validate(std::string& Msg) const {
  const std::string Name = FDataSource->GetName();
  const int Count = GetCount();
  for (int I = 0; I < Count; ++I) {
    const int M = FItems[size_t(I)]->GetMasterIndex();
    // -1 means no master; any other value must be an index within the list, so with 3 items a
    // MasterIndex of 3 fails. An item naming itself passes here and is treated as having no master
    // by GetMasterView.
    if (M != -1 && (M < 0 || M >= Count)) {
      Msg = Format("数据源[%s]中，第%d项的MasterIndex属性非法", Name.c_str(), I);
      return false;
    }
  }
  for (int I = 0; I < Count; ++I) {
    TVelaViewProviderItem* Item = FItems[size_t(I)];
    if (!Item->GetViewProvider()) {
      Msg = Format("数据源[%s]中，第%d项的View属性为空", Name.c_str(), I);
      return false;
    }
    // A filter is accepted only on table providers because only they are wrapped in an internal
    // view that applies it.
    if (!Item->GetFilter().empty() && !dynamic_cast<TVelaTableProvider*>(Item->GetViewProvider())) {
      Msg = Format("数据源[%s]中，第%d项属性非法，只有Table对象才能指定Filter", Name.c_str(), I);
      return false;
    }
  }
  return true;
}

TVelaViewProviderItem* TVelaViewProviderList::FindByViewName(const std::string& Name) const {
  // Case-insensitive match on the provider's component name, skipping items without a provider;
  // the first match wins.
  for (TVelaViewProviderItem* I : FItems)
    if (I->GetViewProvider() && SameText(I->GetViewProvider()->GetName(), Name)) return I;
  return nullptr;
}

TVelaViewProviderItem* TVelaViewProviderList::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "item index out of range");
  return FItems[size_t(Index)];
}

int TVelaViewProviderList::IndexOf(const TVelaViewProviderItem* Item) const {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  return It == FItems.end() ? -1 : int(It - FItems.begin());
}

// Detaches without deleting; an item not in the list is ignored.
void TVelaViewProviderList::Remove(TVelaViewProviderItem* Item) {
  LUMEN_ASSERT(Item, "nil item");
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  if (It == FItems.end()) return;
  FItems.erase(It);
  // With FList cleared the item reports index -1 and no data source.
  Item->FList = nullptr;
}

void TVelaViewProviderList::OpenAll() {
  // Iterates over a copy so that notifications raised while an item opens may change the list
  // without breaking the loop.
  for (TVelaViewProviderItem* I : std::vector<TVelaViewProviderItem*>(FItems)) I->Open();
}

void TVelaViewProviderList::CloseAll() {
  for (TVelaViewProviderItem* I : std::vector<TVelaViewProviderItem*>(FItems)) I->Close();
}

// ---------------------------------------------------------------------------
// TVelaViewProviderItem

TVelaViewProviderItem::TVelaViewProviderItem(QObject* Owner) : TVelaComponentItem(Owner) {}

TVelaViewProviderItem::~TVelaViewProviderItem() {
  try {
    // Closing errors are swallowed because the item is being destroyed.
    Close();
  } catch (...) {
  }
  // The internal view is created by Open and owned by the item.
  delete FInternalView;
  if (FView) FView->RemoveListener(this);
  // FList is null when the list's destructor is deleting the item, so the item does not touch that
  // list.
  if (auto* L = static_cast<TVelaViewProviderList*>(FList)) L->Remove(this);
}

// Copies through the setters so that each change carries its usual effects, such as listener
// moves, structure marks and refreshes.
void TVelaViewProviderItem::Assign(const TVelaViewProviderItem& Source) {
  SetMasterIndex(Source.FMasterIndex);
  SetView(Source.FView);
  SetFilter(Source.FFilter);
  SetIsDefault(Source.FIsDefault);
  SetIsTree(Source.FIsTree);
  SetIsTreeWithMasterView(Source.FIsTreeWithMasterView);
  SetForeignKeyFieldName(Source.FForeignKeyFieldName);
  SetMasterPrimaryKeyFieldName(Source.FMasterPrimaryKeyFieldName);
  SetParentKeyFieldName(Source.FParentKeyFieldName);
  SetPrimaryKeyFieldName(Source.FPrimaryKeyFieldName);
}

void TVelaViewProviderItem::SetParentComponent(TVelaDBDataSource* Value) {
  // A null data source is ignored, and an item may join only one list; it is appended, so its
  // index equals the previous item count.
  if (!Value) return;
  LUMEN_ASSERT(!FList, "the item belongs to a list already");
  Value->GetItems().FItems.push_back(this);
  FList = &Value->GetItems();
}

int TVelaViewProviderItem::GetIndex() const {
  // The index is the current position, which SetChildOrder can change; -1 when detached.
  return FList ? static_cast<TVelaViewProviderList*>(FList)->IndexOf(this) : -1;
}

TVelaDBDataSource* TVelaViewProviderItem::GetDataSource() const { return FList ? FList->GetDataSource() : nullptr; }

// An item follows its data source's loading state; a detached item is not loading.
bool TVelaViewProviderItem::IsLoading() const { return GetDataSource() && GetDataSource()->IsLoading(); }

void TVelaViewProviderItem::GetView(Ref<IVelaView>& View) {
  View = nullptr;
  // No view until the item is opened; a table provider is read through the internal view that Open
  // created for it.
  if (!FOpened) return;
  if (FInternalView)
    FInternalView->GetView(View);
  else if (FView)
    FView->GetView(View);
}

void TVelaViewProviderItem::GetMasterView(Ref<IVelaView>& View) {
  View = nullptr;
  // No master when MasterIndex is -1, names the item itself, is out of range or the item is
  // detached; otherwise the master's view, which is null until the master is opened.
  if (FMasterIndex == -1 || FMasterIndex == GetIndex() || !FList) return;
  auto* L = static_cast<TVelaViewProviderList*>(FList);
  if (FMasterIndex < 0 || FMasterIndex >= L->GetCount()) return;
  L->GetItem(FMasterIndex)->GetView(View);
}

std::string TVelaViewProviderItem::GetTableName() {
  std::string Name;
  if (FView) FView->GetTableName(Name);
  return Name;
}

void TVelaViewProviderItem::Open() {
  // An opened item whose provider is still active is left alone; an opened item whose provider was
  // deactivated is opened again.
  if (FOpened && FView && FView->GetActive()) return;
  if (!FView) return;
  if (auto* Table = dynamic_cast<TVelaTableProvider*>(FView)) {
    TVelaDBDataSource* Ds = GetDataSource();
    // The internal view is created once and reused; it is named after the data source and the
    // item's index, for example "Orders_1_View".
    if (!FInternalView) {
      FInternalView = new TVelaView(Ds);
      FInternalView->setObjectName(
          QString::fromStdString(Format("%s_%d_View", Ds ? Ds->GetName().c_str() : "", GetIndex())));
    }
    try {
      // The internal view is bound to the table provider, given the item's filter, listened to and
      // then activated, so its notifications reach the data source.
      FInternalView->SetTable(Table);
      FInternalView->SetFilter(FFilter);
      FInternalView->AddListener(this);
      FInternalView->SetActive(true);
    } catch (...) {
      // On failure the binding is undone in reverse so the internal view keeps no listener, filter
      // or table from this attempt.
      FInternalView->RemoveListener(this);
      FInternalView->SetFilter("");
      FInternalView->SetTable(nullptr);
      throw;
    }
  } else {
    // A provider that is not a table is activated directly and its own view is used.
    FView->SetActive(true);
  }
  // FOpened is set only after a successful open.
  FOpened = true;
}

void TVelaViewProviderItem::Close() {
  if (!FOpened) return;
  // Only the internal view is torn down; a provider that is not a table stays as it is and only
  // FOpened is cleared, so GetView returns null.
  if (FInternalView) {
    // The item stops listening before the internal view is unbound, so the deactivation caused by
    // SetTable(nullptr) does not reach the data source.
    FInternalView->RemoveListener(this);
    FInternalView->SetFilter("");
    FInternalView->SetTable(nullptr);
    FInternalView->SetActive(false);
  }
  FOpened = false;
}

void TVelaViewProviderItem::VelaDBNotify(TVelaDBNotifyMessage& Message) {
  TVelaDBComponent* Sender = Message.WParam;
  const bool FromView = Sender == static_cast<TVelaDBComponent*>(FView);
  // For a table provider its own notifications are not passed on here; they reach the internal
  // view, which listens to the table, and come back from it, so the data source hears each change
  // once.
  const bool FromInternal = FInternalView && Sender == static_cast<TVelaDBComponent*>(FInternalView);
  LUMEN_ASSERT(FromView || FromInternal, "notification from a component that is neither View nor InternalView");
  if (FromView && Message.LParam == VELADB_DESTROYING) {
    FView = nullptr;
    // After the provider is destroyed the item stays opened only if it still has its internal
    // view.
    FOpened = FOpened && FInternalView;
  }
  TVelaDBDataSource* Ds = GetDataSource();
  if (!Ds) return;
  // Without an InternalView the View's own notifications, its destruction
  // included, reach the data source: its rows must not outlive the view.
  if (FromInternal || (FromView && !FInternalView)) Ds->VelaDBNotify(Message);
}

void TVelaViewProviderItem::MarkStructureChanged() {
  if (TVelaDBDataSource* Ds = GetDataSource()) Ds->MarkStructureChanged();
}

// Structural setters change nothing when the value is equal and otherwise ask the data source to
// mark its structure changed, which it ignores while loading.
void TVelaViewProviderItem::SetMasterIndex(int Value) {
  if (Value == FMasterIndex) return;
  FMasterIndex = Value;
  MarkStructureChanged();
}

void TVelaViewProviderItem::SetView(TVelaViewProvider* Value) {
  if (Value == FView) return;
  // Outside loading the item is closed first so its internal view lets go of the old table
  // provider.
  if (!IsLoading()) Close();
  if (FView) FView->RemoveListener(this);
  if (Value) Value->AddListener(this);
  FView = Value;
  if (!IsLoading()) MarkStructureChanged();
}

void TVelaViewProviderItem::SetFilter(const std::string& Value) {
  const std::string S = Trim(Value);
  // Compared exactly after trimming, unlike the key names, which ignore case.
  if (S == FFilter) return;
  FFilter = S;
  // The whole data source is refreshed: it closes all items and rebuilds its nodes, and the item's
  // Open then gives the new filter to its internal view.
  if (!IsLoading())
    if (TVelaDBDataSource* Ds = GetDataSource()) Ds->Refresh();
}

void TVelaViewProviderItem::SetIsDefault(bool Value) {
  if (Value == FIsDefault) return;
  FIsDefault = Value;
  MarkStructureChanged();
}

void TVelaViewProviderItem::SetIsTree(bool Value) {
  if (Value == FIsTree) return;
  FIsTree = Value;
  MarkStructureChanged();
}

void TVelaViewProviderItem::SetIsTreeWithMasterView(bool Value) {
  if (Value == FIsTreeWithMasterView) return;
  FIsTreeWithMasterView = Value;
  MarkStructureChanged();
}

void TVelaViewProviderItem::SetKeyName(std::string& Field, const std::string& Value) {
  const std::string S = Trim(Value);
  // Key field names compare without case, so changing "ID" to "id" marks nothing.
  if (SameText(S, Field)) return;
  Field = S;
  MarkStructureChanged();
}

void TVelaViewProviderItem::SetForeignKeyFieldName(const std::string& Value) { SetKeyName(FForeignKeyFieldName, Value); }
void TVelaViewProviderItem::SetMasterPrimaryKeyFieldName(const std::string& Value) {
  SetKeyName(FMasterPrimaryKeyFieldName, Value);
}
void TVelaViewProviderItem::SetParentKeyFieldName(const std::string& Value) { SetKeyName(FParentKeyFieldName, Value); }
void TVelaViewProviderItem::SetPrimaryKeyFieldName(const std::string& Value) { SetKeyName(FPrimaryKeyFieldName, Value); }

// ---------------------------------------------------------------------------
// TVelaDBDataSource

TVelaDBDataSource::TVelaDBDataSource(QObject* Owner)
    : TVelaDBComponent(Owner), FDataSource(MakeRef<TVelaDataSource>()), FItems(this) {
  // The wrapped data source's record events are passed on with this component as sender; a public
  // handler that is not set is simply skipped.
  FDataSource->SetOnRecordChanging([this](TObject*, IVelaRecord* Old, IVelaRecord* New, bool& Allow) {
    if (OnRecordChanging) OnRecordChanging(this, Old, New, Allow);
  });
  FDataSource->SetOnRecordChange([this](TObject*, IVelaRecord* R) {
    if (OnRecordChange) OnRecordChange(this, R);
  });
}

TVelaDBDataSource::~TVelaDBDataSource() {
  try {
    // Deactivation errors are swallowed because the component is being destroyed.
    SetActive(false);
  } catch (...) {
  }
  // Told while the wrapped data source still exists, so that handlers can
  // leave its observers.
  NotifyDestroying();
  // The callbacks capture this component, so they are removed before it goes away; the view nodes
  // are cleared so they release the views they were built from.
  FDataSource->SetOnRecordChanging(nullptr);
  FDataSource->SetOnRecordChange(nullptr);
  FDataSource->GetViewNodes()->Clear();
}

void TVelaDBDataSource::SetActive(bool Value) {
  if (Value == FActive) return;
  // While loading only the flag is stored; Loaded opens the data source later.
  if (IsLoading()) {
    FActive = Value;
    return;
  }
  if (Value) {
    Open();
    // VELADB_ACTIVATED is sent only from here, after a successful Open; variable handlers rebind
    // on it.
    Notify(VELADB_ACTIVATED);
  } else {
    Close();
  }
}

void TVelaDBDataSource::Open() {
  // Skipped while loading and when already active and opened; Refresh clears FOpened to get past
  // this guard.
  if (IsLoading() || (FActive && FOpened)) return;
  try {
    // The view nodes are built first, which validates and opens every item; FStructureChanged is
    // cleared because the nodes were just rebuilt.
    BuildViewNodes();
    // The flags are set before the wrapped data source opens, so code reached from its Open sees
    // this component as active; any failure clears both again.
    FActive = true;
    FOpened = true;
    FStructureChanged = false;
    FDataSource->Open();
  } catch (...) {
    FActive = false;
    FOpened = false;
    throw;
  }
}

void TVelaDBDataSource::Close() {
  // Skipped while loading and when already inactive.
  if (IsLoading() || !FActive) return;
  // Listeners hear of the deactivation before the wrapped data source is closed and its current
  // record cleared.
  NotifyDeactivated();
  FDataSource->Close();
  FDataSource->ClearCurrent();
  FItems.CloseAll();
  FActive = false;
  FOpened = false;
}

void TVelaDBDataSource::Refresh() {
  // Only an active, opened data source is rebuilt; the reopen is bracketed by begin and end
  // notifications, and the end is also sent when reopening throws.
  if (!FActive || !FOpened) return;
  Notify(VELADB_BEGINUPDATE);
  try {
    FDataSource->Close();
    FItems.CloseAll();
    // Clearing FOpened lets Open get past its guard, so the nodes are rebuilt and every item
    // reopened.
    FOpened = false;
    Open();
  } catch (...) {
    Notify(VELADB_ENDUPDATE);
    throw;
  }
  Notify(VELADB_ENDUPDATE);
}

void TVelaDBDataSource::ComponentNotify(TVelaDBComponent*, int Kind) {
  switch (Kind) {
    case VELADB_BEGINUPDATE:
      // Nested updates from the items' views are counted; two views beginning updates take the
      // count from 0 to 2.
      ++FUpdateCount;
      Notify(VELADB_BEGINUPDATE);
      break;
    case VELADB_ENDUPDATE:
      // An end without its begin must not leave the count below zero, or
      // no later end would ever reopen the data source.
      if (FUpdateCount > 0) --FUpdateCount;
      // Only the end that brings the count back to zero rebuilds, so in the example above the
      // first end leaves the count at 1 and the second triggers one Refresh.
      if (FUpdateCount == 0) {
        try {
          Refresh();
        } catch (...) {
          // The end is still forwarded when the rebuild throws, keeping listeners' begin/end pairs
          // balanced.
          Notify(VELADB_ENDUPDATE);
          throw;
        }
      }
      Notify(VELADB_ENDUPDATE);
      break;
    case VELADB_DEACTIVATED:
    // Deactivation or destruction of an item's view deactivates the whole data source.
    case VELADB_DESTROYING:
      SetActive(false);
      break;
    default:
      break;
  }
}

void TVelaDBDataSource::Loaded() {
  // An already opened data source has nothing left to load.
  if (FOpened) return;
  TVelaDBComponent::Loaded();
  if (!FActive) return;
  std::string Msg;
  // Invalid items leave the data source inactive without raising; the message is dropped here.
  if (!FItems.Validate(Msg)) {
    FActive = false;
    return;
  }
  // Every item needs an active provider; one without it leaves the data source inactive.
  for (int I = 0; I < FItems.GetCount(); ++I) {
    TVelaViewProvider* V = FItems.GetItem(I)->GetViewProvider();
    if (!V || !V->GetActive()) {
      FActive = false;
      return;
    }
  }
  try {
    for (int I = 0; I < FItems.GetCount(); ++I) {
      TVelaViewProvider* V = FItems.GetItem(I)->GetViewProvider();
      // Each provider is loaded before the data source opens, and a provider that stays inactive
      // after loading leaves the data source inactive; an exception does the same and then
      // continues to the caller.
      V->Loaded();
      if (!V->GetActive()) {
        FActive = false;
        return;
      }
    }
  } catch (...) {
    FActive = false;
    throw;
  }
  FActive = false;
  // Open sets FActive again on success; no VELADB_ACTIVATED is sent from this path.
  Open();
}

void TVelaDBDataSource::SetCurrentRow(int Row) {
  FDataSource->SetCurrentRow(Row);
  // OnCursorMoved is raised after every call, even when the row does not change.
  if (OnCursorMoved) OnCursorMoved(this);
}

bool TVelaDBDataSource::HasTreeStructure() {
  TVelaViewNodes* Nodes = FDataSource->GetViewNodes();
  for (int I = 0; I < Nodes->GetCount(); ++I) {
    TVelaViewNode* N = Nodes->GetItem(I);
    // A node counts as a tree only when the field names it was built from resolved; a field index
    // of -1 means the field was not found.
    if (N->GetIsTree() && N->GetParentKeyFieldIndex() != -1 && N->GetPrimaryKeyFieldIndex() != -1) return true;
    if (N->GetIsTreeWithMasterView() && N->GetForeignKeyFieldIndex() != -1 && N->GetMasterPrimaryKeyFieldIndex() != -1)
      return true;
  }
  return false;
}

TVelaViewProviderItem* TVelaDBDataSource::CurrentItem() {
  if (FItems.GetCount() == 0) return nullptr;
  TVelaViewNode* N = FDataSource->GetCurrentViewNode();
  // The node index maps to the item index because BuildViewNodes adds one node per item in list
  // order; with no current node the first item is used.
  const int Index = N ? N->GetIndex() : 0;
  // An index outside the item list yields null.
  return (Index >= 0 && Index < FItems.GetCount()) ? FItems.GetItem(Index) : nullptr;
}

Ref<IVelaModel> TVelaDBDataSource::GetCurrentModel() {
  TVelaViewProviderItem* Item = CurrentItem();
  return Item && Item->GetViewProvider() ? Item->GetViewProvider()->GetModel() : nullptr;
}

QObject* TVelaDBDataSource::GetCurrentModelComponent() {
  TVelaViewProviderItem* Item = CurrentItem();
  return Item && Item->GetViewProvider() ? Item->GetViewProvider()->GetModelComponent() : nullptr;
}

void TVelaDBDataSource::MarkStructureChanged() {
  // Ignored while loading; Open clears the flag.
  if (!IsLoading()) FStructureChanged = true;
}

// Moves an item within the list; an item that is not in the list is ignored.
void TVelaDBDataSource::SetChildOrder(TVelaViewProviderItem* Child, int Order) {
  auto& Items = FItems.FItems;
  auto It = std::find(Items.begin(), Items.end(), Child);
  if (It == Items.end()) return;
  Items.erase(It);
  // The target is clamped after removal, so with [A,B,C] moving A to 5 gives position 2 and
  // [B,C,A].
  Order = std::clamp(Order, 0, int(Items.size()));
  Items.insert(Items.begin() + Order, Child);
}

void TVelaDBDataSource::BuildViewNodes() {
  std::string Msg;
  // Invalid items raise the validation message.
  if (!FItems.Validate(Msg)) RaiseVelaComponentError(Msg, nullptr, -1);
  TVelaViewNodes* Nodes = FDataSource->GetViewNodes();
  Nodes->Clear();
  // All items are opened before the nodes are built, so GetView returns views and each master view
  // is available to the item that names it.
  FItems.OpenAll();
  for (int I = 0; I < FItems.GetCount(); ++I) {
    TVelaViewProviderItem* Item = FItems.GetItem(I);
    TVelaViewInfo Info;
    Item->GetView(Info.View);
    Info.IsTree = Item->GetIsTree();
    Info.IsTreeWithMasterView = Item->GetIsTreeWithMasterView();
    Info.IsDefault = Item->GetIsDefault();
    Item->GetMasterView(Info.MasterView);
    Info.ForeignKeyFieldName = Item->GetForeignKeyFieldName();
    Info.MasterPrimaryKeyFieldName = Item->GetMasterPrimaryKeyFieldName();
    Info.PrimaryKeyFieldName = Item->GetPrimaryKeyFieldName();
    Info.ParentKeyFieldName = Item->GetParentKeyFieldName();
    // An item that yields no view raises; nodes already added for earlier items stay in place.
    if (!Info.View) RaiseVelaComponentErrorFmt(nullptr, -1, "数据源[%s]中，第%d项的View属性为空", GetName().c_str(), I);
    Nodes->AddViewInfo(Info);
  }
}

// ---------------------------------------------------------------------------
// Command-log hook

Ref<IVelaModel> GetComponentModel(QObject*) { return nullptr; }

void FetchAndLogCommand(QObject*, QObject* ModelComponent, bool AutoFetch) {
  // No model component exists in this system; the hook keeps the callers'
  // shape and does nothing without one.
  if (!AutoFetch || !ModelComponent) return;
  Ref<IVelaModel> Model = GetComponentModel(ModelComponent);
  if (!Model) return;
  Model->FetchCommand();
}

// ---------------------------------------------------------------------------
// Variables: look-up

namespace {

// Function-local static, empty until SetVelaDBKexEngine installs a provider.
std::function<Ref<IKexEngine>()>& KexEngineProvider() {
  static std::function<Ref<IKexEngine>()> Provider;
  return Provider;
}

// Case-insensitive ordering, so "Grid" and "GRID" are the same registry key.
struct TCaseBlind {
  bool operator()(const std::string& A, const std::string& B) const { return CompareText(A, B) < 0; }
};

// Names registered explicitly; FindVarComponent checks them before any search.
std::map<std::string, QObject*, TCaseBlind>& Registry() {
  static std::map<std::string, QObject*, TCaseBlind> R;
  return R;
}

// Registered top-level objects, matched only by their own object name.
std::vector<QObject*>& VarRoots() {
  static std::vector<QObject*> R;
  return R;
}

bool NameIs(QObject* O, const std::string& Name) { return SameText(O->objectName().toStdString(), Name); }

// Searches only the direct children of Owner, returning the first whose object name matches
// without case.
QObject* FindComponent(QObject* Owner, const std::string& Name) {
  if (!Owner) return nullptr;
  for (QObject* C : Owner->children())
    if (NameIs(C, Name)) return C;
  return nullptr;
}

// Depth-first, pre-order search of the whole subtree; the first match wins.
QObject* FindDescendant(QObject* Root, const std::string& Name) {
  for (QObject* C : Root->children()) {
    if (NameIs(C, Name)) return C;
    if (QObject* D = FindDescendant(C, Name)) return D;
  }
  return nullptr;
}

// Counts every match in the subtree and leaves Found on the last one met, so the caller can tell a
// unique name from an ambiguous one.
void CountDescendants(QObject* Root, const std::string& Name, QObject*& Found, int& Count) {
  for (QObject* C : Root->children()) {
    if (NameIs(C, Name)) {
      Found = C;
      ++Count;
    }
    CountDescendants(C, Name, Found, Count);
  }
}

// Lookup order: registry; direct children of Owner, then of each ancestor, nearest first;
// registered roots by their own name; the application object and its descendants; last, a
// descendant of Owner found exactly once. Two descendants named alike give null.
QObject* FindVarComponent(QObject* Owner, const std::string& Name) {
  auto It = Registry().find(Name);
  if (It != Registry().end()) return It->second;
  for (QObject* O = Owner; O; O = O->parent())
    if (QObject* C = FindComponent(O, Name)) return C;
  for (QObject* Root : VarRoots())
    if (NameIs(Root, Name)) return Root;
  if (QObject* App = QCoreApplication::instance()) {
    if (NameIs(App, Name)) return App;
    if (QObject* C = FindDescendant(App, Name)) return C;
  }
  if (Owner) {
    QObject* Found = nullptr;
    int Count = 0;
    CountDescendants(Owner, Name, Found, Count);
    if (Count == 1) return Found;
  }
  return nullptr;
}

// Joins Parts from From onward with '.'; {"ds","Orders","Cust","Name"} from 2 gives "Cust.Name",
// and a From at or past the end gives an empty string.
std::string JoinParts(const std::vector<std::string>& Parts, size_t From) {
  std::string S;
  for (size_t I = From; I < Parts.size(); ++I) {
    if (I > From) S += '.';
    S += Parts[I];
  }
  return S;
}

// Bracketed text is not parsed as code and braces enclose comments, so '@' codes inside brackets
// arrive within a variable token and are handled through BracketText.
Ref<IKexParser> VarParser() {
  Ref<IKexParser> P = VelaDBKexEngine()->CreateParser();
  P->RegisterIgnoreCodeDelimiter('[', ']');
  P->RegisterCommentDelimiter('{', '}');
  return P;
}

// The bracket text of a token Name[...], trimmed; false for other tokens.
bool BracketText(const std::string& Token, std::string& Inner, size_t& Open, size_t& Close) {
  // The token must have a name before '[' and uses the last ']'; "Items[@ds.Id]" gives Inner
  // "@ds.Id", Open 5 and Close 12.
  Open = Token.find('[');
  Close = Token.rfind(']');
  if (Open == std::string::npos || Open == 0 || Close == std::string::npos || Close < Open) return false;
  Inner = Trim(Token.substr(Open + 1, Close - Open - 1));
  return true;
}

// Matches on upper-cased copies but copies text from the original, so unmatched parts keep their
// case; matches are replaced left to right without overlap, and an empty pattern changes nothing.
void ReplaceAllIgnoringCase(std::string& S, const std::string& From, const std::string& To) {
  if (From.empty()) return;
  const std::string U = UpperCase(S), F = UpperCase(From);
  std::string Out;
  size_t Pos = 0;
  for (size_t Hit = U.find(F); Hit != std::string::npos; Hit = U.find(F, Hit + F.size())) {
    Out.append(S, Pos, Hit - Pos);
    Out += To;
    Pos = Hit + F.size();
  }
  Out.append(S, Pos, std::string::npos);
  S = Out;
}

// Codes are listed in the order the parser reports variable tokens, duplicates included, because
// ReplaceCodes matches values to codes by position; blank text yields none.
void CollectCodes(const std::string& Text, std::vector<std::string>& Codes) {
  if (Trim(Text).empty()) return;
  Ref<IKexParser> P = VarParser();
  P->SetExpression(Text);
  P->GetExpression(
      [&](void*, IKexNode* Node, std::string& Token) {
        if (!Node || Node->GetNodeType() != ntVar) return;
        // A token beginning with '@' is taken whole; a token with brackets is searched inside
        // them, recursively.
        if (!Token.empty() && Token[0] == '@') {
          Codes.push_back(Token);
          return;
        }
        std::string Inner;
        size_t Open, Close;
        if (BracketText(Token, Inner, Open, Close)) CollectCodes(Inner, Codes);
      },
      nullptr);
}

// Walks the tokens in the same order as CollectCodes, taking values by the shared counter Next, so
// the i-th collected code gets Values[i]; "@a > 1 and Items[@b]" with {"5","'x'"} becomes "5 > 1
// and Items['x']".
std::string ReplaceCodes(const std::string& Text, const std::vector<std::string>& Values, size_t& Next) {
  if (Trim(Text).empty()) return Text;
  Ref<IKexParser> P = VarParser();
  P->SetExpression(Text);
  return P->GetExpression(
      [&](void*, IKexNode* Node, std::string& Token) {
        if (!Node || Node->GetNodeType() != ntVar) return;
        if (!Token.empty() && Token[0] == '@') {
          // Codes past the end of Values keep their text.
          if (Next < Values.size()) Token = Values[Next++];
          return;
        }
        std::string Inner;
        size_t Open, Close;
        if (!BracketText(Token, Inner, Open, Close)) return;
        std::vector<std::string> InnerCodes;
        CollectCodes(Inner, InnerCodes);
        // Bracket tokens with no codes inside are left as they are, without being rewritten.
        if (InnerCodes.empty()) return;
        std::string NewInner = ReplaceCodes(Inner, Values, Next);
        // The inner text is replaced inside the token, so the name and brackets around it stay.
        ReplaceAllIgnoringCase(Token, Inner, NewInner);
      },
      nullptr);
}

// Shortest text that reads back as the same double, '.' as the decimal
// point whatever the locale, and always with a point or an exponent so that
// the value stays a float.
std::string FloatLiteral(double V, const std::string& Expression) {
  // Infinite and NaN values raise an error naming the expression.
  if (!std::isfinite(V)) RaiseVelaComponentErrorFmt(nullptr, -1, "表达式[%s]无法求值", Expression.c_str());
  char Buf[64];
  // std::to_chars with no format gives the shortest text that reads back as the same double; 2.0
  // gives "2", which becomes "2.0", while "0.5" and "1e+20" are kept as they are.
  auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
  std::string S(Buf, R.ptr);
  if (S.find_first_of(".e") == std::string::npos) S += ".0";
  return S;
}

// Wraps in the quote character and doubles any quote inside, so O'Neil becomes 'O''Neil'.
std::string QuoteString(const std::string& S, char Quote) {
  std::string Out(1, Quote);
  for (char C : S) {
    Out += C;
    if (C == Quote) Out += C;
  }
  Out += Quote;
  return Out;
}

// Fixed separators and the pattern yyyy-MM-dd hh:nn:ss.zzz make the text independent of the user's
// locale; the result is in double quotes.
std::string DateLiteral(TDateTime V) {
  TFormatSettings Settings;
  Settings.DateSeparator = '-';
  Settings.TimeSeparator = ':';
  Settings.ShortDateFormat = "yyyy-MM-dd";
  return "\"" + FormatDateTime("yyyy-MM-dd hh:nn:ss.zzz", V, Settings) + "\"";
}

// Provider and list forms to their element type: 30..35 and 40..45 as 10..15
// and 20..25; lists as their elements.
uint8_t ElementType(uint8_t T) {
  if (T >= 30 && T <= 35) return uint8_t(T - 20);
  if (T >= 40 && T <= 45) return uint8_t(T - 30);
  if (T >= 20 && T <= 27) return uint8_t(T - 10);
  return T;
}

}  // namespace

Ref<IKexEngine> VelaDBKexEngine() {
  // An installed provider takes precedence over the default engine.
  if (KexEngineProvider()) return KexEngineProvider()();
  return VelaEngine("")->GetDefaultKexEngine();
}

// Passing an empty function restores the default engine.
void SetVelaDBKexEngine(std::function<Ref<IKexEngine>()> Provider) { KexEngineProvider() = std::move(Provider); }

// Registration replaces an entry of the same name regardless of case; the registry stores a raw
// pointer, so an entry stays until it is unregistered.
void RegisterVarComponent(const std::string& Name, QObject* Component) { Registry()[Name] = Component; }
void UnregisterVarComponent(const std::string& Name) { Registry().erase(Name); }

// Null and already registered roots are ignored; UnregisterVarRoot removes every occurrence.
void RegisterVarRoot(QObject* Root) {
  if (Root && std::find(VarRoots().begin(), VarRoots().end(), Root) == VarRoots().end()) VarRoots().push_back(Root);
}
void UnregisterVarRoot(QObject* Root) {
  auto& R = VarRoots();
  R.erase(std::remove(R.begin(), R.end(), Root), R.end());
}

bool ResolveVarCode(QObject* Owner, const std::string& Code, TVelaDBVarCodeInfo& Info,
                    const TVelaUnresolvedVarCodeProc& UnresolvedProc, void* UnresolvedData) {
  // Info is reset first, so a failed resolve leaves no data source from an earlier call.
  Info = TVelaDBVarCodeInfo();
  if (Code.empty() || Code[0] != '@') return false;
  std::vector<std::string> Parts;
  SplitString(std::string_view(Code).substr(1), '.', Parts);
  if (Parts.empty()) return false;
  // Only the first part is looked up broadly; each later part must be a direct child of the
  // previous component until a data source is reached.
  QObject* C = FindVarComponent(Owner, Parts[0]);
  size_t Next = 1;
  while (C) {
    if (auto* Ds = dynamic_cast<TVelaDBDataSource*>(C)) {
      Info.DataSource = Ds;
      if (Next < Parts.size()) {
        // After the data source, a part naming an item's view selects that view and the rest is
        // the field, so "@Form1.ds.Orders.Name" gives view Orders and field "Name".
        if (TVelaViewProviderItem* Item = Ds->GetItems().FindByViewName(Parts[Next])) {
          Info.View = Item->GetViewProvider();
          Info.FieldName = JoinParts(Parts, Next + 1);
        } else {
          // Otherwise the field path starts at that part and the view is the single item's
          // provider when there is exactly one item, else null; "@ds.Amount" on a one-item data
          // source uses that item.
          Info.View = Ds->GetItems().GetCount() == 1 ? Ds->GetItems().GetItem(0)->GetViewProvider() : nullptr;
          Info.FieldName = JoinParts(Parts, Next);
        }
      }
      // "@ds" alone resolves to the data source with no view and an empty field, which Literal
      // turns into the current record's ID.
      break;
    }
    if (Next >= Parts.size()) break;
    C = FindComponent(C, Parts[Next++]);
  }
  // The unresolved callback may fill Info; if it does not, the whole code is kept as the field
  // name and false is returned.
  if (!Info.DataSource && UnresolvedProc) UnresolvedProc(UnresolvedData, Code, Info);
  if (!Info.DataSource) Info.FieldName = Code;
  return Info.DataSource != nullptr;
}

void CollectVarCodes(QObject*, const std::string& Text, std::vector<std::string>& Codes,
                     const TVelaUnresolvedVarCodeProc&, void*) {
  // The owner and callback are not used; codes come from the parser alone.
  Codes.clear();
  CollectCodes(Text, Codes);
}

void ReplaceVarCodes(QObject*, const std::string& Text, const std::vector<std::string>& Values, std::string& Result,
                     const TVelaUnresolvedVarCodeProc&, void*) {
  // With no values the text is returned unchanged.
  if (Values.empty()) {
    Result = Text;
    return;
  }
  size_t Next = 0;
  Result = ReplaceCodes(Text, Values, Next);
}

bool VarCodeIsList(const TVelaDBVarCodeInfo& Info) {
  // Only a resolved code with a field can be a list.
  if (!Info.DataSource || Info.FieldName.empty()) return false;
  TVelaViewProvider* View = Info.View;
  // Without a named view the first item's provider is used.
  if (!View && Info.DataSource->GetItems().GetCount() > 0) View = Info.DataSource->GetItems().GetItem(0)->GetViewProvider();
  Ref<IVelaTable> Table = View ? View->GetTable() : nullptr;
  if (!Table) return false;
  try {
    Ref<IVelaVarInfo> V = Table->AnalyzeVarCode(Info.FieldName);
    return V && IsKexListDataType(uint8_t(V->GetDataType()));
  } catch (const Exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// TVelaDataSourceVarHandler

TVelaDataSourceVarHandler::TVelaDataSourceVarHandler(QObject* Owner, TVelaUnresolvedVarCodeProc UnresolvedProc,
                                                     void* UnresolvedData, TVelaQueryVarValueEvent AOnQueryValue,
                                                     std::function<void(TVelaDataSourceVarHandler*)> AOnChange,
                                                     const std::string& Expression)
    : OnQueryValue(std::move(AOnQueryValue)), OnChange(std::move(AOnChange)), FOwner(Owner),
      FUnresolvedProc(std::move(UnresolvedProc)), FUnresolvedData(UnresolvedData), FExpression(Trim(Expression)) {
  // The constructor resolves the expression and registers evaluators without raising OnChange.
  LUMEN_ASSERT(Owner, "a variable handler needs an owner");
  Init();
  Rebind(false);
}

TVelaDataSourceVarHandler::~TVelaDataSourceVarHandler() {
  try {
    Clear();
  } catch (...) {
  }
}

// Data sources in order of first appearance without duplicates, so a data source used by several
// codes is attached once.
std::vector<TVelaDBDataSource*> TVelaDataSourceVarHandler::DistinctDataSources() const {
  std::vector<TVelaDBDataSource*> Out;
  for (const auto& I : FInfos)
    if (I.DataSource && std::find(Out.begin(), Out.end(), I.DataSource) == Out.end()) Out.push_back(I.DataSource);
  return Out;
}

// FInfos is kept parallel to FCodes, one resolved entry per code, and FEvaluators gets one empty
// slot per code for Rebind to fill.
void TVelaDataSourceVarHandler::Init() {
  FCodes.clear();
  FInfos.clear();
  CollectVarCodes(FOwner, FExpression, FCodes, FUnresolvedProc, FUnresolvedData);
  for (const auto& Code : FCodes) {
    TVelaDBVarCodeInfo Info;
    ResolveVarCode(FOwner, Code, Info, FUnresolvedProc, FUnresolvedData);
    FInfos.push_back(Info);
  }
  FEvaluators.assign(FCodes.size(), nullptr);
  // The handler observes each data source's notifier and listens to it; FAttached records them so
  // Clear and the destroying notification can detach.
  for (TVelaDBDataSource* Ds : DistinctDataSources()) {
    Ds->GetNotifier()->AttachObserver(this);
    Ds->AddListener(this);
    FAttached.push_back(Ds);
  }
}

// The refresh handler is identified by Self and Id 1, matching what Rebind attaches, so only this
// handler's registration is removed.
void TVelaDataSourceVarHandler::ReleaseEvaluators() {
  TVelaRefreshValueEvent Handler;
  Handler.Self = this;
  Handler.Id = 1;
  for (auto& E : FEvaluators)
    if (E) E->DetathRefreshValueEvent(Handler);
  FEvaluators.assign(FCodes.size(), nullptr);
  FCarriers.clear();
}

void TVelaDataSourceVarHandler::Clear() {
  // Detaching comes first so that no notification reaches the handler while its state is torn
  // down.
  for (TVelaDBDataSource* Ds : FAttached) {
    if (Ds->GetNotifier()) Ds->GetNotifier()->DetachObserver(this);
    Ds->RemoveListener(this);
  }
  FAttached.clear();
  ReleaseEvaluators();
  FExpression.clear();
  FCodes.clear();
  FInfos.clear();
  FEvaluators.clear();
}

void TVelaDataSourceVarHandler::SetExpression(const std::string& Text) {
  // A new expression is a full reset: old data sources are detached, codes resolved again and
  // evaluators registered without raising OnChange.
  Clear();
  FExpression = Trim(Text);
  Init();
  Rebind(false);
}

// True when every referenced data source is active, and also when the expression references none,
// for example one using only parameters.
bool TVelaDataSourceVarHandler::CanEvaluate() {
  for (TVelaDBDataSource* Ds : DistinctDataSources())
    if (!Ds->GetActive()) return false;
  return true;
}

const TVelaDBVarCodeInfo& TVelaDataSourceVarHandler::GetVarCodeInfo(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetVarCodeCount(), "variable index out of range");
  return FInfos[size_t(Index)];
}

const std::string& TVelaDataSourceVarHandler::GetVarCode(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetVarCodeCount(), "variable index out of range");
  return FCodes[size_t(Index)];
}

void TVelaDataSourceVarHandler::Rebind(bool CallOnChange) {
  ReleaseEvaluators();
  for (size_t I = 0; I < FCodes.size(); ++I) {
    const TVelaDBVarCodeInfo& Info = FInfos[I];
    // Unresolved codes and record-ID codes with an empty field get no evaluator.
    if (!Info.DataSource || Info.FieldName.empty()) continue;
    Ref<IVelaRecord> Rec = Info.DataSource->GetCurrentRecord();
    Ref<IVelaTable> ViewTable = Info.View ? Info.View->GetTable() : nullptr;
    // When the current record belongs to a table other than the named view's, the code is skipped
    // for now; Literal then falls to its query-value path.
    if (Rec && Info.View && Rec->GetTable().get() != ViewTable.get()) continue;
    Ref<IVelaExprEvaluator> E;
    Ref<IInterface> Carrier;
    if (Rec) {
      try {
        // A failed registration is rethrown only for a code that named a view; without one the
        // field may belong to another item's table, and the code is left without an evaluator.
        E = Rec->RegisterExpr(Info.FieldName);
      } catch (const Exception&) {
        if (Info.View) throw;
      }
      Carrier = Ref<IInterface>(static_cast<IInterface*>(Rec.get()));
    } else if (ViewTable) {
      Ref<IVelaVarInfo> V;
      try {
        V = ViewTable->AnalyzeVarCode(Info.FieldName);
      } catch (const Exception&) {
      }
      if (V && V->GetFieldIndex() == -1) E = ViewTable->RegisterExpr(Info.FieldName);
      Carrier = Ref<IInterface>(static_cast<IInterface*>(ViewTable.get()));
    }
    if (!E) continue;
    // List and provider types are reduced to their element type; any element type outside the five
    // accepted raises an error naming the owner and the code.
    const uint8_t T = ElementType(uint8_t(E->GetDataType()));
    if (T != edtInteger && T != edtFloat && T != edtString && T != edtBoolean && T != edtDatetime)
      RaiseVelaComponentErrorFmt(nullptr, -1, "[%s]中变量[%s]数据类型非法", FOwner->objectName().toStdString().c_str(),
                                 FCodes[I].c_str());
    FCarriers.push_back(Carrier);
    TVelaRefreshValueEvent Handler;
    Handler.Self = this;
    Handler.Id = 1;
    // Value changes of any evaluator raise OnChange, which the owner uses to recompute its text.
    Handler.Call = [this](IVelaExprEvaluator*) {
      if (OnChange) OnChange(this);
    };
    E->AttathRefreshValueEvent(Handler, false);
    FEvaluators[I] = E;
  }
  // OnChange is raised once here only when the caller asks for it, as the data source
  // notifications do.
  if (CallOnChange && OnChange) OnChange(this);
}

std::string TVelaDataSourceVarHandler::Literal(int Index) {
  const TVelaDBVarCodeInfo& Info = FInfos[size_t(Index)];
  const std::string& Code = FCodes[size_t(Index)];
  auto Fail = [&]() -> std::string {
    RaiseVelaComponentErrorFmt(nullptr, -1, "表达式[%s]无法求值", FExpression.c_str());
  };
  // A code naming only a data source stands for the current record's ID, or Null when there is no
  // record or it belongs to another table than the named view's.
  if (Info.DataSource && Info.FieldName.empty()) {
    // A record stands for itself by its ID.
    Ref<IVelaRecord> Rec = Info.DataSource->GetCurrentRecord();
    if (!Rec) return "Null";
    if (Info.View) {
      Ref<IVelaTable> T = Info.View->GetTable();
      if (!T || Rec->GetTable().get() != T.get()) return "Null";
    }
    return std::to_string(Rec->GetID());
  }
  const Ref<IVelaExprEvaluator>& E = FEvaluators[size_t(Index)];
  // Without an evaluator the owner may supply the value, and Text starts as the code itself, so an
  // unhandled, unresolved code stays as written.
  if (!E) {
    std::string Text = Code;
    bool Handled = false;
    if (OnQueryValue) OnQueryValue(Code, Text, Handled);
    if (Handled || !Info.DataSource) return Text;
    // A resolved code that has no value yet becomes "[]" for a list field and Null otherwise.
    return VarCodeIsList(Info) ? "[]" : "Null";
  }
  Ref<IKexData> R = E->GetResult();
  // An invalid result raises an error naming the expression; a null result becomes the literal
  // Null.
  if (!R || R->GetIsInvalid()) return Fail();
  if (R->GetIsNull()) return "Null";
  const uint8_t T = uint8_t(R->GetDataType());
  switch (T) {
    case edtInteger:
    case edtIntegerProvider:
    case edtInt64:
    case edtInt64Provider:
      return std::to_string(R->GetAsInt64());
    case edtFloat:
    case edtFloatProvider:
    // Datetimes are written as their floating-point value here, but as quoted text inside lists.
    case edtDatetime:
    case edtDatetimeProvider:
      return FloatLiteral(R->GetAsFloat(), FExpression);
    case edtString:
    case edtStringProvider:
      return QuoteString(R->GetAsString(), '\'');
    case edtBoolean:
    case edtBooleanProvider:
      return R->GetAsBoolean() ? "True" : "False";
    default:
      break;
  }
  const bool IsList = (T >= 20 && T <= 24) || (T >= 40 && T <= 44);
  LUMEN_ASSERT(IsList, Format("表达式[%s]无法求值", FExpression.c_str()));
  Ref<IKexListData> L;
  if (!Supports<IKexListData>(R, L)) return Fail();
  const uint8_t Elem = ElementType(uint8_t(E->GetDataType()));
  std::string S = "[";
  // List elements are comma-joined; null elements become a typed null literal, so integers 1,
  // null, 3 give "[1,NullInteger,3]".
  for (int32_t I = 0; I < L->GetCount(); ++I) {
    if (L->GetInvalidValues(I)) return Fail();
    if (L->GetNullValues(I)) {
      S += Elem == edtInteger  ? "NullInteger"
           : Elem == edtFloat  ? "NullFloat"
           : Elem == edtString ? "NullString"
           : Elem == edtBoolean ? "NullBoolean"
                                : "NullDatetime";
    } else if (Elem == edtInteger) {
      S += std::to_string(L->GetIntegerValues(I));
    } else if (Elem == edtFloat) {
      S += FloatLiteral(L->GetFloatValues(I), FExpression);
    } else if (Elem == edtString) {
      S += QuoteString(L->GetStringValues(I), '\'');
    } else if (Elem == edtBoolean) {
      S += L->GetBooleanValues(I) ? "True" : "False";
    } else {
      S += DateLiteral(L->GetDatetimeValues(I));
    }
    S += ',';
  }
  // An empty list leaves S as "[" with no trailing comma, giving "[]".
  if (S.back() == ',') S.pop_back();
  return S + "]";
}

std::string TVelaDataSourceVarHandler::GetExprText() {
  // Rebinding first makes the evaluators follow the current records before their values are read.
  Rebind(false);
  for (const auto& C : FCarriers) {
    Ref<IVelaModel> Model;
    Ref<IVelaRecord> Rec;
    Ref<IVelaTable> Table;
    if (Supports<IVelaRecord>(C, Rec))
      Model = Rec->GetTable() ? Rec->GetTable()->GetModel() : nullptr;
    else if (Supports<IVelaTable>(C, Table))
      Model = Table->GetModel();
    // Values are not read while any carrier's model is in update; an error naming the expression
    // is raised instead.
    if (Model && Model->InUpdate())
      RaiseVelaComponentErrorFmt(nullptr, -1, "变量[%s]所在的模型InUpdate=True，无法求值", FExpression.c_str());
  }
  std::vector<std::string> Values;
  for (int I = 0; I < GetVarCodeCount(); ++I) Values.push_back(Literal(I));
  std::string Result;
  // The literals are substituted by position, matching the order in which the codes were
  // collected.
  ReplaceVarCodes(FOwner, FExpression, Values, Result, FUnresolvedProc, FUnresolvedData);
  return Result;
}

Ref<IKexData> TVelaDataSourceVarHandler::Evaluate() {
  // Null when any referenced data source is inactive; otherwise the substituted text is parsed and
  // evaluated by a fresh engine parser.
  if (!CanEvaluate()) return nullptr;
  Ref<IKexParser> P = VelaDBKexEngine()->CreateParser();
  P->SetExpression(GetExprText());
  P->Evaluate();
  return P->GetResult();
}

void TVelaDataSourceVarHandler::VelaDBNotify(TVelaDBNotifyMessage& Message) {
  auto* Ds = dynamic_cast<TVelaDBDataSource*>(Message.WParam);
  LUMEN_ASSERT(Ds, "variable handlers listen to data sources only");
  switch (Message.LParam) {
    case VELADB_ACTIVATED:
    case VELADB_ENDUPDATE:
      // Activation and the end of a data source rebuild rebind the evaluators to the new current
      // records and raise OnChange, once every data source is active.
      if (CanEvaluate()) Rebind(true);
      break;
    case VELADB_DESTROYING: {
      for (auto& I : FInfos)
        if (I.DataSource == Ds) I = TVelaDBVarCodeInfo();
      auto It = std::find(FAttached.begin(), FAttached.end(), Ds);
      // The data source is detached only if it is still recorded, so a second destroying message
      // does nothing.
      if (It != FAttached.end()) {
        FAttached.erase(It);
        Ds->GetNotifier()->DetachObserver(this);
        Ds->RemoveListener(this);
      }
      break;
    }
    default:
      break;
  }
}

// The callbacks are cut so that the handler, if still referenced elsewhere, no longer calls into
// its former owner; then the caller's reference is dropped.
void TVelaDataSourceVarHandler::FreeHandler(Ref<TVelaDataSourceVarHandler>& Handler) {
  if (!Handler) return;
  Handler->OnChange = nullptr;
  Handler->OnQueryValue = nullptr;
  Handler = nullptr;
}

// ---------------------------------------------------------------------------
// TVelaComponentStateHandler

TVelaComponentStateHandler::TVelaComponentStateHandler(QObject* Component, const std::string& StateName,
                                                       const Ref<IVelaComponentStateSetter>& Setter,
                                                       bool DefaultValue, TVelaQueryVarValueEvent AOnQueryValue)
    : OnQueryValue(std::move(AOnQueryValue)), FComponent(Component), FStateName(Trim(StateName)), FSetter(Setter),
      FDefaultValue(DefaultValue), FCurrentValue(DefaultValue) {
  // The component and a non-blank state name are required; the current value starts at the
  // default.
  LUMEN_ASSERT(Component, "a state handler needs a component");
  LUMEN_ASSERT(!FStateName.empty(), "a state handler needs a state name");
}

TVelaComponentStateHandler::~TVelaComponentStateHandler() {
  try {
    Unbind();
  } catch (...) {
  }
}

Ref<TVelaComponentStateHandler> TVelaComponentStateHandler::CreateHandler(
    QObject* Component, const std::string& StateName, const Ref<IVelaComponentStateSetter>& Setter, bool DefaultValue,
    TVelaQueryVarValueEvent OnQueryValue, TVelaDBDataSource* DataSource, const std::string& Expression) {
  // Bind applies the first value, so the component's state is set before the handler is returned.
  auto H = MakeRef<TVelaComponentStateHandler>(Component, StateName, Setter, DefaultValue, std::move(OnQueryValue));
  H->FDataSource = DataSource;
  H->FExpression = Trim(Expression);
  H->Bind();
  return H;
}

void TVelaComponentStateHandler::SetExpression(TVelaDBDataSource* DataSource, const std::string& Expression) {
  // Unbind clears the expression, so the new data source and expression are stored between Unbind
  // and Bind.
  Unbind();
  FDataSource = DataSource;
  FExpression = Trim(Expression);
  Bind();
}

void TVelaComponentStateHandler::FreeHandler(Ref<TVelaComponentStateHandler>& Handler) {
  if (!Handler) return;
  // Only OnQueryValue is cut here; the variable handler is released by Unbind, which the
  // destructor runs.
  Handler->OnQueryValue = nullptr;
  Handler = nullptr;
}

void TVelaComponentStateHandler::Bind() {
  FCurrentValue = FDefaultValue;
  FPropIndex = -1;
  // The first writable bool Qt property whose name matches the state name without case becomes the
  // target; without one Apply falls back to a setter.
  const QMetaObject* Meta = FComponent->metaObject();
  for (int I = 0; I < Meta->propertyCount(); ++I) {
    QMetaProperty P = Meta->property(I);
    if (P.isWritable() && P.metaType().id() == QMetaType::Bool && SameText(P.name(), FStateName)) {
      FPropIndex = I;
      break;
    }
  }
  if (FDataSource) {
    FDataSource->AddListener(this);
    FDataSource->GetNotifier()->AttachObserver(this);
  }
  // The variable handler is owned by the component, so '@' codes resolve relative to it; its
  // OnChange recomputes the text and reapplies the state.
  FVarHandler = MakeRef<TVelaDataSourceVarHandler>(
      FComponent, TVelaUnresolvedVarCodeProc(), nullptr,
      [this](const std::string& Code, std::string& Value, bool& Handled) {
        if (OnQueryValue) OnQueryValue(Code, Value, Handled);
      },
      [this](TVelaDataSourceVarHandler*) { Refresh(); }, FExpression);
  // Text is computed only when every referenced data source is active; otherwise it stays empty
  // and Evaluate applies the default.
  if (FVarHandler->CanEvaluate()) FExprText = FVarHandler->GetExprText();
  Evaluate();
}

void TVelaComponentStateHandler::Unbind() {
  // The record evaluator and variable handler are released before leaving the data source; the
  // data source pointer itself is kept.
  DropRecordEvaluator();
  TVelaDataSourceVarHandler::FreeHandler(FVarHandler);
  if (FDataSource) {
    FDataSource->RemoveListener(this);
    FDataSource->GetNotifier()->DetachObserver(this);
  }
  FExpression.clear();
  FExprText.clear();
}

void TVelaComponentStateHandler::Refresh() {
  // Empty text when the sources are not all active makes Evaluate apply the default value.
  FExprText = FVarHandler && FVarHandler->CanEvaluate() ? FVarHandler->GetExprText() : std::string();
  Evaluate();
}

void TVelaComponentStateHandler::DropRecordEvaluator() {
  if (FRecordEvaluator) {
    TVelaRefreshValueEvent Handler;
    Handler.Self = this;
    Handler.Id = 1;
    FRecordEvaluator->DetathRefreshValueEvent(Handler);
  }
  FRecordEvaluator = nullptr;
  FEvaluatorRecord = nullptr;
}

void TVelaComponentStateHandler::Evaluate() {
  // Any previous record evaluator is detached first, so only the current record drives the state.
  DropRecordEvaluator();
  if (FExprText.empty()) {
    Apply(FDefaultValue);
    return;
  }
  Ref<IVelaRecord> Rec = FDataSource ? FDataSource->GetCurrentRecord() : nullptr;
  // With a current record the substituted expression is registered on that record, and its refresh
  // handler reapplies the state whenever the value changes; a missing result applies the default.
  if (Rec) {
    FRecordEvaluator = Rec->RegisterExpr(FExprText);
    FEvaluatorRecord = Rec;
    TVelaRefreshValueEvent Handler;
    Handler.Self = this;
    Handler.Id = 1;
    Handler.Call = [this](IVelaExprEvaluator* E) {
      Ref<IKexData> R = E ? E->GetResult() : nullptr;
      Apply(R ? R->GetAsBoolean() : FDefaultValue);
    };
    FRecordEvaluator->AttathRefreshValueEvent(Handler, false);
    Ref<IKexData> R = FRecordEvaluator->GetResult();
    Apply(R ? R->GetAsBoolean() : FDefaultValue);
    return;
  }
  try {
    // Without a current record the expression is evaluated once; errors and missing results apply
    // the default.
    Ref<IKexData> R = FVarHandler ? FVarHandler->Evaluate() : nullptr;
    Apply(R ? R->GetAsBoolean() : FDefaultValue);
  } catch (const Exception&) {
    Apply(FDefaultValue);
  }
}

void TVelaComponentStateHandler::Apply(bool Value) {
  // Order of targets: the bool Qt property, then the setter given to the handler, then the
  // component itself if it implements the setter interface; FCurrentValue is updated even when
  // none applies.
  if (FPropIndex >= 0)
    FComponent->metaObject()->property(FPropIndex).write(FComponent, Value);
  else if (FSetter)
    FSetter->SetComponentState(FStateName, Value);
  else if (auto* S = dynamic_cast<IVelaComponentStateSetter*>(FComponent))
    S->SetComponentState(FStateName, Value);
  FCurrentValue = Value;
}

void TVelaComponentStateHandler::VelaDBNotify(TVelaDBNotifyMessage& Message) {
  auto* Ds = dynamic_cast<TVelaDBDataSource*>(Message.WParam);
  LUMEN_ASSERT(Ds, "state handlers listen to data sources only");
  // Only the destruction of its own data source matters here; value changes arrive through the
  // variable handler's OnChange.
  if (Message.LParam == VELADB_DESTROYING && Ds == FDataSource) {
    DropRecordEvaluator();
    Ds->GetNotifier()->DetachObserver(this);
    Ds->RemoveListener(this);
    FDataSource = nullptr;
  }
}

// ---------------------------------------------------------------------------
// TVelaDBEvaluator

void TVelaDBEvaluator::Evaluate(QObject* Owner, const std::string& Expression, Variant& Value,
                                const Ref<IVelaRecord>& Record) {
  // Evaluates Expression in the context of Record: '@' codes are resolved against Owner's
  // components, other names are tried as constants and otherwise read from the record.
  LUMEN_ASSERT(Record, "the evaluator needs a record");
  Ref<IVelaTable> Table = Record->GetTable();
  Ref<IVelaModel> Model = Table ? Table->GetModel() : nullptr;
  auto Resolve = [&](const std::string& Code, TVelaDBVarCodeInfo& Info) {
    // Names without a leading '@', and '@' codes that fail to resolve, are read from Record
    // directly.
    return !Code.empty() && Code[0] == '@' && ResolveVarCode(Owner, Code, Info);
  };
  // The context a resolved '@' code reads from: the current record, or the
  // item view's table without one.
  auto Context = [&](const TVelaDBVarCodeInfo& Info, Ref<IVelaRecord>& Rec, Ref<IVelaTable>& T) {
    // The table is used only when the data source has no current record and the code named a view;
    // with neither, the code gets no type and no value.
    Rec = Info.DataSource->GetCurrentRecord();
    if (!Rec && Info.View) T = Info.View->GetTable();
  };
  Ref<IKexParser> P = VarParser();
  P->SetExpression(
      Expression, {},
      [&](void*, const std::string& Name, std::string& Text) -> bool {
        // '@' names and records without a table are not replaced by constants.
        if (Name.empty() || Name[0] == '@' || !Table) return false;
        std::vector<std::string> Parts;
        SplitString(Name, '.', Parts);
        Ref<IVelaConstDef> C;
        // A single name is looked up in the table's constants, then the database's, then the
        // model's, so a table constant hides a database constant of the same name; "Table.Name"
        // looks only in that table's schema.
        if (Parts.size() == 1) {
          C = Table->GetTableSchema()->GetConstDefs()->Find(Name);
          if (!C && Table->GetDatabase()) C = Table->GetDatabase()->GetConstDefs()->Find(Name);
          if (!C && Model) C = Model->GetConstDefs()->Find(Name);
        } else if (Parts.size() == 2 && Model) {
          if (Ref<IVelaTable> T = Model->FindTable("", Parts[0])) C = T->GetTableSchema()->GetConstDefs()->Find(Parts[1]);
        }
        if (!C) return false;
        // The constant's text replaces the name in the expression.
        Text = C->GetValue();
        return true;
      },
      nullptr, nullptr,
      [&](void*, IKexVarNode* Node) {
        const std::string Code = Node->GetVarCode();
        TVelaDBVarCodeInfo Info;
        Ref<IVelaVarInfo> V;
        if (Resolve(Code, Info)) {
          Ref<IVelaRecord> Rec;
          Ref<IVelaTable> T;
          Context(Info, Rec, T);
          if (Rec)
            V = Rec->AnalyzeVarCode(Info.FieldName);
          else if (T)
            V = T->AnalyzeVarCode(Info.FieldName);
        } else {
          V = Record->AnalyzeVarCode(Code);
        }
        // Node types are set from the analyzed type converted from its provider form, before any
        // value is read.
        if (V) Node->SetDataType(KexProviderTypeToDataType(uint8_t(V->GetDataType())));
      },
      nullptr);
  P->SetOnQueryVarValue(
      [&](void*, IKexVarNode* Node) {
        const std::string Code = Node->GetVarCode();
        TVelaDBVarCodeInfo Info;
        Ref<IKexData> D;
        if (Resolve(Code, Info)) {
          Ref<IVelaRecord> Rec;
          Ref<IVelaTable> T;
          Context(Info, Rec, T);
          if (Rec)
            D = Rec->EvalExpr(Info.FieldName);
          else if (T)
            D = T->EvalExpr(Info.FieldName);
        } else {
          D = Record->EvalExpr(Code);
        }
        // The value is handed to the node as a variant; a code without data keeps the node's value
        // as it was.
        if (D) Node->GetData()->SetAsVariant(D->GetAsVariant());
      },
      nullptr);
  P->Evaluate();
  Ref<IKexData> R = P->GetResult();
  // A missing result gives a null variant.
  Value = R ? R->GetAsVariant() : Variant::Null();
}

}  // namespace VelaDBUnit
