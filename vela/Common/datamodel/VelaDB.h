// The non-visual components that put engine data on forms: view providers
// that hand out an engine view, the data source component that joins them
// into one data source, and the handlers that keep "@" variables, component
// states and record expressions current.
//
// The components are QObjects so that forms and the grid own and find them
// as Qt objects: the owner is the parent, the Name the object name. Form
// reading is an explicit loading state ended by Loaded. Components tell
// their listeners of activation, update brackets, deactivation and
// destruction through one synchronous notification (WM_VELADBNOTIFY),
// walked over a snapshot so that listeners may come and go meanwhile.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "KexIntf.h"
#include "VelaDataSource.h"
#include "VelaIntf.h"

// The engine has an internal class of the same name as TVelaView; where tests
// and benchmarks link the engine's code into the program, this namespace
// keeps the two apart without changing how the components are named.
inline namespace VelaDBUnit {

class TVelaDBComponent;
class TVelaDBDataSource;
class TVelaTableProvider;
class TVelaViewProviderItem;
class TVelaDataSourceVarHandler;

// Message id placed in TVelaDBNotifyMessage::Msg; listeners tell this notification apart by it,
// and the kind travels separately in LParam.
constexpr int WM_VELADBNOTIFY = 0x0FB8;
// The kinds a component sends through Notify; each becomes the message's LParam. BEGINUPDATE and
// ENDUPDATE come as a pair around a change.
constexpr int VELADB_ACTIVATED = 1;
constexpr int VELADB_BEGINUPDATE = 2;
constexpr int VELADB_ENDUPDATE = 3;
constexpr int VELADB_DEACTIVATED = 4;
constexpr int VELADB_DESTROYING = 5;

// Passed to listeners by non-const reference, so a listener can write Result for the sender to
// read after the call. WParam is a plain pointer and does not keep the sender alive.
struct TVelaDBNotifyMessage {
  int Msg = WM_VELADBNOTIFY;
  TVelaDBComponent* WParam = nullptr;  // the sender
  int LParam = 0;                      // the kind
  int Result = 0;
};

// Whatever handles WM_VELADBNOTIFY.
class IVelaDBListener {
public:
  // Called synchronously from the sender's notification, so work done here runs before the
  // sender's call returns.
  virtual void VelaDBNotify(TVelaDBNotifyMessage& Message) = 0;

protected:
  // Protected and non-virtual, so a listener can never be deleted through an IVelaDBListener
  // pointer; the owning type controls its lifetime.
  ~IVelaDBListener() = default;
};

using TVelaLogCommandEvent = std::function<void(QObject* Sender, IVelaModel* AModel, IVelaCommand* ACommand,
                                                std::string& AUndoPrompt, std::string& ARedoPrompt,
                                                bool& AHandled)>;

// Every component is both a sender with its own listener list and a listener, so components can be
// chained, for example a view listening to its table provider.
class TVelaDBComponent : public QObject, public IVelaDBListener {
  Q_OBJECT
public:
  explicit TVelaDBComponent(QObject* Owner);
  ~TVelaDBComponent() override;

  // The list holds raw pointers and owns nothing; a listener must remove itself before it is
  // destroyed, or the sender will call into freed memory.
  void AddListener(IVelaDBListener* Listener);
  void RemoveListener(IVelaDBListener* Listener);
  bool HasListener(IVelaDBListener* Listener) const;
  // Wraps Kind in a TVelaDBNotifyMessage with this component as WParam and hands it to the
  // listeners.
  void Notify(int Kind);
  void NotifyDeactivated() { Notify(VELADB_DEACTIVATED); }
  void NotifyDestroying() { Notify(VELADB_DESTROYING); }
  // The hook subclasses override to react to another component's notification, receiving the
  // sender and kind; TVelaView and TVelaDBDataSource override it.
  virtual void ComponentNotify(TVelaDBComponent* Sender, int Kind);
  void VelaDBNotify(TVelaDBNotifyMessage& Message) override;

  std::string GetName() const { return objectName().toStdString(); }
  QObject* GetOwner() const { return parent(); }
  // In place of form reading: setters only store while loading; Loaded
  // ends the state and acts on what was stored.
  bool IsLoading() const { return FLoading; }
  // Loaded is virtual, so subclasses that override it must call this base version; otherwise
  // FLoading stays true and setters keep only storing.
  void BeginLoading() { FLoading = true; }
  virtual void Loaded() { FLoading = false; }

private:
  // Not owned; see AddListener.
  std::vector<IVelaDBListener*> FListeners;
  bool FLoading = false;
  bool FDestroyingSent = false;
};

// Abstract source of one engine view; the Active property maps to GetActive and the pure
// SetActive, so each subclass decides what setting it means.
class TVelaViewProvider : public TVelaDBComponent {
  Q_OBJECT
  Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
public:
  using TVelaDBComponent::TVelaDBComponent;

  virtual void Open() = 0;
  virtual QObject* GetModelComponent() = 0;
  // Output is by reference, and an empty Ref is a valid result, for example when a proxy has been
  // given nothing.
  virtual void GetView(Ref<IVelaView>& View) = 0;
  virtual void SetActive(bool Value) = 0;
  // By default a provider reports no database or table name and clears the string, so callers get
  // an empty name rather than stale text.
  virtual void GetDatabaseName(std::string& Name) { Name.clear(); }
  virtual void GetTableName(std::string& Name) { Name.clear(); }

  void Refresh();
  Ref<IVelaTable> GetTable();
  Ref<IVelaModel> GetModel();
  // FActive is the requested state; FOpened records what Open achieved. In the proxies, for
  // example, Open leaves FOpened false when no table or view was given.
  bool GetActive() const { return FActive; }
  bool GetOpened() const { return FOpened; }

protected:
  // The common course of SetActive: stored while loading, Open when set,
  // else deactivated, told and Release'd.
  void ChangeActive(bool Value, const std::function<void()>& Release);

  bool FActive = false;
  bool FOpened = false;
};

// Provides an engine table; GetView hands out the table itself as the view.
class TVelaTableProvider : public TVelaViewProvider {
  Q_OBJECT
public:
  using TVelaViewProvider::TVelaViewProvider;
  void GetView(Ref<IVelaView>& View) override { View = FTable; }
  void SetActive(bool Value) override;
  void GetDatabaseName(std::string& Name) override;
  void GetTableName(std::string& Name) override;
  const Ref<IVelaTable>& GetProvidedTable() const { return FTable; }

protected:
  // Shared with subclasses; TVelaTableProxy::Open tests it to set FOpened.
  Ref<IVelaTable> FTable;
};

// A table handed over from code.
class TVelaTableProxy : public TVelaTableProvider {
  Q_OBJECT
public:
  using TVelaTableProvider::TVelaTableProvider;
  // Opening succeeds only if SetTable has stored a non-empty table; with an empty Ref, FOpened
  // stays false.
  void Open() override { FOpened = bool(FTable); }
  QObject* GetModelComponent() override { return nullptr; }
  // The Active property has no effect on a proxy; its state follows what is handed over from code.
  void SetActive(bool) override {}
  void SetTable(const Ref<IVelaTable>& Table);
};

// A view handed over from code.
class TVelaViewProxy : public TVelaViewProvider {
  Q_OBJECT
public:
  using TVelaViewProvider::TVelaViewProvider;
  void Open() override { FOpened = bool(FView); }
  QObject* GetModelComponent() override { return nullptr; }
  void GetView(Ref<IVelaView>& View) override { View = FView; }
  void SetActive(bool) override {}
  void GetDatabaseName(std::string& Name) override;
  void GetTableName(std::string& Name) override;
  void SetView(const Ref<IVelaView>& View);

private:
  // Two references are kept, but only FView is handed out by GetView and tested by Open.
  Ref<IVelaView> FGiven;
  Ref<IVelaView> FView;
};

class TVelaViewParam;

// Implemented by TVelaView so that a parameter's owner can learn when that parameter changes; the
// IID lets it be looked up as an interface.
class IVelaViewParamObserver {
public:
  static constexpr TGUID IID = MakeGUID("{A345C4AE-B252-4133-9D4D-B6D78B0105EF}");
  virtual void ParameterChanged(TVelaViewParam* Param) = 0;

protected:
  ~IVelaViewParamObserver() = default;
};

class TVelaView;

// One name and value pair with a back-pointer to its view; the setters live elsewhere, and the
// view is the observer that reacts to changes.
class TVelaViewParam {
public:
  explicit TVelaViewParam(TVelaView* View) : FView(View) {}
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value);
  const std::string& GetValue() const { return FValue; }
  void SetValue(const std::string& Value);
  std::string GetDisplayName() const { return FName; }
  // Writes the fields directly, bypassing SetName and SetValue, so copying does not go through the
  // setters. The destination keeps its own FView.
  void AssignTo(TVelaViewParam& Dest) const {
    Dest.FName = FName;
    Dest.FValue = FValue;
  }

private:
  TVelaView* FView;
  std::string FName;
  std::string FValue;
};

