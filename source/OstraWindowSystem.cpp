#include "OstraWindowSystem.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <xcb/xcb.h>

namespace {

template <class T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* X11Connection() {
  auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return X11 ? X11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* C, const char* Name) {
  TReply<xcb_intern_atom_reply_t> R(xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(std::strlen(Name)), Name), nullptr),
                                    &std::free);
  return R ? R->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The root window of the screen the native window Id is on, where that
// screen's window manager reads its requests; none when the window is
// gone. A display may have several screens, each with its own root and
// manager, and the program may run on any of them, not only the first.
xcb_window_t RootOf(xcb_connection_t* C, xcb_window_t Id) {
  TReply<xcb_get_geometry_reply_t> G(xcb_get_geometry_reply(C, xcb_get_geometry(C, Id), nullptr), &std::free);
  return G ? G->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Whether the window manager of the screen whose root is Root names the
// atom among what it supports.
bool ManagerSupports(xcb_connection_t* C, xcb_window_t Root, xcb_atom_t What) {
  if (Root == XCB_WINDOW_NONE) return false;
  TReply<xcb_get_property_reply_t> R(
      xcb_get_property_reply(C, xcb_get_property(C, 0, Root, Atom(C, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
                             nullptr),
      &std::free);
  if (!R) return false;
  const auto* Atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(R.get()));
  const int Count = xcb_get_property_value_length(R.get()) / int(sizeof(xcb_atom_t));
  return std::find(Atoms, Atoms + Count, What) != Atoms + Count;
}

// The frame the window manager will put around Window, asked before the
// window is mapped; none for a borderless window or without a manager.
QMargins ExpectedFrame(QWidget* Window) {
  if (Window->windowFlags() & Qt::FramelessWindowHint) return {};
  xcb_connection_t* C = X11Connection();
  if (!C) return {};
  const auto W = xcb_window_t(Window->winId());
  const xcb_window_t Root = RootOf(C, W);
  const xcb_atom_t Request = Atom(C, "_NET_REQUEST_FRAME_EXTENTS");
  if (Request == XCB_ATOM_NONE || !ManagerSupports(C, Root, Request)) return {};
  const xcb_atom_t Extents = Atom(C, "_NET_FRAME_EXTENTS");
  xcb_client_message_event_t Ask = {};
  Ask.response_type = XCB_CLIENT_MESSAGE;
  Ask.format = 32;
  Ask.window = W;
  Ask.type = Request;
  xcb_send_event(C, 0, Root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&Ask));
  xcb_flush(C);
  // The manager answers by setting the property; a manager that does not
  // costs half a second once per dialog.
  QElapsedTimer Waited;
  Waited.start();
  while (Waited.elapsed() < 500) {
    TReply<xcb_get_property_reply_t> R(
        xcb_get_property_reply(C, xcb_get_property(C, 0, W, Extents, XCB_ATOM_CARDINAL, 0, 4), nullptr), &std::free);
    if (R && xcb_get_property_value_length(R.get()) == 16) {
      const auto* E = static_cast<const uint32_t*>(xcb_get_property_value(R.get()));
      return QMargins(int(E[0]), int(E[2]), int(E[1]), int(E[3]));
    }
    QThread::msleep(2);
  }
  return {};
}

class TPlacementWatch : public QAbstractNativeEventFilter {
public:
  explicit TPlacementWatch(xcb_connection_t* Connection) : FConnection(Connection) {}

  bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
    if (Type != "xcb_generic_event_t") return false;
    const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
    switch (Event->response_type & 0x7f) {
      case XCB_REPARENT_NOTIFY:
        Check(reinterpret_cast<const xcb_reparent_notify_event_t*>(Event)->window);
        break;
      case XCB_MAP_NOTIFY:
        Check(reinterpret_cast<const xcb_map_notify_event_t*>(Event)->window);
        break;
      default:
        break;
    }
    return false;
  }

private:
  // Only a top-level window of ours that Qt handles; its native window is
  // the one the event names.
  static QWindow* TopLevel(xcb_window_t Id) {
    for (QWindow* W : QGuiApplication::topLevelWindows())
      if (W->handle() && xcb_window_t(W->winId()) == Id) return W;
    return nullptr;
  }

  void Check(xcb_window_t Id) {
    QWindow* Window = TopLevel(Id);
    if (!Window) return;
    TReply<xcb_get_geometry_reply_t> Geometry(xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, Id), nullptr),
                                              &std::free);
    if (!Geometry) return;
    TReply<xcb_translate_coordinates_reply_t> Place(
        xcb_translate_coordinates_reply(FConnection, xcb_translate_coordinates(FConnection, Id, Geometry->root, 0, 0),
                                        nullptr),
        &std::free);
    if (!Place) return;
    // Qt's place in the server's pixels.
    const QPoint Known = (QPointF(Window->position()) * Window->devicePixelRatio()).toPoint();
    if (Known == QPoint(Place->dst_x, Place->dst_y)) return;
    // As ICCCM has the manager tell a client of a move: the place on the
    // screen, the size as it is. Qt takes a sent notice's place as it stands.
    xcb_configure_notify_event_t Notice = {};
    Notice.response_type = XCB_CONFIGURE_NOTIFY;
    Notice.event = Id;
    Notice.window = Id;
    Notice.above_sibling = XCB_WINDOW_NONE;
    Notice.x = Place->dst_x;
    Notice.y = Place->dst_y;
    Notice.width = Geometry->width;
    Notice.height = Geometry->height;
    Notice.border_width = 0;
    Notice.override_redirect = 0;
    xcb_send_event(FConnection, 0, Id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&Notice));
    xcb_flush(FConnection);
  }

  xcb_connection_t* FConnection;
};

}  // namespace

