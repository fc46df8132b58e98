#include "OstraWindowSystem.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

template <class T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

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
    const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    TReply<xcb_get_geometry_reply_t> Geometry(xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, Id), nullptr),
                                              &std::free);
    TReply<xcb_translate_coordinates_reply_t> Place(
        xcb_translate_coordinates_reply(FConnection, xcb_translate_coordinates(FConnection, Id, Root, 0, 0), nullptr),
        &std::free);
    if (!Geometry || !Place) return;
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
  auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!X11 || !X11->connection()) return;
  Watched = qGuiApp;
  Watch = std::make_unique<TPlacementWatch>(X11->connection());
  qGuiApp->installNativeEventFilter(Watch.get());
}
