/*
 * Implements a QTreeWidget whose nodes each carry a state index (0 blank, 1 unchecked, 2 checked,
 * 3 grayed), drawn by a custom delegate as a picture in a strip before column 0. A left click on
 * that picture, a second click of a double click on it, or the space key runs one path: ask
 * OnStateChanging, cycle the index with ToggleByUser, then StateChanged, which reports the change
 * and, with Auto3DCheck, pushes the state to descendants and recomputes the ancestors through
 * RichTreeStates. The FPropagating counter and the collection's update count both keep the view
 * from repainting per node and from answering again while a batch runs. The collection adds nodes,
 * and the node destructor reports its removal, so the ancestors' states follow the tree's shape.
 */
#include "RichTreeView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

#include "LumenControlUtils.h"
#include "LumenGridThemes.h"
#include "SysUtils.h"

namespace {

// The check box picture is a 16 by 16 pixel square.
constexpr int StateImageSize = 16;
// The state picture and a gap before the node's own picture and text.
constexpr int StateColumnWidth = StateImageSize + 2;

// Used by both the delegate's painting and StateIconRect, so the hit test always matches the drawn
// box; e.g. a row at top 40 with height 20 gives a box at top 40 + (20 - 16) / 2 = 42, one pixel
// in from the left edge.
QRect StateRectIn(const QRect& ItemRect) {
  return QRect(ItemRect.left() + 1, ItemRect.top() + (ItemRect.height() - StateImageSize) / 2, StateImageSize,
               StateImageSize);
}

}  // namespace

// Draws the state picture in front of the item and the rest behind it, so
// the box and the hit test share one geometry.
class TRichTreeItemDelegate : public QStyledItemDelegate {
public:
  explicit TRichTreeItemDelegate(TRichTreeView* View) : QStyledItemDelegate(View), FView(View) {}

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem Opt(Option);
    // FStateImages only exists once RebuildStateImages has run, which SetCheckboxes(true) does, so
    // this check only matters before check boxes are first switched on.
    if (FView->FCheckboxes && Index.column() == 0 && FView->FStateImages) {
      // itemFromIndex is protected in QTreeWidget and is reached through the view's friend
      // declaration.
      if (auto* Node = static_cast<TRichTreeNode*>(FView->itemFromIndex(Index))) {
        const QRect Box = StateRectIn(Option.rect);
        FView->FStateImages->Draw(*Painter, Box.x(), Box.y(), Node->GetStateIndex());
      }
      // The base paint then draws the node's own picture and text 18 pixels to the right, clear of
      // the box.
      Opt.rect.setLeft(Opt.rect.left() + StateColumnWidth);
    }
    QStyledItemDelegate::paint(Painter, Opt, Index);
  }

  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize S = QStyledItemDelegate::sizeHint(Option, Index);
    // Adds the same 18 pixels the painter reserves, and raises the row to at least 18 pixels so
    // the 16 pixel box fits with a pixel above and below.
    if (FView->FCheckboxes && Index.column() == 0) {
      S.rwidth() += StateColumnWidth;
      S.setHeight(std::max(S.height(), StateImageSize + 2));
    }
    return S;
  }

private:
  TRichTreeView* FView;
};

// ---- nodes --------------------------------------------------------------------------

TRichTreeNode::TRichTreeNode() : QTreeWidgetItem(QTreeWidgetItem::UserType) {}

// The flag is set before the view is told, so tree walks run during the notice can recognize the
// node that is going; the node is still attached to its parent and view here, because the
// QTreeWidgetItem part is destroyed only after this body.
TRichTreeNode::~TRichTreeNode() {
  FDeleting = true;
  if (TRichTreeView* V = View()) V->NodeDeleting(this);
}

TRichTreeView* TRichTreeNode::View() const { return static_cast<TRichTreeView*>(treeWidget()); }

// Inverse of SetCheckState for indexes 1 to 3; the blank index 0 and any out-of-range index read
// as unchecked.
TRichCheckState TRichTreeNode::GetCheckState() const {
  switch (FStateIndex) {
    case 2: return rcChecked;
    case 3: return rcGrayed;
    default: return rcUnchecked;
  }
}

void TRichTreeNode::SetCheckState(TRichCheckState Value) { SetStateIndex(int(Value) + 1); }

