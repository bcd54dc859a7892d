// The browser window of the window host, acted on through ICCCM and EWMH: requests go to
// the window manager as client messages on the root window; a window that is not mapped
// (or a display without a window manager) gets the state property directly.
//
// A drag by the page's handle is the window manager's own move where it can take one.
// It cannot while another client holds the pointer, and the browser does: the press on
// the handle gave it the pointer until the button is released, and only it could let go.
// The window then follows the pointer from here, as it does without a window manager.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/window_control.h"

namespace parlune {
namespace {

// The window belongs to another process and may vanish between two requests: errors
// about a window that is gone are expected and ignored; anything else goes to the
// handler that was installed before.
XErrorHandler previousHandler = nullptr;

int ignoreVanishedWindowErrors(::Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable ||
      error->error_code == BadMatch) {
    return 0;
  }
  return previousHandler ? previousHandler(display, error) : 0;
}

// Whether pid is ancestor itself or one of its descendants, by the parent links in /proc.
bool descendsFrom(long pid, long ancestor) {
  for (int hops = 0; pid > 1 && hops < 8; ++hops) {
    if (pid == ancestor) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent)) return false;
    pid = parent;
  }
  return pid == ancestor && pid > 0;
}

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourceApplication = 1;
constexpr long kMoveResizeMove = 8;  // _NET_WM_MOVERESIZE_MOVE
constexpr long kFirstButton = 1;

// How often a window that follows the pointer looks where it is: about once a frame.
constexpr auto kFollowInterval = std::chrono::milliseconds(15);
// A drag whose release never shows (the pointer's device went away) ends by itself.
constexpr auto kLongestFollow = std::chrono::minutes(2);

struct PointerState {
  int x = 0;
  int y = 0;
  bool firstButtonHeld = false;
};

class X11WindowControl final : public WindowControl {
 public:
  ~X11WindowControl() override {
    follower_ = std::jthread();  // stops and joins it before the display goes
    if (display_) XCloseDisplay(display_);
  }

  bool attach(long pid) override {
    std::lock_guard lock(mu_);
    if (!openDisplay()) return false;
    window_ = 0;
    findWindow(DefaultRootWindow(display_), pid, 0);
    return window_ != 0;
  }

  bool attached() const override {
    std::lock_guard lock(mu_);
    return window_ != 0;
  }

  void detach() override {
    std::lock_guard lock(mu_);
    window_ = 0;
  }

  void show() override {
    act([this] {
      XMapRaised(display_, window_);
      sendToRoot(atom("_NET_ACTIVE_WINDOW"), {kSourceApplication, CurrentTime, 0});
    });
  }

  void hide() override {
    act([this] { XWithdrawWindow(display_, window_, DefaultScreen(display_)); });
  }

  void setSize(int width, int height) override {
    if (width <= 0 || height <= 0) return;
    act([&] { XResizeWindow(display_, window_, width, height); });
  }

  void setPosition(int x, int y) override {
    act([&] { XMoveWindow(display_, window_, x, y); });
  }

  void setMinSize(int width, int height) override { setSizeHint(PMinSize, width, height); }
  void setMaxSize(int width, int height) override { setSizeHint(PMaxSize, width, height); }

  void setAlwaysOnTop(bool onTop) override {
    act([&] { changeState(onTop, {atom("_NET_WM_STATE_ABOVE")}); });
  }

  void setFrameless(bool frameless) override {
    act([&] {
      // _MOTIF_WM_HINTS: flags (decorations given), functions, decorations, input mode, status.
      long hints[5] = {2, 0, frameless ? 0 : 1, 0, 0};
      const Atom motif = atom("_MOTIF_WM_HINTS");
      XChangeProperty(display_, window_, motif, motif, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(hints), 5);
    });
  }

  void unfullscreen() override {
    act([this] { changeState(false, {atom("_NET_WM_STATE_FULLSCREEN")}); });
  }