void WatchWindowPlacement() {
  // One watch for the application object, which may outlive every window.
  static QPointer<QGuiApplication> Watched;
  static std::unique_ptr<TPlacementWatch> Watch;
  if (!qGuiApp || Watched == qGuiApp) return;
  xcb_connection_t* C = X11Connection();
  if (!C) return;
  Watched = qGuiApp;
  Watch = std::make_unique<TPlacementWatch>(C);
  qGuiApp->installNativeEventFilter(Watch.get());
}

namespace {

// Centres Window with its Frame round it on the rectangle Around, whole
// inside Work (when given), and places the window itself inside the frame.
void PlaceCentred(QWidget* Window, const QMargins& Frame, const QRect& Around, const QRect& Work) {
  const QSize Outer = Window->size().grownBy(Frame);
  QPoint Corner = Around.topLeft() + QPoint((Around.width() - Outer.width()) / 2, (Around.height() - Outer.height()) / 2);
  // The title bar stays on the screen, so that the window can be moved.
  if (!Work.isEmpty()) {
    Corner.setX(std::max(Work.left(), std::min(Corner.x(), Work.right() + 1 - Outer.width())));
    Corner.setY(std::max(Work.top(), std::min(Corner.y(), Work.bottom() + 1 - Outer.height())));
  }
  // The place of the window itself, inside the frame: Qt takes a window's
  // place as the frame's only once it knows the frame.
  Window->setGeometry(QRect(Corner + QPoint(Frame.left(), Frame.top()), Window->size()));
}

// The rectangle Owner covers on the screen, its frame included. Qt learns
// the frame from the window manager's frame window; asked while the manager
// is still fitting that round the window (a busy machine), it answers with
// margins that shrink the window to a point, and a dialog centred on that
// would stand at the screen's corner. Such a frame is no frame: the window
// itself is the better answer.
QRect OuterRect(QWidget* Owner) {
  const QRect Frame = Owner->frameGeometry();
  return Frame.contains(Owner->geometry()) ? Frame : Owner->geometry();
}

// Keeps a window of its own with the window that opened it, as Qt keeps a
// child window with its parent: closed when the owner is closed, deleted
// when the owner goes. It lives as long as the window it keeps.
class TOwnerWatch : public QObject {
public:
  TOwnerWatch(QWidget* Window, QWidget* Owner) : QObject(Window), FWindow(Window) {
    Owner->installEventFilter(this);
    QObject::connect(Owner, &QObject::destroyed, this, [Window] { delete Window; });
  }

  bool eventFilter(QObject*, QEvent* Event) override {
    // The program hid the owner: it was closed. Minimised, it is hidden by
    // the window system, and the window stays.
    if (Event->type() == QEvent::Hide && !Event->spontaneous()) FWindow->close();
    return false;
  }

private:
  QWidget* FWindow;
};

}  // namespace

void CentreOnWindow(QWidget* Dialog, QWidget* Owner) {
  if (!Owner || Owner == Dialog || !Owner->isVisible()) return;
  QScreen* S = Owner->screen();
  PlaceCentred(Dialog, ExpectedFrame(Dialog), OuterRect(Owner), S ? S->availableGeometry() : QRect());
}