// Owns its parameters through unique_ptr; pointers returned by Add, FindParam and GetItem stay
// valid until Clear or the collection's destruction.
class TVelaViewParameters {
public:
  explicit TVelaViewParameters(TVelaView* View) : FView(View) {}
  TVelaViewParam* Add();
  TVelaViewParam* FindParam(const std::string& Name) const;
  TVelaViewParam* GetItem(int Index) const;
  int GetCount() const { return int(FItems.size()); }
  // Destroys every parameter, so any pointer obtained earlier dangles afterwards.
  void Clear() { FItems.clear(); }
  // The design-time editor's columns.
  int GetAttrCount() const { return 2; }
  // Any index other than 0 yields "AValue": GetAttr(1) and GetAttr(7) both return it, so callers
  // must keep Index below GetAttrCount.
  std::string GetAttr(int Index) const { return Index == 0 ? "Name" : "AValue"; }
  std::string GetItemAttr(int Attr, int Item) const;

private:
  TVelaView* FView;
  std::vector<std::unique_ptr<TVelaViewParam>> FItems;
};

// A live or static filtered view of a table provider; '@' variables in the
// filter follow the data they name.
class TVelaView : public TVelaViewProvider, public IVelaViewParamObserver {
  Q_OBJECT
public:
  explicit TVelaView(QObject* Owner);
  ~TVelaView() override;

