// The tri-state rules of the rich tree view, kept apart from any window:
// a node's check state pushed down to its descendants, and ancestors
// recomputed from their children. They run over any tree through an access
// object with these members:
//   TNode* Parent(TNode*); int ChildCount(TNode*); TNode* Child(TNode*, int);
//   TRichCheckState Get(TNode*); void Set(TNode*, TRichCheckState);
//   bool Deleting(TNode*)  -- a node being deleted no longer counts.
#pragma once

enum TRichCheckState { rcUnchecked = 0, rcChecked = 1, rcGrayed = 2 };

namespace RichTreeStates {

enum TDescendantsState { dsNone, dsAllChecked, dsAllUnchecked, dsMixed };

template <class TAccess, class TNode>
void CollectDescendants(TAccess& A, TNode* Node, bool& AnyChecked, bool& AnyUnchecked, bool& AnyGrayed) {
  const int Count = A.ChildCount(Node);
  for (int I = 0; I < Count && !AnyGrayed; ++I) {
    TNode* Child = A.Child(Node, I);
    switch (A.Get(Child)) {
      case rcChecked: AnyChecked = true; break;
      case rcGrayed: AnyGrayed = true; break;
      default: AnyUnchecked = true; break;
    }
    if (AnyChecked && AnyUnchecked) return;
    CollectDescendants(A, Child, AnyChecked, AnyUnchecked, AnyGrayed);
  }
}

// What all descendants of Node are together; a grayed one makes them mixed.
template <class TAccess, class TNode>
TDescendantsState DescendantsState(TAccess& A, TNode* Node) {
  if (A.ChildCount(Node) == 0) return dsNone;
  bool AnyChecked = false, AnyUnchecked = false, AnyGrayed = false;
  CollectDescendants(A, Node, AnyChecked, AnyUnchecked, AnyGrayed);
  if (AnyGrayed || (AnyChecked && AnyUnchecked)) return dsMixed;
  return AnyChecked ? dsAllChecked : dsAllUnchecked;
}

template <class TAccess, class TNode>
void SetDescendants(TAccess& A, TNode* Node, TRichCheckState State) {
  const int Count = A.ChildCount(Node);
  for (int I = 0; I < Count; ++I) {
    TNode* Child = A.Child(Node, I);
    A.Set(Child, State);
    SetDescendants(A, Child, State);
  }
}

// Every descendant takes Checked, unless they all hold it already.
template <class TAccess, class TNode>
void PropagateDown(TAccess& A, TNode* Node, bool Checked) {
  const TDescendantsState S = DescendantsState(A, Node);
  if (Checked ? S == dsAllChecked : (S == dsAllUnchecked || S == dsNone)) return;
  SetDescendants(A, Node, Checked ? rcChecked : rcUnchecked);
}

// The state its direct children give a node: all checked, checked; all
// unchecked or none, unchecked; anything else, grayed.
template <class TAccess, class TNode>
TRichCheckState StateFromChildren(TAccess& A, TNode* Node) {
  bool AnyChecked = false, AnyUnchecked = false;
  const int Count = A.ChildCount(Node);
  for (int I = 0; I < Count; ++I) {
    TNode* Child = A.Child(Node, I);
    if (A.Deleting(Child)) continue;
    switch (A.Get(Child)) {
      case rcChecked: AnyChecked = true; break;
      case rcGrayed: return rcGrayed;
      default: AnyUnchecked = true; break;
    }
    if (AnyChecked && AnyUnchecked) return rcGrayed;
  }
  return AnyChecked ? rcChecked : rcUnchecked;
}

// Recomputes Node and every ancestor of it up to the root.
template <class TAccess, class TNode>
void RecomputeUpward(TAccess& A, TNode* Node) {
  for (; Node; Node = A.Parent(Node)) A.Set(Node, StateFromChildren(A, Node));
}

}  // namespace RichTreeStates
