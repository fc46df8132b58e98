// Windows as the X server and its window manager have them. Under a window
// manager a window is placed, reparented into a frame and moved by the
// manager, and the program hears of it later: what a test measures here is
// asked of the server (screen co-ordinates of the window itself), never
// taken from Qt's idea of the window. The pointer is the server's too
// (xdotool, through the XTEST extension), so that the manager sees a user's
// presses and drags. Header only: for the widget test programs that link
// xcb.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStyleHints>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QtMath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <cerrno>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <xcb/xcb.h>

namespace wmscreen {

inline xcb_connection_t* Connection() {
  auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return X11 ? X11->connection() : nullptr;
}

// The number of the screen the program runs on: the one its display names,
// not always the server's first.
inline int ScreenNumber() {
  char* Host = nullptr;
  int Display = 0, Screen = 0;
  if (!xcb_parse_display(nullptr, &Host, &Display, &Screen)) Screen = 0;
  free(Host);
  return Screen;
}

inline xcb_window_t Root() {
  xcb_connection_t* C = Connection();
  if (!C) return XCB_WINDOW_NONE;
  xcb_screen_iterator_t It = xcb_setup_roots_iterator(xcb_get_setup(C));
  for (int I = 0; I < ScreenNumber() && It.rem > 1; ++I) xcb_screen_next(&It);
  return It.data->root;
}

inline xcb_atom_t Atom(const char* Name) {
  xcb_connection_t* C = Connection();
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> R(
      xcb_intern_atom_reply(C, xcb_intern_atom(C, 1, uint16_t(strlen(Name)), Name), nullptr), &free);
  return R ? R->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// True when a window manager has taken the screen (the EWMH check window on
// the root window).
inline bool HasWindowManager() {
  xcb_connection_t* C = Connection();
  if (!C) return false;
  const xcb_atom_t Check = Atom("_NET_SUPPORTING_WM_CHECK");
  if (Check == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> R(
      xcb_get_property_reply(C, xcb_get_property(C, 0, Root(), Check, XCB_ATOM_WINDOW, 0, 1), nullptr), &free);
  return R && xcb_get_property_value_length(R.get()) == 4;
}

// The window's rectangle on the screen as the server has it, the frame of
// the window manager not included; empty when the window has none.
inline QRect ScreenRect(const QWidget* Window) {
  xcb_connection_t* C = Connection();
  if (!C || !Window->window()->internalWinId()) return {};
  const auto W = xcb_window_t(Window->window()->internalWinId());
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> G(
      xcb_get_geometry_reply(C, xcb_get_geometry(C, W), nullptr), &free);
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> T(
      xcb_translate_coordinates_reply(C, xcb_translate_coordinates(C, W, Root(), 0, 0), nullptr), &free);
  if (!G || !T) return {};
  return QRect(T->dst_x, T->dst_y, G->width, G->height);
}

// The window's rectangle with the window manager's frame around it (the
// frame's extents as the manager announces them; none for a borderless
// window).
inline QRect FramedScreenRect(const QWidget* Window) {
  QRect R = ScreenRect(Window);
  xcb_connection_t* C = Connection();
  if (R.isEmpty() || !C) return R;
  const auto W = xcb_window_t(Window->window()->internalWinId());
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> P(
      xcb_get_property_reply(C, xcb_get_property(C, 0, W, Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
                             nullptr),
      &free);
  if (!P || xcb_get_property_value_length(P.get()) != 16) return R;
  const auto* E = static_cast<const uint32_t*>(xcb_get_property_value(P.get()));
  return R.adjusted(-int(E[0]), -int(E[2]), int(E[1]), int(E[3]));
}

// The native windows inside the window on the server, each as its
// rectangle in the window and whether it is mapped.
struct TChildWindow {
  QRect Rect;
  bool Mapped;
};
inline std::vector<TChildWindow> ChildWindows(const QWidget* Window) {
  std::vector<TChildWindow> Children;
  xcb_connection_t* C = Connection();
  if (!C || !Window->window()->internalWinId()) return Children;
  const auto W = xcb_window_t(Window->window()->internalWinId());
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> T(xcb_query_tree_reply(C, xcb_query_tree(C, W), nullptr),
                                                            &free);
  if (!T) return Children;
  const xcb_window_t* Ids = xcb_query_tree_children(T.get());
  for (int I = 0; I < xcb_query_tree_children_length(T.get()); ++I) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> G(
        xcb_get_geometry_reply(C, xcb_get_geometry(C, Ids[I]), nullptr), &free);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> A(
        xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Ids[I]), nullptr), &free);
    if (G && A) Children.push_back({QRect(G->x, G->y, G->width, G->height), A->map_state == XCB_MAP_STATE_VIEWABLE});
  }
  return Children;
}

// A widget's rectangle on the screen: its window's as the server has it,
// moved by the widget's place in the window (in the server's pixels, which
// on a scaled display are not Qt's).
inline QRect ScreenRectOf(const QWidget* W) {
  const QRect Window = ScreenRect(W->window());
  const qreal Ratio = W->window()->devicePixelRatioF();
  const QPoint In = W->mapTo(W->window(), QPoint(0, 0));
  return QRect(Window.topLeft() + QPoint(qRound(In.x() * Ratio), qRound(In.y() * Ratio)),
               QSize(qRound(W->width() * Ratio), qRound(W->height() * Ratio)));
}

// Qt's idea of the window's rectangle in the server's pixels (a display
// scaled by Qt has one screen, at the corner).
inline QRect QtScreenRect(const QWidget* Window) {
  const qreal Ratio = Window->devicePixelRatioF();
  const QRect G = Window->geometry();
  return QRect(qRound(G.x() * Ratio), qRound(G.y() * Ratio), qRound(G.width() * Ratio), qRound(G.height() * Ratio));
}

// Waits until the server gives the same rectangle for the window three
// times in a row, 40 ms apart (the manager has done what it was doing), and
// returns it; empty when it did not settle in Ms.
inline QRect SettledScreenRect(const QWidget* Window, int Ms = 5000) {
  QRect Last = ScreenRect(Window);
  int Same = 0;
  for (int Waited = 0; Waited < Ms; Waited += 40) {
    QTest::qWait(40);
    const QRect Now = ScreenRect(Window);
    Same = Now == Last && !Now.isEmpty() ? Same + 1 : 0;
    Last = Now;
    if (Same >= 2) return Now;
  }
  return {};
}

// Runs xdotool with the arguments and waits for it. Started by
// posix_spawn, which does not copy the test program's address space (with
// the sanitizers' shadow memory a fork costs a quarter of a second).
inline bool Xdo(const QStringList& Args) {
  std::vector<std::string> Words{"xdotool"};
  for (const QString& A : Args) Words.push_back(A.toStdString());
  std::vector<char*> Argv;
  for (std::string& W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  pid_t Child = 0;
  if (posix_spawnp(&Child, "xdotool", nullptr, nullptr, Argv.data(), environ) != 0) return false;
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// xdotool moves the pointer on the server's first screen unless told.
inline bool PointerTo(QPoint P) {
  return Xdo(
      {"mousemove", "--screen", QString::number(ScreenNumber()), QString::number(P.x()), QString::number(P.y())});
}

// Sees a press of a mouse button come to any window of the program.
class TPressWatch : public QObject {
public:
  TPressWatch() { QCoreApplication::instance()->installEventFilter(this); }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonPress && Watched->isWindowType()) Seen = true;
    return false;
  }
  bool Seen = false;
};

// Presses the left button at From, drags the pointer through From + each
// point of Way in turn as a hand does and lets go at the last, then waits
// until the window manager has settled Window and the program has heard of
// it (Qt's rectangle is the server's). The drag goes on only once the
// manager has taken it over: the pointer is nudged, towards the first
// point, until Window follows (moves or changes size), so that nothing
// depends on how fast the program and the manager answer the press. Each
// nudge goes past the drag distance from the press, since a control that
// also takes clicks hands a drag to the manager only then. Fails when
// Window never follows or the program never hears of the outcome. With
// Stops, Window's settled rectangle at each point of Way, the last taken
// before the button is let go.
// The nudging waits until the program has had the press: Qt tells the
// manager where the pointer stands when it asks for the move, and the
// manager moves the window by the pointer's way from there; a nudge before
// that would go missing from the move.
inline ::testing::AssertionResult DragThrough(const QWidget* Window, QPoint From, const std::vector<QPoint>& Way,
                                              std::vector<QRect>* Stops = nullptr) {
  if (Way.empty()) return ::testing::AssertionFailure() << "a drag with nowhere to go";
  const QRect Before = SettledScreenRect(Window);
  if (Before.isEmpty()) return ::testing::AssertionFailure() << "the window did not settle before the drag";
  if (!PointerTo(From)) return ::testing::AssertionFailure() << "xdotool could not move the pointer";
  QTest::qWait(40);
  TPressWatch Press;
  if (!Xdo({"mousedown", "1"})) return ::testing::AssertionFailure() << "xdotool could not press the button";
  for (int Waited = 0; !Press.Seen && Waited < 3000; Waited += 5) QTest::qWait(5);
  struct TRelease {
    bool Done = false;
    void operator()() {
      if (!Done) Xdo({"mouseup", "1"});
      Done = true;
    }
    ~TRelease() { (*this)(); }
  } Release;
  const QPoint Toward(std::clamp(Way.front().x(), -1, 1), std::clamp(Way.front().y(), -1, 1));
  const int Far = qCeil(QGuiApplication::styleHints()->startDragDistance() * Window->devicePixelRatioF());
  bool Follows = false;
  for (int I = 0; I < 80 && !Follows; ++I) {
    QTest::qWait(25);
    PointerTo(From + Toward * (Far + 1 + I % 2));
    QTest::qWait(15);
    Follows = ScreenRect(Window) != Before;
  }
  if (!Follows)
    return ::testing::AssertionFailure() << "the window did not follow the pointer: the window manager never took "
                                            "the drag over";
  for (QPoint P : Way) {
    PointerTo(From + P);
    QTest::qWait(20);
    if (Stops) Stops->push_back(SettledScreenRect(Window));
  }
  SettledScreenRect(Window);
  Release();
  const QRect After = SettledScreenRect(Window);
  for (int Waited = 0; QtScreenRect(Window) != After; Waited += 20) {
    if (!Window->isVisible()) return ::testing::AssertionFailure() << "the window closed when the button was let go";
    if (Waited > 3000)
      return ::testing::AssertionFailure() << "the program did not hear where the window manager left the window";
    QTest::qWait(20);
  }
  return ::testing::AssertionSuccess();
}

// A drag by Delta from From, halfway first.
inline ::testing::AssertionResult Drag(const QWidget* Window, QPoint From, QPoint Delta) {
  return DragThrough(Window, From, {Delta / 2, Delta});
}

inline ::testing::AssertionResult SameRect(const char* AExpr, const char* BExpr, const QRect& A, const QRect& B) {
  if (A == B) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << AExpr << " is " << A.x() << "," << A.y() << " " << A.width() << "x"
                                       << A.height() << ", " << BExpr << " is " << B.x() << "," << B.y() << " "
                                       << B.width() << "x" << B.height();
}

// How far the centre of Inner lies from the centre of Outer, in pixels
// along each axis (the larger of the two).
inline int CentreDistance(const QRect& Inner, const QRect& Outer) {
  const QPoint D = (Inner.topLeft() * 2 + QPoint(Inner.width(), Inner.height())) -
                   (Outer.topLeft() * 2 + QPoint(Outer.width(), Outer.height()));
  return std::max(std::abs(D.x()), std::abs(D.y())) / 2;
}

// The share of Window's pixels, outside Covered (screen co-ordinates: a
// window standing over it), that the screen shows otherwise than the window
// draws them now: 0 for a window whose every change reaches the screen,
// near 1 for one that stopped painting and shows what stood there before.
inline double UndrawnShare(QWidget* Window, const QRect& Covered = {}) {
  const QRect R = ScreenRect(Window);
  if (R.isEmpty()) return 1;
  const QImage Screen = QGuiApplication::primaryScreen()
                            ->grabWindow(0, R.x(), R.y(), R.width(), R.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
  const QImage Drawn = Window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (Screen.size() != Drawn.size()) return 1;
  long Counted = 0, Differ = 0;
  for (int Y = 0; Y < Screen.height(); ++Y) {
    const auto* S = reinterpret_cast<const QRgb*>(Screen.constScanLine(Y));
    const auto* D = reinterpret_cast<const QRgb*>(Drawn.constScanLine(Y));
    for (int X = 0; X < Screen.width(); ++X) {
      if (Covered.contains(R.topLeft() + QPoint(X, Y))) continue;
      ++Counted;
      const int Off = std::max({std::abs(qRed(S[X]) - qRed(D[X])), std::abs(qGreen(S[X]) - qGreen(D[X])),
                                std::abs(qBlue(S[X]) - qBlue(D[X]))});
      if (Off > 8) ++Differ;
    }
  }
  return Counted ? double(Differ) / double(Counted) : 0;
}

// Saves the whole screen as <name>.png when OSTRA_SCREENSHOT_DIR names a
// folder (pictures for a person to look at); otherwise nothing. Taken by
// ImageMagick's import where it is installed, else by Qt from the root
// window.
inline void ShootScreen(const std::string& Name) {
  const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR");
  if (!Dir || !*Dir) return;
  QTest::qWait(100);
  const std::string File = std::string(Dir) + "/" + Name + ".png";
  std::vector<std::string> Words{"import", "-window", "root", File};
  std::vector<char*> Argv;
  for (std::string& W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  pid_t Child = 0;
  int Status = -1;
  if (posix_spawnp(&Child, "import", nullptr, nullptr, Argv.data(), environ) == 0)
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
  if (Status != 0)
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(File));
}

}  // namespace wmscreen
