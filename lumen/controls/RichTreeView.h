// A tree view with check boxes in three states, optional propagation of the
// states through the tree, events that can veto a change and report it, and
// click events per node. The view handles clicks on the check box and the
// space key itself (Qt's own tristate items cycle in another order and
// cannot be vetoed). The states live in the nodes; Qt never recreates the
// window, so nothing has to carry them across.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "LumenImageList.h"
#include "RichTreeStates.h"

class TRichTreeView;

class TRichTreeNode : public QTreeWidgetItem {
public:
  TRichTreeNode();
  ~TRichTreeNode() override;

  // The state without events: the state-image index is the state + 1; any
  // other index reads as unchecked.
  TRichCheckState GetCheckState() const;
  void SetCheckState(TRichCheckState Value);
  int GetStateIndex() const { return FStateIndex; }
  void SetStateIndex(int Value);

  std::string GetText() const;
  void SetText(const std::string& Value);
  // The caller's object for this node; not owned.
  void* Data = nullptr;
  // Index into the view's Images, -1 for none.
  int GetImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value);

  TRichTreeNode* GetParent() const { return static_cast<TRichTreeNode*>(parent()); }
  int Count() const { return childCount(); }
  TRichTreeNode* Item(int Index) const { return static_cast<TRichTreeNode*>(child(Index)); }
  bool Deleting() const { return FDeleting; }
  // Position in the depth-first order of all nodes of the view.
  int AbsoluteIndex() const;
  TRichTreeView* View() const;

  QVariant data(int Column, int Role) const override;

private:
  friend class TRichTreeNodes;
  friend class TRichTreeView;
  int FStateIndex = 1;
  int FImageIndex = -1;
  bool FDeleting = false;
};

// Makes a node; OnCreateNodeClass may replace it by a node of a subclass.
using TRichTreeNodeClass = std::function<TRichTreeNode*()>;

class TRichTreeNodes {
public:
  explicit TRichTreeNodes(TRichTreeView* Owner) : FOwner(Owner) {}

  TRichTreeNode* Add(const std::string& Text, void* Data = nullptr);  // a top-level node
  TRichTreeNode* AddChild(TRichTreeNode* Parent, const std::string& Text, void* Data = nullptr);
  void Delete(TRichTreeNode* Node);
  void Clear();

  // Nested; inside, state changes raise no events and do not propagate.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }

  // Every node, depth first.
  int Count() const;
  TRichTreeNode* Item(int AbsoluteIndex) const;
  TRichTreeNode* GetFirstNode() const;

  // Copies the other tree's nodes (text, data, image) and then every node's
  // check state by node index.
  void Assign(const TRichTreeNodes& Source);

private:
  TRichTreeNode* NewNode();
  TRichTreeView* FOwner;
  int FUpdateCount = 0;
};

class TRichTreeView : public QTreeWidget {
  Q_OBJECT
public:
  explicit TRichTreeView(QWidget* Parent = nullptr);
  ~TRichTreeView() override;

  TRichTreeNodes& Items() { return FItems; }
  const TRichTreeNodes& Items() const { return FItems; }

  // Published properties, in the system's order.
  bool GetAllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool Value);
  bool GetAuto3DCheck() const { return FAuto3DCheck; }
  void SetAuto3DCheck(bool Value);
  bool GetCheckboxes() const { return FCheckboxes; }
  void SetCheckboxes(bool Value);
  bool GetFlat() const { return FFlat; }
  void SetFlat(bool Value);
  TImageList* GetImages() const { return FImages; }
  void SetImages(TImageList* Value);
  int GetIndent() const { return indentation(); }
  void SetIndent(int Value) { setIndentation(Value); }

  std::function<void(TRichTreeView* Sender, TRichTreeNode* Node)> OnNodeClick;
  std::function<void(TRichTreeView* Sender, TRichTreeNode* Node)> OnNodeDblClick;
  std::function<void(TRichTreeView* Sender, TRichTreeNode* Node)> OnStateChanged;
  std::function<void(TRichTreeView* Sender, TRichTreeNode* Node, bool& AllowChange)> OnStateChanging;
  std::function<void(TRichTreeView* Sender, TRichTreeNodeClass& NodeClass)> OnCreateNodeClass;

  // Settings of a list-like tree (the select-project dialog).
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool GetRowSelect() const { return FRowSelect; }
  void SetRowSelect(bool Value);
  bool GetBorder() const { return frameShape() != QFrame::NoFrame; }
  void SetBorder(bool Value);

  TRichTreeNode* Selected() const;
  void SetSelected(TRichTreeNode* Node);

  bool IsChecked(const TRichTreeNode* Node) const;
  // With events and propagation, unless the nodes are inside BeginUpdate
  // or the view is propagating; a veto of OnStateChanging keeps the state.
  void SetCheckState(TRichTreeNode* Node, TRichCheckState Value);
  virtual void StateChanged(TRichTreeNode* Node, TRichCheckState OldState);

  // The state picture of each state index (0 is the blank placeholder).
  TImageList* StateImages() const { return FStateImages; }
  // Where the check box of a node is drawn, in viewport coordinates; empty
  // without check boxes or when the node is not shown.
  QRect StateIconRect(const TRichTreeNode* Node) const;

protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

private:
  friend class TRichTreeNode;
  friend class TRichTreeNodes;
  friend class TRichTreeItemDelegate;

  struct TAccess;
  bool AskStateChanging(TRichTreeNode* Node);
  // The user's toggle: unchecked, checked, then grayed when allowed.
  void ToggleByUser(TRichTreeNode* Node);
  void NodeAdded(TRichTreeNode* Node);
  void NodeDeleting(TRichTreeNode* Node);
  void StateDisplayChanged();
  void RebuildStateImages();
  TRichTreeNode* NodeAt(const QPoint& Pos) const;

  TRichTreeNodes FItems;
  bool FAllowGrayed = false;
  bool FAuto3DCheck = false;
  bool FCheckboxes = false;
  bool FFlat = false;
  bool FReadOnly = false;
  bool FRowSelect = false;
  bool FDestroying = false;
  QPointer<TImageList> FImages;
  TImageList* FStateImages = nullptr;  // owned, made on first need
  TRichCheckState FLastState = rcUnchecked;
  int FPropagating = 0;
};
