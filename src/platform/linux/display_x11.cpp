// Display enumeration from XRandR monitors (which also cover Xinerama-style screens and
// monitors set with "xrandr --setmonitor"), in the order the server lists them.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <mutex>

#include "platform/display.h"

namespace parlune {
namespace {

class X11DisplayLayer final : public DisplayLayer {
 public:
  ~X11DisplayLayer() override {
    if (display_) XCloseDisplay(display_);
  }

  std::vector<DisplayBounds> activeDisplays() override {
    std::lock_guard lock(mu_);
    if (!display_) display_ = XOpenDisplay(nullptr);
    if (!display_) return {};
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    std::vector<DisplayBounds> result;
    for (int i = 0; monitors && i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      if (m.width <= 0 || m.height <= 0) continue;
      result.push_back({m.x, m.y, m.x + m.width, m.y + m.height});
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (result.empty()) {
      // A server without RandR monitors still has its root window as the one display.
      const Screen* screen = DefaultScreenOfDisplay(display_);
      if (screen && screen->width > 0 && screen->height > 0) {
        result.push_back({0, 0, screen->width, screen->height});
      }
    }
    return result;
  }

  // The primary RandR monitor (else the first) cut down to the desktop's work area
  // (_NET_WORKAREA of the current desktop, set by the window manager).
  std::optional<DisplayBounds> primaryWorkArea() override {
    const std::vector<DisplayBounds> displays = activeDisplays();
    if (displays.empty()) return std::nullopt;
    std::lock_guard lock(mu_);
    DisplayBounds primary = displays.front();
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      if (m.primary && m.width > 0 && m.height > 0) {
        primary = {m.x, m.y, m.x + m.width, m.y + m.height};
      }
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (std::optional<DisplayBounds> work = netWorkArea()) {
      primary.left = std::max(primary.left, work->left);
      primary.top = std::max(primary.top, work->top);
      primary.right = std::min(primary.right, work->right);
      primary.bottom = std::min(primary.bottom, work->bottom);
      if (primary.width() <= 0 || primary.height() <= 0) return displays.front();
    }
    return primary;
  }

 private:
  // Caller holds mu_.
  std::optional<DisplayBounds> netWorkArea() {
    const Atom workAreaAtom = XInternAtom(display_, "_NET_WORKAREA", True);
    if (workAreaAtom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display_, DefaultRootWindow(display_), workAreaAtom, 0, 4,
                                       False, XA_CARDINAL, &type, &format, &items, &remaining,
                                       &data);
    std::optional<DisplayBounds> result;
    if (got == Success && type == XA_CARDINAL && format == 32 && items >= 4 && data) {
      // 32-bit properties arrive as longs.
      const long* v = reinterpret_cast<const long*>(data);
      if (v[2] > 0 && v[3] > 0) {
        result = DisplayBounds{static_cast<int>(v[0]), static_cast<int>(v[1]),
                               static_cast<int>(v[0] + v[2]), static_cast<int>(v[1] + v[3])};
      }
    }
    if (data) XFree(data);
    return result;
  }

  std::mutex mu_;
  ::Display* display_ = nullptr;  // guarded by mu_
};

}  // namespace

std::unique_ptr<DisplayLayer> CreateDisplayLayer() {
  XInitThreads();
  return std::make_unique<X11DisplayLayer>();
}

}  // namespace parlune
