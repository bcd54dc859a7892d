#pragma once
// Display double: serves a scripted list of displays.

#include <mutex>
#include <vector>

#include "platform/display.h"

namespace parlune {

class FakeDisplayLayer final : public DisplayLayer {
 public:
  explicit FakeDisplayLayer(std::vector<DisplayBounds> displays = {}) : displays_(displays) {}
  void set(std::vector<DisplayBounds> displays) {
    std::lock_guard lock(mu_);
    displays_ = std::move(displays);
  }
  std::vector<DisplayBounds> activeDisplays() override {
    std::lock_guard lock(mu_);
    return displays_;
  }

 private:
  std::mutex mu_;
  std::vector<DisplayBounds> displays_;  // guarded by mu_
};

}  // namespace parlune
