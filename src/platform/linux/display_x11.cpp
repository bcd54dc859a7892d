// Display enumeration from XRandR monitors (which also cover Xinerama-style screens and
// monitors set with "xrandr --setmonitor"), in the order the server lists them.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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

 private:
  std::mutex mu_;
  ::Display* display_ = nullptr;  // guarded by mu_
};

}  // namespace

std::unique_ptr<DisplayLayer> CreateDisplayLayer() {
  XInitThreads();
  return std::make_unique<X11DisplayLayer>();
}

}  // namespace parlune
