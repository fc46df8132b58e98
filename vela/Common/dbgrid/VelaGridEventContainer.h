// The multicast events of the data-bound grid. Each published event is an
// ordered list of handlers whose first place belongs to the handler set
// through the event property (the primary one); firing calls them in order
// until one reports that it handled the event. One list template serves
// every event type; the lists keep the names the grid's events are known by.
//
// Firing walks a copy of the handlers, so a handler that changes the list
// changes the next firing, not this one. Values the events carry as
// records (rectangles, coordinates) reach the handlers as copies taken
// before the first handler runs.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "LumenGridTypes.h"
#include "VelaException.h"
#include "VelaIntf.h"

class TVelaDBCustomFieldSetting;
// The tree-view popup of the in-place editor and its nodes.
class QTreeWidget;
class QTreeWidgetItem;

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// What the base of every list keeps apart from the handlers.
class TVelaGridEventList {
public:
  bool HasPrimary() const { return FHasPrimary; }

protected:
  // "下标访问越界" (code 50) outside 0..Count-1.
  static void CheckIndex(int Index, int Count);
  bool FHasPrimary = false;
};

namespace VelaGridEvents {

// How a parameter reaches the handlers: records by value (a copy per
// firing), everything else as declared.
template <class T>
struct TFireArg {
  using Type = T;
};
template <>
struct TFireArg<const TGridRect&> {
  using Type = TGridRect;
};
template <>
struct TFireArg<const TGridCoord&> {
  using Type = TGridCoord;
};

}  // namespace VelaGridEvents

template <class TEvent>
class TVelaGridEventListOf : public TVelaGridEventList {
public:
  int GetCount() const { return int(FHandlers.size()); }
  const TEvent& GetItem(int Index) const {
    CheckIndex(Index, GetCount());
    return FHandlers[size_t(Index)];
  }
  // The read side of the grid's event property: nil without a primary.
  TEvent GetPrimary() const { return FHasPrimary ? FHandlers.front() : TEvent(); }
  // The write side: a handler takes or replaces index 0; nil removes the
  // primary when there is one.
  void SetPrimary(const TEvent& Handler) {
    if (Handler) {
      if (FHasPrimary)
        FHandlers.front() = Handler;
      else
        FHandlers.insert(FHandlers.begin(), Handler);
      FHasPrimary = true;
    } else if (FHasPrimary) {
      FHandlers.erase(FHandlers.begin());
      FHasPrimary = false;
    }
  }

protected:
  std::vector<TEvent> FHandlers;
};

// A list whose handlers take (Sender, Args..., var AHandled).
template <class... Args>
class TVelaGridHandledEventList : public TVelaGridEventListOf<std::function<void(QObject*, Args..., bool&)>> {
public:
  using TEvent = std::function<void(QObject*, Args..., bool&)>;
  // True when a handler handled the event.
  bool Fire(QObject* Grid, typename VelaGridEvents::TFireArg<Args>::Type... A) {
    const std::vector<TEvent> Handlers = this->FHandlers;
    bool Handled = false;
    for (const TEvent& H : Handlers) {
      H(Grid, A..., Handled);
      if (Handled) break;
    }
    return Handled;
  }
};

#define VELA_GRID_EVENT(ListName, EventName, ...)             \
  using ListName = TVelaGridHandledEventList<__VA_ARGS__>;    \
  using EventName = ListName::TEvent;

// (ACol, ARow, AField, ARecord, ...) events.
#define VELA_CELL_ARGS int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&
VELA_GRID_EVENT(TVelaGridQueryCellValueEventList, TVelaQueryCellValueEvent, VELA_CELL_ARGS, std::string&)
VELA_GRID_EVENT(TVelaGridQueryCellAttributeEventList, TVelaQueryCellAttributeEvent, VELA_CELL_ARGS, TCellAttributes,
                TCellAttrInfo&)
VELA_GRID_EVENT(TVelaGridQueryEditHideEventList, TVelaQueryEditHideEvent, VELA_CELL_ARGS, std::string&, bool&)
VELA_GRID_EVENT(TVelaGridQueryEditorModeEventList, TVelaQueryEditorModeEvent, VELA_CELL_ARGS, bool&, uint16_t)
VELA_GRID_EVENT(TVelaGridQueryEditStyleEventList, TVelaQueryEditStyleEvent, VELA_CELL_ARGS, TEditStyle&)
VELA_GRID_EVENT(TVelaGridGetDropDownListEventList, TVelaGetDropDownListEvent, VELA_CELL_ARGS,
                std::vector<std::string>*, std::vector<std::string>*, uint32_t&)