  void Open() override;
  QObject* GetModelComponent() override;
  // Hands out FEngineView, not the table provider's table, so callers receive the filtered view.
  void GetView(Ref<IVelaView>& View) override { View = FEngineView; }
  void SetActive(bool Value) override;
  void GetDatabaseName(std::string& Name) override;
  void GetTableName(std::string& Name) override;
  void Loaded() override;
  void ComponentNotify(TVelaDBComponent* Sender, int Kind) override;
  void ParameterChanged(TVelaViewParam* Param) override;

  // Not owned; the view holds a plain pointer to the provider it filters.
  TVelaTableProvider* GetTableProvider() const { return FTable; }
  void SetTable(TVelaTableProvider* Value);
  const std::string& GetFilter() const { return FFilter; }
  void SetFilter(const std::string& Value);
  bool GetIsStaticView() const { return FIsStaticView; }
  void SetIsStaticView(bool Value);
  TVelaViewParameters& GetParameters() { return FParameters; }
  // The filter as computed, kept apart from FFilter, which is the text as set.
  const std::string& GetFilterText() const { return FFilterText; }
  const Ref<IVelaView>& GetEngineView() const { return FEngineView; }
  // Returns the raw pointer from FFilterHandler; it does not keep the handler alive.
  TVelaDataSourceVarHandler* GetFilterHandler() const { return FFilterHandler.get(); }

private:
  // Has the exact signature of TVelaQueryVarValueEvent, so it can serve as a handler's
  // OnQueryValue and answer variable codes from this view's parameters.
  void ParameterValue(const std::string& Code, std::string& Value, bool& Handled);
  void FilterChanged();
  void RefreshFilter();
  std::string ComputeFilterText();

  TVelaTableProvider* FTable = nullptr;
  std::string FFilter;
  bool FIsStaticView = false;
  // Member by value, constructed with this view as its owner; the view must outlive every
  // parameter pointer it hands out.
  TVelaViewParameters FParameters;
  Ref<TVelaDataSourceVarHandler> FFilterHandler;
  std::string FFilterText;
  // The engine-side view given to consumers through GetView.
  Ref<IVelaView> FEngineView;
};

