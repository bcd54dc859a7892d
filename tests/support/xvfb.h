#pragma once
// A real X server for tests: Xvfb on a free display number, stopped at the end.

#include <string>
#include <vector>

#include "platform/display.h"

namespace parlune::testing {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of the given size (24-bit colour). With monitors given,
  // the screen is split into those RandR monitors (xrandr --setmonitor), in that order.
  XvfbServer(int width, int height, const std::vector<DisplayBounds>& monitors = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }  // ":N"

 private:
  int pid_ = -1;
  std::string name_;
};

// Sets $DISPLAY for the lifetime of the object (and restores it).
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& name);
  ~ScopedDisplay();

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace parlune::testing