void TRichTreeNode::SetStateIndex(int Value) {
  // Equal values return early, so they request no repaint.
  if (FStateIndex == Value) return;
  FStateIndex = Value;
  if (TRichTreeView* V = View()) V->StateDisplayChanged();
}

std::string TRichTreeNode::GetText() const { return text(0).toStdString(); }

void TRichTreeNode::SetText(const std::string& Value) { setText(0, QString::fromStdString(Value)); }

// emitDataChanged makes the view ask data() again for the decoration.
void TRichTreeNode::SetImageIndex(int Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  emitDataChanged();
}

// A linear depth-first walk; -1 when the node is in no view.
int TRichTreeNode::AbsoluteIndex() const {
  TRichTreeView* V = View();
  if (!V) return -1;
  int Index = 0;
  for (QTreeWidgetItemIterator It(V); *It; ++It, ++Index)
    if (*It == this) return Index;
  return -1;
}

QVariant TRichTreeNode::data(int Column, int Role) const {
  // The column-0 picture always comes from the view's image list; an index outside the list, or no
  // list, gives no picture.
  if (Role == Qt::DecorationRole && Column == 0) {
    TRichTreeView* V = View();
    if (V && V->GetImages() && FImageIndex >= 0 && FImageIndex < V->GetImages()->Count())
      return V->GetImages()->Get(FImageIndex);
    return QVariant();
  }
  return QTreeWidgetItem::data(Column, Role);
}

// ---- node collection ------------------------------------------------------------------

TRichTreeNode* TRichTreeNodes::NewNode() {
  // The default factory; OnCreateNodeClass gets it by reference and may replace it before the
  // single call below.
  TRichTreeNodeClass NodeClass = [] { return new TRichTreeNode; };
  if (FOwner->OnCreateNodeClass) FOwner->OnCreateNodeClass(FOwner, NodeClass);
  TRichTreeNode* Node = NodeClass();
  LUMEN_ASSERT(Node != nullptr, "TRichTreeNodes: the node class made no node");
  return Node;
}

TRichTreeNode* TRichTreeNodes::Add(const std::string& Text, void* Data) { return AddChild(nullptr, Text, Data); }

TRichTreeNode* TRichTreeNodes::AddChild(TRichTreeNode* Parent, const std::string& Text, void* Data) {
  TRichTreeNode* Node = NewNode();
  Node->SetText(Text);
  Node->Data = Data;
  // A null parent makes the node a top-level one.
  if (Parent)
    Parent->addChild(Node);
  else
    FOwner->addTopLevelItem(Node);
  // Called after insertion, so the new node already counts among its parent's children when the
  // parent's state is recomputed.
  FOwner->NodeAdded(Node);
  return Node;
}

// The node's destructor detaches it from the tree and, through NodeDeleting, updates the
// ancestors' states.
void TRichTreeNodes::Delete(TRichTreeNode* Node) { delete Node; }

void TRichTreeNodes::Clear() { FOwner->clear(); }

void TRichTreeNodes::BeginUpdate() {
  // Only the outermost BeginUpdate turns painting off and only the matching last EndUpdate turns
  // it back on; Updating() stays true in between, which suppresses events and propagation.
  if (FUpdateCount++ == 0) FOwner->setUpdatesEnabled(false);
}

void TRichTreeNodes::EndUpdate() {
  LUMEN_ASSERT(FUpdateCount > 0, "TRichTreeNodes.EndUpdate without BeginUpdate");
  if (--FUpdateCount == 0) FOwner->setUpdatesEnabled(true);
}

// Counts by walking every node, so it costs time linear in the tree's size; Item likewise walks up
// to the wanted index and returns nullptr for any index outside the range.
int TRichTreeNodes::Count() const {
  int N = 0;
  for (QTreeWidgetItemIterator It(FOwner); *It; ++It) ++N;
  return N;
}

TRichTreeNode* TRichTreeNodes::Item(int AbsoluteIndex) const {
  int Index = 0;
  for (QTreeWidgetItemIterator It(FOwner); *It; ++It, ++Index)
    if (Index == AbsoluteIndex) return static_cast<TRichTreeNode*>(*It);
  return nullptr;
}