// --- the data source component

class TVelaComponentList {
public:
  explicit TVelaComponentList(TVelaDBDataSource* DataSource);
  virtual ~TVelaComponentList() = default;
  virtual QObject* CreateItem() = 0;
  TVelaDBDataSource* GetDataSource() const { return FDataSource; }

protected:
  // A back-pointer, not owned. TVelaDBDataSource holds its list by value, so the list never
  // outlives its data source.
  TVelaDBDataSource* FDataSource;
};

// Holds the view provider items of one data source in order; an item's index is its position in
// FItems.
class TVelaViewProviderList : public TVelaComponentList {
public:
  using TVelaComponentList::TVelaComponentList;
  ~TVelaViewProviderList() override;
  QObject* CreateItem() override;
  // Reports success as a bool, with a message in Msg for the caller to show.
  bool Validate(std::string& Msg) const;
  TVelaViewProviderItem* FindByViewName(const std::string& Name) const;
  int GetCount() const { return int(FItems.size()); }
  TVelaViewProviderItem* GetItem(int Index) const;
  int IndexOf(const TVelaViewProviderItem* Item) const;
  void Remove(TVelaViewProviderItem* Item);
  void OpenAll();
  void CloseAll();

private:
  friend class TVelaViewProviderItem;
  friend class TVelaDBDataSource;
  // Raw pointers; the friend declarations let items and the data source edit this vector directly.
  std::vector<TVelaViewProviderItem*> FItems;
};

class TVelaComponentItem : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  TVelaComponentList* GetList() const { return FList; }

protected:
  TVelaComponentList* FList = nullptr;
};

// One entry of a data source: a view provider plus master, filter and tree key settings. It
// listens to its provider through VelaDBNotify.
class TVelaViewProviderItem : public TVelaComponentItem, public IVelaDBListener {
  Q_OBJECT
public:
  explicit TVelaViewProviderItem(QObject* Owner);
  ~TVelaViewProviderItem() override;

  void Assign(const TVelaViewProviderItem& Source);
  void SetParentComponent(TVelaDBDataSource* Value);
  TVelaDBDataSource* GetParentComponent() const { return GetDataSource(); }
  // An item counts as parented only while its list's data source is set.
  bool HasParent() const { return GetDataSource() != nullptr; }
  int GetIndex() const;
  TVelaDBDataSource* GetDataSource() const;
  void GetView(Ref<IVelaView>& View);
  // Fetches the view of the item chosen by FMasterIndex.
  void GetMasterView(Ref<IVelaView>& View);
  std::string GetTableName();
  void Open();
  void Close();
  void VelaDBNotify(TVelaDBNotifyMessage& Message) override;

  // Starts at -1.
  int GetMasterIndex() const { return FMasterIndex; }
  void SetMasterIndex(int Value);
  TVelaViewProvider* GetViewProvider() const { return FView; }
  void SetView(TVelaViewProvider* Value);
  const std::string& GetFilter() const { return FFilter; }
  void SetFilter(const std::string& Value);
  bool GetIsDefault() const { return FIsDefault; }
  void SetIsDefault(bool Value);
  bool GetIsTree() const { return FIsTree; }
  void SetIsTree(bool Value);
  bool GetIsTreeWithMasterView() const { return FIsTreeWithMasterView; }
  void SetIsTreeWithMasterView(bool Value);
  const std::string& GetForeignKeyFieldName() const { return FForeignKeyFieldName; }
  void SetForeignKeyFieldName(const std::string& Value);
  const std::string& GetMasterPrimaryKeyFieldName() const { return FMasterPrimaryKeyFieldName; }
  void SetMasterPrimaryKeyFieldName(const std::string& Value);
  const std::string& GetParentKeyFieldName() const { return FParentKeyFieldName; }
  void SetParentKeyFieldName(const std::string& Value);
  const std::string& GetPrimaryKeyFieldName() const { return FPrimaryKeyFieldName; }
  void SetPrimaryKeyFieldName(const std::string& Value);
  TVelaView* GetInternalView() const { return FInternalView; }
  bool GetOpened() const { return FOpened; }

private:
  friend class TVelaViewProviderList;
  bool IsLoading() const;
  void MarkStructureChanged();
  // Takes the target field by reference, so the four key-name setters share one course of storing
  // and marking the structure changed.
  void SetKeyName(std::string& Field, const std::string& Value);

