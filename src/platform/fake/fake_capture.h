#pragma once
// Screen grab double: paints scripted pixels. By default every grab is one solid colour;
// a script can paint each grab (it learns the grab's number, from 1) or fail it.

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace parlune {

class FakeScreenCapture final : public ScreenCapture {
 public:
  // Paints bounds.width() x bounds.height() RGBA pixels into rgba, or fails.
  using Script = std::function<Status(const DisplayBounds& bounds, std::uint8_t* rgba, int grab)>;

  void setScript(Script script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }
  void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    setScript([r, g, b](const DisplayBounds& bounds, std::uint8_t* rgba, int) {
      const std::uint8_t pixel[4] = {r, g, b, 255};
      const std::size_t count = static_cast<std::size_t>(bounds.width()) * bounds.height();
      for (std::size_t i = 0; i < count; ++i) std::memcpy(rgba + 4 * i, pixel, 4);
      return Status::success();
    });
  }
  int grabs() const {
    std::lock_guard lock(mu_);
    return grabs_;
  }
  std::vector<DisplayBounds> grabbedBounds() const {
    std::lock_guard lock(mu_);
    return bounds_;
  }

  Status grab(const DisplayBounds& bounds, std::uint8_t* rgba) override {
    Script script;
    int number = 0;
    {
      std::lock_guard lock(mu_);
      number = ++grabs_;
      bounds_.push_back(bounds);
      script = script_;
    }
    if (!script) {
      const std::uint8_t gray[4] = {0x40, 0x40, 0x40, 255};
      const std::size_t count = static_cast<std::size_t>(bounds.width()) * bounds.height();
      for (std::size_t i = 0; i < count; ++i) std::memcpy(rgba + 4 * i, gray, 4);
      return Status::success();
    }
    return script(bounds, rgba, number);
  }

 private:
  mutable std::mutex mu_;
  Script script_;                      // guarded by mu_
  int grabs_ = 0;                      // guarded by mu_
  std::vector<DisplayBounds> bounds_;  // guarded by mu_
};

}  // namespace parlune
