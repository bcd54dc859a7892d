#pragma once
// The machine's active displays, in virtual-desktop coordinates, in the order the system
// enumerates them. The screen grab and the input injection share this one layer.

#include <memory>
#include <optional>
#include <vector>

namespace parlune {

struct DisplayBounds {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const DisplayBounds&) const = default;
};

class DisplayLayer {
 public:
  virtual ~DisplayLayer() = default;
  // Empty when there is no display (no X connection, or no active monitor). Thread-safe.
  virtual std::vector<DisplayBounds> activeDisplays() = 0;
  // The primary display without the panels and docks the desktop reserves, for placing
  // windows; here the whole first display.
  virtual std::optional<DisplayBounds> primaryWorkArea() {
    const std::vector<DisplayBounds> displays = activeDisplays();
    if (displays.empty()) return std::nullopt;
    return displays.front();
  }
};

// XRandR monitors of the X display named by $DISPLAY.
std::unique_ptr<DisplayLayer> CreateDisplayLayer();

}  // namespace parlune
