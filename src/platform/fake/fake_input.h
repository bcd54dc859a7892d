#pragma once
// Input double: records every event as a short text, in order ("cursor 10,20",
// "absolute 100,200", "button left down", "wheel -1", "key 0x41 up", "key at KeyA down");
// each kind of event can be made to fail. Its keyboard has no key positions until some
// are placed, like an X server without key names.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/input.h"

namespace parlune {

class FakeInputLayer final : public InputLayer {
 public:
  Status setCursorPos(int x, int y) override {
    return record(cursorFailure_, "cursor " + std::to_string(x) + "," + std::to_string(y));
  }
  Status moveAbsolute(int x, int y) override {
    return record(absoluteFailure_, "absolute " + std::to_string(x) + "," + std::to_string(y));
  }
  Status sendButton(MouseButton button, bool down) override {
    const char* name = button == MouseButton::Left     ? "left"
                       : button == MouseButton::Middle ? "middle"
                                                       : "right";
    return record(buttonFailure_, std::string("button ") + name + (down ? " down" : " up"));
  }
  Status sendWheel(int notches) override {
    return record(wheelFailure_, "wheel " + std::to_string(notches));
  }
  Status sendKey(std::uint16_t virtualKey, bool down) override {
    char text[32];
    std::snprintf(text, sizeof text, "key 0x%02X %s", virtualKey, down ? "down" : "up");
    return record(keyFailure_, text);
  }
  Result<bool> sendKeyAt(std::string_view code, bool down) override {
    {
      std::lock_guard lock(mu_);
      // A release goes where the press went, as on a real keyboard.
      if (down ? !positions_.contains(code) : !pressedAt_.contains(code)) return false;
    }
    Status recorded = record(keyFailure_, "key at " + std::string(code) + (down ? " down" : " up"));
    if (!recorded.ok()) return Error(recorded.error());
    std::lock_guard lock(mu_);
    if (down) {
      pressedAt_.emplace(code);
    } else {
      pressedAt_.erase(pressedAt_.find(code));
    }
    return true;
  }

  // The codes whose positions the keyboard has.
  void placeKeys(std::set<std::string, std::less<>> codes) {
    std::lock_guard lock(mu_);
    positions_ = std::move(codes);
  }

  void failCursorWith(std::string error) { set(cursorFailure_, std::move(error)); }
  void failAbsoluteWith(std::string error) { set(absoluteFailure_, std::move(error)); }
  void failButtonsWith(std::string error) { set(buttonFailure_, std::move(error)); }
  void failWheelWith(std::string error) { set(wheelFailure_, std::move(error)); }
  void failKeysWith(std::string error) { set(keyFailure_, std::move(error)); }

  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  void set(std::string& failure, std::string error) {
    std::lock_guard lock(mu_);
    failure = std::move(error);
  }
  // Failed events are not recorded: nothing happened on the desktop.
  Status record(const std::string& failure, std::string event) {
    std::lock_guard lock(mu_);
    if (!failure.empty()) return Error(failure);
    events_.push_back(std::move(event));
    return Status::success();
  }

  mutable std::mutex mu_;
  std::vector<std::string> events_;               // guarded by mu_
  std::string cursorFailure_;                     // guarded by mu_
  std::string absoluteFailure_;                   // guarded by mu_
  std::string buttonFailure_;                     // guarded by mu_
  std::string wheelFailure_;                      // guarded by mu_
  std::string keyFailure_;                        // guarded by mu_
  std::set<std::string, std::less<>> positions_;  // guarded by mu_
  std::set<std::string, std::less<>> pressedAt_;  // guarded by mu_
};

}  // namespace parlune