void ShowOwnedWindow(QWidget* Window, QWidget* Owner, const std::string& Title, QSize Wanted) {
  // Qt tells an X window manager of a window's transient parent only for a
  // dialog (and tools and pop-ups); of any other window it deletes the
  // hint, and the manager lets the owner cover it. A dialog with a window's
  // title buttons: what an owned window is.
  Window->setParent(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  Window->setWindowTitle(QString::fromStdString(Title));
  Window->setAttribute(Qt::WA_QuitOnClose, false);
  QWidget* OwnerWindow = Owner && Owner != Window ? Owner->window() : nullptr;
  if (OwnerWindow) new TOwnerWatch(Window, OwnerWindow);
  const bool OnOwner = OwnerWindow && OwnerWindow->isVisible();
  QScreen* S = OnOwner ? OwnerWindow->screen() : QGuiApplication::primaryScreen();
  const QRect Work = S ? S->availableGeometry() : QRect();
  // Qt knows whose window it is, as it knew for a child window.
  if (OnOwner && Window->winId() && OwnerWindow->windowHandle())
    Window->windowHandle()->setTransientParent(OwnerWindow->windowHandle());
  const QMargins Frame = ExpectedFrame(Window);
  QSize Size = Wanted;
  if (!Work.isEmpty()) Size = Size.boundedTo(Work.size().shrunkBy(Frame));
  Window->resize(Size.expandedTo(Window->minimumSize()));
  PlaceCentred(Window, Frame, OnOwner ? OuterRect(OwnerWindow) : Work, Work);
  Window->show();
}

void BringForward(QWidget* Window) {
  if (Window->isMinimized()) Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
  Window->show();
  Window->raise();
  Window->activateWindow();
}

namespace {

// Sends the window manager, through Root, a _NET_WM_MOVERESIZE request of
// the native window Id's with the words Data.
void SendMoveResize(xcb_connection_t* C, xcb_window_t Id, xcb_window_t Root, xcb_atom_t MoveResize,
                    const std::array<uint32_t, 5>& Data) {
  xcb_client_message_event_t Message = {};
  Message.response_type = XCB_CLIENT_MESSAGE;
  Message.format = 32;
  Message.window = Id;
  Message.type = MoveResize;
  std::copy(Data.begin(), Data.end(), Message.data.data32);
  xcb_send_event(C, 0, Root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&Message));
  xcb_flush(C);
}

}  // namespace

bool StartSystemMoveFrom(QWidget* Window, QPointF PressedAt) {
  xcb_connection_t* C = X11Connection();
  if (!C || !Window || !Window->window()->internalWinId()) return false;
  const auto Id = xcb_window_t(Window->window()->internalWinId());
  const xcb_window_t Root = RootOf(C, Id);
  const xcb_atom_t MoveResize = Atom(C, "_NET_WM_MOVERESIZE");
  if (MoveResize == XCB_ATOM_NONE || !ManagerSupports(C, Root, MoveResize)) return false;
  // The press on the root window in the server's pixels, as the server
  // places the window. Qt's screen co-ordinates are no such place on a
  // scaled display: each screen keeps its corner and scales only from
  // there, and rounded they miss the pixel the press was on.
  const qreal Ratio = Window->window()->devicePixelRatioF();
  const auto X = int16_t(qRound(PressedAt.x() * Ratio)), Y = int16_t(qRound(PressedAt.y() * Ratio));
  TReply<xcb_translate_coordinates_reply_t> At(
      xcb_translate_coordinates_reply(C, xcb_translate_coordinates(C, Id, Root, X, Y), nullptr), &std::free);
  if (!At) return false;
  // The manager takes the pointer only once the program lets go of the
  // grab the press gave it.
  xcb_ungrab_pointer(C, XCB_CURRENT_TIME);
  // Where the press was, a move by the pointer, the first button, an
  // application's request.
  SendMoveResize(C, Id, Root, MoveResize, {uint32_t(int32_t(At->dst_x)), uint32_t(int32_t(At->dst_y)), 8, 1, 1});
  return true;
}

void CancelSystemMove(QWidget* Window) {
  xcb_connection_t* C = X11Connection();
  if (!C || !Window || !Window->window()->internalWinId()) return;
  const auto Id = xcb_window_t(Window->window()->internalWinId());
  const xcb_window_t Root = RootOf(C, Id);
  const xcb_atom_t MoveResize = Atom(C, "_NET_WM_MOVERESIZE");
  if (MoveResize == XCB_ATOM_NONE || Root == XCB_WINDOW_NONE) return;
  // As the window manager protocol has a client ask for the end: the
  // client's own window, the cancel action, the first button, an
  // application's request.
  SendMoveResize(C, Id, Root, MoveResize, {0, 0, 11, 1, 1});
}