TRichTreeNode* TRichTreeNodes::GetFirstNode() const {
  return static_cast<TRichTreeNode*>(FOwner->topLevelItem(0));
}

void TRichTreeNodes::Assign(const TRichTreeNodes& Source) {
  // Assigning a collection to itself would clear the source before copying.
  if (&Source == this) return;
  BeginUpdate();
  Clear();
  // A std::function so the lambda can call itself for the children; the child order is kept, so
  // both trees walk depth-first in the same node order. The Data pointers are shared, not copied.
  std::function<void(TRichTreeNode*, const TRichTreeNode*)> Copy = [&](TRichTreeNode* Parent,
                                                                      const TRichTreeNode* From) {
    TRichTreeNode* Node = AddChild(Parent, From->GetText(), From->Data);
    Node->SetImageIndex(From->GetImageIndex());
    for (int I = 0; I < From->Count(); ++I) Copy(Node, From->Item(I));
  };
  for (int I = 0; I < Source.FOwner->topLevelItemCount(); ++I)
    Copy(nullptr, static_cast<const TRichTreeNode*>(Source.FOwner->topLevelItem(I)));
  // States by node index: both trees now have the same shape.
  QTreeWidgetItemIterator To(FOwner);
  // States are copied raw through SetStateIndex, so no veto, event or propagation runs; the loop
  // stops at the shorter walk.
  for (QTreeWidgetItemIterator From(Source.FOwner); *From && *To; ++From, ++To)
    static_cast<TRichTreeNode*>(*To)->SetStateIndex(static_cast<TRichTreeNode*>(*From)->GetStateIndex());
  EndUpdate();
}

// ---- view ----------------------------------------------------------------------------------

struct TRichTreeView::TAccess {
  // Gives RichTreeStates access to the tree's shape and states, including the private state field.
  TRichTreeNode* Parent(TRichTreeNode* N) { return N->GetParent(); }
  int ChildCount(TRichTreeNode* N) { return N->Count(); }
  TRichTreeNode* Child(TRichTreeNode* N, int I) { return N->Item(I); }
  TRichCheckState Get(TRichTreeNode* N) { return N->GetCheckState(); }
  // Inside propagation the view repaints once at the end.
  void Set(TRichTreeNode* N, TRichCheckState S) { N->FStateIndex = int(S) + 1; }
  bool Deleting(TRichTreeNode* N) { return N->Deleting(); }
};

// One hidden-header column; uniform row heights let the view take every row's height from one size
// hint.
TRichTreeView::TRichTreeView(QWidget* Parent) : QTreeWidget(Parent), FItems(this) {
  setColumnCount(1);
  setHeaderHidden(true);
  setIndentation(19);
  setUniformRowHeights(true);
  setItemDelegate(new TRichTreeItemDelegate(this));
}

TRichTreeView::~TRichTreeView() {
  // Nodes are deleted while the view is still whole; they look at it.
  FDestroying = true;
  // FDestroying makes NodeAdded and NodeDeleting skip recomputing states for every node that clear
  // removes.
  clear();
}

void TRichTreeView::SetAllowGrayed(bool Value) {
  if (FAllowGrayed == Value) return;
  FAllowGrayed = Value;
  // Propagation needs the grayed state, so turning grayed off also turns Auto3DCheck off; the
  // image list is rebuilt with one image fewer or more.
  if (!Value) FAuto3DCheck = false;
  if (FCheckboxes) RebuildStateImages();
}

// Only sticks when grayed is already allowed, so AllowGrayed must be set before Auto3DCheck.
void TRichTreeView::SetAuto3DCheck(bool Value) { FAuto3DCheck = Value && FAllowGrayed; }

void TRichTreeView::SetCheckboxes(bool Value) {
  if (FCheckboxes == Value) return;
  FCheckboxes = Value;
  // Turning check boxes off keeps the images; the relayout picks up the changed width from
  // sizeHint.
  if (Value) RebuildStateImages();
  scheduleDelayedItemsLayout();
  viewport()->update();
}

void TRichTreeView::SetFlat(bool Value) {
  if (FFlat == Value) return;
  FFlat = Value;
  if (FCheckboxes) RebuildStateImages();
}