  int FMasterIndex = -1;
  TVelaViewProvider* FView = nullptr;
  std::string FFilter;
  // These three flags start true, so a new item is the default, is a tree, and is a tree with its
  // master view until changed.
  bool FIsDefault = true;
  bool FIsTree = true;
  bool FIsTreeWithMasterView = true;
  std::string FForeignKeyFieldName, FMasterPrimaryKeyFieldName, FParentKeyFieldName, FPrimaryKeyFieldName;
  TVelaView* FInternalView = nullptr;
  bool FOpened = false;
};

// Wraps one TVelaDataSource and joins its items' views into it. Many members below forward to
// FDataSource without a null check, so they require the wrapped source to exist.
class TVelaDBDataSource : public TVelaDBComponent {
  Q_OBJECT
  Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
public:
  explicit TVelaDBDataSource(QObject* Owner);
  ~TVelaDBDataSource() override;

  virtual void SetActive(bool Value);
  virtual void Open();
  void Close();
  void Refresh();
  void ComponentNotify(TVelaDBComponent* Sender, int Kind) override;
  void Loaded() override;

  bool GetActive() const { return FActive; }
  bool GetOpened() const { return FOpened; }
  int GetUpdateCount() const { return FUpdateCount; }
  bool GetStructureChanged() const { return FStructureChanged; }
  TVelaViewProviderList& GetItems() { return FItems; }
  TVelaDataSource* GetDataSource() const { return FDataSource.get(); }
  // Returns the same object as GetDataSource, seen through its IVelaDataSourceNotifier interface,
  // which is where observers attach.
  IVelaDataSourceNotifier* GetNotifier() const { return FDataSource.get(); }

  // Forwarding calls dereference FDataSource directly; calling them with no wrapped source is
  // undefined.
  Ref<IVelaRecord> GetCurrentRecord() { return FDataSource->GetCurrentRecord(); }
  int GetCurrentRow() { return FDataSource->GetCurrentRow(); }
  void SetCurrentRow(int Row);
  TVelaRowNodes* GetRowNodes() { return FDataSource->GetRowNodes(); }
  TVelaViewNodes* GetViewNodes() { return FDataSource->GetViewNodes(); }
  bool CanChangeRecord(const Ref<IVelaRecord>& NewRecord) { return FDataSource->CanChangeRecord(NewRecord); }
  TVelaCursorMoveKind GetCursorMoveKind() { return FDataSource->GetCursorMoveKind(); }
  void SetCursorMoveKind(TVelaCursorMoveKind Value) { FDataSource->SetCursorMoveKind(Value); }
  bool HasTreeStructure();
  Ref<IVelaModel> GetCurrentModel();
  QObject* GetCurrentModelComponent();
  void MarkStructureChanged();
  void SetChildOrder(TVelaViewProviderItem* Child, int Order);

  // The wrapped data source's events, with this component as Sender.
  std::function<void(QObject* Sender, IVelaRecord* AOldRecord, IVelaRecord* ANewRecord, bool& AllowChange)>
      OnRecordChanging;
  std::function<void(QObject* Sender, IVelaRecord* ARecord)> OnRecordChange;
  std::function<void(QObject* Sender)> OnCursorMoved;

private:
  void BuildViewNodes();
  TVelaViewProviderItem* CurrentItem();

  bool FActive = false;
  bool FOpened = false;
  int FUpdateCount = 0;
  bool FStructureChanged = false;
  // Reference-counted; GetDataSource and GetNotifier hand out raw pointers that stay valid only
  // while this reference holds the object.
  Ref<TVelaDataSource> FDataSource;
  // By value; its only constructor needs the data source pointer, so it is built with this
  // component.
  TVelaViewProviderList FItems;
};

