// The browser window of the window host, acted on through ICCCM and EWMH: requests go to
// the window manager as client messages on the root window; a window that is not mapped
// (or a display without a window manager) gets the state property directly.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <fstream>
#include <mutex>
#include <sstream>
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

class X11WindowControl final : public WindowControl {
 public:
  ~X11WindowControl() override {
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
    std::vector<Atom> current = stateAtoms(netWmState);
    for (Atom state : states) {
      std::erase(current, state);
      if (add) current.push_back(state);
    }
    XChangeProperty(display_, window_, netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(current.data()),
                    static_cast<int>(current.size()));
  }

  std::vector<Atom> stateAtoms(Atom netWmState) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display_, window_, netWmState, 0, 64, False, XA_ATOM, &type, &format,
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