  void unmaximise() override {
    act([this] {
      changeState(false,
                  {atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ")});
    });
  }

  void unminimise() override {
    act([this] {
      changeState(false, {atom("_NET_WM_STATE_HIDDEN")});
      XMapRaised(display_, window_);  // mapping an iconic window makes it normal again
    });
  }

  void centre() override {
    act([this] {
      auto rect = rectLocked();
      if (!rect) return;
      const WindowRect area = monitorAround(*rect);
      XMoveWindow(display_, window_, area.x + (area.width - rect->width) / 2,
                  area.y + (area.height - rect->height) / 2);
    });
  }

  void startMove() override {
    std::lock_guard lock(mu_);
    if (!display_ || !window_ || following_.load()) return;
    const auto pointer = pointerLocked();
    if (!pointer || !pointer->firstButtonHeld) return;  // released before the request came
    if (windowManagerCanMoveLocked()) {
      sendToRoot(atom("_NET_WM_MOVERESIZE"),
                 {pointer->x, pointer->y, kMoveResizeMove, kFirstButton, kSourceApplication});
      XFlush(display_);
      return;
    }
    const auto origin = outerOriginLocked();
    if (!origin) return;
    following_.store(true);
    follower_ = std::jthread(
        [this, window = window_, start = *pointer, origin = *origin](std::stop_token stop) {
          follow(stop, window, start, origin);
          following_.store(false);
        });
  }

  std::optional<WindowRect> geometry() override {
    std::lock_guard lock(mu_);
    if (!display_ || !window_) return std::nullopt;
    return rectLocked();
  }

  bool visible() override {
    std::lock_guard lock(mu_);
    if (!display_ || !window_) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes)) return false;
    return attributes.map_state == IsViewable;
  }

 private:
  bool openDisplay() {
    if (!display_) display_ = XOpenDisplay(nullptr);
    return display_ != nullptr;
  }