// Command-log hook: no provider of this system has a model component, so
// the grid's calls return at once.
Ref<IVelaModel> GetComponentModel(QObject* ModelComponent);
void FetchAndLogCommand(QObject* Sender, QObject* ModelComponent, bool AutoFetch);

// --- "@" variables

struct TVelaDBVarCodeInfo {
  TVelaDBDataSource* DataSource = nullptr;
  TVelaViewProvider* View = nullptr;
  std::string FieldName;
};

using TVelaUnresolvedVarCodeProc = std::function<void(void* Data, const std::string& Code, TVelaDBVarCodeInfo& Info)>;
using TVelaQueryVarValueEvent = std::function<void(const std::string& Code, std::string& Value, bool& Handled)>;

// The expression engine whose parser finds and rewrites variables; the
// default engine unless a caller (a test) puts another in its place.
Ref<IKexEngine> VelaDBKexEngine();
// Takes a factory rather than an engine, so each VelaDBKexEngine call asks the provider afresh.
void SetVelaDBKexEngine(std::function<Ref<IKexEngine>()> Provider);

// Components that variables may name before any other look-up.
void RegisterVarComponent(const std::string& Name, QObject* Component);
void UnregisterVarComponent(const std::string& Name);
// Form roots the shell registers (every form on the screen); sought by name.
void RegisterVarRoot(QObject* Root);
void UnregisterVarRoot(QObject* Root);

// Fills Info and reports through the bool whether the code was resolved; the unresolved procedure
// and its data pointer are optional.
bool ResolveVarCode(QObject* Owner, const std::string& Code, TVelaDBVarCodeInfo& Info,
                    const TVelaUnresolvedVarCodeProc& UnresolvedProc = {}, void* UnresolvedData = nullptr);
void CollectVarCodes(QObject* Owner, const std::string& Text, std::vector<std::string>& Codes,
                     const TVelaUnresolvedVarCodeProc& UnresolvedProc = {}, void* UnresolvedData = nullptr);
void ReplaceVarCodes(QObject* Owner, const std::string& Text, const std::vector<std::string>& Values,
                     std::string& Result, const TVelaUnresolvedVarCodeProc& UnresolvedProc = {},
                     void* UnresolvedData = nullptr);
bool VarCodeIsList(const TVelaDBVarCodeInfo& Info);

// An expression with '@' variables kept current: it watches the data
// sources it names and says when the values may have changed.
class TVelaDataSourceVarHandler : public TLumenRefCntIntfObject,
                                  public IVelaDataSourceObserver,
                                  public IVelaDBListener {
public:
  TVelaDataSourceVarHandler(QObject* Owner, TVelaUnresolvedVarCodeProc UnresolvedProc, void* UnresolvedData,
                            TVelaQueryVarValueEvent OnQueryValue, std::function<void(TVelaDataSourceVarHandler*)> OnChange,
                            const std::string& Expression);
  ~TVelaDataSourceVarHandler() override;

  void Clear();
  void SetExpression(const std::string& Text);
  const std::string& GetExpression() const { return FExpression; }
  bool CanEvaluate();
  std::string GetExprText();
  Ref<IKexData> Evaluate();
  int GetVarCodeCount() const { return int(FCodes.size()); }
  const TVelaDBVarCodeInfo& GetVarCodeInfo(int Index) const;
  const std::string& GetVarCode(int Index) const;
  // Takes the caller's Ref by reference so it can release the handler and reset that reference in
  // one step.
  static void FreeHandler(Ref<TVelaDataSourceVarHandler>& Handler);

  // Public and replaceable after construction, like OnChange.
  TVelaQueryVarValueEvent OnQueryValue;
  std::function<void(TVelaDataSourceVarHandler*)> OnChange;

  void RecordChanging(IVelaRecord*, IVelaRecord*, bool&) override {}
  void RecordChanged(IVelaRecord*) override { Rebind(true); }
  void CurrentRowChanged(int) override {}
  void VelaDBNotify(TVelaDBNotifyMessage& Message) override;

private:
  void Init();
  void Rebind(bool CallOnChange);
  void ReleaseEvaluators();
  std::vector<TVelaDBDataSource*> DistinctDataSources() const;
  std::string Literal(int Index);

  QObject* FOwner;
  TVelaUnresolvedVarCodeProc FUnresolvedProc;
  void* FUnresolvedData;
  std::string FExpression;
  // Parallel to FInfos: GetVarCode(i) and GetVarCodeInfo(i) describe the same variable.
  std::vector<std::string> FCodes;
  std::vector<TVelaDBVarCodeInfo> FInfos;
  std::vector<Ref<IVelaExprEvaluator>> FEvaluators;
  std::vector<Ref<IInterface>> FCarriers;
  // Data sources this handler is attached to, as plain pointers; DistinctDataSources yields each
  // source once even when several codes name it.
  std::vector<TVelaDBDataSource*> FAttached;
};