void TRichTreeView::SetImages(TImageList* Value) {
  if (FImages == Value) return;
  // FImages is a QPointer, so a deleted list reads as null here and is not disconnected.
  if (FImages) disconnect(FImages, nullptr, this, nullptr);
  FImages = Value;
  // The viewport is the connection's context, so the connection ends with the viewport.
  if (Value) connect(Value, &TImageList::Changed, viewport(), [this] { viewport()->update(); });
  scheduleDelayedItemsLayout();
  viewport()->update();
}

void TRichTreeView::SetReadOnly(bool Value) {
  FReadOnly = Value;
  setEditTriggers(Value ? QAbstractItemView::NoEditTriggers
                        : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

void TRichTreeView::SetRowSelect(bool Value) {
  FRowSelect = Value;
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(Value);
}

void TRichTreeView::SetBorder(bool Value) { setFrameShape(Value ? QFrame::StyledPanel : QFrame::NoFrame); }

// The current item, which need not be selected.
TRichTreeNode* TRichTreeView::Selected() const { return static_cast<TRichTreeNode*>(currentItem()); }

void TRichTreeView::SetSelected(TRichTreeNode* Node) { setCurrentItem(Node); }

void TRichTreeView::RebuildStateImages() {
  // Made once, owned by the view as its Qt parent, and refilled on each rebuild.
  if (!FStateImages) FStateImages = new TImageList(StateImageSize, StateImageSize, this);
  FStateImages->Clear();
  const QColor Back = palette().color(QPalette::Base);
  // Image 0 is a blank filled with the Base colour; images 1 to Last show the check box in state
  // Index - 1, giving four images with grayed and three without.
  const int Last = FAllowGrayed ? 3 : 2;
  for (int Index = 0; Index <= Last; ++Index) {
    QImage Image(StateImageSize, StateImageSize, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Back);
    if (Index > 0) {
      QPainter P(&Image);
      DrawCheckBox(P, TThemeRect(2, 1, 15, 14), Index - 1);
    }
    FStateImages->Add(Image);
  }
  viewport()->update();
}

QRect TRichTreeView::StateIconRect(const TRichTreeNode* Node) const {
  if (!FCheckboxes || !Node) return QRect();
  const QRect ItemRect = visualItemRect(Node);
  if (!ItemRect.isValid()) return QRect();
  return StateRectIn(ItemRect);
}

TRichTreeNode* TRichTreeView::NodeAt(const QPoint& Pos) const { return static_cast<TRichTreeNode*>(itemAt(Pos)); }

// False for null and for grayed nodes.
bool TRichTreeView::IsChecked(const TRichTreeNode* Node) const {
  return Node && Node->GetCheckState() == rcChecked;
}

bool TRichTreeView::AskStateChanging(TRichTreeNode* Node) {
  // Without a handler every change is allowed.
  bool Allow = true;
  if (OnStateChanging) OnStateChanging(this, Node, Allow);
  return Allow;
}

void TRichTreeView::SetCheckState(TRichTreeNode* Node, TRichCheckState Value) {
  if (!Node) return;
  // Inside an update or a propagation the state is set with no veto and no event.
  if (FItems.Updating() || FPropagating > 0) {
    Node->SetCheckState(Value);
    return;
  }
  const TRichCheckState Old = Node->GetCheckState();
  if (!AskStateChanging(Node)) return;
  Node->SetCheckState(Value);
  StateChanged(Node, Old);
}

void TRichTreeView::ToggleByUser(TRichTreeNode* Node) {
  // Images is the count of drawable states; with grayed, 1 goes to 2, 2 to 3, and 3 % 3 + 1 to 1;
  // without it, 1 goes to 2 and 2 to 1, and an index of 3 restarts at 1.
  const int Images = FAllowGrayed ? 3 : 2;
  // State indexes 1..Images cycle; anything else starts at unchecked.
  int Index = Node->GetStateIndex();
  Index = (Index >= 1 && Index <= Images) ? Index % Images + 1 : 1;
  Node->SetStateIndex(Index);
}

void TRichTreeView::StateChanged(TRichTreeNode* Node, TRichCheckState OldState) {
  if (!Node || Node->Deleting()) return;
  TRichCheckState Current = Node->GetCheckState();
  // FLastState is recorded even when nothing changed.
  FLastState = Current;
  if (Current == OldState) return;
  bool Checked = Current == rcChecked;
  if (FAuto3DCheck) {
    ++FPropagating;
    try {
      TAccess A;
      // A node the user has grayed becomes unchecked before propagation, so under Auto3DCheck
      // grayed is never kept by a direct change.
      if (Current == rcGrayed) {
        A.Set(Node, rcUnchecked);
        Checked = false;
      }
      RichTreeStates::PropagateDown(A, Node, Checked);
      RichTreeStates::RecomputeUpward(A, Node->GetParent());
    } catch (...) {
      --FPropagating;
      throw;
    }
    --FPropagating;
    viewport()->update();
  }
  // Reported with or without propagation, after the whole tree is settled.
  if (OnStateChanged) OnStateChanged(this, Node);
}

void TRichTreeView::NodeAdded(TRichTreeNode* Node) {
  // The ancestors are recomputed for each single added node; nothing is recomputed inside an
  // update, a propagation or the view's destruction.
  if (!FAuto3DCheck || FItems.Updating() || FPropagating > 0 || FDestroying) return;
  TAccess A;
  RichTreeStates::RecomputeUpward(A, Node->GetParent());
  viewport()->update();
}

void TRichTreeView::NodeDeleting(TRichTreeNode* Node) {
  if (!FAuto3DCheck || FItems.Updating() || FPropagating > 0 || FDestroying) return;
  TAccess A;
  RichTreeStates::RecomputeUpward(A, Node->GetParent());
  viewport()->update();
}

void TRichTreeView::StateDisplayChanged() {
  if (FPropagating == 0 && !FItems.Updating()) viewport()->update();
}

// Non-left buttons skip the box handling entirely.
void TRichTreeView::mousePressEvent(QMouseEvent* Event) {
  RunControlEvent([&] {
    if (Event->button() != Qt::LeftButton) {
      QTreeWidget::mousePressEvent(Event);
      return;
    }
    const QPoint Pos = Event->position().toPoint();
    TRichTreeNode* Node = NodeAt(Pos);
    // The state is taken before the toggle, so StateChanged can tell whether the press changed
    // anything; without a toggle the states are equal and it only records FLastState.
    const TRichCheckState Old = Node ? Node->GetCheckState() : rcUnchecked;
    if (Node && StateIconRect(Node).contains(Pos) && AskStateChanging(Node)) ToggleByUser(Node);
    // The base handler still runs after a toggle, so the press also moves the current item;
    // OnNodeClick also fires for presses outside the box.
    QTreeWidget::mousePressEvent(Event);
    if (Node && OnNodeClick) OnNodeClick(this, Node);
    StateChanged(Node, Old);
  });
}

void TRichTreeView::mouseDoubleClickEvent(QMouseEvent* Event) {
  RunControlEvent([&] {
    const QPoint Pos = Event->position().toPoint();
    TRichTreeNode* Node = NodeAt(Pos);
    // The base double-click handler is skipped here, so a double click on the box neither edits
    // nor expands the node.
    if (Event->button() == Qt::LeftButton && Node && StateIconRect(Node).contains(Pos)) {
      // The second click of a double click on the box is one more click.
      const TRichCheckState Old = Node->GetCheckState();
      if (AskStateChanging(Node)) ToggleByUser(Node);
      StateChanged(Node, Old);
      return;
    }
    QTreeWidget::mouseDoubleClickEvent(Event);
    // Reports the current item, which the base handler may have changed, not the node under the
    // cursor.
    if (Event->button() == Qt::LeftButton && OnNodeDblClick) OnNodeDblClick(this, Selected());
  });
}

void TRichTreeView::keyPressEvent(QKeyEvent* Event) {
  RunControlEvent([&] {
    TRichTreeNode* Node = Selected();
    if (Event->key() == Qt::Key_Space && FCheckboxes && Node && Event->modifiers() == Qt::NoModifier) {
      // Accepted even when the change is vetoed, so the base handler never sees the space.
      Event->accept();
      if (!AskStateChanging(Node)) return;
      const TRichCheckState Old = Node->GetCheckState();
      ToggleByUser(Node);
      StateChanged(Node, Old);
      return;
    }
    QTreeWidget::keyPressEvent(Event);
  });
}