VELA_GRID_EVENT(TVelaGridGetTreeViewListEventList, TVelaGetTreeViewListEvent, VELA_CELL_ARGS, QTreeWidget*)
VELA_GRID_EVENT(TVelaGridDropDownListSelectedEventList, TVelaDropDownListSelectedEvent, VELA_CELL_ARGS,
                const std::string&)
VELA_GRID_EVENT(TVelaGridTreeViewListSelectedEventList, TVelaTreeViewListSelectedEvent, VELA_CELL_ARGS, QTreeWidgetItem*,
                std::string&)
VELA_GRID_EVENT(TVelaGridGetEditTextEventList, TVelaGetEditTextEvent, VELA_CELL_ARGS, std::string&)
VELA_GRID_EVENT(TVelaGridEditButtonClickEventList, TVelaEditButtonClickEvent, VELA_CELL_ARGS)
VELA_GRID_EVENT(TVelaGridQueryReadOnlyEventList, TVelaQueryReadOnlyEvent, VELA_CELL_ARGS, bool&)
#undef VELA_CELL_ARGS
VELA_GRID_EVENT(TVelaGridQueryRowLevelEventList, TVelaQueryRowLevelEvent, int, uint8_t&)
VELA_GRID_EVENT(TVelaGridQueryFillChangedEventList, TVelaQueryFillChangedEvent, const TGridRect&, const TGridRect&,
                bool&)
VELA_GRID_EVENT(TVelaGridQueryCanFillEventList, TVelaQueryCanFillEvent, const TGridRect&, bool&)
VELA_GRID_EVENT(TVelaGridBeforeMoveCurrentEventList, TVelaBeforeMoveCurrentEvent, const TGridCoord&,
                const TGridCoord&, TMoveReason, bool&)
VELA_GRID_EVENT(TVelaGridMoveCurrentEventList, TVelaMoveCurrentEvent, const TGridCoord&, const TGridCoord&,
                TMoveReason)
VELA_GRID_EVENT(TVelaGridKeyEventList, TVelaKeyEvent, uint16_t&, TShiftState)
VELA_GRID_EVENT(TVelaGridKeyPressEventList, TVelaKeyPressEvent, char16_t&)
VELA_GRID_EVENT(TVelaGridMouseEventList, TVelaMouseEvent, TMouseButton, TShiftState, int, int, int, int)
VELA_GRID_EVENT(TVelaGridNotifyEventList, TVelaNotifyEvent)
#undef VELA_GRID_EVENT

// Plain notifications: every handler is called, nothing is handled.
using TNotifyEvent = std::function<void(QObject* Sender)>;
class TVelaNotifyEventList : public TVelaGridEventListOf<TNotifyEvent> {
public:
  void Fire(QObject* Grid) {
    const std::vector<TNotifyEvent> Handlers = FHandlers;
    for (const TNotifyEvent& H : Handlers) H(Grid);
  }
};

// Events the grid keeps as plain (single) events.
using TVelaLoadRowExpandedEvent = std::function<void(QObject* Sender, const Ref<IVelaRecord>& ARecord, bool& AExpanded)>;
using TVelaSaveRowExpandedEvent =
    std::function<void(QObject* Sender, const Ref<IVelaRecord>& ARecord, const bool AExpanded)>;
using TVelaInputErrorEvent =
    std::function<void(QObject* Sender, int ACol, int ARow, const Ref<IVelaField>& AField,
                       const Ref<IVelaRecord>& ARecord, int AErrorCode, std::string& AMessage, bool& AHandled)>;
using TVelaGridLogCommandEvent =
    std::function<void(QObject* Sender, int ACol, int ARow, const std::string& AOldValue, const std::string& ANewValue,
                       const Ref<IVelaRecord>& ARecord, std::vector<std::string>* ACellTitle,
                       TVelaDBCustomFieldSetting* AFieldSetting, const Ref<IVelaCommand>& ACommand)>;
using TVelaQueryUpdateFieldTickCount = std::function<void(QObject* Sender, uint32_t AUpdateFieldTickCount)>;