// Used when the component has no Boolean property of the state's name; the handler then sets the
// state through this interface.
class IVelaComponentStateSetter : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{0061995B-3B3F-4E80-B3DA-2E278DFC6566}");
  virtual void SetComponentState(const std::string& StateName, bool Value) = 0;
};

// Binds a Boolean state of a component to an expression over a data source:
// a Boolean Qt property of that name when the component has one, else the
// setter.
class TVelaComponentStateHandler : public TLumenRefCntIntfObject,
                                   public IVelaDataSourceObserver,
                                   public IVelaDBListener {
public:
  // Builds the handler and binds it to DataSource and Expression in one call; the constructor
  // alone leaves it unbound until SetExpression.
  static Ref<TVelaComponentStateHandler> CreateHandler(QObject* Component, const std::string& StateName,
                                                       const Ref<IVelaComponentStateSetter>& Setter,
                                                       bool DefaultValue, TVelaQueryVarValueEvent OnQueryValue,
                                                       TVelaDBDataSource* DataSource, const std::string& Expression);
  TVelaComponentStateHandler(QObject* Component, const std::string& StateName,
                             const Ref<IVelaComponentStateSetter>& Setter, bool DefaultValue,
                             TVelaQueryVarValueEvent OnQueryValue);
  ~TVelaComponentStateHandler() override;

  void SetExpression(TVelaDBDataSource* DataSource, const std::string& Expression);
  static void FreeHandler(Ref<TVelaComponentStateHandler>& Handler);
  bool GetCurrentValue() const { return FCurrentValue; }
  const std::string& GetExprText() const { return FExprText; }

  TVelaQueryVarValueEvent OnQueryValue;

  void RecordChanging(IVelaRecord*, IVelaRecord*, bool&) override {}
  // Each record change re-evaluates the expression and applies the result to the component.
  void RecordChanged(IVelaRecord*) override { Evaluate(); }
  void CurrentRowChanged(int) override {}
  void VelaDBNotify(TVelaDBNotifyMessage& Message) override;

private:
  void Bind();
  void Unbind();
  void Refresh();
  void Evaluate();
  void Apply(bool Value);
  void DropRecordEvaluator();

  QObject* FComponent;
  std::string FStateName;
  TVelaDBDataSource* FDataSource = nullptr;
  std::string FExpression;
  Ref<IVelaComponentStateSetter> FSetter;
  // Separate from FCurrentValue, which holds the last applied state that GetCurrentValue reports.
  bool FDefaultValue;
  bool FCurrentValue;
  // A Qt meta-property index; -1 is what QMetaObject::indexOfProperty returns when there is no
  // such property, and here it stands for using FSetter instead.
  int FPropIndex = -1;
  Ref<TVelaDataSourceVarHandler> FVarHandler;
  std::string FExprText;
  // Kept together with FEvaluatorRecord; DropRecordEvaluator is the private step that releases
  // them.
  Ref<IVelaExprEvaluator> FRecordEvaluator;
  Ref<IVelaRecord> FEvaluatorRecord;
};

// Evaluates an expression once over a record, with '@' variables and
// constants of the record's schema, database and model.
class TVelaDBEvaluator {
public:
  static void Evaluate(QObject* Owner, const std::string& Expression, Variant& Value, const Ref<IVelaRecord>& Record);
};

}  // namespace VelaDBUnit