  template <typename Action>
  void act(Action&& action) {
    std::lock_guard lock(mu_);
    if (!display_ || !window_) return;
    action();
    XFlush(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // A top-level candidate: a real window of the process (or of a process it started, for
  // a browser wrapper that does not exec) that is not a 1x1 helper. The first viewable one
  // wins. Titles are no guide: every Parlune window on the display carries the same one.
  void findWindow(Window parent, long pid, int depth) {
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root, &parentOut, &children, &count)) return;
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    for (auto it = list.rbegin(); it != list.rend() && !window_; ++it) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, *it, &attributes)) continue;
      if (!attributes.override_redirect && attributes.c_class == InputOutput &&
          attributes.width > 1 && attributes.height > 1 && attributes.map_state == IsViewable &&
          descendsFrom(windowPid(*it), pid)) {
        window_ = *it;
        return;
      }
      // A window manager puts the client inside a frame: look one or two levels down.
      if (depth < 2) findWindow(*it, pid, depth + 1);
    }
  }

  std::optional<PointerState> pointerLocked() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY,
                       &windowX, &windowY, &mask)) {
      return std::nullopt;  // the pointer is on another screen
    }
    return PointerState{rootX, rootY, (mask & Button1Mask) != 0};
  }

  // A running window manager (its check window still names itself) that offers moves,
  // and a pointer free for it to grab. The test grab is let go at once, as a toolkit
  // ungrabs before it hands a drag to the window manager.
  bool windowManagerCanMoveLocked() {
    const Window root = DefaultRootWindow(display_);
    const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
    const auto manager = windowProperty(root, check);
    if (!manager || windowProperty(*manager, check) != manager) return false;
    const Atom supported = atom("_NET_SUPPORTED");
    const Atom moveResize = atom("_NET_WM_MOVERESIZE");
    const std::vector<Atom> offered = atomList(root, supported, 1024);
    if (std::find(offered.begin(), offered.end(), moveResize) == offered.end()) return false;
    if (XGrabPointer(display_, root, False, ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None,
                     None, CurrentTime) != GrabSuccess) {
      return false;
    }
    XUngrabPointer(display_, CurrentTime);
    return true;
  }

  std::optional<Window> windowProperty(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> value;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success &&
        data && items == 1 && format == 32) {
      value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return value;
  }

  // Where the window's outermost part (the window manager's frame, or the window itself
  // without one) sits on the root window: the position a move request names.
  std::optional<std::pair<int, int>> outerOriginLocked() {
    const Window root = DefaultRootWindow(display_);
    Window outer = window_;
    for (int depth = 0; depth < 8; ++depth) {
      Window rootOut = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, outer, &rootOut, &parent, &children, &count)) return std::nullopt;
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      outer = parent;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, outer, &attributes)) return std::nullopt;
    return std::pair{attributes.x, attributes.y};
  }

  // Moves the window by the pointer's travel since the press until the first button is
  // released, the window is another, or the host stops.
  void follow(std::stop_token stop, Window window, PointerState start, std::pair<int, int> origin) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestFollow;
    int lastX = start.x, lastY = start.y;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kFollowInterval);
      std::lock_guard lock(mu_);
      if (!display_ || window_ != window) return;
      const auto pointer = pointerLocked();
      // Once released, the window stays where the drag last had it: where the pointer is
      // now may already be a move of something else.
      if (!pointer || !pointer->firstButtonHeld) return;
      if (pointer->x != lastX || pointer->y != lastY) {
        lastX = pointer->x;
        lastY = pointer->y;
        XMoveWindow(display_, window_, origin.first + lastX - start.x,
                    origin.second + lastY - start.y);
        XFlush(display_);
      }
    }
  }

  long windowPid(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32) {
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  void sendToRoot(Atom type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    int i = 0;
    for (long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  // EWMH: a mapped window asks the window manager; an unmapped one sets the property,
  // which the window manager reads when the window is mapped.
  void changeState(bool add, std::initializer_list<Atom> states) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes)) return;
    const Atom netWmState = atom("_NET_WM_STATE");
    if (attributes.map_state == IsViewable) {
      std::vector<Atom> list(states);
      sendToRoot(netWmState,
                 {add ? kNetWmStateAdd : kNetWmStateRemove, static_cast<long>(list[0]),
                  list.size() > 1 ? static_cast<long>(list[1]) : 0, kSourceApplication});
    }
    std::vector<Atom> current = atomList(window_, netWmState, 64);
    for (Atom state : states) {
      std::erase(current, state);
      if (add) current.push_back(state);
    }
    XChangeProperty(display_, window_, netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(current.data()),
                    static_cast<int>(current.size()));
  }

  std::vector<Atom> atomList(Window window, Atom property, long most) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display_, window, property, 0, most, False, XA_ATOM, &type, &format,
                           &items, &after, &data) == Success &&
        data && format == 32) {
      const Atom* list = reinterpret_cast<Atom*>(data);
      atoms.assign(list, list + items);
    }
    if (data) XFree(data);
    return atoms;
  }

  void setSizeHint(long flag, int width, int height) {
    act([&] {
      XSizeHints* hints = XAllocSizeHints();
      if (!hints) return;
      long supplied = 0;
      XGetWMNormalHints(display_, window_, hints, &supplied);
      if (width <= 0 || height <= 0) {
        hints->flags &= ~flag;
      } else {
        hints->flags |= flag;
        if (flag == PMinSize) {
          hints->min_width = width;
          hints->min_height = height;
        } else {
          hints->max_width = width;
          hints->max_height = height;
        }
      }
      XSetWMNormalHints(display_, window_, hints);
      XFree(hints);
    });
  }

  std::optional<WindowRect> rectLocked() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return WindowRect{x, y, attributes.width, attributes.height};
  }

  WindowRect monitorAround(const WindowRect& rect) {
    const int cx = rect.x + rect.width / 2;
    const int cy = rect.y + rect.height / 2;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    std::optional<WindowRect> first, around;
    for (int i = 0; monitors && i < count; ++i) {
      const WindowRect m{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
      if (!first) first = m;
      if (!around && cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height)
        around = m;
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (around) return *around;
    if (first) return *first;
    const Screen* screen = DefaultScreenOfDisplay(display_);
    return WindowRect{0, 0, screen->width, screen->height};
  }

  mutable std::mutex mu_;
  ::Display* display_ = nullptr;  // guarded by mu_
  Window window_ = 0;             // guarded by mu_
  // While a drag moves the window from here; set under mu_, cleared by the follower.
  std::atomic<bool> following_{false};
  std::jthread follower_;  // assigned under mu_ while no drag follows; joined by the destructor
};

}  // namespace

std::unique_ptr<WindowControl> CreateWindowControl() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previousHandler = XSetErrorHandler(ignoreVanishedWindowErrors);
  });
  return std::make_unique<X11WindowControl>();
}

}  // namespace parlune
